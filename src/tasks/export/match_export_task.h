#pragma once

// The match export task: the image measurements of one frame for aerial triangulation programs.
// For every photo the tie points and markers it sees, in millimetres on the image plane (from the
// image centre, y up: X = (x - W / 2) pw, Y = (H / 2 - y) ph), in the BINGO, ORIMA or PATB text
// form. With BINGO it can also write the camera and control file (default "geoin.dat": camera
// constants, radial distortion, antenna offsets, control points) and the GPS/IMU file (default
// "gps-imu.dat": position and attitude of every camera with a reference location that has its
// altitude: a GPS position without one is no observation), both in the export frame: the local
// east-north-up frame of the chunk's system at the mean reference location of the chunk's
// cameras, with its origin on the ellipsoid beneath.
//
// Text: one line feed a line, no tabs, numbers in fixed notation with "." and `precision`
// digits (w15 in the writers' comments: right-aligned in 15 characters, longer values whole).
// Identifiers: with `useLabels` the label with blanks as "_", else "C", "M" or "S" and the
// camera, marker or sensor key padded to six digits (C000012). BINGO numbers a tie point by its
// track id plus 10, ORIMA and PATB by the track id.
//
// Files: the measurement file, the camera file and the GPS/IMU file are one set (StagedFileSet):
// all claimed first, each written under a temporary name, and renamed into place together once
// all are complete, the measurement file last: a failed file reports failure and leaves every
// earlier file of the export as it was, and of two exports at once the later's whole set stands.
// The path and the two companion names are file-name templates of the frame
// (document/model/file_templates.h: "{chunklabel}", "{frame}" ...); the companions' are taken
// relative to the folder of "path" (companionPlace); all three are confined to the network root
// when one is set.
//
// Fails (applyToFrame): task_parameter_error for a parameter out of range or an output outside
// the network root; null_frame, null_chunk, null_point_cloud; std::runtime_error "Empty export
// path", "Null sensor" (a camera without a sensor), "Sensor <label> has no pixel size" (image
// millimetres and the distortion table would be zeros and NaN), "Can't export matches: ",
// "Can't export cameras: ", "Can't export gps: " and the path (with the reason, when the set
// was refused or could not be renamed); the coordinate system's errors.
// Threads: the caller's.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "foundation/matrix.h"
#include "tasks/task.h"

namespace orb {

class TaskExportMatches : public TaskOf<TaskExportMatches> {
  public:
    static constexpr const char* kName = "ExportMatches";
    static constexpr int kScope = FrameScope;

    enum Format : std::int32_t { Bingo = 0, Orima = 1, Patb = 2 };

    std::string path;                          // "path": the measurement file
    std::int32_t format = Bingo;               // "format"
    std::int32_t precision = 3;                // "precision": digits after the point
    bool exportPoints = true;                  // "export_points": tie point measurements
    bool exportMarkers = false;                // "export_markers": markers (and control points)
    bool useLabels = false;                    // "use_labels": labels as identifiers
    bool bingoExportGeoin = true;              // "bingo_export_geoin": the camera file
    bool bingoExportGps = false;               // "bingo_export_gps": the GPS/IMU file and block
    std::string bingoPathGeoin = "geoin.dat";  // "bingo_path_geoin"
    std::string bingoPathGps = "gps-imu.dat";  // "bingo_path_gps"

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // The measurement file and the companions written, each in the place it takes.
    std::vector<TaskOutput> frameOutputs(const std::shared_ptr<Frame>& frame) const override;
    // Also refuses, before any frame is written, a chunk of several frames whose path has no
    // {frame} field (every frame would rewrite the same files).
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // The frame has tie points.
    bool isApplicableToFrame(const std::shared_ptr<Frame>& frame) const override;
    void visitParams(ParamVisitor& v) override;

    // The place of the companion `name` beside the measurement file `measurements`: a relative
    // name in that file's folder, an absolute one as it is (either may still hold fields).
    static std::string companionPlace(const std::string& name, const std::string& measurements);

    // The three files onto open streams (see the header); they throw on the document's errors
    // and leave the stream's state to the caller.
    void writeImageMeasurements(const std::shared_ptr<Frame>& frame, std::ostream& out,
                                const ProgressCallback& progress) const;
    void writeGeoin(const std::shared_ptr<Frame>& frame, std::ostream& out,
                    const Matrix4x4& exportFrame, bool hasRotation) const;
    void writeGpsImu(const std::shared_ptr<Frame>& frame, std::ostream& out,
                     const Matrix4x4& exportFrame, bool hasRotation) const;

    std::string makeId(const std::string& label, std::uint32_t key, const char* prefix) const;
    std::string cameraId(const std::string& label, std::uint32_t key) const;
    std::string markerId(const std::string& label, std::uint32_t key) const;
    std::string sensorId(const std::string& label, std::uint32_t key) const;
};

}  // namespace orb
