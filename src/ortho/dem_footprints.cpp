// Camera footprints and the cameras of a region, answered from the DEM's tile boxes.

#include <algorithm>
#include <ostream>

#include "crs/coordinate_transform.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/log.h"
#include "ortho/internal/dem_surface.h"
#include "ortho/orthoimage_renderer_dem.h"

namespace orb {

// Answers in the output system, the one in which camerasForRegion takes its window.
OrthoimageRendererDem::Extent OrthoimageRendererDem::cameraFootprint(
    const std::shared_ptr<Camera>& camera) const {
    return cameraFootprint(camera, outputCrs_);
}

// Joins the bounds of every tile box the camera sees. Whole tiles are added, so the footprint may
// reach beyond the actual view by part of a tile. It stays an empty extent when there are no tiles
// or none is seen, so callers must test for that.
OrthoimageRendererDem::Extent OrthoimageRendererDem::cameraFootprint(
    const std::shared_ptr<Camera>& camera, const CoordinateSystem& target) const {
    if (!camera) {
        throw null_camera();
    }
    const std::shared_ptr<Chunk> chunk = internal::chunkOfCamera(*camera);
    Extent footprint = emptyExtent();
    if (tileRows_ == 0) {
        return footprint;
    }
    const CoordinateTransform transform = chunkTransformTo(*chunk, surfaceCrs_, longitudeCentre());
    const CameraBase& base = *camera->base();
    for (const TileBox& box : tileBoxes_) {
        // The empty test comes first because such a box has no real corners to carry into the
        // chunk.
        if (isEmptyBox(box) || !base.seesBox(internal::boxRegionThrough(transform, box), 0)) {
            continue;
        }
        // All eight corners are converted, since a change of system can turn the axes and two
        // opposite corners would then miss the true bounds.
        for (int k = 0; k < 8; ++k) {
            const vector3<double> p =
                CoordinateSystem::transform(internal::boxCornerOf(box, k), surfaceCrs_, target);
            footprint[0] = std::min(footprint[0], p.x), footprint[1] = std::min(footprint[1], p.y);
            footprint[2] = std::max(footprint[2], p.x), footprint[3] = std::max(footprint[3], p.y);
        }
    }
    return footprint;
}

// Gathers the tiles that meet the window into one box, clips it to the window and returns the
// enabled cameras that see it. The box spans the tiles' full height range, so a camera may be
// listed without seeing ground inside the window.
std::set<int> OrthoimageRendererDem::camerasForRegion(const std::shared_ptr<Frame>& frame,
                                                      const vector2<double>& a,
                                                      const vector2<double>& b) const {
    std::set<int> keys;
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk) {
        return keys;
    }
    // The corners may come in any order: (-10, 8) and (20, -8) give x -10 to 20 and y -8 to 8.
    const double x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
    const double y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
    Box3 region = emptyBox();
    for (const TileBox& box : tileBoxes_) {
        if (isEmptyBox(box)) {
            continue;
        }
        Box3 out = emptyBox();
        for (int k = 0; k < 8; ++k) {
            addToBox(out, CoordinateSystem::transform(internal::boxCornerOf(box, k), surfaceCrs_,
                                                      outputCrs_));
        }
        // Entries 0 to 2 are the minima and 3 to 5 the maxima. The comparisons include equality,
        // so a tile that only touches the window counts.
        if (!isEmptyBox(out) && out[0] <= x1 && out[3] >= x0 && out[1] <= y1 && out[4] >= y0) {
            addBoxToBox(region, out);
        }
    }
    if (isEmptyBox(region)) {
        logOut() << "empty region" << std::endl;
        return keys;
    }
    // Only x and y are clipped; the heights at 2 and 5 stay as the tiles gave them.
    region[0] = std::max(region[0], x0), region[3] = std::min(region[3], x1);
    region[1] = std::max(region[1], y0), region[4] = std::min(region[4], y1);
    if (isEmptyBox(region)) {
        logOut() << "empty region" << std::endl;
        return keys;
    }
    // The region was built in the output system, so this transform starts from outputCrs_, not
    // from surfaceCrs_ as in cameraFootprint.
    const Region seen =
        internal::boxRegionThrough(chunkTransformTo(*chunk, outputCrs_, longitudeCentre()), region);
    for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(frame->enabledCameraKeys())) {
        const CameraBase& base = *camera->base();
        // hasTransform goes first, so a camera without a pose is skipped before its view is
        // tested.
        if (base.hasTransform() && base.seesBox(seen, 0)) {
            keys.insert(camera->key);
        }
    }
    return keys;
}

}  // namespace orb
