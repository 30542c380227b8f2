#include "files/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "files/FdIo.h"
#include "files/FileName.h"
#include "files/SafePath.h"

std::string KeptCopyName(const std::string& name) {
    return "." + name + ".dibold";
}

std::string EarlierCopyText(const std::string& kept) {
    return ShownName(kept) +
           " beside it holds the old content kept by an earlier save that did not finish; it is left as it is";
}

std::string KeptElsewhereText(const std::string& path) {
    return "its folder takes no copy of its old content, which was kept in " + ShownName(path) +
           " while it was written";
}

namespace {

std::atomic<int> attributeListingFailure{0};

// ---- Bytes and names ----

bool Fsync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Copies the whole content of `from` to the start of `to`, by offsets, so
// neither descriptor's position moves.
bool CopyContent(int from, int to) {
    off_t in = 0;
    off_t out = 0;
    for (;;) {
        const ssize_t got = ::copy_file_range(from, &in, to, &out, std::size_t{1} << 30, 0);
        if (got == 0) return true;
        if (got > 0) continue;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) {
            return false;
        }
        break;  // not offered between these files: copy through memory
    }
    std::vector<unsigned char> chunk(std::size_t{1} << 20);
    for (;;) {
        const ssize_t got = ::pread(from, chunk.data(), chunk.size(), in);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::pwrite(to, chunk.data() + done, static_cast<std::size_t>(got - done), out);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
            out += put;
        }
        in += got;
    }
}

// Temporaries for the new content and for kept copies being made: a fixed
// prefix and 8 random letters, short enough for any folder whatever the
// length of the target's name.
constexpr char kNewPrefix[] = ".dibnew";
constexpr std::size_t kTempNameLength = sizeof kNewPrefix - 1 + 8;

std::string RandomLetters() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        bits = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(now.tv_sec) ^
               (static_cast<std::uint64_t>(::gettid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    }
    std::string letters;
    for (int i = 0; i < 8; ++i, bits /= sizeof kLetters - 1) letters += kLetters[bits % (sizeof kLetters - 1)];
    return letters;
}

// Tries `attempt` with fresh names `prefix` + 8 random letters + `suffix`
// while the name is taken (EEXIST); `name` is the one that worked.
template <class Attempt>
bool WithFreshName(const std::string& prefix, const char* suffix, std::string& name, Attempt attempt) {
    for (int tries = 0; tries < 100; ++tries) {
        name = prefix + RandomLetters() + suffix;
        if (attempt(name)) return true;
        if (errno != EEXIST) break;
    }
    name.clear();
    return false;
}

