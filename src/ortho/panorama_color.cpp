// Colour correction between the photos of a station: no surface model is needed, the control
// points are the cells of a coarse spherical grid around the station, and a cell seen by several
// photos ties their colours together in the radiometric estimator.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "ortho/panorama_renderer.h"
#include "texture/color/radiometric_correction.h"

namespace orb {

// Returns the number of grid rows over 180 degrees; the caller uses twice as many columns over
// 360. A cell spans about 16 photo pixels: a mean resolution of 0.001 radians gives 3141 / 16 =
// 196 rows, unless the upper bound is lower.
std::uint64_t PanoramaRenderer::correctionGridSize(
    const std::vector<std::shared_ptr<Camera>>& cameras) {
    double sum = 0;
    std::size_t count = 0;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        if (camera) {
            sum += camera->base()->calibration(0).angularResolution();
            ++count;
        }
    }
    const double mean = count == 0 ? 0 : sum / static_cast<double>(count);
    // Written as a negation so that a NaN mean takes the default as well as zero, a negative value
    // or a list without cameras.
    if (!(mean > 0)) {
        return 128;
    }
    // Very fine photos would ask for a grid of billions of cells: it is bounded.
    const double cells = std::numbers::pi / mean;
    // The comparison comes before the cast because converting a double too large for the integer
    // type is undefined; infinity ends up here too.
    if (!(cells < static_cast<double>(kMaxCorrectionGrid * 16))) {
        return kMaxCorrectionGrid;
    }
    // Very coarse photos would round down to no rows at all: a mean of 0.5 gives 6 / 16 = 0,
    // raised to 1.
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(cells) / 16);
}

// Projects a camera-space direction and reports whether it lands on the photo, borders included. A
// NaN position fails the comparisons and counts as unseen. The position is meaningful only when
// the result is true.
bool PanoramaRenderer::correctionCellSeen(const Calibration& calibration, double width,
                                          double height, const vector3<double>& dc,
                                          vector2<double>& position) {
    if (calibration.type <= Calibration::equisolid_fisheye && !(dc.z > 0)) {
        return false;
    }
    position = calibration.project(dc);
    return position.x >= 0 && position.x <= width && position.y >= 0 && position.y <= height;
}

// Fills colorCorrections, which renderCamera reads without a lock, so it has to finish before a
// render starts. An empty camera selection returns early and leaves earlier corrections in place.
void PanoramaRenderer::calculateColorCorrection(const std::shared_ptr<Frame>& frame,
                                                const KeySet& cameraKeys,
                                                const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(cameraKeys);
    if (cameras.empty()) {
        return;
    }
    const std::uint64_t m = correctionGridSize(cameras);
    // Cells per radian, the same in both directions. With m = 128, row 0 is centred at latitude
    // -89.3 degrees and column 0 at longitude -179.3 degrees.
    const double f = static_cast<double>(m) / std::numbers::pi;
    // The cell directions once for all cameras (rows outer, columns inner).
    std::vector<vector3<double>> cells;
    cells.reserve(static_cast<std::size_t>(2 * m * m));
    for (std::uint64_t r = 0; r < m; ++r) {
        const double lat = (static_cast<double>(r) + 0.5 - static_cast<double>(m) / 2) / f;
        for (std::uint64_t c = 0; c < 2 * m; ++c) {
            const double lon = (static_cast<double>(c) + 0.5 - static_cast<double>(m)) / f;
            // The same axes as in direction(), already turned by the panorama's rotation into the
            // chunk, so each camera below needs only its own matrix.
            cells.push_back(rotation * vector3<double>(std::cos(lat) * std::sin(lon), std::sin(lat),
                                                       std::cos(lat) * std::cos(lon)));
        }
    }
    // A cell gets its number at its first sighting and keeps it for all later cameras; this shared
    // number is what ties the photos' colours together. Cells that no photo sees use up no number.
    std::vector<std::int32_t> ids(cells.size(), -1);
    std::int32_t next = 0;
    RadiometricCorrection estimator{ChannelLayout(ChannelLayout::kRGB)};
    for (const std::shared_ptr<Camera>& camera : cameras) {
        const CameraBase& base = *camera->base();
        const double width = static_cast<double>(base.width(0));
        const double height = static_cast<double>(base.height(0));
        const Calibration calibration = base.calibration(0);
        const Matrix4x4 transform = base.transform(0);
        // The transpose of the normalised rotation part carries chunk directions to the camera.
        Matrix3x3 toCamera;
        for (int c = 0; c < 3; ++c) {
            const double length =
                std::sqrt(transform(0, c) * transform(0, c) + transform(1, c) * transform(1, c) +
                          transform(2, c) * transform(2, c));
            for (int r = 0; r < 3; ++r) {
                // Indices are swapped while writing: column c of the transform becomes row c,
                // which normalises and transposes in one step.
                toCamera(c, r) = length > 0 ? transform(r, c) / length : 0.0;
            }
        }
        RadiometricCorrection::Projections record;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            vector2<double> p;
            if (!correctionCellSeen(calibration, width, height, toCamera * cells[i], p)) {
                continue;
            }
            if (ids[i] < 0) {
                ids[i] = next++;
            }
            record.points.push_back(ids[i]);
            record.coords.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
        }
        // Cameras that see no cell are not passed to the estimator.
        if (!record.points.empty()) {
            auto list = std::make_shared<RadiometricCorrection::ProjectionsList>();
            list->push_back(std::move(record));
            estimator.setProjections(camera->key, list);
        }
    }
    estimator.run(frame, progress);
    // Only cameras for which the estimator has a result are stored; the map is not cleared, so
    // other entries stay as they were.
    for (const std::shared_ptr<Camera>& camera : cameras) {
        if (estimator.hasCamera(camera->key)) {
            colorCorrections[camera] = estimator.correction(camera->key);
        }
    }
}

}  // namespace orb
