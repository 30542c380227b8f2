// The command line of the window program: an optional file to open after
// start, --help, --version, and whatever options Qt takes for itself.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

struct CommandLine {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    QString file;     // Run: the file to open once the window is up; empty for none
    QString problem;  // UsageError: what is wrong, for the user
};

// The usage text printed by --help and after a wrong command line.
std::string UsageText();
// "dibview <version>".
std::string VersionText();
// The line printed when there is no display to open the window on.
std::string NoDisplayText();
// The line printed when Qt cannot open the window on the display that is set.
std::string UnreachableDisplayText();

// Answers --help and --version from the raw arguments (argv[0] excluded),
// before anything of Qt exists, so they work without a display. Arguments
// after "--" are file names. Returns Run when neither is asked for.
CommandLine::Action EarlyAction(int argc, const char* const* argv);

// True when Qt has a platform to open a window on: a display of X11 or
// Wayland, a platform chosen through QT_QPA_PLATFORM, or Qt's own -platform
// option on the command line.
bool DisplayAvailable(int argc, const char* const* argv);

// Reads the arguments that Qt has left after taking its own options
// (the program name excluded).
CommandLine ParseArguments(const QStringList& arguments);
