/*
 * Converts a parsed BMP to PNG in two passes over the same input. Planning fixes the colour type,
 * depth and palette, reading pixels only when an alpha channel has to be checked. Writing then
 * pulls rows top first through a block-wise reader, converts each to the planned layout and puts
 * it into the row sink, which must be begun before the first row and finished after the last. RLE
 * images are first decoded to a temporary file of one byte per index, so that one row loop serves
 * every kind. Failures travel back in a PngResult, with errno kept beside the status.
 */
#include "convert/PngConvert.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "convert/Stream.h"
#include "files/FdIo.h"
#include "files/Temporary.h"
#include "files/UniqueFd.h"
#include "format/BmpFormat.h"
#include "pixels/PixelConvert.h"
#include "read/Decoders.h"

namespace {

// The depth the indices need, not how they are stored: Rle4 stays at 4 even though its spooled
// indices take a whole byte each.
int IndexDepth(const BmpLayout& layout) {
    if (layout.kind == BmpKind::Rle8) return 8;
    if (layout.kind == BmpKind::Rle4) return 4;
    return layout.bitCount;
}

// The rows of an uncompressed image (the file's, or the spooled indices of
// an RLE file), handed out top row first through a block: a bottom-up file
// is read block by block from its end. Bytes past the end of the file are
// zero (a file converted although it ends early).
class TopFirstRows {
public:
    // `stride` is the distance between rows, `packed` the bytes of a row that carry pixels. A
    // block of 100 bytes with stride 32 and packed 30 holds 3 rows, needing 2 * 32 + 30 = 94
    // bytes. The file is kept by reference and must outlive this object, as must `block` where it
    // is used.
    TopFirstRows(const ByteSource& file, std::uint64_t dataOffset, std::uint64_t stride, std::size_t packed,
                 std::size_t height, bool topDown, std::span<std::uint8_t> block)
        : file_(file), offset_(dataOffset), stride_(stride), packed_(packed), height_(height), topDown_(topDown) {
        perBlock_ = stride == 0 ? height : static_cast<std::size_t>(std::min<std::uint64_t>(
                                               height, std::max<std::uint64_t>(1, block.size() / stride)));
        // A height of zero would leave 0 here, and the subtraction below would wrap around.
        perBlock_ = std::max<std::size_t>(perBlock_, 1);
        const std::uint64_t need = (perBlock_ - 1) * stride + packed;
        // With packed no longer than the stride, this happens only when a single row is larger
        // than the caller's block.
        if (need > block.size()) {
            own_ = Buffer(static_cast<std::size_t>(need));
            block_ = own_.Span();
        } else {
            block_ = block;
        }
    }

    // The packed bytes of image row `y` (0 the top), or nullptr when the
    // read failed (`result` says why).
    const std::uint8_t* Row(std::size_t y, PngResult& result) {
        // Nothing is loaded at first, as `count_` is 0. A miss loads the rows from `y` downwards
        // in the image, so asking in rising order reads each block once, while going backwards
        // would reload again and again. The pointer returned holds only until the next load.
        if (y < first_ || y >= first_ + count_) {
            if (!Load(y, result)) return nullptr;
        }
        return block_.data() + (FileRow(y) - low_) * stride_;
    }

private:
    std::uint64_t FileRow(std::size_t y) const { return topDown_ ? y : height_ - 1 - y; }

    // Bottom-up with 10 rows and 4 to a block: row 0 loads file rows 6 to 9, row 4 loads 2 to 5,
    // and row 8 loads the remaining 0 and 1. Within the block the rows keep the file's order,
    // which is why Row subtracts `low_`.
    bool Load(std::size_t y, PngResult& result) {
        count_ = std::min(perBlock_, height_ - y);
        first_ = y;
        low_ = std::min(FileRow(y), FileRow(y + count_ - 1));
        const std::uint64_t start = offset_ + low_ * stride_;
        // The last row counts without its padding, since that is all the buffer is sure to have
        // room for.
        const auto length = static_cast<std::size_t>((count_ - 1) * stride_ + packed_);
        const std::uint64_t size = file_.Size();
        const std::size_t want =
            start >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(length, size - start));
        // Cleared so that a short read can be told apart below: with errno set the read failed,
        // with errno still 0 the file has become shorter than the size just asked for.
        errno = 0;
        const std::size_t got = want == 0 ? 0 : file_.ReadAt(start, block_.data(), want);
        if (got < want) {
            result.status = errno != 0 ? PngResult::Status::ReadFailed : PngResult::Status::Shrunk;
            result.error = errno;
            // Marks the block as empty, so that a later Row cannot hand out half-read data.
            count_ = 0;
            return false;
        }
        std::memset(block_.data() + want, 0, length - want);
        return true;
    }

