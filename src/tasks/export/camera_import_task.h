#pragma once

// The camera import task: the orientation of a chunk's cameras replaced by that of a camera
// file: the XML exchange file (0), BINGO "ORIA"/"CAPA" records with optional Z/I distortion
// grids (1), Bundler (2), VisionMap (3), RZML (4), BAL (5) or an OPK list (6).
//
// Before the chunk changes, the file is opened and read into memory and parsed whole: the two
// text formats the task parses itself (OPK, BINGO and its grid files) into a plan of poses, the
// others by their readers into a copy of the chunk (its current frame only), cleared first as
// the chunk will be. A file that cannot be opened or read, is damaged or truncated, or a grid
// that cannot be read, fails with the chunk exactly as it was. Only then is the chunk cleared
// for the new orientation (camera transforms, region, depth maps, dense cloud, model) and the
// poses are set (the readers run again, over the chunk itself). A BAL file keeps the transforms
// until it is read: it numbers the cameras aligned when it was written, in ascending key order,
// and its reader finds them by their poses (a camera whose block is all zeros keeps its pose).
// Every format but the XML file then has its poses moved so that the mean centre of the posed
// cameras lies at the internal origin (tie points moved alike), Bundler's chunk gets the local
// system with the translation back, and the chunk transform is fitted to the references
// (updateTransform).
//
// OPK: lines "label x y z omega phi kappa" (degrees; any run of spaces separates, tabs do not);
// a label matching no camera that reads as n picks the n-th camera. The centre is in the chunk's
// system and becomes the camera's reference as well. BINGO: fixed columns; angles in gon; a photo
// name matching no label picks the camera whose key is the digits after its first character,
// and only when there are digits (a name without them picks none rather than key 0).
//
// Fails (applyToChunk): task_parameter_error for a parameter out of range or a file outside the
// network root; null_chunk; null_frame (OPK, BINGO: no current frame); std::runtime_error
// "Can't import file: <path>" (a file that cannot be opened or is too large, or a reader that
// refused it), "Can't import file: <path> (no pose of a camera of the chunk in it)" (an OPK,
// BINGO, Bundler, VisionMap or RZML file that poses none of the chunk's cameras: empty, zeros,
// another format; it would only clear the alignment; an XML file so only when a camera of the
// chunk has a pose, as a chunk without one may take the file's sensors and references alone),
// "Can't load distortion grid: <path>"; null_frame also for the other formats when the chunk has no
// current frame. The readers' own errors ("Camera count mismatch") and the document's pass through,
// all before the chunk changes; the fit's errors come after. Threads: the caller's; one task object
// is not applied from two threads at once.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/model/camera_base.h"
#include "foundation/matrix.h"
#include "tasks/task.h"

namespace orb {

class Chunk;
class Sensor;

class TaskImportCameras : public TaskOf<TaskImportCameras> {
  public:
    static constexpr const char* kName = "ImportCameras";
    static constexpr int kScope = ChunkScope;
    // Largest camera file read into memory.
    static constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;

    std::string path;                    // "path": chunk file-name template of the camera file
    std::int32_t format = 0;             // "format": 0 to 6 as above
    std::vector<std::string> gridPaths;  // "distortion_grids": Z/I grid files (BINGO only)

    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // The chunk holds a camera.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

    // What an OPK or BINGO file sets, gathered before anything changes.
    struct Pose {
        std::shared_ptr<CameraBase> camera;
        Matrix4x4 transform;
        bool setReference = false;  // OPK: the centre and angles become the reference
        CameraReference reference;
    };
    struct SensorCalibration {
        std::shared_ptr<Sensor> sensor;
        Calibration calibration;
    };
    struct Plan {
        std::vector<Pose> poses;
        std::vector<SensorCalibration> calibrations;
    };

    // Parse the stream against the chunk's cameras (and sensors). Unusable lines are skipped.
    // Fails: null_chunk, null_frame; readBingo "Can't load distortion grid: <path>".
    static Plan readOpk(const std::shared_ptr<Chunk>& chunk, std::istream& in);
    static Plan readBingo(const std::shared_ptr<Chunk>& chunk, std::istream& in,
                          const std::vector<std::string>& gridFiles);

  private:
    // The reader of `format` (XML, Bundler, VisionMap, RZML, BAL) over `chunk`; false when it
    // refused the file.
    [[nodiscard]] bool readOtherFormat(Chunk& chunk, std::istream& in) const;
};

}  // namespace orb
