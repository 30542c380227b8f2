// An input read forward only: standard input when it is a pipe, a socket, a
// terminal or a device. Its first kKeptBytes are kept and may be read again;
// every later byte is read once and in order. A reader whose layout reads in
// file order (ReadsInFileOrder) takes it as it arrives, with the size its
// headers claim; any other reader has it copied into an unnamed temporary
// file first (Spool) and reads that at any offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "files/UniqueFd.h"
#include "read/ByteSource.h"
#include "read/InputFile.h"

class PipeSource final : public ByteSource {
public:
    static constexpr std::size_t kKeptBytes = 4096;

    // Takes the descriptor and reads its first kKeptBytes. Ok() is false,
    // with errno, when that first read failed.
    explicit PipeSource(UniqueFd fd);
    bool Ok() const { return ok_; }

    // The kept first bytes (fewer when the input ended sooner).
    std::span<const std::uint8_t> Head() const { return head_; }
    // Whether the input ended inside the kept bytes: the head is all of it.
    bool Ended() const { return ended_; }

    // Takes `size` as the input's size: what its headers say it holds. A
    // read past what it really holds comes short. Before Spool only.
    void ClaimSize(std::uint64_t size) { size_ = size; }
    // Copies the input, at most its first `limit` bytes, into an unnamed
    // temporary file (in $TMPDIR, or /tmp) and reads that from here on, at
    // any offset, with the size it got. False, with errno, when the copy
    // fails.
    bool Spool(std::uint64_t limit);

    std::uint64_t Size() const override { return spooled_ ? spooled_->Size() : size_; }
    std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t size) const override;
    // -1 until spooled (no reads at an offset), then the temporary file's.
    int Descriptor() const override { return spooled_ ? spooled_->Descriptor() : -1; }

private:
    UniqueFd fd_;
    std::vector<std::uint8_t> head_;
    bool ok_ = true;
    bool ended_ = false;
    std::uint64_t size_ = 0;
    mutable std::uint64_t position_ = 0;  // offset of the next byte the descriptor gives
    std::unique_ptr<InputFile> spooled_;
};

// Standard input, opened as a reader takes it: a regular file as InputFile
// opens one (read from its start), anything else but a folder as a pipe
// whose head is read. Exactly one of `file` and `pipe` is set when Ok.
struct StandardInput {
    InputFile::OpenResult result = InputFile::OpenResult::Missing;
    int error = 0;  // Missing: errno
    std::unique_ptr<InputFile> file;
    std::unique_ptr<PipeSource> pipe;
};
StandardInput OpenStandardInput();
