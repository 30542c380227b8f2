// Shared pieces of the benchmarks: the large test image and a scratch folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "store/DibImage.h"

namespace bench {

constexpr int kLargeWidth = 8000;
constexpr int kLargeHeight = 6000;
constexpr std::int64_t kLargeBytes = std::int64_t{kLargeWidth} * kLargeHeight * 3;  // 144 MB

// A folder for benchmark files, created once.
inline const std::string& ScratchFolder() {
    static const std::string folder = [] {
        const auto path = std::filesystem::temp_directory_path() / "dibbench";
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return folder;
}

// Fills the drawn buffer of `image` with a varied pattern.
inline void FillPattern(DibImage& image) {
    auto bits = image.GetBitCount() == 8 ? image.GrayBits() : image.ColorBits();
    std::uint32_t x = 12345;
    for (auto& b : bits) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
}

// The path of a 8000 x 6000 BMP file of `bitCount` bits, written once.
inline std::string LargeFile(int bitCount) {
    const std::string path = ScratchFolder() + "/large" + std::to_string(bitCount) + ".bmp";
    if (!std::filesystem::exists(path)) {
        DibImage image;
        image.Resize(kLargeWidth, kLargeHeight, bitCount);
        FillPattern(image);
        image.SaveBmp(path);
    }
    return path;
}

}  // namespace bench
