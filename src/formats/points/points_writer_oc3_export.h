#pragma once

// PointsWriterOC3Export: the dense cloud exported as an OC3 node file (".oc3"), the layout the
// dense cloud stores its tiles in (dense/storage/dense_tile_format.h), with the export's
// options applied: only the points that pass the class set, lie in the crop region and inside
// the bounds are written (at every level of the tree, so coarse points obey them too), removed
// points are dropped, and nodes whose subtrees keep no point are pruned. Points are copied as
// stored, never re-quantised: the root cube and level count stay the source's.
//
// Coordinates: the file's transform carries cube coordinates to output coordinates: the output
// transform's matrix times the cloud's own transform; its coordinate system is the output
// system when the transform is georeferenced (the matrix then leads to that system's geocentric
// coordinates, as a chunk's does; an export shift cannot be expressed there and is not
// applied), else the local system.
//
// Threads: one thread at a time. Fails: false when the file cannot be created or written (the
// destination untouched), and for a tie point cloud (this layout holds only dense clouds); the
// dense reader's runtime_error passes, after the temporary file was removed.

#include <cstdint>
#include <ostream>
#include <string>

#include "formats/points/points_writer.h"
#include "foundation/staged_file.h"

namespace orb {

class ZipWriter;

class PointsWriterOC3Export : public PointsWriter {
  public:
    std::int32_t capabilities() const override { return Binary | Colors | Normals; }
    [[nodiscard]] bool writeDenseCloud(DenseCloud* cloud, const std::string& path,
                                       const ProgressCallback& progress) override;
    void discard() override { file_.discard(); }
    // The same file as the deflated entry `entry` of an open archive (offsets from the entry's
    // first byte). Fails: false, no entry begun, when the cloud cannot be written; false when
    // the entry's stream fails.
    [[nodiscard]] bool writeToArchive(DenseCloud* cloud, ZipWriter& archive,
                                      const std::string& entry, const ProgressCallback& progress);

  private:
    [[nodiscard]] bool writeCloudToStream(DenseCloud* cloud, std::ostream& out,
                                          const ProgressCallback& progress);

    StagedFile file_;
};

}  // namespace orb
