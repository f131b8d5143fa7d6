// Colour correction over the DEM: every camera samples the DEM grid points it sees (one sample
// index per grid point, so two cameras that see one point tie their colours), the radiometric
// adjustment fits one correction per camera, and the renderer keeps them for rendering.

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dem/elevation.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"
#include "ortho/internal/dem_surface.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "texture/color/radiometric_correction.h"

namespace orb {

namespace {

// The sampling step in cells: 16 over the DEM's depth downscale when it names a positive
// quotient, else every cell.
std::uint64_t colourSampleStep(const Elevation& dem) {
    const std::shared_ptr<MetaData> meta = dem.meta();
    if (!meta || !meta->contains("dem/depth_downscale")) {
        return 1;
    }
    const int q = stringToInt(meta->value("dem/depth_downscale", "1"));
    // A downscale of 4 gives step 4, and 1 gives 16. Zero is ruled out before the division; 32,
    // whose quotient is 0, and negative values fall back to 1. The result must stay positive
    // because it is later used as a divisor and as a loop increment.
    return q != 0 && 16 / q > 0 ? static_cast<std::uint64_t>(16 / q) : 1;
}

// One camera's samples of the DEM grid points it sees, one record per plane with a photo; null
// when its footprint misses the grid.
std::shared_ptr<RadiometricCorrection::ProjectionsList> sampleCameraOverDem(
    const OrthoimageRendererDem& renderer, const std::shared_ptr<Camera>& camera,
    std::uint64_t step,
    const std::function<void(std::uint64_t, std::uint64_t, typed_image<float>&)>& readHeights);

}  // namespace

// Sampling runs in parallel and fills the first half of the progress range; the fit then runs over
// all cameras together and fills the second. Corrections are stored only in the last loop, so an
// exception from sampling or fitting leaves those already held unchanged. renderBlock later finds
// them by camera key.
void OrthoimageRendererDem::calculateColorCorrection(const std::shared_ptr<Frame>& frame,
                                                     const std::set<int>& keys,
                                                     const ProgressCallback& progress) {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk) {
        throw null_chunk();
    }
    const std::shared_ptr<Elevation> dem = frame->elevation();
    if (!dem) {
        throw null_elevation();
    }
    const std::uint64_t step = colourSampleStep(*dem);
    KeySet cameraKeys;
    for (const int key : keys) {
        cameraKeys.insert(static_cast<EntityKey>(key));
    }
    const std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(cameraKeys);
    RadiometricCorrection adjustment(channelLayout_);
    const ProgressAdaptor collecting(progress, 0, 50);
    const auto start = internal::StageClock::now();
    logOut() << "analyzing " << cameras.size() << " images... ";

    // Workers park their exceptions here instead of letting them leave the loop body. Once one has
    // failed, the iterations that start later return at once.
    ExceptionHolder failure;
    std::mutex section;
    std::size_t finished = 0;
    // Gives the sampling function, which is not a member, access to the raster. Workers call it
    // without holding section, so reads from several threads can overlap.
    const auto readHeights = [this](std::uint64_t x, std::uint64_t y, typed_image<float>& out) {
        elevationRaster_.readRows(x, y, out);
    };
    internal::parallelFor(cameras.size(), 1, internal::loopThreads(), [&](std::size_t i) {
        if (failure.failed()) {
            return;
        }
        std::shared_ptr<RadiometricCorrection::ProjectionsList> samples;
        try {
            // Sampling stays outside the lock, so cameras wait for each other only during the
            // short bookkeeping below.
            samples = sampleCameraOverDem(*this, cameras[i], step, readHeights);
        } catch (const std::exception& e) {
            failure.capture(e);
        } catch (...) {
            failure.captureUnknown();
        }
        try {
            // section guards adjustment, finished, the log and the progress callback. A null
            // result, whether from a footprint off the grid or from a failure just captured,
            // registers nothing and logs "?", but still counts as finished.
            const std::lock_guard<std::mutex> lock(section);
            if (samples) {
                adjustment.setProjections(cameras[i]->key, samples);
                logOut() << "*";
            } else {
                logOut() << "?";
            }
            ++finished;
            // With 3 of 4 cameras finished this reports 75, which the adaptor maps to 37.5 of the
            // whole.
            collecting.setProgress(100.0 * static_cast<double>(finished) /
                                   static_cast<double>(cameras.size()));
        } catch (const std::exception& e) {
            failure.capture(e);
        } catch (...) {
            failure.captureUnknown();
        }
    });
    // Must come before the fit, which would otherwise run on the samples of only some cameras.
    rethrowCaptured(failure);
    collecting.setProgress(100);
    logOut() << " done in " << internal::secondsSince(start) << " sec" << std::endl;

