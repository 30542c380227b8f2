// The PNG writer's compressed stream made of blocks: libdeflate's whole
// streams turned into pieces that join (whatever padding their last byte
// had), blocks of any size, level and thread count giving one zlib stream
// that decodes to the input with a right checksum, and whole PNGs over many
// blocks whose rows come back exactly.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "convert/ParallelDeflate.h"
#include "convert/PngOutput.h"
#include "convert/Stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// `size` bytes: runs and repeats with noise between, so that every level
// finds strings and the blocks end at many different bits.
Bytes Content(std::size_t size, std::uint32_t seed, int kind) {
    Bytes out(size);
    std::uint32_t s = seed | 1;
    for (std::size_t i = 0; i < size; ++i) {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        if (kind == 0) out[i] = static_cast<std::uint8_t>(s);                  // noise: stored blocks
        if (kind == 1) out[i] = static_cast<std::uint8_t>(i / 7 % 5 + s % 3);  // small residues
        if (kind == 2) out[i] = static_cast<std::uint8_t>("rows of a picture "[i % 18] + (s % 64 == 0));
    }
    return out;
}

Bytes Deflate(const Bytes& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(c, data.size()) + kPieceEndBytes);
    const std::size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}

// A deflate stream (raw, or zlib's with windowBits 15) decoded into `out`;
// false unless it ends where its bytes end.
bool Inflate(const Bytes& stream, std::size_t expected, Bytes& out, int windowBits) {
    out.assign(expected + 1, 0);
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    const bool ended = status == Z_STREAM_END && z.avail_in == 0;
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return ended;
}

}  // namespace