    const ByteSource& file_;
    std::uint64_t offset_;
    std::uint64_t stride_;
    std::size_t packed_;
    std::size_t height_;
    bool topDown_;
    std::size_t perBlock_ = 1;
    Buffer own_;
    std::span<std::uint8_t> block_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    // The lowest file row in the block, the one at its first byte.
    std::uint64_t low_ = 0;
};

// Alpha of 16 or 32-bit pixels, scaled to 8 bits as the colour channels are.
class AlphaChannel {
public:
    // Keeps the top 8 bits of a wider alpha: 10 bits at shift 20 give `kept` 8 and `shift_` 22.
    // The scaled values are tabulated once, so that a pixel costs a look-up. Without alpha bits
    // `keep_` is 0 and every pixel reads entry 0.
    explicit AlphaChannel(const BmpLayout& layout) : mask_(layout.masks[3].mask), bytes_(layout.bitCount / 8) {
        const ChannelMask& m = layout.masks[3];
        const int kept = std::min(m.bits, 8);
        shift_ = m.shift + (m.bits - kept);
        keep_ = kept == 0 ? 0 : (1u << kept) - 1;
        for (std::uint32_t v = 0; v < 256; ++v) scale_[v] = ScaleChannel(v & keep_, kept);
    }
    std::uint32_t Pixel(const std::uint8_t* p) const {
        std::uint32_t v = p[0] | std::uint32_t{p[1]} << 8;
        if (bytes_ == 4) v |= std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
        return v;
    }
    // Compares every bit of the mask, not just the 8 kept: a 10-bit alpha of 0x3FE is below opaque
    // here, although its top 8 bits are all set.
    bool Opaque(const std::uint8_t* p) const { return (Pixel(p) & mask_) == mask_; }
    std::uint8_t Value(const std::uint8_t* p) const { return scale_[(Pixel(p) >> shift_) & keep_]; }
    std::size_t Bytes() const { return bytes_; }

private:
    std::uint32_t mask_;
    std::size_t bytes_;
    int shift_ = 0;
    std::uint32_t keep_ = 0;
    std::uint8_t scale_[256] = {};
};

// Whether any pixel of the rows the file holds has an alpha below opaque.
PngResult ScanAlpha(const BmpInput& input, bool& below, std::span<std::uint8_t> block) {
    const BmpLayout& layout = input.layout;
    PngResult result;
    const AlphaChannel alpha(layout);
    // Rows past the file's end would read as zero, thus as transparent, and would force an alpha
    // channel on an otherwise opaque image.
    const auto held = static_cast<std::size_t>(RowsHeld(layout, input.bytes->Size()));
    const std::size_t width = static_cast<std::size_t>(layout.width);
    // Read in file order whatever the image's orientation: the held rows are the first ones in the
    // file, and the answer does not depend on their order.
    TopFirstRows rows(*input.bytes, layout.dataOffset, layout.fileStride, static_cast<std::size_t>(layout.packedRow),
                      held, true, block);
    below = false;
    for (std::size_t y = 0; y < held && !below; ++y) {
        const std::uint8_t* row = rows.Row(y, result);
        if (row == nullptr) return result;
        for (std::size_t x = 0; x < width; ++x) {
            if (!alpha.Opaque(row + x * alpha.Bytes())) {
                below = true;
                break;
            }
        }
    }
    return result;
}

// Packs 8-bit indices (each below 2^depth) into a PNG row of `depth` bits.
void PackIndices(const std::uint8_t* indices, std::size_t width, int depth, std::uint8_t* out) {
    if (depth == 8) {
        std::memcpy(out, indices, width);
        return;
    }
    const int perByte = 8 / depth;
    const std::size_t bytes = (width * static_cast<std::size_t>(depth) + 7) / 8;
    // The loop only ORs bits in, so the row must start as zeros; this also clears the padding
    // after the last pixel.
    std::memset(out, 0, bytes);
    for (std::size_t x = 0; x < width; ++x) {
        // The first pixel takes the highest bits, as PNG wants: at depth 2 the indices 1, 2, 3 are
        // shifted by 6, 4 and 2 and give 0x6C.
        const int shift = 8 - depth * (1 + static_cast<int>(x % static_cast<std::size_t>(perByte)));
        out[x / static_cast<std::size_t>(perByte)] |= static_cast<std::uint8_t>(indices[x] << shift);
    }
}

}  // namespace

std::uint64_t PngImageBytes(const PngFormat& format) {
    // The one byte more per row is PNG's filter type: 50 rows of 300 bytes make 15050.
    return std::uint64_t{format.height} * (format.RowBytes() + 1);
}

