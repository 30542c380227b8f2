#include "read/Decoders.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Uncompressed rows of the other bit counts are read several at a time
// through a block of this size (or one row, when a row is longer), each
// converted out of it into the row its caller gives. This decoder's own
// block, apart from the row reader's kRowBlockBytes.
constexpr std::size_t kPackedBlockBytes = std::size_t{1} << 20;
// RLE data is read through a block of this size; the longest code (an
// absolute run of 255 pixels with its padding, 258 bytes) is far shorter.
constexpr std::size_t kRleBlockBytes = std::size_t{64} << 10;

}  // namespace

namespace {

// For every packed byte, the indices it holds at 1, 2 and 4 bits, leftmost
// pixel first, ready to be copied out whole.
template <int kBits>
struct UnpackTable {
    static constexpr int kPerByte = 8 / kBits;
    std::uint8_t indices[256][kPerByte];
    constexpr UnpackTable() : indices() {
        for (int v = 0; v < 256; ++v) {
            for (int k = 0; k < kPerByte; ++k) {
                indices[v][k] = static_cast<std::uint8_t>((v >> (8 - kBits * (k + 1))) & ((1 << kBits) - 1));
            }
        }
    }
};

template <int kBits>
void Unpack(const std::uint8_t* packed, std::size_t width, std::uint8_t* indices) {
    static constexpr UnpackTable<kBits> kTable;
    constexpr std::size_t kPerByte = UnpackTable<kBits>::kPerByte;
    std::size_t x = 0;
    for (; x + kPerByte <= width; x += kPerByte) std::memcpy(indices + x, kTable.indices[*packed++], kPerByte);
    if (x < width) std::memcpy(indices + x, kTable.indices[*packed], width - x);
}

}  // namespace

void UnpackIndexedRow(const std::uint8_t* packed, std::size_t width, int bits, std::uint8_t* indices) {
    switch (bits) {
        case 1:
            return Unpack<1>(packed, width, indices);
        case 2:
            return Unpack<2>(packed, width, indices);
        case 4:
            return Unpack<4>(packed, width, indices);
        default:
            std::memcpy(indices, packed, width);
            return;
    }
}

BitfieldConverter::BitfieldConverter(const BmpLayout& layout)
    : bits_(layout.bitCount), alphaMask_(layout.masks[3].mask) {
    // Blue, green, red in output order; the masks are red, green, blue.
    const ChannelMask* channels[3] = {&layout.masks[2], &layout.masks[1], &layout.masks[0]};
    if (bits_ == 16) {
        table16_.resize(65536);
        for (std::uint32_t v = 0; v < 65536; ++v) {
            std::uint32_t packed = 0;
            for (int c = 0; c < 3; ++c) {
                const ChannelMask& m = *channels[c];
                packed |= std::uint32_t{ScaleChannel((v & m.mask) >> m.shift, m.bits)} << (8 * c);
            }
            table16_[v] = packed;
        }
        return;
    }
    byteAligned_ = layout.masks[0].mask == 0xFF0000 && layout.masks[1].mask == 0xFF00 && layout.masks[2].mask == 0xFF;
    for (int c = 0; c < 3; ++c) {
        const ChannelMask& m = *channels[c];
        const int kept = std::min(m.bits, 8);
        shift_[c] = m.shift + (m.bits - kept);
        mask_[c] = kept == 0 ? 0 : (1u << kept) - 1;
        for (std::uint32_t v = 0; v < 256; ++v) scale_[c][v] = ScaleChannel(v & mask_[c], kept);
    }
}

void BitfieldConverter::Convert(const std::uint8_t* pixels, std::size_t width, std::uint8_t* bgr) {
    if (bits_ == 16) {
        Convert16(pixels, width, bgr);
    } else {
        Convert32(pixels, width, bgr);
    }
}

