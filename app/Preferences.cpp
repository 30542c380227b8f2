/*
 * Loads, saves and describes the preferences from a single table that ties each settings key to a
 * bool member and its texts. The loops go over that table, so a new entry is read, written and
 * listed without further code here. Loading and saving each open the same INI file afresh.
 */
#include "Preferences.h"

#include <QDir>
#include <QSettings>

namespace {

// The keys are the names in the settings file: after a renaming, the value stored under the old
// key is no longer read and the preference falls back to false.
const PreferenceEntry kEntries[] = {
    {"every_kind", &ViewPreferences::everyKind, "Open every kind of BMP file",
     "open every kind of BMP file dibconv reads (1/4-bit, RLE, 16/32-bit, bitfields, OS/2)"},
    {"own_colours", &ViewPreferences::ownColours, "Draw 8-bit images in their own colours",
     "draw 8-bit images with their own colour table instead of grey"},
    {"keep_fit", &ViewPreferences::keepFit, "Open large images fitted and keep the zoom",
     "open an image larger than the view fitted; keep the chosen zoom from file to file"},
    {"follow_window", &ViewPreferences::followWindow, "Picture area follows the window (F11: full screen)",
     "the picture area grows and shrinks with the window; F11 full screen, Esc leaves it"},
    {"quiet_paging", &ViewPreferences::quietPaging, "Page past unreadable files without a box; arrow keys page",
     "page past a file that cannot be shown with a note instead of a box; Left/Right and Home/End page"},
};

const char* const kGroup = "view";

}  // namespace

std::span<const PreferenceEntry> PreferenceEntries() {
    return kEntries;
}

QString PreferencesFile() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/dibview/dibview.conf");
}

ViewPreferences LoadPreferences() {
    ViewPreferences preferences;
    QSettings settings(PreferencesFile(), QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kGroup));
    for (const PreferenceEntry& entry : kEntries) {
        preferences.*entry.member = settings.value(QLatin1String(entry.key), false).toBool();
    }
    return preferences;
}

bool SavePreferences(const ViewPreferences& preferences) {
    QSettings settings(PreferencesFile(), QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kGroup));
    for (const PreferenceEntry& entry : kEntries) {
        settings.setValue(QLatin1String(entry.key), preferences.*entry.member);
    }
    settings.endGroup();
    // Writes the values out now; until then they may only be cached, and status() could not yet
    // report a failed write.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

std::string PreferencesHelpText() {
    std::string text;
    for (const PreferenceEntry& entry : kEntries) {
        std::string key = entry.key;
        // Pads the key to a column of 15: "keep_fit" gets 7 spaces, "follow_window" gets 2. A key
        // longer than 15 would be cut.
        key.resize(15, ' ');
        text += "  " + key + std::string(entry.help) + "\n";
    }
    return text;
}
