// Opening a path beneath a held folder without following any link: what
// lies under a folder the program holds open is reached through that folder
// alone, so a link put inside it (by another user while the folder let
// others write, or by anyone since) can never lead elsewhere.
#pragma once

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "files/UniqueFd.h"

namespace beneath_detail {

// `fd` when it is not a link (an O_PATH open of a link's own name gives
// one); none, with errno ELOOP, when it is.
inline UniqueFd NoLink(UniqueFd fd) {
    struct stat st {};
    if (!fd) return fd;
    if (::fstat(fd.Get(), &st) != 0) return UniqueFd();
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return UniqueFd();
    }
    return fd;
}

// The part `name` of the folder `at`, opened with O_NOFOLLOW: a link fails
// with ELOOP, also where the open's flags named another error for it (a link
// is no folder for O_DIRECTORY).
inline UniqueFd OpenPart(int at, const std::string& name, int flags, mode_t mode) {
    UniqueFd fd(::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd && (errno == ENOTDIR || errno == ELOOP)) {
        struct stat st {};
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
        return fd;
    }
    return NoLink(std::move(fd));
}

// One part at a time, each with O_NOFOLLOW: for kernels without openat2.
inline UniqueFd OpenPartByPart(int folder, std::string_view relative, int flags, mode_t mode) {
    UniqueFd here;
    int at = folder;
    while (!relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string part(relative.substr(0, slash));
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
        if (part == ".") {
            if (!relative.empty()) continue;
        } else if (part == "..") {
            errno = EXDEV;
            return UniqueFd();
        }
        if (relative.empty()) return OpenPart(at, part, flags, mode);
        here = OpenPart(at, part, O_PATH | O_DIRECTORY, 0);
        if (!here) return here;
        at = here.Get();
    }
    errno = ENOENT;
    return UniqueFd();
}

}  // namespace beneath_detail

// Opens `relative` beneath the open folder `folder` with `flags` (and
// `mode` when it creates), following no symbolic link on the way nor as
// its last part: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or,
// where the kernel lacks it, one part at a time with O_NOFOLLOW. A link
// met fails with ELOOP, a path that leaves the folder ("..", or an absolute
// one) with EXDEV. The descriptor is close-on-exec.
inline UniqueFd OpenBeneath(int folder, const std::string& relative, int flags, mode_t mode = 0) {
    if (relative.empty() || relative.front() == '/') {
        errno = relative.empty() ? ENOENT : EXDEV;
        return UniqueFd();
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC) & ~static_cast<std::uint64_t>(O_NOFOLLOW);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // ENOSYS: a kernel before openat2; EPERM: a system-call filter that
    // refuses what it does not know.
    if (errno != ENOSYS && errno != EPERM) return UniqueFd();
    return beneath_detail::OpenPartByPart(folder, relative, flags, mode);
}
