#pragma once

// Z/I distortion grids: a table of point pairs on a regular grid over the image, in millimetres,
// describing a lens's distortion. The grid frame has its origin at the image centre (not the
// principal point), x to the right and y upwards; a position (x, y) is the pixel
// (width/2 + x/pixelWidth, height/2 - y/pixelHeight).
//
// Each point holds (x1, y1) = the ideal, distortion-free position (principal point plus focal
// length times the normalised ray) and (x2, y2) = the position in the image. The writer and the
// reader use the pairs in these same roles, so a grid written and read back describes the same
// distortion.
//
// Threads: no shared state; the conversions fit on the calling thread and report through the log,
// so any number may run at once on different records.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "camera/calibration.h"

namespace orb {

// One grid point in file column order (mm).
struct ZiGridPoint {
    double x1 = 0, y1 = 0;  // ideal position
    double x2 = 0, y2 = 0;  // position in the image
};

// One grid file in memory.
struct ZiDistortionGrid {
    std::uint64_t width = 0;     // image width, pixels
    std::uint64_t height = 0;    // image height, pixels
    double pixelWidth = 0;       // mm
    double pixelHeight = 0;      // mm
    double focalLength = 0;      // mm
    double principalPointX = 0;  // offset from the image centre, mm, x to the right
    double principalPointY = 0;  // offset from the image centre, mm, y upwards
    std::string cameraName;
    std::uint64_t rows = 0;     // written to the file only
    std::uint64_t columns = 0;  // written to the file only
    std::vector<ZiGridPoint> points;
};

// Samples the calibration on a grid whose step is the largest 1, 2 or 5 times a power of ten not
// above (sensor width + sensor height)/20 mm, symmetric about the image centre and inside the
// image; rows run from the bottom (y < 0) upwards, columns left to right. Fills width, height,
// the pixel size, the optics, rows, columns and points (cameraName is not touched). Returns false
// with no points when the image or pixel size is not positive and finite.
[[nodiscard]] bool computeZiDistortionGrid(ZiDistortionGrid& grid, const Calibration& calibration,
                                           double pixelWidth, double pixelHeight,
                                           double focalLength, double principalPointX,
                                           double principalPointY);

// Writes the grid file (line feeds, classic formatting), with `label` as the camera name.
// Returns false when the stream failed.
[[nodiscard]] bool writeZiDistortionGrid(const ZiDistortionGrid& grid, std::ostream& out,
                                         const std::string& label);

// Reads the camera name and appends the points of the first "begin gridpoints" section; the
// other fields stay as the caller set them. Any line ending is accepted. Returns false when the
// stream is unusable on entry or no point line was read.
[[nodiscard]] bool readZiDistortionGrid(ZiDistortionGrid& grid, std::istream& in);

// A frame calibration of the grid's size: without points the pinhole of the focal length and
// principal point; otherwise fitted (fitCalibration) to the points' rays and image positions.
Calibration convertFromZiGrid(const ZiDistortionGrid& grid);

}  // namespace orb
