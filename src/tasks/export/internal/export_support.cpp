/*
 * Shared steps that export tasks take before and around writing: reading parameters, building the
 * output transform and claiming output paths. Bad parameters and refused paths are reported as
 * task_parameter_error with the parameter's key, while datums that cannot be converted raise
 * UnsupportedDatumTransform. Most functions keep no state; OutputNames does, because its guard
 * remembers the places claimed during one run.
 */
#include "tasks/export/internal/export_support.h"

#include <filesystem>
#include <system_error>

#include "crs/coordinate_transform.h"
#include "crs/projections.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "document/model/photo_files.h"
#include "formats/raster_export/raster_file_exporter.h"
#include "formats/raster_export/raster_format.h"
#include "formats/shapes/kml_shapes.h"
#include "foundation/file_utils.h"
#include "foundation/utf8_stream.h"
#include "project/archive/save_journal.h"

namespace orb::internal {

std::string kmlRefusal(const CoordinateSystem& crs, const char* what) {
    if (KmlShapeWriter::takesSystem(crs)) {
        return {};
    }
    // The exception is built only for its text and is not thrown, so this refusal reads like the
    // one from prepareOutputTransform.
    const std::string name = crs.isValid() ? crs.name() : std::string();
    return std::string(UnsupportedDatumTransform().what()) + " from the " + what + "' \"" +
           (name.empty() ? std::string("unnamed") : name) + "\" to KML's WGS 84";
}

void visitCoordinateSystem(ParamVisitor& v, const char* key, CoordinateSystem& crs) {
    std::string wkt = crs.isValid() ? crs.wkt() : std::string();
    const std::string before = wkt;
    v.text(key, wkt, kMaxCrsTextBytes);
    // Unchanged text leaves crs untouched, without parsing its own WKT again.
    if (wkt == before) {
        return;
    }
    CoordinateSystem parsed;
    // Empty text skips the parse, so `parsed` stays default-constructed and clears the system. On
    // a refusal crs keeps its old value, since it is assigned last.
    if (!wkt.empty() && !parsed.init(wkt)) {
        throw task_parameter_error(key, "not a coordinate system");
    }
    crs = parsed;
}

// `shift` must hold at least three values; the size is not checked here. With {10, 20, 5}, the
// point (1, 2, 3) moves to (11, 22, 8).
Matrix4x4 shiftMatrix(const std::vector<double>& shift) {
    Matrix4x4 s = Matrix4x4::identity();
    s(0, 3) = shift[0];
    s(1, 3) = shift[1];
    s(2, 3) = shift[2];
    return s;
}

// Multiplying by (0, 0, 0, 1) picks out the last column, so no full product is needed: a column
// (20, 40, 60, 2) gives (10, 20, 30). The fourth element must not be zero.
vector3<double> originUnder(const Matrix4x4& m) {
    const double w = m(3, 3);
    return {m(0, 3) / w, m(1, 3) / w, m(2, 3) / w};
}

void prepareOutputTransform(const Chunk& chunk, const CoordinateSystem& coordinates,
                            const std::vector<double>& shift, CoordinateTransform& out) {
    const ChunkTransform chunkTransform = chunk.frameBase()->transform();
    const Matrix4x4 k = chunkTransform.matrix();
    const Matrix4x4 s = shiftMatrix(shift);
    if (!coordinates.isValid() || !chunkTransform.isComplete()) {
        // The right factor acts first, so the shift is in the units of K's result.
        out.setMatrix(s * k);
        return;
    }
    const CoordinateSystem chunkCrs = chunk.frameBase()->crs();
    Matrix4x4 d;
    // Only a local target with a non-local chunk system takes this branch; two local systems go
    // through the datum check below.
    if (coordinates.isLocal() && !chunkCrs.isLocal()) {
        d = chunkCrs.localframe(originUnder(k));
    } else {
        if (!isDatumTransformSupported(chunkCrs.datum(), coordinates.datum())) {
            throw UnsupportedDatumTransform();
        }
        d = datumTransform(chunkCrs.datum(), coordinates.datum());
    }
    // The shift is passed apart from d * k because it is added to the final coordinates, after the
    // conversion into `coordinates`.
    out.set(d * k, coordinates, s);
}

std::vector<double> viewpointValues(const Viewpoint& v) {
    std::vector<double> out{v.mag, v.fov, v.coo.x, v.coo.y, v.coo.z};
    for (int i = 0; i < 9; ++i) {
        out.push_back(v.rot[i]);
    }
    return out;
}

// Reads the order viewpointValues writes: rot[0] comes from values[5] and rot[8] from values[13].
void setViewpointValues(Viewpoint& v, const std::vector<double>& values) {
    v.mag = values[0];
    v.fov = values[1];
    v.coo = {values[2], values[3], values[4]};
    for (int i = 0; i < 9; ++i) {
        v.rot[i] = values[5 + i];
    }
}

void refuseSharedFrameOutput(const std::shared_ptr<Chunk>& chunk, const char* key,
                             const std::string& pattern) {
    // The search omits the closing brace, so a longer field that starts with "{frame" also counts.
    // With three frames "out.obj" is refused and "out_{frame}.obj" passes; a null chunk or a
    // single frame always passes.
    if (chunk && chunk->frameCount() > 1 && pattern.find("{frame") == std::string::npos) {
        throw task_parameter_error(key, "the chunk has " + std::to_string(chunk->frameCount()) +
                                            " frames and \"" + pattern +
                                            "\" has no {frame} field: every frame would be "
                                            "written onto the same file");
    }
}

OutputNames::OutputNames(const std::shared_ptr<Frame>& frame)
    : guard_(projectGuardedPaths(frame)) {}

OutputNames::OutputNames(const std::shared_ptr<Chunk>& chunk)
    : guard_(projectGuardedPaths(chunk)) {}

std::string OutputNames::add(const std::string& path, const char* key) {
    std::string other;
    // Claiming both tests the place and takes it, so adding the same path twice fails the second
    // time.
    const OutputPathGuard::Clash clash = guard_.claim(path, other);
    if (clash != OutputPathGuard::Clash::None) {
        throw task_parameter_error(key, OutputPathGuard::describe(clash, path, other));
    }
    // Comes after the claim, so nothing is removed beside a refused path.
    removeStaleTemporaries(path);
    return path;
}

void judgeRasterSideFiles(const OutputPlace& place, int encoding, bool elevation, bool writeKml,
                          bool writeWorld) {
    const RasterFormatRow* row = rasterFormatRow(encoding);
    if (row == nullptr || row->writer == RasterWriter::None) {
        return;
    }
    // This exporter writes nothing: it is set up as the real run would be, only to list the file
    // names.
    RasterFileExporter exporter;
    exporter.format = encoding;
    exporter.writeKml = writeKml;  // a ".kml" beside it is no longer than the file's own name
    exporter.writeWorld = writeWorld;
    (void)place.judged(exporter.filesOf(place.path(), elevation));
}

// The guard lasts for this call only, so two calls do not see each other's paths; a run with
// several outputs needs one OutputNames for them all.
std::string guardedOutput(const std::shared_ptr<Frame>& frame, const std::string& path,
                          const char* key) {
    return OutputNames(frame).add(path, key);
}

}  // namespace orb::internal
