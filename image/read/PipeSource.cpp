#include "read/PipeSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/FdIo.h"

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

PipeSource::PipeSource(UniqueFd fd) : fd_(std::move(fd)), head_(kKeptBytes) {
    errno = 0;
    head_.resize(ReadAll(fd_.Get(), head_.data(), kKeptBytes));
    position_ = head_.size();
    ended_ = head_.size() < kKeptBytes;
    ok_ = !(head_.empty() && errno != 0);
    if (ended_) size_ = head_.size();
}

bool PipeSource::Spool(std::uint64_t limit) {
    if (spooled_) return true;
    UniqueFd temp = UnnamedTemporary();
    if (!temp) return false;
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(head_.size(), limit));
    if (!WriteAll(temp.Get(), head_.data(), kept)) return false;
    std::uint64_t total = kept;
    std::vector<unsigned char> chunk(std::size_t{1} << 20);
    while (!ended_ && total < limit) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - total));
        errno = 0;
        const std::size_t got = ReadAll(fd_.Get(), chunk.data(), want);
        if (got < want && errno != 0) return false;
        if (!WriteAll(temp.Get(), chunk.data(), got)) return false;
        total += got;
        position_ += got;
        if (got < want) ended_ = true;
    }
    auto file = std::make_unique<InputFile>();
    if (file->Adopt(std::move(temp)) != InputFile::OpenResult::Ok) return false;
    spooled_ = std::move(file);
    return true;
}

std::size_t PipeSource::ReadAt(std::uint64_t offset, void* data, std::size_t size) const {
    if (spooled_) return spooled_->ReadAt(offset, data, size);
    auto* out = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    if (offset < head_.size()) {
        done = static_cast<std::size_t>(std::min<std::uint64_t>(size, head_.size() - offset));
        std::memcpy(out, head_.data() + offset, done);
    }
    if (done == size || ended_) return done;
    const std::uint64_t at = offset + done;
    if (at < position_) {
        errno = ESPIPE;  // those bytes were read once and not kept
        return done;
    }
    // Bytes before `at` are read and dropped: the input cannot skip them.
    unsigned char skip[16384];
    while (position_ < at) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof skip, at - position_));
        const std::size_t got = ReadAll(fd_.Get(), skip, want);
        position_ += got;
        if (got < want) return done;
    }
    const std::size_t got = ReadAll(fd_.Get(), out + done, size - done);
    position_ += got;
    return done + got;
}

StandardInput OpenStandardInput() {
    StandardInput in;
    UniqueFd fd(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!fd) {
        in.error = errno;
        return in;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        in.result = InputFile::OpenResult::NotAFile;
        return in;
    }
    if (S_ISREG(st.st_mode)) {
        in.file = std::make_unique<InputFile>();
        in.result = in.file->Adopt(std::move(fd));
        if (in.result != InputFile::OpenResult::Ok) in.file.reset();
        return in;
    }
    // A larger pipe lets the writer run further ahead: fewer switches
    // between it and this reader. Where the system refuses, the pipe stays
    // as it is.
    if (S_ISFIFO(st.st_mode)) ::fcntl(fd.Get(), F_SETPIPE_SZ, kPipeBytes);
    auto pipe = std::make_unique<PipeSource>(std::move(fd));
    if (!pipe->Ok()) {
        in.error = errno;
        return in;
    }
    in.pipe = std::move(pipe);
    in.result = InputFile::OpenResult::Ok;
    return in;
}
