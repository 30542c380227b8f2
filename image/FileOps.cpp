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
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "DibImage.h"
#include "MessageSink.h"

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

namespace {

// The length of the UTF-8 sequence that starts `text` and its code point, or
// 0 when `text` does not start with a whole, shortest-form sequence.
std::size_t DecodeUtf8(std::string_view text, char32_t& point) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > text.size()) return 0;
    point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80) return 0;
        point = (point << 6) | (next & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    return point < kLeast[length] || point > 0x10FFFF ? 0 : length;
}

bool IsHiddenControl(char32_t point) {
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

std::string ShownName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto escape = [&out](std::string_view bytes) {
        for (const char ch : bytes) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(ch));
            out += hex;
        }
    };
    for (std::size_t at = 0; at < name.size();) {
        char32_t point = 0;
        const std::size_t length = DecodeUtf8(name.substr(at), point);
        if (length == 0) {
            // A byte of no whole sequence (another encoding) stands as it is,
            // unless an 8-bit terminal would take it for a C1 control.
            const auto byte = static_cast<unsigned char>(name[at]);
            if (byte <= 0x9F) {
                escape(name.substr(at, 1));
            } else {
                out += name[at];
            }
            ++at;
            continue;
        }
        const std::string_view bytes = name.substr(at, length);
        switch (point) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (IsHiddenControl(point)) {
                    escape(bytes);
                } else {
                    out += bytes;
                }
        }
        at += length;
    }
    return out;
}

