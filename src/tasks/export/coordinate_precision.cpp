/*
 * Every public digit count here ends in coordinateDecimals, which turns a resolution and the
 * length of an output unit into a number of places. For frame data, exportPrecision gets the first
 * from dataResolution and the second from metresPerOutputUnit, both tied to the point dataPlace
 * picks. Reference and image exports gather their own finest value instead. Zero stands for
 * "unknown" all along the path: a helper returns it rather than failing, the next one tries a
 * fallback, and coordinateDecimals finally answers it with the caller's least.
 */
#include "tasks/export/coordinate_precision.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/frame_component.h"
#include "document/model/marker.h"
#include "document/model/region.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/progress.h"

namespace orb {

namespace {

double distance(const vector3<double>& a, const vector3<double>& b) {
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

// The ground size of a pixel at `place` in chunk units: the median over the frame's aligned
// cameras of their distance to it over their focal length; 0 without such a camera.
double groundPixel(const Frame& frame, const vector3<double>& place) {
    // One size per usable camera, kept apart rather than averaged, so that a few distant cameras
    // don't shift the result.
    std::vector<double> sizes;
    for (const std::shared_ptr<Camera>& camera : frame.camerasByKeys(frame.alignedCameraKeys())) {
        const std::shared_ptr<CameraBase> base = camera->base();
        if (!base || !base->hasTransform(0)) {
            continue;
        }
        const double f = base->calibration(0).f;
        const double d = distance(base->center(0), place);
        // The finite check also keeps NaN out, which would break the ordering nth_element relies
        // on. A camera exactly at the place is dropped, since its size of 0 would read as
        // "unknown".
        if (f > 0 && std::isfinite(d / f) && d > 0) {
            sizes.push_back(d / f);
        }
    }
    if (sizes.empty()) {
        return 0;
    }
    // For an even count this is the upper of the two middle values: with two sizes, index 1, the
    // larger.
    const auto middle = sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2);
    std::nth_element(sizes.begin(), middle, sizes.end());
    return *middle;
}

// The data's own resolution in chunk units; 0 when it states none.
double ownResolution(const Frame& frame, PrecisionData data) {
    if (data == PrecisionData::Model && frame.hasModel()) {
        return frame.modelResolution(ProgressCallback());
    }
    if (data == PrecisionData::DenseCloud && frame.hasDenseCloud()) {
        const std::shared_ptr<DenseCloudSlot> dense = frame.denseCloud<DenseCloudSlot>();
        const std::shared_ptr<MetaData> meta = dense ? dense->meta() : nullptr;
        // A missing entry reads as "0", which sends dataResolution to the pixel size.
        return meta ? stringToDouble(meta->value("dense_cloud/resolution", "0")) : 0;
    }
    // Tie points always end here, as does a model or dense cloud the frame doesn't have.
    return 0;
}

}  // namespace

int coordinateDecimals(double resolution, double metresPerUnit, int least) {
    // Written as !(x > 0) so that NaN is caught too, since every comparison with it is false.
    if (!(resolution > 0) || !(metresPerUnit > 0) || !std::isfinite(resolution) ||
        !std::isfinite(metresPerUnit)) {
        return least;
    }
    // The last place's unit 10^-d, in metres, at most the share of the resolution.
    const double unit = kPrecisionShare * resolution / metresPerUnit;
    // For 5 cm in metres the unit is 0.0005, -log10 gives 3.3, and the ceiling is 4. For 10 cm it
    // is 0.001, where rounding in the logarithm may land just above 3 and give 4; the test below
    // brings that back to 3.
    double digits = std::ceil(-std::log10(unit));
    // A share that is a power of ten exactly needs no digit more than the power.
    if (std::pow(10.0, -(digits - 1)) <= unit) {
        digits -= 1;
    }
    // Extreme inputs can push the unit to 0 or infinity although both were finite, and its
    // logarithm is then infinite; casting that to int would be undefined.
    if (!std::isfinite(digits)) {
        return least;
    }
    // A coarse resolution gives negative digits, which the lower bound lifts to `least`. The upper
    // bound is never under `least`, because std::clamp requires ordered bounds.
    return static_cast<int>(std::clamp(digits, static_cast<double>(least),
                                       static_cast<double>(std::max(least, kMostPrecision))));
}

vector3<double> dataPlace(const Chunk& chunk) {
    const Region region = chunk.frameBase()->region();
    // One non-zero extent is enough for the region to count.
    if (region.size.x != 0 || region.size.y != 0 || region.size.z != 0) {
        return region.center;
    }
    vector3<double> sum{0, 0, 0};
    double n = 0;
    const auto add = [&](const vector3<double>& p) {
        sum = {sum.x + p.x, sum.y + p.y, sum.z + p.z};
        n += 1;
    };
    const std::shared_ptr<Frame> frame = chunk.currentFrame();
    const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
    const auto points = cloud ? cloud->points() : nullptr;
    if (points) {
        for (const PointCloud::Point& p : points->elements) {
            // Coordinates are homogeneous: a fourth component of 0 has no finite position and
            // can't be divided by.
            if (p.valid() && p.coord[3] != 0) {
                add({p.coord[0] / p.coord[3], p.coord[1] / p.coord[3], p.coord[2] / p.coord[3]});
            }
        }
    }
    // Cameras count only when no tie point did; the two are never mixed in one mean.
    if (n == 0) {
        for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
            if (camera->hasTransform(0)) {
                add(camera->center(0));
            }
        }
    }
    return n > 0 ? vector3<double>{sum.x / n, sum.y / n, sum.z / n} : vector3<double>{0, 0, 0};
}

