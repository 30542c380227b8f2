// Checks a BMP file's headers before anything is trusted. The checks come in
// two stages: the file's form (signature, header size, sizes, the colour
// table's room), whose every fault makes the file "not a BMP file", then what
// the headers say (compression, bit count, masks, size). The window's causes
// follow from the same result in its own order: form, bit count,
// compression, size.
#include "format/BmpHeaders.h"

#include <bit>
#include <limits>

namespace {

BmpRefused FormFault() { return BmpRefused{}; }

// The Windows info headers: 40 bytes, V2 (52, red, green and blue masks), V3
// (56, alpha mask too), V4 (108) and V5 (124). Every other size from 16 to 64
// is an OS/2 2.x header, whose fields past the first 40 bytes are not masks
// and whose compression codes 3 and 4 mean Huffman and RLE24.
bool IsOs2Header(std::uint32_t size) {
    return size == kCoreHeaderBytes || (size >= 16 && size <= 64 && size != 40 && size != 52 && size != 56);
}

// Reads the fields of an info header of `size` bytes (at least 16, other than
// the 12-byte OS/2 1.x form); fields the header is too short to hold are 0,
// which is what the format says an absent field of a short OS/2 2.x header
// means.
BITMAPINFOHEADER ReadLongInfoHeader(std::span<const std::uint8_t> bytes, std::uint32_t size) {
    BITMAPINFOHEADER h;
    ByteReader in(bytes.first(std::min<std::size_t>(bytes.size(), size)));
    h.biSize = in.U32();
    ReadInfoFields(in, h);
    h.biSize = size;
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

// The colour table's entries: biClrUsed, or 2^bits when that is 0 (files of
// more than 8 bits may carry a table too; it only moves where the rows
// start). An OS/2 1.x header has no count of colours: its table holds 2^bits
// entries of 3 bytes, or, when bfOffBits lies inside the file before the end
// of that, as many entries as fit before bfOffBits. Nothing for more than
// 256 entries at 8 bits or fewer.
std::optional<std::uint64_t> TableEntries(const BITMAPINFOHEADER& h, bool core, std::uint64_t tableStart,
                                          std::uint64_t offBits, std::uint64_t fileSize) {
    const std::uint64_t entryBytes = core ? 3 : 4;
    std::uint64_t entries = h.biClrUsed;
    if (h.biBitCount <= 8 && entries == 0) entries = std::uint64_t{1} << h.biBitCount;
    if (h.biBitCount <= 8 && entries > 256) return std::nullopt;
    if (core && offBits >= tableStart && offBits < fileSize && offBits < tableStart + entries * entryBytes) {
        entries = (offBits - tableStart) / entryBytes;
    }
    return entries;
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

std::uint64_t RowsHeld(const BmpLayout& s, std::uint64_t fileSize) {
    const std::uint64_t rows = static_cast<std::uint64_t>(s.height);
    if (s.packedRow == 0 || rows == 0) return rows;
    const std::uint64_t available = fileSize > s.dataOffset ? fileSize - s.dataOffset : 0;
    if (available < s.packedRow) return 0;
    return std::min(rows, (available - s.packedRow) / s.fileStride + 1);
}

BmpParse ParseBmpHeaders(std::span<const std::uint8_t> head, std::uint64_t fileSize) {
    // The file's form.
    ByteReader in(head);
    const BITMAPFILEHEADER fileHeader = ReadFileHeader(in);
    const std::uint32_t infoSize = in.U32();
    if (!in.Ok() || fileHeader.bfType != kBmpSignature) return FormFault();
    const bool core = infoSize == kCoreHeaderBytes;
    if (!core && infoSize < 16) return FormFault();
    const bool os2 = IsOs2Header(infoSize);
    const std::uint64_t headersEnd = std::uint64_t{kFileHeaderBytes} + infoSize;
    if (headersEnd > fileSize || std::min<std::uint64_t>(headersEnd, kBmpHeadBytes) > head.size()) return FormFault();

    BmpLayout s;
    BITMAPINFOHEADER& h = s.header;
    const auto info = head.subspan(kFileHeaderBytes);
    if (core) {
        ByteReader coreIn(info);
        h = ReadInfoHeader(coreIn);
    } else {
        h = ReadLongInfoHeader(info, infoSize);
    }
    if (h.biWidth < 0 || h.biHeight == std::numeric_limits<std::int32_t>::min()) return FormFault();
    const std::uint64_t offBits = fileHeader.bfOffBits;
    const std::optional<std::uint64_t> formEntries = TableEntries(h, core, headersEnd, offBits, fileSize);
    if (!formEntries || headersEnd + *formEntries * (core ? 3 : 4) > fileSize) {
        // An embedded JPEG or PNG image has a bit count of 0, which asks for
        // a table of one entry: the converter names what the file holds,
        // the window keeps its cause for the form.
        if (!os2 && (h.biCompression == BI_JPEG || h.biCompression == BI_PNG)) {
            return BmpRefused{h.biCompression == BI_JPEG ? BmpFault::Jpeg : BmpFault::Png, false, h.biBitCount,
                              h.biCompression};
        }
        return FormFault();
    }

    // What the headers say. The compression code comes before the bit
    // count: an embedded JPEG or PNG image has a bit count of 0.
    const std::uint32_t compression = h.biCompression;
    const auto refuse = [&](BmpFault fault) { return BmpRefused{fault, true, h.biBitCount, compression}; };
    if (!os2 && compression == BI_JPEG) return refuse(BmpFault::Jpeg);
    if (!os2 && compression == BI_PNG) return refuse(BmpFault::Png);
    const int bits = h.biBitCount;
    if (bits == 64) return refuse(BmpFault::Bits64);
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return refuse(BmpFault::BitCount);
    }
    s.bitCount = bits;
    s.width = h.biWidth;
    s.topDown = h.biHeight < 0;
    s.height = s.topDown ? -h.biHeight : h.biHeight;

    const bool bitfields = !os2 && (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS);
    if (compression == BI_RGB) {
        s.kind = bits <= 8 ? BmpKind::Indexed : bits == 24 ? BmpKind::Bgr24 : BmpKind::Bitfields;
    } else if (compression == BI_RLE8 && bits == 8) {
        s.kind = BmpKind::Rle8;
    } else if (compression == BI_RLE4 && bits == 4) {
        s.kind = BmpKind::Rle4;
    } else if (bitfields && (bits == 16 || bits == 32)) {
        s.kind = BmpKind::Bitfields;
    } else {
        return refuse(BmpFault::Compression);
    }
    if (s.Rle() && s.topDown) return refuse(BmpFault::TopDownCompressed);

    // Masks: after a 40-byte header (three, or four for BI_ALPHABITFIELDS),
    // or inside V2 and later headers. BI_RGB has none, and masks that are
    // all zero stand for the same defaults, as common readers take them:
    // 5-5-5 for 16 bits; blue, green, red bytes for 32, whose fourth byte is
    // unused.
    std::uint64_t masksEnd = headersEnd;
    if (s.kind == BmpKind::Bitfields) {
        std::array<std::uint32_t, 4> masks{};
        if (bitfields && infoSize == kInfoHeaderBytes) {
            const int count = compression == BI_ALPHABITFIELDS ? 4 : 3;
            masksEnd = headersEnd + 4 * count;
            if (masksEnd > fileSize || masksEnd > head.size()) return refuse(BmpFault::NotBmp);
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
        if (!MasksAreSound(masks, bits)) return refuse(BmpFault::Masks);
        for (int i = 0; i < 4; ++i) s.masks[i] = MakeChannel(masks[i]);
    }

    // The colour table follows the masks.
    s.tableEntryBytes = core ? 3 : 4;
    const std::uint64_t entries = *TableEntries(h, core, masksEnd, offBits, fileSize);
    const std::uint64_t tableEnd = masksEnd + entries * s.tableEntryBytes;
    if (tableEnd > fileSize) return refuse(BmpFault::NotBmp);
    s.tableOffset = masksEnd;
    s.tableEntries = bits <= 8 ? static_cast<std::uint32_t>(entries) : 0;

    // Sizes: what is written must fit the store's limit, and one decoded row
    // must fit the converter's memory (plain 8 and 24-bit rows, which the
    // row reader passes on piece by piece, may be longer).
    const auto outRow = static_cast<std::uint64_t>(PackedRowBytes(s.width, s.OutputBits()));
    if (!s.PlainRows() && outRow > kMaxDecodedRowBytes) return refuse(BmpFault::TooLarge);
    if (s.height > 0 && outRow > static_cast<std::uint64_t>(kMaxBufferBytes) / static_cast<std::uint64_t>(s.height)) {
        return refuse(BmpFault::TooLarge);
    }

    // An offset inside the headers, the masks or the colour table cannot be
    // right: the rows then follow the table. An offset at or past the end of
    // the file is taken as it stands, and every row is missing.
    s.dataOffset = offBits >= tableEnd ? offBits : tableEnd;
    if (s.Rle()) return s;

    // Rows are padded to 4 bytes. They are packed only when biSizeImage
    // gives the packed size and the file is too short to hold padded rows;
    // some writers put the unpadded size in biSizeImage of padded files.
    const auto packedRow = static_cast<std::uint64_t>(PackedRowBytes(s.width, bits));
    const auto paddedRow = static_cast<std::uint64_t>(DibStride(s.width, bits));
    const auto rows = static_cast<std::uint64_t>(s.height);
    const bool holdsPadded = s.dataOffset <= fileSize && fileSize - s.dataOffset >= paddedRow * rows;
    const bool packed = packedRow != paddedRow && h.biSizeImage == packedRow * rows && !holdsPadded;
    s.packedRow = packedRow;
    s.fileStride = packed ? packedRow : paddedRow;
    return s;
}

std::uint64_t ClaimedFileSize(std::span<const std::uint8_t> head) {
    ByteReader in(head);
    const BITMAPFILEHEADER fileHeader = ReadFileHeader(in);
    return in.Ok() ? fileHeader.bfSize : 0;
}

bool ReadsInFileOrder(const BmpLayout& layout, std::uint64_t fileSize) {
    if (!layout.PlainRows() || layout.topDown) return false;
    const auto padded = static_cast<std::uint64_t>(DibStride(layout.width, layout.bitCount));
    return layout.fileStride == padded && layout.dataOffset <= fileSize &&
           fileSize - layout.dataOffset >= padded * static_cast<std::uint64_t>(layout.height);
}

namespace {

// A size no file reaches: every check of the form against the size passes,
// so only what the headers themselves say can refuse the file.
constexpr std::uint64_t kAnySize = std::numeric_limits<std::uint64_t>::max() / 4;

}  // namespace

bool NotBmpWhateverItsSize(std::span<const std::uint8_t> head) {
    // The form's checks against the size only pass for a larger size, and
    // the head is all the parser reads of a file of any size: refused for
    // its form at the largest size, a file is refused so at every size.
    const BmpParse parse = ParseBmpHeaders(head.first(std::min(head.size(), kBmpHeadBytes)), kAnySize);
    const auto* refused = std::get_if<BmpRefused>(&parse);
    return refused != nullptr && !refused->headersRead && refused->fault == BmpFault::NotBmp;
}

std::uint64_t DeclaredExtent(std::span<const std::uint8_t> head) {
    std::uint64_t extent = std::max<std::uint64_t>(ClaimedFileSize(head), head.size());
    ByteReader in(head);
    ReadFileHeader(in);
    const std::uint32_t infoSize = in.U32();
    // The headers, masks and colour table: every size the form is checked against.
    extent = std::max<std::uint64_t>(extent, std::uint64_t{kFileHeaderBytes} + infoSize + 16 + kPaletteBytes);
    const BmpParse parse = ParseBmpHeaders(head.first(std::min(head.size(), kBmpHeadBytes)), kAnySize);
    if (const auto* layout = std::get_if<BmpLayout>(&parse)) {
        const auto padded = static_cast<std::uint64_t>(DibStride(layout->width, layout->bitCount));
        extent = std::max(extent, layout->dataOffset + padded * static_cast<std::uint64_t>(layout->height));
    }
    return extent;
}

std::optional<WindowRefusal> WindowCheck(const BmpParse& parse) {
    const auto* refused = std::get_if<BmpRefused>(&parse);
    if (refused != nullptr && !refused->headersRead) return WindowRefusal{BmpRefusal::NotBmp, 0};
    const auto* layout = std::get_if<BmpLayout>(&parse);
    const std::uint16_t bits = refused != nullptr ? refused->bitCount : layout->header.biBitCount;
    const std::uint32_t compression = refused != nullptr ? refused->compression : layout->header.biCompression;
    if (bits != 8 && bits != 24) return WindowRefusal{BmpRefusal::BitCount, bits};
    if (compression != BI_RGB) return WindowRefusal{BmpRefusal::Unsupported, bits};
    // An uncompressed 8 or 24-bit file is refused after its form only for
    // its size.
    if (refused != nullptr) {
        return WindowRefusal{refused->fault == BmpFault::TooLarge ? BmpRefusal::TooLarge : BmpRefusal::NotBmp, bits};
    }
    return std::nullopt;
}
