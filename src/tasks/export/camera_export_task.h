#pragma once

// The camera export task: the cameras of one chunk written into one exchange file, the system's
// own cameras XML document or one of ten camera formats of other programs (formats/cameras). The
// task expands the file name, builds the output coordinate transform and hands chunk, transform
// and stream to the format's writer.
//
// Formats ("format"): 0 cameras XML (no transform), 1 CHAN (with "order_rotate"), 2 Bundler,
// 3 boujou (with "precision"), 4 OPK, 5 PATB, 6 BINGO (easting and northing to a millimetre in
// the output's units: 3 decimals of a metre, 9 of a degree), 7 AeroSys, 8 INPHO, 9 RZML (photo
// paths relative to the file), 10 BAL.
//
// Output transform, M being the chunk transform (each part only when present): with a valid
// "coordinates", the datum shift D from the chunk's datum to its datum, then projection into it
// (D M, georeferenced); otherwise, on a chunk with a complete transform and a coordinate system,
// the local east-north-up frame L of the chunk's system at the chunk origin (L M); otherwise M.
//
// Files: the file is written under a temporary name and renamed into place only when the writer
// succeeded and every write and the close did: a failed export (a writer that refuses, a folder
// that cannot be written, a full disk) reports failure and leaves no partial file.
//
// Fails (applyToChunk): task_parameter_error for a parameter out of range, an empty path or an
// output outside the network root; null_chunk; std::runtime_error "Unsupported datum
// transformation" (no file made), "Can't export cameras: <path>: <reason>" (the file's error,
// no aligned camera in the current frame, or the format's writer refusing the cameras); the
// writers' own exceptions (null_frame,
// null_point_cloud of Bundler and BAL) pass through.
// Threads: the caller's.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "tasks/task.h"

namespace orb {

class CoordinateTransform;

class TaskExportCameras : public TaskOf<TaskExportCameras> {
  public:
    static constexpr const char* kName = "ExportCameras";
    static constexpr int kScope = ChunkScope;

    enum Format : std::int32_t {
        Xml = 0,
        Chan = 1,
        Bundler = 2,
        Boujou = 3,
        Opk = 4,
        Patb = 5,
        Bingo = 6,
        Aerosys = 7,
        Inpho = 8,
        Rzml = 9,
        Bal = 10,
    };

    std::string path;                 // "path": file-name template expanded for the chunk
    std::int32_t format = Xml;        // "format"
    std::int32_t precision = 6;       // "precision": boujou only
    bool binary = false;              // "binary": carried, no writer reads it
    CoordinateSystem coordinates;     // "coordinates": none, see the header
    std::int32_t orderTransform = 0;  // "order_transform": carried, no writer reads it
    std::int32_t orderRotate = 0;     // "order_rotate": CHAN only, 0 "xyz" ... 5 "zyx"

    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // Some camera of the chunk is aligned.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    // The file its path names for the chunk (chunkOutputPath, tasks/output_paths.h).
    std::vector<TaskOutput> chunkOutputs(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

    // The output transform of the chunk (see the header). Fails: "Unsupported datum
    // transformation"; the coordinate system's errors.
    CoordinateTransform outputTransform(const Chunk& chunk) const;
};

// The frame a camera file is written in when no "coordinates" are asked for (the header's L M,
// or M), which the camera import reads Bundler, BAL and RZML files in, so that what the export
// wrote comes back where it was. Plain (not georeferenced). Fails: the coordinate system's errors.
CoordinateTransform cameraExchangeFrame(const Chunk& chunk);

}  // namespace orb
