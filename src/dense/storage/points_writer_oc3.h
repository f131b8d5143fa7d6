#pragma once

// PointsWriterOC3: writes the tile a DenseReader has open as a node file ("dense_cloud.oc3"),
// node by node in pre-order, then its index. The least of the point-file writer that the dense
// cloud's save and copy need; the point formats library builds its exporters around the same call.
// Threads: one writer per thread. Borrows: the reader and the stream during the call.

#include <ostream>

#include "crs/coordinate_system.h"
#include "dense/storage/dense_reader.h"
#include "foundation/matrix.h"
#include "foundation/progress.h"

namespace orb {

class PointsWriterOC3 {
  public:
    // Empty bounds (the reader's index gives them), identity transform, local system.
    PointsWriterOC3();
    // Writes the reader's tile to the stream from its current position, which must be the start
    // of the file: header, every node's record in pre-order, index, coordinate chunk and trailer.
    // Progress k * 100 / N after the k-th of N nodes.
    // Fails: false for a null reader or a stream that goes bad; the reader's runtime_error passes.
    [[nodiscard]] bool writeStream(DenseReader* reader, std::ostream& out,
                                   const ProgressCallback& progress);
    // Leave out the points marked removed (compaction); the node table stays as it is, so a node
    // may be written without points. Off by default: saves and copies keep every record.
    void setDropRemoved(bool drop) { dropRemoved_ = drop; }

  private:
    Matrix4x4 transform_ = Matrix4x4::identity();
    CoordinateSystem crs_;
    bool dropRemoved_ = false;
};

}  // namespace orb
