/*
 * Stores keypoints and their descriptors in two separately grown arrays that share one count, and
 * regroups or filters them together. Growth passes through growPoints and growDescriptors, which
 * replace an array only once the new memory is there; count and contents change after that. The
 * free functions work through the public accessors: groupByPolarity writes the new order back in
 * place, while filterByMask builds a second set and swaps it in.
 */
#include "alignment/features/keypoint_set.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace orb {

namespace {

constexpr size_t kDescriptorAlignment = 64;

// Growth step of append: 512 points at a time while small, then half the count.
size_t appendTarget(size_t count) {
    // Capacities run 512, 1024, 1536, 2304. The result exceeds count, also for 0, so one growth
    // step makes room for the next point.
    return count < 1024 ? count + 512 : count + count / 2;
}

}  // namespace

// descriptors_ points into descriptorBlock_, so only the block is freed. Both pointers may be
// null, which free accepts.
KeypointSet::~KeypointSet() {
    std::free(points_);
    std::free(descriptorBlock_);
}

// The copy's capacity is exactly the source's count. A source without points does not pass on its
// descriptor length: the copy of a set resized to (0, 128) has length 0.
KeypointSet::KeypointSet(const KeypointSet& other) : width(other.width), height(other.height) {
    if (other.count_ == 0) {
        return;
    }
    if (!resize(other.count_, other.descriptorLength_)) {
        throw std::bad_alloc();
    }
    std::memcpy(points_, other.points_, other.count_ * sizeof(FeaturePoint));
    if (descriptorLength_ != 0) {
        std::memcpy(descriptors_, other.descriptors_,
                    other.count_ * descriptorLength_ * sizeof(float));
    }
}

KeypointSet& KeypointSet::operator=(const KeypointSet& other) {
    if (this != &other) {
        // If the copy throws, this set is still untouched; after the swap, the old storage is
        // released with the local.
        KeypointSet copy(other);
        swap(copy);
    }
    return *this;
}

KeypointSet& KeypointSet::swap(KeypointSet& other) noexcept {
    std::swap(width, other.width);
    std::swap(height, other.height);
    std::swap(points_, other.points_);
    std::swap(descriptors_, other.descriptors_);
    std::swap(descriptorBlock_, other.descriptorBlock_);
    std::swap(pointCapacity_, other.pointCapacity_);
    std::swap(descriptorCapacity_, other.descriptorCapacity_);
    std::swap(count_, other.count_);
    std::swap(descriptorLength_, other.descriptorLength_);
    return *this;
}

// With length 0, append stores points only, until resize or appendAll sets a length again.
void KeypointSet::clear() {
    count_ = 0;
    descriptorLength_ = 0;
}

// A request for 0 points returns at the first test, so realloc is not called with size 0. When
// realloc fails, the old array stays valid and in use.
bool KeypointSet::growPoints(size_t n) {
    if (pointCapacity_ >= n) {
        return true;
    }
    if (n > std::numeric_limits<size_t>::max() / sizeof(FeaturePoint)) {
        return false;
    }
    void* grown = std::realloc(points_, n * sizeof(FeaturePoint));
    if (grown == nullptr) {
        return false;
    }
    points_ = static_cast<FeaturePoint*>(grown);
    pointCapacity_ = n;
    return true;
}

