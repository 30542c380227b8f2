// What a copy of file bytes made inside the kernel gave: the one answer of
// the save (AtomicFile::CopyFrom) and of a row destination (CopyRows).
#pragma once

#include <cstddef>
#include <cstdint>

enum class KernelCopy {
    Copied,
    NotOffered,   // nothing copied: the kernel does not copy between these files; the caller writes the bytes
    SourceEnded,  // the source file ended before the bytes asked for
    Failed,
};

// Appends `length` bytes of the file `from`, from `offset` on, to `to` at its
// own position (which moves, as a write would move it), copied inside the
// kernel. NotOffered, with nothing written, where the kernel does not copy
// between these two files.
KernelCopy CopyFileRange(int from, std::uint64_t offset, int to, std::size_t length);
