/*
 * Exports one frame's image measurements and, for BINGO, the camera and GPS/IMU files as one set.
 * applyToFrame gets its paths from frameOutputs, claims them together, stages each file through
 * its writer and commits at the end. The text of the files comes from writeImageMeasurements,
 * writeGeoin and writeGpsImu, which are handed the export frame computed here.
 */
#include "tasks/export/match_export_task.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/file_templates.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/staged_file.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/internal/export_support.h"
#include "tasks/output_paths.h"

namespace orb {

namespace {

constexpr std::size_t kMaxCompanionName = 4096;

// A companion file's name: a file name or path of one line (it is also written into the camera
// file's FILE record).
void visitCompanionName(ParamVisitor& v, const char* key, std::string& name) {
    v.text(key, name, kMaxCompanionName);
    if (name.empty() || name.find_first_of("\r\n") != std::string::npos) {
        throw task_parameter_error(key, "a file name of one non-empty line expected");
    }
}

}  // namespace

// "geoin.dat" beside "out/matches.dat" gives "out/geoin.dat". Beside a bare "matches.dat" the
// folder is empty and the name stays as it is; joining it anyway would give "/geoin.dat", a file
// in the root folder.
std::string TaskExportMatches::companionPlace(const std::string& name,
                                              const std::string& measurements) {
    const bool absolute = !name.empty() && name[0] == '/';
    const std::string folder = directoryName(measurements);
    return absolute || folder.empty() ? name : folder + "/" + name;
}

void TaskExportMatches::visitParams(ParamVisitor& v) {
    // The bounds are the first and last values of Format, so 3 is refused; a format added after
    // Patb needs the upper bound moved.
    v.integer("format", format, Bingo, Patb);
    v.integer("precision", precision, 0, 17);
    v.flag("export_points", exportPoints);
    v.flag("export_markers", exportMarkers);
    v.flag("use_labels", useLabels);
    v.flag("bingo_export_geoin", bingoExportGeoin);
    v.flag("bingo_export_gps", bingoExportGps);
    visitCompanionName(v, "bingo_path_geoin", bingoPathGeoin);
    visitCompanionName(v, "bingo_path_gps", bingoPathGps);
    visitSinglePath(v, "path", path);
}

// Only the pointer is tested: a null frame gives false, a point cloud without points still passes.
bool TaskExportMatches::isApplicableToFrame(const std::shared_ptr<Frame>& frame) const {
    return frame && frame->pointCloud() != nullptr;
}

void TaskExportMatches::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                     const ProgressCallback& progress) {
    internal::refuseSharedFrameOutput(chunk, "path", path);
    AbstractTask::applyToChunk(chunk, progress);
}

std::vector<TaskOutput> TaskExportMatches::frameOutputs(const std::shared_ptr<Frame>& frame) const {
    // A null frame or empty path yields no outputs rather than an error; applyToFrame rejects both
    // itself before it asks for the list.
    if (!frame || path.empty()) {
        return {};
    }
    const std::string output = frameOutputPath(path, frame, "path");
    std::vector<TaskOutput> files{{"path", output, ""}};
    // The companions' names are templates of the frame as the path is: "{chunklabel}" keeps
    // the companions of two chunks apart as it keeps their measurement files.
    const auto companion = [&](bool written, const std::string& name, const char* key) {
        if (format == Bingo && written) {
            // The name is expanded first, then placed beside the already expanded measurement
            // path, and only the finished path is confined, so the check sees what the fields
            // turned into.
            files.push_back({key,
                             confinedOutputPath(
                                 companionPlace(expandFrameTemplate(name, frame, 0), output), key),
                             ""});
        }
    };
    companion(bingoExportGeoin, bingoPathGeoin, "bingo_path_geoin");
    companion(bingoExportGps, bingoPathGps, "bingo_path_gps");
    return files;
}

