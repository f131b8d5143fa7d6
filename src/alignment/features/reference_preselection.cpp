/*
 * Gives each camera a geocentric point and pairs cameras by the straight-line distance between
 * those points. preselectPairsByReference makes two passes over the cameras: the first fills
 * `point` and `located`, moving a point to its footprintCentre when a ground height and a rotation
 * are known; the second collects pairs from these arrays, comparing every located camera with
 * every other. Pairs gather in a local list that replaces the caller's at the very end, so an
 * exception from the coordinate system leaves `pairs` as it was.
 */
#include "alignment/features/reference_preselection.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "alignment/features/image_pairs.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/angles.h"
#include "foundation/matrix.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

const char* const kGroundAltitudeKey = "ground_altitude";
const double kTinyLength = 1e-20;

// A length below 1e-20 gives the default vector instead of a division by almost nothing.
vector3<double> normalisedOrZero(const vector3<double>& v) {
    const double length = v.norm();
    return length < kTinyLength ? vector3<double>() : v / length;
}

// Where the optical axis of a camera at geocentric P meets the plane at height `ground` of the
// local frame at P; P itself when the axis runs parallel to that plane.
vector3<double> footprintCentre(const CoordinateSystem& crs, const vector3<double>& P,
                                const CameraReference& reference, const Sensor& sensor,
                                double ground) {
    const Matrix3x3 R = ypr2mat(reference.rotation);
    const Matrix4x4 L = crs.localframe(P);
    // L takes geocentric coordinates to the local frame, so the transpose of its rotation turns
    // local directions back into geocentric ones.
    Matrix3x3 Nt;
    transpose(rotationPart(L), Nt);
    const Matrix4x4 antennaInverse = sensor.antenna().inverseTransform();
    Matrix3x3 A;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            A(r, c) = antennaInverse(r, c);
        }
    }
    // Read from the right: the camera's axis (0, 0, 1) goes through the inverse antenna rotation,
    // then by R into the local frame, then by Nt into geocentric axes.
    const vector3<double> d = normalisedOrZero(Nt * (R * (A * vector3<double>(0, 0, 1))));
    // Third and fourth rows of L applied to P; their quotient is P's height in the local frame.
    const double zRow = L(2, 0) * P.x + L(2, 1) * P.y + L(2, 2) * P.z + L(2, 3);
    const double wRow = L(3, 0) * P.x + L(3, 1) * P.y + L(3, 2) * P.z + L(3, 3);
    const double h = zRow / wRow - ground;
    const Matrix4x4 Linv = inverse(L);
    const vector3<double> up =
        normalisedOrZero(vector3<double>(Linv(0, 2), Linv(1, 2), Linv(2, 2)));
    // Cosine between the axis and the local vertical, -1 when looking straight down.
    const double along = up.dot(d);
    if (along == 0) {
        return P;  // no footprint: the axis never meets the plane
    }
    // With h = 100 and the axis straight down, along is -1 and the point moves 100 along d; at 60
    // degrees from the vertical, along is -0.5 and it moves 200.
    return P - d * (h / along);
}

}  // namespace

void preselectPairsByReference(const MatchingParams&, const Chunk& chunk,
                               const std::vector<std::shared_ptr<Camera>>& cameras,
                               std::vector<ImagePair>& pairs, std::int32_t neighbours) {
    const std::size_t n = cameras.size();
    const CoordinateSystem crs = chunk.frameBase()->crs();
    const auto meta = chunk.meta();
    const bool hasGround = meta && meta->contains(kGroundAltitudeKey);
    const double ground = hasGround ? stringToDouble(meta->value(kGroundAltitudeKey, "0")) : 0.0;

    // A separate flag, since a default point could not be told from a real position.
    std::vector<bool> located(n, false);
    std::vector<vector3<double>> point(n);
    for (std::size_t j = 0; j < n; ++j) {
        // Entries skipped here or below stay unlocated, so the second pass pairs them with every
        // other position.
        if (!cameras[j]) {
            continue;
        }
        const CameraBase& base = *cameras[j]->base();
        const auto sensor = base.sensor();
        const CameraReference reference = base.reference();
        if (!sensor || !reference.hasLocation) {
            continue;
        }
        vector3<double> P = crs.unproject(reference.location);
        if (hasGround && reference.hasRotation) {
            P = footprintCentre(crs, P, reference, *sensor, ground);
        }
        point[j] = P;
        located[j] = true;
    }

    std::vector<ImagePair> result;
    std::vector<std::pair<double, std::size_t>> nearest;
    for (std::size_t k = 0; k < n; ++k) {
        const auto ik = static_cast<std::int32_t>(k);
        if (!located[k]) {
            for (std::size_t m = 0; m < n; ++m) {
                if (m != k) {
                    const auto im = static_cast<std::int32_t>(m);
                    // Smaller position first, so a pair found from either side is the same value
                    // when repeats are removed.
                    result.push_back({std::min(ik, im), std::max(ik, im)});
                }
            }
            continue;
        }
        nearest.clear();
        for (std::size_t m = 0; m < n; ++m) {
            if (m != k && located[m]) {
                const vector3<double> d = point[k] - point[m];
                // Squared distances sort the same way as distances. The position comes second, so
                // of equally distant cameras the earlier one wins and the result is repeatable.
                nearest.emplace_back(d.norm2(), m);
            }
        }
        // The sign is tested before the cast, which would turn a negative count into a huge one.
        // Three located cameras and neighbours = 10 give take = 2.
        const std::size_t take =
            neighbours <= 0 ? 0 : std::min(nearest.size(), static_cast<std::size_t>(neighbours));
        std::partial_sort(nearest.begin(), nearest.begin() + static_cast<std::ptrdiff_t>(take),
                          nearest.end());
        for (std::size_t i = 0; i < take; ++i) {
            const auto im = static_cast<std::int32_t>(nearest[i].second);
            result.push_back({std::min(ik, im), std::max(ik, im)});
        }
    }
    // Mutual neighbours arrive twice. For cameras at 0, 1 and 3 on a line with neighbours = 1, the
    // list (0,1), (0,1), (1,2) becomes (0,1), (1,2); the middle camera ends up in two pairs.
    sortUniquePairs(result);
    pairs = std::move(result);
}

}  // namespace orb
