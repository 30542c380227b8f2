// The window's geometry on its own: the panel that follows a smaller client
// area, the strip's buttons and status text, the frame placed on a screen,
// and the status text fitted to its room. Each table's expectations are
// worked out by hand from the designed layout (pnMain 1305 x 840, Load at
// 728, the status text at 928).
#include <gtest/gtest.h>

#include <QString>

#include "WindowPlacement.h"

namespace {

TEST(PlacementTest, ThePanelKeepsItsDesignedLengthAndShortensInASmallerClientArea) {
    const struct {
        int client;
        int expected;
    } cases[] = {
        {1305, 1305}, {1358, 1305},  // the designed client area, with its margin
        {1600, 1305}, {1920, 1305},  // larger: nothing grows
        {1304, 1304}, {1000, 1000}, {1, 1}, {0, 0}, {-5, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FollowingLength(c.client, 1305), c.expected) << c.client;
    }
}

TEST(PlacementTest, StripButtonsKeepTheirDistanceToTheRightEdgeUntilSaveInfo) {
    // SaveInfo ends at 458, so Load may start at 459 at the least.
    const struct {
        int strip;
        int expected;
    } cases[] = {
        {1305, 728},                // designed
        {1547, 728}, {3000, 728},   // wider: the buttons stay where they were designed
        {1100, 523},                // 205 narrower
        {1036, 459},                // exactly beside SaveInfo
        {1000, 459}, {200, 459},    // no further left
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StripButtonsLeft(c.strip, 1305, 728, 459), c.expected) << c.strip;
    }
}

TEST(PlacementTest, TheStatusTextStartsAtItsPlaceWhileItFitsAndNeverBeforeRandom) {
    // Random ends at 920; the text may start from 924.
    const struct {
        int strip;
        int label;
        int expected;
    } cases[] = {
        {1305, 300, 928},   // fits from its place
        {1305, 377, 928},   // ends exactly at the strip's end
        {1305, 378, 927},   // one pixel too wide: one to the left
        {1305, 381, 924},   // as far left as it may go
        {1305, 600, 924},   // too wide even there: it stays after Random
        {1547, 600, 928},   // a wider strip never moves it right
        {1100, 150, 928}, {1100, 200, 924},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusLeft(c.strip, c.label, 928, 924), c.expected) << c.strip << " " << c.label;
    }
}

TEST(PlacementTest, AFrameIsMovedAndShrunkIntoTheAvailableArea) {
    const QSize least(700, 200);
    const struct {
        const char* name;
        QRect frame;
        QRect available;
        QRect expected;
    } cases[] = {
        {"inside: stays", {186, 115, 1358, 904}, {0, 0, 1920, 1080}, {186, 115, 1358, 904}},
        {"too far right: moved left", {700, 115, 1358, 904}, {0, 0, 1920, 1080}, {562, 115, 1358, 904}},
        {"too low: moved up", {186, 300, 1358, 904}, {0, 0, 1920, 1080}, {186, 176, 1358, 904}},
        {"taller than the area: as tall as it, moved in", {186, 115, 1358, 904}, {0, 0, 1366, 768}, {8, 0, 1358, 768}},
        {"larger both ways: as large as the area", {186, 115, 1358, 904}, {0, 0, 1280, 720}, {0, 0, 1280, 720}},
        {"taller only", {186, 115, 1358, 904}, {0, 32, 1920, 800}, {186, 32, 1358, 800}},
        {"area off the origin", {186, 115, 1358, 904}, {1920, 0, 1280, 1024}, {1920, 115, 1280, 904}},
        {"below the least size: the least, at the corner", {186, 115, 1358, 904}, {10, 20, 600, 150},
         {10, 20, 700, 200}},
        {"no area: left alone", {186, 115, 1358, 904}, {}, {186, 115, 1358, 904}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlaceFrame(c.frame, least, c.available), c.expected) << c.name;
    }
}

TEST(PlacementTest, StatusTextDropsWholeFieldsFromTheLeft) {
    // One pixel per character: the room is a number of characters.
    const auto width = [](const QString& text) { return static_cast<int>(text.size()); };
    const QString full = QStringLiteral("DP_CNT=1 Line=20 Ret=300");  // 24 characters
    const QString e(kStatusEllipsis);
    const struct {
        int room;
        QString expected;
    } cases[] = {
        {100, full},
        {24, full},
        {23, e + QStringLiteral(" Line=20 Ret=300")},  // 17 with the ellipsis
        {17, e + QStringLiteral(" Line=20 Ret=300")},
        {16, e + QStringLiteral(" Ret=300")},
        {9, e + QStringLiteral(" Ret=300")},
        {8, e},  // not even the last field: the ellipsis alone, no cut number
        {0, e},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitStatusText(full, c.room, width), c.expected) << c.room;
    }
}

}  // namespace
