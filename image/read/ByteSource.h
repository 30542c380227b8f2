// Where every reader takes a file's bytes from: one interface, three kinds.
// A regular file (InputFile) reads at any offset and offers its descriptor
// for copies inside the kernel and its identity; a forward-only pipe
// (PipeSource) keeps its first bytes and reads the rest once, in order, or
// copies itself into an unnamed temporary file first; memory (MemorySource)
// serves tests and the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The device and inode of a file: two names of one file give the same.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The size of the input: a file's size, a pipe's claimed size.
    virtual std::uint64_t Size() const = 0;
    // Reads up to `size` bytes at `offset`; returns how many were read (fewer
    // only at the end, or on a read error, errno then saying why).
    virtual std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t size) const = 0;
    // The open descriptor that reads at offsets (for copies inside the
    // kernel), or -1.
    virtual int Descriptor() const { return -1; }
    // The file's identity, where the input is a file.
    virtual std::optional<FileIdentity> Identity() const { return std::nullopt; }
    // Whether ReadAt may be called from several threads at once.
    virtual bool ConcurrentReads() const { return false; }
};

// A file's bytes in memory; the memory must outlive the source.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t size) const override;
    bool ConcurrentReads() const override { return true; }
    std::span<const std::uint8_t> Bytes() const { return bytes_; }

private:
    std::span<const std::uint8_t> bytes_;
};
