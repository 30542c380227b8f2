#include "read/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/Beneath.h"
#include "files/FdIo.h"

// A forward-only input: the bytes kept from its start, and the offset of the
// next byte its descriptor gives.
struct InputFile::Forward {
    std::vector<std::uint8_t> head;
    std::uint64_t position = 0;
};

namespace {

// The size asked for a pipe on standard input: the most an unprivileged
// process may ask by default (/proc/sys/fs/pipe-max-size).
constexpr int kPipeBytes = 1 << 20;

// An unnamed file in the temporary folder, gone when its descriptor closes.
UniqueFd UnnamedTemporary() {
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0') folder = "/tmp";
    UniqueFd fd(::open(folder, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600));
    if (fd || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = std::string(folder) + "/dibconv.XXXXXX";
    fd.Reset(::mkostemp(name.data(), O_CLOEXEC));
    if (fd) ::unlink(name.c_str());
    return fd;
}

}  // namespace

InputFile::InputFile() = default;
InputFile::~InputFile() = default;
InputFile::InputFile(InputFile&&) noexcept = default;
InputFile& InputFile::operator=(InputFile&&) noexcept = default;

InputFile::OpenResult InputFile::Open(const std::string& path, int at) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    UniqueFd fd = at == AT_FDCWD ? UniqueFd(::openat(at, path.c_str(), kFlags)) : OpenBeneath(at, path, kFlags);
    if (!fd) return OpenResult::Missing;
    return Adopt(std::move(fd));
}

InputFile::OpenResult InputFile::Adopt(UniqueFd fd) {
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return OpenResult::NotAFile;
    fd_ = std::move(fd);
    forward_.reset();
    size_ = static_cast<std::uint64_t>(st.st_size);
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
    ::posix_fadvise(fd_.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return OpenResult::Ok;
}

InputFile::OpenResult InputFile::OpenStandardInput() {
    UniqueFd fd(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!fd) return OpenResult::Missing;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode)) return OpenResult::NotAFile;
    fd_ = std::move(fd);
    forward_.reset();
    size_ = 0;
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
    if (S_ISREG(st.st_mode)) {
        size_ = static_cast<std::uint64_t>(st.st_size);
        ::posix_fadvise(fd_.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        return OpenResult::Ok;
    }
    // A larger pipe lets the writer run further ahead: fewer switches
    // between it and this reader. Where the system refuses, the pipe stays
    // as it is.
    if (S_ISFIFO(st.st_mode)) ::fcntl(fd_.Get(), F_SETPIPE_SZ, kPipeBytes);
    forward_ = std::make_unique<Forward>();
    forward_->head.resize(kKeptBytes);
    errno = 0;
    forward_->head.resize(ReadAll(fd_.Get(), forward_->head.data(), kKeptBytes));
    forward_->position = forward_->head.size();
    if (forward_->head.empty() && errno != 0) return OpenResult::Missing;
    return OpenResult::Ok;
}

std::span<const std::uint8_t> InputFile::KeptHead() const {
    if (!forward_) return {};
    return forward_->head;
}

bool InputFile::Spool() {
    if (!forward_) return true;
    UniqueFd temp = UnnamedTemporary();
    if (!temp) return false;
    std::uint64_t total = forward_->head.size();
    if (!WriteAll(temp.Get(), forward_->head.data(), forward_->head.size())) return false;
    std::vector<unsigned char> chunk(std::size_t{1} << 20);
    for (;;) {
        errno = 0;
        const std::size_t got = ReadAll(fd_.Get(), chunk.data(), chunk.size());
        if (got < chunk.size() && errno != 0) return false;
        if (!WriteAll(temp.Get(), chunk.data(), got)) return false;
        total += got;
        if (got < chunk.size()) break;
    }
    fd_ = std::move(temp);
    forward_.reset();
    size_ = total;
    return true;
}

std::size_t InputFile::ReadAt(std::uint64_t offset, void* data, std::size_t size) const {
    auto* out = static_cast<unsigned char*>(data);
    if (forward_) return ReadForward(offset, out, size);
    std::size_t done = 0;
    while (done < size) {
        // Linux reads at most about 2 GiB per call.
        const std::size_t want = std::min<std::size_t>(size - done, std::size_t{1} << 30);
        const ssize_t got = ::pread(fd_.Get(), out + done, want, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t InputFile::ReadForward(std::uint64_t offset, unsigned char* out, std::size_t size) const {
    Forward& f = *forward_;
    std::size_t done = 0;
    if (offset < f.head.size()) {
        done = static_cast<std::size_t>(std::min<std::uint64_t>(size, f.head.size() - offset));
        std::memcpy(out, f.head.data() + offset, done);
    }
    if (done == size) return done;
    const std::uint64_t at = offset + done;
    if (at < f.position) {
        errno = ESPIPE;  // those bytes were read once and not kept
        return done;
    }
    // Bytes before `at` are read and dropped: the input cannot skip them.
    unsigned char skip[16384];
    while (f.position < at) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof skip, at - f.position));
        const std::size_t got = ReadAll(fd_.Get(), skip, want);
        f.position += got;
        if (got < want) return done;
    }
    const std::size_t got = ReadAll(fd_.Get(), out + done, size - done);
    f.position += got;
    return done + got;
}
