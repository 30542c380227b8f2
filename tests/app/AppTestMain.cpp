// Runs the window tests inside the program's own application object, on the
// offscreen platform. Unless a test run chooses a screen of its own (through
// QT_QPA_PLATFORM=offscreen:configfile=...), the screen is a desktop one that
// holds the whole window at its designed place.
#include <gtest/gtest.h>

#include "Application.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("offscreen:"))) {
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" TEST_SCREENS_DIR "/desktop.json");
    }
    ::testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
