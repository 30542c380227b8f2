// libFuzzer target for the BMP reader. Each input is parsed with
// ParseBmpHeaders and loaded with LoadBmp, both from memory through the byte
// source every reader takes, the path the window and dibconv take. Besides the sanitizers, the target checks what must hold
// for every file:
//   - LoadBmp accepts exactly the files the parser accepts; a refused file
//     shows exactly one message, the one for the parser's cause, and leaves
//     the store as it was (size, bit count, header blocks, the same buffers);
//   - an accepted file shows no message, gives the store the parsed size,
//     puts every pixel byte the file holds where the layout says (and, for
//     24 bits, its grey and planes), and GetRowsInFile counts the rows held;
//   - the file SaveBmp writes loads back to the same bytes;
//   - loading the input again into a store that already holds an image of
//     the same size (buffers kept, old contents in them) gives the same bytes
//     as loading it into a fresh store;
//   - the grey file SaveGrayBmp writes loads back to the same grey image;
//   - the converter's stream, fed by the same row reader, writes a 24-bit
//     file byte for byte as SaveBmp and SaveGrayBmp do, and an 8-bit file
//     with the same indices.
// The window accepts what the one parser accepts and its window check
// passes. The converter's decoders (every kind: colour tables of 1 to 8
// bits, RLE, 16 and 32-bit masks, 24 bits) run over every input too:
//   - an RLE stream's check and its decoding agree on its fault, and a
//     stream without one gives every row;
//   - plain 8 and 24-bit rows decode to the bytes the file holds;
//   - every channel of a 16 or 32-bit pixel is a scaled value: its top n
//     bits, repeated, give it again.
// A broken rule aborts, so libFuzzer keeps the input as a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "format/BmpHeaders.h"
#include "convert/Convert.h"
#include "read/Decoders.h"
#include "DeviceContext.h"
#include "store/DibImage.h"
#include "store/UserTexts.h"
#include "MessageSink.h"
#include "read/RowReader.h"
#include "convert/Stream.h"
#include "TestSupport.h"
#include "WindowSurface.h"

namespace {

// Loading costs what the file holds, whatever size it declares, but under
// AddressSanitizer freeing a buffer marks its every byte in the shadow memory
// (one shadow byte per 8), so each input declaring gigabytes would cost
// hundreds of megabytes and seconds that the product does not pay. Inputs
// whose largest buffer would exceed kMaxLoadBytes are therefore only parsed;
// loading such shapes is covered by the test
// BmpReader.AShortFileDeclaringAHugeImageLoadsInLittleMemory.
constexpr std::int64_t kMaxLoadBytes = std::int64_t{1} << 26;

// Drawing (whose pixel sum reads every byte), saving (which writes every row)
// and loading into kept buffers (which zeroes the rows the file lacks) cost
// what the image declares. Those steps are taken only for images within these
// limits; rows count on their own because the per-row work of a
// one-pixel-wide image of millions of rows is slow under the instrumentation.
// Larger shapes are covered by the tests
// BmpReader.TruncatedFilesReadWhatTheyHoldAndZeroTheRest (kept buffers) and
// FuzzRegression.SavingAWideImageWithoutRowsAllocatesNoRow (saving a wide
// image without rows).
constexpr std::int64_t kMaxRoundTripPixels = std::int64_t{1} << 22;
constexpr std::int64_t kMaxRoundTripRows = std::int64_t{1} << 19;

// The largest image the decoders' rules are checked on.
constexpr std::int64_t kMaxDecodedBytes = std::int64_t{1} << 20;

// The window surface drawn into: small, so most of a large image is clipped.
constexpr int kSurfaceWidth = 64;
constexpr int kSurfaceHeight = 48;

std::vector<std::string> g_messages;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "bmp_fuzzer: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// The one store every input is loaded into. A refused input may find any
// image there: the check is that it leaves that image as it was. An accepted
// input is loaded into fresh buffers (ReleaseBuffers first), as into a new
// store; a new store per input would cost its 1600 x 1200 starting image,
// some 13 MB zero-filled, for every input.
DibImage& Store() {
    static DibImage image;
    return image;
}

// A private folder for the saved files, removed at exit.
TempDir& Work() {
    static TempDir workspace;
    return workspace;
}

// The converter's output kept in memory.
class MemoryOutput final : public OutputSink {
public:
    bool Open() override {
        bytes.clear();
        return true;
    }
    bool Write(const void* data, std::size_t size) override {
        const auto* from = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), from, from + size);
        return true;
    }
    bool Commit() override { return true; }
    Bytes bytes;
};

