#pragma once

// The camera import task: the orientation of a chunk's cameras replaced by that of a camera
// file: the XML exchange file (0), BINGO "ORIA"/"CAPA" records with optional Z/I distortion
// grids (1), Bundler (2), VisionMap (3), RZML (4), BAL (5) or an OPK list (6).
//
// Before the chunk changes, the file is opened and parsed whole: the two text formats the task
// parses itself (OPK, BINGO and its grid files) as they are read, line by line, into a plan of
// poses; the others are read into memory once and parsed once by their readers into what they
// will set (formats/cameras: readCamerasBundler and the like), which is carried first onto a copy
// of the chunk (its current frame only), cleared as the chunk will be, to judge it whole.
//
// Stops: the import reports its progress and honours a stop (`aborted`: a Cancel, a Ctrl-C, a
// network abort) all through the read and the parse, within every 4 MiB of the read and every
// MiB of the parse (formats/cameras' readers read through a ProgressInput; the exchange file's
// walk of its tree asks every few hundred entities too), so that a stop ends even a file of the
// bound within a second or two: the read of a file held in memory is 0-40 % of
// the range, its parse 40-90 % (OPK and BINGO, parsed as they are read: 0-90 %), and 95 % is
// reported, and a stop asked, once more just before the chunk changes. A stop up to there leaves
// the chunk exactly as it was. Then the change is made in one step (the file is not read again)
// and reports nothing, so that no stop can leave it half made: once the chunk has begun to
// change, the import ends done.
//
// Bounds: a file of more than kMaxFileBytes (256 MiB), and an OPK or BINGO line of more than
// kMaxLineBytes (64 KiB), are refused with a message that names the bound, before anything
// changes; the XML file is read within kCameraFileLimits. So what an import holds stays within a
// few times the file bound, whatever the file. A file that cannot be opened or read, is damaged or
// truncated, or a grid that cannot be read, fails with the chunk exactly as it was. Only then is
// the chunk cleared for the new orientation (camera transforms, region, depth maps, dense cloud,
// model) and the poses are set (what was read carried onto the chunk itself). A BAL file keeps the
// transforms until it is read: it numbers the cameras aligned when it was written, in ascending key
// order, and its reader finds them by their poses (a camera whose block is all zeros keeps its
// pose).
//
// Frames: a chunk that the world already places (its transform has a part: levelled, scaled or
// georeferenced) reads a Bundler, BAL or RZML file in its exchange frame (cameraExchangeFrame:
// where the export writes them without "coordinates") and an OPK or BINGO file in its coordinate
// system (map coordinates, as the export writes them in that system), both carried into its
// internal coordinates; it keeps its transform and system, so that what the export wrote comes
// back where it was and its products (DEM, orthomosaic, tiled model) stay in register with the
// cameras. On a chunk without a transform, and for a VisionMap report, every format but the XML
// file has its poses moved so that the mean centre of the posed cameras lies at the internal
// origin (tie points moved alike), and the chunk transform is fitted to the references
// (updateTransform); a Bundler file's coordinates there become the chunk's: with a geographic or
// projected system whose references place the imported cameras (a similarity fit) the chunk keeps
// that system, otherwise it gets the local system with the translation back (world coordinates
// the file's, no fit). A Bundler file whose cameras do not see its own tie points where it
// says (the median over its cameras of their RMS errors above kMaxTiePointError of the image
// diagonal: coordinates that are no frame of its cameras, such as degrees) is refused before the
// chunk changes.
//
// OPK: lines "label x y z omega phi kappa" (degrees), more fields ignored, lines starting with "#"
// skipped; the fields are separated by tabs where the line has one (as the OPK export writes
// them: a label may hold blanks), else by runs of spaces. A label matching no camera that reads
// as n picks the n-th camera. The centre is in the chunk's system, the angles about its local
// frame there, and the centre becomes the camera's reference as well. BINGO: the same frame;
// fixed columns; angles in gon; a photo name matching no label picks the camera whose key is the
// digits after its first character, and only when there are digits (a name without them picks
// none rather than key 0).
//
// Numbers (OPK, BINGO): each field is read whole (formats/cameras/reference_numbers.h), so "8,5",
// "12abc", "1e5x", "0x10", "nan" or "1e999" is no number, where reading the first characters made
// 8, 12, 100000 or 0 of it. An OPK line whose centre holds one is left out; one whose angles hold
// one sets the centre as the camera's reference, its rotation unset, and poses nothing. A BINGO
// "ORIA" record with a field that is no number or blank is left out; a "CAPA" record whose
// camera constant is none (or blank), or whose principal point is none, leaves that camera's
// calibration as it was (a blank principal point is 0). Only the lines of the chunk's cameras
// are judged. The fields left so are counted in `unreadable` and logged as a warning naming the
// first with its line and text; a file that poses nothing says them in its refusal too.
//
// Fails (applyToChunk): task_parameter_error for a parameter out of range or a file outside the
// network root; null_chunk; null_frame (OPK, BINGO: no current frame); std::runtime_error
// "Can't import file: <path> (<reason>)": a file that cannot be opened (the system's reason), a
// reader that refused it (the reader's message), "the file passes 268435456 bytes, more than its
// format holds", "a line is longer than 65536 bytes", "no pose of a camera of the chunk in it" (an
// OPK, BINGO, Bundler, VisionMap or RZML file that poses none of the chunk's cameras: empty,
// zeros, another format; it would only clear the alignment; an XML file so only when a camera of
// the chunk has a pose, as a chunk without one may take the file's sensors and references alone),
// or a Bundler file whose cameras miss its tie points (the error, the bound); "Can't load
// distortion grid: <path> (<reason>)"; null_frame also for the other formats when the chunk has no
// current frame. The readers' own errors ("Camera count mismatch") and the document's pass through,
// all before the chunk changes; the fit's errors come after; `aborted` (or whatever else the
// progress throws) from a stop before the change (see Stops), the chunk as it was. Threads: the
// caller's; one task object is not applied from two threads at once.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/model/camera_base.h"
#include "formats/cameras/reference_csv.h"
#include "foundation/matrix.h"
#include "tasks/task.h"