bool KeypointSet::growDescriptors(size_t floats) {
    if (descriptorCapacity_ >= floats) {
        return true;
    }
    if (floats > (std::numeric_limits<size_t>::max() - kDescriptorAlignment) / sizeof(float)) {
        return false;
    }
    // A new block is needed because realloc could move the data to an address with another offset
    // from the 64-byte boundary. The 64 extra bytes leave room for shifting the start.
    void* block = std::malloc(floats * sizeof(float) + kDescriptorAlignment);
    if (block == nullptr) {
        return false;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    // Rounds up to a multiple of 64: address 1008 gives 1071, and clearing the low six bits gives
    // 1024, a shift of 16. The shift is at most 63 bytes.
    const std::uintptr_t aligned =
        (address + kDescriptorAlignment - 1) & ~(kDescriptorAlignment - 1);
    float* start = reinterpret_cast<float*>(aligned);
    // Copies the whole old capacity, since the number of floats in use is not looked at here.
    // Without an old block, descriptors_ is null and must not be read.
    if (descriptorCapacity_ != 0) {
        std::memcpy(start, descriptors_, descriptorCapacity_ * sizeof(float));
    }
    std::free(descriptorBlock_);
    descriptorBlock_ = block;
    descriptors_ = start;
    descriptorCapacity_ = floats;
    return true;
}

bool KeypointSet::resize(size_t n, size_t length) {
    // Guards the product n * length below; a wrapped product would pass as a small request.
    if (length != 0 && n > std::numeric_limits<size_t>::max() / length) {
        return false;
    }
    if (!growPoints(n) || !growDescriptors(n * length)) {
        return false;
    }
    // Set only after both arrays have grown, so a failure in the second leaves the count and
    // length as they were. Floats already stored are not moved, so a new length changes where each
    // descriptor starts.
    count_ = n;
    descriptorLength_ = length;
    return true;
}

size_t KeypointSet::capacity() const {
    if (descriptorLength_ == 0) {
        return pointCapacity_;
    }
    // Rounds down to whole descriptors: room for 300 points and 1000 floats at length 4 holds 250.
    const size_t byDescriptors = descriptorCapacity_ / descriptorLength_;
    return pointCapacity_ < byDescriptors ? pointCapacity_ : byDescriptors;
}

bool KeypointSet::reserve(size_t n) {
    if (descriptorLength_ != 0 && n > std::numeric_limits<size_t>::max() / descriptorLength_) {
        return false;
    }
    return growPoints(n) && growDescriptors(n * descriptorLength_);
}

// The arguments must not refer to this set's own storage, because growing may release it before
// they are read.
bool KeypointSet::append(const FeaturePoint& point, const float* descriptor) {
    if (capacity() < count_ + 1 && !reserve(appendTarget(count_))) {
        return false;
    }
    points_[count_] = point;
    if (descriptorLength_ != 0) {
        std::memcpy(descriptors_ + count_ * descriptorLength_, descriptor,
                    descriptorLength_ * sizeof(float));
    }
    ++count_;
    return true;
}

bool KeypointSet::appendAll(const KeypointSet& other) {
    // An empty set takes the length even if other is empty too, and keeps it if the growth below
    // fails.
    if (count_ == 0) {
        descriptorLength_ = other.descriptorLength_;
    } else if (descriptorLength_ != other.descriptorLength_) {
        // Tested before the empty case, so a different length is refused even when other has no
        // points.
        return false;
    }
    if (other.count_ == 0) {
        return true;
    }
    if (capacity() < count_ + other.count_ && !reserve(count_ + other.count_)) {
        return false;
    }
    std::memcpy(points_ + count_, other.points_, other.count_ * sizeof(FeaturePoint));
    if (descriptorLength_ != 0) {
        std::memcpy(descriptors_ + count_ * descriptorLength_, other.descriptors_,
                    other.count_ * descriptorLength_ * sizeof(float));
    }
    count_ += other.count_;
    return true;
}

bool groupByPolarity(KeypointSet& set) {
    const size_t n = set.count();
    if (n < 2) {
        return true;
    }
    FeaturePoint* points = set.points();
    int32_t lowest = points[0].polarity;
    int32_t highest = points[0].polarity;
    for (size_t i = 1; i < n; ++i) {
        lowest = std::min(lowest, points[i].polarity);
        highest = std::max(highest, points[i].polarity);
    }
    // A single polarity is already grouped, so nothing is allocated.
    if (lowest == highest) {
        return true;
    }
    const size_t length = set.descriptorLength();
    std::vector<FeaturePoint> orderedPoints;
    std::vector<float> orderedDescriptors;
    try {
        // Reserving first means the appends below cannot reallocate, and the set is not written
        // until both copies are complete.
        orderedPoints.reserve(n);
        orderedDescriptors.reserve(n * length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // A stable pass per polarity value present; polarities are small (0 and 1 here), but a stable
    // sort of the order keeps this linear in the number of distinct values actually present.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) {
        order[i] = i;
    }
    // Sorting indices lets points and descriptors follow one order. Polarities 1, 0, 1, 0 give the
    // order 1, 3, 0, 2.
    std::stable_sort(order.begin(), order.end(), [points](size_t a, size_t b) {
        return points[a].polarity < points[b].polarity;
    });
    for (size_t i : order) {
        orderedPoints.push_back(points[i]);
        if (length != 0) {
            const float* d = set.descriptor(i);
            orderedDescriptors.insert(orderedDescriptors.end(), d, d + length);
        }
    }
    std::memcpy(points, orderedPoints.data(), n * sizeof(FeaturePoint));
    if (length != 0) {
        std::memcpy(set.descriptors(), orderedDescriptors.data(), n * length * sizeof(float));
    }
    return true;
}

void filterByMask(KeypointSet& set, const typed_image<unsigned char>& mask) {
    const size_t n = set.count();
    const size_t length = set.descriptorLength();
    std::vector<size_t> kept;
    kept.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // The range test below is written as a negated acceptance so that NaN is dropped too. A
        // coordinate of -0.5 passes and truncates to 0.
        const FeaturePoint& p = set.points()[i];
        // Truncation toward zero, as the points' pixel cells are [k, k + 1).
        if (!(p.x > -1.0f && p.y > -1.0f) || mask.empty()) {
            continue;
        }
        const double xd = static_cast<double>(p.x);
        const double yd = static_cast<double>(p.y);
        // Compared before the integer conversion, which is undefined for values too large for the
        // type.
        if (xd >= static_cast<double>(mask.width) || yd >= static_cast<double>(mask.height)) {
            continue;
        }
        const auto xi = static_cast<size_t>(static_cast<int64_t>(xd));
        const auto yi = static_cast<size_t>(static_cast<int64_t>(yd));
        if (mask.data[yi * mask.stride + xi * static_cast<size_t>(mask.channels)] != 0) {
            kept.push_back(i);
        }
    }
    // Built apart and swapped in at the end, so the set is unchanged if memory runs out. The image
    // size has to be copied because swap exchanges it as well.
    KeypointSet filtered;
    filtered.width = set.width;
    filtered.height = set.height;
    if (!filtered.resize(kept.size(), length)) {
        throw std::bad_alloc();
    }
    for (size_t k = 0; k < kept.size(); ++k) {
        filtered.points()[k] = set.points()[kept[k]];
        if (length != 0) {
            std::memcpy(filtered.descriptors() + k * length, set.descriptor(kept[k]),
                        length * sizeof(float));
        }
    }
    set.swap(filtered);
}

}  // namespace orb
