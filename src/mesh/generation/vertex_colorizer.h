#pragma once

// VertexColorizer: gives every vertex of a model's mesh an RGB colour from the colours of the
// dense cloud's points (or of the tie points, through a temporary dense cloud made of them).
//
// A vertex's colour is a weighted mean whose weights fill a budget of 1: first the colours of
// the points near the vertex under quadratic B-spline kernels of four growing radii (8, 16, 32
// and 64 code steps of the deepest level), then the mean colours of the tree's nodes around the
// vertex from the finest level upward, and whatever is still missing is the mean colour of all
// accepted points. A vertex far from the data thus gets a plausible colour rather than black.
//
// A point's position is decoded with the code spacing of the leaf that holds it (its cube side
// / 256), so leaves above the deepest level (edited or merged clouds) put their points where
// they lie rather than squeezed towards the leaf's minimum corner.
//
// Owns: its class filter and node statistics. Borrows: the model and cloud for one call.
// Threads: one call at a time per colourizer; the vertices are coloured on the worker pool and
// the nodes are decoded through a shared least-recently-used cache.
// Fails: false when there is nothing to colour from (see each call); read and progress errors
// (aborted included) pass to the caller, the first one of the parallel loop after the loop.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace orb {

class DenseCloud;
class DenseReader;
class MeshModel;
class PointCloud;
class ProgressCallback;

class VertexColorizer {
  public:
    // Accepted points of a node's subtree and their mean colour (0 when there are none).
    struct NodeColor {
        std::uint64_t count = 0;
        double red = 0;
        double green = 0;
        double blue = 0;
    };

    // Every class accepted, no node statistics.
    VertexColorizer();

    // Empty `classes`: every class is accepted. Otherwise only the members 0..255 (a point class
    // has six bits, so only 0..63 can match); other members are ignored.
    void setClasses(const std::set<std::int32_t>& classes);

    // Writes the colour bytes of every vertex of the model's mesh from the cloud's points
    // (removed points and points of rejected classes skipped), printing the two timed steps.
    // Fails: false, colours untouched, for a null cloud, a model without mesh, an empty node
    // table or no accepted point; the reader's open errors; the first exception of the loop
    // (vertices not yet reached keep their colours).
    [[nodiscard]] bool colorFromDenseCloud(MeshModel& model, DenseCloud* cloud,
                                           const ProgressCallback& progress);

    // Colours from the tie points: a temporary dense cloud of the valid points (w != 0) with
    // normals towards the aligned cameras that see them, class 0, over the mesh's box, then
    // colorFromDenseCloud. Its code step is the larger of the mesh's extent / 16384 and a
    // quarter of the points' spacing, so that the kernels meet the points near each vertex.
    // Fails: null_point_cloud, null_chunk, null_frame as named; false without points, tracks,
    // kept points, mesh or vertices; as colorFromDenseCloud.
    [[nodiscard]] bool colorize(MeshModel& model, const std::shared_ptr<PointCloud>& pointCloud,
                                const ProgressCallback& progress);

    // Fills nodeColors from the reader's nodes (leaves read, inner nodes summed from their
    // children). Fails: false for an empty node table; the reader's read errors.
    [[nodiscard]] bool computeNodeColors(DenseReader& reader);

    // Empty: every class passes; otherwise 256 flags indexed by class.
    std::vector<std::uint8_t> classFilter;
    // One per node of the node table, after computeNodeColors.
    std::vector<NodeColor> nodeColors;
};

}  // namespace orb
