// A regular file opened for reading: a byte source that reads at any
// offset, with its descriptor and identity. Opening never blocks (a FIFO or
// device is refused, not waited on).
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/UniqueFd.h"
#include "read/ByteSource.h"

class InputFile final : public ByteSource {
public:
    enum class OpenResult { Ok, Missing, NotAFile };

    // A relative `path` is looked up from the open folder `at`: beneath it,
    // following no link (OpenBeneath), when `at` is not AT_FDCWD. Missing
    // returns straight after the failed open: errno is its reason.
    OpenResult Open(const std::string& path, int at = AT_FDCWD);
    // Takes a descriptor the caller already opened (the file then owns it).
    OpenResult Adopt(UniqueFd fd);

    std::uint64_t Size() const override { return size_; }
    // The file's device and inode: two names of one file give the same.
    std::uint64_t Device() const { return device_; }
    std::uint64_t Inode() const { return inode_; }
    std::optional<FileIdentity> Identity() const override { return FileIdentity{device_, inode_}; }
    // The open descriptor, for readers that take one; the file keeps it.
    int Descriptor() const override { return fd_.Get(); }
    // Reads up to `size` bytes at `offset`; returns how many were read (fewer
    // only at the end of the file or on a read error).
    std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t size) const override;
    // pread keeps no position: reads at offsets do not disturb each other.
    bool ConcurrentReads() const override { return true; }

private:
    UniqueFd fd_;
    std::uint64_t size_ = 0;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};
