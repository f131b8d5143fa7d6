/*
 * Keeps the matching costs of all pixels in one flat array and finds a pixel's slice either by
 * multiplication (uniform layout) or through a table of offsets (ranged layout). setUniform,
 * setRanged and setLayoutOf choose the layout, and an empty offsets_ is the mark of the uniform
 * one that the accessors branch on. setUniform and setRanged resize the storage before they touch
 * other members, so a throw there leaves the old layout in place. Reads and writes go through
 * base(), which picks the external or internal buffer.
 */
#include "dense/stereo/cost_volume.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace orb {

namespace {

// Element count of a w x h x n block, refusing products that overflow before any allocation.
size_t costVolumeElements(std::int64_t width, std::int64_t height, std::int64_t ndisp) {
    if (width < 0 || height < 0 || ndisp < 0) {
        throw std::length_error("Cost volume size out of range");
    }
    const unsigned __int128 n = static_cast<unsigned __int128>(width) *
                                static_cast<unsigned __int128>(height) *
                                static_cast<unsigned __int128>(ndisp);
    // A cost takes two bytes, so half of PTRDIFF_MAX elements is the most whose byte size still
    // fits ptrdiff_t.
    if (n > static_cast<unsigned __int128>(PTRDIFF_MAX / 2)) {
        throw std::length_error("Cost volume size out of range");
    }
    return static_cast<size_t>(n);
}

}  // namespace

// offsets_ starts empty, so the volume is uniform; internal_ stays empty too, which leaves clear()
// nothing to write.
StereoCostVolume::StereoCostVolume(std::int64_t x0In, std::int64_t y0In, std::int32_t dmin,
                                   std::int64_t widthIn, std::int64_t heightIn, std::int32_t ndisp,
                                   std::uint16_t* external)
    : x0(x0In),
      y0(y0In),
      uniformDmin_(dmin),
      width(widthIn),
      height(heightIn),
      uniformNdisp_(ndisp),
      external_(external) {}

void StereoCostVolume::setUniform(std::int64_t x0In, std::int64_t y0In, std::int64_t widthIn,
                                  std::int64_t heightIn, std::int32_t dmin, std::int32_t ndisp) {
    const size_t n = costVolumeElements(widthIn, heightIn, ndisp);
    internal_.resize(n);
    x0 = x0In;
    y0 = y0In;
    width = widthIn;
    height = heightIn;
    uniformDmin_ = dmin;
    uniformNdisp_ = ndisp;
    // Dropping the per-pixel tables is what turns a formerly ranged volume uniform again, as
    // isUniform() tests offsets_.
    firsts_.clear();
    counts_.clear();
    offsets_.clear();
}

void StereoCostVolume::setRanged(std::int64_t x0In, std::int64_t y0In, std::int64_t widthIn,
                                 std::int64_t heightIn, const std::int32_t* dminImage,
                                 const std::int32_t* dmaxImage) {
    // With a depth of 1 the result is the number of pixels, one entry per table.
    const size_t n = costVolumeElements(widthIn, heightIn, 1);
    std::vector<std::int32_t> firsts(n);
    std::vector<std::int32_t> counts(n);
    std::vector<std::uint64_t> offsets(n);
    std::uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        firsts[i] = dminImage[i];
        // In 64 bits: dmax - dmin of two 32-bit values may not fit 32 bits.
        const std::int64_t count =
            std::max<std::int64_t>(0, std::int64_t{dmaxImage[i]} - std::int64_t{dminImage[i]});
        // The range -2147483648 to 2147483647 spans 4294967295 disparities and is cut to INT32_MAX
        // here, so the cast cannot wrap to a negative count.
        counts[i] = static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX));
        // Running sum of the counts before this pixel: counts 3, 0, 4 give offsets 0, 3, 3, so an
        // empty pixel shares its offset with the next one.
        offsets[i] = total;
        total += static_cast<std::uint64_t>(counts[i]);
    }
    // Old costs survive by flat position, not by pixel; after a change of ranges they may belong
    // to another pixel or disparity.
    internal_.resize(costVolumeElements(static_cast<std::int64_t>(total), 1, 1));
    x0 = x0In;
    y0 = y0In;
    width = widthIn;
    height = heightIn;
    // A region without pixels leaves offsets_ empty and so reads as uniform; these zeros make its
    // count 0 instead of a stale one.
    uniformDmin_ = 0;
    uniformNdisp_ = 0;
    firsts_.swap(firsts);
    counts_.swap(counts);
    offsets_.swap(offsets);
}

