/*
 * Writes one frame's tiled model to disk with the exporter its format selects. applyToFrame checks
 * the parameters, then follows frame, chunk and tiled model, throwing a distinct error at the
 * first one absent. It then works out the transform and coordinate system, settles the output
 * path, and hands all of these to the exporter. An exporter reports failure by returning false,
 * which becomes an exception here.
 */
#include "tasks/export/tiled_model_export_task.h"
#include "foundation/output_file.h"
#include "tasks/export/internal/export_support.h"

#include <limits>
#include <stdexcept>

#include "crs/coordinate_system.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"
#include "foundation/exceptions.h"
#include "tasks/editing_tasks.h"
#include "tasks/output_paths.h"
#include "tiled/lod_tree_exporter.h"
#include "tiled/tile_archive_exporter.h"
#include "tiled/tiled_model.h"
#include "tiled/tls_exporter.h"

namespace orb {

namespace {

// Texture format 1 of the mesh writers: JPEG.
constexpr int kJpegTextures = 1;
// The LOD tree always holds COLLADA tiles.
constexpr int kColladaMeshes = 5;

}  // namespace

void TaskExportTiledModel::visitParams(ParamVisitor& v) {
    // The full 32-bit range is accepted on purpose of loading: a format of 3 loads without
    // complaint and is refused only when applyToFrame runs.
    v.integer("format", format, std::numeric_limits<std::int32_t>::min(),
              std::numeric_limits<std::int32_t>::max());
    v.integer("mesh_format", meshFormat, std::numeric_limits<std::int32_t>::min(),
              std::numeric_limits<std::int32_t>::max());
    visitSinglePath(v, "path", path);
}

// Only the current frame is checked, so a chunk can be applicable and still end in
// null_tiled_model when the walk reaches another frame without a model.
bool TaskExportTiledModel::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) {
        return false;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    return frame && frame->tiledModel() != nullptr;
}

std::vector<TaskOutput> TaskExportTiledModel::frameOutputs(
    const std::shared_ptr<Frame>& frame) const {
    // An empty path means no output to announce, not an error.
    if (!frame || path.empty()) {
        return {};
    }
    return {{"path", frameOutputPath(path, frame, "path"), ""}};
}

void TaskExportTiledModel::applyToFrame(const std::shared_ptr<Frame>& frame,
                                        const ProgressCallback& progress) {
    validateParams();
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const std::shared_ptr<TiledModel> tiledModel = frame->tiledModel();
    if (!tiledModel) {
        throw null_tiled_model();
    }
    const ChunkTransform chunkTransform = chunk->frameBase()->transform();
    // The order matters: the model's own transform acts first, then the chunk's. A model lift of
    // 10 on z under a chunk scale of 2 without rotation becomes 20 outer units; swapped, it would
    // stay 10.
    const Matrix4x4 matrix = chunkTransform.matrix() * tiledModel->transform;
    const CoordinateSystem crs =
        chunkTransform.isComplete() ? chunk->frameBase()->crs() : CoordinateSystem("LOCAL");
    progress.setStatus("Saving tiled model...");
    // Tested before any folder is made, so a bad format leaves the disk as it was. The last branch
    // below also relies on this, since it takes whatever is neither 0 nor 1 to be 2.
    if (format < 0 || format > 2) {
        throw std::runtime_error("Unsupported format");
    }
    const OutputPlace place = frameOutputPlace(path, frame, "path");
    const std::string output = internal::guardedOutput(frame, place.path(), "path");
    // Folders are made only once both path steps have returned, so a path they refuse does not get
    // this far.
    place.makeFolders();
    bool exported = false;
    clearOutputFailure();  // what failed before is no failure of this export
    if (format == 0) {
        TlsExporter exporter;
        exporter.setTransform(matrix);
        exporter.setCoordinateSystem(crs);
        exported = exporter.exportTiles(tiledModel, output, progress);
    } else if (format == 1) {
        LODTreeExporter exporter;
        exporter.setTransform(matrix);
        exporter.setCoordinateSystem(crs);
        exporter.setMeshFormat(kColladaMeshes);
        exporter.setTextureFormat(kJpegTextures);
        exported = exporter.exportTiles(tiledModel, output, progress);
    } else {
        TileArchiveExporter exporter;
        exporter.setTransform(matrix);
        exporter.setCoordinateSystem(crs);
        // This is the one branch that reads meshFormat.
        exporter.setMeshFormat(meshFormat);
        exporter.setTextureFormat(kJpegTextures);
        exported = exporter.exportTiles(tiledModel, output, progress);
    }
    // The message can carry the cause recorded since clearOutputFailure, for example "Can't export
    // tiled model: <path> (Not a directory)".
    if (!exported) {
        throw std::runtime_error(outputFailureMessage("Can't export tiled model: " + output));
    }
}

}  // namespace orb
