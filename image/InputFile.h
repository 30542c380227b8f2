// A regular file opened for reading. Opening never blocks (a FIFO or device
// is refused, not waited on).
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "UniqueFd.h"

class InputFile {
public:
    enum class OpenResult { Ok, Missing, NotAFile };

    // A relative `path` is looked up from the open folder `at`.
    OpenResult Open(const std::string& path, int at = AT_FDCWD);
    std::uint64_t Size() const { return size_; }
    // The open descriptor, for readers that take one; the file keeps it.
    int Descriptor() const { return fd_.Get(); }
    // Reads up to `size` bytes at `offset`; returns how many were read (fewer
    // only at the end of the file or on a read error).
    std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t size) const;

private:
    UniqueFd fd_;
    std::uint64_t size_ = 0;
};