    // Sample indices name places in the whole grid, many of which no camera may have sampled.
    // Compacting therefore waits until all cameras are in, and precedes the fit.
    adjustment.compactPointIndices();
    adjustment.estimate(ProgressAdaptor(progress, 50, 100));
    for (const std::shared_ptr<Camera>& camera : cameras) {
        if (adjustment.hasCamera(camera->key)) {
            setCameraCorrection(static_cast<int>(camera->key), adjustment.correction(camera->key));
        }
    }
}

namespace {

// Narrows the camera's footprint to a patch of cells, drops the hidden ones, and projects the
// centre of every step-th cell into each plane's photo. An index that is too large or an image
// that cannot be loaded throws, so a partial list is not returned.
std::shared_ptr<RadiometricCorrection::ProjectionsList> sampleCameraOverDem(
    const OrthoimageRendererDem& renderer, const std::shared_ptr<Camera>& camera,
    std::uint64_t step,
    const std::function<void(std::uint64_t, std::uint64_t, typed_image<float>&)>& readHeights) {
    const std::shared_ptr<Chunk> chunk = internal::chunkOfCamera(*camera);
    const OrthoimageRendererDem::Extent footprint =
        renderer.cameraFootprint(camera, renderer.surfaceCrs());
    if (OrthoimageRendererDem::isEmptyExtent(footprint)) {
        return nullptr;
    }
    const std::uint64_t W = renderer.gridWidth(), H = renderer.gridHeight();
    const OrthoimageRendererDem::Extent g = renderer.surfaceBoxToGrid(footprint);
    // The start is rounded down to a multiple of step so that all cameras sample the same lattice:
    // with step 4, a footprint from column 10 starts at 8 and one from column 13 at 12. Unaligned
    // starts would pick different cells for the same ground, and the cameras' colours would not be
    // tied.
    const std::uint64_t c0 = step * (floorToCell(g[0], W) / step);
    const std::uint64_t r0 = step * (floorToCell(g[1], H) / step);
    // Adding 1 makes the end exclusive: a footprint reaching 10.3 ends at 11 and includes cell 10.
    // The check below also keeps the unsigned differences c1 - c0 and r1 - r0 from wrapping.
    const std::uint64_t c1 = floorToCell(g[2] + 1, W), r1 = floorToCell(g[3] + 1, H);
    if (c0 >= c1 || r0 >= r1) {
        return nullptr;
    }
    const vector2<double> patchFirst =
        renderer.gridToSurface({static_cast<double>(c0), static_cast<double>(r0)});
    const vector2<double> patchSecond =
        renderer.gridToSurface({static_cast<double>(c1), static_cast<double>(r1)});
    // Heights are read for every cell, not just the sampled ones, so that ground between samples
    // still counts when visibility is worked out.
    typed_image<float> heights(c1 - c0, r1 - r0, 1);
    readHeights(c0, r0, heights);
    typed_image<unsigned char> visibility;
    renderer.visibilityMask(camera, heights, patchFirst, patchSecond, visibility);

    // Rounded up so that indices stay unique: 10 columns at step 4 give samples at 0, 4 and 8,
    // hence 3 per row. With 2, column 8 of the first row and column 0 of the next sampled row
    // would both get index 2.
    const std::uint64_t samplesPerRow = (W + step - 1) / step;
    // Cell sizes are signed, taken from the patch corners, so an axis that falls as the index
    // grows needs no special case.
    const double cellX = (patchSecond.x - patchFirst.x) / static_cast<double>(c1 - c0);
    const double cellY = (patchSecond.y - patchFirst.y) / static_cast<double>(r1 - r0);
    const CameraBase& base = *camera->base();
    const Matrix4x4 toChunk =
        OrthoimageRendererDem::chunkToGeocentric(*chunk, renderer.surfaceCrs());
    auto records = std::make_shared<RadiometricCorrection::ProjectionsList>();
    for (int plane = 0; plane < base.planeCount(); ++plane) {
        const std::shared_ptr<Photo> photo = camera->photo(plane);
        if (!photo) {
            continue;
        }
        const double width = static_cast<double>(base.width(plane));
        const double height = static_cast<double>(base.height(plane));
        const Calibration k = base.calibration(plane);
        // Relies on the order of the calibration types: those up to equisolid_fisheye accept only
        // points in front of the camera, later ones skip the depth test.
        const bool frontOnly = k.type <= Calibration::equisolid_fisheye;
        // toChunk takes chunk coordinates to geocentric ones, despite its name. Chained after the
        // plane's pose and inverted, it leads from geocentric coordinates into the plane's camera
        // frame.
        const Matrix4x4 toCamera = inverse(toChunk * base.transform(plane));
        RadiometricCorrection::Projections record;
        for (std::uint64_t h = 0; h < r1 - r0; h += step) {
            for (std::uint64_t m = 0; m < c1 - c0; m += step) {
                if (visibility.at(m, h, 0) == 0) {
                    continue;
                }
                // Sample indices are stored signed: a larger one cannot name its point.
                const std::uint64_t index = ((h + r0) / step) * samplesPerRow + (m + c0) / step;
                // h and m count from the patch corner; adding r0 and c0 makes the index
                // independent of the camera. With step 4 and 100 columns, the cell at column 12,
                // row 8 gets 2 * 25 + 3 = 53 from whichever camera sees it.
                if (index > static_cast<std::uint64_t>(INT32_MAX)) {
                    throw std::runtime_error("Index overflow");
                }
                // The half cell moves the point from the cell's edge to its centre: from -50 with
                // 0.25 cells, m = 4 gives x = -48.875.
                const vector3<double> ground = {patchFirst.x + (m + 0.5) * cellX,
                                                patchFirst.y + (h + 0.5) * cellY,
                                                heights.at(m, h, 0)};
                const vector3<double> q =
                    internal::applyProjective(toCamera, renderer.surfaceCrs().unproject(ground));
                if (frontOnly && !(q.z > 0)) {
                    continue;
                }
                const vector2<double> uv = k.project(q);
                // Written as a negated test so that NaN coordinates are rejected too; points
                // exactly on the photo's border are kept.
                if (!(uv.x >= 0 && uv.x <= width && uv.y >= 0 && uv.y <= height)) {
                    continue;
                }
                // coords and points run in parallel: entry i of one belongs to entry i of the
                // other, so both must be appended together.
                record.coords.emplace_back(static_cast<float>(uv.x), static_cast<float>(uv.y));
                record.points.push_back(static_cast<std::int32_t>(index));
            }
        }
        const Image image =
            camera->planeImage(plane, OrthoimageRendererDem::photoChannelLayout(photo),
                               static_cast<ImageDataType>(renderer.dataType()));
        if (image.empty()) {
            throw std::runtime_error(photo->loadFailureMessage());
        }
        // The image is applied once coords is complete and before the record is moved into the
        // list.
        record.filterImage(image);
        records->push_back(std::move(record));
    }
    // A camera without any photo returns an empty list rather than null, so the caller still
    // registers it.
    return records;
}

}  // namespace

}  // namespace orb
