#include "ProjectRoot.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "files/AtomicFile.h"
#include "files/FileName.h"
#include "files/SafePath.h"
#include "files/UniqueFd.h"
#include "read/InputFile.h"
#include "SampleImages.h"

namespace fs = std::filesystem;

namespace {

constexpr bool kUserRoot = DIBVIEW_USER_ROOT;

HeldRoot OpenByName(std::string root) {
    UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return {std::move(root), std::move(folder)};
}

HeldRoot& CurrentRoot() {
    static HeldRoot root = OpenByName(DIBVIEW_ROOT);
    return root;
}

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

std::string HomeFolder(const char* home) {
    if (IsAbsolute(home)) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && IsAbsolute(entry->pw_dir)) {
        return entry->pw_dir;
    }
    return "/nonexistent";
}

// A group of the user's own: named as the user, with no other members
// (the private group each user gets on Debian).
bool IsPrivateGroup(gid_t gid) {
    const passwd* user = ::getpwuid(::geteuid());
    if (user == nullptr || user->pw_gid != gid) return false;
    const std::string userName = user->pw_name;
    const group* entry = ::getgrgid(gid);
    return entry != nullptr && userName == entry->gr_name &&
           (entry->gr_mem[0] == nullptr || (userName == entry->gr_mem[0] && entry->gr_mem[1] == nullptr));
}

// ---- Access lists, read from their extended attributes ----

constexpr char kAccessList[] = "system.posix_acl_access";
constexpr char kDefaultList[] = "system.posix_acl_default";

// The kernel's form of an access list: a 4-byte version (2), then entries
// of a 2-byte tag, 2-byte permissions and a 4-byte id, little-endian.
enum : std::uint16_t { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20 };
constexpr std::uint16_t kWrite = 0x02;

// The access list `name` of the folder `folder` (an O_PATH descriptor), as
// its raw value; empty when it has none or it cannot be read.
std::vector<unsigned char> ReadList(int folder, const char* name) {
    std::vector<unsigned char> value(4 + 8 * 64);
    UniqueFd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (;;) {
        ssize_t got = -1;
        if (readable) {
            got = ::fgetxattr(readable.Get(), name, value.data(), value.size());
        } else {
            const std::string self = "/proc/self/fd/" + std::to_string(folder);
            got = ::getxattr(self.c_str(), name, value.data(), value.size());
        }
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE || value.size() > 65536) return {};
        value.resize(value.size() * 4);
    }
}

// Whether the access list `list` lets anyone but the user write, given the
// folder's owning group `gid`: a named user other than the user, the
// owning group or a named group that is not the user's private group, or
// everyone else, each through the mask.
bool ListLetsOthersWrite(const std::vector<unsigned char>& list, gid_t gid) {
    if (list.size() < 4) return false;
    const auto field16 = [&](std::size_t at) { return static_cast<std::uint16_t>(list[at] | list[at + 1] << 8); };
    const auto field32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(list[at]) | static_cast<std::uint32_t>(list[at + 1]) << 8 |
               static_cast<std::uint32_t>(list[at + 2]) << 16 | static_cast<std::uint32_t>(list[at + 3]) << 24;
    };
    std::uint16_t mask = 0x07;
    for (std::size_t at = 4; at + 8 <= list.size(); at += 8) {
        if (field16(at) == kMask) mask = field16(at + 2);
    }
    for (std::size_t at = 4; at + 8 <= list.size(); at += 8) {
        const std::uint16_t tag = field16(at);
        const std::uint16_t perm = field16(at + 2);
        const std::uint32_t id = field32(at + 4);
        switch (tag) {
            case kUser:
                if ((perm & mask & kWrite) != 0 && id != ::geteuid()) return true;
                break;
            case kGroupObj:
                if ((perm & mask & kWrite) != 0 && !IsPrivateGroup(gid)) return true;
                break;
            case kGroup:
                if ((perm & mask & kWrite) != 0 && !IsPrivateGroup(static_cast<gid_t>(id))) return true;
                break;
            case kOther:
                if ((perm & kWrite) != 0) return true;
                break;
            default:  // the owner's own entry, the mask
                break;
        }
    }
    return false;
}

