#pragma once

// StereoCostVolume: the matching costs of a rectangular region of the reference image when every
// pixel may have its own disparity range, or, in the uniform case, one range for all pixels over
// its own storage or a caller's buffer. The costs of a pixel are contiguous, cost k belonging to
// disparity first + k. Coordinates given to the accessors are relative to the region.
// Owns: the per-pixel arrays and the internal costs (16-byte aligned).
// Borrows: the external cost buffer, when one is given; it must outlive the volume's use.
// Threads: several threads may read and write the costs of different pixels at once; resizing,
// swap and clear are for one thread while no other touches the volume.

#include <cstdint>
#include <vector>

#include "dense/stereo/internal/aligned_allocator.h"

namespace orb {

class StereoCostVolume {
  public:
    StereoCostVolume() = default;
    // A uniform volume over caller-owned costs of width x height x ndisp values.
    StereoCostVolume(std::int64_t x0, std::int64_t y0, std::int32_t dmin, std::int64_t width,
                     std::int64_t height, std::int32_t ndisp, std::uint16_t* external);

    // Uniform range for every pixel; the internal costs are resized to width x height x ndisp
    // (new elements zero). Fails: std::bad_alloc, std::length_error when that does not fit.
    void setUniform(std::int64_t x0, std::int64_t y0, std::int64_t width, std::int64_t height,
                    std::int32_t dmin, std::int32_t ndisp);
    // Pixel i searches [dminImage[i], dmaxImage[i]) (an empty range when dmax <= dmin); both
    // images hold width x height values, row-major. The internal costs are resized to the sum of
    // the counts, kept elements keeping their values. The external pointer is left as it is.
    // Fails: std::bad_alloc, std::length_error as setUniform.
    void setRanged(std::int64_t x0, std::int64_t y0, std::int64_t width, std::int64_t height,
                   const std::int32_t* dminImage, const std::int32_t* dmaxImage);
    // The same origin, size and ranges as `other`, over internal costs that are all zero.
    // Fails: as setUniform.
    void setLayoutOf(const StereoCostVolume& other);

    // Fails: std::runtime_error "Out of bound access" outside 0 <= x < width, 0 <= y < height.
    std::int32_t dmin(std::int64_t x, std::int64_t y) const;
    std::int32_t ndisp(std::int64_t x, std::int64_t y) const;
    std::uint16_t* costs(std::int64_t x, std::int64_t y);
    const std::uint16_t* costs(std::int64_t x, std::int64_t y) const;

    // True when no per-pixel ranges are held.
    bool isUniform() const { return offsets_.empty(); }
    // Fails: std::runtime_error "Uniform cost buffer required" on a ranged volume.
    std::int32_t uniformDmin() const;
    std::int32_t uniformNdisp() const;

    void swap(StereoCostVolume& other) noexcept;
    // Sets every internal cost to zero; an external buffer is left alone.
    void clear();

    std::int64_t x0 = 0;
    std::int64_t y0 = 0;

  private:
    void checkPixel(std::int64_t x, std::int64_t y) const;
    std::uint16_t* base() const;

    std::int32_t uniformDmin_ = 0;

  public:
    std::int64_t width = 0;
    std::int64_t height = 0;

  private:
    std::int32_t uniformNdisp_ = 0;
    std::vector<std::int32_t> firsts_;
    std::vector<std::int32_t> counts_;
    std::vector<std::uint64_t> offsets_;
    internal::AlignedVector<std::uint16_t> internal_;
    std::uint16_t* external_ = nullptr;
};

}  // namespace orb
