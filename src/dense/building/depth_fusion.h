#pragma once

// Depth fusion: each camera's depth map is checked against its neighbours' before points are
// made. For every pixel of the reference view the depths that the views propose along the pixel's
// ray (the neighbours already rendered into the reference view, depth_reprojection.h) are
// collected; the nearest one that visibility supports (the views placing a surface at or in front
// of it outweigh those through whose free space it would lie, and the views whose reliable
// measurement sees through it weigh less than a third of its support) is chosen, it must agree
// with the reference's own depth and orientation, and the depths within two pixel footprints of
// it are averaged. Whatever no view supports or contradicts the reference becomes a hole (0).
// All tolerances scale with depth: 2 and 10 pixel footprints.
//
// Seeing through weighs three times: views that smooth the same wrong depth into a weakly
// textured band agree with one another, and one for one their agreement would outweigh the views
// that measured the surface behind; foliage and thin structures, seen through by a few views
// (between leaves, past a wire) and seen by the others, keep their support. A view's measurement
// sees through a candidate when its depth at the candidate's pixel and at the pixels of the 5 x 5
// window around it (within its image) lies beyond 1.125 times the candidate's depth in that view,
// and its validity weight there is at least 0.5; the reference's own measurement seeing through a
// candidate removes it whatever the weights (the candidate could not agree with it), so that the
// candidate behind is tried.
//
// Also the per-camera body of tile accumulation: each fused depth image goes into the tile's
// accumulation grid (accumulation_grid.h).
//
// Conventions: depth images as in depth_image.h; weight images are one packed float channel of
// their depth image's size (validity weights, DepthImage::validityWeights).
// Threads: each call runs its own loop on the worker pool and only reads its inputs besides the
// output (fusion) or the grid, whose buckets carry their own locks (accumulation); the caller
// keeps the inputs unchanged meanwhile.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "camera/calibration.h"
#include "dense/building/accumulation_grid.h"
#include "dense/building/depth_image.h"
#include "foundation/exceptions.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

// Everything fuseDepthImages reads and writes for one reference camera. Index 0 of every list is
// the reference; index i >= 1 a neighbour. Borrows: the images (shared with the caller).
struct FusionInput {
    std::uint64_t width = 0;  // size of the reference depth image and of the output
    std::uint64_t height = 0;
    std::vector<std::shared_ptr<DepthImage>> depthImages;  // each view in its own camera
    // Index 0 the reference itself; i >= 1 view i rendered into the reference view.
    std::vector<std::shared_ptr<DepthImage>> reprojectedDepths;
    std::vector<std::shared_ptr<typed_image<float>>> weightImages;  // each view's own weights
    std::vector<std::shared_ptr<typed_image<float>>> reprojectedWeights;
    std::uint64_t viewCount = 0;  // length of every list, at least 1
    Calibration calibration;      // of the reference
    // Size of one reference pixel at unit depth in chunk units: transformScale of the reference
    // transform times the calibration's angular resolution.
    double pixelScale = 0;
    Matrix3x3 rotation;                    // rotationPart of the reference transform
    vector3<double> centre;                // reference camera centre
    std::shared_ptr<DepthImage> output;    // reference size; every pixel is written
    std::vector<Matrix3x3> viewRotations;  // rotationPart of each view's transform
    // Optional, per view (shorter, or null entries, where there is none): depthNormalImage of
    // depthImages[i], made after the image's last change (the test reads the view's normals from
    // it where a candidate lies near the view's surface; depths come from the image), so that the
    // visibility test of every candidate need not compute the view's normal anew. One made for
    // another image size or rotation than the view's is not used. The output is the same with or
    // without them.
    std::vector<std::shared_ptr<typed_image<float>>> normalImages;
};

// Writes every pixel of `input.output`, rows in parallel on the worker pool (identical results
// at every thread count). The first and last row and column are always 0, since the reference
// normal needs all four neighbours.
// Fails: std::runtime_error "Invalid fusion input" when a list is shorter than viewCount, an image
// is missing, an image's size differs from the one its place requires, or the output is missing
// or of another size; nothing is written then. std::bad_alloc from the row scratch.
void fuseDepthImages(const FusionInput& input);

// The unit normal of a depth grid at pixel (x, y), facing the camera, in the frame that
// `rotation` turns camera directions into; (0, 0, 0) when one of the four direct neighbours is
// outside the grid or not greater than 0, or the cross product is shorter than 1e-20.
vector3<double> depthGridNormal(const DepthImage& image, const Calibration& calibration,
                                const Matrix3x3& rotation, std::uint64_t x, std::uint64_t y);

// A depth image's depths with its normals at every pixel, as depthGridNormal gives them with the
// image's own calibration and the rotation part of its transform, rounded to float: four floats
// per pixel (depth, then the normal), rows packed; null for an image without pixels. Made once per
// camera, it serves every reference camera that the camera's depth map is fused into
// (FusionInput::normalImages). Rows in parallel on the worker pool. Fails: std::bad_alloc.
std::shared_ptr<typed_image<float>> depthNormalImage(const DepthImage& image);

// What accumulateDepthImages reads, per camera of one tile. Borrows: all of it.
struct AccumulationInput {
    std::vector<Matrix4x4> transforms;  // each camera's camera-to-chunk transform
    std::vector<std::shared_ptr<DepthImage>> depthImages;  // fused; an entry may be null
    std::vector<std::shared_ptr<typed_image<std::uint8_t>>> colourImages;  // may be null or empty
    std::vector<Calibration> calibrations;
    const ProgressCallback* progress = nullptr;  // may be null
    AccumulationGrid* grid = nullptr;
};

// Adds every camera's fused depth image to the grid, cameras in parallel on the worker pool; their
// contributions are merged in camera order, so the grid is the same at every thread count.
// A camera without a depth image is skipped and reports no progress; every other one reports
// processed x 100 / cameras when done. A frame calibration without any distortion term that moves
// a point (k1-k4, p1, p2, s1, s2) is treated as an ideal pinhole.
// Fails: the first exception of a camera or of the progress callback (such as an abort) is
// rethrown after the loop; cameras not yet begun are skipped. std::runtime_error "Invalid
// accumulation input" when the lists differ in length or the grid is missing.
void accumulateDepthImages(const AccumulationInput& input);

}  // namespace orb
