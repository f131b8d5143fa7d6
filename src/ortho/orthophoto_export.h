#pragma once

// The orthophotos kept in an orthomosaic's image blocks, served to the orthophoto exporter
// (formats/raster_export/orthophoto_exporter.h): the blocks loaded into one store, each photo's
// camera and footprint, readers over the store, and output names from the camera templates.
//
// Owns: the loaded store and a shared reference to the orthomosaic's frame, for one export.
// Threads: one export on one thread; each reader belongs to the thread that made it.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "formats/raster_export/orthophoto_exporter.h"
#include "ortho/orthoimage_block.h"

namespace orb {

class Frame;
class Orthomosaic;

class OrthomosaicOrthophotos : public OrthophotoSet {
  public:
    // Loads every image block of the mosaic, in order.
    // Fails: null_frame when the mosaic's frame is gone; std::runtime_error "Can't open image
    // block: <path>" for a block that cannot be loaded.
    explicit OrthomosaicOrthophotos(const Orthomosaic& mosaic);

    std::vector<OrthophotoRecord> records() const override;
    std::shared_ptr<OrthophotoReader> createReader() const override;
    // The camera template expanded for the frame's camera of that key (fields of a camera the
    // frame no longer has stay empty).
    std::string expandName(const std::string& pattern, std::int32_t cameraKey,
                           int number) const override;
    // The photos of the mosaic's frame and of its chunk's loaded frames (chunkPhotoPaths).
    std::vector<std::string> inputPaths() const override;
    // The photos and the project's own files (projectGuardedPaths).
    GuardedPaths guardedPaths() const override;

    const std::shared_ptr<Frame>& frame() const { return frame_; }

  private:
    std::shared_ptr<OrthoimageStore> store_;
    std::shared_ptr<Frame> frame_;
};

// The orthophoto export of one frame's orthomosaic: the cameras in `cameras`, or all the frame's
// cameras when the set is empty, written by `exporter` as its fields say.
// Fails: as OrthomosaicOrthophotos and OrthophotoExporter::write.
void exportOrthophotos(OrthophotoExporter& exporter, const RasterSource& source,
                       const Orthomosaic& mosaic, std::set<std::int32_t> cameras,
                       const std::string& pathTemplate, const ProgressCallback& progress);
// The files that export would write, in order, named as it names them
// (OrthophotoExporter::plan). Writes nothing. Fails: as exportOrthophotos before its first file.
std::vector<OrthophotoExporter::PlannedPhoto> plannedOrthophotos(const OrthophotoExporter& exporter,
                                                                 const RasterSource& source,
                                                                 const Orthomosaic& mosaic,
                                                                 std::set<std::int32_t> cameras,
                                                                 const std::string& pathTemplate);

}  // namespace orb
