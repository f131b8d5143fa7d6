#pragma once

// Filtering of one camera's depth map against its overlapping neighbours, without the document:
// the neighbours are rendered into the reference view in blocks of at most 32 x 32 pixels
// (depth_reprojection.h) and fused with the reference (depth_fusion.h). The dense cloud builder
// calls it per camera of a tile with the images it loaded.
// Threads: any thread; the images are only read (the output is new), the loops run on the
// worker pool.

#include <cstdint>
#include <memory>
#include <vector>

#include "dense/building/depth_image.h"
#include "dense/building/depth_reprojection.h"
#include "foundation/typed_image.h"

namespace orb {

// A depth image with its validity weights (one packed float per pixel of its size) and, when the
// caller made them, its normals (depthNormalImage, depth_fusion.h: they spare the fusion of every
// reference the view is fused into computing them anew; the result is the same without).
struct WeightedDepth {
    std::shared_ptr<DepthImage> depth;
    std::shared_ptr<typed_image<float>> weights;
    std::shared_ptr<typed_image<float>> normals = nullptr;
};

// The validity weights of a depth image (DepthImage::validityWeights, worker pool); null for an
// image without pixels. Fails: std::bad_alloc.
std::shared_ptr<typed_image<float>> depthWeights(const DepthImage& depth);

// The blocks that cut the depth images of views 1 .. n - 1 for reprojection: starts every 31
// pixels ((size + 29) / 31 starts per axis), each ending 32 later or at the edge, so neighbouring
// blocks share one row or column; rows of blocks in order, columns fastest, views in order.
std::vector<ReprojectionBlock> reprojectionBlocks(
    const std::vector<std::shared_ptr<DepthImage>>& depthImages);

// The neighbours' renderings kept between calls on one thread, so that filtering camera after
// camera reuses their memory instead of allocating (and faulting in) a fresh image per neighbour.
// Owns: the images. Threads: one call at a time.
struct FilterScratch {
    std::vector<WeightedDepth> targets;
};

// The reference fused with its neighbours: a new depth image of the reference's size, calibration,
// extra coefficients and transform. Neighbours without a depth or weight image are left out; with
// none left, or without reference weights, the reference itself is returned unfiltered. With
// `scratch`, the renderings reuse its images of the reference's size and leave theirs in it.
// Fails: std::runtime_error "Null depth image" for a null reference or one without pixels; the
// failures of reprojection and fusion (rethrown after their loops); std::bad_alloc.
std::shared_ptr<DepthImage> filterDepthImage(const WeightedDepth& reference,
                                             const std::vector<WeightedDepth>& neighbours,
                                             FilterScratch* scratch = nullptr);

}  // namespace orb
