#pragma once

// The depth map of one camera as a flat grid of single-precision depths, with the camera's
// calibration and pose, so that every pixel can be lifted to a chunk-space point and every point
// projected back; plus the small per-pixel operations that depth-map filtering and dense cloud
// building share.
//
// Conventions. Pixels are row-major, row y starting at element y * width. A depth of exactly 0 is
// a hole; every other value (NaN included) counts as a depth. A depth d at column x, row y stands
// for the camera-space point d * u, u = `Calibration::unproject` of the pixel centre
// (x + 0.5, y + 0.5): u has z = 1 for calibration types 0 to 3 (so d is the distance along the
// optical axis) and unit length for types 4 to 7 (d is the distance from the camera centre).
// `transform` maps camera coordinates to chunk coordinates (row-major 4x4; its upper-left block
// holds the camera axes, possibly scaled, column 3 the centre to be divided by element [3][3]).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "foundation/region.h"

namespace orb {

// One camera's depth grid with its calibration and transform.
// Owns: the buffer it allocated itself (constructor without data, `resize`). Borrows: memory given
// to the constructor, which it only views and never frees; the creator keeps it alive.
// Threads: no lock; any number of threads may read at once, its owner writes it alone.
// Depth images are shared by pointer and never copied whole: a stage that needs a second image of
// the same camera makes a new one and copies `calibration`, `extraCoefficients` and `transform`.
class DepthImage {
  public:
    // A width x height image with the default camera: the empty frame calibration (type frame,
    // zero size and coefficients, radius limit 1e9), zero `extraCoefficients`, an all-zero
    // `transform`. With `data` the image views that memory (not owned, not copied); without it and
    // with both sizes non-zero it allocates width * height floats, not initialised; with a zero
    // size `data` stays null.
    // Fails: std::bad_alloc when the buffer cannot be allocated or its size overflows.
    DepthImage(std::uint64_t width, std::uint64_t height, float* data = nullptr);
    DepthImage(const DepthImage&) = delete;
    DepthImage& operator=(const DepthImage&) = delete;
    ~DepthImage();

    // Stores the new size and always allocates a fresh buffer of width * height floats (old
    // contents are not kept, even at the same size; the caller fills it), releases the previous
    // own buffer and stops viewing any borrowed memory. A zero size leaves `data` null.
    // Fails: std::bad_alloc as the constructor; the image is then unchanged.
    void resize(std::uint64_t width, std::uint64_t height);

    // The validity weights (a pixel's confidence for fusion and accumulation), one per pixel into
    // `weights` (width * height floats, the layout of `data`): 1 for a
    // pixel at least width/50 pixels from any hole, falling linearly with the distance towards
    // holes, 0.000001 on holes. Precisely: 1000000 where the depth is not 0, else 0; then the
    // squared Euclidean distance transform (the image border is not a hole); then
    // w = sqrt(v) * (50 / width), clamped to [0.000001, 1]. `parallel` picks the worker-pool or
    // the single-thread transform, which give identical results (depthConfidenceWeights of
    // document/components/depth_maps.h over the pixels).
    // Fails: std::bad_alloc when the transform's working memory cannot be allocated.
    void validityWeights(float* weights, bool parallel) const;

    // Depth of pixel (x, y); no bounds check.
    float at(std::uint64_t x, std::uint64_t y) const { return data[y * width + x]; }
    float& at(std::uint64_t x, std::uint64_t y) { return data[y * width + x]; }
    // Number of pixels, width * height.
    std::size_t pixelCount() const { return static_cast<std::size_t>(width * height); }
    // True when `data` is the image's own buffer rather than borrowed memory.
    bool ownsData() const { return ownedData_ != nullptr && data == ownedData_.get(); }

    std::uint64_t width = 0;   // columns
    std::uint64_t height = 0;  // rows
    // The camera model of the grid (its width and height need not be the grid's).
    Calibration calibration;
    // Further projection coefficients kept next to the calibration; zero for depth images built
    // here, copied together with the calibration.
    std::array<double, 4> extraCoefficients = {};
    // Camera-to-chunk transform, row-major.
    Matrix4x4 transform;
    // The pixels: the own buffer or borrowed memory; null for an image without pixels.
    float* data = nullptr;

  private:
    std::unique_ptr<float[]> ownedData_;
};

// Depth agreement of the stored depth a = *neighbour with `value`, where `invalid` marks a hole:
// when value is invalid, true exactly when a is invalid too; else false when a is invalid; else
// true when tolerance is 0; else |value - a| <= tolerance * |value + a| (relative tolerance).
bool depthConsistent(const float* neighbour, float value, float invalid, float tolerance);

// Counts the pixels of `depths` whose chunk-space points lie inside the oriented box `region`
// (boundary inclusive) and sums their footprints d * transformScale(transform) *
// angularResolution(calibration) (size of the pixel at its depth). A frame calibration (type 1)
// lifts pixels with the distortion-free camera matrix, every other type through its unprojection.
// With a non-zero `weightThreshold` only pixels whose validity weight is at least the threshold
// count (the weights are then computed, in parallel); 0 counts every pixel with a depth and
// computes no weights. The results are added to `footprintSum` and `pointCount`, not reset.
// Fails: std::runtime_error "Null depth image" when `depths` is null (nothing added);
// std::bad_alloc when the weights cannot be allocated.
void accumulateRegionCoverage(const DepthImage* depths, const Region& region, float weightThreshold,
                              double& footprintSum, std::int64_t& pointCount);

}  // namespace orb
