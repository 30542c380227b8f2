// Files as the image core uses them: a read-only regular file opened without
// ever blocking, and a file that replaces its target only once it is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A regular file opened for reading. Opening never blocks (a FIFO or device
// is refused, not waited on).
class InputFile {
public:
    enum class OpenResult { Ok, Missing, NotAFile };

    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    OpenResult Open(const std::string& path);
    std::uint64_t Size() const { return size_; }
    // Reads up to `size` bytes at `offset`; returns how many were read (fewer
    // only at the end of the file or on a read error).
    std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t size) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Writes a temporary file in the target's folder and renames it over the
// target on Commit. Every write, the close and the rename are checked; when
// anything fails, or Commit is never reached, the temporary file is removed
// and an existing target is left untouched.
class AtomicFile {
public:
    explicit AtomicFile(std::string target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file. Fails when the folder is missing or not
    // writable, or when the target exists and may not be written.
    bool Open();
    bool Write(const void* data, std::size_t size);
    bool Commit();

private:
    void Discard();

    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool failed_ = false;
};
