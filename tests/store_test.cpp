#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "DeviceContext.h"
#include "store/DibImage.h"
#include "Process.h"
#include "TestSupport.h"

namespace {

bool AllZero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

void ExpectSizes(const DibImage& image, std::size_t pixels, std::size_t colorBytes) {
    EXPECT_EQ(image.GrayBits().size(), pixels);
    EXPECT_EQ(image.RedPlane().size(), pixels);
    EXPECT_EQ(image.GreenPlane().size(), pixels);
    EXPECT_EQ(image.BluePlane().size(), pixels);
    EXPECT_EQ(image.ColorBits().size(), colorBytes);
}

}  // namespace

TEST(ImageStore, FreshStoreIs1600x1200At24BitsWithGrayPalette) {
    DibImage image;
    EXPECT_EQ(image.GetWidth(), 1600);
    EXPECT_EQ(image.GetHeight(), 1200);
    EXPECT_EQ(image.GetBitCount(), 24);
    ExpectSizes(image, 1600 * 1200, 1600 * 1200 * 3);
    EXPECT_TRUE(AllZero(image.GrayBits()));
    EXPECT_TRUE(AllZero(image.ColorBits()));

    const BITMAPINFOHEADER& gray = image.GrayInfo().bmiHeader;
    const BITMAPINFOHEADER& color = image.ColorInfo();
    const BITMAPINFOHEADER& base = image.BaseInfo().bmiHeader;
    for (const BITMAPINFOHEADER* h : {&gray, &color, &base}) {
        EXPECT_EQ(h->biSize, 40u);
        EXPECT_EQ(h->biWidth, 1600);
        EXPECT_EQ(h->biHeight, 1200);
        EXPECT_EQ(h->biPlanes, 1);
        EXPECT_EQ(h->biCompression, 0u);
        EXPECT_EQ(h->biClrUsed, 0u);
        EXPECT_EQ(h->biXPelsPerMeter, 0);
    }
    EXPECT_EQ(gray.biBitCount, 8);
    EXPECT_EQ(base.biBitCount, 8);
    EXPECT_EQ(color.biBitCount, 24);
    EXPECT_EQ(gray.biSizeImage, 1600u * 1200u);
    EXPECT_EQ(color.biSizeImage, 1600u * 1200u * 3u);
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD& q = image.GrayInfo().bmiColors[i];
        ASSERT_EQ(q.rgbBlue, i);
        ASSERT_EQ(q.rgbGreen, i);
        ASSERT_EQ(q.rgbRed, i);
        ASSERT_EQ(q.rgbReserved, i);
    }
}

TEST(ImageStore, ResizeToSameShapeKeepsBuffersButResetsSizeFields) {
    TempDir dir;
    // A file of the same shape whose header says something else about its size.
    BmpShape shape{.width = 4, .height = 2, .bitCount = 24, .sizeImage = 999};
    WriteFileBytes(dir.File("a.bmp"), BuildBmp(shape));
    DibImage image;
    ASSERT_TRUE(image.Resize(4, 2, 24));
    ASSERT_EQ(image.LoadBmp(dir.File("a.bmp")), 1);
    ASSERT_EQ(image.ColorInfo().biSizeImage, 999u);
    const std::uint8_t* before = image.ColorBits().data();
    const Bytes contents(image.ColorBits().begin(), image.ColorBits().end());

    ASSERT_TRUE(image.Resize(4, 2, 24));
    EXPECT_EQ(image.ColorBits().data(), before);
    EXPECT_TRUE(std::equal(contents.begin(), contents.end(), image.ColorBits().begin()));
    EXPECT_EQ(image.ColorInfo().biSizeImage, 24u);
    EXPECT_EQ(image.GrayInfo().bmiHeader.biSizeImage, 8u);
    EXPECT_EQ(image.BaseInfo().bmiHeader.biSizeImage, 8u);
}

