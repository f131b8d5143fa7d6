/*
 * Filters one camera's depth image by fusing it with its neighbours' depth images, each first
 * drawn into the reference camera's view. The neighbours are cut into blocks for the drawing, and
 * the renderings can be kept in a scratch and reused for the next reference. In all parallel lists
 * view 0 is the reference and the neighbours follow from 1. Drawing must finish without error
 * before fusion reads the renderings.
 */
#include "dense/building/depth_filter.h"

#include <algorithm>
#include <stdexcept>

#include "dense/building/depth_fusion.h"
#include "dense/building/transform_helpers.h"
#include "foundation/exceptions.h"

namespace orb {

// A null result makes filterDepthImage return its reference unfiltered, or skip the image when it
// is a neighbour.
std::shared_ptr<typed_image<float>> depthWeights(const DepthImage& depth) {
    if (depth.data == nullptr || depth.width == 0 || depth.height == 0) {
        return nullptr;
    }
    auto weights = std::make_shared<typed_image<float>>(depth.width, depth.height, 1);
    depth.validityWeights(weights->data, true);
    return weights;
}

std::vector<ReprojectionBlock> reprojectionBlocks(
    const std::vector<std::shared_ptr<DepthImage>>& depthImages) {
    std::vector<ReprojectionBlock> blocks;
    // Neighbouring blocks share one row or column of pixels, so each pair of adjacent pixels lies
    // whole within some block.
    const std::int64_t step = kReprojectionBlockSize - 1;
    for (std::size_t view = 1; view < depthImages.size(); ++view) {
        const std::int64_t w = std::int64_t(depthImages[view]->width);
        const std::int64_t h = std::int64_t(depthImages[view]->height);
        // This is (h - 1) / step rounded up. With a block size of 5, step is 4 and a height of 10
        // gives 12 / 4 = 3 blocks: rows 0-4, 4-8 and 8-9. A height of 1 gives none.
        const std::int64_t rows = (h + step - 2) / step;
        const std::int64_t cols = (w + step - 2) / step;
        for (std::int64_t r = 0; r < rows; ++r) {
            for (std::int64_t c = 0; c < cols; ++c) {
                const std::int64_t x0 = c * step;
                const std::int64_t y0 = r * step;
                blocks.push_back({std::int64_t(view), x0, y0,
                                  std::min(w, x0 + kReprojectionBlockSize),
                                  std::min(h, y0 + kReprojectionBlockSize)});
            }
        }
    }
    return blocks;
}

namespace {

// An image of the reference's size and camera for one neighbour's rendering, its depths cleared by
// the drawing: the `index`-th of the scratch when it has one of that size, else a new one (kept in
// the scratch).
WeightedDepth renderTarget(const DepthImage& reference, FilterScratch* scratch, std::size_t index) {
    WeightedDepth target;
    if (scratch != nullptr && index < scratch->targets.size()) {
        const WeightedDepth& kept = scratch->targets[index];
        if (kept.depth->width == reference.width && kept.depth->height == reference.height) {
            // Copies shared pointers, so the pixels belong to the scratch too; two filterings
            // running at once must not share one.
            target = kept;
        }
    }
    if (!target.depth) {
        target.depth = std::make_shared<DepthImage>(reference.width, reference.height);
        // Weights are read only where a depth was drawn, which writes both: never cleared.
        target.weights = std::make_shared<typed_image<float>>(reference.width, reference.height, 1);
        if (scratch != nullptr) {
            // Never shrinks the list, so replacing an early target of the wrong size keeps the
            // later ones.
            scratch->targets.resize(std::max(scratch->targets.size(), index + 1));
            scratch->targets[index] = target;
        }
    }
    // Set on reused targets as well, because a kept one still carries the camera of the previous
    // reference.
    target.depth->calibration = reference.calibration;
    target.depth->extraCoefficients = reference.extraCoefficients;
    target.depth->transform = reference.transform;
    return target;
}

}  // namespace

std::shared_ptr<DepthImage> filterDepthImage(const WeightedDepth& reference,
                                             const std::vector<WeightedDepth>& neighbours,
                                             FilterScratch* scratch) {
    if (!reference.depth || reference.depth->data == nullptr) {
        throw std::runtime_error("Null depth image");
    }
    const DepthImage& ref = *reference.depth;
    if (!reference.weights) {
        // Returns the caller's own image, not a copy; the same happens below when no neighbour is
        // usable.
        return reference.depth;
    }
    FusionInput in;
    in.depthImages = {reference.depth};
    in.weightImages = {reference.weights};
    // The reference already lies in its own view, so its images double as its renderings.
    in.reprojectedDepths = {reference.depth};
    in.reprojectedWeights = {reference.weights};
    in.normalImages = {reference.normals};
    for (const WeightedDepth& n : neighbours) {
        if (!n.depth || n.depth->data == nullptr || !n.weights || n.weights->empty()) {
            continue;
        }
        // The list holds the reference plus the neighbours accepted so far, so target indices run
        // 0, 1, 2 without gaps even when a neighbour is skipped. The scratch therefore has no
        // empty entry before the last.
        const WeightedDepth target = renderTarget(ref, scratch, in.depthImages.size() - 1);
        in.depthImages.push_back(n.depth);
        in.weightImages.push_back(n.weights);
        in.reprojectedDepths.push_back(target.depth);
        in.reprojectedWeights.push_back(target.weights);
        in.normalImages.push_back(n.normals);
    }
    if (in.depthImages.size() == 1) {
        return reference.depth;
    }
    const std::vector<ReprojectionBlock> blocks = reprojectionBlocks(in.depthImages);
    // The drawing clears the renderings it draws into; one whose neighbour gives no block (an
    // image narrower than 2 pixels) is cleared here.
    std::vector<char> drawnInto(in.depthImages.size(), 0);
    for (const ReprojectionBlock& b : blocks) {
        drawnInto[std::size_t(b.view)] = 1;
    }
    for (std::size_t v = 1; v < drawnInto.size(); ++v) {
        if (!drawnInto[v]) {
            DepthImage& t = *in.reprojectedDepths[v];
            // Without this, a reused target would bring depths drawn for an earlier reference into
            // the fusion.
            std::fill(t.data, t.data + t.pixelCount(), 0.0f);
        }
    }
    ExceptionHolder errors;
    reprojectDepthBlocks(blocks, in.depthImages, in.weightImages, in.reprojectedDepths,
                         in.reprojectedWeights, errors, true);
    // Errors caught during the drawing surface here, before incomplete renderings can be fused.
    rethrowCaptured(errors);

    const Matrix4x4& t = ref.transform;
    in.width = ref.width;
    in.height = ref.height;
    in.viewCount = in.depthImages.size();
    in.calibration = ref.calibration;
    in.rotation = rotationPart(t);
    // The translation column is divided by the homogeneous element, so a matrix with a last
    // element other than 1 gives the right centre.
    in.centre = vector3<double>(t(0, 3), t(1, 3), t(2, 3)) / t(3, 3);
    in.pixelScale = transformScale(t) * ref.calibration.angularResolution();
    // The result gets a new image, since the reference may still serve as a neighbour for other
    // cameras and must keep its unfiltered depths.
    in.output = std::make_shared<DepthImage>(ref.width, ref.height);
    in.output->calibration = ref.calibration;
    in.output->extraCoefficients = ref.extraCoefficients;
    in.output->transform = ref.transform;
    // Includes the reference, so the rotations stay parallel to the other lists.
    for (const auto& d : in.depthImages) {
        in.viewRotations.push_back(rotationPart(d->transform));
    }
    fuseDepthImages(in);
    return in.output;
}

}  // namespace orb