constexpr int kCreateFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// Opens a folder, readable where allowed so that it can be flushed.
UniqueFd OpenFolder(int at, const std::string& folder) {
    int fd = ::openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::openat(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return UniqueFd(fd);
}

// Whether the folder `dir` takes new names but lets none go (chattr +a):
// a temporary made there could never be renamed or removed. A folder that
// cannot tell (no such flags, or not readable) counts as an ordinary one.
bool IsAppendOnly(int dir) {
    int flags = 0;
    return ::ioctl(dir, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
}

// Whether unnamed files made here can be given a name later: linking one
// goes through /proc.
bool CanNameUnnamedFiles() {
    return ::access("/proc/self/fd", X_OK) == 0;
}

// The rule the kernel applies with fs.protected_regular=2 and
// fs.protected_fifos=2, applied here whatever the settings: an existing
// regular file or FIFO in a sticky folder that others may write, owned
// neither by the user nor by the folder's owner, was planted by another
// user and is not written.
bool IsPlanted(const struct stat& folder, const struct stat& file) {
    if (!S_ISREG(file.st_mode) && !S_ISFIFO(file.st_mode)) return false;
    if ((folder.st_mode & S_ISVTX) == 0 || (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
    return file.st_uid != ::geteuid() && file.st_uid != folder.st_uid;
}

// ---- Stale temporaries ----

// Whether `name` is one of the named temporaries saves make.
bool IsTemporaryName(const char* name) {
    return std::strncmp(name, kNewPrefix, sizeof kNewPrefix - 1) == 0 && std::strlen(name) == kTempNameLength;
}

// How old a temporary must be before a later save takes it for stale: one
// just made is locked only a moment after it appears.
constexpr time_t kStaleSeconds = 60;

// Removes the user's own named temporaries in the folder `dir` that a
// killed save left: old ones that no running save holds locked. Each folder
// is swept once per process.
void SweepStaleTemporaries(int dir) {
    struct stat folder {};
    if (::fstat(dir, &folder) != 0) return;
    static std::mutex mutex;
    static std::set<std::pair<dev_t, ino_t>> swept;
    {
        std::lock_guard lock(mutex);
        if (!swept.emplace(folder.st_dev, folder.st_ino).second) return;
    }
    const int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* list = ::fdopendir(listFd);
    if (list == nullptr) {
        ::close(listFd);
        return;
    }
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(list)) {
        if (!IsTemporaryName(entry->d_name)) continue;
        UniqueFd fd(::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {}, named {};
        if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            now - st.st_mtime < kStaleSeconds || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        // Still the file that was locked: removed.
        if (::fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
            named.st_ino == st.st_ino) {
            ::unlinkat(dir, entry->d_name, 0);
        }
    }
    ::closedir(list);
}

// ---- Attributes a replacement carries over ----

constexpr char kAccessList[] = "system.posix_acl_access";

// The names of the extended attributes of `fd`.
bool ListAttributes(int fd, std::vector<std::string>& names) {
    std::vector<char> list;
    for (;;) {
        if (const int failure = attributeListingFailure.load(); failure != 0) {
            errno = failure;
            return false;
        }
        // A file system that cannot list them (ENOTSUP included, as sshfs or
        // NFS without them, whose server may still apply the folder's
        // default access list to a new file) cannot say what would be lost.
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) return false;
        list.resize(static_cast<std::size_t>(size) + 1);
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(std::strlen(list.data() + at)) + 1) {
                names.emplace_back(list.data() + at);
            }
            return true;
        }
        if (errno != ERANGE) return false;  // ERANGE: a name was added meanwhile
    }
}

bool CopyAttribute(int from, int to, const std::string& name) {
    std::vector<char> value;
    for (;;) {
        const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.resize(static_cast<std::size_t>(size) + 1);
        const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (got >= 0) return ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) == 0;
        if (errno != ERANGE) return false;
    }
}

// Gives the new file `to` exactly the access list (none when `from` has
// none, so one inherited from the folder's default list goes) and the user
// attributes of `from`. False when that fails, when the attributes of
// `from` cannot be listed, or when `from` carries an attribute that cannot
// be given to another file: then the old file is written in place. The security label and file capabilities are left out:
// a new file gets its own label from the system's policy, and any write
// clears capabilities.
bool CarryAttributes(int from, int to) {
    std::vector<std::string> names;
    if (!ListAttributes(from, names)) return false;
    bool hasAccessList = false;
    for (const std::string& name : names) {
        if (name == "security.selinux" || name == "security.capability") continue;
        if (name != kAccessList && !name.starts_with("user.")) return false;
        if (!CopyAttribute(from, to, name)) return false;
        hasAccessList = hasAccessList || name == kAccessList;
    }
    return hasAccessList || ::fremovexattr(to, kAccessList) == 0 || errno == ENODATA || errno == ENOTSUP;
}

// ---- The parts ----