double metresPerOutputUnit(const Chunk& chunk, const CoordinateSystem& output,
                           const vector3<double>& place) {
    const ChunkTransform t = chunk.frameBase()->transform();
    if (!t.isComplete() || !output.isValid() || output.isLocal()) {
        return 1;
    }
    try {
        const auto [mx, my] = output.metersPerUnitAt(transformPoint(t.matrix(), place));
        // The longer unit needs more digits, and one precision serves all axes, so the larger
        // value wins. The 1.0 covers heights in metres: with units of 0.3048 m the result is still
        // 1.
        const double finer = std::max({mx, my, 1.0});
        return std::isfinite(finer) ? finer : 1;
    } catch (const std::exception&) {
        return 1;  // a system that cannot be measured there: its units taken as metres
    }
}

double dataResolution(const Chunk& chunk, const Frame& frame, PrecisionData data) {
    double r = ownResolution(frame, data);
    if (!(r > 0) || !std::isfinite(r)) {
        r = groundPixel(frame, dataPlace(chunk));
    }
    // Both sources are in chunk units, so the scale is applied once, here: 0.04 at scale 2 gives
    // 0.08 m. An unknown 0 stays 0.
    return r * chunk.frameBase()->transform().scale();
}

int exportPrecision(const Chunk& chunk, const Frame& frame, PrecisionData data,
                    const CoordinateSystem& output, int least) {
    return coordinateDecimals(dataResolution(chunk, frame, data),
                              metresPerOutputUnit(chunk, output, dataPlace(chunk)), least);
}

int referencePrecision(const Chunk& chunk, int least) {
    double resolution = 0;
    bool placed = false;
    vector2<double> place{0, 0};
    // Fixes the place at the first location seen and lowers the resolution to the smallest
    // positive accuracy, where 0 means none yet. Accuracies without a location are ignored.
    // Cameras of 10 m and a marker of 5 mm leave 0.005.
    const auto take = [&](bool hasLocation, const vector3<double>& location, bool hasAccuracy,
                          const vector3<double>& accuracy) {
        if (!hasLocation) {
            return;
        }
        if (!placed) {
            place = {location.x, location.y};
            placed = true;
        }
        if (hasAccuracy) {
            for (const double a : {accuracy.x, accuracy.y, accuracy.z}) {
                if (a > 0 && std::isfinite(a) && (resolution == 0 || a < resolution)) {
                    resolution = a;
                }
            }
        }
    };
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        const CameraReference r = camera->reference();
        take(r.hasLocation, r.location, r.hasAccuracy, r.accuracy);
    }
    for (const std::shared_ptr<MarkerBase>& marker : chunk.markers()) {
        const MarkerReference r = marker->reference();
        take(r.hasLocation, r.location, r.hasAccuracy, r.accuracy);
    }
    const std::shared_ptr<Frame> frame = chunk.currentFrame();
    // Without a complete transform the pixel size would be in chunk units and couldn't be compared
    // with accuracies in metres.
    if (frame && hasCompleteTransform(&chunk)) {
        const double ground = dataResolution(chunk, *frame, PrecisionData::TiePoints);
        if (ground > 0 && (resolution == 0 || ground < resolution)) {
            resolution = ground;
        }
    }
    const CoordinateSystem crs = chunk.frameBase()->crs();
    double unit = 1;
    if (placed && crs.isValid() && !crs.isLocal()) {
        try {
            // The place is already in the chunk's system, so no chunk transform is needed and this
            // works before alignment.
            const auto [mx, my] = crs.metersPerUnit(place);
            unit = std::isfinite(std::max(mx, my)) ? std::max({mx, my, 1.0}) : 1;
        } catch (const std::exception&) {
            unit = 1;  // a place the system cannot measure: its units taken as metres
        }
    }
    return coordinateDecimals(resolution, unit, least);
}

int imageMeasurementPrecision(const Chunk& chunk, int least) {
    double finest = 0;
    for (const std::shared_ptr<Sensor>& sensor : chunk.sensors()) {
        const auto [pw, ph] = sensor->pixelSize(0);
        for (const double p : {pw, ph}) {
            if (p > 0 && std::isfinite(p) && (finest == 0 || p < finest)) {
                finest = p;
            }
        }
    }
    // Pixel size and output are both in millimetres, hence a unit of 1: a pixel of 0.01 mm gives
    // 0.0001, so 4 digits.
    return coordinateDecimals(finest, 1, least);
}

}  // namespace orb
