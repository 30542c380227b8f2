// The image store: one in-memory image with its bitmap header blocks, the
// grey palette and five pixel buffers (the grey image and planes of a 24-bit
// image made from its colour buffer when first read), plus its file
// operations (BMP reader, BMP writer, header dump) and its drawing into a
// device context.
//
// Where the members are defined: sizes, buffers and the making of the grey
// image and planes in DibImage.cpp, ReadBmp and LoadBmp in BmpReader.cpp, SaveBmp and SaveGrayBmp in BmpWriter.cpp, SaveInfo in
// HeaderDump.cpp, Draw in Draw.cpp.
//
// Pixel layout of every buffer: rows packed (no padding) and bottom-up, the
// first row being the bottom row of the picture; a 24-bit pixel is the three
// bytes blue, green, red.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Bitmap.h"
#include "pixels/Buffer.h"
#include "ColumnMap.h"
#include "DcHandle.h"

enum class BmpRefusal;  // BmpHeaders.h: why a file is refused
class ByteSource;       // read/ByteSource.h
struct BmpInput;        // read/RowReader.h
struct BmpOpenResult;

// What reading a BMP file into the store gave (DibImage::ReadBmp). The read
// shows nothing itself: the caller turns the result into its own words, or
// into the store's own boxes with ShowLoadFailure.
struct LoadResult {
    enum class Status {
        Loaded,       // the image is in the store; rowsInFile < rowsDeclared when the file ends early
        CannotOpen,   // the system refused the open (a missing file, no rights); `error` says why
        NotAFile,     // a folder, a FIFO, a device
        Refused,      // not a BMP file the store reads; `cause` (and `bitCount`) say why
        OutOfMemory,  // the store's buffers could not be had; the store keeps the previous image
    };
    Status status = Status::CannotOpen;
    std::string path;  // the name as opened, completed by the file-name rule (from ReadBmp's folder)
    int error = 0;     // CannotOpen: the open's errno; Loaded: the errno of a read of the rows that failed (0 if none)
    BmpRefusal cause{};          // Refused: which check refused the file
    std::uint16_t bitCount = 0;  // Refused for its bit count: the bit count the file declares
    // Loaded: the rows the headers declare (the image's height) and how many
    // of them the file held whole (a last row that lacks only its padding
    // counts as whole). When reading the rows failed part way (`readFailed`:
    // the file shrank, the disk failed) the file counts as holding none.
    std::int32_t rowsDeclared = 0;
    std::int32_t rowsInFile = 0;
    bool readFailed = false;
    // Loaded through the decoders (SetReadEveryKind): the file's own kind, as
    // "4-bit RLE" or "16-bit bitfields"; empty for a plain 8 or 24-bit file.
    std::string kind;
    // Loaded: an alpha channel that held pixels not opaque was dropped.
    bool alphaDropped = false;
    // Refused by the window's check although the decoders read the file (a
    // kind SetReadEveryKind lets in).
    bool otherKind = false;

    bool Loaded() const { return status == Status::Loaded; }
    // Loaded, but the file ended before its last row: the rows it lacked are
    // zero bytes in the store (black, or table entry 0 for 8 bits).
    bool Truncated() const { return Loaded() && rowsInFile < rowsDeclared; }
};

// Shows the message box LoadBmp shows for `result`: one for a file that is
// not a regular file and one for each cause of refusal; nothing for a read
// image, a file that cannot be opened (silent, as always) or out of memory.
// `addedLine`, when not empty, is one more line below the file's reason.
void ShowLoadFailure(const LoadResult& result, const std::string& addedLine = {});
// Why a load did not read the image, for a caller's own line ("FILE:
// reason"): strerror's text for an errno (in the locale's language, so
// local 8-bit text), else English: "not a regular file", the cause of a
// refusal, "out of memory". Empty for a Loaded result.
std::string LoadFailureReason(const LoadResult& result);

// Files from this size on take a noticeable time to read (tens of
// milliseconds and more): a window paints itself before it reads one, so
// that the user sees its controls rather than an empty frame meanwhile.
inline constexpr long long kLongLoadBytes = 32ll << 20;

