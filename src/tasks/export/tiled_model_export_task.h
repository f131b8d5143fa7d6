#pragma once

// The tiled model export task: a frame's tiled model written by one of the tiled exporters of the
// tiled library: 0 the tiled model file (one .tls, TlsExporter), 1 the LOD tree export (a zip
// archive of COLLADA tiles with "LODTreeExport.xml" and a "Tile.xml" per tile,
// LODTreeExporter), 2 the tile archive (a zip archive of mesh files in `meshFormat` with
// "index.dat", "tiles.xml" and, when the model can be placed on the globe, the KML tree,
// TileArchiveExporter). Textures go out as JPEG.
//
// Coordinates: the exporter's transform is the chunk transform's matrix times the tiled model's
// own (tile to chunk outer coordinates); the output system is the chunk's when its transform is
// complete (translation, rotation and scale), "LOCAL" otherwise.
//
// The path is a frame template ({frame} the 1-based frame number, {filenum} 0), confined to the
// network root when one is set; each exporter writes under a temporary name and renames into
// place only when complete, so a failed export leaves what was there.
//
// Fails (applyToFrame): null_frame, null_chunk, null_tiled_model; task_parameter_error "path" for
// an output outside its folder or the network root; std::runtime_error "Unsupported format" for a
// format other than 0, 1 or 2 (before anything is written) and "Can't export tiled model:
// <path>" when the exporter fails; the exporters' exceptions (a cancel) pass through.
// Threads: the caller's.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tasks/task.h"

namespace orb {

class TaskExportTiledModel : public TaskOf<TaskExportTiledModel> {
  public:
    static constexpr const char* kName = "ExportTiledModel";
    static constexpr int kScope = FrameScope;

    std::int32_t format = 1;      // "format": 0 tiled model file, 1 LOD tree, 2 tile archive
    std::int32_t meshFormat = 5;  // "mesh_format": mesh writer format of the tile archive
    std::string path;             // "path": the output file, a frame template

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // The file its path names for the frame (frameOutputPath, tasks/output_paths.h).
    std::vector<TaskOutput> frameOutputs(const std::shared_ptr<Frame>& frame) const override;
    // The chunk's current frame holds a tiled model (other frames are not looked at).
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

}  // namespace orb
