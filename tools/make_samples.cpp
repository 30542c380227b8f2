// Writes the sample images 0.bmp, 1.bmp, ... (sizes and bit counts in
// SampleImages.h) into the folder given as the only argument, through the
// image store's own BMP writer.
//
// Every picture is laid out so that a person sees at a glance whether it is
// shown the right way up and in the right colours:
//   - a white square with a black top-left quarter in the top-left corner,
//   - across the top third, three bars: red, green, blue from left to right
//     (grey 64, 128, 192 in the 8-bit pictures),
//   - across the middle third, a grey ramp from black on the left to white
//     on the right,
//   - across the bottom third, eight grey steps from black to white,
//   - the picture's own number, large, in the middle.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "store/DibImage.h"
#include "files/FileName.h"
#include "pixels/PixelConvert.h"
#include "SampleImages.h"

// The build installs the files it expects from counting the entries of
// SampleImages.h; both counts must agree.
static_assert(kSampleImages.size() == DIBVIEW_SAMPLE_COUNT,
              "SampleImages.h and the build count the samples differently");

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// Pixels top to bottom, left to right.
class Canvas {
public:
    Canvas(int width, int height) : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height) {}

    int Width() const { return width_; }
    int Height() const { return height_; }
    Rgb At(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }

    void Fill(int x0, int y0, int x1, int y1, Rgb color) {
        x0 = std::clamp(x0, 0, width_);
        x1 = std::clamp(x1, 0, width_);
        y0 = std::clamp(y0, 0, height_);
        y1 = std::clamp(y1, 0, height_);
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) pixels_[static_cast<std::size_t>(y) * width_ + x] = color;
        }
    }

private:
    int width_;
    int height_;
    std::vector<Rgb> pixels_;
};

Rgb Gray(int v) {
    const auto g = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    return {g, g, g};
}

// 5 x 7 glyphs of the digits, one row a byte, the high bit of five on the left.
constexpr std::array<std::array<std::uint8_t, 7>, 10> kDigits{{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
}};

void DrawDigit(Canvas& canvas, int digit, int left, int top, int cell, Rgb color) {
    for (int row = 0; row < 7; ++row) {
        for (int col = 0; col < 5; ++col) {
            if (kDigits[digit][row] & (0x10 >> col)) {
                canvas.Fill(left + col * cell, top + row * cell, left + (col + 1) * cell,
                            top + (row + 1) * cell, color);
            }
        }
    }
}

Canvas Paint(int number, const SampleImage& shape) {
    const int w = shape.width;
    const int h = shape.height;
    const bool gray = shape.bitCount == 8;
    Canvas canvas(w, h);

    const std::array<Rgb, 3> bars = gray ? std::array<Rgb, 3>{Gray(64), Gray(128), Gray(192)}
                                         : std::array<Rgb, 3>{Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}};
    const int third = h / 3;
    for (int i = 0; i < 3; ++i) canvas.Fill(i * w / 3, 0, (i + 1) * w / 3, third, bars[i]);
    for (int x = 0; x < w; ++x) canvas.Fill(x, third, x + 1, 2 * third, Gray(w > 1 ? x * 255 / (w - 1) : 0));
    for (int i = 0; i < 8; ++i) canvas.Fill(i * w / 8, 2 * third, (i + 1) * w / 8, h, Gray(i * 255 / 7));

    const int mark = std::max(8, std::min(w, h) / 6);
    canvas.Fill(0, 0, mark, mark, Gray(255));
    canvas.Fill(0, 0, mark / 2, mark / 2, Gray(0));

    const int cell = std::max(2, std::min(w, h) / 24);
    const int left = (w - 5 * cell) / 2;
    const int top = (h - 7 * cell) / 2;
    const int outline = std::max(1, cell / 4);
    for (int dy = -outline; dy <= outline; dy += outline) {
        for (int dx = -outline; dx <= outline; dx += outline) {
            DrawDigit(canvas, number, left + dx, top + dy, cell, Gray(0));
        }
    }
    DrawDigit(canvas, number, left, top, cell, gray ? Gray(255) : Rgb{255, 255, 0});
    return canvas;
}

// Copies the picture into the store's bottom-up rows as 24-bit pixels (blue,
// green, red) and derives the grey image and the color planes from them
// with the store's own splitter, as a load of the same file would. An 8-bit
// store keeps only the grey image.
bool StorePicture(const Canvas& canvas, int bitCount, DibImage& store) {
    const int w = canvas.Width();
    const int h = canvas.Height();
    if (!store.Resize(w, h, bitCount)) return false;
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    std::vector<std::uint8_t> bgr(pixels * 3);
    for (int row = 0; row < h; ++row) {
        const int y = h - 1 - row;
        for (int x = 0; x < w; ++x) {
            const Rgb p = canvas.At(x, y);
            std::uint8_t* out = bgr.data() + (static_cast<std::size_t>(row) * w + x) * 3;
            out[0] = p.b;
            out[1] = p.g;
            out[2] = p.r;
        }
    }
    if (bitCount == 24) {
        std::copy(bgr.begin(), bgr.end(), store.ColorBits().begin());
        SplitBgr(bgr.data(), pixels, store.GrayBits().data(), store.RedPlane().data(),
                 store.GreenPlane().data(), store.BluePlane().data());
    } else {
        std::vector<std::uint8_t> planes(pixels * 3);
        SplitBgr(bgr.data(), pixels, store.GrayBits().data(), planes.data(), planes.data() + pixels,
                 planes.data() + 2 * pixels);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <image folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    DibImage store;
    int failures = 0;
    for (std::size_t n = 0; n < kSampleImages.size(); ++n) {
        const SampleImage& shape = kSampleImages[n];
        const std::string path = JoinPath(folder, SampleFileName(n));
        if (!StorePicture(Paint(static_cast<int>(n), shape), shape.bitCount, store) || store.SaveBmp(path) != 1) {
            std::fprintf(stderr, "could not write %s\n", path.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