// Process-wide results of the last drawing that reached the platform.
extern std::int32_t lastDrawResult;
extern std::int32_t lastPixelSum;

class DibImage {
public:
    // Builds the header blocks and the grey palette, then sizes the store to
    // 1600 x 1200 at 24 bits with zero pixels.
    DibImage();
    ~DibImage() = default;
    DibImage(const DibImage&) = delete;
    DibImage& operator=(const DibImage&) = delete;

    // Sets the size and bit count; the buffers are replaced (zero-filled) when
    // any of the three changes and kept, contents included, otherwise. The size
    // fields of the three header blocks are rewritten in every case. Refuses a
    // bit count other than 8 or 24, a negative size, or a largest buffer over
    // kMaxBufferBytes, returning false with the store unchanged. A failed
    // allocation throws std::bad_alloc and leaves the store unchanged.
    bool Resize(std::int32_t newWidth, std::int32_t newHeight, std::int32_t newBitCount);

    std::int32_t GetWidth() const { return width; }
    std::int32_t GetHeight() const { return height; }
    std::int32_t GetBitCount() const { return bitCount; }
    // After a successful LoadBmp: how many of the image's rows the file held
    // whole (a last row that lacks only its padding bytes counts as whole);
    // GetHeight() for a complete file. 0 before the first load.
    std::int32_t GetRowsInFile() const { return rowsInFile; }

    // Reads a BMP file into the store, its name completed by the file-name
    // rule (a relative name from the open folder `folder`, beneath it and
    // through no link), and says what
    // happened (LoadResult); shows no message and throws nothing for a
    // failed allocation. Unless the result is Loaded, the store is unchanged.
    LoadResult ReadBmp(std::string fileName, int folder = AT_FDCWD);
    // ReadBmp for callers that want the plain outcome: returns 1 when the
    // image was read, 0 otherwise, after showing ShowLoadFailure's box;
    // out of memory throws std::bad_alloc, as a failed allocation always did.
    int LoadBmp(std::string fileName, int folder = AT_FDCWD);
    // The same from bytes a caller opened (a file, memory); `shownName` is
    // the name a message gives.
    LoadResult ReadBmp(const ByteSource& bytes, std::string shownName = {});
    int LoadBmp(const ByteSource& bytes);
    // Whether ReadBmp reads every kind of BMP file the parser accepts through
    // the decoders (colour-table and RLE files as 8 bits with their own
    // table, 16 and 32-bit files as 24 bits) instead of refusing all but
    // plain 8 and 24-bit files. Off at construction.
    void SetReadEveryKind(bool on) { readEveryKind = on; }
    bool ReadEveryKind() const { return readEveryKind; }
    // How many threads ReadBmp reads a large uncompressed image with (1 or
    // 2; 2 at construction): a second thread halves the time of a read that
    // the caller waits for, on a machine with a second core to spare.
    void SetReadThreads(int threads) { readThreads = threads; }
    // Whether Draw paints an 8-bit image with its file's colour table
    // (FileColors) instead of the grey palette. The pixel sum and everything
    // written stay the same. Off at construction.
    void SetDrawOwnColours(bool on) { drawOwnColours = on; }
    bool DrawOwnColours() const { return drawOwnColours; }

    // Writes the image as a BMP file. An existing file is never lost: it is
    // replaced once the new one is whole, or written in place after a copy of
    // it is kept (see AtomicFile). Returns 1 when written, 0 otherwise (with a
    // message). An 8-bit image is written with its file's colour table when
    // it came with one (FileColors), so that a load and a save keep every
    // pixel and every entry; otherwise with the grey palette.
    int SaveBmp(std::string fileName) const;
    // As SaveBmp, but always writes the 8-bit grey image with the grey palette.
    int SaveGrayBmp(std::string fileName) const;
    // Writes the grey and colour header blocks (1104 bytes) to the dump
    // path. Returns 1 when written, 0 otherwise (also when no path was set).
    int SaveInfo() const;
    // As SaveInfo, to an explicit path. A relative one from an open
    // `folder` is written beneath it through no link: its folders are
    // opened without following any, and a last part that is a link is not
    // written through (a message says so).
    int SaveInfoTo(const std::string& path, int folder = AT_FDCWD) const;
    // The file SaveInfo writes (a relative path from the open folder
    // `folder`, which must stay open while it is set). The application
    // decides where it lies (under its project root); the store only writes
    // it. Empty until set.
    void SetInfoPath(std::string path, int folder = AT_FDCWD) {
        infoPath = std::move(path);
        infoFolder = folder;
    }
    const std::string& InfoPath() const { return infoPath; }