TEST(PngDeflate, LibdeflateStreamsJoinIntoOneWhateverTheirPadding) {
    std::set<int> paddings;
    const std::size_t sizes[] = {1, 2, 3, 5, 17, 100, 1000, 4097, 70001};
    int seed = 1;
    for (const int level : {1, 6, 10, 12}) {
        for (const std::size_t size : sizes) {
            for (int kind = 0; kind < 3; ++kind) {
                SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(size) + " bytes, content " +
                             std::to_string(kind));
                // Three pieces of different sizes: the first two end as
                // pieces, the last keeps its final block.
                const Bytes a = Content(size, static_cast<std::uint32_t>(seed++), kind);
                const Bytes b = Content(size / 2 + 1, static_cast<std::uint32_t>(seed++), (kind + 1) % 3);
                const Bytes c = Content(size + 3, static_cast<std::uint32_t>(seed++), kind);
                Bytes joined;
                for (const Bytes* piece : {&a, &b}) {
                    Bytes stream = Deflate(*piece, level);
                    std::size_t bytes = stream.size();
                    stream.resize(bytes + kPieceEndBytes);
                    int padding = -1;
                    ASSERT_TRUE(EndAsPiece(stream, bytes, &padding));
                    ASSERT_GE(padding, 0);
                    ASSERT_LE(padding, 7);
                    paddings.insert(padding);
                    // Ends with the marker of a sync flush, on a byte boundary.
                    ASSERT_GE(bytes, 4u);
                    EXPECT_EQ(Bytes(stream.begin() + static_cast<long>(bytes) - 4, stream.begin() + static_cast<long>(bytes)),
                              (Bytes{0x00, 0x00, 0xFF, 0xFF}));
                    joined.insert(joined.end(), stream.begin(), stream.begin() + static_cast<long>(bytes));
                }
                const Bytes last = Deflate(c, level);
                joined.insert(joined.end(), last.begin(), last.end());
                Bytes expected(a);
                expected.insert(expected.end(), b.begin(), b.end());
                expected.insert(expected.end(), c.begin(), c.end());
                Bytes decoded;
                ASSERT_TRUE(Inflate(joined, expected.size(), decoded, -15));
                EXPECT_EQ(decoded, expected);
            }
        }
    }
    // Every count of padding bits a last byte can have was met, the ones
    // that leave no room for the stored block's header bits among them.
    EXPECT_EQ(paddings, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(PngDeflate, AStreamThatIsNotWholeIsRefusedUnchanged) {
    const Bytes data = Content(5000, 7, 2);
    Bytes stream = Deflate(data, 10);
    const std::size_t whole = stream.size();
    stream.resize(whole + kPieceEndBytes);
    // Cut short, with bytes after it, garbage, too little room.
    for (const std::size_t bytes : {whole - 1, whole / 2}) {
        Bytes copy(stream);
        std::size_t n = bytes;
        EXPECT_FALSE(EndAsPiece(copy, n));
        EXPECT_EQ(copy, stream);
        EXPECT_EQ(n, bytes);
    }
    Bytes longer(stream);
    longer.insert(longer.begin() + static_cast<long>(whole), 0x55);
    std::size_t n = whole + 1;
    EXPECT_FALSE(EndAsPiece(longer, n));
    Bytes garbage(64, 0xFF);
    n = 32;
    EXPECT_FALSE(EndAsPiece(garbage, n));
    Bytes tight(stream.begin(), stream.begin() + static_cast<long>(whole));
    n = whole;
    EXPECT_FALSE(EndAsPiece(tight, n));
}

TEST(PngDeflate, BlocksOfAnySizeMakeOneZlibStream) {
    struct Case {
        bool libdeflate;
        int level;
        int strategy;
        int threads;
        std::size_t blockBytes;
        std::size_t huffmanTrial;
    };
    const Case cases[] = {
        {true, 10, 0, 2, 65536, 0},  {true, 1, 0, 3, 1000, 0},  {true, 12, 0, 1, 4099, 0},
        {true, 10, 0, 2, 20000, 4096},  // noisy blocks by Huffman coding, the others by libdeflate
        {false, 1, Z_HUFFMAN_ONLY, 2, 7777, 0}, {false, 6, Z_FILTERED, 2, 30000, 1000},
    };
    // Blocks of residues, of noise and of text, so that a trial chooses both ways.
    Bytes input;
    for (int kind : {1, 0, 2, 1, 0, 2}) {
        const Bytes part = Content(33335, static_cast<std::uint32_t>(99 + kind), kind);
        input.insert(input.end(), part.begin(), part.end());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE((c.libdeflate ? "libdeflate " : "zlib ") + std::to_string(c.level) + ", " +
                     std::to_string(c.blockBytes) + "-byte blocks, " + std::to_string(c.threads) + " threads");
        DeflateSettings settings;
        settings.libdeflate = c.libdeflate;
        settings.level = c.level;
        settings.strategy = c.strategy;
        settings.threads = c.threads;
        settings.huffmanTrial = c.huffmanTrial;
        Bytes stream;
        ParallelDeflate deflate(
            settings, c.blockBytes, c.blockBytes, 0,
            [](const ParallelDeflate::Block& block) {
                std::memcpy(block.prepared.data(), block.input.data(), block.input.size());
                return ParallelDeflate::Prepared{block.input.size(), 0};
            },
            [&stream](std::span<const std::uint8_t> head, std::span<const std::uint8_t> block,
                      std::span<const std::uint8_t> tail) {
                for (const auto part : {head, block, tail}) stream.insert(stream.end(), part.begin(), part.end());
                return true;
            });
        for (std::size_t at = 0; at < input.size();) {
            const std::size_t n = std::min(c.blockBytes, input.size() - at);
            const std::span<std::uint8_t> space = deflate.Input();
            ASSERT_GE(space.size(), n);
            std::memcpy(space.data(), input.data() + at, n);
            at += n;
            ASSERT_TRUE(deflate.Submit(n, at == input.size()));
        }
        ASSERT_TRUE(deflate.Finish());
        // windowBits 15: the zlib header and the Adler-32 of the whole are checked.
        Bytes decoded;
        ASSERT_TRUE(Inflate(stream, input.size(), decoded, 15));
        EXPECT_EQ(decoded, input);
    }
}

namespace {

class MemorySink final : public OutputSink {
public:
    bool Open() override { return true; }
    bool Write(const void* data, std::size_t size) override {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
        return true;
    }
    bool Commit() override { return true; }
    Bytes bytes;
};

// The rows a PNG's IDAT chunks hold, filters undone (the decoder's side of
// the five filters, written here from the format's definition).
bool DecodeRows(const Bytes& png, std::size_t rowBytes, std::size_t bpp, std::size_t height, Bytes& rows) {
    Bytes stream;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
            stream.insert(stream.end(), png.begin() + static_cast<long>(at + 8),
                          png.begin() + static_cast<long>(at + 8 + length));
        }
        at += length + 12;
    }
    Bytes filtered;
    if (!Inflate(stream, height * (rowBytes + 1), filtered, 15) || filtered.size() != height * (rowBytes + 1)) {
        return false;
    }
    rows.assign(height * rowBytes, 0);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = &filtered[y * (rowBytes + 1)];
        std::uint8_t* row = &rows[y * rowBytes];
        const std::uint8_t* up = y > 0 ? row - rowBytes : nullptr;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = up != nullptr ? up[i] : 0;
            const int c = up != nullptr && i >= bpp ? up[i - bpp] : 0;
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            const int predictions[5] = {0, a, b, (a + b) / 2, paeth};
            if (in[0] > 4) return false;
            row[i] = static_cast<std::uint8_t>(in[1 + i] + predictions[in[0]]);
        }
    }
    return true;
}

}  // namespace

