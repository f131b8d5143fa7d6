/*
 * Moves each projected point to the centre of the dark blob whose ellipse contains it, searching
 * the photo for blobs once and scanning them all per point.
 */
#include "tasks/marker_refine.h"

#include <cmath>

#include "tasks/marker_regions.h"

namespace orb {

std::vector<SnappedProjection> snapProjectionsToTargets(
    const typed_image<unsigned char>& grey, const std::vector<vector2<double>>& projections) {
    std::vector<SnappedProjection> out;
    out.reserve(projections.size());
    // Entry i stays paired with projection i; without a hit it keeps this position and false.
    for (const vector2<double>& p : projections) {
        out.push_back({{static_cast<float>(p.x), static_cast<float>(p.y)}, false});
    }
    if (projections.empty()) {
        return out;
    }
    const std::vector<MarkerRegion> blobs = findDarkBlobs(grey, kRefineBlobWindow, false);
    for (size_t i = 0; i < projections.size(); ++i) {
        const MarkerRegion* best = nullptr;
        for (const MarkerRegion& blob : blobs) {
            if (!blob.keep) {
                continue;
            }
            // The ellipse is tested in the projection's own coordinates: the centroid of pixel
            // indices lies half a pixel up and left of the blob's centre there.
            const double dx = projections[i].x - (blob.meanX + 0.5);
            const double dy = projections[i].y - (blob.meanY + 0.5);
            // Turned into the ellipse's axes and scaled by them, the offset is inside when u * u +
            // v * v <= 1: phi 0, a 4, b 2, offset (2, 1) gives 0.5.
            const double c = std::cos(blob.phi), s = std::sin(blob.phi);
            const double u = (c * dx + s * dy) / blob.a, v = (c * dy - s * dx) / blob.b;
            // Where ellipses overlap, the lowest count wins, the earlier blob on a tie.
            if (u * u + v * v <= 1 && (best == nullptr || blob.count < best->count)) {
                best = &blob;
            }
        }
        // Blobs are not claimed, so two projections can snap to the same centre.
        if (best != nullptr) {
            out[i] = {
                {static_cast<float>(best->meanX + 0.5), static_cast<float>(best->meanY + 0.5)},
                true};
        }
    }
    return out;
}

}  // namespace orb
