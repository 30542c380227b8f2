// The header dump: the grey block (header and palette, 1064 bytes) followed
// by the colour block (40 bytes), as the store holds them.
#include <array>

#include "format/BmpFormat.h"
#include "store/DibImage.h"
#include "files/AtomicFile.h"
#include "files/FileName.h"
#include "MessageSink.h"

int DibImage::SaveInfo() const {
    return infoPath.empty() ? 0 : SaveInfoTo(infoPath, infoFolder);
}

int DibImage::SaveInfoTo(const std::string& path, int folder) const {
    std::array<std::uint8_t, sizeof(BITMAPINFO) + sizeof(BITMAPINFOHEADER)> bytes{};
    ByteWriter out(bytes);
    PutInfoHeader(out, grayInfo.bmiHeader);
    PutPalette(out, grayInfo.bmiColors);
    PutInfoHeader(out, colorInfo);
    AtomicFile file(path, folder);
    const bool opened = file.Open();
    if (!file.EarlierCopy().empty()) ShowWarning(ShownName(path) + ": " + EarlierCopyText(file.EarlierCopy()));
    return opened && file.Write(bytes.data(), bytes.size()) && file.Commit() ? 1 : 0;
}
