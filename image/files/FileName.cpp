#include "files/FileName.h"

#include <cstdio>
#include <filesystem>

bool ContainsBmpExtension(std::string_view name) {
    static constexpr char kExt[] = ".bmp";
    if (name.size() < 4) return false;
    for (std::size_t i = 0; i + 4 <= name.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < 4 && match; ++k) {
            char c = name[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            match = c == kExt[k];
        }
        if (match) return true;
    }
    return false;
}

std::string CompleteBmpName(std::string fileName) {
    if (!ContainsBmpExtension(fileName)) fileName += ".bmp";
    return fileName;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (!path.empty() && path.back() != std::filesystem::path::preferred_separator) {
        path += std::filesystem::path::preferred_separator;
    }
    return path + name;
}

namespace {

// The length of the UTF-8 sequence that starts `text` and its code point, or
// 0 when `text` does not start with a whole, shortest-form sequence.
std::size_t DecodeUtf8(std::string_view text, char32_t& point) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > text.size()) return 0;
    point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80) return 0;
        point = (point << 6) | (next & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    return point < kLeast[length] || point > 0x10FFFF ? 0 : length;
}

// The format characters (general category Cf, Unicode 15.1) and the line
// and paragraph separators: invisible marks that reorder, join, hide or
// break what follows them (LRM, RLM, ALM, zero-width space, BOM, soft
// hyphen, bidirectional overrides and isolates, tags).
constexpr struct {
    char32_t first;
    char32_t last;
} kFormatRanges[] = {
    {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},     {0x70F, 0x70F},
    {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool IsHiddenControl(char32_t point) {
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) return true;
    if (point < 0xAD) return false;
    for (const auto& range : kFormatRanges) {
        if (point < range.first) return false;
        if (point <= range.last) return true;
    }
    return false;
}

}  // namespace

std::string ShownName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto escape = [&out](std::string_view bytes) {
        for (const char ch : bytes) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(ch));
            out += hex;
        }
    };
    for (std::size_t at = 0; at < name.size();) {
        char32_t point = 0;
        const std::size_t length = DecodeUtf8(name.substr(at), point);
        if (length == 0) {
            // A byte of no whole sequence (another encoding) stands as it is,
            // unless an 8-bit terminal would take it for a C1 control.
            const auto byte = static_cast<unsigned char>(name[at]);
            if (byte <= 0x9F) {
                escape(name.substr(at, 1));
            } else {
                out += name[at];
            }
            ++at;
            continue;
        }
        const std::string_view bytes = name.substr(at, length);
        switch (point) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (IsHiddenControl(point)) {
                    escape(bytes);
                } else {
                    out += bytes;
                }
        }
        at += length;
    }
    return out;
}

