// An owned, zero-filled byte buffer. Memory comes from calloc so that large
// buffers are mapped lazily: pages never touched cost nothing. Large buffers
// ask for transparent huge pages, which cuts the page faults of a first pass
// over a big image by a factor of 512.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>

#include <sys/mman.h>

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
        AdviseHugePages(static_cast<std::uint8_t*>(p), size);
        return static_cast<std::uint8_t*>(p);
    }

    static void AdviseHugePages(std::uint8_t* p, std::size_t size) {
        constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
        if (size < 2 * kHuge) return;
        const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(kHuge - 1);
        // Only a hint: where the kernel does not take it, small pages serve.
        if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }

    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t size_ = 0;
};
