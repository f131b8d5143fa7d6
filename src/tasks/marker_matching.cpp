/*
 * Groups target detections that carry no number into markers by geometry alone. Detections become
 * rays with an angular size; pairs of rays are triangulated into candidate points, and station
 * detections also give candidate directions. The detections are then tested against the candidates
 * by reprojection error and size, and a greedy pass turns the best-supported candidates into
 * markers. One exclusion array runs through these stages, first dropping unusable detections and
 * later those already given to a marker, so the stages must keep their order.
 */
#include "tasks/marker_matching.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "numeric/triangulation.h"

namespace orb {

namespace {

// A point (w = 1) or direction (w = 0) candidate and the detections that agree with it.
struct Candidate {
    vector3<double> position;
    // A length in chunk units for a point, but an angle for a direction, which has no distance;
    // the two must not be compared.
    double size = 0;
    std::optional<uint32_t> group;                   // set for a station's direction
    std::vector<std::pair<size_t, double>> matches;  // detection, squared error
};

// The camera-frame image of the homogeneous chunk point (X, w).
vector3<double> toCamera(const double* pose, const vector3<double>& x, double w) {
    // The pose is a row-major 3 x 4 matrix from chunk to camera. With w = 0 the translation drops
    // out, so a direction is only rotated.
    return {pose[0] * x.x + pose[1] * x.y + pose[2] * x.z + pose[3] * w,
            pose[4] * x.x + pose[5] * x.y + pose[6] * x.z + pose[7] * w,
            pose[8] * x.x + pose[9] * x.y + pose[10] * x.z + pose[11] * w};
}

// Squared reprojection error of (X, w) in a camera against a measured pixel.
double squaredError(const MatchingCamera& camera, const vector3<double>& x, double w,
                    const vector2<double>& pixel) {
    const vector2<double> e = camera.calibration.projectBounded(toCamera(camera.pose, x, w), pixel);
    const double s = e.x * e.x + e.y * e.y;
    // A NaN would pass the pair test below, since NaN > limit is false; infinity fails it.
    return std::isfinite(s) ? s : INFINITY;
}

double length(const vector3<double>& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

}  // namespace

// The markers hold indices into `detections`. A detection lands in at most one marker, and a
// marker holds at least two, from cameras with different keys.
NonCodedMatches matchNonCodedDetections(const std::vector<MatchingCamera>& cameras,
                                        const std::vector<MatchingDetection>& detections,
                                        int tolerance) {
    const size_t n = detections.size();
    // Checked up front because the later lookups index `cameras` without a bounds test.
    for (const MatchingDetection& d : detections) {
        if (d.camera >= cameras.size()) {
            throw std::invalid_argument("A detection names no camera of the frame");
        }
    }
    std::vector<char> excluded(n, 0);
    std::vector<vector3<double>> rays(n);
    std::vector<double> angular(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const MatchingDetection& d = detections[i];
        const MatchingCamera& camera = cameras[d.camera];
        // The ray stays unset here, which is harmless as long as later loops test the exclusion
        // first.
        if (!camera.aligned) {
            excluded[i] = 1;
            continue;
        }
        bool near = false;
        for (const vector2<double>& p : camera.existing) {
            const double dx = p.x - d.x, dy = p.y - d.y;
            near =
                near || dx * dx + dy * dy < kExistingProjectionRadius * kExistingProjectionRadius;
        }
        if (near) {
            excluded[i] = 1;
            continue;
        }
        const Calibration& c = camera.calibration;
        rays[i] = c.unproject({d.x, d.y});
        angular[i] = d.size * c.angularResolution();
        // A target seen obliquely by a central camera covers fewer pixels per radian.
        if (c.type <= Calibration::equisolid_fisheye && rays[i].z > 0) {
            // The divisor is 1 / cos of the angle off the axis: a ray (0.75, 0, 1) gives
            // sqrt(0.5625 + 1) = 1.25.
            angular[i] /= std::sqrt(rays[i].x * rays[i].x / (rays[i].z * rays[i].z) +
                                    rays[i].y * rays[i].y / (rays[i].z * rays[i].z) + 1);
        }
    }
    // Pixel limit for a pair: tolerance 0 gives 1, 50 gives 5, 100 gives 9.
    const double tol = 1 + tolerance * 8 / 100.0;
    auto cameraOf = [&](size_t i) -> const MatchingCamera& {
        return cameras[detections[i].camera];
    };
    auto pixelOf = [&](size_t i) { return vector2<double>{detections[i].x, detections[i].y}; };
    auto isStationOf = [&](const MatchingCamera& c, uint32_t group) {
        return c.group && c.station && *c.group == group;
    };

    // Candidates from pairs of detections, and a direction per station detection.
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < n; ++i) {
        if (excluded[i]) {
            continue;
        }
        const MatchingCamera& ci = cameraOf(i);
        for (size_t j = i + 1; j < n; ++j) {
            const MatchingCamera& cj = cameraOf(j);
            if (excluded[j] || !cj.aligned || cj.key == ci.key) {
                continue;
            }
            // Two cameras of one station yield no point; their detections meet through the
            // direction candidate added after this loop.
            if (ci.group && ci.station && isStationOf(cj, *ci.group)) {
                continue;
            }
            double poses[24];
            std::copy(ci.pose, ci.pose + 12, poses);
            std::copy(cj.pose, cj.pose + 12, poses + 12);
            const double r[6] = {rays[i].x, rays[i].y, rays[i].z, rays[j].x, rays[j].y, rays[j].z};
            double X[4];
            (void)triangulateMultiView(X, poses, r, 2);  // always gives a point
            // Tested in homogeneous form, before the division by X[3], which may be zero.
            const vector3<double> x{X[0], X[1], X[2]};
            if (squaredError(ci, x, X[3], pixelOf(i)) > tol * tol ||
                squaredError(cj, x, X[3], pixelOf(j)) > tol * tol) {
                continue;
            }
            if (!(std::fabs(X[3]) > 0)) {
                continue;  // a point at infinity has no distance to size it by
            }
            const vector3<double> p = x / X[3];
            // Angle times distance estimates the target's size; the two views are averaged. Angles
            // 0.01 at distance 5 and 0.012 at distance 4 give (0.05 + 0.048) / 2 = 0.049.
            candidates.push_back(
                {p,
                 (angular[i] * length(p - ci.centre) + angular[j] * length(p - cj.centre)) / 2,
                 std::nullopt,
                 {}});
        }
        if (ci.group && ci.station) {
            // The direction in which the station sees the target, in chunk coordinates.
            const double* R = ci.pose;
            // The transposed rotation takes the camera ray back to chunk axes.
            const vector3<double>& v = rays[i];
            const vector3<double> d{R[0] * v.x + R[4] * v.y + R[8] * v.z,
                                    R[1] * v.x + R[5] * v.y + R[9] * v.z,
                                    R[2] * v.x + R[6] * v.y + R[10] * v.z};
            candidates.push_back({d, angular[i], ci.group, {}});
        }
    }

