// An owned, zero-filled byte buffer. Memory comes from calloc so that large
// buffers are mapped lazily: pages never touched cost nothing. Large buffers
// ask for transparent huge pages, which cuts the page faults of a first pass
// over a big image by a factor of 512.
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
    std::size_t writtenBegin_ = 0;
    std::size_t writtenEnd_ = 0;
};