// Fills only what the chosen case needs: the colour cases leave the depth, and cases without an
// alpha scan leave `alphaBelowOpaque`, as the caller passed them. The plan is of use only if the
// result reports no failure.
PngResult PlanPng(const BmpInput& input, const RGBQUAD (&table)[256], bool gray, PngPlan& plan) {
    const BmpLayout& layout = input.layout;
    PngFormat& f = plan.format;
    f.width = static_cast<std::uint32_t>(layout.width);
    f.height = static_cast<std::uint32_t>(layout.height);
    f.xPelsPerMeter = layout.header.biXPelsPerMeter;
    f.yPelsPerMeter = layout.header.biYPelsPerMeter;
    PngResult result;
    if (gray) {
        f.colour = PngColour::Gray;
        f.depth = 8;
        return result;
    }
    switch (layout.kind) {
        case BmpKind::Indexed:
        case BmpKind::Rle8:
        case BmpKind::Rle4: {
            f.depth = IndexDepth(layout);
            // On a ramp the index is itself the gray level, so the indices can be written
            // unchanged and no palette is needed.
            if (IsGrayRamp(table, f.depth)) {
                f.colour = PngColour::Gray;
                break;
            }
            // Every index the depth can hold has an entry: past the file's
            // table, black, as the BMP output has it.
            f.colour = PngColour::Palette;
            f.paletteEntries = 1 << f.depth;
            for (int i = 0; i < f.paletteEntries; ++i) {
                f.palette[static_cast<std::size_t>(3 * i)] = table[i].rgbRed;
                f.palette[static_cast<std::size_t>(3 * i + 1)] = table[i].rgbGreen;
                f.palette[static_cast<std::size_t>(3 * i + 2)] = table[i].rgbBlue;
            }
            break;
        }
        case BmpKind::Bgr24:
            f.colour = PngColour::Rgb;
            break;
        case BmpKind::Bitfields: {
            f.colour = PngColour::Rgb;
            // Without an alpha mask there is nothing to scan, which saves a pass over the pixels.
            if (!layout.HasAlpha()) break;
            Buffer block(kRowBlockBytes);
            result = ScanAlpha(input, plan.alphaBelowOpaque, block.Span());
            if (plan.alphaBelowOpaque) f.colour = PngColour::Rgba;
            break;
        }
    }
    return result;
}

