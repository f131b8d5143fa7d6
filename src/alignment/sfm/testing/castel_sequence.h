#pragma once

// Test support: a real hand-held sequence with a depth sensor as its yardstick. ViSP's sample
// data (Debian's visp-images-data, which scripts/fetch-testdata unpacks into the test data cache)
// hold, under mbt-depth/castel/, 30 grey frames of 640 x 480 of a small castle model on a table
// (castel/image_NNNN.pgm), the depth sensor's image taken with each (castel/depth_image_NNNN.bin),
// the two cameras' intrinsics (chateau.xml, chateau_depth.xml) and the pose between them
// (depth_M_color.txt). This loads them, copies the frames to a scratch folder (the cache is never
// written), carries a sensed depth image into the colour camera and scores depths against it.
//
// Conventions: the files' intrinsics are ViSP's: px, py in pixels, (u0, v0) the principal point
// counted from the first pixel's centre; `colourCalibration` turns them into this system's frame
// calibration (offsets from the image centre, pixel edges at integers). A depth file is two
// little-endian 32-bit words, the height and the width, then height x width little-endian 16-bit
// z-depths, row by row, 0 where nothing was sensed; the unit (kCastelDepthUnit) is not written in
// the package: it is the one that puts the castle's model vertices, seen from the pose the package
// gives for the first frame (chateau.0.pos), at the sensed depths. depth_M_color carries a point
// from the colour camera's frame into the depth camera's, in metres.
// Fails: readSensedDepth throws std::runtime_error for a malformed file; loadCastelSequence
// reports what is missing instead of throwing.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {
class Camera;
class DepthMaps;
}  // namespace orb

namespace orb::testing {

// Frames of the sequence a test aligns: the folder's first ones, in name order.
constexpr std::size_t kCastelFrames = 30;
// Metres per count of the depth sensor's images.
constexpr double kCastelDepthUnit = 1.0 / 8000;

// Intrinsics as the sequence's XML files give them.
struct ViSPIntrinsics {
    double px = 0;
    double py = 0;
    double u0 = 0;
    double v0 = 0;
};

struct CastelSequence {
    std::string folder;                   // .../mbt-depth/castel; empty when not found
    std::vector<std::string> frames;      // colour camera frames, kCastelFrames of them
    std::vector<std::string> depthFiles;  // the sensor's image taken with each frame
    ViSPIntrinsics colour;
    ViSPIntrinsics depth;
    Matrix4x4 depthFromColour;  // x_depth = depthFromColour x_colour

    bool found() const { return !folder.empty(); }
};

// The sequence in ${ORB_TESTDATA_DIR:-/var/cache/orbisculp-testdata}/visp-images-data/. When a
// file is missing or unreadable, found() is false and `missing` (if given) says which.
CastelSequence loadCastelSequence(std::string* missing = nullptr);

// Copies the frames into `folder` (which must exist); returns the copies' paths in frame order.
// Fails: std::filesystem's exceptions.
std::vector<std::string> copyCastelFrames(const CastelSequence& sequence,
                                          const std::string& folder);

// The colour camera as a frame calibration of 640 x 480 (the truth self-calibration is held to).
Calibration colourCalibration(const CastelSequence& sequence);

// A z-depth image in metres, 0 where there is none.
struct SensedDepth {
    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<float> metres;

    float at(std::size_t x, std::size_t y) const { return metres[y * width + x]; }
};

SensedDepth readSensedDepth(const std::string& path);

// The sensed depths carried into the colour camera: each sensed pixel back-projected with the
// depth camera's intrinsics, moved by the inverse of depthFromColour and projected with the colour
// camera's; a colour pixel keeps the nearest depth that lands on it (z-depth in the colour frame).
SensedDepth sensedDepthInColour(const CastelSequence& sequence, const SensedDepth& sensed);

// The sensed depth at a colour pixel of the sequence's size, position in this system's pixel
// convention (edges at integers), from the (2 radius + 1)^2 pixels around it: their median when
// more than half of them were sensed and none differs from it by more than `spread` (relative),
// else 0. Depth edges, where the two cameras see different surfaces, so give no yardstick; a
// wider window also leaves out what lies near one.
double sensedDepthAt(const SensedDepth& colourDepth, double x, double y, double spread = 0.05,
                     int radius = 1);

// The spread sensedDepthAt allows in the scores, and the radius (photo pixels) of the window
// that keeps the scores "away from edges" off the sensor's depth edges.
constexpr double kDepthSpread = 0.05;
constexpr int kEdgeRadius = 6;

// Ours against the sensor over samples `ratios` (sensed depth / our depth, in our chunk's unit):
// `scale` is their median (the similarity's scale; or the one given), the relative error of a
// sample |scale / ratio - 1|, and in front a sample whose scaled depth is more than 10 % nearer
// than the sensed one.
struct DepthScore {
    std::size_t samples = 0;
    double scale = 0;
    double medianError = 0;
    double inFrontShare = 0;  // more than 10 % in front of the sensed surface
};

DepthScore scoreDepthRatios(std::vector<double> ratios, double scale = 0);

// The sequence's aligned cameras (frame order) against the sensor: their depth maps, every pixel
// with a depth and a sensed one at its centre (`withMaps` counts the cameras that have a map);
// and points of the chunk (a dense cloud's), each against every camera that sees it with
// `calibration` where the sensor has a depth, the median of its ratios, at the depth maps' scale.
// Each also with only the samples kEdgeRadius or more from a sensed depth edge.
// Fails: readSensedDepth's exceptions.
struct SensorScores {
    std::size_t withMaps = 0;
    DepthScore maps;
    DepthScore mapsAwayFromEdges;
    std::size_t points = 0;
    DepthScore cloud;
    DepthScore cloudAwayFromEdges;
};

SensorScores scoreAgainstSensor(const CastelSequence& sequence,
                                const std::vector<std::shared_ptr<Camera>>& cameras,
                                const Calibration& calibration, const DepthMaps& maps,
                                const std::vector<vector3<double>>& points);

}  // namespace orb::testing
