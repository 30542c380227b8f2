#include "files/SafePath.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// How many links one look-up follows at most, as the kernel for one lookup.
constexpr int kMaxLinksFollowed = 40;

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

}  // namespace

// Looks `path` up as the kernel would, except that every link met, in a
// folder part, as the last part or inside another link's text, is followed
// here and only where MayFollow allows; at most kMaxLinksFollowed in all.
// Each part is opened with O_PATH | O_NOFOLLOW and a link's text is read
// from that same descriptor, so a part swapped meanwhile is never followed
// unchecked. A missing last part (or a dangling link's last part) resolves
// with no entry; any other missing part fails.
bool ResolvePath(const std::string& path, ResolvedPath& out, int at) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    constexpr int kPartFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd dir(path.front() == '/' ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                     : ::openat(at, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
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

UniqueFd ResolveFolder(const std::string& path, int at) {
    ResolvedPath resolved;
    if (!ResolvePath(path, resolved, at)) return UniqueFd();
    if (!resolved.entry || !S_ISDIR(resolved.st.st_mode)) {
        errno = resolved.entry ? ENOTDIR : ENOENT;
        return UniqueFd();
    }
    return std::move(resolved.entry);
}

bool IsFolderSafely(const std::string& path) {
    return static_cast<bool>(ResolveFolder(path));
}
