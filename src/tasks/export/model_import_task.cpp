/*
 * Reads a mesh file into a fresh model and puts it on a frame, converting file coordinates to the
 * chunk's internal ones. applyToFrame validates the parameters and confines the path, importModel
 * builds the transform, picks a reader and checks the vertices, and the frame is touched last. The
 * transform is composed in the opposite direction, internal to file, and points are carried back
 * through its inverse. Failures travel as exceptions, so a throw at any step leaves the frame's
 * model alone.
 */
#include "tasks/export/model_import_task.h"

#include <stdexcept>

#include "crs/coordinate_transform.h"
#include "crs/projections.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "formats/mesh/mesh_reader.h"
#include "foundation/exceptions.h"
#include "foundation/input_files.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/internal/export_support.h"
#include "tasks/output_paths.h"

namespace orb {

namespace {

// The offsets sit in the last column because points are column vectors: with shift (0, 0, 1) the
// point (1, 2, 2) becomes (1, 2, 3). Needs three entries in `shift`.
Matrix4x4 shiftMatrix(const std::vector<double>& shift) {
    Matrix4x4 s = Matrix4x4::identity();
    s(0, 3) = shift[0];
    s(1, 3) = shift[1];
    s(2, 3) = shift[2];
    return s;
}

void prepareImportTransform(const TaskImportModel& task, const Chunk& chunk,
                            CoordinateTransform& out) {
    const ChunkTransform chunkTransform = chunk.frameBase()->transform();
    const Matrix4x4 m = chunkTransform.matrix();
    const Matrix4x4 s = shiftMatrix(task.shift);
    // Projection needs both a valid target system and a complete chunk transform. Otherwise
    // `coordinates` is ignored and only the shift and the chunk matrix count.
    if (!task.coordinates.isValid() || !chunkTransform.isComplete()) {
        out.setMatrix(s * m);
        return;
    }
    const CoordinateSystem chunkCrs = chunk.frameBase()->crs();
    Matrix4x4 a;
    if (task.coordinates.isLocal() && !chunkCrs.isLocal()) {
        // The internal origin (0, 0, 0, 1) maps to the last column of m, and dividing by w turns
        // that into an ordinary point.
        const double w = m(3, 3);
        a = chunkCrs.localframe({m(0, 3) / w, m(1, 3) / w, m(2, 3) / w});
    } else {
        if (!isDatumTransformSupported(chunkCrs.datum(), task.coordinates.datum())) {
            throw UnsupportedDatumTransform();
        }
        a = datumTransform(chunkCrs.datum(), task.coordinates.datum());
    }
    // The shift is handed over apart from a * m because it applies after projection, in units of
    // `coordinates`; multiplied into the matrix it would move points before projection.
    out.set(a * m, task.coordinates, s);
}

}  // namespace

TaskImportModel::TaskImportModel() {
    if (!coordinates.init("LOCAL")) {
        throw std::logic_error("the local coordinate system is unknown");
    }
}

void TaskImportModel::visitParams(ParamVisitor& v) {
    v.integer("format", format, 0, kMeshFormatTLS);
    // A coordinate system text that names none is refused, not ignored: a model read in a system
    // nobody asked for would land in the wrong place without a word.
    internal::visitCoordinateSystem(v, "coordinates", coordinates);
    v.reals("shift", shift);
    visitSinglePath(v, "path", path);
}

bool TaskImportModel::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk != nullptr;
}

void TaskImportModel::importModel(const std::shared_ptr<Chunk>& chunk, MeshModel& model,
                                  const std::string& file, const ProgressCallback& progress) const {
    if (!chunk) {
        throw null_chunk();
    }
    // For every format's reader, those that open files their own way too.
    if (const std::string refused = nonRegularFileMessage(file); !refused.empty()) {
        throw std::runtime_error("Can't import model: " + file + " (" + refused + ")");
    }
    CoordinateTransform transform;
    prepareImportTransform(*this, *chunk, transform);
    // An explicit format wins over the extension, so a file with an unusual name can still be read
    // by number.
    const MeshFormat readerFormat = format != 0 ? format : meshFormatFromPath(file);
    const std::unique_ptr<MeshReader> reader = MeshReader::create(readerFormat);
    if (!reader) {
        throw std::runtime_error("Null reader");
    }
    // The reader holds a plain pointer to this local. `transform` is declared before `reader`, so
    // it is destroyed after it.
    reader->transform = &transform;
    progress.setStatus("Importing mesh...");
    if (!reader->read(&model, file, progress)) {
        throw std::runtime_error("Can't import model: " + file +
                                 (reader->error().empty() ? "" : " (" + reader->error() + ")"));
    }
    // Checked after reading, when the vertices have been through the transform as well as the
    // parser.
    if (const std::string refused = nonFiniteVertexMessage(&model); !refused.empty()) {
        throw std::runtime_error("Can't import model: " + file + " (" + refused + ")");
    }
    model.updateStatistics();
}

// Resolves the path with the same call as applyToFrame, so the declared input and the opened file
// agree. An empty path declares no input.
std::vector<std::string> TaskImportModel::frameInputs(const std::shared_ptr<Frame>&) const {
    if (path.empty()) {
        return {};
    }
    return {confinedOutputPath(path, "path")};
}

void TaskImportModel::applyToFrame(const std::shared_ptr<Frame>& frame,
                                   const ProgressCallback& progress) {
    validateParams();
    if (!frame) {
        throw null_frame();
    }
    // An input named by a map from outside stays inside the network root.
    const std::string file = confinedOutputPath(path, "path");
    auto model = std::make_shared<MeshModel>();
    importModel(frame->chunk(), *model, file, progress);
    // A file that yields no face (empty, random bytes a lenient reader skipped) is no model:
    // the frame keeps the one it has.
    if (!model->mesh() || model->mesh()->faces.empty()) {
        throw std::runtime_error("Can't import model: " + file + " (no faces in the file)");
    }
    // The one change to the frame, kept behind the checks that can throw.
    frame->setModel(model);
    progress.setProgress(100);
}

}  // namespace orb