// A new file in the folder `dir`, written before it gets its final name:
// unnamed where the file system offers that and the running system lets it
// be named later (/proc), else under a short temporary name, locked while
// it lives so that a later save can tell a stale one from one being
// written. It removes itself when it goes unless it was put in place. In an
// append-only folder no named temporary is made: it could never go again.
class TempFile {
public:
    TempFile() = default;
    ~TempFile() {
        if (!name_.empty()) ::unlinkat(dir_, name_.c_str(), 0);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool Create(int dir, mode_t mode) {
        dir_ = dir;
        if (CanNameUnnamedFiles()) fd_.Reset(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (!fd_) {
            if (IsAppendOnly(dir)) {
                errno = EPERM;
                return false;
            }
            WithFreshName(kNewPrefix, "", name_, [&](const std::string& name) {
                fd_.Reset(::openat(dir, name.c_str(), kCreateFlags, mode));
                return static_cast<bool>(fd_);
            });
            if (fd_) {
                ::flock(fd_.Get(), LOCK_EX | LOCK_NB);
                named_ = true;
            }
        }
        return static_cast<bool>(fd_);
    }
    int Fd() const { return fd_.Get(); }
    bool Close() { return fd_.Close(); }
    // Whether it had to be made under a temporary name.
    bool WasNamed() const { return named_; }

    // Gives the file the name `name` unless that name is taken (EEXIST).
    bool PlaceAs(const std::string& name) {
        if (name_.empty()) return Link(name);
        if (::renameat2(dir_, name_.c_str(), dir_, name.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS) return false;
            // A file system without the flag: a link never replaces either.
            if (::linkat(dir_, name_.c_str(), dir_, name.c_str(), 0) != 0) return false;
            ::unlinkat(dir_, name_.c_str(), 0);
        }
        name_.clear();
        return true;
    }
    // Gives an unnamed file a temporary name, which RenameOver needs.
    bool Name() {
        return !name_.empty() || WithFreshName(kNewPrefix, "", name_, [&](const std::string& name) { return Link(name); });
    }
    // Puts the named file in place of `name`, whatever is there.
    bool RenameOver(const std::string& name) {
        if (!Name() || ::renameat(dir_, name_.c_str(), dir_, name.c_str()) != 0) return false;
        name_.clear();
        return true;
    }

private:
    bool Link(const std::string& name) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
        return ::linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }

    int dir_ = -1;
    UniqueFd fd_;
    std::string name_;  // empty while unnamed or once in place
    bool named_ = false;
};

// A copy of a file's old content, on disk before the file is cut to be
// written in place. It is made under a temporary name (or unnamed) and
// given its final name only once it is whole and flushed, so a kill while
// it is made never leaves a cut copy under that name. It removes itself
// when it goes, unless putting it back failed: then it is the one whole
// version left and stays.
class KeptCopy {
public:
    KeptCopy() = default;
    ~KeptCopy() {
        if (!name_.empty() && !stays_) ::unlinkat(dir_.Get(), name_.c_str(), 0);
    }
    KeptCopy(const KeptCopy&) = delete;
    KeptCopy& operator=(const KeptCopy&) = delete;

    // Copies the content of `old`, named `name` in the folder `dir`: beside
    // it as KeptCopyName(name), where a user looks after a crash; an earlier
    // copy there is never replaced. Where the folder refuses that name, is
    // full or append-only, in $TMPDIR, then /tmp. When none takes it, errno
    // says why the folder beside refused: that is the cause the user can
    // act on.
    bool Make(int old, int dir, const std::string& name) {
        int besideError = ENAMETOOLONG;
        if (const std::string beside = KeptCopyName(name); beside.size() <= NAME_MAX) {
            UniqueFd folder = OpenFolder(dir, ".");
            if (folder && IsAppendOnly(folder.Get())) {
                besideError = EPERM;  // a copy there could never go again
            } else if (Try(old, std::move(folder), [&](std::string& kept) {
                           kept = beside;
                           return false;  // never another name
                       })) {
                return true;
            } else {
                besideError = errno;
            }
        }
        const char* tmp = std::getenv("TMPDIR");
        const std::string stem = name.substr(0, 200) + ".";
        for (const char* folder : {tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "/tmp"}) {
            if (Try(old, OpenFolder(AT_FDCWD, folder), [&](std::string& kept) {
                    // The name is taken once the copy is whole, so a fresh
                    // one is tried there while taken.
                    kept = stem + RandomLetters() + ".dibold";
                    return true;
                })) {
                elsewhere_ = folder;
                if (!elsewhere_.ends_with('/')) elsewhere_ += '/';
                elsewhere_ += name_;
                return true;
            }
        }
        errno = besideError;
        return false;
    }

