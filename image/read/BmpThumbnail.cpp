#include "read/BmpThumbnail.h"

#include <algorithm>
#include <array>

#include "read/RowReader.h"

namespace {

struct Extent {
    std::int64_t width;
    std::int64_t height;
};

// width x height scaled to fit side x side with its proportions kept.
Extent FitInside(std::int64_t width, std::int64_t height, std::int64_t side) {
    const std::int64_t scaledWidth = side * width / height;
    if (scaledWidth <= side) return {scaledWidth, side};
    return {side, side * height / width};
}

}  // namespace

std::optional<BmpThumbnail> ReadBmpThumbnail(const ByteSource& bytes, std::int32_t side) {
    // The preview shows what the window would open: 8 and 24 bits, uncompressed.
    BmpInput input;
    if (!ParseBmp(bytes, input, BmpAccept::Window).Ok() || side <= 0) return std::nullopt;
    const BmpLayout& layout = input.layout;
    const RowPlan& plan = input.plan;
    const auto pixelBytes = static_cast<std::int64_t>(plan.bytesPerPixel);
    if (layout.width <= 0 || layout.height <= 0 || (pixelBytes != 1 && pixelBytes != 3)) return std::nullopt;

    const Extent fitted = FitInside(layout.width, layout.height, side);
    BmpThumbnail thumbnail;
    thumbnail.width = static_cast<std::int32_t>(std::clamp<std::int64_t>(fitted.width, 1, layout.width));
    thumbnail.height = static_cast<std::int32_t>(std::clamp<std::int64_t>(fitted.height, 1, layout.height));
    thumbnail.pixels.assign(static_cast<std::size_t>(thumbnail.width) * static_cast<std::size_t>(thumbnail.height), 0);

    // When most of a row is shown it is read in one piece; otherwise only
    // the shown pixels are read, one by one.
    const bool wholeRows = layout.width <= 2 * static_cast<std::int64_t>(thumbnail.width);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(wholeRows ? layout.width * pixelBytes : pixelBytes));

    for (std::int32_t y = 0; y < thumbnail.height; ++y) {
        const std::int64_t fromTop = static_cast<std::int64_t>(y) * layout.height / thumbnail.height;
        const auto bufferRow = static_cast<std::size_t>(layout.height - 1 - fromTop);
        std::size_t held = plan.HeldBytes(bufferRow);
        if (held == 0) continue;
        const std::uint64_t rowStart = plan.RowOffset(bufferRow);
        if (wholeRows) held = bytes.ReadAt(rowStart, row.data(), held);
        std::uint32_t* line = thumbnail.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(thumbnail.width);
        for (std::int32_t x = 0; x < thumbnail.width; ++x) {
            const std::int64_t column = static_cast<std::int64_t>(x) * layout.width / thumbnail.width;
            const auto at = static_cast<std::size_t>(column * pixelBytes);
            if (at + static_cast<std::size_t>(pixelBytes) > held) break;
            const std::uint8_t* pixel = row.data();
            if (wholeRows) {
                pixel += at;
            } else if (bytes.ReadAt(rowStart + at, row.data(), row.size()) < row.size()) {
                break;
            }
            // A 24-bit pixel is blue, green, red; an 8-bit one a grey level.
            const std::uint32_t blue = pixel[0];
            const std::uint32_t green = pixelBytes == 3 ? pixel[1] : pixel[0];
            const std::uint32_t red = pixelBytes == 3 ? pixel[2] : pixel[0];
            line[x] = (red << 16) | (green << 8) | blue;
        }
    }
    return thumbnail;
}