// Expects the plan made from the same input and `gray`, since the format decides how many bytes
// each row writes into the sink. The table is used here only for gray output; a palette comes from
// the plan.
PngResult WritePng(const BmpInput& input, const RGBQUAD (&table)[256], bool gray, const PngPlan& plan,
                   OutputSink& out, PngLevel level, int threads, StreamBlocks& blocks) {
    const BmpLayout& layout = input.layout;
    const PngFormat& f = plan.format;
    const std::size_t width = f.width;
    const std::size_t height = f.height;
    PngResult result;
    // Reads errno at the moment of the call, so it must directly follow the failed step. The sink
    // calls below clear errno first, so that an old error is not reported as theirs.
    const auto writeFailed = [&result] {
        result.status = PngResult::Status::WriteFailed;
        result.error = errno;
        return result;
    };

    // RLE data decodes bottom row first only: its indices go to a temporary
    // file first, which is then read as an uncompressed bottom-up file.
    InputFile spooled;
    // These variables describe where the rows come from. The RLE branch replaces them all
    // together, and the row loop then need not know about the temporary file.
    const ByteSource* file = input.bytes;
    std::uint64_t dataOffset = layout.dataOffset;
    std::uint64_t stride = layout.fileStride;
    std::size_t packed = static_cast<std::size_t>(layout.packedRow);
    bool topDown = layout.topDown;
    int fileBits = layout.bitCount;
    if (layout.Rle()) {
        UniqueFd temp = UnnamedTemporary();
        if (!temp) return writeFailed();
        DecodedRows rows(*input.bytes, layout);
        const std::span<std::uint8_t> block = blocks.Output();
        const std::size_t perBlock = std::max<std::size_t>(1, block.size() / std::max<std::size_t>(1, width));
        // Needed only when one row does not fit: a width of 5000 with a block of 4096 gives one
        // row at a time in a buffer of its own.
        Buffer own(perBlock * width > block.size() ? width : 0);
        std::uint8_t* const rowsBlock = own.Size() > 0 ? own.Data() : block.data();
        for (std::size_t first = 0; first < height;) {
            const std::size_t count = std::min(perBlock, height - first);
            for (std::size_t k = 0; k < count; ++k) {
                if (!rows.Next(rowsBlock + k * width)) {
                    result.status = PngResult::Status::Fault;
                    result.fault = rows.Fault().value_or(BmpFault::RleBadCode);
                    return result;
                }
            }
            errno = 0;
            if (!WriteAll(temp.Get(), rowsBlock, count * width)) return writeFailed();
            first += count;
        }
        if (spooled.Adopt(std::move(temp)) != InputFile::OpenResult::Ok) return writeFailed();
        file = &spooled;
        dataOffset = 0;
        stride = width;
        packed = width;
        topDown = false;
        // One byte per index now, while the planned depth of an Rle4 image is still 4; the
        // difference sends its rows to PackIndices.
        fileBits = 8;
    }

    std::optional<BitfieldConverter> bitfields;
    std::optional<AlphaChannel> alpha;
    Buffer scratch;
    if (layout.kind == BmpKind::Bitfields) {
        bitfields.emplace(layout);
        if (f.colour == PngColour::Rgba) alpha.emplace(layout);
        // The converter's output, three bytes per pixel in blue, green, red order, before it
        // becomes gray, RGB or RGBA.
        scratch = Buffer(width * 3);
    } else if (fileBits < 8 && gray) {
        scratch = Buffer(width);
    }
    std::uint8_t map[256];
    // For gray output each table entry is averaged once here; 256 entries cover whatever a byte
    // index can hold.
    for (int i = 0; i < 256; ++i) map[i] = gray ? GrayMean(table[i]) : static_cast<std::uint8_t>(i);

    PngRowSink sink(out, level, threads);
    errno = 0;
    if (!sink.Begin(f)) return writeFailed();
    // Covers the full height even when the file ends early: the missing rows come out as zero
    // bytes.
    TopFirstRows rows(*file, dataOffset, stride, packed, height, topDown, blocks.Input());
    const std::size_t rowBytes = f.RowBytes();
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = rows.Row(y, result);
        if (in == nullptr) return result;
        errno = 0;
        std::uint8_t* to = sink.Row();
        if (to == nullptr) return writeFailed();
        switch (layout.kind) {
            case BmpKind::Bgr24:
                if (gray) {
                    BgrToGray(in, width, to);
                } else {
                    BgrToRgb(in, width, to);
                }
                break;
            case BmpKind::Bitfields:
                bitfields->Convert(in, width, scratch.Data());
                if (gray) {
                    BgrToGray(scratch.Data(), width, to);
                } else if (alpha) {
                    const std::uint8_t* bgr = scratch.Data();
                    const std::uint8_t* pixel = in;
                    // The two pointers advance differently: `bgr` by 3 converted bytes, `pixel` by
                    // the 2 or 4 bytes of the file's pixel, from which the alpha is taken.
                    for (std::size_t x = 0; x < width; ++x, bgr += 3, pixel += alpha->Bytes()) {
                        to[4 * x] = bgr[2];
                        to[4 * x + 1] = bgr[1];
                        to[4 * x + 2] = bgr[0];
                        to[4 * x + 3] = alpha->Value(pixel);
                    }
                } else {
                    BgrToRgb(scratch.Data(), width, to);
                }
                break;
            default:
                if (gray) {
                    const std::uint8_t* indices = in;
                    if (fileBits < 8) {
                        // The table look-up below wants one index per byte, so narrower ones are
                        // spread out first.
                        UnpackIndexedRow(in, width, fileBits, scratch.Data());
                        indices = scratch.Data();
                    }
                    for (std::size_t x = 0; x < width; ++x) to[x] = map[indices[x]];
                } else if (fileBits == f.depth) {
                    // The file's packed indices are a PNG row already; the
                    // bits past the last pixel are cleared.
                    std::memcpy(to, in, rowBytes);
                    const std::size_t bits = width * static_cast<std::size_t>(f.depth);
                    // Five pixels at depth 1 shift 0xFF00 by 5, whose low byte 0xF8 keeps the top
                    // five bits.
                    if (bits % 8 != 0) to[rowBytes - 1] &= static_cast<std::uint8_t>(0xFF00u >> (bits % 8));
                } else {
                    // Only Rle4 gets here, its indices spooled as bytes for a PNG row of 4 bits
                    // each.
                    PackIndices(in, width, f.depth, to);
                }
                break;
        }
        errno = 0;
        if (!sink.Put()) return writeFailed();
    }
    errno = 0;
    if (!sink.Finish()) return writeFailed();
    // Asked after the loop, once every row has gone through Convert. It tells the caller that
    // transparency was lost, as with gray output.
    if (bitfields && bitfields->AlphaBelowOpaque() && f.colour != PngColour::Rgba) result.alphaDropped = true;
    return result;
}
