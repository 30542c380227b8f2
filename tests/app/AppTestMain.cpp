// Runs the window tests inside the program's own application object, on the
// offscreen platform.
#include <gtest/gtest.h>

#include "Application.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    Application app(argc, argv);
    return RUN_ALL_TESTS();
}
