// Shared test helpers: hand-made BMP files, file and byte helpers, temporary
// folders, a recorder for the store's messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "MessageSink.h"

using Bytes = std::vector<std::uint8_t>;

// Records every message the store shows while it lives.
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;
    const std::vector<std::string>& Messages() const { return messages_; }

private:
    std::vector<std::string> messages_;
    ScopedMessageSink sink_;
};

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A copy of `n` bytes at `p`, or of the bytes of a span.
Bytes BytesOf(const void* p, std::size_t n);
Bytes BytesOf(std::span<const std::uint8_t> s);

Bytes ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);
// The names in a folder, sorted.
std::vector<std::string> ListFolder(const std::string& path);

// A deterministic test picture: byte `channel` (0 for 8-bit, 0..2 = blue,
// green, red for 24-bit) of the pixel at column x of picture row y counted
// from the top.
std::uint8_t PictureByte(int x, int yFromTop, int channel);

// The screen colour (0x00RRGGBB) of the picture at column x of row y counted
// from the top, as an 8-bit (grey) or 24-bit image shows it.
std::uint32_t PictureColor(int x, int yFromTop, int bitCount);

// The packed, bottom-up buffer bytes the store should hold for the picture.
Bytes ExpectedBuffer(int width, int height, int bitCount);

// Describes a BMP file to build by hand.
struct BmpShape {
    int width = 3;
    int height = 2;       // negative: top-down
    int bitCount = 24;
    std::uint32_t infoSize = 40;  // 12 (OS/2), 40, 52, 56, 64, 108, 124
    bool packedRows = false;      // rows without padding, biSizeImage packed
    std::uint32_t compression = 0;
    std::uint32_t clrUsed = 0;
    std::uint32_t paletteEntries = 256;  // entries written for 8 bits
    std::uint32_t gap = 0;               // bytes between the table and the rows
    std::int64_t offBits = -1;           // -1: where the rows really start
    std::int64_t sizeImage = -1;         // -1: the stored size of the rows
    std::int64_t truncateTo = -1;        // -1: whole file
    std::uint16_t planes = 1;
};

// Builds the file; the pixels are PictureByte's picture.
Bytes BuildBmp(const BmpShape& shape);

// f<i>.bmp, a name of a numbered input.
std::string NumberedName(int i);

// Offset of the first pixel row BuildBmp wrote for `shape`.
std::size_t RowsOffset(const BmpShape& shape);

// Little-endian field access on raw file bytes.
std::uint32_t U32At(const Bytes& bytes, std::size_t offset);
std::uint16_t U16At(const Bytes& bytes, std::size_t offset);
void PutU32At(Bytes& bytes, std::size_t offset, std::uint32_t value);
void PutU16At(Bytes& bytes, std::size_t offset, std::uint16_t value);
