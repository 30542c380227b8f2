/*
 * Turns the bytes of a BMP into packed rows, top row first, and from those into one colour per
 * pixel. ReadPlainBmp tests the header, then the table's extent, then the rows' extent, each
 * before the reads that depend on it, and gives nothing at the first mismatch. Colors relies on
 * the layout it leaves behind: no padding between rows.
 */
#include "PlainBmp.h"

std::vector<std::uint32_t> PlainPixels::Colors() const {
    std::vector<std::uint32_t> colors;
    for (std::size_t p = 0; p < static_cast<std::size_t>(width) * static_cast<std::size_t>(height); ++p) {
        if (bits == 8) {
            colors.push_back(pixels[p] < table.size() ? table[pixels[p]] : 0);
        } else {
            colors.push_back(std::uint32_t{pixels[3 * p + 2]} << 16 | std::uint32_t{pixels[3 * p + 1]} << 8 | pixels[3 * p]);
        }
    }
    return colors;
}

std::optional<PlainPixels> ReadPlainBmp(const Bytes& f) {
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return std::nullopt;
    const std::uint32_t infoSize = U32At(f, 14);
    PlainPixels p;
    const auto width = static_cast<std::int32_t>(U32At(f, 18));
    const auto height = static_cast<std::int32_t>(U32At(f, 22));
    p.bits = U16At(f, 28);
    p.clrUsed = U32At(f, 46);
    if (infoSize < 40 || U32At(f, 30) != 0 || (p.bits != 8 && p.bits != 24) || width < 0) return std::nullopt;
    const bool topDown = height < 0;
    p.width = width;
    p.height = topDown ? -height : height;
    // An 8-bit file with clrUsed 0 has the full 256 entries; 24-bit files get no table.
    const std::size_t entries = p.bits == 8 ? (p.clrUsed == 0 ? 256 : p.clrUsed) : 0;
    if (14 + infoSize + 4 * entries > f.size()) return std::nullopt;
    for (std::size_t i = 0; i < entries; ++i) p.table.push_back(U32At(f, 14 + infoSize + 4 * i) & 0xFFFFFF);
    const std::size_t offBits = U32At(f, 10);
    const std::size_t rowBytes = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.bits / 8);
    const std::size_t stride = (rowBytes + 3) / 4 * 4;
    // The last row's padding may be absent: 5 pixels at 8 bits give rowBytes 5 and stride 8, so
    // the file may end 3 bytes early.
    if (offBits + stride * static_cast<std::size_t>(p.height) > f.size() + (stride - rowBytes)) return std::nullopt;
    for (int y = 0; y < p.height; ++y) {
        const std::size_t fileRow = topDown ? static_cast<std::size_t>(y) : static_cast<std::size_t>(p.height - 1 - y);
        const std::size_t at = offBits + fileRow * stride;
        p.pixels.insert(p.pixels.end(), f.begin() + static_cast<std::ptrdiff_t>(at),
                        f.begin() + static_cast<std::ptrdiff_t>(at + rowBytes));
    }
    return p;
}
