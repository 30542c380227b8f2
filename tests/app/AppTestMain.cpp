// Runs the window tests inside the program's own application object, on the
// offscreen platform. Unless a test run chooses a screen of its own (through
// QT_QPA_PLATFORM=offscreen:configfile=...), the screen is a desktop one that
// holds the whole window at its designed place.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "Application.h"

int main(int argc, char** argv) {
    // On a real display under a window manager (with_window_manager.sh) the
    // platform stays xcb.
    const bool windowManager = !qEnvironmentVariable("DIBVIEW_TEST_WINDOW_MANAGER").isEmpty();
    if (!windowManager && !qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("offscreen:"))) {
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" TEST_SCREENS_DIR "/desktop.json");
    }
    // The window reads its preferences from $XDG_CONFIG_HOME: a fresh empty
    // folder of this run's own, so every window starts as designed whatever
    // the user running the tests has set, and the programs the tests start
    // inherit it.
    QTemporaryDir config;
    if (!config.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    ::testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
