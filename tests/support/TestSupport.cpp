/*
 * Supplies the tests with temporary folders, file access, recorded messages and BMP files whose
 * pixels follow from a formula. PictureByte is the root of the picture: PictureColor,
 * ExpectedBuffer and BuildBmp all take their values from it, so a file, a decoded buffer and a
 * single colour can be compared without stored data. Rows are counted from the top in that
 * formula, and each user converts its own row order to it.
 */
#include "TestSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

MessageRecorder::MessageRecorder()
    : sink_([this](const std::string& text) { messages_.push_back(text); }) {}

MessageRecorder::~MessageRecorder() = default;

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dibtest.XXXXXX").string();
    // mkdtemp replaces the six X in place, so `pattern` holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors go into `ec` because an exception from a destructor would end the program.
    std::error_code ec;
    // Make read-only folders made by a test removable again.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a folder only on its next increment, so the mode is changed in time
        // for its contents to be listed.
        if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ec);
}

Bytes BytesOf(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return Bytes(b, b + n);
}

Bytes BytesOf(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::vector<std::string> ListFolder(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order; sorting lets tests compare whole lists.
    std::ranges::sort(names);
    return names;
}

std::uint8_t PictureByte(int x, int yFromTop, int channel) {
    // The sum wraps at 256: x 1, y 2 gives 37 + 202 + 11 = 250 for channel 0 and 309 - 256 = 53
    // for channel 1.
    return static_cast<std::uint8_t>(x * 37 + yFromTop * 101 + channel * 59 + 11);
}

std::uint32_t PictureColor(int x, int yFromTop, int bitCount) {
    // The factor repeats the grey value in all three channels: 250, or 0xFA, becomes 0xFAFAFA.
    if (bitCount == 8) return 0x010101u * PictureByte(x, yFromTop, 0);
    return (std::uint32_t{PictureByte(x, yFromTop, 2)} << 16) | (std::uint32_t{PictureByte(x, yFromTop, 1)} << 8) |
           PictureByte(x, yFromTop, 0);
}

Bytes ExpectedBuffer(int width, int height, int bitCount) {
    const int bpp = bitCount / 8;
    Bytes out;
    out.reserve(static_cast<std::size_t>(width) * height * bpp);
    for (int row = 0; row < height; ++row) {  // buffer row 0 is the bottom
        const int yFromTop = height - 1 - row;
        for (int x = 0; x < width; ++x) {
            // Rows follow each other without padding, unlike the rows of a normal BMP file.
            for (int c = 0; c < bpp; ++c) out.push_back(PictureByte(x, yFromTop, c));
        }
    }
    return out;
}

namespace {
void PutU32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutU16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::size_t TableBytes(const BmpShape& s) {
    // The 12-byte header goes with 3-byte colour entries; the longer ones have a fourth byte.
    const std::size_t entry = s.infoSize == 12 ? 3 : 4;
    return s.bitCount <= 8 ? s.paletteEntries * entry : 0;
}
}  // namespace

// A 40-byte header with 256 entries and no gap puts the rows at 14 + 40 + 1024 = 1078.
std::size_t RowsOffset(const BmpShape& s) { return 14 + s.infoSize + TableBytes(s) + s.gap; }

Bytes BuildBmp(const BmpShape& s) {
    const int rows = s.height < 0 ? -s.height : s.height;
    const std::size_t packed = static_cast<std::size_t>(s.width) * (s.bitCount / 8);
    // Rounds the row's bits up to whole 32-bit words: 5 pixels of 8 bits give (40 + 31) / 32 * 4 =
    // 8 bytes. With packedRows there is no padding.
    const std::size_t stride = s.packedRows ? packed : (static_cast<std::size_t>(s.width) * s.bitCount + 31) / 32 * 4;
    const std::size_t imageBytes = stride * rows;
    const std::size_t offset = RowsOffset(s);

    Bytes b;
    b.push_back('B');
    b.push_back('M');
    PutU32(b, static_cast<std::uint32_t>(offset + imageBytes));
    PutU16(b, 0);
    PutU16(b, 0);
    // A negative offBits or sizeImage asks for the computed value; any other is written as given,
    // so a test can make the header disagree with the data.
    PutU32(b, static_cast<std::uint32_t>(s.offBits >= 0 ? s.offBits : static_cast<std::int64_t>(offset)));
    PutU32(b, s.infoSize);
    if (s.infoSize == 12) {
        // This header form has 16-bit sizes, and its fields end with the bit count.
        PutU16(b, static_cast<std::uint16_t>(s.width));
        PutU16(b, static_cast<std::uint16_t>(s.height));
        PutU16(b, s.planes);
        PutU16(b, static_cast<std::uint16_t>(s.bitCount));
    } else {
        PutU32(b, static_cast<std::uint32_t>(s.width));
        PutU32(b, static_cast<std::uint32_t>(s.height));
        PutU16(b, s.planes);
        PutU16(b, static_cast<std::uint16_t>(s.bitCount));
        PutU32(b, s.compression);
        PutU32(b, static_cast<std::uint32_t>(s.sizeImage >= 0 ? s.sizeImage : static_cast<std::int64_t>(imageBytes)));
        PutU32(b, 2835);
        PutU32(b, 2835);
        PutU32(b, s.clrUsed);
        PutU32(b, 0);
        for (std::uint32_t i = 40; i < s.infoSize; ++i) b.push_back(0xEE);  // extended fields
    }
    // A coloured palette: the reader must ignore it.
    const std::size_t entry = s.infoSize == 12 ? 3 : 4;
    for (std::size_t i = 0; i < TableBytes(s) / entry; ++i) {
        b.push_back(static_cast<std::uint8_t>(255 - i));
        b.push_back(static_cast<std::uint8_t>(i * 7));
        b.push_back(static_cast<std::uint8_t>(i * 13));
        if (entry == 4) b.push_back(0);
    }
    b.insert(b.end(), s.gap, 0xAB);
    // Below 8 bits this is 0, so no picture bytes are written and padded rows consist of filler
    // alone.
    const int bpp = s.bitCount / 8;
    for (int fileRow = 0; fileRow < rows; ++fileRow) {
        // A negative height stores the top row first; otherwise the first row in the file is the
        // bottom one.
        const int yFromTop = s.height < 0 ? fileRow : rows - 1 - fileRow;
        for (int x = 0; x < s.width; ++x) {
            for (int c = 0; c < bpp; ++c) b.push_back(PictureByte(x, yFromTop, c));
        }
        b.insert(b.end(), stride - packed, 0xCD);  // padding the reader must skip
    }
    // Cutting comes last, so the header still announces the full size of the file.
    if (s.truncateTo >= 0) b.resize(static_cast<std::size_t>(s.truncateTo));
    return b;
}

std::uint32_t U32At(const Bytes& b, std::size_t o) {
    // at() throws when the four bytes do not all lie inside the buffer. The top byte is widened to
    // unsigned first, as shifting it as an int could reach the sign bit.
    return b.at(o) | (b.at(o + 1) << 8) | (b.at(o + 2) << 16) | (std::uint32_t{b.at(o + 3)} << 24);
}
std::uint16_t U16At(const Bytes& b, std::size_t o) {
    return static_cast<std::uint16_t>(b.at(o) | (b.at(o + 1) << 8));
}
void PutU32At(Bytes& b, std::size_t o, std::uint32_t v) {
    // The bytes must already exist: this overwrites and does not grow the buffer.
    for (int i = 0; i < 4; ++i) b.at(o + i) = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutU16At(Bytes& b, std::size_t o, std::uint16_t v) {
    b.at(o) = static_cast<std::uint8_t>(v);
    b.at(o + 1) = static_cast<std::uint8_t>(v >> 8);
}


// Built in steps: GCC 12 warns (-Wrestrict, wrongly) about
// "f" + std::to_string(i) + ".bmp" inlined in a long function.
std::string NumberedName(int i) {
    std::string name = "f";
    name += std::to_string(i);
    name += ".bmp";
    return name;
}