namespace orb {

class Chunk;
class CoordinateTransform;
class Sensor;

class TaskImportCameras : public TaskOf<TaskImportCameras> {
  public:
    static constexpr const char* kName = "ImportCameras";
    static constexpr int kScope = ChunkScope;
    // The bounds of every camera text, those of the other camera and reference texts: the whole
    // file, and one line of an OPK or BINGO file.
    static constexpr std::uint64_t kMaxFileBytes = kMaxReferenceTextBytes;
    static constexpr std::size_t kMaxLineBytes = kMaxReferenceLineBytes;
    // The most a Bundler file's own tie points may lie from where its cameras see them, as a
    // share of the image diagonal (the median over the cameras of their RMS errors): a file
    // whose cameras fit its points within a few pixels passes, one whose coordinates are not a
    // frame of its cameras (written in degrees, or a squashed axis) is off by far more.
    static constexpr double kMaxTiePointError = 0.02;

    std::string path;         // "path": chunk file-name template of the camera file
    std::int32_t format = 0;  // "format": 0 to 6 as above
    // "distortion_grids": Z/I grid files (BINGO only), stored joined by ";".
    std::vector<std::string> gridPaths;
    // Output of the last run: the fields of an OPK, BINGO or VisionMap file, or the cameras'
    // reference values of an XML file, that were no number (reference_numbers.h; what that leaves
    // out is said above and in camera_xml.h), also logged as a warning ("Warning: OPK file
    // <path>: 1 row and 1 field could not be read, ..."); empty for the other formats.
    UnreadableNumbers unreadable;
    // The chunk this run stands in for, when it imports into a copy of it outside the document
    // (a trial before the run on the chunk itself): the file's template is expanded for that
    // chunk, whose project fields the copy lacks, and the warnings are left to the run on the
    // chunk. Not a parameter.
    std::shared_ptr<Chunk> standInFor;

    // The camera file, its template expanded for the chunk as the run expands it, and a BINGO
    // file's distortion grids.
    std::vector<std::string> chunkInputs(const std::shared_ptr<Chunk>& chunk) const override;
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // The chunk holds a camera.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    std::string whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

    // What an OPK or BINGO file sets, gathered before anything changes.
    struct Pose {
        std::shared_ptr<CameraBase> camera;
        bool posed = false;  // the transform is set (an OPK line's angles no number: not)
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
        UnreadableNumbers unreadable;  // the fields of the used lines that were no number
    };

    // Parse the stream against the chunk's cameras (and sensors). Unusable lines are skipped; a
    // line longer than kMaxLineBytes ends the reading with the stream bad (badbit). The numbers
    // of a line that names a camera (or a sensor's camera name) are read whole, as said above,
    // and those that are none counted in the plan.
    // Fails: null_chunk, null_frame; readBingo "Can't load distortion grid: <path>".
    static Plan readOpk(const std::shared_ptr<Chunk>& chunk, std::istream& in);
    static Plan readBingo(const std::shared_ptr<Chunk>& chunk, std::istream& in,
                          const std::vector<std::string>& gridFiles);
};

}  // namespace orb