void TaskExportMatches::applyToFrame(const std::shared_ptr<Frame>& frame,
                                     const ProgressCallback& progress) {
    // The parameters are public fields that a caller can set directly, so their ranges are checked
    // again before any work.
    validateParams();
    if (!frame) {
        throw null_frame();
    }
    if (path.empty()) {
        throw std::runtime_error("Empty export path");
    }
    // bingoExportGeoin is true by default, so the format test is what keeps ORIMA and PATB exports
    // free of companions.
    const bool companions = format == Bingo && (bingoExportGeoin || bingoExportGps);
    std::string output, geoin, gps;
    internal::OutputNames names(frame);
    // Paths are sorted back by key, and a key that is neither "path" nor "bingo_path_geoin" lands
    // in gps, so a further output needs its own branch. A companion that is not written leaves its
    // string empty.
    for (const TaskOutput& file : frameOutputs(frame)) {
        (void)names.add(file.path, file.key.c_str());
        (file.key == "path" ? output : file.key == "bingo_path_geoin" ? geoin : gps) = file.path;
    }
    frameOutputPlace(path, frame, "path").makeFolders({geoin, gps});
    progress.setStatus("Saving matches...");
    // The measurements and their companions are one output: renamed into place together once
    // all are written, the measurements last, or none of them.
    StagedFileSet files;
    std::vector<std::string> claimed = {output};
    if (bingoExportGeoin && companions) {
        claimed.push_back(geoin);
    }
    if (bingoExportGps && companions) {
        claimed.push_back(gps);
    }
    if (!files.claim(claimed)) {
        throw std::runtime_error("Can't export matches: " + output + " (" + files.error() + ")");
    }
    // The writer reports its errors by throwing, which is why the lambda always returns true; a
    // false from stage comes from the file handling.
    if (!files.stage(output, [&](std::ostream& out) {
            writeImageMeasurements(frame, out, progress);
            return true;
        })) {
        throw std::runtime_error("Can't export matches: " + output);
    }
    if (companions) {
        const std::shared_ptr<Chunk> chunk = frame->chunk();
        if (!chunk) {
            throw null_chunk();
        }
        // True once any camera of the chunk has a reference rotation. Both writers get it, as a
        // camera without a rotation is still given angles when another has one.
        bool hasRotation = false;
        vector3<double> mean{0, 0, 0};
        std::size_t located = 0;
        for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
            const CameraReference ref = camera->reference();
            hasRotation = hasRotation || ref.hasRotation;
            if (ref.hasLocation) {
                mean = {mean.x + ref.location.x, mean.y + ref.location.y, mean.z + ref.location.z};
                ++located;
            }
        }
        // Without a located camera the mean stays at zero instead of becoming 0 / 0. Locations
        // with x of 100, 101 and 102 give 101.
        if (located != 0) {
            const double n = static_cast<double>(located);
            mean = {mean.x / n, mean.y / n, mean.z / n};
        }
        const CoordinateSystem crs = chunk->frameBase()->crs();
        const Matrix4x4 exportFrame = crs.localframe(crs.unproject(mean));
        // With the switch off, stage is not called and the condition is false, so a skipped
        // companion is no failure.
        if (bingoExportGeoin && !files.stage(geoin, [&](std::ostream& out) {
                writeGeoin(frame, out, exportFrame, hasRotation);
                return true;
            })) {
            throw std::runtime_error("Can't export cameras: " + geoin);
        }
        if (bingoExportGps && !files.stage(gps, [&](std::ostream& out) {
                writeGpsImu(frame, out, exportFrame, hasRotation);
                return true;
            })) {
            throw std::runtime_error("Can't export gps: " + gps);
        }
    }
    // No earlier file has been replaced up to here, so a throw from any step above leaves the
    // previous export standing.
    if (!files.commit(output)) {
        throw std::runtime_error("Can't export matches: " + output + " (" + files.error() + ")");
    }
}

}  // namespace orb