void StereoCostVolume::setLayoutOf(const StereoCostVolume& other) {
    // A new vector, since resizing internal_ would keep its old costs where zeros are promised.
    internal::AlignedVector<std::uint16_t> costs;
    if (other.isUniform()) {
        costs.resize(costVolumeElements(other.width, other.height, other.uniformNdisp_));
    } else {
        // The last offset plus the last count is the total. A ranged volume has at least one
        // pixel, so back() is valid.
        costs.resize(other.offsets_.back() + static_cast<std::uint64_t>(other.counts_.back()));
    }
    firsts_ = other.firsts_;
    counts_ = other.counts_;
    offsets_ = other.offsets_;
    internal_.swap(costs);
    // Otherwise base() would go on returning the caller's buffer and not the new zeroed costs.
    external_ = nullptr;
    x0 = other.x0;
    y0 = other.y0;
    width = other.width;
    height = other.height;
    uniformDmin_ = other.uniformDmin_;
    uniformNdisp_ = other.uniformNdisp_;
}

void StereoCostVolume::checkPixel(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        throw std::runtime_error("Out of bound access");
    }
}

// A non-null external buffer takes precedence over the internal costs. The const_cast lets both
// overloads of costs() share this method.
std::uint16_t* StereoCostVolume::base() const {
    return external_ != nullptr ? external_ : const_cast<std::uint16_t*>(internal_.data());
}

std::int32_t StereoCostVolume::dmin(std::int64_t x, std::int64_t y) const {
    checkPixel(x, y);
    return isUniform() ? uniformDmin_ : firsts_[static_cast<size_t>(x + y * width)];
}

std::int32_t StereoCostVolume::ndisp(std::int64_t x, std::int64_t y) const {
    checkPixel(x, y);
    return isUniform() ? uniformNdisp_ : counts_[static_cast<size_t>(x + y * width)];
}

std::uint16_t* StereoCostVolume::costs(std::int64_t x, std::int64_t y) {
    // as_const selects the const overload; without it this method would call itself forever.
    return const_cast<std::uint16_t*>(std::as_const(*this).costs(x, y));
}

const std::uint16_t* StereoCostVolume::costs(std::int64_t x, std::int64_t y) const {
    checkPixel(x, y);
    const size_t i = static_cast<size_t>(x + y * width);
    if (isUniform()) {
        return base() + i * static_cast<size_t>(uniformNdisp_);
    }
    return base() + offsets_[i];
}

std::int32_t StereoCostVolume::uniformDmin() const {
    if (!isUniform()) {
        throw std::runtime_error("Uniform cost buffer required");
    }
    return uniformDmin_;
}

std::int32_t StereoCostVolume::uniformNdisp() const {
    if (!isUniform()) {
        throw std::runtime_error("Uniform cost buffer required");
    }
    return uniformNdisp_;
}

void StereoCostVolume::swap(StereoCostVolume& other) noexcept {
    std::swap(x0, other.x0);
    std::swap(y0, other.y0);
    std::swap(uniformDmin_, other.uniformDmin_);
    std::swap(width, other.width);
    std::swap(height, other.height);
    std::swap(uniformNdisp_, other.uniformNdisp_);
    firsts_.swap(other.firsts_);
    counts_.swap(other.counts_);
    offsets_.swap(other.offsets_);
    internal_.swap(other.internal_);
    std::swap(external_, other.external_);
}

void StereoCostVolume::clear() {
    std::fill(internal_.begin(), internal_.end(), std::uint16_t{0});
}

}  // namespace orb
