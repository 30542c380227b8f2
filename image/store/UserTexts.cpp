/*
 * Builds the English reason for a refusal as a phrase without a final period; only the bit-count
 * cause reads `bitCount`.
 */
#include "store/UserTexts.h"

std::string RefusalReason(BmpRefusal cause, std::uint16_t bitCount) {
    switch (cause) {
        case BmpRefusal::NotBmp:
            return "no BMP file header, or headers or colour table cut short";
        case BmpRefusal::BitCount:
            return std::to_string(bitCount) + " bits per pixel; only 8 and 24 are read";
        case BmpRefusal::Unsupported:
            return "compressed rows";
        case BmpRefusal::TooLarge:
            return "an image buffer would pass the size limit";
    }
    // A value no case names gives an empty string, whereas RefusalTexts falls back to NotBmp.
    return {};
}
