// The texts the image core shows the user.
#pragma once

inline constexpr const char* kTextNotBmp = "올바른 BMP 파일이 아닙니다.";
inline constexpr const char* kTextBitCount = "8 , 24 비트이미지가 아닙니다.";
inline constexpr const char* kTextUnsupported = "지원하지 않는 BMP 형식입니다.";
inline constexpr const char* kTextTooLarge = "이미지가 너무 커서 읽을 수 없습니다.";
inline constexpr const char* kTextCannotSave = "이미지를 저장 할 수 없습니다.";

// The same messages in English, for a window whose locale is not Korean.
inline constexpr const char* kEnglishNotBmp = "This is not a valid BMP file.";
inline constexpr const char* kEnglishBitCount = "This is not an 8- or 24-bit image.";
inline constexpr const char* kEnglishUnsupported = "This kind of BMP file is not supported.";
inline constexpr const char* kEnglishTooLarge = "The image is too large to be read.";
inline constexpr const char* kEnglishCannotSave = "The image cannot be saved.";
