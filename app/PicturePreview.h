// The picture the open and save dialogs show beside their file list: a
// thumbnail read straight from the file, never the whole image.
#pragma once

#include <QImage>
#include <QString>

// The picture of the file at `path` scaled to fit side × side, keeping its
// proportions; null when there is nothing to show. Only regular files are
// opened (a FIFO or a device would block or have side effects), and only
// names the dialogs offer: a bitmap (".bmp" anywhere in the name, in any
// letter case) or a JPEG file (".jpg" or ".jpeg" at the end). Of a bitmap
// only the rows and columns the thumbnail shows are read, and an 8-bit image
// is grey like in the store. Never shows a message.
QImage PicturePreview(const QString& path, int side);
