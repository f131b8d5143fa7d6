#include "tasks/tiled_model_task.h"

#include <limits>
#include <string>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "tasks/internal/data_source_param.h"
#include "tasks/internal/product_folder.h"
#include "tiled/tiled_model.h"
#include "tiled/tiled_model_builder.h"

namespace orb {

void TaskBuildTiledModel::visitParams(ParamVisitor& v) {
    internal::visitDataSource(v, "source_data", sourceData, kTiledSourceCodes);
    v.integer("lod_type", lodType, 0, 1);
    v.integer("texture_format", textureFormat, 0, 5);
    // 0 asks for the frame's own resolution; a negative pixel would turn the level grid over.
    v.real("pixel_size", pixelSize, 0, 1e9);
    // The face budget divides by it: zero, negative or NaN would ask for endless faces.
    v.real("face_size", faceSize, 1e-3, 1e9);
    v.integer("tile_size", tileSize, kMinTileSize, kMaxTileSize);
    v.flag("build_lod", buildLod);
    v.classSet("classes", classes);
    v.flag("network_distribute", networkDistribute);
}

bool TaskBuildTiledModel::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk || chunk->frameCount() == 0) {
        return false;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    return frame && (frame->hasDenseCloud() || frame->hasModel());
}

void TaskBuildTiledModel::applyToFrame(const std::shared_ptr<Frame>& frame,
                                       const ProgressCallback& progress) {
    validateParams();
    // A folder of its own beside the frame's archive: the tiled model the frame holds keeps its
    // files until the new one is installed, and stays as it is when this build fails.
    const auto build = [&](const std::string& archive) {
        TiledModelBuilder builder;
        builder.settings.sourceData = sourceData;
        builder.settings.lodType = lodType;
        builder.settings.textureFormat = textureFormat;
        builder.settings.pixelSize = pixelSize;
        builder.settings.faceSize = faceSize;
        builder.settings.tileSize = tileSize;
        builder.settings.buildLod = buildLod;
        builder.settings.classes = classes;
        return builder.build(frame, archive, progress);
    };
    internal::buildAndInstall<TiledModel>(
        frame, "tiled_model", "tiled_model.zip", build,
        [&](const std::shared_ptr<TiledModel>& model) { frame->setTiledModel(model); });
}

}  // namespace orb
