// libpng writes the container: the signature, IHDR, PLTE, pHYs, and each
// compressed block as an IDAT chunk through its chunk calls (it frames the
// chunk and computes its CRC). The compressed stream itself is made here on
// several threads (ParallelDeflate), which libpng's own row writer cannot.
#include "convert/PngOutput.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "convert/ParallelDeflate.h"
#include "convert/Stream.h"

namespace {

inline std::uint8_t Paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int pa = std::abs(int{b} - int{c});
    const int pb = std::abs(int{a} - int{c});
    const int pc = std::abs(int{a} + int{b} - 2 * int{c});
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The sum of a filtered row's bytes taken as signed: the usual measure of
// which filter leaves the smallest residues.
std::uint64_t SignedSum(const std::uint8_t* bytes, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::uint8_t>(std::abs(static_cast<std::int8_t>(bytes[i])));
    return sum;
}

// --fast codes filtered samples with a code of its own for every 16 KiB:
// photographs change along the rows, and a shorter block's code follows them
// at the cost of its header (about 100 bytes).
constexpr std::size_t kFastHuffmanBlock = 16384;

// Filters for one block of rows, on a worker thread.
enum class FilterChoice { None, Paeth, Up, Adaptive };

// Filters `count` rows, the first below `prior`, each behind its filter
// byte; returns the bytes written.
std::size_t FilterRows(const std::uint8_t* rows, std::size_t count, const std::uint8_t* prior, std::size_t rowBytes,
                       std::size_t bpp, FilterChoice choice, std::uint8_t* out) {
    thread_local std::vector<std::uint8_t> trial;
    if (choice == FilterChoice::Adaptive && trial.size() < 5 * rowBytes) trial.resize(5 * rowBytes);
    for (std::size_t r = 0; r < count; ++r) {
        const std::uint8_t* row = rows + r * rowBytes;
        int type = 0;
        if (choice == FilterChoice::Paeth) type = 4;
        if (choice == FilterChoice::Up) type = 2;
        if (choice == FilterChoice::Adaptive) {
            std::uint64_t best = UINT64_MAX;
            for (int t = 0; t < 5; ++t) {
                std::uint8_t* candidate = trial.data() + static_cast<std::size_t>(t) * rowBytes;
                FilterPngRow(t, row, prior, rowBytes, bpp, candidate);
                const std::uint64_t sum = SignedSum(candidate, rowBytes);
                if (sum < best) best = sum, type = t;
            }
            out[0] = static_cast<std::uint8_t>(type);
            std::memcpy(out + 1, trial.data() + static_cast<std::size_t>(type) * rowBytes, rowBytes);
        } else {
            out[0] = static_cast<std::uint8_t>(type);
            FilterPngRow(type, row, prior, rowBytes, bpp, out + 1);
        }
        out += rowBytes + 1;
        prior = row;
    }
    return count * (rowBytes + 1);
}

// The rows kept before each block: as many as make the 32 KiB of the stream
// before it once filtered, and one more above them, the first one's prior.
std::size_t HistoryRows(std::size_t rowBytes) {
    return (ParallelDeflate::kDictionaryBytes + rowBytes) / (rowBytes + 1) + 1;
}

// One block's work on a worker: its rows filtered below the last row kept
// before it; with `dictionary`, the kept rows filtered again as they were
// in the block before, their last 32 KiB the dictionary.
ParallelDeflate::Prepared FilterBlock(const ParallelDeflate::Block& block, std::size_t rowBytes, std::size_t bpp,
                                      FilterChoice choice, bool dictionary) {
    ParallelDeflate::Prepared result;
    const std::size_t rows = rowBytes == 0 ? 0 : block.input.size() / rowBytes;
    std::uint64_t kept = 0;
    std::memcpy(&kept, block.context.data(), sizeof kept);
    const std::uint8_t* history = block.context.data() + sizeof kept;
    thread_local std::vector<std::uint8_t> zeros;
    if (zeros.size() < rowBytes) zeros.assign(rowBytes, 0);
    const std::uint8_t* prior = kept > 0 ? history + (kept - 1) * rowBytes : zeros.data();
    result.bytes = FilterRows(block.input.data(), rows, prior, rowBytes, bpp, choice, block.prepared.data());
    if (dictionary && kept > 0) {
        // Fewer rows than the history holds: they reach up to the top row,
        // whose prior is zeros.
        const bool fromTop = kept < HistoryRows(rowBytes);
        const std::uint8_t* first = fromTop ? history : history + rowBytes;
        const std::size_t count = fromTop ? kept : kept - 1;
        thread_local std::vector<std::uint8_t> filtered;
        filtered.resize(count * (rowBytes + 1));
        FilterRows(first, count, fromTop ? zeros.data() : history, rowBytes, bpp, choice, filtered.data());
        result.dictionary = std::min(filtered.size(), ParallelDeflate::kDictionaryBytes);
        std::memcpy(block.dictionary.data() + (ParallelDeflate::kDictionaryBytes - result.dictionary),
                    filtered.data() + (filtered.size() - result.dictionary), result.dictionary);
    }
    return result;
}

}  // namespace