    // Paints the image into `dc`, at its own size or stretched to the
    // destination, then sums the image's pixel bytes. Returns the drawing
    // call's result, or -1 when the store has no grey buffer.
    std::int32_t Draw(HDC dc, std::int32_t x, std::int32_t y, std::int32_t destWidth,
                      std::int32_t destHeight);

    // The colour table of the 8-bit file the image was read from, entry for
    // entry as the file holds it (the reserved bytes too; 0 for the 3-byte
    // entries of an OS/2 file), black past the file's last entry; nullptr
    // when the image came with none (a 24-bit image, an 8-bit file without a
    // table, a store whose buffers Resize replaced) or with the grey ramp
    // (entry i blue, green and red i, over all 256 entries), which saves as
    // the grey palette. The image is drawn and dumped with the grey palette
    // whatever this holds; only SaveBmp uses it.
    const RGBQUAD (*FileColors() const)[256] { return hasFileColors ? &fileColors : nullptr; }
    // How many entries of FileColors the file held (0 when none).
    std::uint32_t FileColorCount() const { return hasFileColors ? fileColorCount : 0; }

    // Read access to the header blocks.
    const BITMAPINFO& GrayInfo() const { return grayInfo; }
    const BITMAPINFOHEADER& ColorInfo() const { return colorInfo; }
    const BITMAPINFO& BaseInfo() const { return baseInfo; }

    // The pixel buffers (see the layout above). The store cannot tell what a
    // caller writes through a mutable span, so handing one out counts the
    // whole buffer as written (see Buffer).
    //
    // The grey image and the planes of a 24-bit image read from a file are
    // made from the colour buffer when something first asks for them, and
    // hold then exactly what the reader's split gives (grey the mean of blue,
    // green and red rounded down, each plane its component); until then they
    // take no memory, so an image that is only viewed never pays for them.
    // A mutable colour buffer is handed out only after both are made, so they
    // keep describing the image as read whatever is written into it.
    std::span<std::uint8_t> GrayBits() { return Writable(Gray()); }
    std::span<std::uint8_t> ColorBits() {
        Derive(true, true);
        return Writable(colorBits);
    }
    std::span<std::uint8_t> RedPlane() { return Writable(Plane(redPlane)); }
    std::span<std::uint8_t> GreenPlane() { return Writable(Plane(greenPlane)); }
    std::span<std::uint8_t> BluePlane() { return Writable(Plane(bluePlane)); }
    std::span<const std::uint8_t> GrayBits() const { return Gray().Span(); }
    std::span<const std::uint8_t> ColorBits() const { return colorBits.Span(); }
    std::span<const std::uint8_t> RedPlane() const { return Plane(redPlane).Span(); }
    std::span<const std::uint8_t> GreenPlane() const { return Plane(greenPlane).Span(); }
    std::span<const std::uint8_t> BluePlane() const { return Plane(bluePlane).Span(); }
    bool HasGrayBuffer() const { return grayBits.Valid(); }
    // The grey and colour buffers with what they know of their written part
    // (Buffer), for readers that read only that part.
    const Buffer& GrayBuffer() const { return Gray(); }
    const Buffer& ColorBuffer() const { return colorBits; }
    // The part of the drawn buffer (grey for 8 bits, colour for 24) that may
    // hold anything but zero: all the pixel sum needs to read.
    std::span<const std::uint8_t> WrittenDrawnBits() const { return DrawnBuffer().WrittenPart(); }
    // Whether the grey image, or the planes, of a 24-bit image read from a
    // file are still to be made from its colour buffer (see above).
    bool GrayPending() const { return grayPending; }
    bool PlanesPending() const { return planesPending; }

