/*
 * Tabulates a calibration's distortion as a regular grid of sensor positions, each paired with its
 * distortion-free position, and writes, reads and converts back such grids. Grid coordinates are
 * in the unit of the pixel size, with y upwards from the image centre, while pixel rows grow
 * downwards, hence the sign changes in both directions. The reader fills in the points and the
 * camera name; the image size, pixel size, focal length and principal point must be set by the
 * caller before convertFromZiGrid.
 */
#include "camera/zi_distortion_grid.h"

#include <algorithm>
#include <cmath>
#include <iomanip>

#include "camera/calibration_fit.h"
#include "camera/internal/calibration_text.h"
#include "foundation/product_title.h"

namespace orb {

namespace {

// The grid aims at about ten steps across the mean of the sensor's sides.
constexpr double kStepDivisor = 20;

// The largest of 1, 2 or 5 times a power of ten that does not exceed e.
double roundStep(double e) {
    // For e = 3 the candidates are 1, 2 and 0.5, so the step is 2. Requires e > 0, since the
    // logarithm has no finite value otherwise.
    return std::max({std::pow(10.0, std::floor(std::log10(e))),
                     2 * std::pow(10.0, std::floor(std::log10(e / 2))),
                     5 * std::pow(10.0, std::floor(std::log10(e / 5)))});
}

// The finiteness test also refuses infinity, which a plain comparison with zero would let through.
bool positive(double value) {
    return std::isfinite(value) && value > 0;
}

}  // namespace

bool computeZiDistortionGrid(ZiDistortionGrid& grid, const Calibration& calibration,
                             double pixelWidth, double pixelHeight, double focalLength,
                             double principalPointX, double principalPointY) {
    grid.width = calibration.width;
    grid.height = calibration.height;
    grid.pixelWidth = pixelWidth;
    grid.pixelHeight = pixelHeight;
    grid.focalLength = focalLength;
    grid.principalPointX = principalPointX;
    grid.principalPointY = principalPointY;
    // Points and counts are reset before the size check, so a refused call leaves an empty grid
    // instead of the nodes of an earlier one.
    grid.points.clear();
    grid.rows = grid.columns = 0;
    const double w = static_cast<double>(grid.width), h = static_cast<double>(grid.height);
    const double sensorWidth = w * pixelWidth, sensorHeight = h * pixelHeight;
    // Must precede the step: a zero, infinite or NaN side would spoil the logarithm or the integer
    // casts below.
    if (!positive(sensorWidth) || !positive(sensorHeight)) {
        return false;
    }
    const double step = roundStep((sensorWidth + sensorHeight) / kStepDivisor);
    // The cast cuts off the fraction, so the outermost nodes do not pass the sensor's edge. A 36 x
    // 24 sensor has step 2, half counts 9 and 6, and thus 19 columns and 13 rows. The step exceeds
    // 2/5 of its target, so a half count stays at about 25 or less.
    const auto halfColumns = static_cast<std::int32_t>(sensorWidth * 0.5 / step);
    const auto halfRows = static_cast<std::int32_t>(sensorHeight * 0.5 / step);
    grid.columns = 2 * static_cast<std::uint64_t>(halfColumns) + 1;
    grid.rows = 2 * static_cast<std::uint64_t>(halfRows) + 1;
    grid.points.reserve(grid.columns * grid.rows);
    // Rows run from the bottom of the image to the top and nodes from left to right; the symmetric
    // range puts a node at the exact centre.
    for (std::int32_t i = -halfRows; i <= halfRows; ++i) {
        const double y = i * step;
        for (std::int32_t j = -halfColumns; j <= halfColumns; ++j) {
            const double x = j * step;
            const vector2<double> pixel(0.5 * w + x / pixelWidth, 0.5 * h - y / pixelHeight);
            const vector3<double> d = calibration.unproject(pixel);
            // The first pair is where an ideal pinhole camera with the given focal length and
            // principal point would image the ray; the second is the node itself, in the distorted
            // image. Dividing by d.z makes the result independent of the ray's length.
            grid.points.push_back({principalPointX + focalLength * d.x / d.z,
                                   principalPointY - focalLength * d.y / d.z, x, y});
        }
    }
    return true;
}

bool writeZiDistortionGrid(const ZiDistortionGrid& grid, std::ostream& out,
                           const std::string& label) {
    ClassicStreamFormat format(out);
    out << "file_version: 1\n"
        << "\n"
        << "begin gridgroup \"Image deformation grids\"\n"
        << "    enabled:     yes\n"
        << "    order_index: 0\n"
        << "    camera_name: \"" << label << "\"\n"
        << "    description: \"Orbisculp calibration grid\"\n"
        << "\n"
        << "    begin grid \"Image deformation grid 1\"\n"
        << "        enabled:       yes\n"
        << "        inverse_scale: 1.000000\n"
        << "        columns:          " << grid.columns << "\n"
        << "        rows:             " << grid.rows << "\n"
        << "        description:   \"Created by " << kProductTitle << "\"\n"
        << "\n"
        << "        begin gridpoints\n";
    // Four decimals round by up to 0.00005, which is 0.0125 pixel at a pixel size of 0.004. The
    // width is repeated for each number because a stream resets it after every output. Values of
    // up to eleven characters keep a blank in between, where the reader splits.
    out << std::fixed << std::setprecision(4);
    for (const ZiGridPoint& p : grid.points) {
        out << "           " << std::setw(12) << p.x1 << std::setw(12) << p.y1 << std::setw(12)
            << p.x2 << std::setw(12) << p.y2 << "\n";
    }
    out << "        end gridpoints\n"
        << "    end grid\n"
        << "end gridgroup\n";
    out.flush();
    return static_cast<bool>(out);
}

// Returns true once at least one point is present, even if the closing keyword is absent.
// Everything but the camera name and the point rows is passed over, the declared row and column
// counts included.
bool readZiDistortionGrid(ZiDistortionGrid& grid, std::istream& in) {
    if (!in) {
        return false;
    }
    bool inPoints = false;
    std::string line;
    while (readLineAnyEnding(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // The writer indents its keywords, so comparing the first token relies on leading blanks
        // producing no empty tokens.
        const std::vector<std::string> tokens = splitAnyOf(line, " ");
        if (tokens.size() < 2) {
            continue;
        }
        if (tokens[0] == "camera_name:") {
            grid.cameraName = tokens[1];
        } else if (tokens[0] == "begin" && tokens[1] == "gridpoints") {
            inPoints = true;
        } else if (tokens[0] == "end" && tokens[1] == "gridpoints") {
            // Reading stops at the end of the first point list, so later grids in the stream are
            // not mixed in.
            break;
        } else if (inPoints && tokens.size() == 4) {
            // Rows count just inside the point list and with exactly four numbers; others are
            // skipped without an error.
            grid.points.push_back({leadingDouble(tokens[0]), leadingDouble(tokens[1]),
                                   leadingDouble(tokens[2]), leadingDouble(tokens[3])});
        }
    }
    if (grid.points.empty()) {
        return false;
    }
    // The name is read with its quotation marks, which the writer puts around the label.
    grid.cameraName.erase(std::remove(grid.cameraName.begin(), grid.cameraName.end(), '"'),
                          grid.cameraName.end());
    return true;
}

Calibration convertFromZiGrid(const ZiDistortionGrid& grid) {
    Calibration calibration;
    resetForConversion(calibration, grid.width, grid.height);
    // Without points the record still describes a pinhole camera. b1 holds the difference between
    // the horizontal and vertical focal lengths in pixels: focal length 20 with pixels of 0.004 x
    // 0.005 gives f = 4000 and b1 = 1000, together 5000 = 20 / 0.004.
    if (grid.points.empty()) {
        calibration.f = grid.focalLength / grid.pixelHeight;
        calibration.cx = grid.principalPointX / grid.pixelWidth;
        calibration.cy = -grid.principalPointY / grid.pixelHeight;
        calibration.b1 = grid.focalLength / grid.pixelWidth - grid.focalLength / grid.pixelHeight;
        return calibration;
    }
    const double w = static_cast<double>(grid.width), h = static_cast<double>(grid.height);
    std::vector<CalibrationSample> samples;
    samples.reserve(grid.points.size());
    for (const ZiGridPoint& p : grid.points) {
        // Inverts computeZiDistortionGrid: the first pair becomes a ray with Z = 1, the second the
        // pixel that saw it. The principal point and focal length must be those the grid was made
        // with, or the rays are shifted or scaled.
        samples.push_back({(p.x1 - grid.principalPointX) / grid.focalLength,
                           -(p.y1 - grid.principalPointY) / grid.focalLength, 1,
                           0.5 * w + p.x2 / grid.pixelWidth, 0.5 * h - p.y2 / grid.pixelHeight});
    }
    // A failed fit has printed its report and leaves the line fit, which the import keeps.
    (void)fitCalibration(calibration, samples);
    return calibration;
}

}  // namespace orb