TEST(ImageStore, ChangingOnlyTheBitCountReplacesEveryBuffer) {
    DibImage image;
    image.ColorBits()[0] = 7;
    image.GrayBits()[0] = 7;
    const std::uint8_t* oldGray = image.GrayBits().data();
    ASSERT_TRUE(image.Resize(1600, 1200, 8));
    EXPECT_NE(image.GrayBits().data(), oldGray);
    ExpectSizes(image, 1600 * 1200, 1600 * 1200);
    EXPECT_EQ(image.GrayBits()[0], 0);
    EXPECT_EQ(image.ColorBits()[0], 0);
    EXPECT_EQ(image.ColorInfo().biSizeImage, 1600u * 1200u);
    EXPECT_EQ(image.ColorInfo().biBitCount, 24);
    EXPECT_EQ(image.GrayInfo().bmiHeader.biBitCount, 8);
}

TEST(ImageStore, ZeroSizeKeepsEmptyBuffers) {
    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        DibImage image;
        ASSERT_TRUE(image.Resize(w, h, 24));
        EXPECT_TRUE(image.HasGrayBuffer());
        ExpectSizes(image, 0, 0);
        EXPECT_EQ(image.GrayInfo().bmiHeader.biSizeImage, 0u);
        EXPECT_EQ(image.ColorInfo().biSizeImage, 0u);
        EXPECT_EQ(image.BaseInfo().bmiHeader.biSizeImage, 0u);
    }
}

TEST(ImageStore, ResizeRefusesImpossibleShapesAndKeepsTheImage) {
    struct Case {
        int w, h, bits;
    };
    const Case cases[] = {
        {10, 10, 16}, {10, 10, 32}, {10, 10, 0}, {10, 10, 4}, {-1, 10, 8}, {10, -1, 24},
        {50000, 50000, 8},       // 2.5e9 bytes
        {26755, 26755, 24},      // colour buffer just over 2^31 - 1
        {2147483647, 2, 8},      // product overflows 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "@" << c.bits);
        DibImage image;
        image.GrayBits()[5] = 42;
        const std::uint8_t* gray = image.GrayBits().data();
        EXPECT_FALSE(image.Resize(c.w, c.h, c.bits));
        EXPECT_EQ(image.GetWidth(), 1600);
        EXPECT_EQ(image.GetHeight(), 1200);
        EXPECT_EQ(image.GetBitCount(), 24);
        EXPECT_EQ(image.GrayBits().data(), gray);
        EXPECT_EQ(image.GrayBits()[5], 42);
        EXPECT_EQ(image.ColorInfo().biWidth, 1600);
    }
}

TEST(ImageStore, LargestAllowedBufferIsAccepted) {
    // 2^31 - 1 bytes exactly: 1 x 2147483647 at 8 bits. calloc maps it lazily.
    DibImage image;
    ASSERT_TRUE(image.Resize(1, 2147483647, 8));
    EXPECT_EQ(image.GrayBits().size(), 2147483647u);
}

TEST(ImageStore, ReleasedBuffersLeaveNothingToSaveOrDraw) {
    DibImage image;
    image.ReleaseBuffers();
    EXPECT_FALSE(image.HasGrayBuffer());
    TempDir dir;
    EXPECT_EQ(image.SaveBmp(dir.File("x.bmp")), 0);
    EXPECT_FALSE(FileExists(dir.File("x.bmp")));
    ASSERT_TRUE(image.Resize(2, 2, 8));  // gets buffers again
    EXPECT_TRUE(image.HasGrayBuffer());
}

