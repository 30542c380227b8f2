// The source column of each visible column of a stretched drawing, kept
// between drawings. Each drawer owns one (the store for its staged band, each
// window for the drawing calls into its surface), so a drawing allocates
// nothing once it has met its widest visible run, and no two threads share
// one. Exported by the drawing layer (DibDraw.h), which fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct StretchAxis;

class ColumnMap {
public:
    // Maps the destination columns [x0, x1) along `ax` to source columns of
    // a bitmap `width` pixels wide of `bytesPerPixel`-byte pixels. The
    // mapping is monotonic, so the columns whose source pixel lies inside the
    // bitmap form one run; returns its length. Defined in DibDraw.cpp.
    std::size_t Map(const StretchAxis& ax, std::int64_t x0, std::int64_t x1, std::int64_t width, int bytesPerPixel);

    // The run's first destination column (meaningful for a run not empty).
    std::int64_t First() const { return first_; }
    // The byte offset in a source row of each column of the run.
    std::span<const std::size_t> Offsets() const { return {offsets_.data(), count_}; }

    // Gives the memory back.
    void Release() {
        offsets_ = {};
        count_ = 0;
    }

private:
    std::vector<std::size_t> offsets_;
    std::size_t count_ = 0;
    std::int64_t first_ = 0;
};