// The bytes of a written file, read into `bytes` (whose memory is reused).
void ReadWritten(const std::string& path, Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) Fail("cannot open a written file");
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got <= 0) Fail("cannot read a written file");
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
}

// What a store holds, for comparing later loads with the first one.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bitCount = 0;
    Bytes gray, color, red, green, blue;  // colour parts only for 24 bits
};

// Copies what `image` holds into `p`, reusing its memory.
void Take(const DibImage& image, Picture& p) {
    const auto copy = [](Bytes& to, std::span<const std::uint8_t> from) { to.assign(from.begin(), from.end()); };
    p.width = image.GetWidth();
    p.height = image.GetHeight();
    p.bitCount = image.GetBitCount();
    copy(p.gray, image.GrayBits());
    if (p.bitCount == 24) {
        copy(p.color, image.ColorBits());
        copy(p.red, image.RedPlane());
        copy(p.green, image.GreenPlane());
        copy(p.blue, image.BluePlane());
    }
}

bool Equal(const Bytes& a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

bool Holds(const DibImage& image, const Picture& p) {
    if (image.GetWidth() != p.width || image.GetHeight() != p.height || image.GetBitCount() != p.bitCount) {
        return false;
    }
    if (!Equal(p.gray, image.GrayBits())) return false;
    return p.bitCount != 24 || (Equal(p.color, image.ColorBits()) && Equal(p.red, image.RedPlane()) &&
                                Equal(p.green, image.GreenPlane()) && Equal(p.blue, image.BluePlane()));
}

// What a refused load must leave alone: sizes, header blocks and buffers.
struct StoreState {
    std::int32_t width, height, bitCount;
    BITMAPINFO gray;
    BITMAPINFOHEADER color;
    const std::uint8_t* buffers[5];
};

StoreState State(const DibImage& image) {
    StoreState s{image.GetWidth(), image.GetHeight(), image.GetBitCount(), image.GrayInfo(), image.ColorInfo(),
                 {image.GrayBits().data(), image.ColorBits().data(), image.RedPlane().data(),
                  image.GreenPlane().data(), image.BluePlane().data()}};
    return s;
}

bool SameState(const StoreState& a, const StoreState& b) {
    return a.width == b.width && a.height == b.height && a.bitCount == b.bitCount &&
           std::memcmp(&a.gray, &b.gray, sizeof a.gray) == 0 &&
           std::memcmp(&a.color, &b.color, sizeof a.color) == 0 &&
           std::memcmp(a.buffers, b.buffers, sizeof a.buffers) == 0;
}

// Loads `path`, or `bytes` in memory, and checks the message rule; returns
// the result.
template <class Input>
int Load(DibImage& image, const Input& input) {
    g_messages.clear();
    const int loaded = image.LoadBmp(input);
    Check(loaded == 0 || loaded == 1, "LoadBmp returned neither 0 nor 1");
    Check(g_messages.size() == (loaded == 1 ? 0u : 1u), loaded == 1 ? "an accepted file showed a message"
                                                                   : "a refused file did not show exactly one message");
    return loaded;
}

// Compares the store with the pixel bytes the file holds, row by row as the
// layout places them, and checks the count of rows held whole. Only the rows
// the input holds are looked at, so the check costs what the input does.
void CheckRowsHeld(const DibImage& image, const BmpLayout& layout, std::span<const std::uint8_t> input) {
    const std::uint64_t bytesPerPixel = layout.header.biBitCount / 8;
    const std::uint64_t width = static_cast<std::uint64_t>(layout.width);
    const std::uint64_t packed = width * bytesPerPixel;
    const std::uint64_t rows = static_cast<std::uint64_t>(layout.height);
    const std::uint64_t available = input.size() > layout.dataOffset ? input.size() - layout.dataOffset : 0;
    const auto pixels = bytesPerPixel == 1 ? image.GrayBits() : image.ColorBits();
    std::uint64_t whole = packed == 0 ? rows : 0;
    for (std::uint64_t k = 0; packed > 0 && k < rows; ++k) {
        const std::uint64_t start = k * layout.fileStride;
        if (start >= available) break;
        const std::uint64_t n = std::min(packed, available - start);
        const std::uint64_t row = layout.topDown ? rows - 1 - k : k;
        const std::uint8_t* file = input.data() + layout.dataOffset + start;
        Check(std::memcmp(pixels.data() + row * packed, file, n) == 0, "a row the file holds is not in the buffer");
        for (std::uint64_t j = 0; bytesPerPixel == 3 && j < n / 3; ++j) {
            const std::uint64_t p = row * width + j;
            const unsigned b = file[3 * j], g = file[3 * j + 1], r = file[3 * j + 2];
            Check(image.GrayBits()[p] == (b + g + r) / 3 && image.RedPlane()[p] == r &&
                      image.GreenPlane()[p] == g && image.BluePlane()[p] == b,
                  "grey or a plane does not follow the pixel the file holds");
        }
        if (n < packed) break;
        ++whole;
    }
    Check(static_cast<std::uint64_t>(image.GetRowsInFile()) == whole,
          "GetRowsInFile is not the number of rows the file holds whole");
}

void DrawIntoWindow(DibImage& image) {
    WindowObject window;
    window.Surface().Reset(kSurfaceWidth, kSurfaceHeight, 0, 0);
    window.Surface().Fill(0x00FFFFFF);
    HDC dc = GetDC(&window);
    Check(dc != nullptr, "GetDC failed");
    image.Draw(dc, 0, 0, image.GetWidth(), image.GetHeight());  // at its own size, as the window does
    image.Draw(dc, 0, 0, kSurfaceWidth, kSurfaceHeight);        // stretched to the surface
    Check(ReleaseDC(&window, dc) == 1, "ReleaseDC failed");
}

// Runs the converter's decoders over the input (all of it in memory) and
// checks their rules.
void CheckDecoders(std::span<const std::uint8_t> bytes, const BmpParse& parse) {
    const auto* parsed = std::get_if<BmpLayout>(&parse);
    if (parsed == nullptr) return;
    const BmpLayout& layout = *parsed;
    const std::int64_t rowBytes = PackedRowBytes(layout.width, layout.OutputBits());
    // Decoding costs what the image declares; the rules are checked on
    // images of up to a megabyte and kMaxRoundTripRows rows, whatever few
    // bytes the input holds. A row alone may not pass the megabyte either:
    // an image of no rows still takes one row's memory here.
    if (rowBytes > kMaxDecodedBytes || rowBytes * layout.height > kMaxDecodedBytes ||
        layout.height > kMaxRoundTripRows) {
        return;
    }

    const MemorySource source(bytes);
    const RowsCheck scan = CheckRows(source, layout);
    Check(scan.rowsHeld <= static_cast<std::uint64_t>(layout.height), "more rows held than the image has");
    DecodedRows rows(source, layout);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
    const bool plain = layout.PlainRows();
    for (std::int32_t k = 0; k < layout.height; ++k) {
        const bool ok = rows.Next(row.data());
        if (!ok) {
            Check(scan.fault.has_value() && rows.Fault() == scan.fault, "decoding meets a fault the check did not");
            return;
        }
        if (plain) {
            // Output row k is file row k, or height - 1 - k for top-down files.
            const std::uint64_t fileRow = layout.topDown ? static_cast<std::uint64_t>(layout.height - 1 - k) : k;
            // The bytes the file holds of the row, then zero.
            const std::uint64_t start = layout.dataOffset + fileRow * layout.fileStride;
            const std::uint64_t held =
                fileRow <= scan.rowsHeld && start < bytes.size()
                    ? std::min<std::uint64_t>(static_cast<std::uint64_t>(rowBytes), bytes.size() - start)
                    : 0;
            Check(std::equal(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(held), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(start, bytes.size()))) &&
                      std::all_of(row.begin() + static_cast<std::ptrdiff_t>(held), row.end(), [](std::uint8_t v) { return v == 0; }),
                  "a plain row decodes to other bytes than the file's");
        }
        if (layout.kind == BmpKind::Bitfields) {
            const int order[3] = {2, 1, 0};  // blue, green, red among the masks red, green, blue
            for (std::int64_t b = 0; b < rowBytes; ++b) {
                const int n = std::min(layout.masks[order[b % 3]].bits, 8);
                const std::uint8_t v = row[static_cast<std::size_t>(b)];
                Check(n == 0 ? v == 0 : ScaleChannel(static_cast<std::uint32_t>(v >> (8 - n)), n) == v,
                      "a channel is not its top bits repeated");
            }
        }
    }
    Check(!scan.fault.has_value(), "the check found a fault that decoding did not meet");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetMessageSink([](const std::string& text) { g_messages.push_back(text); });
    Work();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const BmpParse parse = ParseBmpHeaders(bytes.first(std::min(size, kBmpHeadBytes)), size);
    CheckDecoders(bytes, parse);
    const std::optional<WindowRefusal> refusal = WindowCheck(parse);
    const auto* accepted = refusal ? nullptr : std::get_if<BmpLayout>(&parse);
    if (accepted != nullptr) {
        const BmpLayout& layout = *accepted;
        const std::int64_t largest = std::int64_t{layout.width} * layout.height * (layout.header.biBitCount / 8);
        if (largest > kMaxLoadBytes) return 0;
    }

    const MemorySource input(bytes);
    const std::string output = Work().File("out.bmp");
    const std::string grayOutput = Work().File("gray.bmp");

    DibImage* const image = &Store();
    if (accepted != nullptr) image->ReleaseBuffers();
    const StoreState before = State(*image);
    g_messages.clear();
    const int result = image->LoadBmp(input);
    Check(result == (accepted != nullptr ? 1 : 0), "LoadBmp and ParseBmpHeaders disagree on the file");
    if (refusal) {
        Check(g_messages == std::vector<std::string>{RefusalText(refusal->cause)},
              "a refused file did not show exactly the one message for its cause");
        Check(SameState(before, State(*image)), "a refused file changed the store");
        return 0;
    }
    Check(g_messages.empty(), "an accepted file showed a message");
    const BmpLayout& layout = *accepted;
    Check(image->GetWidth() == layout.width && image->GetHeight() == layout.height &&
              image->GetBitCount() == layout.header.biBitCount,
          "the store does not take the parsed size and bit count");
    CheckRowsHeld(*image, layout, bytes);

    if (std::int64_t{layout.width} * layout.height > kMaxRoundTripPixels || layout.height > kMaxRoundTripRows) {
        return 0;
    }
    static Picture loaded;
    Take(*image, loaded);

    DrawIntoWindow(*image);

    Check(image->SaveBmp(output) == 1, "SaveBmp failed");
    Check(Load(*image, output) == 1, "the saved file was refused");
    Check(Holds(*image, loaded), "the saved file loads to other bytes");

    // Same size and bit count: the buffers are kept and hold the saved image.
    Check(Load(*image, input) == 1, "the input was refused the second time");
    Check(Holds(*image, loaded), "loading into kept buffers gives other bytes than a fresh load");

    Check(image->SaveGrayBmp(grayOutput) == 1, "SaveGrayBmp failed");
    Check(Load(*image, grayOutput) == 1, "the saved grey file was refused");
    Check(image->GetBitCount() == 8 && Equal(loaded.gray, image->GrayBits()),
          "the saved grey file loads to another grey image");

    // Memory kept from input to input: growing it anew each time costs more
    // than the conversions themselves.
    static StreamBlocks blocks;
    static MemoryOutput streamed;
    static Bytes saved;
    for (const bool gray : {false, true}) {
        const ConvertOptions options{.gray = gray, .allowTruncated = true, .allowLarge = true};
        Check(ConvertOpened(input, streamed, {}, options, blocks).written, "the stream failed");
        if (layout.header.biBitCount == 24) {
            ReadWritten(gray ? grayOutput : output, saved);
            Check(streamed.bytes == saved, "the stream wrote other bytes than the store");
        } else if (!gray) {
            const MemorySource written(streamed.bytes);
            Check(Load(*image, written) == 1 && Equal(loaded.gray, image->GrayBits()),
                  "the stream wrote other indices than the store holds");
        }
    }
    return 0;
}
