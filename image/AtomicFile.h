// A save that never loses the old file.
#pragma once

#include <cstddef>
#include <string>
#include <memory>

#include "UniqueFd.h"

// The name under which an in-place save keeps the old content of the file
// `name` in that file's folder: ".NAME.dibold".
std::string KeptCopyName(const std::string& name);

// Saves a file so that the old one is never lost and the new one keeps what
// a plain write would keep.
//
// Opening looks the target's path up one part at a time (ResolvePath) and
// follows every symbolic link it meets (in a folder part, as the last part,
// inside another link's text) itself, at most 40, as a plain open would,
// except a link in a sticky, world-writable folder that belongs neither to
// the user nor to the folder's owner: such a link is not followed and the
// save is refused, whatever the system's own protection says. A dangling
// link creates the file it names. Then one of four cases is chosen, each a
// class of its own in AtomicFile.cpp:
//
// - NewFile: a new file is written into an unnamed file in the target's
//   folder (a short-named temporary where the file system has none) and
//   given its name once it is whole.
// - Replacement: an existing file with one link whose owner, group and mode
//   the new file can be given is replaced: the new content is written
//   beside it, flushed to disk, renamed over it, and the folder is flushed,
//   so that after a power cut either the old or the new file is whole. The
//   new file gets exactly the old one's access list (none when it had none,
//   not the folder's default) and its user attributes.
// - InPlace: any other existing file (several links, an owner or group the
//   user cannot give, an attribute that cannot be carried over, a folder
//   that refuses a new file or the rename) is written in place, as a plain
//   write does, after a copy of its old content is kept: beside it as
//   ".NAME.dibold", where a user finds it after a crash; where the folder
//   refuses that name (or is full, or the name would be too long), in
//   $TMPDIR or /tmp as "NAME.XXXXXXXX.dibold". The copy is put back when
//   the write fails and removed when it succeeds. A save never overwrites an
//   earlier ".NAME.dibold": it warns (ShowWarning) that one is there.
// - Stream: a FIFO or a device is written straight through, as a plain
//   write would; a FIFO nobody reads is refused rather than waited on.
//
// When anything fails, or Commit is never reached, every temporary file is
// removed and the target is left as it was: each case's parts clean up
// when they go. Only relative names (never the full path plus a suffix) are
// built, so names of up to 255 bytes and paths near PATH_MAX save. No
// process-wide state (umask, working folder) is touched, so saves may run
// on several threads at once.
class AtomicFile {
public:
    // A target no path can be (it holds a NUL byte): Open then writes the
    // process's standard output straight through, as the Stream case writes
    // a FIFO, whatever it is (a pipe, a terminal, a regular file).
    static inline const std::string kStandardOutput{"\0-", 2};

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
    // The case chosen at Open (a variant of the four), defined with them.
    struct Save;

    bool OpenExisting(const std::string& name);
    void WarnOfKeptCopy(const std::string& name) const;

    std::string target_;
    UniqueFd dir_;  // the folder that holds the target; the case borrows it
    std::unique_ptr<Save> save_;
    bool failed_ = false;
};
