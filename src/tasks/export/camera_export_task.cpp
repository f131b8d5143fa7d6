/*
 * Writes the cameras of a chunk to a single file in one of eleven exchange formats. applyToChunk
 * checks the parameters, settles the output path and the coordinate transform, and then hands a
 * staged file to writeCamerasAs, which picks the writer by `format`. The transform leads to the
 * chosen coordinate system or, if none is set, to a local frame of the chunk. A failed export ends
 * in an exception that tells a file error from cameras the format could not write.
 */
#include "tasks/export/camera_export_task.h"

#include <iterator>
#include <stdexcept>

#include "crs/coordinate_transform.h"
#include "crs/projections.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "formats/cameras/bundle_files.h"
#include "formats/cameras/camera_xml.h"
#include "formats/cameras/inpho_project.h"
#include "formats/cameras/orientation_files.h"
#include "formats/cameras/rzml_file.h"
#include "foundation/exceptions.h"
#include "foundation/staged_file.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/coordinate_precision.h"
#include "tasks/export/internal/export_support.h"
#include "tasks/output_paths.h"

namespace orb {

namespace {

// The names are found by position, so their order must follow the format numbers, and a new format
// needs its name at the matching place. A number outside the table gives "unknown" instead of
// reading past it.
const char* cameraFormatName(std::int32_t format) {
    static constexpr const char* kNames[] = {"Kestrin XML",     "CHAN", "Bundler", "Boujou",
                                             "Omega Phi Kappa", "PATB", "BINGO",   "AeroSys",
                                             "Inpho",           "RZML", "BAL"};
    return format >= 0 && format < static_cast<std::int32_t>(std::size(kNames)) ? kNames[format]
                                                                                : "unknown";
}

// The aligned cameras of the current frame, which the writers write.
std::size_t frameAlignedCount(const Chunk& chunk) {
    // A chunk without a current frame counts as 0, which applyToChunk reports as having no aligned
    // camera.
    const std::shared_ptr<Frame> frame = chunk.currentFrame();
    return frame ? frame->alignedCameraKeys().size() : 0;
}

// The millimetre that BINGO's three decimals keep in metres, kept in the output's own units: the
// digits that coordinateDecimals gives a resolution of a tenth of a metre (its unit in the last
// place is a hundredth of the resolution). Degrees take 9 decimals, a metre or a foot 3.
constexpr double kBingoPositionDetail = 0.1;

int bingoPlaneDecimals(const Chunk& chunk, const CoordinateSystem& output) {
    if (!output.isValid()) {
        return kBingoMetreDecimals;  // the chunk's local east-north-up frame, in metres
    }
    // The length of a degree depends on where it is measured, so the scale is taken at the place
    // of the chunk's data.
    return coordinateDecimals(kBingoPositionDetail,
                              metresPerOutputUnit(chunk, output, dataPlace(chunk)),
                              kBingoMetreDecimals);
}

// Returns false when the writer reports failure or the format is not known. The transform goes to
// all writers except the XML one, so `coordinates` has no effect on XML output. `precision`
// reaches only Boujou and `orderRotate` only CHAN. The chunk must not be null, as the BINGO case
// dereferences it.
bool writeCamerasAs(const TaskExportCameras& task, std::ostream& out, const Chunk* c,
                    const CoordinateTransform* t, const std::string& output) {
    switch (task.format) {
        case TaskExportCameras::Xml: {
            CameraXmlWriter writer;
            return writer.exportCameras(out, c);
        }
        case TaskExportCameras::Chan:
            return exportCamerasChan(c, t, out, task.orderRotate);
        case TaskExportCameras::Bundler:
            return exportCamerasBundler(c, t, out);
        case TaskExportCameras::Boujou:
            return exportCamerasBoujou(c, t, out, task.precision);
        case TaskExportCameras::Opk:
            return exportCamerasOpk(c, t, out);
        case TaskExportCameras::Patb:
            return exportCamerasPatb(c, t, out);
        case TaskExportCameras::Bingo:
            return exportCamerasBingo(c, t, out, bingoPlaneDecimals(*c, task.coordinates));
        case TaskExportCameras::Aerosys:
            return exportCamerasAerosys(c, t, out);
        case TaskExportCameras::Inpho:
            return exportCamerasInpho(c, t, out);
        case TaskExportCameras::Rzml:
            return exportCamerasRzml(c, t, out, output);
        case TaskExportCameras::Bal:
            return exportCamerasBal(c, t, out);
        default:
            return false;
    }
}

}  // namespace

void TaskExportCameras::visitParams(ParamVisitor& v) {
    // The bounds are the first and last format, so a format added after Bal needs the upper one
    // moved.
    v.integer("format", format, Xml, Bal);
    v.integer("precision", precision, 0, 17);
    v.flag("binary", binary);
    v.integer("order_transform", orderTransform, std::numeric_limits<std::int32_t>::min(),
              std::numeric_limits<std::int32_t>::max());
    v.integer("order_rotate", orderRotate, 0, 5);
    visitSinglePath(v, "path", path);
    internal::visitCoordinateSystem(v, "coordinates", coordinates);
}

// Without a chunk or a path there is nothing to announce. The path is built from the same template
// and parameter name that applyToChunk uses, and the two must stay in step.
std::vector<TaskOutput> TaskExportCameras::chunkOutputs(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk || path.empty()) {
        return {};
    }
    return {{"path", chunkOutputPath(path, chunk, "path"), ""}};
}

