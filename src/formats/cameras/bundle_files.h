#pragma once

// The plain-text problem files of bundle adjusters: the Bundler file (version 0.3: every camera
// with focal length, two radial terms, rotation and translation, and every tie point with its
// colour and views) and the BAL file (observations, then one nine-number block per aligned camera
// and one three-number block per point). Both are written from the chunk's current frame and
// read back into it.
//
// Frames: a chunk camera's transform maps camera coordinates (x right, y down the rows, z along
// the view) into chunk coordinates; these files' cameras look along -z with y up, so with
// D = diag(1, -1, -1) a file's rotation is R' = D R^T and its translation t = -R' c. Image
// positions are relative to the image centre with y upwards: x = u - W/2, y = H/2 - v.
//
// Numbers: floating values in scientific notation with ten digits after the point, or as many
// more (up to sixteen) as the value needs to read back exactly; Bundler view positions in fixed
// notation with four decimals.
//
// Camera numbering: Bundler lists every camera of the frame in frame order; BAL lists the
// frame's aligned cameras in ascending key order, and its reader assigns the blocks back in that
// same order, so poses land on the cameras they came from.
//
// Reading: the whole file is read and checked before the chunk changes, so a damaged or
// truncated file changes nothing. Memory grows only with the records actually present, never
// with a count the file states. Each import comes in two halves besides: a read that takes the
// whole file against the chunk (its current frame's cameras) and changes nothing, and an apply
// that carries what was read onto that chunk, or a copy of it, in one pass over its cameras
// without reading anything: a caller reads once, tries the result on a copy, and may stop
// between the two.
//
// Threads: the caller's; the chunk's entities lock themselves. Fails: as each function says.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/entity_table.h"
#include "foundation/matrix.h"

namespace orb {

class Chunk;
class CoordinateTransform;

// What a Bundler file gives the cameras of the frame it was read against, in chunk coordinates:
// each camera by key (the frame's, in frame order) with its pose, if its block holds one, and
// its radial terms, and the new tie points with their views.
struct BundlerCameras {
    struct Camera {
        EntityKey key = 0;
        bool posed = false;  // the block's rotation has a determinant
        Matrix4x4 transform;
        double f = 0, k1 = 0, k2 = 0;
    };
    std::vector<Camera> cameras;
    PointCloudElements<PointCloud::Point> points;
    PointCloudElements<PointCloud::Track> tracks;
    std::vector<PointCloudElements<PointCloud::Projection>> projections;  // per camera, in order
};

// What a BAL file gives the aligned cameras it numbers, in chunk coordinates: each camera by key
// with its pose and radial terms; a block of nine zeros gives none.
struct BalCameras {
    struct Camera {
        EntityKey key = 0;
        Matrix4x4 transform;
        Calibration calibration;
    };
    std::vector<Camera> cameras;
};

// Writes the Bundler file. `transform` may be null (chunk coordinates written unchanged).
// Fails: null_chunk, null_frame (no current frame), null_point_cloud (no tie points) and
// std::runtime_error "Null points buffer" / "Null tracks buffer", before anything is written;
// false when the stream fails.
[[nodiscard]] bool exportCamerasBundler(const Chunk* chunk, const CoordinateTransform* transform,
                                        std::ostream& out);
// Reads a Bundler file: camera poses (a block whose rotation has no determinant is no pose and
// leaves the camera as it was), focal length and two radial terms as the adjusted calibration of
// each camera's sensor, and a new tie point cloud replacing the frame's. The file's coordinates
// are output coordinates of `transform`, as the writer given it writes them, and are carried back
// into chunk coordinates (CoordinateTransform::inverseTransformPose and inverseTransformPoint);
// null takes them as chunk coordinates. Fails: false, the chunk unchanged, for a missing chunk or
// frame, a count line that is not two counts, a camera count other than the frame's, a truncated
// or malformed body or a value that is not finite; `message` (when given) says which.
[[nodiscard]] bool importCamerasBundler(Chunk* chunk, const CoordinateTransform* transform,
                                        std::istream& in, std::string* message = nullptr);
// importCamerasBundler's read, into `out`, and its apply onto `chunk` (the one read against or a
// copy of it: its current frame's cameras are found by key, and each camera the file poses gets
// that pose and its sensor the file's calibration; the tie points replace the frame's). Fails:
// the read as importCamerasBundler, nothing changed; the apply never.
[[nodiscard]] bool readCamerasBundler(const Chunk& chunk, const CoordinateTransform* transform,
                                      std::istream& in, BundlerCameras& out,
                                      std::string* message = nullptr);
void applyCamerasBundler(BundlerCameras read, Chunk& chunk);

// Writes the BAL file. Fails as exportCamerasBundler.
[[nodiscard]] bool exportCamerasBal(const Chunk* chunk, const CoordinateTransform* transform,
                                    std::ostream& out);
// Reads a BAL file onto the frame's aligned cameras in ascending key order (the numbering the
// export uses): pose, and a new sensor per camera with the file's focal length and radial terms.
// A block of nine zeros is a camera without a pose and changes nothing. Poses are carried back
// through `transform` as importCamerasBundler does. Fails: null_chunk, null_frame,
// std::runtime_error "Camera count mismatch" when the file's camera count differs from the
// aligned cameras', and false for a truncated or malformed file; in every case the chunk is
// unchanged. `message` (when given) says why.
[[nodiscard]] bool importCamerasBal(Chunk* chunk, const CoordinateTransform* transform,
                                    std::istream& in, std::string* message = nullptr);
// importCamerasBal's read, into `out`, and its apply onto `chunk` (the one read against or a copy
// of it: cameras found by key). Fails: the read as importCamerasBal, nothing changed; the apply
// never.
[[nodiscard]] bool readCamerasBal(const Chunk& chunk, const CoordinateTransform* transform,
                                  std::istream& in, BalCameras& out,
                                  std::string* message = nullptr);
void applyCamerasBal(const BalCameras& read, Chunk& chunk);

}  // namespace orb