    // The copy's path when it went to $TMPDIR or /tmp, else empty.
    const std::string& Elsewhere() const { return elsewhere_; }

    // Puts the old content back into `old`.
    void Restore(int old) {
        if (!temp_ || temp_->Fd() < 0) return;
        stays_ = !(::ftruncate(old, 0) == 0 && CopyContent(temp_->Fd(), old) && Fsync(old));
    }

private:
    // Makes the copy in `dir`, fills and flushes it, then gives it the name
    // `choose` picks; `choose` returns whether its names are fresh ones,
    // tried up to 100 times while taken (a fixed name that is taken fails).
    // A copy that could not be made whole goes at once.
    template <class Choose>
    bool Try(int old, UniqueFd dir, Choose choose) {
        if (!dir) return false;
        auto temp = std::make_unique<TempFile>();
        if (!temp->Create(dir.Get(), 0600)) return false;
        // Held locked while this save lives, so that no other save names it
        // as one an earlier save left (FindEarlierCopy).
        ::flock(temp->Fd(), LOCK_EX | LOCK_NB);
        if (!CopyContent(old, temp->Fd()) || !Fsync(temp->Fd())) return false;
        std::string name;
        for (int tries = 0; tries < 100; ++tries) {
            const bool fresh = choose(name);
            if (temp->PlaceAs(name)) {
                dir_ = std::move(dir);
                temp_ = std::move(temp);
                name_ = std::move(name);
                return true;
            }
            if (errno != EEXIST || !fresh) break;
        }
        return false;
    }

    UniqueFd dir_;
    std::unique_ptr<TempFile> temp_;  // borrows dir_; open after it is named
    std::string name_;
    std::string elsewhere_;
    bool stays_ = false;
};

// An existing regular file, open for writing: read and write where allowed,
// otherwise write only. Opening it asks the kernel exactly what a plain
// write may do (permissions, read-only mounts, immutable files).
struct OldFile {
    UniqueFd fd;
    bool readable = false;
    struct stat st {};
};

// ---- The cases ----

// Before Open, and after a failed Open.
struct Closed {
    int Fd() const { return -1; }
    bool Commit() { return false; }
};

// A new file: written unnamed and given its name once whole. The kernel
// gives it the mode and group a plain create would (umask or the folder's
// default access list, the folder's group when the folder says so).
class NewFile {
public:
    NewFile(int dir, std::string name, bool keepExisting)
        : dir_(dir), name_(std::move(name)), keepExisting_(keepExisting) {}
    ~NewFile() {
        if (direct_) ::unlinkat(dir_, name_.c_str(), 0);
    }
    bool Open() {
        if (temp_.Create(dir_, 0666)) return true;
        if (errno != EPERM || !IsAppendOnly(dir_)) return false;
        // An append-only folder where no unnamed file can be named: written
        // under its name, as a plain write would.
        direct_.Reset(::openat(dir_, name_.c_str(), (kCreateFlags & ~O_RDWR) | O_WRONLY, 0666));
        return static_cast<bool>(direct_);
    }
    int Fd() const { return direct_ ? direct_.Get() : temp_.Fd(); }
    bool Commit() {
        if (direct_) return direct_.Close();
        // Nothing old can be lost, so nothing is forced to disk.
        if (temp_.PlaceAs(name_)) {
            if (temp_.Close()) return Done();
            ::unlinkat(dir_, name_.c_str(), 0);  // the close reported a lost write
            return false;
        }
        // Created by someone else meanwhile: kept when asked, else replaced,
        // as a plain write would have truncated it.
        if (errno != EEXIST || keepExisting_ || IsAppendOnly(dir_)) return false;
        return temp_.Name() && temp_.Close() && temp_.RenameOver(name_) && Done();
    }

private:
    bool Done() {
        if (temp_.WasNamed()) SweepStaleTemporaries(dir_);
        return true;
    }