    // Every detection that agrees with a candidate in position and size.
    for (Candidate& candidate : candidates) {
        // The pair behind a candidate is tested again and can fail: sizes 0.05 and 0.07 average
        // 0.06, and both lie 0.01 off, beyond the allowed 0.006.
        for (size_t j = 0; j < n; ++j) {
            const MatchingCamera& cj = cameraOf(j);
            if (excluded[j] || !cj.aligned) {
                continue;
            }
            double e = 0, measured = 0;
            if (!candidate.group) {
                e = squaredError(cj, candidate.position, 1, pixelOf(j));
                measured = angular[j] * length(candidate.position - cj.centre);
            } else {
                if (!cj.group || *cj.group != *candidate.group) {
                    continue;
                }
                e = squaredError(cj, candidate.position, 0, pixelOf(j));
                measured = angular[j];
            }
            // Errors are squared, so the factor 4 doubles the pixel limit of the pair test: at
            // tolerance 50, 10 pixels instead of 5.
            if (e <= 4 * tol * tol &&
                std::fabs(measured - candidate.size) <= 0.1 * candidate.size) {
                candidate.matches.push_back({j, e});
            }
        }
    }

    // Greedy grouping: the candidate that takes most detections (least error on ties) first.
    NonCodedMatches result;
    std::vector<size_t> taken, bestTaken;
    std::vector<uint32_t> keys;
    // Support is recounted each round because earlier markers have used up detections. A round
    // that continues excludes at least two, so the loop ends.
    for (;;) {
        size_t bestCount = 0;
        double bestSum = 0;
        bestTaken.clear();
        for (const Candidate& candidate : candidates) {
            taken.clear();
            keys.clear();
            double sum = 0;
            for (const auto& [j, e] : candidate.matches) {
                const uint32_t key = cameraOf(j).key;
                // Matches are in detection order, so of two with the same camera key the earlier
                // counts, whatever its error.
                if (excluded[j] || std::find(keys.begin(), keys.end(), key) != keys.end()) {
                    continue;
                }
                keys.push_back(key);
                taken.push_back(j);
                sum += e;
            }
            // Count outranks error: three detections with sum 12 beat two with sum 1. On a full
            // tie the earlier candidate stays.
            if (taken.size() > bestCount || (taken.size() == bestCount && sum < bestSum)) {
                bestCount = taken.size();
                bestSum = sum;
                bestTaken = taken;
            }
        }
        if (bestCount < 2) {
            break;
        }
        for (size_t j : bestTaken) {
            excluded[j] = 1;
        }
        result.used += bestTaken.size();
        result.markers.push_back(bestTaken);
    }
    // Includes detections excluded at the start: of 10, markers of 4 and 3 leave 3 discarded.
    result.discarded = n - result.used;
    return result;
}

std::string nonCodedMatchSummary(const NonCodedMatches& matches) {
    return "created " + std::to_string(matches.markers.size()) + " markers (" +
           std::to_string(matches.used) + " projections used, " +
           std::to_string(matches.discarded) + " projections discarded)";
}

}  // namespace orb
