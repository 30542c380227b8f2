// Checks a BMP file's headers for the converter before anything is trusted:
// the file's form, the compression and bit count, the masks, the colour table,
// the size. Offsets and counts are compared with the file's size; the rows
// and the RLE stream are not looked at here.
#include "BmpKinds.h"

#include <bit>
#include <limits>

#include "DibImage.h"

namespace {

KindParse Refuse(SourceFault fault) { return KindParse{std::nullopt, fault}; }

// The Windows info headers: 40 bytes, V2 (52, red, green and blue masks), V3
// (56, alpha mask too), V4 (108) and V5 (124). Every other size from 16 to 64
// is an OS/2 2.x header, whose fields past the first 40 bytes are not masks
// and whose compression codes 3 and 4 mean Huffman and RLE24.
bool IsOs2Header(std::uint32_t size) {
    return size >= 16 && size <= 64 && size != 40 && size != 52 && size != 56;
}

// Reads the fields of an info header of `size` bytes (at least 16, other than
// the 12-byte OS/2 1.x form); fields the header is too short to hold are 0.
BITMAPINFOHEADER ReadLongInfoHeader(std::span<const std::uint8_t> bytes, std::uint32_t size) {
    BITMAPINFOHEADER h;
    ByteReader in(bytes.first(std::min<std::size_t>(bytes.size(), size)));
    h.biSize = in.U32();
    ReadInfoFields(in, h);  // a short OS/2 2.x header ends somewhere in them
    return h;
}

std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t offset) {
    ByteReader in(bytes.subspan(std::min(offset, bytes.size())));
    return in.U32();
}

ChannelMask MakeChannel(std::uint32_t mask) {
    ChannelMask c;
    c.mask = mask;
    if (mask != 0) {
        c.shift = std::countr_zero(mask);
        c.bits = std::popcount(mask);
    }
    return c;
}

// Masks must lie inside the pixel, each must be one run of bits, and no two
// may share a bit.
bool MasksAreSound(const std::array<std::uint32_t, 4>& masks, int bitCount) {
    std::uint32_t seen = 0;
    for (const std::uint32_t mask : masks) {
        if (bitCount < 32 && (mask >> bitCount) != 0) return false;
        if (mask != 0) {
            const std::uint32_t run = mask >> std::countr_zero(mask);
            if ((run & (run + 1)) != 0) return false;  // not contiguous
        }
        if ((seen & mask) != 0) return false;
        seen |= mask;
    }
    return true;
}

}  // namespace

std::uint8_t ScaleChannel(std::uint32_t value, int bits) {
    if (bits <= 0) return 0;
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    std::uint32_t repeated = value;
    int length = bits;
    while (length < 8) {
        repeated = repeated << bits | value;
        length += bits;
    }
    return static_cast<std::uint8_t>(repeated >> (length - 8));
}

std::uint64_t UncompressedRowsHeld(const KindLayout& s, std::uint64_t fileSize) {
    const std::uint64_t rows = static_cast<std::uint64_t>(s.height);
    if (s.packedRow == 0 || rows == 0) return rows;
    const std::uint64_t available = fileSize > s.dataOffset ? fileSize - s.dataOffset : 0;
    if (available < s.packedRow) return 0;
    return std::min(rows, (available - s.packedRow) / s.fileStride + 1);
}

