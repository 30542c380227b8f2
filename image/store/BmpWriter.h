// Writing the store's image as a BMP file, with the outcome as a result the
// caller turns into its own words (the store's SaveBmp shows a message box).
#pragma once

#include <string>

class DibImage;

struct SaveResult {
    bool written = false;
    int error = 0;  // errno where the system gave a reason, else 0
    // An earlier save's kept copy of the target's old content found beside
    // it and left as it is (AtomicFile::EarlierCopy); empty when none. The
    // caller says so.
    std::string earlierCopy = {};
    // Where the target's old content was kept while it was written, when
    // its folder takes no copy (AtomicFile::KeptElsewhere); empty otherwise.
    std::string keptElsewhere = {};
};

// Writes the colour image (`color`) or the 8-bit grey image of `image` to
// `path`, used as it stands, through a safe save (AtomicFile). Prints nothing. Fails without
// touching the disk when the file would not fit a BMP file's 32-bit size.
// The 8-bit image is written with the grey palette, or, with `fileColors`,
// with the colour table of the 8-bit file it was read from when it came
// with one (DibImage::FileColors).
SaveResult WriteImageBmp(const DibImage& image, const std::string& path, bool color, bool fileColors = false);
