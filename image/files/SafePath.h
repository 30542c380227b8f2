// Paths looked up one part at a time, so that a symbolic link another user
// planted in a shared folder is never followed.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "files/UniqueFd.h"

// A path looked up one part at a time: the folder that holds its last part
// (an O_PATH descriptor), that part's name there, and, when it exists, the
// part itself (O_PATH, links not followed) and its status.
struct ResolvedPath {
    UniqueFd folder;
    std::string name;
    UniqueFd entry;
    struct stat st {};
};

// Looks `path` up as the kernel would, except that every symbolic link met,
// in a folder part, as the last part or inside another link's text, is
// followed here, at most 40 in all, and only where a plain open with the
// system's link protection would follow it: a link in a sticky,
// world-writable folder is followed only when it belongs to the user or to
// the folder's owner, whatever the system's own setting says. A missing
// last part (also a dangling link's) resolves with no entry; any other
// missing part fails. On failure errno says why (EACCES for a planted link).
// A relative `path` is looked up from the open folder `at` (AT_FDCWD: the
// working folder).
bool ResolvePath(const std::string& path, ResolvedPath& out, int at = AT_FDCWD);

// The folder `path` names (relative ones from `at`), looked up as
// ResolvePath does, as an O_PATH
// descriptor; none (errno ENOENT or ENOTDIR when a part is missing or no
// folder, EACCES for a planted link) otherwise.
UniqueFd ResolveFolder(const std::string& path, int at = AT_FDCWD);
// Whether `path` names a folder, looked up as ResolvePath does: a link
// planted in a shared folder is not followed, so a path through one names
// no folder.
bool IsFolderSafely(const std::string& path);