// The blue, green and red of a pixel go out as one 4-byte store at its 3-byte
// place: the fourth byte lands on the next pixel's blue, which that pixel's
// store then writes. The last pixel of a row is written byte by byte, so no
// store passes the row. Little-endian only (the bytes of `c` in memory order
// are blue, green, red); elsewhere every pixel is written byte by byte.
namespace {

constexpr bool kStoreWhole = std::endian::native == std::endian::little;

inline void PutBgr(std::uint8_t* bgr, std::uint32_t c) {
    bgr[0] = static_cast<std::uint8_t>(c);
    bgr[1] = static_cast<std::uint8_t>(c >> 8);
    bgr[2] = static_cast<std::uint8_t>(c >> 16);
}

inline void PutBgrOver(std::uint8_t* bgr, std::uint32_t c) {
    if constexpr (kStoreWhole) {
        std::memcpy(bgr, &c, sizeof c);
    } else {
        PutBgr(bgr, c);
    }
}

inline std::uint32_t Load16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }

inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native != std::endian::little) {
        v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
    }
    return v;
}

}  // namespace

void BitfieldConverter::Convert16(const std::uint8_t* pixels, std::size_t width, std::uint8_t* bgr) {
    if (width == 0) return;
    const std::uint32_t* table = table16_.data();
    std::uint32_t alphaAll = alphaMask_;
    const std::size_t last = width - 1;
    for (std::size_t x = 0; x < last; ++x) {
        const std::uint32_t v = Load16(pixels + 2 * x);
        PutBgrOver(bgr + 3 * x, table[v]);
        alphaAll &= v;
    }
    const std::uint32_t v = Load16(pixels + 2 * last);
    PutBgr(bgr + 3 * last, table[v]);
    alphaAll &= v;
    if (alphaAll != alphaMask_) alphaBelowOpaque_ = true;
}

void BitfieldConverter::Convert32(const std::uint8_t* pixels, std::size_t width, std::uint8_t* bgr) {
    if (width == 0) return;
    std::uint32_t alphaAll = alphaMask_;
    const std::size_t last = width - 1;
    if (byteAligned_) {
        // Blue, green, red are bytes 0 to 2 as they stand; sound masks leave
        // the alpha mask inside the fourth byte, which the next pixel
        // overwrites.
        for (std::size_t x = 0; x < last; ++x) {
            const std::uint32_t v = Load32(pixels + 4 * x);
            PutBgrOver(bgr + 3 * x, v);
            alphaAll &= v;
        }
        const std::uint32_t v = Load32(pixels + 4 * last);
        PutBgr(bgr + 3 * last, v);
        alphaAll &= v;
    } else {
        const auto convert = [this](std::uint32_t v) {
            return std::uint32_t{scale_[0][(v >> shift_[0]) & mask_[0]]} |
                   (std::uint32_t{scale_[1][(v >> shift_[1]) & mask_[1]]} << 8) |
                   (std::uint32_t{scale_[2][(v >> shift_[2]) & mask_[2]]} << 16);
        };
        for (std::size_t x = 0; x < last; ++x) {
            const std::uint32_t v = Load32(pixels + 4 * x);
            PutBgrOver(bgr + 3 * x, convert(v));
            alphaAll &= v;
        }
        const std::uint32_t v = Load32(pixels + 4 * last);
        PutBgr(bgr + 3 * last, convert(v));
        alphaAll &= v;
    }
    if (alphaAll != alphaMask_) alphaBelowOpaque_ = true;
}

RleDecoder::RleDecoder(const ByteSource& file, const BmpLayout& layout)
    : file_(file),
      rle4_(layout.kind == BmpKind::Rle4),
      width_(static_cast<std::size_t>(layout.width)),
      height_(static_cast<std::uint64_t>(layout.height)),
      block_(kRleBlockBytes),
      next_(layout.dataOffset) {
    if (height_ == 0) Finish(true);
}

RowsCheck RleDecoder::Scan(const ByteSource& file, const BmpLayout& layout) {
    RleDecoder decoder(file, layout);
    decoder.write_ = false;
    while (!decoder.finished_ && !decoder.fault_) decoder.Step();
    return RowsCheck{decoder.fault_, decoder.rowsHeld_};
}