// Why others may write in the folder `folder` (status `st`), or null when
// no one but the user may: its mode bits, its access list, or, when
// `madeInIt`, its default list, which every file and folder made in it
// would inherit.
const char* OthersMayWrite(int folder, const struct stat& st, bool madeInIt) {
    if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !IsPrivateGroup(st.st_gid))) {
        return "may be written by others";
    }
    if (ListLetsOthersWrite(ReadList(folder, kAccessList), st.st_gid)) {
        return "has an access list that lets others write in it";
    }
    if (madeInIt && ListLetsOthersWrite(ReadList(folder, kDefaultList), st.st_gid)) {
        return "has a default access list that lets others write in what is made in it";
    }
    return nullptr;
}

// Why the folder `folder` is not the user's own, or null when it is.
const char* NotOwnReason(int folder) {
    struct stat st {};
    if (::fstat(folder, &st) != 0) return "cannot be examined";
    if (st.st_uid != ::geteuid()) return "belongs to another user";
    return OthersMayWrite(folder, st, true);
}

// Why a folder above the root makes it unsafe, or null: one that belongs
// to neither the user nor the superuser, or that others may write in
// without the sticky bit (they could rename the root away and put their
// own in its place). Walked up through "..", from the held root itself.
// `named` gets the folder's name, taken from `root` lexically.
const char* UnsafeParent(int rootFolder, const std::string& root, std::string& named) {
    UniqueFd current(::openat(rootFolder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    fs::path name = fs::path(root).lexically_normal();
    if (!name.has_filename()) name = name.parent_path();
    struct stat below {};
    if (!current || ::fstat(current.Get(), &below) != 0) return "cannot be examined";
    for (int depth = 0; depth < 4096; ++depth) {
        UniqueFd parent(::openat(current.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!parent || ::fstat(parent.Get(), &st) != 0) return "cannot be examined";
        if (st.st_dev == below.st_dev && st.st_ino == below.st_ino) return nullptr;  // "/"
        name = name.parent_path();
        named = name.empty() ? "/" : name.string();
        if (st.st_uid != ::geteuid() && st.st_uid != 0) return "belongs to another user";
        if ((st.st_mode & S_ISVTX) == 0 && OthersMayWrite(parent.Get(), st, false) != nullptr) {
            return "may be written by others and is not sticky";
        }
        current = std::move(parent);
        below = st;
    }
    return "cannot be examined";
}

// Makes the folder `name` in `parent` as the user's alone: mode 0700, and
// no access list inherited from a default list of `parent`.
bool MakeOwnFolder(int parent, const std::string& name) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0) return false;
    UniqueFd made(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made) return true;
    for (const char* list : {kAccessList, kDefaultList}) ::fremovexattr(made.Get(), list);
    ::fchmod(made.Get(), 0700);
    return true;
}

// Makes the missing folders of `path`, each as the user's alone (links met
// on the way looked up as saves look them up).
void MakeFolders(const std::string& path) {
    if (ResolveFolder(path) || errno != ENOENT) return;
    const fs::path full = fs::path(path).lexically_normal();
    fs::path prefix;
    UniqueFd parent;
    for (const fs::path& part : full) {
        prefix /= part;
        UniqueFd here = ResolveFolder(prefix.string());
        if (!here) {
            if (errno != ENOENT || !parent || !MakeOwnFolder(parent.Get(), part.string())) return;
            here = ResolveFolder(prefix.string());
            if (!here) return;
        }
        parent = std::move(here);
    }
}

// Copies `source` to `name` in the folder `dir` unless that name exists,
// with the save code's create-if-absent: the copy is written unnamed (or
// under a temporary name) and given its name only once whole, which fails
// instead of replacing a file that appeared meanwhile.
bool CopyIfMissing(const std::string& source, int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    InputFile input;
    if (input.Open(source) != InputFile::OpenResult::Ok) return false;
    AtomicFile out(name, dir, AtomicFile::Existing::Keep);
    if (!out.Open()) return errno == EEXIST;
    const bool copied = out.CopyAllFrom(input.Descriptor(), 0, static_cast<std::size_t>(input.Size()));
    return (copied && out.Commit()) || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The installed sample folder, found from where the running program lies.
std::string InstalledSampleFolder() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return (program.parent_path() / DIBVIEW_INSTALLED_SAMPLES).lexically_normal().string();
}

// "FOLDER: what why" for the line that says a root is not used.
std::string Unsafe(const std::string& folder, const char* what, const char* why) {
    return ShownName(folder) + ": " + what + " " + why;
}

}  // namespace