KindParse ParseBmpKind(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    ByteReader in(head);
    const BITMAPFILEHEADER fileHeader = ReadFileHeader(in);
    const std::uint32_t infoSize = in.U32();
    if (!in.Ok() || fileHeader.bfType != kBmpSignature) return Refuse(SourceFault::NotBmp);
    const bool core = infoSize == kCoreHeaderBytes;
    if (!core && infoSize < 16) return Refuse(SourceFault::NotBmp);
    const bool os2 = core || IsOs2Header(infoSize);
    const std::uint64_t headersEnd = std::uint64_t{kFileHeaderBytes} + infoSize;
    // The fields read lie in the first 56 bytes of the info header; longer
    // headers are skipped by their size.
    if (headersEnd > fileSize || std::min<std::uint64_t>(headersEnd, kFileHeaderBytes + 56) > head.size()) {
        return Refuse(SourceFault::NotBmp);
    }

    KindLayout s;
    BITMAPINFOHEADER& h = s.header;
    const auto info = head.subspan(kFileHeaderBytes);
    if (core) {
        ByteReader coreIn(info);
        h = ReadInfoHeader(coreIn);
    } else {
        h = ReadLongInfoHeader(info, infoSize);
    }
    if (h.biWidth < 0 || h.biHeight == std::numeric_limits<std::int32_t>::min()) {
        return Refuse(SourceFault::NotBmp);
    }

    // What the compression code says, before the bit count: an embedded JPEG
    // or PNG image has a bit count of 0.
    const std::uint32_t compression = h.biCompression;
    if (!os2 && compression == BI_JPEG) return Refuse(SourceFault::Jpeg);
    if (!os2 && compression == BI_PNG) return Refuse(SourceFault::Png);
    const int bits = h.biBitCount;
    if (bits == 64) return Refuse(SourceFault::Bits64);
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return Refuse(SourceFault::BitCount);
    }
    s.bitCount = bits;
    s.width = h.biWidth;
    s.topDown = h.biHeight < 0;
    s.height = s.topDown ? -h.biHeight : h.biHeight;

    const bool bitfields = !os2 && (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS);
    if (compression == BI_RGB) {
        s.format = bits <= 8 ? RowFormat::Indexed : bits == 24 ? RowFormat::Bgr24 : RowFormat::Bitfields;
    } else if (compression == BI_RLE8 && bits == 8) {
        s.format = RowFormat::Rle8;
    } else if (compression == BI_RLE4 && bits == 4) {
        s.format = RowFormat::Rle4;
    } else if (bitfields && (bits == 16 || bits == 32)) {
        s.format = RowFormat::Bitfields;
    } else {
        return Refuse(SourceFault::Compression);
    }
    const bool rle = s.format == RowFormat::Rle8 || s.format == RowFormat::Rle4;
    if (rle && s.topDown) return Refuse(SourceFault::TopDownCompressed);

    // Masks: after a 40-byte header (three, or four for BI_ALPHABITFIELDS),
    // or inside V2 and later headers. BI_RGB has none, and masks that are
    // all zero stand for the same defaults, as common readers take them:
    // 5-5-5 for 16 bits; blue, green, red bytes for 32, whose fourth byte is
    // unused.
    std::uint64_t masksEnd = headersEnd;
    if (s.format == RowFormat::Bitfields) {
        std::array<std::uint32_t, 4> masks{};
        if (bitfields && infoSize == kInfoHeaderBytes) {
            const int count = compression == BI_ALPHABITFIELDS ? 4 : 3;
            masksEnd = headersEnd + 4 * count;
            if (masksEnd > fileSize || masksEnd > head.size()) return Refuse(SourceFault::NotBmp);
            for (int i = 0; i < count; ++i) masks[i] = U32At(head, headersEnd + 4 * i);
        } else if (bitfields) {
            const std::size_t at = kFileHeaderBytes + kInfoHeaderBytes;
            for (int i = 0; i < 3; ++i) masks[i] = U32At(head, at + 4 * i);
            if (infoSize >= 56) masks[3] = U32At(head, at + 12);
        }
        if (masks[0] == 0 && masks[1] == 0 && masks[2] == 0 && masks[3] == 0) {
            masks = bits == 16 ? std::array<std::uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                               : std::array<std::uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0};
        }
        if (!MasksAreSound(masks, bits)) return Refuse(SourceFault::Masks);
        for (int i = 0; i < 4; ++i) s.masks[i] = MakeChannel(masks[i]);
    }

    // The colour table: biClrUsed entries, or 2^bits when that is 0. An OS/2
    // 1.x header has no count of colours: its table holds 2^bits entries of 3
    // bytes, or, when bfOffBits lies inside the file before the end of that,
    // as many entries as fit before bfOffBits. Files of more than 8 bits may
    // carry a table too; it only moves where the rows start.
    const std::uint64_t offBits = fileHeader.bfOffBits;
    const std::uint64_t entryBytes = core ? 3 : 4;
    std::uint64_t entries = h.biClrUsed;
    if (bits <= 8 && entries == 0) entries = std::uint64_t{1} << bits;
    if (bits <= 8 && entries > 256) return Refuse(SourceFault::NotBmp);
    if (core && offBits >= masksEnd && offBits < fileSize && offBits < masksEnd + entries * entryBytes) {
        entries = (offBits - masksEnd) / entryBytes;
    }
    const std::uint64_t tableEnd = masksEnd + entries * entryBytes;
    if (tableEnd > fileSize) return Refuse(SourceFault::NotBmp);
    if (bits <= 8) {
        if (tableEnd > head.size()) return Refuse(SourceFault::NotBmp);
        s.colors = static_cast<std::uint32_t>(entries);
        for (std::uint32_t i = 0; i < s.colors; ++i) {
            const std::uint8_t* e = head.data() + masksEnd + i * entryBytes;
            s.table[i] = RGBQUAD{e[0], e[1], e[2], 0};
        }
    }

    // Sizes: what is written must fit the store's limit, as the window's
    // reader has it, and one decoded row must fit the converter's memory
    // (plain 8 and 24-bit rows, which the row reader passes on piece by
    // piece, may be longer).
    const std::uint64_t outRow = static_cast<std::uint64_t>(PackedRowBytes(s.width, s.OutputBits()));
    const bool plainRows = s.format == RowFormat::Bgr24 || (s.format == RowFormat::Indexed && bits == 8);
    if (!plainRows && outRow > kMaxDecodedRowBytes) return Refuse(SourceFault::TooLarge);
    if (s.height > 0 && outRow > static_cast<std::uint64_t>(kMaxBufferBytes) / static_cast<std::uint64_t>(s.height)) {
        return Refuse(SourceFault::TooLarge);
    }

    // An offset inside the headers, the masks or the colour table cannot be
    // right: the rows then follow the table. An offset at or past the end of
    // the file is taken as it stands, and every row is missing.
    s.dataOffset = offBits >= tableEnd ? offBits : tableEnd;
    if (rle) return KindParse{s, SourceFault::NotBmp};

    // Rows are padded to 4 bytes. They are packed only when biSizeImage
    // gives the packed size and the file is too short to hold padded rows, as
    // the window's reader decides.
    const std::uint64_t packedRow = (static_cast<std::uint64_t>(s.width) * bits + 7) / 8;
    const std::uint64_t paddedRow = static_cast<std::uint64_t>(DibStride(s.width, bits));
    const std::uint64_t rows = static_cast<std::uint64_t>(s.height);
    const std::uint64_t paddedSize = paddedRow * rows;
    const bool holdsPadded = s.dataOffset <= fileSize && fileSize - s.dataOffset >= paddedSize;
    const bool packed = packedRow != paddedRow && h.biSizeImage == packedRow * rows && !holdsPadded;
    s.packedRow = packedRow;
    s.fileStride = packed ? packedRow : paddedRow;
    return KindParse{s, SourceFault::NotBmp};
}