// Makes at least `n` undecoded bytes lie in the block; false when the file
// ends first.
bool RleDecoder::Need(std::size_t n) {
    if (end_ - pos_ >= n) return true;
    std::memmove(block_.Data(), block_.Data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    const std::size_t got = file_.ReadAt(next_, block_.Data() + end_, block_.Size() - end_);
    end_ += got;
    next_ += got;
    return end_ - pos_ >= n;
}

void RleDecoder::Finish(bool whole) {
    // A row whose every pixel was written counts as held, end of line or not.
    const std::uint64_t full = y_ < height_ && x_ == width_ && width_ > 0 ? y_ + 1 : y_;
    rowsHeld_ = whole ? height_ : std::min(full, height_);
    y_ = height_;
    finished_ = true;
}

void RleDecoder::Refuse(BmpFault fault) {
    fault_ = fault;
    finished_ = true;
}

// Decodes one code of the data.
void RleDecoder::Step() {
    if (!Need(2)) return Finish(false);
    const std::uint8_t* p = block_.Data() + pos_;
    const std::size_t count = p[0];
    const std::uint8_t value = p[1];
    std::uint8_t* row = row_;
    if (count > 0) {
        // An encoded run, cut at the row's end.
        pos_ += 2;
        const std::size_t n = std::min(count, width_ - x_);
        if (write_ && n > 0) {
            if (!rle4_) {
                std::memset(row + x_, value, n);
            } else {
                // Alternating high and low nibble: a pattern of 8 pixels,
                // copied out whole, then the pixels left one by one.
                const auto high = static_cast<std::uint8_t>(value >> 4);
                const auto low = static_cast<std::uint8_t>(value & 0x0F);
                const std::uint8_t pattern[8] = {high, low, high, low, high, low, high, low};
                std::uint8_t* to = row + x_;
                std::size_t i = 0;
                for (; i + 8 <= n; i += 8) std::memcpy(to + i, pattern, 8);
                for (; i < n; ++i) to[i] = pattern[i % 2];
            }
        }
        x_ += n;
        return;
    }
    switch (value) {
        case 0:  // end of line
            pos_ += 2;
            x_ = 0;
            if (++y_ >= height_) Finish(true);
            return;
        case 1:  // end of bitmap
            pos_ += 2;
            return Finish(true);
        case 2: {  // delta: right, then up
            if (!Need(4)) return Finish(false);
            const std::uint8_t* d = block_.Data() + pos_;
            const std::size_t right = d[2], up = d[3];
            pos_ += 4;
            if (x_ + right > width_ || y_ + up >= height_) return Refuse(BmpFault::RlePastImage);
            x_ += right;
            y_ += up;
            return;
        }
        default: {  // an absolute run of `value` pixels, padded to 2 bytes
            const std::size_t n = value;
            const std::size_t dataBytes = rle4_ ? (n + 1) / 2 : n;
            const std::size_t codeBytes = 2 + ((dataBytes + 1) & ~std::size_t{1});
            if (x_ + n > width_ + (rle4_ ? 1 : 0)) return Refuse(BmpFault::RleBadCode);
            if (!Need(codeBytes)) return Finish(false);
            const std::uint8_t* data = block_.Data() + pos_ + 2;
            const std::size_t kept = std::min(n, width_ - x_);
            if (write_ && kept > 0) {
                if (!rle4_) {
                    std::memcpy(row + x_, data, kept);
                } else {
                    UnpackIndexedRow(data, kept, 4, row + x_);
                }
            }
            pos_ += codeBytes;
            x_ += kept;
            return;
        }
    }
}

// The codes for a row are decoded straight into the caller's row:
// decoding stops as soon as a code leaves the row, so the pixels of row y
// are all written while row y is asked for.
bool RleDecoder::Next(std::uint8_t* row) {
    if (width_ > 0) std::memset(row, 0, width_);  // a row of no pixels may have no memory
    row_ = row;
    while (emitted_ == y_ && !finished_) Step();
    row_ = nullptr;
    if (fault_) return false;
    ++emitted_;
    return true;
}

RowsCheck CheckRows(const ByteSource& file, const BmpLayout& layout) {
    if (layout.kind == BmpKind::Rle8 || layout.kind == BmpKind::Rle4) return RleDecoder::Scan(file, layout);
    return RowsCheck{std::nullopt, RowsHeld(layout, file.Size())};
}

DecodedRows::DecodedRows(const ByteSource& file, const BmpLayout& layout)
    : file_(file),
      layout_(layout),
      rowBytes_(static_cast<std::size_t>(PackedRowBytes(layout.width, layout.OutputBits()))) {
    if (layout.kind == BmpKind::Rle8 || layout.kind == BmpKind::Rle4) {
        rle_.emplace(file, layout);
        return;
    }
    if (layout.kind == BmpKind::Bitfields) bitfields_.emplace(layout);
    held_ = RowsHeld(layout, file.Size());
    const std::size_t stride = static_cast<std::size_t>(layout.fileStride);
    rowsInBlock_ = stride == 0 ? 1 : std::max<std::size_t>(1, kPackedBlockBytes / stride);
    const std::uint64_t rowsInFile = std::min<std::uint64_t>(static_cast<std::uint64_t>(layout.height), held_ + 1);
    block_ = Buffer(static_cast<std::size_t>(std::min<std::uint64_t>(rowsInBlock_, rowsInFile)) * stride);
    partial_ = Buffer(static_cast<std::size_t>(layout.packedRow));
}

std::optional<BmpFault> DecodedRows::Fault() const { return rle_ ? rle_->Fault() : std::nullopt; }

// Reads the block of file rows that holds `fileRow`: the rows from it
// upward in the file for bottom-up files, down to it for top-down ones, so
// that the next rows asked for are in the block too.
void DecodedRows::Load(std::uint64_t fileRow) {
    const std::uint64_t stride = layout_.fileStride;
    const std::uint64_t first = layout_.topDown ? (fileRow + 1 > rowsInBlock_ ? fileRow + 1 - rowsInBlock_ : 0) : fileRow;
    const std::uint64_t count = std::min<std::uint64_t>(rowsInBlock_, static_cast<std::uint64_t>(layout_.height) - first);
    const std::uint64_t start = first * stride;
    const std::uint64_t available = file_.Size() > layout_.dataOffset ? file_.Size() - layout_.dataOffset : 0;
    const std::uint64_t want = start < available ? std::min(count * stride, available - start) : 0;
    blockBytes_ = want == 0 ? 0 : file_.ReadAt(layout_.dataOffset + start, block_.Data(), static_cast<std::size_t>(want));
    blockFirst_ = first;
    blockRows_ = count;
}

void DecodedRows::ConvertRow(const std::uint8_t* pixels, std::uint8_t* row) {
    const std::size_t width = static_cast<std::size_t>(layout_.width);
    switch (layout_.kind) {
        case BmpKind::Indexed:
            UnpackIndexedRow(pixels, width, layout_.bitCount, row);
            return;
        case BmpKind::Bitfields:
            bitfields_->Convert(pixels, width, row);
            return;
        default:
            std::memcpy(row, pixels, rowBytes_);
            return;
    }
}

bool DecodedRows::Next(std::uint8_t* row) {
    if (rle_) return rle_->Next(row);
    const std::uint64_t k = produced_++;
    const std::uint64_t fileRow = layout_.topDown ? static_cast<std::uint64_t>(layout_.height) - 1 - k : k;
    if (rowBytes_ == 0) return true;
    if (fileRow > held_) {
        std::memset(row, 0, rowBytes_);
        return true;
    }
    if (fileRow < blockFirst_ || fileRow >= blockFirst_ + blockRows_ || blockRows_ == 0) Load(fileRow);
    const std::uint64_t offset = (fileRow - blockFirst_) * layout_.fileStride;
    const std::uint64_t have = blockBytes_ > offset ? blockBytes_ - offset : 0;
    const std::uint8_t* pixels = block_.Data() + offset;
    if (have < layout_.packedRow) {
        // The row the file ends inside: what it has, then zero bytes.
        if (have == 0) {
            std::memset(row, 0, rowBytes_);
            return true;
        }
        std::memset(partial_.Data(), 0, partial_.Size());
        std::memcpy(partial_.Data(), pixels, static_cast<std::size_t>(have));
        pixels = partial_.Data();
    }
    ConvertRow(pixels, row);
    return true;
}
