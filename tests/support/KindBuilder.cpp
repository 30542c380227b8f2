/*
 * Builds BMP files in memory for many header kinds, with helpers that produce their pixel data.
 * The packers turn rows of indices or pixel values into padded rows, and the encoder turns index
 * rows into an RLE stream; BuildKindBmp appends such data unchanged after the headers, masks and
 * colour table. Rows are stored in the order given, so the caller decides which one comes first.
 */
#include "KindBuilder.h"

#include <algorithm>

namespace {

void Put(Bytes& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Padding counts from the row's own start: a 5-byte row gets 3 zeros.
void PadRow(Bytes& b, std::size_t rowStart) {
    while ((b.size() - rowStart) % 4 != 0) b.push_back(0);
}

}  // namespace

Bytes BuildKindBmp(const KindShape& s) {
    const bool core = s.infoSize == 12;
    // With a 40-byte header the masks sit between header and table, so they move the data offset;
    // longer headers hold them inside.
    const bool masksAfterHeader = s.infoSize == 40 && !s.masks.empty();
    const std::size_t entryBytes = core ? 3 : 4;
    const std::size_t offset =
        14 + s.infoSize + (masksAfterHeader ? 4 * s.masks.size() : 0) + s.table.size() * entryBytes;

    Bytes b;
    b.push_back('B');
    b.push_back('M');
    Put(b, static_cast<std::uint32_t>(offset + s.data.size()), 4);
    Put(b, 0, 4);
    // A negative offBits means the computed offset. Any other value goes into the header only; the
    // data stays where it was.
    Put(b, static_cast<std::uint32_t>(s.offBits >= 0 ? s.offBits : static_cast<std::int64_t>(offset)), 4);
    Put(b, s.infoSize, 4);
    if (core) {
        Put(b, static_cast<std::uint32_t>(s.width), 2);
        Put(b, static_cast<std::uint32_t>(s.height), 2);
        Put(b, 1, 2);
        Put(b, static_cast<std::uint32_t>(s.bitCount), 2);
    } else {
        Bytes info;
        Put(info, static_cast<std::uint32_t>(s.width), 4);
        Put(info, static_cast<std::uint32_t>(s.height), 4);
        Put(info, 1, 2);
        Put(info, static_cast<std::uint32_t>(s.bitCount), 2);
        Put(info, s.compression, 4);
        Put(info, static_cast<std::uint32_t>(s.data.size()), 4);
        Put(info, 2835, 4);
        Put(info, 2835, 4);
        Put(info, s.clrUsed, 4);
        Put(info, 0, 4);
        // Four masks are written here, but a 52-byte header has room for three: the resize below
        // cuts the fourth.
        if (s.infoSize > 40 && s.infoSize != 64 && s.infoSize >= 52) {
            for (std::size_t i = 0; i < 4; ++i) Put(info, i < s.masks.size() ? s.masks[i] : 0, 4);
        }
        // The size field is already in the output, hence the 4 bytes less.
        info.resize(s.infoSize - 4, 0);  // a short OS/2 2.x header ends early; later fields 0
        b.insert(b.end(), info.begin(), info.end());
        if (masksAfterHeader) {
            for (const std::uint32_t m : s.masks) Put(b, m, 4);
        }
    }
    for (const std::uint32_t c : s.table) Put(b, c, static_cast<int>(entryBytes));
    b.insert(b.end(), s.data.begin(), s.data.end());
    return b;
}

Bytes PackIndexRows(const std::vector<std::vector<int>>& rows, int bits) {
    Bytes b;
    for (const auto& row : rows) {
        const std::size_t start = b.size();
        int filled = 0;
        std::uint32_t acc = 0;
        for (const int index : row) {
            // Indices aren't masked, so each must fit in `bits`, and `bits` must divide 8 or the
            // byte never fills exactly. At 4 bits, 1 then 2 gives 0x12.
            acc = acc << bits | static_cast<std::uint32_t>(index);
            filled += bits;
            if (filled == 8) {
                b.push_back(static_cast<std::uint8_t>(acc));
                acc = 0;
                filled = 0;
            }
        }
        // Leftover pixels move to the high bits: 1, 0, 1 at 1 bit becomes 0xA0.
        if (filled > 0) b.push_back(static_cast<std::uint8_t>(acc << (8 - filled)));
        PadRow(b, start);
    }
    return b;
}

Bytes PackPixelRows(const std::vector<std::vector<std::uint32_t>>& rows, int bits) {
    Bytes b;
    for (const auto& row : rows) {
        const std::size_t start = b.size();
        for (const std::uint32_t v : row) Put(b, v, bits / 8);
        PadRow(b, start);
    }
    return b;
}

Bytes EncodeRle(const std::vector<std::vector<int>>& rows, const RleOptions& options) {
    const bool rle4 = options.rle4;
    const auto pack = [rle4](int hi, int lo) { return static_cast<std::uint8_t>(rle4 ? (hi << 4 | lo) : hi); };
    Bytes out;
    for (const auto& row : rows) {
        const std::size_t width = row.size();
        // Pixels from x on that an encoded run starting at x repeats.
        const auto runAt = [&](std::size_t x) {
            const std::size_t limit = std::min<std::size_t>(255, width - x);
            // An RLE4 run alternates two colours, so its second pixel always matches: 1 2 1 2 3
            // gives 4. RLE8 compares with the first pixel only.
            std::size_t same = 1;
            while (same < limit && row[x + same] == row[x + (rle4 ? same % 2 : 0)]) ++same;
            return same;
        };
        std::size_t x = 0;
        while (x < width) {
            if (options.deltaFrom > 0 && row[x] == 0) {
                std::size_t zeros = 1;
                while (zeros < 255 && x + zeros < width && row[x + zeros] == 0) ++zeros;
                if (zeros >= static_cast<std::size_t>(options.deltaFrom)) {
                    // A delta moves right without writing pixels, so these zeros appear only if
                    // the decoder starts from a zeroed image.
                    out.insert(out.end(), {0, 2, static_cast<std::uint8_t>(zeros), 0});
                    x += zeros;
                    continue;
                }
            }
            const std::size_t same = runAt(x);
            // Up to where a run of 3 starts; an absolute run has at least 3
            // pixels (4 for RLE4: even), fewer are other codes.
            const std::size_t minimum = rle4 ? 4 : 3;
            const std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(options.maxLiteral), width - x);
            std::size_t literal = 0;
            if (same < 3) {
                literal = 1;
                while (literal < limit && runAt(x + literal) < 3) ++literal;
                // Rounding down to even keeps the pair packing below from reading past the run: 5
                // becomes 4, and the fifth pixel is coded next.
                if (rle4) literal &= ~std::size_t{1};
            }
            // This also takes runs of 3 or more, where literal stayed 0. After a zero byte, counts
            // 0 to 2 are escape codes, so short stretches must be encoded runs.
            if (literal < minimum) {
                const int lo = same > 1 ? row[x + 1] : 0;
                out.push_back(static_cast<std::uint8_t>(same));
                out.push_back(pack(row[x], lo));
                x += same;
                continue;
            }
            out.push_back(0);
            // The count is one byte, so maxLiteral must not exceed 255.
            out.push_back(static_cast<std::uint8_t>(literal));
            const std::size_t start = out.size();
            for (std::size_t k = 0; k < literal; k += rle4 ? 2 : 1) out.push_back(pack(row[x + k], rle4 ? row[x + k + 1] : 0));
            // Absolute data fills whole 16-bit words: three RLE8 pixels take a zero byte after
            // them.
            if ((out.size() - start) % 2 != 0) out.push_back(0);
            x += literal;
        }
        // Every row gets an end-of-line code, even the last, before the end-of-bitmap code.
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}
