// The texts the image core shows the user.
#pragma once

inline constexpr const char* kMsgNotBmp = "올바른 BMP 파일이 아닙니다.";
inline constexpr const char* kMsgBitCount = "8 , 24 비트이미지가 아닙니다.";
inline constexpr const char* kMsgUnsupported = "지원하지 않는 BMP 형식입니다.";
inline constexpr const char* kMsgTooLarge = "이미지가 너무 커서 읽을 수 없습니다.";
inline constexpr const char* kMsgCannotSave = "이미지를 저장 할 수 없습니다.";
