// Writes a BMP file of photograph-like content for the converter's
// benchmarks: smooth gradients, soft shapes, texture and sensor noise, so
// that compressors meet what they meet in real pictures, not one colour.
// usage: make_photo WIDTH HEIGHT BITS(24|8) OUTPUT [SEED]
// 8 bits: the colours reduced to a 6x7x6 cube with a little noise, as a
// 256-colour table file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Xorshift step: the caller's state is advanced in place and doubles as the result. Zero would map
// to zero forever, so the state must start non-zero.
std::uint32_t Next(std::uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

void Put16(std::vector<std::uint8_t>& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// Limits before the cast, because converting an out-of-range double to an integer is undefined.
// Fractions are cut off, not rounded.
int Clamp(double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: make_photo WIDTH HEIGHT BITS(24|8) OUTPUT [SEED]\n");
        return 2;
    }
    const long width = std::atol(argv[1]);
    const long height = std::atol(argv[2]);
    const int bits = std::atoi(argv[3]);
    // Setting the low bit keeps a given seed from being zero, which Next could not leave. As a
    // result seeds 2 and 3 give the same picture.
    std::uint32_t seed = argc > 5 ? static_cast<std::uint32_t>(std::atol(argv[5])) | 1u : 2463534242u;
    if (width <= 0 || height <= 0 || (bits != 24 && bits != 8)) return 2;
    // BMP rows are padded to whole 32-bit words: 5 pixels at 24 bits are 15 bytes, and (120 + 31)
    // / 32 * 4 gives 16.
    const long stride = ((width * bits + 31) / 32) * 4;
    const int tableBytes = bits == 8 ? 1024 : 0;
    std::vector<std::uint8_t> head;
    head.push_back('B');
    head.push_back('M');
    Put32(head, static_cast<std::uint32_t>(54 + tableBytes + stride * height));
    Put32(head, 0);
    Put32(head, static_cast<std::uint32_t>(54 + tableBytes));
    Put32(head, 40);
    Put32(head, static_cast<std::uint32_t>(width));
    // A positive height means bottom-up rows, so y = 0, which is written first, is the bottom of
    // the picture.
    Put32(head, static_cast<std::uint32_t>(height));
    Put16(head, 1);
    Put16(head, static_cast<unsigned>(bits));
    Put32(head, 0);
    Put32(head, static_cast<std::uint32_t>(stride * height));
    Put32(head, 2835);
    Put32(head, 2835);
    Put32(head, bits == 8 ? 256 : 0);
    Put32(head, 0);
    if (bits == 8) {
        for (int i = 0; i < 256; ++i) {
            // Undoes the index formula r + 6 * g + 42 * b used for the pixels: entry 100 gives r =
            // 4, g = 2, b = 2, and 4 + 12 + 84 = 100. Entries 252 to 255 get b = 6, outside the
            // cube, and are filled with a blue of 128.
            const int r = i % 6, g = (i / 6) % 7, b = i / 42;
            head.push_back(static_cast<std::uint8_t>(b < 6 ? b * 51 : 128));
            head.push_back(static_cast<std::uint8_t>(g * 42));
            head.push_back(static_cast<std::uint8_t>(r * 51));
            head.push_back(0);
        }
    }
    FILE* out = std::fopen(argv[4], "wb");
    if (out == nullptr) return 1;
    std::fwrite(head.data(), 1, head.size(), out);
    // Starts zeroed and is reused for each row; pixels never touch the padding, so it stays zero.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
    // Soft shapes: a few blobs of colour over a sky-like gradient.
    struct Blob {
        double x, y, r, c[3];
    };
    std::vector<Blob> blobs;
    for (int i = 0; i < 24; ++i) {
        // Braced initialisers are evaluated left to right, so the draws keep a fixed order and a
        // seed reproduces its picture.
        blobs.push_back({(Next(seed) % 1000) / 1000.0 * width, (Next(seed) % 1000) / 1000.0 * height,
                         (50 + Next(seed) % 400) / 1000.0 * width,
                         {double(Next(seed) % 200) - 100, double(Next(seed) % 200) - 100, double(Next(seed) % 200) - 100}});
    }
    for (long y = 0; y < height; ++y) {
        const double fy = double(y) / height;
        for (long x = 0; x < width; ++x) {
            const double fx = double(x) / width;
            double c[3] = {60 + 120 * fy + 30 * fx, 90 + 80 * fy, 180 - 90 * fy + 20 * fx};
            for (const Blob& b : blobs) {
                const double dx = x - b.x, dy = y - b.y;
                const double d2 = (dx * dx + dy * dy) / (b.r * b.r);
                // Beyond two radii the weight is below exp(-6), about 0.0025, which shifts a
                // channel by at most a quarter level.
                if (d2 < 4) {
                    const double w = std::exp(-d2 * 1.5);
                    for (int k = 0; k < 3; ++k) c[k] += b.c[k] * w;
                }
            }
            // Texture: a fine wave pattern, then sensor noise.
            const double t = 12 * std::sin(x * 0.05 + std::sin(y * 0.013) * 3) * std::cos(y * 0.04);
            // One draw from -4 to 4 shared by the three channels, so it changes brightness rather
            // than hue.
            const int noise = static_cast<int>(Next(seed) % 9) - 4;
            if (bits == 24) {
                for (int k = 0; k < 3; ++k) {
                    const int n = static_cast<int>(Next(seed) % 7) - 3;
                    row[static_cast<std::size_t>(x * 3 + (2 - k))] = static_cast<std::uint8_t>(Clamp(c[k] + t + noise + n));
                }
            } else {
                // Clamp's 0 to 255 scales to 0 to 5 or 0 to 6: 255 * 6 / 256 is 5. The largest
                // index is therefore 5 + 36 + 210 = 251.
                const int r = Clamp(c[0] + t + noise * 6) * 6 / 256, g = Clamp(c[1] + t + noise * 6) * 7 / 256,
                          b = Clamp(c[2] + t + noise * 6) * 6 / 256;
                row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(r + 6 * g + 42 * b);
            }
        }
        std::fwrite(row.data(), 1, row.size(), out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
