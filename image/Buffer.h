// An owned, zero-filled byte buffer. Memory comes from calloc so that large
// buffers are mapped lazily: pages never touched cost nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>

class Buffer {
public:
    Buffer() = default;
    // Throws std::bad_alloc when the memory cannot be had.
    explicit Buffer(std::size_t size) : data_(Allocate(size)), size_(size) {}

    bool Valid() const { return data_ != nullptr; }
    std::size_t Size() const { return size_; }
    std::uint8_t* Data() { return data_.get(); }
    const std::uint8_t* Data() const { return data_.get(); }
    std::span<std::uint8_t> Span() { return {data_.get(), size_}; }
    std::span<const std::uint8_t> Span() const { return {data_.get(), size_}; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    static std::uint8_t* Allocate(std::size_t size) {
        // calloc(0) may return null; ask for one byte so a valid empty buffer
        // is still distinguishable from no buffer.
        void* p = std::calloc(size == 0 ? 1 : size, 1);
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<std::uint8_t*>(p);
    }

    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t size_ = 0;
};
