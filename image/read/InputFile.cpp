/*
 * Opens or adopts a descriptor, records its size and identity once, then serves positioned reads
 * from it; ReadAt needs an earlier Ok.
 */
#include "read/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

InputFile::OpenResult InputFile::Open(const std::string& path, int at) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before Adopt could refuse it by
    // type.
    UniqueFd fd(::openat(at, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return OpenResult::Missing;
    return Adopt(std::move(fd));
}

InputFile::OpenResult InputFile::Adopt(UniqueFd fd) {
    struct stat st {};
    // Nothing is stored until both checks pass, so a refusal leaves the previous descriptor, size
    // and identity in place.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return OpenResult::NotAFile;
    fd_ = std::move(fd);
    size_ = static_cast<std::uint64_t>(st.st_size);
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
    ::posix_fadvise(fd_.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return OpenResult::Ok;
}

std::size_t InputFile::ReadAt(std::uint64_t offset, void* data, std::size_t size) const {
    auto* out = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        // Linux reads at most about 2 GiB per call.
        const std::size_t want = std::min<std::size_t>(size - done, std::size_t{1} << 30);
        const ssize_t got = ::pread(fd_.Get(), out + done, want, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // An error after some bytes still returns their count, which alone does not tell it from
        // the end of the file.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}