    // Releases every pixel buffer, leaving a store with nothing to draw or
    // save (Draw returns -1, SaveBmp returns 0). Sizes are kept.
    void ReleaseBuffers();

    // Takes the image of `from` (a store that read it, perhaps on another
    // thread while this one was busy): its size, header blocks, pixel
    // buffers with what is still to be made of them, the file's colour
    // table and rows. This store keeps its own settings (reading every
    // kind, own colours, the dump path); its old buffers are given up and
    // `from` is left without buffers (ReleaseBuffers). Costs no copy.
    void TakeImage(DibImage& from);

private:
    std::span<std::uint8_t> Writable(Buffer& buffer) {
        keptSum.reset();
        sumKeepable = false;
        buffer.MarkAllWritten();
        return buffer.Span();
    }
    // The pixels live in buffers no writable span points into.
    void NewBuffers() {
        keptSum.reset();
        sumKeepable = true;
    }
    // An 8-bit image's grey buffer is its pixels, never made: the drawn
    // buffer needs nothing made first.
    const Buffer& DrawnBuffer() const { return bitCount == 8 ? grayBits : colorBits; }
    Buffer& Gray() const {
        if (grayPending) Derive(true, false);
        return grayBits;
    }
    Buffer& Plane(Buffer& plane) const {
        if (planesPending) Derive(false, true);
        return plane;
    }
    // Makes the grey image (`gray`) and the planes (`planes`) that are still
    // pending from the written part of the colour buffer.
    void Derive(bool gray, bool planes) const;
    // Marks the grey image and planes as made (or as still to be made).
    void SetPending(bool pending) { grayPending = planesPending = pending; }
    int WriteBmp(std::string fileName, bool color, bool fileColors) const;
    // ReadBmp's part for a file whose rows only the decoders read.
    void ReadDecoded(const BmpInput& source, LoadResult& result);
    // Copies a file's info header over the first 40 bytes of the block for
    // `bitCount` (the grey palette is never touched).
    void KeepFileHeader(const BITMAPINFOHEADER& header);
    // Takes the image of an opened input into the store (ReadBmp's work
    // after the open), or says why not.
    LoadResult Take(const BmpInput& source, const BmpOpenResult& opened, std::string path);

    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bitCount = 8;
    std::int32_t rowsInFile = 0;
    BITMAPINFO grayInfo{};         // header with biBitCount 8 and the grey palette
    BITMAPINFOHEADER colorInfo{};  // header with biBitCount 24, no colour table
    BITMAPINFO baseInfo{};         // template the other two are built from
    // The grey buffer and the planes are made on first read, from const
    // accessors too: mutable, as is whether they are still to be made.
    mutable Buffer grayBits;
    Buffer colorBits;
    mutable Buffer redPlane;
    mutable Buffer greenPlane;
    mutable Buffer bluePlane;
    mutable bool grayPending = false;
    mutable bool planesPending = false;
    // Drawing scratch for widths whose rows are not a multiple of 4 bytes:
    // padded copies of the visible rows only, and the source column of each
    // visible column of a stretched drawing. Sized by the largest visible
    // area drawn so far, never by the image.
    Buffer drawStaging;
    ColumnMap drawColumns;
    // RLE rows are decoded here before they take the pixel buffer's place
    // (ReadDecoded); the size of the last RLE image read.
    Buffer decodeSpare;
    std::string infoPath;  // where SaveInfo writes the header dump
    int infoFolder = AT_FDCWD;  // the folder a relative infoPath starts from
    // The colour table of the 8-bit file last read (FileColors).
    RGBQUAD fileColors[256]{};
    std::uint32_t fileColorCount = 0;
    bool hasFileColors = false;
    bool readEveryKind = false;
    bool drawOwnColours = false;
    int readThreads = 2;
    // The pixel sum Draw last made, kept for the next drawings while the
    // drawn buffer stays as it was: a huge image is then not read whole
    // for every paint. Every change the store makes to its pixels forgets
    // it; a writable span handed out (whose writes the store cannot see)
    // stops the keeping until the pixels move into new buffers.
    std::optional<std::uint64_t> keptSum;
    bool sumKeepable = true;
};

