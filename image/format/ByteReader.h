// Bounded little-endian reading and writing of header fields. A reader never
// reads past its span: a read that does not fit fails and leaves the reader
// failed, so a whole header can be read and checked once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool Ok() const { return ok_; }
    std::size_t Position() const { return pos_; }

    std::uint16_t U16() { return static_cast<std::uint16_t>(Unsigned(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Unsigned(4)); }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }

private:
    std::uint64_t Unsigned(std::size_t size) {
        if (!ok_ || bytes_.size() - pos_ < size) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{bytes_[pos_ + i]} << (8 * i);
        pos_ += size;
        return value;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Appends little-endian fields to a fixed-size byte array; the caller sizes
// the array to exactly what it writes.
class ByteWriter {
public:
    explicit ByteWriter(std::span<std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t Position() const { return pos_; }
    void U16(std::uint16_t v) { Put(v, 2); }
    void U32(std::uint32_t v) { Put(v, 4); }
    void I32(std::int32_t v) { Put(static_cast<std::uint32_t>(v), 4); }
    void Bytes(const void* data, std::size_t size) {
        std::memcpy(bytes_.data() + pos_, data, size);
        pos_ += size;
    }

private:
    void Put(std::uint32_t v, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) bytes_[pos_ + i] = static_cast<std::uint8_t>(v >> (8 * i));
        pos_ += size;
    }

    std::span<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};
