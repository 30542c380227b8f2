// A project root of the test's own: a temporary folder with bin/ and image/,
// stocked with the sample images of the build under test. The window tests
// run with it, so that no test writes into the build's own root (its
// bin/info.sss and its sample images stay as the build made them).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "store/DibImage.h"
#include "files/FileName.h"
#include "ProjectRoot.h"
#include "TestSupport.h"

class TestProjectRoot {
public:
    TestProjectRoot() : previous_(ProjectRoot()) {
        const bool stocked = PrepareUserRoot(dir_.Path(), JoinPath(BuiltInProjectRoot(), "image"));
        EXPECT_TRUE(stocked) << "the build's sample images are missing";
        SetProjectRoot(dir_.Path());
    }
    ~TestProjectRoot() { SetProjectRoot(previous_); }
    TestProjectRoot(const TestProjectRoot&) = delete;
    TestProjectRoot& operator=(const TestProjectRoot&) = delete;
    const std::string& Path() const { return dir_.Path(); }

private:
    TempDir dir_;
    std::string previous_;
};
