// A copy of everything a store holds: its size, both header blocks and the
// bytes of its five buffers. An operation that fails must leave the store
// equal to the snapshot taken before it.
#pragma once

#include <cstdint>

#include "DibImage.h"
#include "TestSupport.h"

struct StoreSnapshot {
    std::int32_t width, height, bitCount;
    Bytes grayInfo, colorInfo, gray, color, red, green, blue;
    bool operator==(const StoreSnapshot&) const = default;
};

StoreSnapshot TakeSnapshot(const DibImage& image);
