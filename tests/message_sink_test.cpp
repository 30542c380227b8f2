#include <gtest/gtest.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "store/DibImage.h"
#include "store/UserTexts.h"
#include "TestSupport.h"

// Two stores load at once in two threads, each refusing its own kind of
// file again and again; each thread's sink receives only its own store's
// messages, and the sink of the thread that started them receives none.
TEST(MessageSinkThreads, EachThreadHearsItsOwnStore) {
    TempDir dir;
    WriteFileBytes(dir.File("bits.bmp"), BuildBmp({.width = 3, .height = 2, .bitCount = 16}));
    WriteFileBytes(dir.File("packed.bmp"), BuildBmp({.width = 3, .height = 2, .bitCount = 8, .compression = 1}));
    WriteFileBytes(dir.File("good.bmp"), BuildBmp({.width = 9, .height = 7, .bitCount = 24}));
    constexpr int kRounds = 40;

    MessageRecorder mainThread;
    std::barrier start(2);
    std::vector<std::string> heard[2];
    const auto run = [&](int k, const std::string& refused) {
        MessageRecorder recorder;
        DibImage image;
        start.arrive_and_wait();
        for (int i = 0; i < kRounds; ++i) {
            EXPECT_EQ(image.LoadBmp(refused), 0);
            EXPECT_EQ(image.LoadBmp(dir.File("good.bmp")), 1);
            EXPECT_EQ(image.SaveBmp(dir.File("out" + std::to_string(k) + ".bmp")), 1);
        }
        heard[k] = recorder.Messages();
    };
    std::thread first(run, 0, dir.File("bits.bmp"));
    std::thread second(run, 1, dir.File("packed.bmp"));
    first.join();
    second.join();

    EXPECT_EQ(heard[0], std::vector<std::string>(kRounds, kTextBitCount));
    EXPECT_EQ(heard[1], std::vector<std::string>(kRounds, kTextUnsupported));
    EXPECT_TRUE(mainThread.Messages().empty());
}

// The guard puts back the sink it replaced, also when guards nest.
TEST(MessageSinkThreads, ScopedSinkRestoresThePreviousOne) {
    std::vector<std::string> outer, inner;
    {
        ScopedMessageSink outerSink([&](const std::string& text) { outer.push_back(text); });
        ShowModalMessage("one");
        {
            ScopedMessageSink innerSink([&](const std::string& text) { inner.push_back(text); });
            ShowModalMessage("two");
        }
        ShowModalMessage("three");
    }
    EXPECT_EQ(outer, (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(inner, (std::vector<std::string>{"two"}));
}
