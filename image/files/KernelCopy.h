// What a copy of file bytes made inside the kernel gave: the one answer of
// the save (AtomicFile::CopyFrom) and of a row destination (CopyRows).
#pragma once

enum class KernelCopy {
    Copied,
    NotOffered,   // nothing copied: the kernel does not copy between these files; the caller writes the bytes
    SourceEnded,  // the source file ended before the bytes asked for
    Failed,
};
