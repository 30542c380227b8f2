// A regular file opened for reading. Opening never blocks (a FIFO or device
// is refused, not waited on).
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "files/UniqueFd.h"

class InputFile {
public:
    enum class OpenResult { Ok, Missing, NotAFile };

    InputFile();
    ~InputFile();
    InputFile(InputFile&&) noexcept;
    InputFile& operator=(InputFile&&) noexcept;

    // A relative `path` is looked up from the open folder `at`: beneath it,
    // following no link (OpenBeneath), when `at` is not AT_FDCWD.
    OpenResult Open(const std::string& path, int at = AT_FDCWD);
    // Standard input. A regular file is read as Open reads one, from its
    // start. Anything else (a pipe, a socket, a terminal) is read forward
    // only: its first kKeptBytes are kept and may be read again, every later
    // byte is read once and in order, and a read before the present position
    // fails with ESPIPE. Such an input has size 0 until the caller claims
    // one (ClaimSize) or copies it into a temporary file (Spool).
    OpenResult OpenStandardInput();
    static constexpr std::size_t kKeptBytes = 4096;
    // Whether the input is read forward only.
    bool ForwardOnly() const { return forward_ != nullptr; }
    // The kept first bytes of a forward-only input (fewer when it ends
    // sooner); empty otherwise.
    std::span<const std::uint8_t> KeptHead() const;
    // Takes `size` as the size of a forward-only input: what its headers
    // say it holds. A read past what it really holds comes short.
    void ClaimSize(std::uint64_t size) { size_ = size; }
    // Copies all of a forward-only input into an unnamed temporary file (in
    // $TMPDIR, or /tmp) and reads that from here on, at any offset, with its
    // true size. False, with errno, when the copy fails.
    bool Spool();

    // Takes a descriptor the caller already opened (the file then owns it).
    OpenResult Adopt(UniqueFd fd);

    std::uint64_t Size() const { return size_; }
    // The file's device and inode: two names of one file give the same (0
    // for a forward-only input).
    std::uint64_t Device() const { return device_; }
    std::uint64_t Inode() const { return inode_; }
    // The open descriptor, for readers that take one; the file keeps it. -1
    // for a forward-only input, which offers no reads at an offset.
    int Descriptor() const { return forward_ ? -1 : fd_.Get(); }
    // Reads up to `size` bytes at `offset`; returns how many were read (fewer
    // only at the end of the file or on a read error).
    std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t size) const;

private:
    struct Forward;

    std::size_t ReadForward(std::uint64_t offset, unsigned char* out, std::size_t size) const;

    UniqueFd fd_;
    std::uint64_t size_ = 0;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::unique_ptr<Forward> forward_;
};
