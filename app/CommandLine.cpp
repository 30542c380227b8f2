/*
 * Turns the command line and the display variables into a decision on how to start, and builds the
 * texts that go with each outcome. EarlyAction and DisplayAvailable scan plain argv strings and
 * need no Qt object, while ParseArguments works on the list left over from Qt. EarlyAction has to
 * come first: ParseArguments has no case for --help or --version and would report either as an
 * unknown option. The scans share no state, but all three stop looking for options at "--".
 */
#include "CommandLine.h"

#include <cstdlib>
#include <cstring>

#include "Preferences.h"
#include "ShownText.h"

#ifndef DIBVIEW_VERSION
#error "DIBVIEW_VERSION must be defined by the build"
#endif

namespace {

// A variable set to the empty string counts as not set.
bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// A lone "-" is too short to be an option, so it is taken as a file name.
bool IsOption(const QString& argument) {
    return argument.size() > 1 && argument.startsWith(QLatin1Char('-'));
}

}  // namespace

std::string UsageText() {
    return "Usage: dibview [OPTION]... [FILE]\n"
           "Shows an uncompressed 8- or 24-bit BMP image and saves it again.\n"
           "\n"
           "  FILE           a BMP file to open once the window is up\n"
           "  -h, --help     show this help and exit\n"
           "      --version  show the version and exit\n"
           "\n"
           "Qt's own options, such as -platform NAME or -style NAME, are accepted too.\n"
           "\n"
           "Preferences (Ctrl+comma in the window), each off unless set to true in group [view]\n"
           "of $XDG_CONFIG_HOME/dibview/dibview.conf (~/.config/dibview/dibview.conf):\n" +
           PreferencesHelpText();
}

std::string VersionText() {
    return std::string("dibview ") + DIBVIEW_VERSION + "\n";
}

std::string NoDisplayText() {
    return "dibview: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
           "run it from a desktop session, or without one under xvfb-run: xvfb-run dibview\n";
}

std::string UnreachableDisplayText() {
    const char* display = std::getenv("DISPLAY");
    std::string text = "dibview: cannot open the window on the display ";
    // With only WAYLAND_DISPLAY set there is no name to quote here, so the general wording is
    // used.
    if (display != nullptr && *display != '\0') {
        text += '\'';
        text += ShownName(display);
        text += '\'';
    } else {
        text += "that is set";
    }
    return text + "; run it from a desktop session, or without one under xvfb-run: xvfb-run dibview\n";
}

// The first match wins and other arguments are skipped unjudged: "--bad --help" gives Help, not an
// error.
CommandLine::Action EarlyAction(int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--") == 0) break;
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            return CommandLine::Action::Help;
        }
        if (std::strcmp(argument, "--version") == 0) return CommandLine::Action::Version;
    }
    return CommandLine::Action::Run;
}

bool DisplayAvailable(int argc, const char* const* argv) {
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return true;
    // Stops one short of the end, because -platform as the last argument has no value after it and
    // names no platform.
    for (int i = 0; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
    }
    return false;
}

CommandLine ParseArguments(const QStringList& arguments) {
    CommandLine result;
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        // Only the first "--" is dropped; a second one is a file name.
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && IsOption(argument)) {
            result.action = CommandLine::Action::UsageError;
            result.problem = QStringLiteral("unknown option '%1'").arg(ShownText(argument));
            return result;
        }
        if (!result.file.isEmpty()) {
            result.action = CommandLine::Action::UsageError;
            result.problem = QStringLiteral("only one file can be opened");
            return result;
        }
        result.file = argument;
    }
    return result;
}
