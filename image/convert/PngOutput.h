// The converter's PNG output: rows arrive top row first, already in the PNG
// form of their pixels (packed indices or grey levels at the file's depth,
// grey, red-green-blue or red-green-blue-alpha bytes); each block of rows is
// filtered and compressed on a worker thread and joined into the one
// compressed stream of the file. The container (signature, header, palette,
// resolution, chunk framing and checksums) is written by libpng; zlib,
// libdeflate and HuffmanDeflate (--fast's samples) compress. Memory is a few blocks of rows, never the image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

class OutputSink;

enum class PngColour { Gray, Palette, Rgb, Rgba };

// How hard the output is compressed. Default: no larger than the common
// tools' files, at several times their speed. Fast: the least time.
enum class PngLevel { Default, Fast };

struct PngFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PngColour colour = PngColour::Rgb;
    int depth = 8;  // bits per sample: 1, 2, 4 or 8 for Gray and Palette, 8 otherwise
    // Palette: red, green, blue of each of `paletteEntries` entries.
    std::array<std::uint8_t, 768> palette{};
    int paletteEntries = 0;
    // Pixels per metre, written when both are positive.
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;

    int Channels() const { return colour == PngColour::Rgb ? 3 : colour == PngColour::Rgba ? 4 : 1; }
    // Bytes of one row's pixels (the filter byte not counted).
    std::size_t RowBytes() const {
        return (std::size_t{width} * static_cast<std::size_t>(Channels() * depth) + 7) / 8;
    }
};

// Raw PNG rows in, a PNG file out through `out`. Begin writes the header;
// then for each row, top first: Row gives the space to fill, Put takes it;
// Finish writes the rest. A call fails (false, or nullptr) once a write
// failed; errno then holds the write's reason.
class PngRowSink {
public:
    PngRowSink(OutputSink& out, PngLevel level, int threads);
    ~PngRowSink();
    PngRowSink(const PngRowSink&) = delete;
    PngRowSink& operator=(const PngRowSink&) = delete;

    // Throws std::bad_alloc when the blocks cannot be had.
    bool Begin(const PngFormat& format);
    std::uint8_t* Row();
    bool Put();
    // False when a write failed or not every row arrived.
    bool Finish();

    // The bytes of rows one block takes at most (a whole row when a row is larger).
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The PNG filters, one row: `type` 0 to 4 (none, sub, up, average, Paeth),
// `bpp` bytes per complete pixel (at least 1), `prior` the row above (zeros
// for the top row). Writes `bytes` filtered bytes to `out`.
void FilterPngRow(int type, const std::uint8_t* row, const std::uint8_t* prior, std::size_t bytes, std::size_t bpp,
                  std::uint8_t* out);