std::string KeptCopyName(const std::string& name) {
    return "." + name + ".dibold";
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
// Temporaries for the new content: a fixed prefix and 8 random letters,
// short enough for any folder whatever the length of the target's name.
constexpr char kNewPrefix[] = ".dibnew";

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

// Creates a new file of a fresh name in `dir`: `prefix`, 8 random letters,
// `suffix`.
UniqueFd CreateNamed(int dir, const char* prefix, const char* suffix, mode_t mode, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = ShortName(prefix) + suffix;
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

// Opens a folder, readable where allowed so that it can be flushed.
UniqueFd OpenFolder(int at, const std::string& folder) {
    int fd = ::openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::openat(at, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return UniqueFd(fd);
}

// The text of the link `name` in `dir` (an empty name: the link `dir` itself
// is, opened with O_PATH | O_NOFOLLOW).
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

// Puts the parts of `text` on top of `pending`, a stack whose top (back) is
// the next part to look up. Empty parts and "." go; a text that ends in a
// slash, or is "/" or ".", ends in "." so that it must name a folder.
void PushParts(std::string_view text, std::vector<std::string>& pending) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t slash = std::min(text.find('/', at), text.size());
        const std::string_view part = text.substr(at, slash - at);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        at = slash + 1;
    }
    if (parts.empty() || text.back() == '/' || text.ends_with("/.") || text == ".") parts.emplace_back(".");
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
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

// A path looked up one part at a time: the folder that holds its last part
// (an O_PATH descriptor), that part's name there, and, when it exists, the
// part itself (O_PATH, links not followed) and its status.
struct ResolvedPath {
    UniqueFd folder;
    std::string name;
    UniqueFd entry;
    struct stat st {};
};

// Looks `path` up as the kernel would, except that every link met, in a
// folder part, as the last part or inside another link's text, is followed
// here and only where MayFollow allows; at most kMaxLinksFollowed in all.
// Each part is opened with O_PATH | O_NOFOLLOW and a link's text is read
// from that same descriptor, so a part swapped meanwhile is never followed
// unchecked. A missing last part (or a dangling link's last part) resolves
// with no entry; any other missing part fails.
bool ResolvePath(const std::string& path, ResolvedPath& out) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    constexpr int kPartFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd dir(::open(path.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return false;
    std::vector<std::string> pending;
    PushParts(path, pending);
    int followed = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        UniqueFd entry(::openat(dir.Get(), part.c_str(), kPartFlags));
        struct stat st {};
        if (!entry) {
            if (errno != ENOENT || !last) return false;
            out.folder = std::move(dir);
            out.name = std::move(part);
            out.entry.Reset();
            return true;
        }
        if (::fstat(entry.Get(), &st) != 0) return false;
        if (S_ISLNK(st.st_mode)) {
            struct stat folderStat {};
            std::string text;
            if (++followed > kMaxLinksFollowed) {
                errno = ELOOP;
                return false;
            }
            if (::fstat(dir.Get(), &folderStat) != 0) return false;
            if (!MayFollow(folderStat, st)) {
                errno = EACCES;
                return false;
            }
            if (!ReadLink(entry.Get(), "", text)) return false;
            if (text.empty()) {
                errno = ENOENT;
                return false;
            }
            // The text names a file relative to the link's own folder.
            if (text.front() == '/') dir.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!dir) return false;
            PushParts(text, pending);
            continue;
        }
        if (last) {
            out.folder = std::move(dir);
            out.name = std::move(part);
            out.entry = std::move(entry);
            out.st = st;
            return true;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        dir = std::move(entry);
    }
    errno = ENOENT;  // not reached: every text leaves at least one part
    return false;
}

constexpr char kAccessList[] = "system.posix_acl_access";

// The names of the extended attributes of `fd`.
bool ListAttributes(int fd, std::vector<std::string>& names) {
    std::vector<char> list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;  // a file system without them: none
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
// attributes of `from`. False when that fails, or when `from` carries an
// attribute that cannot be given to another file: then the old file is
// written in place. The security label and file capabilities are left out:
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

UniqueFd ResolveFolder(const std::string& path) {
    ResolvedPath resolved;
    if (!ResolvePath(path, resolved)) return UniqueFd();
    if (!resolved.entry || !S_ISDIR(resolved.st.st_mode)) {
        errno = resolved.entry ? ENOTDIR : ENOENT;
        return UniqueFd();
    }
    return std::move(resolved.entry);
}

bool IsFolderSafely(const std::string& path) {
    return static_cast<bool>(ResolveFolder(path));
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Resolve() {
    // A name that ends in a slash names a folder.
    if (target_.empty() || target_.back() == '/') return false;
    ResolvedPath path;
    if (!ResolvePath(target_, path)) return false;
    if (path.entry && S_ISDIR(path.st.st_mode)) return false;
    dir_ = OpenFolder(path.folder.Get(), ".");
    if (!dir_) return false;
    name_ = std::move(path.name);
    exists_ = static_cast<bool>(path.entry);
    return true;
}

bool AtomicFile::Open() {
    Discard();
    failed_ = false;
    if (!Resolve()) return false;
    if (exists_) {
        WarnOfKeptCopy();
        return OpenExisting();
    }
    // A new file: the kernel gives it the mode and group a plain create
    // would (umask or the folder's default access list, the folder's group
    // when the folder says so).
    temp_ = CreateUnnamed(dir_.Get(), 0666);
    if (!temp_) temp_ = CreateNamed(dir_.Get(), kNewPrefix, "", 0666, tempName_);
    if (!temp_) return false;
    mode_ = Mode::Create;
    return true;
}

void AtomicFile::WarnOfKeptCopy() const {
    const std::string kept = KeptCopyName(name_);
    struct stat st {};
    if (kept.size() > NAME_MAX || ::fstatat(dir_.Get(), kept.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    ShowWarning(ShownName(target_) + ": " + ShownName(kept) +
                " beside it holds the old content kept by an earlier save that did not finish; it is left as it is");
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
    if (st.st_nlink == 1 && StageReplacement()) {
        mode_ = Mode::Replace;
        return true;
    }
    return StartInPlace();
}

bool AtomicFile::StageReplacement() {
    // Private while it is written; the old file's access list, attributes
    // and mode are set once owner and group are, the mode last so that it
    // ends exactly the old one.
    std::string name;
    UniqueFd fd = CreateUnnamed(dir_.Get(), 0600);
    if (!fd) fd = CreateNamed(dir_.Get(), kNewPrefix, "", 0600, name);
    if (!fd) return false;  // the folder refuses a new file
    struct stat st {};
    const bool kept = ::fstat(fd.Get(), &st) == 0 &&
                      ((st.st_uid == oldUid_ && st.st_gid == oldGid_) || ::fchown(fd.Get(), oldUid_, oldGid_) == 0) &&
                      CarryAttributes(old_.Get(), fd.Get()) && ::fchmod(fd.Get(), oldMode_) == 0;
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
    // write, and private to the user; it is on disk before the old content
    // is cut. First beside the file, under the name a user will look for;
    // an earlier copy there is never replaced (O_EXCL).
    std::string name = KeptCopyName(name_);
    UniqueFd dir = OpenFolder(dir_.Get(), ".");
    if (dir && name.size() <= NAME_MAX) {
        kept_.Reset(::openat(dir.Get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
        if (kept_ && CopyContent(old_.Get(), kept_.Get()) && Fsync(kept_.Get())) {
            keptDir_ = std::move(dir);
            keptName_ = std::move(name);
            return true;
        }
        // Refused, or the folder is full: $TMPDIR, then /tmp.
        if (kept_) ::unlinkat(dir.Get(), name.c_str(), 0);
        kept_.Reset();
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string stem = name_.substr(0, 200) + ".";
    for (const char* folder : {tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "/tmp"}) {
        dir = OpenFolder(AT_FDCWD, folder);
        if (dir) kept_ = CreateNamed(dir.Get(), stem.c_str(), ".dibold", 0600, name);
        if (!kept_) continue;
        if (CopyContent(old_.Get(), kept_.Get()) && Fsync(kept_.Get())) {
            keptDir_ = std::move(dir);
            keptName_ = std::move(name);
            return true;
        }
        ::unlinkat(dir.Get(), name.c_str(), 0);
        kept_.Reset();
    }
    return false;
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
