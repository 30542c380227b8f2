// The header dump: the grey block (header and palette, 1064 bytes) followed
// by the colour block (40 bytes), as the store holds them.
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "format/BmpFormat.h"
#include "store/DibImage.h"
#include "files/AtomicFile.h"
#include "files/Beneath.h"
#include "files/FileName.h"
#include "MessageSink.h"

namespace {
constexpr const char* kLinkNotFollowed = "a link on the way, which is not followed here; nothing was written";
}  // namespace

int DibImage::SaveInfo() const {
    return infoPath.empty() ? 0 : SaveInfoTo(infoPath, infoFolder);
}

int DibImage::SaveInfoTo(const std::string& path, int folder) const {
    std::array<std::uint8_t, sizeof(BITMAPINFO) + sizeof(BITMAPINFOHEADER)> bytes{};
    ByteWriter out(bytes);
    PutInfoHeader(out, grayInfo.bmiHeader);
    PutPalette(out, grayInfo.bmiColors);
    PutInfoHeader(out, colorInfo);
    // Beneath a held folder the dump's folders are opened through no link,
    // and a dump that is a link is refused rather than written through.
    // What is left is the name in a folder opened that way.
    UniqueFd parent;
    std::string name = path;
    int at = folder;
    if (folder != AT_FDCWD) {
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            parent = OpenBeneath(folder, path.substr(0, slash), O_PATH | O_DIRECTORY);
            if (!parent) {
                if (errno == ELOOP) ShowWarning(ShownName(path) + ": " + kLinkNotFollowed);
                return 0;
            }
            name = path.substr(slash + 1);
            at = parent.Get();
        }
        struct stat st {};
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            ShowWarning(ShownName(path) + ": " + kLinkNotFollowed);
            return 0;
        }
    }
    AtomicFile file(name, at);
    const bool opened = file.Open();
    if (!file.EarlierCopy().empty()) ShowWarning(ShownName(path) + ": " + EarlierCopyText(file.EarlierCopy()));
    return opened && file.Write(bytes.data(), bytes.size()) && file.Commit() ? 1 : 0;
}
