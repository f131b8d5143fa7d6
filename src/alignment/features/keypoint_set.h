#pragma once

// The working keypoint container of detection (KeypointSet): points with an aligned block of float
// descriptors, and its reordering and masking.
//
// Owns: a KeypointSet owns its points and descriptors. Threads: one thread at a time. Fails:
// growth returns false on exhausted memory; copying and masking throw std::bad_alloc.

#include <cstddef>
#include <cstdint>

#include "foundation/typed_image.h"

namespace orb {

// One keypoint of a working set (32 bytes, copied bitwise). Coordinates are pixels of the set's
// image with pixel centres at integer + 0.5 (the top-left pixel's centre is (0.5, 0.5)).
struct FeaturePoint {
    float x = 0.0f;
    float y = 0.0f;
    float scale = 0.0f;         // Gaussian sigma of the keypoint, same pixels
    float orientation = -1.0f;  // radians in [-pi, pi); -1 until a descriptor sets it
    float response = 0.0f;      // detector strength, larger is stronger
    int32_t octave = 0;         // pyramid octave of the detection (0 for corners)
    int32_t level = 0;          // image of that octave (1 for corners)
    int32_t polarity = 0;       // 1 bright blob, 0 dark blob and every corner
};
static_assert(sizeof(FeaturePoint) == 32, "FeaturePoint is a 32-byte record");

// The working container of keypoint detection: points plus descriptorLength floats per point (0:
// no descriptors), and the size of the image the points belong to. The descriptor block starts on
// a 64-byte boundary so that searches can use aligned vector loads. Growth is explicit: append
// grows by 512 points below 1024 points and by half the count above; resize, reserve and appendAll
// allocate exactly what they need.
// Fails: growth operations return false on exhausted memory and leave count unchanged; copying
// throws std::bad_alloc.
// Threads: not thread-safe; one thread at a time.
class KeypointSet {
  public:
    KeypointSet() = default;
    ~KeypointSet();
    // Copies the image size and, when `other` has points, exactly its points and descriptors.
    KeypointSet(const KeypointSet& other);
    KeypointSet& operator=(const KeypointSet& other);

    // Exchanges every member with `other`; returns *this.
    KeypointSet& swap(KeypointSet& other) noexcept;

    size_t count() const { return count_; }
    size_t descriptorLength() const { return descriptorLength_; }
    const FeaturePoint* points() const { return points_; }
    FeaturePoint* points() { return points_; }
    // Point i's descriptor starts at descriptors() + i * descriptorLength().
    const float* descriptors() const { return descriptors_; }
    float* descriptors() { return descriptors_; }
    const float* descriptor(size_t i) const { return descriptors_ + i * descriptorLength_; }

    size_t width = 0;   // width of the image the set belongs to
    size_t height = 0;  // its height

    // count = 0 and descriptorLength = 0; storage and image size stay.
    void clear();
    // Grows storage to hold n points of `length` floats (contents kept; new entries undefined) and
    // sets count = n, descriptorLength = length. False on exhausted memory (nothing changed).
    [[nodiscard]] bool resize(size_t n, size_t length);
    // Points that fit without growing.
    size_t capacity() const;
    // Grows storage for n points at the current descriptor length; count unchanged.
    [[nodiscard]] bool reserve(size_t n);
    // Appends a point and descriptorLength floats from `descriptor` (not read when the length is 0,
    // may then be null).
    [[nodiscard]] bool append(const FeaturePoint& point, const float* descriptor);
    // Appends all of other's points and descriptors. An empty set first takes other's descriptor
    // length; a non-empty set of another length refuses (false, nothing appended).
    [[nodiscard]] bool appendAll(const KeypointSet& other);

  private:
    [[nodiscard]] bool growPoints(size_t n);
    [[nodiscard]] bool growDescriptors(size_t floats);

    FeaturePoint* points_ = nullptr;  // Owns: malloc'ed, grown with realloc
    float* descriptors_ = nullptr;    // Owns: 64-byte aligned inside descriptorBlock_
    void* descriptorBlock_ = nullptr;
    size_t pointCapacity_ = 0;
    size_t descriptorCapacity_ = 0;
    size_t count_ = 0;
    size_t descriptorLength_ = 0;
};

// Reorders the points (with their descriptors) by ascending polarity, keeping the order inside
// each polarity. Fails: false on exhausted memory, the order then unchanged.
[[nodiscard]] bool groupByPolarity(KeypointSet& set);

// Keeps the points whose mask byte at (row int(y), column int(x)) is non-zero and lies inside the
// mask (channel 0 when it has several); kept points keep their order and descriptors. An empty
// mask keeps nothing, so callers skip the call when there is no mask. Fails: throws
// std::bad_alloc.
void filterByMask(KeypointSet& set, const typed_image<unsigned char>& mask);

}  // namespace orb
