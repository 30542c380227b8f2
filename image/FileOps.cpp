#include "FileOps.h"

#include <fcntl.h>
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
#include <filesystem>
#include <utility>
#include <vector>

#include "DibImage.h"

bool ContainsBmpExtension(std::string_view name) {
    static constexpr char kExt[] = ".bmp";
    if (name.size() < 4) return false;
    for (std::size_t i = 0; i + 4 <= name.size(); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < 4 && match; ++k) {
            char c = name[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            match = c == kExt[k];
        }
        if (match) return true;
    }
    return false;
}

std::string CompleteBmpName(std::string fileName) {
    if (!ContainsBmpExtension(fileName)) fileName += ".bmp";
    return fileName;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (!path.empty() && path.back() != std::filesystem::path::preferred_separator) {
        path += std::filesystem::path::preferred_separator;
    }
    return path + name;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

InputFile::OpenResult InputFile::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return OpenResult::Missing;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return OpenResult::NotAFile;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return OpenResult::Ok;
}

std::size_t InputFile::ReadAt(std::uint64_t offset, void* data, std::size_t size) const {
    auto* out = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        // Linux reads at most about 2 GiB per call.
        const std::size_t want = std::min<std::size_t>(size - done, std::size_t{1} << 30);
        const ssize_t got = ::pread(fd_, out + done, want, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::Close() {
    if (fd_ < 0) return true;
    // The descriptor is gone after close, whatever it reports.
    return ::close(std::exchange(fd_, -1)) == 0;
}

namespace {

// How many links one save follows at most, as the kernel for one lookup.
constexpr int kMaxLinksFollowed = 40;
// Temporaries: a fixed prefix and 8 random letters, short enough for any
// folder whatever the length of the target's name.
constexpr char kNewPrefix[] = ".dibnew";
constexpr char kKeptPrefix[] = ".dibold";

std::string ShortName(const char* prefix) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        bits = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(now.tv_sec) ^
               (static_cast<std::uint64_t>(::gettid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    }
    std::string name = prefix;
    for (int i = 0; i < 8; ++i) {
        name += kLetters[bits % (sizeof kLetters - 1)];
        bits /= sizeof kLetters - 1;
    }
    return name;
}

// Creates a new file of a fresh short name in `dir`.
UniqueFd CreateNamed(int dir, const char* prefix, mode_t mode, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = ShortName(prefix);
        const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EEXIST) break;
    }
    name.clear();
    return UniqueFd();
}

// An unnamed file in `dir`, where the file system offers them and the
// running system lets it be named later.
UniqueFd CreateUnnamed(int dir, mode_t mode) {
    if (::access("/proc/self/fd", X_OK) != 0) return UniqueFd();
    return UniqueFd(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
}

// Gives the unnamed file `fd` the name `name` in `dir`.
bool LinkUnnamed(int fd, int dir, const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Splits a path into its folder and its last name: "a/b" into "a" and "b",
// "b" into "." and "b", "/b" into "/" and "b". A path that ends in a slash
// names a folder and is refused.
bool SplitPath(const std::string& path, std::string& folder, std::string& name) {
    if (path.empty() || path.back() == '/') return false;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder.assign(1, '.');
        name = path;
    } else {
        folder.assign(path, 0, slash == 0 ? 1 : slash);  // "/" for a name at the root
        name.assign(path, slash + 1);
    }
    return true;
}

// Opens a folder (links in its path followed as the kernel follows them),
// readable where allowed so that it can be flushed.
UniqueFd OpenFolder(int at, const std::string& folder) {
    int fd = ::openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::openat(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return UniqueFd(fd);
}

bool ReadLink(int dir, const std::string& name, std::string& text) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t got = ::readlinkat(dir, name.c_str(), buffer.data(), buffer.size());
        if (got < 0) return false;
        if (static_cast<std::size_t>(got) < buffer.size()) {
            text.assign(buffer.data(), static_cast<std::size_t>(got));
            return true;
        }
        if (buffer.size() > PATH_MAX) return false;
        buffer.resize(buffer.size() * 2);
    }
}

// The rule the kernel applies with fs.protected_symlinks, applied here
// whatever the setting: a link in a sticky, world-writable folder is
// followed only by its owner, or when it belongs to the folder's owner.
// Otherwise another user could plant a link where the user is about to save
// and have the save replace a file of the user's choosing.
bool MayFollow(const struct stat& folder, const struct stat& link) {
    if (link.st_uid == ::geteuid()) return true;
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return folder.st_uid == link.st_uid;
}

// Whether the file carries extended attributes (an access list, user
// attributes) that a new file would not get. The security label is left
// out: a new file gets its own from the system's policy.
bool HasOwnAttributes(int fd) {
    char names[1024];
    const ssize_t size = ::flistxattr(fd, names, sizeof names);
    if (size < 0) return errno == ERANGE;  // ERANGE: more names than fit
    for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        if (std::strcmp(names + at, "security.selinux") != 0) return true;
    }
    return false;
}

