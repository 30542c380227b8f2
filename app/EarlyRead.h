// The file named on the command line, read into a store of its own on a
// thread of its own while the window is built and first painted. A large
// file's read costs mostly fresh memory (the kernel clears every page of the
// image before the file's bytes are copied in), and the window's start costs
// mostly the toolkit: on two cores the two overlap. The window takes the
// image when it opens the file (DibImage::TakeImage) and shows it as it
// shows any file read then: the same result, the same boxes and title, only
// sooner.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "store/DibImage.h"

class QString;

class EarlyRead {
public:
    // Starts reading `path` as the window's store reads a file it is asked
    // to open (its name completed, from the working folder), every kind of
    // BMP file when `everyKind`.
    EarlyRead(std::string path, bool everyKind);
    // Waits for the read if it still runs; an image not taken is given up.
    ~EarlyRead();
    EarlyRead(const EarlyRead&) = delete;
    EarlyRead& operator=(const EarlyRead&) = delete;

    // The name as given, and the setting it is read with.
    const std::string& Path() const { return path_; }
    bool EveryKind() const { return everyKind_; }

    // Waits for the read; a read image moves into `store` (nothing else of
    // `store` changes otherwise, as with DibImage::ReadBmp). Returns what
    // the read gave; an exception the read met is thrown here. Once only.
    LoadResult TakeInto(DibImage& store);

private:
    std::string path_;
    bool everyKind_;
    std::unique_ptr<DibImage> image_;
    LoadResult result_;
    std::exception_ptr failure_;
    std::thread thread_;
};

// An early read of the file named on the command line, for a file that
// takes long to read (kLongLoadBytes and more); none otherwise, and none
// when no thread can be started.
std::unique_ptr<EarlyRead> StartEarlyRead(const QString& file, bool everyKind);
