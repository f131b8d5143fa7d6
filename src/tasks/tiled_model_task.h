#pragma once

// The tiled model of a frame: a level-of-detail set of textured mesh tiles made from the frame's
// dense cloud or mesh by the tiled library's builder, written into a new folder "tiled_model"
// ("tiled_model.1", ... when taken) beside the frame's own archive, so the project must have been
// saved in the folder layout first.
//
// The new model is built beside the one the frame holds and installed only when the whole build
// succeeded: a failed or cancelled run removes its own new folder and nothing else, leaving the
// frame's tiled model and its files as they were. The replaced model's folder is left to the
// frame, which retires it when the project is saved.
//
// Fails (every apply): task_parameter_error for a parameter out of its range, before anything is
// changed; null_frame; the builder's errors and `aborted` pass through.

#include <cstdint>
#include <memory>
#include <set>

#include "document/model/data_source.h"
#include "tasks/task.h"

namespace orb {

class TaskBuildTiledModel : public TaskOf<TaskBuildTiledModel> {
  public:
    static constexpr const char* kName = "BuildTiledModel";
    static constexpr int kScope = FrameScope;
    // Texture edges the builder renders: a tile's page is tile size squared pixels, made for
    // every tile of a batch at once, so the edge is bounded.
    static constexpr std::int32_t kMinTileSize = 16;
    static constexpr std::int32_t kMaxTileSize = 8192;

    // The dense cloud or the model ("source_data": its code in kTiledSourceCodes).
    DataSource sourceData = DataSource::DenseCloud;
    std::int32_t lodType = 1;        // 0: cells span the extent's height; 1: split on all axes
    std::int32_t textureFormat = 1;  // 0 none, 1 JPEG, 2 TIFF, 3 PNG, 4 BMP, 5 OpenEXR
    double pixelSize = 0;            // finest texture pixel, chunk (metric) units; 0: the frame's
    double faceSize = 250;           // texture pixels per face of the decimated block meshes
    std::int32_t tileSize = 256;     // texture edge of a tile in pixels
    bool buildLod = true;
    std::set<std::int32_t> classes;  // dense cloud classes; empty: all
    bool networkDistribute = false;  // read by the distributed job only, not here

    // Fails: also std::runtime_error "Empty frame path" for a project not saved in the folder
    // layout (nothing created), "Empty folder path" when the folder cannot be made.
    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // The chunk's current frame holds a dense cloud or a model.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;
};

}  // namespace orb