bool Fsync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        // Linux writes at most about 2 GiB per call.
        const ssize_t put = ::write(fd, bytes, std::min<std::size_t>(size, std::size_t{1} << 30));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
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

}  // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Resolve() {
    std::string folder;
    std::string name;
    if (!SplitPath(target_, folder, name)) return false;
    UniqueFd dir = OpenFolder(AT_FDCWD, folder);
    if (!dir) return false;
    for (int followed = 0;; ++followed) {
        struct stat st {};
        if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return false;
            exists_ = false;  // a missing name, or a dangling link's target: created
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (S_ISDIR(st.st_mode)) return false;
            exists_ = true;
            break;
        }
        struct stat folderStat {};
        if (followed == kMaxLinksFollowed || ::fstat(dir.Get(), &folderStat) != 0 || !MayFollow(folderStat, st)) {
            return false;
        }
        // The link's text names a file relative to the link's own folder.
        std::string text;
        if (!ReadLink(dir.Get(), name, text) || !SplitPath(text, folder, name)) return false;
        UniqueFd next = OpenFolder(dir.Get(), folder);
        if (!next) return false;
        dir = std::move(next);
    }
    dir_ = std::move(dir);
    name_ = std::move(name);
    return true;
}

bool AtomicFile::Open() {
    Discard();
    failed_ = false;
    if (!Resolve()) return false;
    if (exists_) return OpenExisting();
    // A new file: the kernel gives it the mode and group a plain create
    // would (umask or the folder's default access list, the folder's group
    // when the folder says so).
    temp_ = CreateUnnamed(dir_.Get(), 0666);
    if (!temp_) temp_ = CreateNamed(dir_.Get(), kNewPrefix, 0666, tempName_);
    if (!temp_) return false;
    mode_ = Mode::Create;
    return true;
}