void FilterPngRow(int type, const std::uint8_t* row, const std::uint8_t* prior, std::size_t bytes, std::size_t bpp,
                  std::uint8_t* out) {
    const std::size_t lead = std::min(bpp, bytes);
    switch (type) {
        case 1:
            std::memcpy(out, row, lead);
            for (std::size_t i = lead; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
            return;
        case 2:
            for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
            return;
        case 3:
            for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<std::uint8_t>(row[i] - (prior[i] >> 1));
            for (std::size_t i = lead; i < bytes; ++i) {
                out[i] = static_cast<std::uint8_t>(row[i] - ((row[i - bpp] + prior[i]) >> 1));
            }
            return;
        case 4:
            for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
            for (std::size_t i = lead; i < bytes; ++i) {
                out[i] = static_cast<std::uint8_t>(row[i] - Paeth(row[i - bpp], prior[i], prior[i - bpp]));
            }
            return;
        default:
            std::memcpy(out, row, bytes);
            return;
    }
}

struct PngRowSink::State {
    State(OutputSink& sink, PngLevel level, int threads) : out(sink), level(level), threads(threads) {}
    ~State() {
        deflate.reset();
        if (png != nullptr) png_destroy_write_struct(&png, &info);
    }
    OutputSink& out;
    PngLevel level;
    int threads;
    PngFormat format;
    std::size_t rowBytes = 0;
    std::size_t rowsPerBlock = 1;
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool ok = true;
    int error = 0;
    std::unique_ptr<ParallelDeflate> deflate;
    std::span<std::uint8_t> block;  // the block being filled
    std::size_t inBlock = 0;
    std::size_t rows = 0;  // rows put
    // The last rows put before the block being filled (historyMost at most:
    // HistoryRows for a dictionary, else the one row above the block),
    // after their count.
    Buffer history;
    std::size_t historyRows = 0;
    std::size_t historyMost = 1;
};

namespace {

void WriteData(png_structp png, png_bytep data, std::size_t length) {
    auto* state = static_cast<PngRowSink::State*>(png_get_io_ptr(png));
    if (!state->ok) return;
    errno = 0;
    state->ok = state->out.Write(data, length);
    if (!state->ok) state->error = errno;
}

void FlushData(png_structp) {}

[[noreturn]] void OnError(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void OnWarning(png_structp, png_const_charp) {}

// The calls that may end in libpng's error handler; nothing here needs
// destroying when it jumps back.
bool WriteHead(png_structp png, png_infop info, const PngFormat& f) {
    png_color palette[256];
    if (setjmp(png_jmpbuf(png))) return false;
    int type = PNG_COLOR_TYPE_RGB;
    if (f.colour == PngColour::Gray) type = PNG_COLOR_TYPE_GRAY;
    if (f.colour == PngColour::Palette) type = PNG_COLOR_TYPE_PALETTE;
    if (f.colour == PngColour::Rgba) type = PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, f.width, f.height, f.depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (f.colour == PngColour::Palette) {
        const int n = std::clamp(f.paletteEntries, 1, 256);
        for (int i = 0; i < n; ++i) {
            palette[i] = {f.palette[static_cast<std::size_t>(3 * i)], f.palette[static_cast<std::size_t>(3 * i + 1)],
                          f.palette[static_cast<std::size_t>(3 * i + 2)]};
        }
        png_set_PLTE(png, info, palette, n);
    }
    if (f.xPelsPerMeter > 0 && f.yPelsPerMeter > 0) {
        png_set_pHYs(png, info, static_cast<png_uint_32>(f.xPelsPerMeter), static_cast<png_uint_32>(f.yPelsPerMeter),
                     PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    return true;
}

bool WriteChunk(png_structp png, const char* name, std::span<const std::uint8_t> head,
                std::span<const std::uint8_t> body, std::span<const std::uint8_t> tail) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_byte type[5] = {};
    std::memcpy(type, name, 4);
    png_write_chunk_start(png, type, static_cast<png_uint_32>(head.size() + body.size() + tail.size()));
    if (!head.empty()) png_write_chunk_data(png, head.data(), head.size());
    if (!body.empty()) png_write_chunk_data(png, body.data(), body.size());
    if (!tail.empty()) png_write_chunk_data(png, tail.data(), tail.size());
    png_write_chunk_end(png);
    return true;
}

}  // namespace

PngRowSink::PngRowSink(OutputSink& out, PngLevel level, int threads)
    : state_(std::make_unique<State>(out, level, std::max(1, threads))) {}

PngRowSink::~PngRowSink() = default;

bool PngRowSink::Begin(const PngFormat& format) {
    State& s = *state_;
    s.format = format;
    s.rowBytes = format.RowBytes();
    if (format.width == 0 || format.height == 0) return false;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (s.png == nullptr) throw std::bad_alloc();
    s.info = png_create_info_struct(s.png);
    if (s.info == nullptr) throw std::bad_alloc();
    png_set_write_fn(s.png, &s, WriteData, FlushData);
    if (!WriteHead(s.png, s.info, format) || !s.ok) {
        errno = s.error;
        return s.ok = false;
    }

    // Palette files and packed grey levels keep their rows unfiltered: the
    // filters work on bytes, not on indices or packed samples.
    const bool bytesAreSamples = format.colour != PngColour::Palette && format.depth == 8;
    FilterChoice choice = FilterChoice::None;
    DeflateSettings settings;
    settings.threads = s.threads;
    // Huffman coding alone codes filtered photographs, which are mostly
    // noise, nearly as small as strings do, in a fraction of the time.
    if (s.level == PngLevel::Fast) {
        // Samples: the Up filter, the cheapest that helps, then Huffman
        // coding alone by HuffmanDeflate, several times faster than zlib's
        // Huffman-only strategy. Indices and packed samples: libdeflate's
        // fastest level, smaller and faster than zlib's.
        choice = bytesAreSamples ? FilterChoice::Up : FilterChoice::None;
        settings.libdeflate = !bytesAreSamples;
        settings.level = 1;
        settings.strategy = Z_HUFFMAN_ONLY;
        settings.memLevel = 8;
        if (bytesAreSamples) settings.huffmanBlocks = kFastHuffmanBlock;
    } else {
        // Samples: each row filtered by the filter that leaves the smallest
        // residues, then a trial on a slice of each block chooses between
        // Huffman coding alone and libdeflate's near-optimal parsing (its
        // level 10), smaller than the common tools' zlib level 7 where
        // strings pay. Indices and packed samples go unfiltered to level 10,
        // with no trial: strings are what codes them small.
        // Huffman coding in blocks of 4096 symbols (zlib's memory level 6):
        // the codes follow the content along a row, smaller than in longer
        // blocks.
        choice = bytesAreSamples ? FilterChoice::Adaptive : FilterChoice::None;
        settings.libdeflate = true;
        settings.level = 10;
        settings.huffmanTrial = bytesAreSamples ? 16384 : 0;
        settings.memLevel = 6;
    }
    const bool dictionary = settings.dictionary;
    s.rowsPerBlock = std::max<std::size_t>(1, kBlockBytes / std::max<std::size_t>(1, s.rowBytes));
    s.rowsPerBlock = std::min<std::size_t>(s.rowsPerBlock, format.height);
    const std::size_t rowBytes = s.rowBytes;
    const std::size_t bpp = std::max<std::size_t>(1, static_cast<std::size_t>(format.Channels() * format.depth) / 8);
    s.historyMost = dictionary ? HistoryRows(rowBytes) : 1;
    const std::size_t historyBytes = sizeof(std::uint64_t) + s.historyMost * rowBytes;
    s.history = Buffer(historyBytes);
    s.deflate = std::make_unique<ParallelDeflate>(
        settings, s.rowsPerBlock * rowBytes, s.rowsPerBlock * (rowBytes + 1), historyBytes,
        [rowBytes, bpp, choice, dictionary](const ParallelDeflate::Block& block) {
            return FilterBlock(block, rowBytes, bpp, choice, dictionary);
        },
        [&s](std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
             std::span<const std::uint8_t> tail) {
            // A chunk holds less than 2 GiB: a larger block goes in pieces.
            constexpr std::size_t kChunk = std::size_t{1} << 30;
            std::size_t at = 0;
            do {
                const std::size_t n = std::min(kChunk, body.size() - at);
                const bool first = at == 0;
                const bool lastPiece = at + n == body.size();
                if (!WriteChunk(s.png, "IDAT", first ? head : std::span<const std::uint8_t>(), body.subspan(at, n),
                                lastPiece ? tail : std::span<const std::uint8_t>()) ||
                    !s.ok) {
                    return s.ok = false;
                }
                at += n;
            } while (at < body.size());
            return true;
        });
    return s.ok;
}

std::uint8_t* PngRowSink::Row() {
    State& s = *state_;
    if (!s.ok || s.rows >= s.format.height) return nullptr;
    if (s.block.empty()) {
        s.block = s.deflate->Input();
        if (s.block.empty()) {
            errno = s.error;
            s.ok = false;
            return nullptr;
        }
        const std::uint64_t kept = s.historyRows;
        std::memcpy(s.history.Data(), &kept, sizeof kept);
        std::memcpy(s.deflate->Context().data(), s.history.Data(), sizeof kept + s.historyRows * s.rowBytes);
        s.inBlock = 0;
    }
    return s.block.data() + s.inBlock * s.rowBytes;
}

bool PngRowSink::Put() {
    State& s = *state_;
    if (!s.ok || s.block.empty()) return false;
    ++s.inBlock;
    ++s.rows;
    const bool last = s.rows == s.format.height;
    if (s.inBlock == s.rowsPerBlock || last) {
        // The history moves on by the block's rows.
        const std::size_t most = s.historyMost;
        std::uint8_t* const history = s.history.Data() + sizeof(std::uint64_t);
        const std::size_t keep = s.inBlock >= most ? 0 : std::min(s.historyRows, most - s.inBlock);
        const std::size_t take = std::min(s.inBlock, most);
        std::memmove(history, history + (s.historyRows - keep) * s.rowBytes, keep * s.rowBytes);
        std::memcpy(history + keep * s.rowBytes, s.block.data() + (s.inBlock - take) * s.rowBytes, take * s.rowBytes);
        s.historyRows = keep + take;
        s.block = {};
        if (!s.deflate->Submit(s.inBlock * s.rowBytes, last)) s.ok = false;
    }
    if (!s.ok) errno = s.error;
    return s.ok;
}

bool PngRowSink::Finish() {
    State& s = *state_;
    if (!s.deflate) return false;
    const bool compressed = s.deflate->Finish();
    if (!compressed || !s.ok || s.rows != s.format.height) {
        errno = s.error;
        return s.ok = false;
    }
    if (!WriteChunk(s.png, "IEND", {}, {}, {}) || !s.ok) {
        errno = s.error;
        return s.ok = false;
    }
    return true;
}