const std::string& ProjectRoot() {
    return CurrentRoot().path;
}

int ProjectRootFolder() {
    return CurrentRoot().folder.Get();
}

void SetProjectRoot(std::string root) {
    CurrentRoot() = OpenByName(std::move(root));
}

void SetProjectRoot(HeldRoot root) {
    CurrentRoot() = std::move(root);
}

std::string SampleFolder() {
    return JoinPath(ProjectRoot(), kSampleFolderName);
}

std::string InfoDumpPath() {
    return JoinPath(ProjectRoot(), kInfoDumpName);
}

std::string BuiltInProjectRoot() {
    return DIBVIEW_ROOT;
}

std::string UserProjectRoot(const char* xdgDataHome, const char* home) {
    const std::string data = IsAbsolute(xdgDataHome) ? std::string(xdgDataHome)
                                                     : JoinPath(HomeFolder(home), ".local/share");
    return JoinPath(data, "dibview");
}

PreparedRoot PrepareUserRootHeld(const std::string& root, const std::string& installedSamples) {
    PreparedRoot prepared;
    MakeFolders(root);
    UniqueFd base = ResolveFolder(root);
    if (!base) {
        if (errno == EACCES) {
            prepared.unsafe = Unsafe(root, "the project folder", "is reached through a link another user planted");
        }
        return prepared;
    }
    if (const char* why = NotOwnReason(base.Get())) {
        prepared.unsafe = Unsafe(root, "the project folder", why);
        return prepared;
    }
    std::string parent;
    if (const char* why = UnsafeParent(base.Get(), root, parent)) {
        prepared.unsafe = Unsafe(parent, "a folder above the project folder", why);
        return prepared;
    }
    // Both folders are checked before anything is copied into either.
    UniqueFd folders[2];
    bool complete = true;
    static constexpr const char* kNames[] = {"bin", kSampleFolderName};
    for (int k = 0; k < 2; ++k) {
        MakeOwnFolder(base.Get(), kNames[k]);
        folders[k] = ResolveFolder(kNames[k], base.Get());
        const std::string path = JoinPath(root, kNames[k]);
        const std::string what = std::string("the project folder's ") + kNames[k] + "/";
        if (!folders[k]) {
            if (errno == EACCES) {
                prepared.unsafe = Unsafe(path, what.c_str(), "is reached through a link another user planted");
                return prepared;
            }
            complete = false;
        } else if (const char* why = NotOwnReason(folders[k].Get())) {
            prepared.unsafe = Unsafe(path, what.c_str(), why);
            return prepared;
        }
    }
    prepared.folder = std::move(base);
    const UniqueFd& images = folders[1];
    if (!images || installedSamples.empty()) return prepared;
    for (std::size_t n = 0; n < kSampleImages.size(); ++n) {
        const std::string name = SampleFileName(n);
        complete = CopyIfMissing(JoinPath(installedSamples, name), images.Get(), name) && complete;
    }
    prepared.complete = complete;
    return prepared;
}

bool PrepareUserRoot(const std::string& root, const std::string& installedSamples) {
    const PreparedRoot prepared = PrepareUserRootHeld(root, installedSamples);
    return prepared.folder && prepared.complete;
}

HeldRoot SettleUserRoot(const std::string& root, const std::string& installedSamples) {
    PreparedRoot prepared = PrepareUserRootHeld(root, installedSamples);
    if (prepared.unsafe.empty()) return {root, std::move(prepared.folder)};
    std::fprintf(stderr, "dibview: %s; starting without one\n", prepared.unsafe.c_str());
    return {NoProjectRoot(), UniqueFd()};
}

std::string NoProjectRoot() {
    // Under a device: no folder can ever be made there, even by root.
    return "/dev/null/dibview";
}

HeldRoot StartupProjectRoot() {
    if (!kUserRoot) return OpenByName(BuiltInProjectRoot());
    return SettleUserRoot(UserProjectRoot(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")), InstalledSampleFolder());
}
