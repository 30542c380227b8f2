#include "ProjectRoot.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "DibImage.h"
#include "FileOps.h"
#include "SampleImages.h"

namespace fs = std::filesystem;

namespace {

constexpr bool kUserRoot = DIBVIEW_USER_ROOT;

std::string& CurrentRoot() {
    static std::string root = DIBVIEW_ROOT;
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

enum class FolderCheck { Missing, Safe, Unsafe };

// Whether the folder `path` is there, and whether it is the user's own:
// owned by the user and writable by no one else (a group write bit only for
// the user's private group). Looked up as saves look up their targets, so a
// link another user planted on the way makes it unsafe.
FolderCheck CheckFolder(const std::string& path, UniqueFd* keep = nullptr) {
    UniqueFd folder = ResolveFolder(path);
    struct stat st {};
    if (!folder) return errno == ENOENT || errno == ENOTDIR ? FolderCheck::Missing : FolderCheck::Unsafe;
    if (::fstat(folder.Get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & S_IWOTH) != 0 ||
        ((st.st_mode & S_IWGRP) != 0 && !IsPrivateGroup(st.st_gid))) {
        return FolderCheck::Unsafe;
    }
    if (keep != nullptr) *keep = std::move(folder);
    return FolderCheck::Safe;
}

std::string DefaultTemporaryName(const std::string& name) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        bits = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(::time(nullptr));
    }
    std::string temp = "." + name + ".";
    for (int i = 0; i < 6; ++i, bits /= sizeof kLetters - 1) temp += kLetters[bits % (sizeof kLetters - 1)];
    return temp;
}

bool CopyBytes(const InputFile& from, int to) {
    std::vector<unsigned char> chunk(std::size_t{1} << 16);
    for (std::uint64_t at = 0; at < from.Size();) {
        const std::size_t got = from.ReadAt(at, chunk.data(), chunk.size());
        if (got == 0) return false;
        for (std::size_t done = 0; done < got;) {
            const ssize_t put = ::write(to, chunk.data() + done, got - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += static_cast<std::size_t>(put);
        }
        at += got;
    }
    return true;
}

// Copies `source` to `name` in the folder `dir` unless that name exists.
// The copy is written under a fresh temporary name, through the descriptor
// that created it (never reopened by name, so nothing swapped in at that
// name meanwhile is written through), and linked into place, which fails
// instead of replacing a file that appeared meanwhile, so a half-written
// sample never carries the sample's name.
bool CopyIfMissing(const std::string& source, int dir, const std::string& name, const TemporaryNameMaker& makeName) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    InputFile input;
    if (input.Open(source) != InputFile::OpenResult::Ok) return false;
    std::string temp;
    UniqueFd out;
    for (int attempt = 0; attempt < 100 && !out; ++attempt) {
        temp = makeName ? makeName(name) : DefaultTemporaryName(name);
        out.Reset(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
        if (!out && errno != EEXIST) return false;
    }
    if (!out) return false;
    const bool copied = CopyBytes(input, out.Get()) && out.Close();
    const bool linked = copied && ::linkat(dir, temp.c_str(), dir, name.c_str(), 0) == 0;
    ::unlinkat(dir, temp.c_str(), 0);
    return linked || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The installed sample folder, found from where the running program lies.
std::string InstalledSampleFolder() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return (program.parent_path() / DIBVIEW_INSTALLED_SAMPLES).lexically_normal().string();
}

}  // namespace

const std::string& ProjectRoot() {
    return CurrentRoot();
}

void SetProjectRoot(std::string root) {
    CurrentRoot() = std::move(root);
}

std::string SampleFolder() {
    return JoinPath(ProjectRoot(), "image");
}

std::string InfoDumpPath() {
    return JoinPath(JoinPath(ProjectRoot(), "bin"), "info.sss");
}

std::string BuiltInProjectRoot() {
    return DIBVIEW_ROOT;
}

std::string UserProjectRoot(const char* xdgDataHome, const char* home) {
    const std::string data = IsAbsolute(xdgDataHome) ? std::string(xdgDataHome)
                                                     : JoinPath(HomeFolder(home), ".local/share");
    return JoinPath(data, "dibview");
}

bool IsUserRootUnsafe(const std::string& root) {
    for (const std::string& folder : {root, JoinPath(root, "bin"), JoinPath(root, "image")}) {
        if (CheckFolder(folder) == FolderCheck::Unsafe) return true;
    }
    return false;
}

bool PrepareUserRoot(const std::string& root, const std::string& installedSamples,
                     const TemporaryNameMaker& makeTemporaryName) {
    // The root's parents are made as the user's own; the root is checked
    // before anything is made or written inside it.
    std::error_code error;
    fs::create_directories(root, error);
    UniqueFd base;
    if (CheckFolder(root, &base) != FolderCheck::Safe) return false;
    for (const char* folder : {"bin", "image"}) ::mkdirat(base.Get(), folder, 0777);
    const FolderCheck bin = CheckFolder(JoinPath(root, "bin"));
    if (bin == FolderCheck::Unsafe) return false;
    UniqueFd images;
    if (CheckFolder(JoinPath(root, "image"), &images) != FolderCheck::Safe) return false;
    if (installedSamples.empty()) return false;
    bool complete = bin == FolderCheck::Safe;
    for (std::size_t n = 0; n < kSampleImages.size(); ++n) {
        const std::string name = SampleFileName(n);
        complete = CopyIfMissing(JoinPath(installedSamples, name), images.Get(), name, makeTemporaryName) && complete;
    }
    return complete;
}

std::string SettleUserRoot(const std::string& root, const std::string& installedSamples) {
    PrepareUserRoot(root, installedSamples);
    if (!IsUserRootUnsafe(root)) return root;
    std::fprintf(stderr,
                 "dibview: %s: the project folder, its bin/ or its image/ belongs to another user or others may "
                 "write in it; starting without one\n",
                 ShownName(root).c_str());
    return NoProjectRoot();
}

std::string NoProjectRoot() {
    // Under a device: no folder can ever be made there, even by root.
    return "/dev/null/dibview";
}

std::string StartupProjectRoot() {
    if (!kUserRoot) return BuiltInProjectRoot();
    return SettleUserRoot(UserProjectRoot(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")), InstalledSampleFolder());
}
