// Files as the image core uses them: a read-only regular file opened without
// ever blocking, and a save that never loses the old file.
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
    // The open descriptor, for readers that take one; the file keeps it.
    int Descriptor() const { return fd_; }
    // Reads up to `size` bytes at `offset`; returns how many were read (fewer
    // only at the end of the file or on a read error).
    std::size_t ReadAt(std::uint64_t offset, void* data, std::size_t size) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// An owned file descriptor, closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);
    // Closes the descriptor and reports whether the close succeeded.
    bool Close();

private:
    int fd_ = -1;
};

// Saves a file so that the old one is never lost and the new one keeps what
// a plain write would keep.
//
// Opening follows the target's symbolic links one by one, as a plain open
// would, except a link in a sticky, world-writable folder that belongs
// neither to the user nor to the folder's owner: such a link is not
// followed and the save is refused. A dangling link creates the file it
// names.
//
// - A new file is written into an unnamed file in the target's folder (a
//   short-named temporary where the file system has none) and given its name
//   once it is whole.
// - An existing file with one link whose owner, group and mode the new file
//   can be given is replaced: the new content is written beside it, flushed
//   to disk, renamed over it, and the folder is flushed, so that after a
//   power cut either the old or the new file is whole.
// - Any other existing file (several links, an owner or group the user
//   cannot give, extended attributes, a folder that refuses a new file or
//   the rename) is written in place, as a plain write does, after a copy of
//   its old content is kept (in its folder where allowed, otherwise in
//   $TMPDIR or /tmp); the copy is put back when the write fails and removed
//   when it succeeds.
//
// When anything fails, or Commit is never reached, every temporary file is
// removed and the target is left as it was. Only relative names (never the
// full path plus a suffix) are built, so names of up to 255 bytes and paths
// near PATH_MAX save. No process-wide state (umask, working folder) is
// touched, so saves may run on several threads at once.
class AtomicFile {
public:
    explicit AtomicFile(std::string target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Prepares the save. Fails where a plain open for writing would (missing
    // folder, a folder as target, no write permission), and on a planted link.
    bool Open();
    bool Write(const void* data, std::size_t size);
    // Appends `length` bytes of the open file `fd` from `offset` on, copied
    // inside the kernel. NotOffered (with nothing written) where the kernel
    // does not copy between these two files; the caller then writes the
    // bytes itself. SourceEnded when `fd` ends before `length` bytes.
    enum class CopyResult { Copied, NotOffered, SourceEnded, Failed };
    CopyResult CopyFrom(int fd, std::uint64_t offset, std::size_t length);
    bool Commit();

private:
    enum class Mode { Closed, Create, Replace, InPlace, Stream };

    bool Resolve();
    bool OpenExisting();
    bool StageReplacement();
    bool StartInPlace();
    bool KeepOldContent();
    bool CommitCreate();
    bool CommitReplace();
    bool ReplaceInPlace();
    bool FinishInPlace();
    bool NameUnnamed();
    void RestoreOldContent();
    void DropKeptCopy();
    void Discard();

    std::string target_;
    UniqueFd dir_;          // the folder that holds the final name
    std::string name_;      // the final name inside dir_
    bool exists_ = false;
    UniqueFd old_;          // the existing file, open for writing
    bool oldReadable_ = false;
    std::uint32_t oldUid_ = 0, oldGid_ = 0, oldMode_ = 0;
    UniqueFd temp_;         // the new content while it is written beside the target
    std::string tempName_;  // its name in dir_; empty while it is unnamed
    UniqueFd keptDir_;      // the folder of the copy of the old content
    std::string keptName_;  // its name there; empty when there is none
    UniqueFd kept_;
    Mode mode_ = Mode::Closed;
    bool failed_ = false;
};
