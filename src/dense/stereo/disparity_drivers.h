#pragma once

// The tiled disparity driver of the stereo matcher: a rectified pair and a disparity range become
// a disparity image and an auxiliary image (the matching cost of each chosen disparity). The
// image is cut into tiles of about 1024 x 1024 pixels, each computed with a 32-pixel margin of
// which only the core is kept, and the range into chunks of at most 256 disparities overlapping by
// 16. Tiles are matched on the matcher's OpenCL device (StereoOCL) when it has one, with an
// optional self-check against the CPU chain and a fall-back to the CPU, else on the CPU chain
// (StereoPipeline: census costs and semi-global optimisation).
//
// Outputs: float images of the left image's width W and height H, one channel, row stride W;
// kStereoInvalid marks pixels without a disparity. Inputs: two images of equal size, channel
// count (1 or 3) and data type (U8 or F32), rows tightly packed.
//
// Fails: "Image size mismatch", "Unsupported data type" and "Non-continuous matrix" as
// std::runtime_error; std::bad_alloc for buffers and for a side above kStereoMaxSide. A GPU failure
// is no failure of the call: it is printed ("GPU processing failed, switching to CPU mode") and the
// CPU recomputes the image. Exceptions thrown by the progress function pass through; every buffer
// is released on the way. Threads: one caller per matcher state; the CPU stages run on the worker
// pool.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "dense/stereo/disparity_filters.h"
#include "dense/stereo/stereo_matcher_params.h"
#include "dense/stereo/stereo_pipeline.h"
#include "foundation/typed_image.h"

namespace orb {

class Image;
class StereoOCL;

// The CPU chain a matcher keeps between calls, so that its cost volume, path sums and
// descriptors are allocated once per matcher (at the largest size it met) instead of once per
// image. Never shared: a copy starts empty, and assigning leaves the target's own chain.
struct StereoPipelineSlot {
    StereoPipelineSlot() = default;
    StereoPipelineSlot(const StereoPipelineSlot&) {}
    StereoPipelineSlot& operator=(const StereoPipelineSlot&) { return *this; }
    // The kept chain when it was built from equal parameters (or from parameters that differ in
    // the path count alone, which it then switches to in place), else a new one, kept from now on.
    StereoPipeline& get(const StereoParams& params);

    std::unique_ptr<StereoPipeline> pipeline;
    // The images the chain last prepared (null: none this call), and whether the next CPU pass
    // matches them in the other order: set by the left-right check for its second pass only, so
    // that images of an earlier call at the same addresses are never taken for these.
    const void* preparedLeft = nullptr;
    const void* preparedRight = nullptr;
    bool mirrorNext = false;
};

// What a matcher keeps between calls: its timings, its OpenCL side (null for CPU only) and its
// CPU chain.
// Shares: the StereoOCL with copies of the state (its queue is not locked: one user at a time).
struct StereoMatcherState {
    StereoTimings timings;
    std::shared_ptr<StereoOCL> ocl;
    StereoPipelineSlot cpu;
    // The post-processing's scratch, kept from image to image.
    MedianFilter3x3 median;
    RegionFilter regions{4.0f};
    std::vector<float> smoothing;
};

// Tile geometry: tilesX x tilesY tiles of tileW x tileH (the last ones clipped to the image).
struct StereoTileGrid {
    int tilesX = 1;
    int tilesY = 1;
    int tileW = 0;
    int tileH = 0;
};

// The margin computed around every tile and discarded, and the overlap of disparity chunks.
inline constexpr int kStereoTileMargin = 32;
inline constexpr int kStereoChunkOverlap = 16;
// The largest width or height the drivers take (larger images throw std::bad_alloc).
inline constexpr std::size_t kStereoMaxSide = 1u << 28;

// The starting grid of a W x H image: max(1, (W + 512) / 1024) tiles across (the same down).
StereoTileGrid stereoTileGrid(int W, int H);
// The grid with tilesX x tilesY tiles.
StereoTileGrid stereoTileGrid(int W, int H, int tilesX, int tilesY);

// Width and height of the largest region the CPU driver computes for a W x H pair: a tile of
// stereoTileGrid(W, H) with its margins, clipped to the image. Buffers sized for it hold any of
// the pair's regions.
std::pair<int, int> stereoLargestCpuRegion(int W, int H);

// Size of the next disparity chunk for `remaining` disparities: on the GPU 64, 128, 192 or 256
// (rounded up; the kernels need a multiple of 32), on the CPU min(remaining, 256).
int stereoChunkSize(int remaining, bool gpu);

// The CPU chain's block for the drivers: census of the matcher's window, no aggregation, the
// semi-global optimiser with p1, p2 and sg_paths, maxCost 255, no post-filters.
StereoParams stereoDriverParams(const StereoMatcherParams& params, bool crossCheck);

// Sizes both outputs to W x H x 1 (keeping buffers already of that size), checks continuity and
// runs the GPU driver when the state has an OpenCL side and W, H >= 32, else (or when it fails)
// the CPU driver. True on success; false when the CPU chain refuses.
[[nodiscard]] bool estimateDisparityTiled(StereoMatcherState& state, const Image& left,
                                          const Image& right, typed_image<float>& disparity,
                                          typed_image<float>& aux,
                                          const StereoMatcherParams& params,
                                          const std::function<void(double)>& progress);

// The GPU and CPU drivers over caller-allocated W x H outputs (row stride W).
[[nodiscard]] bool estimateDisparityGPU(StereoMatcherState& state, const Image& left,
                                        const Image& right, float* disparityData, float* auxData,
                                        const StereoMatcherParams& params,
                                        const std::function<void(double)>& progress);
[[nodiscard]] bool estimateDisparityCPU(StereoMatcherState& state, const Image& left,
                                        const Image& right, float* disparityData, float* auxData,
                                        const StereoMatcherParams& params,
                                        const std::function<void(double)>& progress);

// Row stride, in bytes, of a tightly packed row of the image (0 for a tag without a size).
std::size_t packedRowBytes(const Image& image);

}  // namespace orb
