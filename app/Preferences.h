// The window's preferences: each one off by default, so that a window
// started without a settings file behaves as designed. They are kept with
// QSettings in $XDG_CONFIG_HOME/dibview/dibview.conf (~/.config when that
// variable is unset or not absolute), group [view], one key each with the
// value true or false.
#pragma once

#include <QString>
#include <span>
#include <string>

struct ViewPreferences {
    bool everyKind = false;     // every_kind: read every kind of BMP file the converter reads
    bool ownColours = false;    // own_colours: draw 8-bit images with their own colour table
    bool keepFit = false;       // keep_fit: open large files fitted; keep the chosen zoom
    bool followWindow = false;  // follow_window: the picture area follows the window; F11 full screen
    bool quietPaging = false;   // quiet_paging: no box while paging; arrow keys, Home and End page

    bool operator==(const ViewPreferences&) const = default;
};

// One preference: its key in the group, the check box's text and a line
// for the help texts.
struct PreferenceEntry {
    const char* key;
    bool ViewPreferences::*member;
    const char* label;
    const char* help;
};

// Every preference, in the order the dialog and the help texts list them.
std::span<const PreferenceEntry> PreferenceEntries();

// The settings file (it need not exist).
QString PreferencesFile();
// The preferences as the settings file gives them; a missing file or key is
// false.
ViewPreferences LoadPreferences();
// Writes every key; false when the file could not be written.
bool SavePreferences(const ViewPreferences& preferences);

// The preferences with their keys and where they are kept, for --help and
// F1: one line each.
std::string PreferencesHelpText();