    int dir_;
    std::string name_;
    bool keepExisting_;
    TempFile temp_;
    UniqueFd direct_;  // the file under its own name, in an append-only folder
};

// An existing file, written in place after a copy of its old content is
// kept; the copy is put back when the save does not end in Commit.
class InPlace {
public:
    InPlace(int dir, std::string name, OldFile old) : dir_(dir), name_(std::move(name)), old_(std::move(old)) {}
    ~InPlace() {
        if (cut_ && !done_) kept_.Restore(old_.fd.Get());
    }
    bool Open() {
        // An old file that may be written but not read cannot be copied: it
        // is written as a plain write would, with nothing to put back.
        if (old_.readable && !kept_.Make(old_.fd.Get(), dir_, name_)) return false;
        // When nothing could be cut, the old file is whole and its copy goes.
        cut_ = ::ftruncate(old_.fd.Get(), 0) == 0;
        return cut_;
    }
    int Fd() const { return old_.fd.Get(); }
    // The path of the kept copy when its folder is not the target's.
    std::string KeptElsewhere() const { return kept_.Elsewhere(); }
    bool Commit() {
        // The new content is on disk before the copy of the old one goes.
        done_ = Fsync(old_.fd.Get());
        return done_;
    }

private:
    int dir_;
    std::string name_;
    OldFile old_;
    KeptCopy kept_;
    bool cut_ = false;
    bool done_ = false;
};

// An existing file with one link, replaced by a new file written beside it.
class Replacement {
public:
    Replacement(int dir, std::string name, OldFile& old) : dir_(dir), name_(std::move(name)), old_(old) {}
    // Fails where the new file cannot be made as the old one (the folder
    // refuses a new file, an owner, group or attribute that cannot be given):
    // the old file is then written in place.
    bool Open() {
        // Private while it is written; the old file's access list, attributes
        // and mode are set once owner and group are, the mode last so that it
        // ends exactly the old one.
        struct stat st {};
        const struct stat& old = old_.st;
        return temp_.Create(dir_, 0600) && ::fstat(temp_.Fd(), &st) == 0 &&
               ((st.st_uid == old.st_uid && st.st_gid == old.st_gid) ||
                ::fchown(temp_.Fd(), old.st_uid, old.st_gid) == 0) &&
               CarryAttributes(old_.fd.Get(), temp_.Fd()) && ::fchmod(temp_.Fd(), old.st_mode & 07777) == 0;
    }
    int Fd() const { return temp_.Fd(); }
    bool Commit() {
        // The new content is on disk before a name points at it ...
        if (!Fsync(temp_.Fd()) || !temp_.Name()) return false;
        if (!temp_.RenameOver(name_)) {
            if (errno != EPERM && errno != EACCES && errno != EBUSY) return false;
            // The folder refuses the rename, or the target is a mount point
            // (a file bound over another, EBUSY): written in place after all.
            InPlace inPlace(dir_, name_, std::move(old_));
            return inPlace.Open() && CopyContent(temp_.Fd(), inPlace.Fd()) && inPlace.Commit();
        }
        // ... and the rename is on disk before the save reports success. A
        // folder that may not be read cannot be flushed on its own; its whole
        // file system is. Neither result can undo the rename any more.
        if (::fsync(dir_) != 0 && errno == EBADF) ::syncfs(temp_.Fd());
        if (temp_.WasNamed()) SweepStaleTemporaries(dir_);
        return true;  // flushed already: closing has nothing left to report
    }

private:
    int dir_;
    std::string name_;
    OldFile& old_;  // the save's, kept for the fall-back to InPlace
    TempFile temp_;
};

// A FIFO or a device, written straight through.
class Stream {
public:
    explicit Stream(UniqueFd out) : out_(std::move(out)) {}
    int Fd() const { return out_.Get(); }
    bool Commit() { return out_.Close(); }

private:
    UniqueFd out_;
};

}  // namespace