// This counts the aligned cameras of the whole chunk, while the error message in applyToChunk
// looks at the current frame. A chunk can therefore pass here and still have nothing to write.
bool TaskExportCameras::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->alignedCameraCount() != 0;
}

// The frame used when no output system is chosen. A georeferenced chunk gets the local frame at
// its own origin; any other keeps just its chunk transform.
CoordinateTransform cameraExchangeFrame(const Chunk& chunk) {
    const ChunkTransform chunkTransform = chunk.frameBase()->transform();
    const Matrix4x4 m = chunkTransform.matrix();
    const CoordinateSystem chunkCrs = chunk.frameBase()->crs();
    CoordinateTransform out;
    if (chunkTransform.isComplete() && chunkCrs.isValid()) {
        const double w = m(3, 3);
        // The translation column is where the transform puts the chunk's point (0, 0, 0). Dividing
        // by the fourth component makes it an ordinary geocentric point for localframe.
        const vector3<double> origin{m(0, 3) / w, m(1, 3) / w, m(2, 3) / w};
        out.setMatrix(chunkCrs.localframe(origin) * m);
    } else {
        out.setMatrix(m);
    }
    return out;
}

CoordinateTransform TaskExportCameras::outputTransform(const Chunk& chunk) const {
    if (!coordinates.isValid()) {
        return cameraExchangeFrame(chunk);
    }
    const Matrix4x4 m = chunk.frameBase()->transform().matrix();
    const CoordinateSystem chunkCrs = chunk.frameBase()->crs();
    // Tested before the datum matrix is asked for, so an unsupported pair stops the export with
    // its own exception.
    if (!isDatumTransformSupported(chunkCrs.datum(), coordinates.datum())) {
        throw UnsupportedDatumTransform();
    }
    CoordinateTransform out;
    // Read from right to left, the product takes chunk coordinates to the chunk's datum and then
    // to the output datum. The projection into `coordinates` is left to the transform object.
    out.set(datumTransform(chunkCrs.datum(), coordinates.datum()) * m, coordinates,
            Matrix4x4::identity());
    return out;
}

void TaskExportCameras::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                     const ProgressCallback& progress) {
    validateParams();
    if (!chunk) {
        throw null_chunk();
    }
    if (path.empty()) {
        throw task_parameter_error("path", "empty path");
    }
    progress.setStatus("Saving cameras...");
    const OutputPlace place = chunkOutputPlace(path, chunk, "path");
    const std::string output = internal::OutputNames(chunk).add(place.path(), "path");
    // Comes before the folders are made, so an unsupported datum throws without leaving empty
    // folders behind.
    const CoordinateTransform transform = outputTransform(*chunk);
    place.makeFolders();
    const Chunk* c = chunk.get();
    const CoordinateTransform* t = &transform;
    bool ran = false;           // the file was made, the format's writer ran
    bool formatted = false;     // and wrote its text
    bool streamFailed = false;  // or the file failed under it
    std::string fileError;
    const bool written = writeFileStaged(
        output,
        [&](std::ostream& out) {
            ran = true;
            formatted = writeCamerasAs(*this, out, c, t, output);
            // Read while the stream is still at hand. It separates a writer that gave up by itself
            // from one whose output failed, for example on a full disk.
            streamFailed = !out.good();
            return formatted;
        },
        true, &fileError);
    if (!written) {
        // The reason, not just the name: the file, or what the format could not write.
        std::string why = fileError;
        // Only when the writer ran, returned false and left the stream good is the format to
        // blame. In the other cases the text from writeFileStaged is kept.
        if (ran && !formatted && !streamFailed) {
            why = frameAlignedCount(*chunk) == 0 ? "no aligned camera in the current frame"
                                                 : std::string("the ") + cameraFormatName(format) +
                                                       " writer cannot write these cameras";
        }
        throw std::runtime_error("Can't export cameras: " + output + ": " + why);
    }
}

}  // namespace orb