bool AtomicFile::OpenExisting() {
    // Opening the old file for writing asks the kernel exactly what a plain
    // write may do (permissions, read-only mounts, immutable files).
    const int flags = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    struct stat st {};
    if (::fstatat(dir_.Get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        // A device or a FIFO is written straight through, as a plain write
        // would; a FIFO nobody reads is refused rather than waited on.
        old_.Reset(::openat(dir_.Get(), name_.c_str(), O_WRONLY | O_NONBLOCK | flags));
        if (!old_) return false;
        const int status = ::fcntl(old_.Get(), F_GETFL);
        if (status < 0 || ::fcntl(old_.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) return false;
        mode_ = Mode::Stream;
        return true;
    }
    old_.Reset(::openat(dir_.Get(), name_.c_str(), O_RDWR | flags));
    oldReadable_ = static_cast<bool>(old_);
    if (!old_ && errno == EACCES) old_.Reset(::openat(dir_.Get(), name_.c_str(), O_WRONLY | flags));
    if (!old_) return false;
    if (::fstat(old_.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    oldUid_ = st.st_uid;
    oldGid_ = st.st_gid;
    oldMode_ = st.st_mode & 07777;
    if (st.st_nlink == 1 && !HasOwnAttributes(old_.Get()) && StageReplacement()) {
        mode_ = Mode::Replace;
        return true;
    }
    return StartInPlace();
}

bool AtomicFile::StageReplacement() {
    // Private while it is written; the old file's mode is set once owner and
    // group are.
    std::string name;
    UniqueFd fd = CreateUnnamed(dir_.Get(), 0600);
    if (!fd) fd = CreateNamed(dir_.Get(), kNewPrefix, 0600, name);
    if (!fd) return false;  // the folder refuses a new file
    struct stat st {};
    const bool kept = ::fstat(fd.Get(), &st) == 0 &&
                      ((st.st_uid == oldUid_ && st.st_gid == oldGid_) || ::fchown(fd.Get(), oldUid_, oldGid_) == 0) &&
                      ::fchmod(fd.Get(), oldMode_) == 0;
    if (!kept) {
        if (!name.empty()) ::unlinkat(dir_.Get(), name.c_str(), 0);
        return false;
    }
    temp_ = std::move(fd);
    tempName_ = std::move(name);
    return true;
}

bool AtomicFile::KeepOldContent() {
    // An old file that may be written but not read cannot be copied: it is
    // written as a plain write would, with nothing to put back.
    if (!oldReadable_) return true;
    // The copy is named, so that it survives a crash in the middle of the
    // write, and private to the user.
    UniqueFd dir = OpenFolder(dir_.Get(), ".");
    if (dir) kept_ = CreateNamed(dir.Get(), kKeptPrefix, 0600, keptName_);
    if (!kept_) {
        const char* tmp = std::getenv("TMPDIR");
        for (const char* folder : {tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "/tmp"}) {
            dir = OpenFolder(AT_FDCWD, folder);
            if (dir) kept_ = CreateNamed(dir.Get(), kKeptPrefix, 0600, keptName_);
            if (kept_) break;
        }
    }
    if (!kept_) return false;
    keptDir_ = std::move(dir);
    // On disk before the old content is cut.
    if (!CopyContent(old_.Get(), kept_.Get()) || !Fsync(kept_.Get())) {
        DropKeptCopy();
        return false;
    }
    return true;
}

bool AtomicFile::StartInPlace() {
    if (!KeepOldContent()) return false;
    if (::ftruncate(old_.Get(), 0) != 0) {
        // Nothing was cut: the old file is whole and its copy not needed.
        DropKeptCopy();
        return false;
    }
    mode_ = Mode::InPlace;
    return true;
}

bool AtomicFile::Write(const void* data, std::size_t size) {
    if (mode_ == Mode::Closed || failed_) return false;
    const int fd = mode_ == Mode::InPlace || mode_ == Mode::Stream ? old_.Get() : temp_.Get();
    if (!WriteAll(fd, static_cast<const unsigned char*>(data), size)) failed_ = true;
    return !failed_;
}

AtomicFile::CopyResult AtomicFile::CopyFrom(int fd, std::uint64_t offset, std::size_t length) {
    if (mode_ == Mode::Closed || failed_) return CopyResult::Failed;
    const int to = mode_ == Mode::InPlace || mode_ == Mode::Stream ? old_.Get() : temp_.Get();
    auto in = static_cast<off_t>(offset);
    bool copiedAny = false;
    while (length > 0) {
        // The output's own position moves, as a write would move it.
        const ssize_t got = ::copy_file_range(fd, &in, to, nullptr, std::min<std::size_t>(length, std::size_t{1} << 30), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && !copiedAny &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
            return CopyResult::NotOffered;
        }
        failed_ = got <= 0;
        if (got == 0) return CopyResult::SourceEnded;
        if (got < 0) return CopyResult::Failed;
        copiedAny = true;
        length -= static_cast<std::size_t>(got);
    }
    return CopyResult::Copied;
}

bool AtomicFile::Commit() {
    bool done = false;
    if (!failed_) {
        switch (mode_) {
            case Mode::Closed: break;
            case Mode::Create: done = CommitCreate(); break;
            case Mode::Replace: done = CommitReplace(); break;
            case Mode::InPlace: done = FinishInPlace(); break;
            case Mode::Stream: done = old_.Close(); break;
        }
    }
    if (!done) {
        Discard();
        return false;
    }
    mode_ = Mode::Closed;
    old_.Reset();
    temp_.Reset();
    dir_.Reset();
    return true;
}

bool AtomicFile::NameUnnamed() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ShortName(kNewPrefix);
        if (LinkUnnamed(temp_.Get(), dir_.Get(), name)) {
            tempName_ = std::move(name);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool AtomicFile::CommitCreate() {
    // Nothing old can be lost, so nothing is forced to disk.
    if (tempName_.empty()) {
        if (LinkUnnamed(temp_.Get(), dir_.Get(), name_)) {
            if (temp_.Close()) return true;
            ::unlinkat(dir_.Get(), name_.c_str(), 0);
            return false;
        }
        // Created by someone else meanwhile: replaced, as a plain write
        // would have truncated it.
        if (errno != EEXIST || !NameUnnamed()) return false;
    }
    if (!temp_.Close() || ::renameat(dir_.Get(), tempName_.c_str(), dir_.Get(), name_.c_str()) != 0) return false;
    tempName_.clear();
    return true;
}

bool AtomicFile::CommitReplace() {
    // The new content is on disk before a name points at it ...
    if (!Fsync(temp_.Get())) return false;
    if (tempName_.empty() && !NameUnnamed()) return false;
    if (::renameat(dir_.Get(), tempName_.c_str(), dir_.Get(), name_.c_str()) != 0) {
        if (errno != EPERM && errno != EACCES) return false;
        return ReplaceInPlace();  // the folder refuses the rename
    }
    tempName_.clear();
    // ... and the rename is on disk before the save reports success. A
    // folder that may not be read cannot be flushed on its own; its whole
    // file system is. Neither result can undo the rename any more.
    if (::fsync(dir_.Get()) != 0 && errno == EBADF) ::syncfs(temp_.Get());
    temp_.Reset();  // flushed already: closing has nothing left to report
    return true;
}

bool AtomicFile::ReplaceInPlace() {
    ::unlinkat(dir_.Get(), tempName_.c_str(), 0);
    tempName_.clear();
    if (!StartInPlace()) return false;
    if (!CopyContent(temp_.Get(), old_.Get())) return false;
    temp_.Reset();
    return FinishInPlace();
}

bool AtomicFile::FinishInPlace() {
    // The new content is on disk before the copy of the old one goes.
    if (!Fsync(old_.Get())) return false;
    old_.Reset();  // flushed already: closing has nothing left to report
    DropKeptCopy();
    return true;
}

void AtomicFile::RestoreOldContent() {
    if (!kept_ || !old_) return;
    if (::ftruncate(old_.Get(), 0) == 0 && CopyContent(kept_.Get(), old_.Get()) && Fsync(old_.Get())) {
        DropKeptCopy();
    }
    // Otherwise the copy stays where it is, the one whole version left.
}

void AtomicFile::DropKeptCopy() {
    if (!keptName_.empty()) ::unlinkat(keptDir_.Get(), keptName_.c_str(), 0);
    keptName_.clear();
    kept_.Reset();
    keptDir_.Reset();
}

void AtomicFile::Discard() {
    if (mode_ == Mode::InPlace) RestoreOldContent();
    if (!tempName_.empty()) ::unlinkat(dir_.Get(), tempName_.c_str(), 0);
    tempName_.clear();
    temp_.Reset();
    old_.Reset();
    kept_.Reset();
    keptDir_.Reset();
    keptName_.clear();
    dir_.Reset();
    mode_ = Mode::Closed;
}
