// The texts the store shows the user: one table of causes, each with its
// Korean message and the same in English (for a window whose locale is not
// Korean), and the details line that says why a file was refused.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>

#include "format/BmpHeaders.h"

// Every cause the store has a message for: the window's four causes of
// refusal (BmpRefusal, in its order), then a save that failed.
enum class UserTextCause { NotBmp, BitCount, Unsupported, TooLarge, CannotSave };

struct UserText {
    UserTextCause cause;
    const char* korean;
    const char* english;
};

inline constexpr UserText kUserTexts[] = {
    {UserTextCause::NotBmp, "올바른 BMP 파일이 아닙니다.", "This is not a valid BMP file."},
    {UserTextCause::BitCount, "8 , 24 비트이미지가 아닙니다.", "This is not an 8- or 24-bit image."},
    {UserTextCause::Unsupported, "지원하지 않는 BMP 형식입니다.", "This kind of BMP file is not supported."},
    {UserTextCause::TooLarge, "이미지가 너무 커서 읽을 수 없습니다.", "The image is too large to be read."},
    {UserTextCause::CannotSave, "이미지를 저장 할 수 없습니다.", "The image cannot be saved."},
};

static_assert([] {
    for (int i = 0; i < static_cast<int>(std::size(kUserTexts)); ++i) {
        if (static_cast<int>(kUserTexts[i].cause) != i) return false;
    }
    return true;
}(), "the table holds each cause at its own place");

constexpr const UserText& TextOf(UserTextCause cause) { return kUserTexts[static_cast<int>(cause)]; }

// Each row by name.
inline constexpr const char* kTextNotBmp = TextOf(UserTextCause::NotBmp).korean;
inline constexpr const char* kTextBitCount = TextOf(UserTextCause::BitCount).korean;
inline constexpr const char* kTextUnsupported = TextOf(UserTextCause::Unsupported).korean;
inline constexpr const char* kTextTooLarge = TextOf(UserTextCause::TooLarge).korean;
inline constexpr const char* kTextCannotSave = TextOf(UserTextCause::CannotSave).korean;
inline constexpr const char* kEnglishNotBmp = TextOf(UserTextCause::NotBmp).english;
inline constexpr const char* kEnglishBitCount = TextOf(UserTextCause::BitCount).english;
inline constexpr const char* kEnglishUnsupported = TextOf(UserTextCause::Unsupported).english;
inline constexpr const char* kEnglishTooLarge = TextOf(UserTextCause::TooLarge).english;
inline constexpr const char* kEnglishCannotSave = TextOf(UserTextCause::CannotSave).english;

// The row of a cause of refusal.
constexpr const UserText& RefusalTexts(BmpRefusal cause) {
    switch (cause) {
        case BmpRefusal::NotBmp:
            return TextOf(UserTextCause::NotBmp);
        case BmpRefusal::BitCount:
            return TextOf(UserTextCause::BitCount);
        case BmpRefusal::Unsupported:
            return TextOf(UserTextCause::Unsupported);
        case BmpRefusal::TooLarge:
            return TextOf(UserTextCause::TooLarge);
    }
    return TextOf(UserTextCause::NotBmp);
}

// The message the window shows for a cause of refusal, the same in English,
// and why the file was refused, in English (the details line).
inline const char* RefusalText(BmpRefusal cause) { return RefusalTexts(cause).korean; }
inline const char* RefusalEnglish(BmpRefusal cause) { return RefusalTexts(cause).english; }
std::string RefusalReason(BmpRefusal cause, std::uint16_t bitCount);