void SetAttributeListingFailure(int error) {
    attributeListingFailure.store(error);
}

struct AtomicFile::Save {
    OldFile old;  // an existing regular file, for Replacement and InPlace
    std::variant<Closed, NewFile, Replacement, InPlace, Stream> save;
};

// ---- The save ----

AtomicFile::AtomicFile(std::string target, int at, Existing existing)
    : target_(std::move(target)), at_(at), existing_(existing) {}

AtomicFile::~AtomicFile() = default;

bool AtomicFile::Open() {
    save_.reset();
    dir_.Reset();
    earlierCopy_.clear();
    keptElsewhere_.clear();
    failed_ = false;
    metProtected_ = false;
    // A name that ends in a slash names a folder.
    if (target_.empty() || target_.back() == '/') return false;
    ResolvedPath path;
    if (!ResolvePath(target_, path, at_)) return false;
    if (path.entry && S_ISDIR(path.st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (path.entry && existing_ == Existing::Keep) {
        errno = EEXIST;
        return false;
    }
    dir_ = OpenFolder(path.folder.Get(), ".");
    if (!dir_) return false;
    save_ = std::make_unique<Save>();
    if (path.entry) FindEarlierCopy(path.name);
    const bool opened =
        path.entry ? OpenExisting(path.name)
                   : save_->save.emplace<NewFile>(dir_.Get(), std::move(path.name), existing_ == Existing::Keep).Open();
    if (!opened) save_.reset();  // whatever was made goes
    return opened;
}

void AtomicFile::FindEarlierCopy(const std::string& name) {
    // Named only when it is the user's own regular file that no running save
    // holds: each save holds its copy locked from the moment it is made, so
    // one that can be locked was left by a save that ended without removing
    // it (a kill, a crash). A copy another user planted, or one a save of
    // the same target running now is using, is not the user's to be told of.
    std::string kept = KeptCopyName(name);
    if (kept.size() > NAME_MAX) return;
    UniqueFd fd(::openat(dir_.Get(), kept.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {}, named {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) {
        return;
    }
    // Still there under that name once locked: not a copy its save removed
    // just before letting it go.
    if (::fstat(fd.Get(), &st) != 0 || st.st_nlink == 0 ||
        ::fstatat(dir_.Get(), kept.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino) {
        return;
    }
    earlierCopy_ = std::move(kept);
}

bool AtomicFile::OpenExisting(const std::string& name) {
    const int flags = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    OldFile& old = save_->old;
    struct stat folder {};
    if (::fstat(dir_.Get(), &folder) != 0) return false;
    // Checked before the file is opened (opening a FIFO tells its reader)
    // and again on what was opened, in case it was swapped meanwhile.
    const auto planted = [&folder](const struct stat& st) {
        if (!IsPlanted(folder, st)) return false;
        errno = EACCES;
        return true;
    };
    if (::fstatat(dir_.Get(), name.c_str(), &old.st, AT_SYMLINK_NOFOLLOW) != 0 || planted(old.st)) return false;
    if (!S_ISREG(old.st.st_mode)) {
        // A FIFO nobody reads is refused rather than waited on.
        UniqueFd out(::openat(dir_.Get(), name.c_str(), O_WRONLY | O_NONBLOCK | flags));
        struct stat st {};
        if (!out || ::fstat(out.Get(), &st) != 0 || planted(st) || IsProtected(st)) return false;
        const int status = ::fcntl(out.Get(), F_GETFL);
        if (status < 0 || ::fcntl(out.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) return false;
        save_->save.emplace<Stream>(std::move(out));
        return true;
    }
    old.fd.Reset(::openat(dir_.Get(), name.c_str(), O_RDWR | flags));
    old.readable = static_cast<bool>(old.fd);
    if (!old.fd && errno == EACCES) old.fd.Reset(::openat(dir_.Get(), name.c_str(), O_WRONLY | flags));
    if (!old.fd || ::fstat(old.fd.Get(), &old.st) != 0 || planted(old.st) || IsProtected(old.st)) return false;
    if (!S_ISREG(old.st.st_mode)) {
        errno = EACCES;  // swapped for something else meanwhile
        return false;
    }
    // An append-only folder takes the new file but never lets the rename
    // replace the old one, nor a temporary go again: the file is written in
    // place before anything is made there.
    if (old.st.st_nlink == 1 && !IsAppendOnly(dir_.Get()) &&
        save_->save.emplace<Replacement>(dir_.Get(), name, old).Open()) {
        return true;
    }
    save_->save.emplace<Closed>();  // a replacement half made goes first
    if (!save_->save.emplace<InPlace>(dir_.Get(), name, std::move(old)).Open()) return false;
    keptElsewhere_ = std::get<InPlace>(save_->save).KeptElsewhere();
    return true;
}

bool AtomicFile::IsProtected(const struct stat& st) {
    metProtected_ = protect_ && static_cast<std::uint64_t>(st.st_dev) == protectedDevice_ &&
                    static_cast<std::uint64_t>(st.st_ino) == protectedInode_;
    if (metProtected_) errno = EEXIST;
    return metProtected_;
}

bool AtomicFile::Write(const void* data, std::size_t size) {
    if (!save_ || failed_) return false;
    const int fd = std::visit([](const auto& save) { return save.Fd(); }, save_->save);
    if (fd < 0 || !WriteAll(fd, static_cast<const unsigned char*>(data), size)) failed_ = true;
    return !failed_;
}

KernelCopy CopyFileRange(int from, std::uint64_t offset, int to, std::size_t length) {
    auto in = static_cast<off_t>(offset);
    bool copiedAny = false;
    while (length > 0) {
        const ssize_t got =
            ::copy_file_range(from, &in, to, nullptr, std::min<std::size_t>(length, std::size_t{1} << 30), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && !copiedAny &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
            return KernelCopy::NotOffered;
        }
        if (got == 0) return KernelCopy::SourceEnded;
        if (got < 0) return KernelCopy::Failed;
        copiedAny = true;
        length -= static_cast<std::size_t>(got);
    }
    return KernelCopy::Copied;
}

AtomicFile::CopyResult AtomicFile::CopyFrom(int fd, std::uint64_t offset, std::size_t length) {
    if (!save_ || failed_) return CopyResult::Failed;
    const int to = std::visit([](const auto& save) { return save.Fd(); }, save_->save);
    if (to < 0) return CopyResult::Failed;
    const KernelCopy copied = CopyFileRange(fd, offset, to, length);
    failed_ = copied == KernelCopy::SourceEnded || copied == KernelCopy::Failed;
    return copied;
}

bool AtomicFile::CopyAllFrom(int fd, std::uint64_t offset, std::size_t length) {
    switch (CopyFrom(fd, offset, length)) {
        case CopyResult::Copied:
            return true;
        case CopyResult::NotOffered:
            break;
        case CopyResult::SourceEnded:
        case CopyResult::Failed:
            return false;
    }
    std::vector<unsigned char> chunk(std::min<std::size_t>(length, std::size_t{1} << 20));
    while (length > 0) {
        const ssize_t got = ::pread(fd, chunk.data(), std::min(chunk.size(), length), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || !Write(chunk.data(), static_cast<std::size_t>(got))) return false;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

bool AtomicFile::Commit() {
    const bool done = save_ && !failed_ && std::visit([](auto& save) { return save.Commit(); }, save_->save);
    // Whatever happened, the case's parts clean up as they go: a temporary
    // that was not put in place is removed, a kept copy is removed once the
    // new content is on disk and put back otherwise.
    save_.reset();
    dir_.Reset();
    return done;
}
