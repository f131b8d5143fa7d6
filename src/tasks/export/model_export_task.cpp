/*
 * Exports a frame's mesh through a format-specific writer, after settling the options, output
 * coordinates and file names the writer needs. A chunk run first refuses a path its frames would
 * share, then the base class takes over; the work for one frame is in applyToFrame. That method
 * and frameOutputs both get their writer from settledWriter, so the planned file names and the
 * written ones come from the same settings. Anything that can refuse the export, such as the
 * format, the datum or the names, comes before folders are made and the writer runs.
 */
#include "tasks/export/model_export_task.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "camera/calibration.h"
#include "crs/coordinate_transform.h"
#include "crs/projections.h"
#include "document/components/mesh_model.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/sensor.h"
#include "formats/mesh/mesh_writer.h"
#include "foundation/exceptions.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/internal/export_support.h"
#include "tasks/output_paths.h"

namespace orb {

namespace {

constexpr std::size_t kMaxCommentBytes = std::size_t{1} << 20;

// The KMZ form: metres of WGS 84's local frame at the chunk's internal origin, whose location
// (latitude, longitude, height of its ellipsoid point above EGM96) the writer states.
void prepareKmz(const Chunk& chunk, const Matrix4x4& chunkMatrix, CoordinateTransform& transform,
                MeshWriter& writer) {
    const CoordinateSystem chunkCrs = chunk.frameBase()->crs();
    const CoordinateSystem wgs84("EPSG::4326");
    // Checked before the transform or the writer is touched, so an unreachable datum ends the
    // export while there is still nothing on disk.
    if (!isDatumTransformSupported(chunkCrs.datum(), wgs84.datum())) {
        throw UnsupportedDatumTransform();
    }
    // Applied right to left: internal coordinates to the chunk's world, then the datum shift to
    // WGS 84.
    const Matrix4x4 toWgs84 = datumTransform(chunkCrs.datum(), wgs84.datum()) * chunkMatrix;
    const vector3<double> p = internal::originUnder(toWgs84);
    transform.setMatrix(wgs84.localframe(p) * toWgs84);
    const vector3<double> geographic = wgs84.project(p);
    // Setting the height to 0 moves the point onto the ellipsoid, so the height taken below is
    // that of the ellipsoid relative to EGM96. Where the geoid lies 10 m above the ellipsoid,
    // location.z is -10.
    const vector3<double> ground = wgs84.unproject({geographic.x, geographic.y, 0});
    const CoordinateSystem geoid("EPSG::4326+5773");
    const vector3<double> location = geoid.project(ground);
    // Projected points hold longitude in x and latitude in y, while the writer takes latitude
    // first, hence y before x.
    writer.setShift(location.y, location.x, location.z);
}

}  // namespace

TaskExportModel::TaskExportModel() {
    if (!coordinates.init("LOCAL")) {
        throw std::logic_error("the local coordinate system is unknown");
    }
    // The window size is not among the 14 viewpoint values, so a loaded view keeps this 100 by
    // 100.
    viewpoint.width = 100;
    viewpoint.height = 100;
}

void TaskExportModel::visitParams(ParamVisitor& v) {
    v.integer("format", format, 0, kMeshFormatTLS);
    v.integer("texture_format", textureFormat, 0, 5);
    v.flag("export_normals", exportNormals);
    v.flag("export_colors", exportColors);
    v.flag("export_uv", exportUV);
    v.flag("export_comment", exportComment);
    v.flag("export_cameras", exportCameras);
    v.flag("export_texture", exportTexture);
    v.integer("precision", precision, 0, 17);
    v.flag("binary", binary);
    v.text("comment", comment, kMaxCommentBytes);
    v.flag("strip_camera_ext", stripCameraExt);
    visitSinglePath(v, "path", path);
    internal::visitCoordinateSystem(v, "coordinates", coordinates);
    v.reals("shift", shift);
    // The visitor works on a flat list, so the view is copied out, visited and copied back. The
    // copy back must come last, or loaded values would never reach the member.
    std::vector<double> view = internal::viewpointValues(viewpoint);
    v.reals("viewpoint", view);
    internal::setViewpointValues(viewpoint, view);
}

bool TaskExportModel::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasModel();
}

void TaskExportModel::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                   const ProgressCallback& progress) {
    internal::refuseSharedFrameOutput(chunk, "path", path);
    AbstractTask::applyToChunk(chunk, progress);
}

