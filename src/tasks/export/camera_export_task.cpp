#include "tasks/export/camera_export_task.h"

#include <stdexcept>

#include "crs/coordinate_transform.h"
#include "crs/projections.h"
#include "document/model/chunk.h"
#include "document/model/file_templates.h"
#include "document/model/frame_base.h"
#include "formats/cameras/bundle_files.h"
#include "formats/cameras/camera_xml.h"
#include "formats/cameras/inpho_project.h"
#include "formats/cameras/orientation_files.h"
#include "formats/cameras/rzml_file.h"
#include "foundation/exceptions.h"
#include "foundation/staged_file.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/internal/export_support.h"
#include "tasks/output_paths.h"

namespace orb {

void TaskExportCameras::visitParams(ParamVisitor& v) {
    v.integer("format", format, Xml, Bal);
    v.integer("precision", precision, 0, 17);
    v.flag("binary", binary);
    v.integer("order_transform", orderTransform, std::numeric_limits<std::int32_t>::min(),
              std::numeric_limits<std::int32_t>::max());
    v.integer("order_rotate", orderRotate, 0, 5);
    visitSinglePath(v, "path", path);
    internal::visitCoordinateSystem(v, "coordinates", coordinates);
}

bool TaskExportCameras::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->alignedCameraCount() != 0;
}

CoordinateTransform TaskExportCameras::outputTransform(const Chunk& chunk) const {
    const ChunkTransform chunkTransform = chunk.frameBase()->transform();
    const Matrix4x4 m = chunkTransform.matrix();
    const CoordinateSystem chunkCrs = chunk.frameBase()->crs();
    CoordinateTransform out;
    if (coordinates.isValid()) {
        if (!isDatumTransformSupported(chunkCrs.datum(), coordinates.datum())) {
            throw UnsupportedDatumTransform();
        }
        out.set(datumTransform(chunkCrs.datum(), coordinates.datum()) * m, coordinates,
                Matrix4x4::identity());
    } else if (chunkTransform.isComplete() && chunkCrs.isValid()) {
        const double w = m(3, 3);
        const vector3<double> origin{m(0, 3) / w, m(1, 3) / w, m(2, 3) / w};
        out.setMatrix(chunkCrs.localframe(origin) * m);
    } else {
        out.setMatrix(m);
    }
    return out;
}

void TaskExportCameras::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                     const ProgressCallback& progress) {
    validateParams();
    if (!chunk) {
        throw null_chunk();
    }
    progress.setStatus("Saving cameras...");
    const std::string output = internal::OutputNames(chunk).add(
        confinedOutputPath(expandChunkTemplate(path, chunk, 0), "path"), "path");
    const CoordinateTransform transform = outputTransform(*chunk);
    const Chunk* c = chunk.get();
    const CoordinateTransform* t = &transform;
    const bool written = writeFileStaged(
        output,
        [&](std::ostream& out) {
            switch (format) {
                case Xml: {
                    CameraXmlWriter writer;
                    return writer.exportCameras(out, c);
                }
                case Chan:
                    return exportCamerasChan(c, t, out, orderRotate);
                case Bundler:
                    return exportCamerasBundler(c, t, out);
                case Boujou:
                    return exportCamerasBoujou(c, t, out, precision);
                case Opk:
                    return exportCamerasOpk(c, t, out);
                case Patb:
                    return exportCamerasPatb(c, t, out);
                case Bingo:
                    return exportCamerasBingo(c, t, out);
                case Aerosys:
                    return exportCamerasAerosys(c, t, out);
                case Inpho:
                    return exportCamerasInpho(c, t, out);
                case Rzml:
                    return exportCamerasRzml(c, t, out, output);
                case Bal:
                    return exportCamerasBal(c, t, out);
                default:
                    return false;
            }
        },
        true);
    if (!written) {
        throw std::runtime_error("Can't export cameras: " + output);
    }
}

}  // namespace orb
