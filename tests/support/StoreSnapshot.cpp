/*
 * Copies a store's sizes, headers and buffers into owned bytes, so that later changes to the store
 * do not reach the snapshot.
 */
#include "StoreSnapshot.h"

#include "Bitmap.h"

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