// Whole PNGs over several blocks: RGB rows whose blocks go both ways in the
// trial (noise to Huffman coding, flat bands to libdeflate), and palette
// rows, which libdeflate codes at both levels, decode to the rows put.
TEST(PngDeflate, RowsOverManyBlocksComeBackExactly) {
    struct Case {
        PngColour colour;
        std::uint32_t width, height;
    };
    const Case cases[] = {{PngColour::Rgb, 1000, 1100}, {PngColour::Palette, 1500, 1500}, {PngColour::Gray, 999, 2500}};
    for (const Case& c : cases) {
        for (const PngLevel level : {PngLevel::Default, PngLevel::Fast}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.colour)) + (level == PngLevel::Fast ? " fast" : " default"));
            PngFormat format;
            format.width = c.width;
            format.height = c.height;
            format.colour = c.colour;
            if (c.colour == PngColour::Palette) format.paletteEntries = 256;
            const std::size_t rowBytes = format.RowBytes();
            // Bands of 300 rows: noise, then a smooth ramp with runs.
            Bytes rows(rowBytes * c.height);
            std::uint32_t s = 777;
            for (std::size_t y = 0; y < c.height; ++y) {
                for (std::size_t i = 0; i < rowBytes; ++i) {
                    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
                    rows[y * rowBytes + i] = y / 300 % 2 == 0 ? static_cast<std::uint8_t>(s)
                                                               : static_cast<std::uint8_t>(i / 40 + y / 8);
                }
            }
            MemorySink sink;
            PngRowSink png(sink, level, 2);
            ASSERT_TRUE(png.Begin(format));
            for (std::size_t y = 0; y < c.height; ++y) {
                std::uint8_t* row = png.Row();
                ASSERT_NE(row, nullptr);
                std::memcpy(row, &rows[y * rowBytes], rowBytes);
                ASSERT_TRUE(png.Put());
            }
            ASSERT_TRUE(png.Finish());
            Bytes decoded;
            ASSERT_TRUE(DecodeRows(sink.bytes, rowBytes, static_cast<std::size_t>(format.Channels()), c.height, decoded));
            EXPECT_EQ(decoded, rows);
        }
    }
}
