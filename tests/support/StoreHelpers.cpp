/*
 * Writes the test picture into a store through the store's own buffer view, and copies its state
 * into a value that can be compared later.
 */
#include "StoreHelpers.h"

#include <algorithm>

#include "Bitmap.h"

bool FillWithPicture(DibImage& image, int width, int height, int bitCount) {
    if (!image.Resize(width, height, bitCount)) return false;
    const Bytes picture = ExpectedBuffer(width, height, bitCount);
    const auto target = bitCount == 8 ? image.GrayBits() : image.ColorBits();
    // std::copy checks no bounds, so a buffer of another size must be turned away first. The store
    // has already been resized by then.
    if (target.size() != picture.size()) return false;
    std::copy(picture.begin(), picture.end(), target.begin());
    return true;
}

StoreSnapshot TakeSnapshot(const DibImage& image) {
    return {image.GetWidth(),
            image.GetHeight(),
            image.GetBitCount(),
            BytesOf(&image.GrayInfo(), sizeof(BITMAPINFO)),
            BytesOf(&image.ColorInfo(), sizeof(BITMAPINFOHEADER)),
            BytesOf(image.GrayBits()),
            BytesOf(image.ColorBits()),
            BytesOf(image.RedPlane()),
            BytesOf(image.GreenPlane()),
            BytesOf(image.BluePlane())};
}
