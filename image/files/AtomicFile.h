// A save that never loses the old file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <memory>

#include "files/KernelCopy.h"
#include "files/UniqueFd.h"

// The name under which an in-place save keeps the old content of the file
// `name` in that file's folder: ".NAME.dibold".
std::string KeptCopyName(const std::string& name);

// What a caller says, after the target's name, when a save found an earlier
// save's kept copy `kept` beside its target (AtomicFile::EarlierCopy): the
// copy is left as it is, and the save code itself prints nothing.
std::string EarlierCopyText(const std::string& kept);

// What a caller says, after the target's name, when an in-place save kept
// the old content in `path`, away from the target's folder
// (AtomicFile::KeptElsewhere).
std::string KeptElsewhereText(const std::string& path);

// Saves a file so that the old one is never lost and the new one keeps what
// a plain write would keep.
//
// Opening looks the target's path up one part at a time (ResolvePath) and
// follows every symbolic link it meets (in a folder part, as the last part,
// inside another link's text) itself, at most 40, as a plain open would,
// except a link in a sticky, world-writable folder that belongs neither to
// the user nor to the folder's owner: such a link is not followed and the
// save is refused, whatever the system's own protection says. A dangling
// link creates the file it names. An existing regular file or FIFO in a
// sticky folder that others may write, owned neither by the user nor by the
// folder's owner, is refused the same way (EACCES), whatever the system's
// own protection says: another user planted it, and writing into it would
// hand them the picture. Then one of four cases is chosen, each a class of
// its own in AtomicFile.cpp:
//
// - NewFile: a new file is written into an unnamed file in the target's
//   folder (a short-named temporary where the file system has none) and
//   given its name once it is whole. Where neither an unnamed file nor a
//   temporary can be removed again (an append-only folder without /proc),
//   it is written under its name, as a plain write would.
// - Replacement: an existing file with one link whose owner, group and mode
//   the new file can be given is replaced: the new content is written
//   beside it, flushed to disk, renamed over it, and the folder is flushed,
//   so that after a power cut either the old or the new file is whole. The
//   new file gets exactly the old one's access list (none when it had none,
//   not the folder's default) and its user attributes.
// - InPlace: any other existing file (several links, an owner or group the
//   user cannot give, attributes that cannot be listed or carried over, "not
//   supported" included, a folder that refuses a new file or the rename, a
//   target that is a mount point) is written in place, as a plain write
//   does, keeping its inode, access list and attributes, after a copy of its
//   old content is kept: beside it as ".NAME.dibold", where a user finds it
//   after a crash; where the folder refuses that name (or is full, or
//   append-only, or the name would be too long), in $TMPDIR or /tmp as
//   "NAME.XXXXXXXX.dibold" (KeptElsewhere says where). An existing file in
//   an append-only folder is always written this way: a replacement there
//   could neither be renamed over it nor removed. The copy is made under a
//   temporary name and given its final name only once it is whole and on
//   disk, and is held
//   locked (flock) while its save lives. It is put back when the write
//   fails and removed when it succeeds. A save never overwrites an earlier
//   ".NAME.dibold": it reports that one is there (EarlierCopy), and its
//   caller says so, when it is the user's own regular file that no running
//   save holds locked; another user's, or a running save's, is passed over
//   in silence.
// - Stream: a FIFO or a device is written straight through, as a plain
//   write would; a FIFO nobody reads is refused rather than waited on.
//
// When anything fails, or Commit is never reached, every temporary file is
// removed and the target is left as it was: each case's parts clean up
// when they go. A temporary that must be named (no /proc, or a file system
// without unnamed files) is locked while it is written; a kill leaves it,
// and a later save that had to name one in the same folder removes the
// user's own stale ones that nobody holds locked. Only relative names (never the full path plus a suffix) are
// built, so names of up to 255 bytes and paths near PATH_MAX save. No
// process-wide state (umask, working folder) is touched, so saves may run
// on several threads at once.
// For tests: while `error` is not 0, listing an existing file's extended
// attributes fails with it (ENOTSUP: a file system that has none to offer,
// as sshfs or NFS without them).
void SetAttributeListingFailure(int error);

class AtomicFile {
public:
    // What Open does when the target exists: replace it, or keep it and
    // fail (EEXIST); a file that appears at the name before Commit is kept
    // too.
    enum class Existing { Replace, Keep };
    // `target` is looked up from the open folder `at` when it is relative.
    explicit AtomicFile(std::string target, int at = AT_FDCWD, Existing existing = Existing::Replace);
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
    using CopyResult = KernelCopy;
    CopyResult CopyFrom(int fd, std::uint64_t offset, std::size_t length);
    // As CopyFrom, through memory where the kernel does not copy; false
    // when `fd` ends early or anything fails.
    bool CopyAllFrom(int fd, std::uint64_t offset, std::size_t length);
    bool Commit();

    // The file this save must never write (a conversion's input): Open
    // fails, and MetProtected says so, when the object it would write into
    // is that very file, whatever name or descriptor led there (a link, a
    // name swapped for a link meanwhile, standard output opened onto it).
    // The check is made on what Open itself opened, so the check and the
    // write concern one object. A view of a file system that gives the same
    // file inode numbers of its own (some FUSE views) cannot be told apart.
    void Protect(std::uint64_t device, std::uint64_t inode) {
        protectedDevice_ = device;
        protectedInode_ = inode;
        protect_ = true;
    }
    bool MetProtected() const { return metProtected_; }

    // After Open: the name of an earlier save's copy of the target's old
    // content found beside it (KeptCopyName), left as it is; empty when
    // there is none. The caller says so (EarlierCopyText).
    const std::string& EarlierCopy() const { return earlierCopy_; }
    // After Open: the path of the copy of the old content an in-place save
    // keeps while it writes, when the target's folder would not take it
    // (full, append-only, the name too long) and it went to $TMPDIR or
    // /tmp; empty otherwise. A caller says where it is, since after a crash
    // the old content is there.
    const std::string& KeptElsewhere() const { return keptElsewhere_; }

private:
    // The case chosen at Open (a variant of the four), defined with them.
    struct Save;

    bool OpenExisting(const std::string& name);
    // Whether `st`, the status of what Open opened to write, is the
    // protected file; errno is then EEXIST.
    bool IsProtected(const struct stat& st);
    void FindEarlierCopy(const std::string& name);

    std::string target_;
    int at_;
    Existing existing_;
    std::string earlierCopy_;
    std::string keptElsewhere_;
    UniqueFd dir_;  // the folder that holds the target; the case borrows it
    std::unique_ptr<Save> save_;
    bool failed_ = false;
    bool protect_ = false;
    bool metProtected_ = false;
    std::uint64_t protectedDevice_ = 0;
    std::uint64_t protectedInode_ = 0;
};
