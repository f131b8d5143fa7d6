#pragma once

// Renders a neighbouring camera's depth map into a reference camera's view: the neighbour's
// pixel grid is read as a triangle mesh (two triangles per 2 x 2 quad of valid pixels), carried
// into the reference camera and scan-converted with a depth test, so the nearest surface wins.
// Each vertex carries the neighbour's validity weight, interpolated into a weight image of the
// reference size. Triangles seen edge-on by the neighbour (normal more than about 87 degrees from
// the viewing direction), seen from behind in the reference view, or covering more than a quarter
// of its width or height are dropped, so depth jumps do not become sheets.
//
// Conventions: depth images as in dense/building/depth_image.h; weight images are one float per
// pixel, rows packed, of their depth image's size. Target pixel (column c, row r) has its centre
// at (c + 0.5, r + 0.5) in projection coordinates; a target depth of 0 means nothing drawn there,
// and a target weight is meaningful only where the depth is not 0. The target depth image must be
// zero-filled before the first block of its view is drawn.
//
// Work is cut into blocks of at most 32 x 32 source pixels. Neighbouring blocks share one column
// or row so that every quad lies in exactly one block.
//
// Threads: blocks may run at once, also blocks of the same view writing the same target: with a
// TargetRowLocks the depth test of a pixel and its two writes form one indivisible step (the
// smaller depth and its own weight remain whatever the order). Sources are only read.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dense/building/depth_image.h"
#include "foundation/exceptions.h"
#include "foundation/typed_image.h"

namespace orb {

// One block of work: source view index (1 or more; 0 is the reference itself), first column and
// row, exclusive end column and row.
struct ReprojectionBlock {
    std::int64_t view = 0;
    std::int64_t x0 = 0;
    std::int64_t y0 = 0;
    std::int64_t x1 = 0;
    std::int64_t y1 = 0;
};

// Striped locks over the rows of target images, for blocks drawn concurrently.
// Threads: any number.
class TargetRowLocks {
  public:
    std::mutex& forRow(const void* target, std::int64_t row);

  private:
    std::array<std::mutex, 256> stripes_;
};

// Largest block side in source pixels.
inline constexpr std::int64_t kReprojectionBlockSize = 32;

// Renders the block [x0, x1) x [y0, y1) of `source` (with its weights, one per source pixel)
// into `target` and `targetWeights` (one per target pixel). `locks` may be null when no other
// block writes the same target at the same time.
// Fails: std::runtime_error "Out of bounds block size" for a block larger than 32 x 32 or
// reaching outside the source; "Depth and weight image sizes differ" when a weight image does
// not match its depth image. Nothing is drawn then.
void reprojectDepthBlock(const DepthImage& source, const typed_image<float>& sourceWeights,
                         DepthImage& target, typed_image<float>& targetWeights, std::int64_t x0,
                         std::int64_t y0, std::int64_t x1, std::int64_t y1,
                         TargetRowLocks* locks = nullptr);

// Renders every block from depthImages[view] and weightImages[view] into reprojectedDepths[view]
// and reprojectedWeights[view], in parallel: with at least as many targets as loop threads each
// target is drawn by one thread, its blocks in list order and without locks (the same result at
// every thread count); otherwise one block per chunk under TargetRowLocks. The first failure
// is captured into `errors` and the remaining blocks are skipped; the caller rethrows it. With
// `clearTargets` the call zero-fills each target depth image itself, just before the first of its
// blocks is drawn (where the caller would otherwise have done so beforehand).
// Failures: std::runtime_error "Out of bounds depth map index" for a view beyond any of the four
// lists, "Null depth image" for a missing image, and those of reprojectDepthBlock.
void reprojectDepthBlocks(
    const std::vector<ReprojectionBlock>& blocks,
    const std::vector<std::shared_ptr<DepthImage>>& depthImages,
    const std::vector<std::shared_ptr<typed_image<float>>>& weightImages,
    const std::vector<std::shared_ptr<DepthImage>>& reprojectedDepths,
    const std::vector<std::shared_ptr<typed_image<float>>>& reprojectedWeights,
    ExceptionHolder& errors, bool clearTargets = false);

}  // namespace orb
