// libFuzzer target for the BMP reader. Each input is written to a file and
// loaded with LoadBmp, the path the window and dibconv take; what was loaded
// is drawn into a small window surface and saved, and the saved file is read
// back. Besides the sanitizers, the target checks what must hold for every
// file:
//   - a refused file shows exactly one message and leaves the store as it
//     was (size, bit count, header blocks, the same buffers);
//   - an accepted file shows no message;
//   - the file SaveBmp writes loads back to the same bytes;
//   - loading the input again into a store that already holds an image of
//     the same size (buffers kept, old contents in them) gives the same bytes
//     as loading it into a fresh store;
//   - the grey file SaveGrayBmp writes loads back to the same grey image.
// A broken rule aborts, so libFuzzer keeps the input as a crash.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "DibImage.h"
#include "MessageSink.h"
#include "Platform.h"

namespace {

// Images may legitimately declare up to 2^31-1 bytes a buffer; the buffers
// come lazily from calloc, but reading, converting, drawing and saving them
// touches every byte. To stay within the fuzzer's memory and time limits the
// harness skips inputs that declare more pixels, or more rows, than these.
// Rows count on their own because the sanitizers' instrumentation makes the
// per-row work of a one-pixel-wide image of millions of rows cost far more
// than in the product, and the harness loads, draws and saves several times.
// The product has no such limits: large sizes are covered by the tests.
constexpr std::int64_t kMaxFuzzPixels = std::int64_t{1} << 22;
constexpr std::int64_t kMaxFuzzRows = std::int64_t{1} << 19;

// The window surface drawn into: small, so most of a large image is clipped.
constexpr int kSurfaceWidth = 64;
constexpr int kSurfaceHeight = 48;

int g_messages = 0;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "bmp_fuzzer: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

std::uint32_t U32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Whether the headers declare more than the harness takes on, reading the
// sizes the way the reader does (16-bit in a 12-byte header, signed 32-bit
// otherwise). Inputs too short to declare a size are taken.
bool TooLargeToFuzz(const std::uint8_t* data, std::size_t size) {
    std::int64_t width = 0;
    std::int64_t rows = 0;
    if (size >= 22 && U32(data + 14) == 12) {
        width = U16(data + 18);
        rows = U16(data + 20);
    } else if (size >= 26) {
        width = std::llabs(static_cast<std::int32_t>(U32(data + 18)));
        rows = std::llabs(static_cast<std::int32_t>(U32(data + 22)));
    }
    return rows > kMaxFuzzRows || width * rows > kMaxFuzzPixels;
}

// A private folder for the input file and the saved files, removed at exit.
class Workspace {
public:
    Workspace() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dibfuzz.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make a temporary folder");
        dir_ = pattern;
    }
    ~Workspace() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    std::string File(const char* name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

Workspace& Work() {
    static Workspace workspace;
    return workspace;
}

void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Fail("cannot create the input file");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put <= 0) Fail("cannot write the input file");
        done += static_cast<std::size_t>(put);
    }
    if (::close(fd) != 0) Fail("cannot close the input file");
}

using Bytes = std::vector<std::uint8_t>;
Bytes Copy(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

// What a store holds, for comparing later loads with the first one.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bitCount = 0;
    Bytes gray, color, red, green, blue;  // colour parts only for 24 bits
};

Picture Take(const DibImage& image) {
    Picture p;
    p.width = image.GetWidth();
    p.height = image.GetHeight();
    p.bitCount = image.GetBitCount();
    p.gray = Copy(image.GrayBits());
    if (p.bitCount == 24) {
        p.color = Copy(image.ColorBits());
        p.red = Copy(image.RedPlane());
        p.green = Copy(image.GreenPlane());
        p.blue = Copy(image.BluePlane());
    }
    return p;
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

// Loads `path` and checks the message rule; returns the result.
int Load(DibImage& image, const std::string& path) {
    g_messages = 0;
    const int loaded = image.LoadBmp(path);
    Check(loaded == 0 || loaded == 1, "LoadBmp returned neither 0 nor 1");
    Check(g_messages == (loaded == 1 ? 0 : 1), loaded == 1 ? "an accepted file showed a message"
                                                           : "a refused file did not show exactly one message");
    return loaded;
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetMessageSink([](const std::string&) { ++g_messages; });
    Work();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (TooLargeToFuzz(data, size)) return -1;  // not worth keeping in the corpus

    const std::string input = Work().File("in.bmp");
    const std::string output = Work().File("out.bmp");
    const std::string grayOutput = Work().File("gray.bmp");
    WriteInput(input, data, size);

    auto image = std::make_unique<DibImage>();
    const StoreState before = State(*image);
    if (Load(*image, input) == 0) {
        Check(SameState(before, State(*image)), "a refused file changed the store");
        return 0;
    }
    const Picture loaded = Take(*image);
    Check(loaded.width >= 0 && loaded.height >= 0, "negative size in the store");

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
    return 0;
}
