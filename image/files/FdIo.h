// Whole writes and reads on a descriptor's own position, through the short
// transfers and interruptions the system may give.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

// Writes all `size` bytes; false, with errno, when a write failed.
inline bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // Linux moves at most about 2 GiB per call.
        const ssize_t put = ::write(fd, bytes, std::min<std::size_t>(size, std::size_t{1} << 30));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Reads until `size` bytes came, the input ended or a read failed (errno
// then says why); returns how many came.
inline std::size_t ReadAll(int fd, void* data, std::size_t size) {
    auto* out = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, out + done, std::min<std::size_t>(size - done, std::size_t{1} << 30));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}