void TaskExportModel::addCameras(const Chunk& chunk, MeshWriter& writer, bool stripExtensions) {
    for (const std::shared_ptr<CameraBase>& camera :
         chunk.camerasByKeys(chunk.alignedCameraKeys())) {
        std::string label = camera->label();
        // Only the last dot counts: "a.b.JPG" becomes "a.b", and a label without a dot stays
        // whole.
        const std::size_t dot = label.rfind('.');
        if (stripExtensions && dot != std::string::npos) {
            label.resize(dot);
        }
        // Stays 0 by 0 for a camera without a sensor.
        std::array<double, 2> pixelSize{0, 0};
        if (const std::shared_ptr<Sensor> sensor = camera->sensor()) {
            const auto [pw, ph] = sensor->pixelSize(0);
            pixelSize = {pw, ph};
        }
        const Calibration c = camera->calibration(0);
        std::array<double, 9> k{1, 0, 0, 0, 1, 0, 0, 0, 1};
        // This relies on the order of the type enumeration: types after equisolid_fisheye keep the
        // identity. The matrix is row by row, with cx and cy as offsets from the image centre. For
        // f = 350, a 400 x 300 image and zero for the other terms, the rows are 350 0 200, 0 350
        // 150 and 0 0 1.
        if (c.type <= Calibration::equisolid_fisheye) {
            k = {c.f + c.b1, c.b2, static_cast<double>(c.width) * 0.5 + c.cx,
                 0,          c.f,  static_cast<double>(c.height) * 0.5 + c.cy,
                 0,          0,    1};
        }
        // Passed on as stored; the chunk transform is not multiplied in here.
        std::array<double, 16> pose{};
        const Matrix4x4 stored = camera->storedTransform();
        std::copy(stored.data(), stored.data() + 16, pose.begin());
        writer.addCamera(k, pose, camera->width(0), camera->height(0), label, pixelSize);
    }
}

std::unique_ptr<MeshWriter> TaskExportModel::settledWriter() const {
    // A nonzero format wins over the extension, so a ".ply" path with format 1 still gets the
    // writer for format 1.
    const MeshFormat meshFormat = format != 0 ? format : meshFormatFromPath(path);
    if (meshFormat == kMeshFormatUnknown) {
        throw std::runtime_error("Unsupported format");
    }
    std::unique_ptr<MeshWriter> writer = MeshWriter::create(meshFormat);
    if (!writer) {
        throw std::runtime_error("Null writer");
    }
    writer->binary = binary;
    // The writer's exportTexture follows the task's exportUV. The task's own exportTexture acts
    // below, where false turns the texture format into 0.
    writer->exportTexture = exportUV;
    writer->exportNormals = exportNormals;
    writer->exportColors = exportColors;
    writer->udim = udim;
    writer->textureFormat = exportTexture ? textureFormat : 0;
    return writer;
}

std::vector<TaskOutput> TaskExportModel::frameOutputs(const std::shared_ptr<Frame>& frame) const {
    if (!frame || path.empty()) {
        return {};
    }
    const OutputPlace place = frameOutputPlace(path, frame, "path");
    const std::shared_ptr<MeshModel> model = frame->model();
    if (!model) {
        return {{"path", place.path(), ""}};  // its run fails, writing nothing
    }
    // The model file and every companion named from it (material library, textures).
    std::vector<TaskOutput> files;
    for (const std::string& file :
         place.judged(settledWriter()->outputFiles(model.get(), place.path()))) {
        // The last value marks a companion: false for the first file, true for those after it.
        // This depends on the writer listing the model file first.
        files.push_back({"path", file, "", !files.empty()});
    }
    return files;
}

void TaskExportModel::applyToFrame(const std::shared_ptr<Frame>& frame,
                                   const ProgressCallback& progress) {
    // Fields can be set directly in code without loadParams, so their values are checked here too.
    validateParams();
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const std::shared_ptr<MeshModel> model = frame->model();
    if (!model) {
        throw null_model();
    }
    if (path.empty()) {
        throw std::runtime_error("Empty export path");
    }
    const std::unique_ptr<MeshWriter> writer = settledWriter();
    // Must match the choice made in settledWriter, which has already thrown if the format is
    // unknown.
    const MeshFormat meshFormat = format != 0 ? format : meshFormatFromPath(path);
    if (exportCameras) {
        addCameras(*chunk, *writer, stripCameraExt);
    }
    const Matrix4x4 chunkMatrix = chunk->frameBase()->transform().matrix();
    // A copy, because inverseTransform changes its argument and one task may export several
    // frames; altering the member would apply the chunk matrix again for each.
    Viewpoint view = viewpoint;
    Viewpoint::inverseTransform(view, chunkMatrix);
    writer->viewpoint = view;
    writer->precision = precision;
    if (exportComment) {
        writer->comment = comment;
    }
    CoordinateTransform transform;
    if (meshFormat == kMeshFormatKMZ) {
        prepareKmz(*chunk, chunkMatrix, transform, *writer);
    } else {
        internal::prepareOutputTransform(*chunk, coordinates, shift, transform);
    }
    // The writer is given the address of a local, so it must not use the transform after this
    // function returns.
    writer->transform = &transform;
    progress.setStatus("Saving 3D model...");
    const OutputPlace place = frameOutputPlace(path, frame, "path");
    const std::string& output = place.path();
    // The model file and every companion it brings (material library, textures) are checked
    // before anything is written: a name too long, or a texture "IMG_0001.jpg" beside
    // "IMG_0001.obj", which is a photo too.
    internal::OutputNames names(frame);
    const std::vector<std::string> files = place.judged(writer->outputFiles(model.get(), output));
    for (const std::string& file : files) {
        (void)names.add(file, "path");
    }
    // Made only once all names have passed, so a refused name leaves no new folders behind.
    place.makeFolders(files);
    if (!writer->write(model.get(), output, progress)) {
        throw std::runtime_error("Can't export model: " + output +
                                 (writer->error().empty() ? "" : " (" + writer->error() + ")"));
    }
    // Reached only after a successful write; over several frames it holds the result of the last
    // one written.
    polygonFacesKept = writer->faceSizeKept;
}

}  // namespace orb
