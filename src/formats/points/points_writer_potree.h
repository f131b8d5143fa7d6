#pragma once

// PointsWriterPotree: a dense or tie point cloud as a Potree 1.6 point octree packed into one zip
// archive: "cloud.js" (the description), "data/<path>.bin" per node (per point x, y, z as 32-bit
// integers from the node box's minimum in units of the octree's scale, RGBA, and for dense
// clouds the class byte) and "data/<path>.hrc" hierarchy files (per node a child mask and the
// point count, breadth first, in chunks of five levels).
//
// The octree is built by Poisson-disk subsampling: a point goes to the shallowest node with no
// point closer than that node's spacing (box side / 128; each level halves it) and at most four
// points in its cell of a 128^3 grid, down to a last level that takes every remaining point. The
// root cube has the side 128 x the root spacing, anchored at the minimum of the points' box.
// Dense clouds are built one subtree at a time (the nodes two levels above the last), each read
// from the dense nodes that meet its box and written before the next, so only one subtree's
// points and the levels above are held.
//
// Every point is written once: a point belongs to the child on whose side of the parent's
// double-precision midpoint it lies (the midpoint itself going up), so a point on the face two
// subtrees share is taken by one of them only. The crop region, bounds and classes apply as in
// PointsWriter. The point spacing of a dense cloud comes from its metadata
// ("dense_cloud/resolution"); of a tie point cloud from sparseCloudResolution x 8.
//
// Threads: one thread at a time. Fails: false for a null cloud, a spacing that is not positive
// and finite (a dense cloud without resolution), a box too large for the spacing (more than 40
// levels), missing tie points or tracks, or any archive write (the archive is written under a
// temporary name: the destination is untouched then); the readers' exceptions pass.

#include <cstdint>
#include <string>

#include "formats/points/points_writer.h"

namespace orb {

class PointsWriterPotree : public PointsWriter {
  public:
    // Colours on.
    PointsWriterPotree();
    std::int32_t capabilities() const override { return Binary; }
    [[nodiscard]] bool writeDenseCloud(DenseCloud* cloud, const std::string& path,
                                       const ProgressCallback& progress) override;
    [[nodiscard]] bool writePointCloud(PointCloud* cloud, const std::string& path,
                                       const ProgressCallback& progress) override;
};

// The archive path of a node named by its child digits from the root (empty for the root),
// with hierarchy chunks of `step` levels: "r/r" for the root, "r/r0123" for 0123,
// "r/01234/r01234" for 01234.
std::string potreeNodePath(const std::string& name, std::size_t step);

}  // namespace orb
