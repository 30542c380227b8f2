// An owned, zero-filled byte buffer. Large buffers are mapped from the
// kernel directly, so they come zero-filled and untouched whatever the
// allocator holds (calloc may hand out recycled heap memory, which it must
// clear: a cost that follows the declared size). Pages never touched cost
// nothing. Large buffers ask for transparent huge pages, which cuts the page
// faults of a first pass over a big image by a factor of 512. Under
// AddressSanitizer every buffer comes from calloc, which it checks.
//
// The buffer also knows which of its bytes may hold anything but zero: the
// written part, one interval that covers every byte a writer reported. Only
// that part needs reading or clearing. Reading a page that was never written
// is not free on every kernel (some commit memory for it instead of mapping
// a shared zero page), so a pass over a mostly empty buffer of a huge image
// costs what was written, not what was declared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include <sys/mman.h>

class Buffer {
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kMapLarge = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    static constexpr bool kMapLarge = false;
#else
    static constexpr bool kMapLarge = true;
#endif
#else
    static constexpr bool kMapLarge = true;
#endif
    // Buffers of at least this size are mapped; smaller ones come from calloc.
    static constexpr std::size_t kMapBytes = std::size_t{1} << 20;
    static bool Mapped(std::size_t size) { return kMapLarge && size >= kMapBytes; }

    struct Free {
        std::size_t size;  // value-initialised (0) in an empty buffer
        void operator()(std::uint8_t* p) const {
            if (Mapped(size)) {
                ::munmap(p, size);
            } else {
                std::free(p);
            }
        }
    };
    using Owner = std::unique_ptr<std::uint8_t, Free>;

public:
    Buffer() = default;
    // Throws std::bad_alloc when the memory cannot be had.
    explicit Buffer(std::size_t size) : data_(Allocate(size)), size_(size) {}
    Buffer(Buffer&& other) noexcept
        : data_(std::move(other.data_)),
          size_(std::exchange(other.size_, 0)),
          writtenBegin_(std::exchange(other.writtenBegin_, 0)),
          writtenEnd_(std::exchange(other.writtenEnd_, 0)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        writtenBegin_ = std::exchange(other.writtenBegin_, 0);
        writtenEnd_ = std::exchange(other.writtenEnd_, 0);
        return *this;
    }

    bool Valid() const { return data_ != nullptr; }
    std::size_t Size() const { return size_; }
    std::uint8_t* Data() { return data_.get(); }
    const std::uint8_t* Data() const { return data_.get(); }
    std::span<std::uint8_t> Span() { return {data_.get(), size_}; }
    std::span<const std::uint8_t> Span() const { return {data_.get(), size_}; }

    // The bytes that may hold anything but zero; every byte outside is zero.
    std::span<const std::uint8_t> WrittenPart() const {
        return {data_.get() + writtenBegin_, writtenEnd_ - writtenBegin_};
    }
    std::size_t WrittenBegin() const { return writtenBegin_; }
    std::size_t WrittenEnd() const { return writtenEnd_; }
    // Records that bytes [begin, end) (clamped to the buffer) were written:
    // the written part grows to cover them.
    void MarkWritten(std::size_t begin, std::size_t end) {
        end = end < size_ ? end : size_;
        if (begin >= end) return;
        if (writtenBegin_ == writtenEnd_) {
            writtenBegin_ = begin;
            writtenEnd_ = end;
            return;
        }
        writtenBegin_ = begin < writtenBegin_ ? begin : writtenBegin_;
        writtenEnd_ = end > writtenEnd_ ? end : writtenEnd_;
    }
    // For a writer that does not say where it wrote.
    void MarkAllWritten() { MarkWritten(0, size_); }
    // Makes every byte zero again, at the cost of what was written.
    void ZeroWritten() {
        if (writtenEnd_ > writtenBegin_) std::memset(data_.get() + writtenBegin_, 0, writtenEnd_ - writtenBegin_);
        writtenBegin_ = writtenEnd_ = 0;
    }

private:
    static Owner Allocate(std::size_t size) {
        void* p = nullptr;
        if (Mapped(size)) {
            p = MapAligned(size);
        } else {
            // calloc(0) may return null; ask for one byte so a valid empty
            // buffer is still distinguishable from no buffer.
            p = std::calloc(size == 0 ? 1 : size, 1);
            if (p == nullptr) throw std::bad_alloc();
        }
        AdviseHugePages(static_cast<std::uint8_t*>(p), size);
        return Owner(static_cast<std::uint8_t*>(p), Free{size});
    }

    // A mapping of `size` bytes. From two huge pages on it starts on a huge
    // page boundary (a larger mapping is trimmed at both ends), so that every
    // whole huge page of it can be one: otherwise the first and last 2 MiB of
    // the buffer may stay in small pages, whose TLB misses cost a pass over
    // an image of a few megabytes a third of its time.
    static void* MapAligned(std::size_t size) {
        constexpr std::size_t kHuge = std::size_t{2} << 20;
        const std::size_t extra = size >= 2 * kHuge ? kHuge : 0;
        void* p = ::mmap(nullptr, size + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        if (extra == 0) return p;
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t aligned = (at + kHuge - 1) & ~(std::uintptr_t{kHuge} - 1);
        if (aligned > at) ::munmap(p, aligned - at);
        const std::uintptr_t tail = aligned + size;
        if (at + size + extra > tail) ::munmap(reinterpret_cast<void*>(tail), at + size + extra - tail);
        return reinterpret_cast<void*>(aligned);
    }

    static void AdviseHugePages(std::uint8_t* p, std::size_t size) {
        constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
        if (size < 2 * kHuge) return;
        const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(kHuge - 1);
        // Only a hint: where the kernel does not take it, small pages serve.
        if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }

    Owner data_;
    std::size_t size_ = 0;
    std::size_t writtenBegin_ = 0;
    std::size_t writtenEnd_ = 0;
};
