#pragma once

// PoissonPointStream: the oriented points (position, normal, colour) that Poisson reconstruction
// reads, already mapped into the solver's unit cube and limited to the region. Two sources:
// - one level of a dense cloud, read node by node through a DenseReader while a depth-first walk
//   skips every subtree whose box misses the region; removed points (class byte bit 7) and points
//   of rejected classes are skipped; positions go through the similarity part of the cloud's
//   transform (rotation, one uniform scale, translation), normals through its rotation alone;
// - the valid tie points of a PointCloud (w exactly 1), each with the unit mean of the directions
//   to the aligned cameras that observe it (zero when none does).
// Nothing is served before setTransform gives the region mapping.
//
// Borrows: the reader, which must stay open for the stream's lifetime.
// Threads: one build on one thread.
// Fails: a dense node that cannot be read is reported on the error log ("Error: " and the
// reader's message) and skipped; the point cloud's read errors pass from the constructor.

#include <array>
#include <cstdint>
#include <vector>

#include "dense/storage/dense_tree.h"
#include "foundation/matrix.h"
#include "foundation/region.h"
#include "mesh/poisson/poisson_point_stream_interface.h"

namespace orb {

class DenseReader;
class PointCloud;

class PoissonPointStream : public PoissonPointStreamInterface {
  public:
    // The unit-cube mapping: q = inverseWidth * rnT * (p - corner), accepted inside the closed
    // box [boxMin, boxMax]; normals become rnT * n. rnT is row-major.
    struct Mapping {
        Region region;
        std::array<float, 3> corner{0, 0, 0};
        std::array<float, 3> boxMin{0, 0, 0};
        std::array<float, 3> boxMax{0, 0, 0};
        float inverseWidth = 0;
        std::array<float, 9> rnT{};
    };

    // Serves the nodes of depth `level` of the reader's (open) cloud.
    PoissonPointStream(DenseReader& reader, std::int32_t level);
    // Serves the valid tie points. Fails: the point cloud's read errors (disk_io_error).
    explicit PoissonPointStream(const PointCloud& pointCloud);

    void setTransform(const Mapping& mapping);
    // Empty: every class passes; otherwise a point passes when the table holds non-zero at its
    // class (classes beyond the table pass).
    void setClassFilter(const std::vector<std::uint8_t>& table);

    void reset() override;
    bool nextPoint(float position[3], float normal[3], std::uint8_t colour[3]) override;

    // Maps a chunk-space point into the cube; false when it falls outside the box.
    [[nodiscard]] bool acceptPoint(const float p[3], const float n[3], const std::uint8_t c[3],
                                   float q[3], float qn[3], std::uint8_t qc[3]) const;

  private:
    struct TiePoint {
        float position[3];
        float normal[3];
        std::uint8_t colour[3];
    };
    struct Entry {
        DenseTree::NodeCursor cursor;
        int depth = 0;
    };

    void startWalk();
    // Walks from the current node to the next node of the level inside the region and reads it.
    void seekNode();
    // Finishes the current node: its next sibling, or up the stack; false when the walk ended.
    bool finishNode();
    void nextNode();
    bool nodeInRegion(const DenseTree::NodeCursor& cursor) const;

    DenseReader* reader_ = nullptr;
    std::int32_t level_ = 0;
    Matrix3x3 positionMatrix_{};
    double translation_[3] = {0, 0, 0};
    Matrix3x3 normalMatrix_{};
    Matrix4x4 cloudTransform_{};
    bool hasCloud_ = false;

    bool walking_ = false;
    Entry current_;
    std::vector<Entry> stack_;
    DenseTree::NodeData buffer_;
    std::uint64_t cursor_ = 0;

    std::vector<TiePoint> tiePoints_;
    bool tieSource_ = false;

    Mapping mapping_;
    std::vector<std::uint8_t> classTable_;
};

}  // namespace orb
