// Decoders for the row formats the converter reads besides plain 8 and 24-bit
// rows: 1, 2 and 4-bit colour-table indices, 16 and 32-bit bitfields, RLE8 and
// RLE4. Each file is decoded to rows of 8-bit indices into its colour table
// or of 24-bit blue, green, red, bottom row first, reading the file in
// bounded pieces: memory follows one block and a few rows, never the image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "format/BmpHeaders.h"
#include "read/ByteSource.h"
#include "pixels/Buffer.h"

// Unpacks one row of 1, 2 or 4-bit indices (the leftmost pixel in the high
// bits of each byte) into one byte per pixel. 8 bits are copied.
void UnpackIndexedRow(const std::uint8_t* packed, std::size_t width, int bits, std::uint8_t* indices);

// Turns 16 or 32-bit pixels into blue, green, red by the file's masks, each
// channel scaled to 8 bits by ScaleChannel, and notes whether an alpha
// channel held anything but opaque (all its bits set).
class BitfieldConverter {
public:
    explicit BitfieldConverter(const BmpLayout& layout);
    void Convert(const std::uint8_t* pixels, std::size_t width, std::uint8_t* bgr);
    bool AlphaBelowOpaque() const { return alphaBelowOpaque_; }

private:
    void Convert16(const std::uint8_t* pixels, std::size_t width, std::uint8_t* bgr);
    void Convert32(const std::uint8_t* pixels, std::size_t width, std::uint8_t* bgr);

    int bits_;
    std::uint32_t alphaMask_;
    bool byteAligned_ = false;  // 32 bits with the default masks: channels are bytes 0, 1, 2
    // 16 bits: each pixel value's blue, green, red (bytes 0 to 2).
    std::vector<std::uint32_t> table16_;
    // 32 bits: per channel (blue, green, red), the shift that brings its top
    // 8 bits (or all of fewer) down, their mask, and the scaled values.
    std::array<int, 3> shift_{};
    std::array<std::uint32_t, 3> mask_{};
    std::array<std::array<std::uint8_t, 256>, 3> scale_{};
    bool alphaBelowOpaque_ = false;
};

// What a file's rows hold, checked before anything is written: a fault that
// refuses them (RLE data only), or how many rows the file holds whole (for
// RLE data, the rows it finishes before its data ends: all of them for data
// that reaches its end-of-bitmap code or the top row).
struct RowsCheck {
    std::optional<BmpFault> fault;
    std::uint64_t rowsHeld = 0;
};

// Decodes an RLE8 or RLE4 data incrementally from `file`, from the
// layout's data offset to the end of the file, through a block of bounded
// size. Rows come bottom first (the order of the data). Pixels a delta
// skips, the rest of a row after an end of line and the rows after the end
// of the bitmap are index 0. An encoded run longer than the rest of its row
// is cut at the row's end, as common readers do; an absolute run longer than
// that (by more than the one pixel an RLE4 byte may add) is a bad code. A
// delta that moves past the row's end or to the top row or beyond runs past
// the image.
class RleDecoder {
public:
    RleDecoder(const ByteSource& file, const BmpLayout& layout);

    // The next row into `row` (width bytes). False once a fault is met;
    // rows past the end of the data are index 0 (the row the data ends in
    // keeps what it had).
    bool Next(std::uint8_t* row);
    std::optional<BmpFault> Fault() const { return fault_; }
    // Rows finished before the data ended (all of them for whole data).
    std::uint64_t RowsHeld() const { return rowsHeld_; }

    // Runs through all the data without writing pixels.
    static RowsCheck Scan(const ByteSource& file, const BmpLayout& layout);

private:
    bool Need(std::size_t n);
    void Step();
    void Finish(bool whole);
    void Refuse(BmpFault fault);

    const ByteSource& file_;
    bool rle4_;
    std::size_t width_;
    std::uint64_t height_;
    bool write_ = true;
    // The block of RLE bytes: [pos_, end_) not yet decoded.
    Buffer block_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t next_;  // file offset of the byte after the block's data
    // The row being decoded (the caller's, during Next); y_ is the row the
    // data stands in, x_ the column.
    std::uint8_t* row_ = nullptr;
    std::uint64_t y_ = 0;
    std::size_t x_ = 0;
    std::uint64_t emitted_ = 0;
    std::uint64_t rowsHeld_ = 0;
    bool finished_ = false;
    std::optional<BmpFault> fault_;
};

// A file's decoded rows, bottom row first: 8-bit indices for colour-table
// and RLE files, 24-bit blue, green, red for 16, 24 and 32-bit files. Every
// one of the image's rows comes out; rows the file does not hold whole are
// index 0 or black beyond the bytes the file has.
class DecodedRows {
public:
    DecodedRows(const ByteSource& file, const BmpLayout& layout);

    std::size_t RowBytes() const { return rowBytes_; }
    // The next row into `row` (RowBytes() bytes). False once an RLE fault is
    // met (Fault() says which).
    bool Next(std::uint8_t* row);
    std::optional<BmpFault> Fault() const;
    bool AlphaBelowOpaque() const { return bitfields_ && bitfields_->AlphaBelowOpaque(); }
    // The rows the file holds whole: for RLE data, those finished so far
    // (all of them once the data has run to its end).
    std::uint64_t HeldRows() const { return rle_ ? rle_->RowsHeld() : held_; }

private:
    void Load(std::uint64_t fileRow);
    void ConvertRow(const std::uint8_t* pixels, std::uint8_t* row);

    const ByteSource& file_;
    const BmpLayout& layout_;
    std::size_t rowBytes_;
    std::uint64_t produced_ = 0;
    std::optional<RleDecoder> rle_;
    std::optional<BitfieldConverter> bitfields_;
    // Uncompressed rows: the file rows [blockFirst_, blockFirst_ + blockRows_)
    // are in block_, the last one possibly short.
    std::uint64_t held_ = 0;     // whole file rows
    std::uint64_t rowsInBlock_ = 0;
    Buffer block_;
    Buffer partial_;  // the row the file ends inside, its missing bytes zero
    std::uint64_t blockFirst_ = 0;
    std::uint64_t blockRows_ = 0;
    std::size_t blockBytes_ = 0;
};

// Checks the rows of any kind of file: RLE data runs through once without
// writing pixels; uncompressed rows are counted from the file's size.
RowsCheck CheckRows(const ByteSource& file, const BmpLayout& layout);