// A 24-bit image that is loaded, drawn and saved in colour never touches a
// page of its grey buffer or planes; the first read of either makes it.
// Their pages are closed to every access meanwhile (ClosedPages): a touch
// ends the child, and what mincore counts afterwards is the buffers' own
// pages, never a huge page the kernel shares with the colour buffer.
TEST(ImageStore, GrayAndPlanesOfAViewedImageTakeNoMemory) {
    constexpr int kSide = 1024;  // buffers of a megabyte and more are mapped untouched
    TempDir dir;
    WriteFileBytes(dir.File("c.bmp"), BuildBmp({.width = kSide, .height = kSide, .bitCount = 24}));
    // Under AddressSanitizer buffers come from its heap, whose pages other
    // allocations share: only what is pending can be checked there.
    const bool pagesTell = !kAddressSanitizer;
    const ChildOutcome outcome = RunInChild([&]() -> std::string {
        std::ostringstream wrong;
        DibImage image;
        if (!image.Resize(kSide, kSide, 24)) return "no buffers";
        // Fresh buffers, kept by a load of the same shape; const access reads nothing.
        const DibImage& store = image;
        const auto gray = store.GrayBits();
        const auto planes = {store.RedPlane(), store.GreenPlane(), store.BluePlane()};
        std::vector<std::unique_ptr<ClosedPages>> closedPlanes;
        auto closedGray = std::make_unique<ClosedPages>(gray);
        for (const auto plane : planes) closedPlanes.push_back(std::make_unique<ClosedPages>(plane));
        if (pagesTell && !closedGray->Closed()) return "the grey buffer's pages cannot be closed";

        if (image.LoadBmp(dir.File("c.bmp")) != 1) return "not loaded";
        WindowObject window;
        window.Surface().Reset(300, 200, 0, 0);
        HDC dc = GetDC(&window);
        if (image.Draw(dc, 0, 0, kSide, kSide) != kSide) wrong << " not drawn;";
        ReleaseDC(&window, dc);
        if (image.SaveBmp(dir.File("out.bmp")) != 1) wrong << " not saved;";
        if (!image.GrayPending() || !image.PlanesPending()) wrong << " grey or planes made;";
        if (pagesTell) {
            if (MappedBytes(gray) != 0) wrong << " " << MappedBytes(gray) << " bytes of grey mapped;";
            for (const auto plane : planes) {
                if (MappedBytes(plane) != 0) wrong << " " << MappedBytes(plane) << " bytes of a plane mapped;";
            }
        }

        closedGray.reset();
        if (store.GrayBits().data() != gray.data()) wrong << " the grey buffer moved;";
        if (pagesTell && MappedBytes(gray) <= 0) wrong << " the grey image was not made;";
        if (image.GrayPending()) wrong << " grey still pending;";
        if (!image.PlanesPending()) wrong << " planes made, though the grey image alone was asked for;";
        if (pagesTell) {
            for (const auto plane : planes) {
                if (MappedBytes(plane) != 0) wrong << " " << MappedBytes(plane) << " bytes of a plane mapped;";
            }
        }
        return wrong.str();
    });
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

// Whatever is read first and whatever is written through a mutable span
// afterwards, the grey image and the planes hold what the reader's split of
// the file's pixels gives: the colour buffer handed out for writing, the
// grey image written before the planes are made.
TEST(ImageStore, GrayAndPlanesAreTheSplitOfTheImageAsRead) {
    enum class First { Gray, Plane, WriteColor, WriteGray };
    constexpr int kWidth = 37, kHeight = 5;  // an odd width: rows are not whole vectors
    const Bytes bgr = ExpectedBuffer(kWidth, kHeight, 24);
    const std::size_t pixels = bgr.size() / 3;
    TempDir dir;
    WriteFileBytes(dir.File("c.bmp"), BuildBmp({.width = kWidth, .height = kHeight, .bitCount = 24}));
    for (const First first : {First::Gray, First::Plane, First::WriteColor, First::WriteGray}) {
        SCOPED_TRACE(static_cast<int>(first));
        DibImage image;
        ASSERT_EQ(image.LoadBmp(dir.File("c.bmp")), 1);
        const DibImage& store = image;
        switch (first) {
            case First::Gray:
                (void)store.GrayBits();
                break;
            case First::Plane:
                (void)store.GreenPlane();
                break;
            case First::WriteColor:
                std::ranges::fill(image.ColorBits(), 0xFF);
                break;
            case First::WriteGray:
                std::ranges::fill(image.GrayBits(), 7);
                break;
        }
        for (std::size_t p = 0; p < pixels; ++p) {
            const unsigned b = bgr[3 * p], g = bgr[3 * p + 1], r = bgr[3 * p + 2];
            ASSERT_EQ(store.BluePlane()[p], b) << p;
            ASSERT_EQ(store.GreenPlane()[p], g) << p;
            ASSERT_EQ(store.RedPlane()[p], r) << p;
            ASSERT_EQ(store.GrayBits()[p], first == First::WriteGray ? 7u : (b + g + r) / 3) << p;
        }
    }
}

// A store that takes the image another store read holds what it would hold
// had it read the file itself (pixels, header blocks, the file's table, the
// rows the file held, the grey image still to be made) and keeps its own
// settings and dump path; the store it came from keeps no buffers.
TEST(ImageStore, TakenImageIsTheImageAsRead) {
    struct Case {
        const char* name;
        BmpShape shape;
    };
    const Case cases[] = {
        {"24-bit", {.width = 37, .height = 5, .bitCount = 24}},
        {"24-bit, ends early", {.width = 37, .height = 5, .bitCount = 24, .truncateTo = 54 + 2 * 112 + 10}},
        {"8-bit with a table", {.width = 9, .height = -4, .bitCount = 8}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir.File("f.bmp"), BuildBmp(c.shape));
        DibImage direct;
        ASSERT_TRUE(direct.ReadBmp(dir.File("f.bmp")).Loaded());
        DibImage reader;
        ASSERT_TRUE(reader.ReadBmp(dir.File("f.bmp")).Loaded());
        DibImage taker;
        ASSERT_TRUE(taker.Resize(64, 64, 8));
        std::ranges::fill(taker.GrayBits(), 9);
        taker.SetInfoPath("kept/info.sss");
        taker.SetDrawOwnColours(true);
        taker.TakeImage(reader);

        EXPECT_EQ(taker.GetWidth(), direct.GetWidth());
        EXPECT_EQ(taker.GetHeight(), direct.GetHeight());
        EXPECT_EQ(taker.GetBitCount(), direct.GetBitCount());
        EXPECT_EQ(taker.GetRowsInFile(), direct.GetRowsInFile());
        EXPECT_EQ(std::memcmp(&taker.GrayInfo(), &direct.GrayInfo(), sizeof(BITMAPINFO)), 0);
        EXPECT_EQ(std::memcmp(&taker.ColorInfo(), &direct.ColorInfo(), sizeof(BITMAPINFOHEADER)), 0);
        EXPECT_EQ(std::memcmp(&taker.BaseInfo(), &direct.BaseInfo(), sizeof(BITMAPINFO)), 0);
        EXPECT_EQ(taker.GrayPending(), direct.GrayPending());
        EXPECT_EQ(taker.FileColorCount(), direct.FileColorCount());
        ASSERT_EQ(taker.FileColors() != nullptr, direct.FileColors() != nullptr);
        if (direct.FileColors() != nullptr) {
            EXPECT_EQ(std::memcmp(*taker.FileColors(), *direct.FileColors(), sizeof(RGBQUAD) * 256), 0);
        }
        const DibImage& took = taker;
        const DibImage& read = direct;
        EXPECT_TRUE(std::ranges::equal(took.ColorBits(), read.ColorBits()));
        EXPECT_TRUE(std::ranges::equal(took.GrayBits(), read.GrayBits()));
        EXPECT_TRUE(std::ranges::equal(took.RedPlane(), read.RedPlane()));
        EXPECT_EQ(taker.InfoPath(), "kept/info.sss");
        EXPECT_TRUE(taker.DrawOwnColours());
        EXPECT_FALSE(reader.HasGrayBuffer());
    }
}
