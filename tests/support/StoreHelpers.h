// Helpers on a store: filling it with the test picture, and a copy of
// everything it holds (its size, both header blocks and the bytes of its five
// buffers). An operation that fails must leave the store equal to the
// snapshot taken before it.
#pragma once

#include <cstdint>

#include "store/DibImage.h"
#include "TestSupport.h"

// Resizes the store and puts the test picture (ExpectedBuffer) into its drawn
// buffer: the grey buffer for 8 bits, the colour buffer for 24. False when
// the store cannot take the size.
bool FillWithPicture(DibImage& image, int width, int height, int bitCount);

struct StoreSnapshot {
    std::int32_t width, height, bitCount;
    Bytes grayInfo, colorInfo, gray, color, red, green, blue;
    bool operator==(const StoreSnapshot&) const = default;
};

StoreSnapshot TakeSnapshot(const DibImage& image);
