/*
 * Copies ranges out of a memory span, cut short at its end.
 */
#include "read/ByteSource.h"

#include <algorithm>
#include <cstring>

std::size_t MemorySource::ReadAt(std::uint64_t offset, void* data, std::size_t size) const {
    if (offset >= bytes_.size()) return 0;
    // The subtraction cannot wrap: offset is below the size here.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes_.size() - offset));
    std::memcpy(data, bytes_.data() + offset, n);
    return n;
}
