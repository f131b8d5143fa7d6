/*
 * Solves 3D positions for the points and markers of a camera block from their image observations,
 * then withdraws the point positions that fail geometric tests. State passes between the steps
 * through the block itself: addPoints stores a position and sets kPointValid, while the filters
 * clear that flag and leave the position and observations in place, so a later addPoints can try
 * the point again. Points whose views all share one station are kept as directions (infinite),
 * since such views give no depth. updatePoints runs solving and filtering in the order they depend
 * on, and preparePoints wraps it to rebuild all points from nothing. The point loops of addPoints
 * and most filters run on a thread pool, each point writing its own entry and scratch memory being
 * held per slot.
 */
#include "alignment/sfm/point_triangulation.h"

#include <algorithm>
#include <atomic>
#include <ostream>
#include <vector>

#include "alignment/sfm/internal/block_geometry.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "numeric/linear_algebra.h"
#include "numeric/triangulation.h"

namespace orb {

using internal::apply3;
using internal::applyTransposed3;
using internal::cameraVector;
using internal::imageAligned;
using internal::imageUsable;
using internal::length3;
using internal::observationRange;
using internal::viewOf;

namespace {

// Rays shorter than this contribute nothing to a direction.
constexpr double kTinyLength = 1e-20;

// Filters built on this test leave points flagged kPointInFixedCamerasOnly alone, whatever their
// residuals. invalidatePoints and removeShortTracks do not use it and clear those points as well.
bool isCandidate(const BlockPoint& p) {
    return (p.flags & kPointValid) != 0 && (p.flags & kPointInFixedCamerasOnly) == 0;
}

// Squared scaled residual of a camera-frame vector against an observation.
double squaredResidual(const Calibration& calibration, const vector3<double>& v, double x, double y,
                       double size) {
    vector2<double> r = calibration.projectBounded(v, {x, y});
    // A size of zero means unscaled and avoids the division. A residual of (3, 4) gives 25 with
    // size 0, and (1.5, 2), hence 6.25, with size 2. Callers therefore compare against a squared
    // threshold.
    if (size != 0) {
        r.x /= size;
        r.y /= size;
    }
    return r.x * r.x + r.y * r.y;
}

// Collected views of one point or marker.
struct Rays {
    // The arrays grow in step, so view k owns matrices from 12k, directions, centres and pixels
    // from 3k, and rotations from 9k. Code that appends to one must append to all, because size()
    // counts the images alone.
    std::vector<double> matrices;    // 12 per view: [M | -M c]
    std::vector<double> directions;  // 3 per view, in the plane's camera frame
    std::vector<double> rotations;   // 9 per view: M
    std::vector<double> centres;     // 3 per view: c
    std::vector<std::uint64_t> images;
    std::vector<double> pixels;  // x, y, size per view
    // Turns true once a view's station differs from that of the first view. While it is false, the
    // rays start at one centre and depth cannot be found.
    bool mixedStations = false;
    std::uint64_t station = 0;

    // The vectors keep their capacity, so one Rays can serve many points without allocating again.
    // station needs no reset because add() overwrites it when images is empty.
    void clear() {
        matrices.clear();
        directions.clear();
        rotations.clear();
        centres.clear();
        images.clear();
        pixels.clear();
        mixedStations = false;
    }
    std::size_t size() const { return images.size(); }

    void add(const CameraBlock& block, std::uint64_t image, double x, double y, double size) {
        double M[9];
        vector3<double> c;
        viewOf(block, image, M, c);
        // With t = M c, each row times (X, 1) gives a component of M (X - c). For M the identity
        // and c = (1, 2, 3), the last column is (-1, -2, -3), and X = (1, 2, 5) maps to (0, 0, 2).
        const vector3<double> t = apply3(M, c);
        for (int r = 0; r < 3; ++r) {
            matrices.insert(matrices.end(), {M[3 * r], M[3 * r + 1], M[3 * r + 2], -t[r]});
        }
        const BlockImage& im = block.images[image];
        const vector3<double> d = block.sensors[im.sensor].calibration.unproject({x, y});
        directions.insert(directions.end(), {d.x, d.y, d.z});
        rotations.insert(rotations.end(), M, M + 9);
        centres.insert(centres.end(), {c.x, c.y, c.z});
        pixels.insert(pixels.end(), {x, y, size});
        const std::uint64_t s = block.cameras[im.camera].station;
        // An empty images list marks the first view, so this test has to come before the push_back
        // at the end.
        if (images.empty()) {
            station = s;
        } else if (s != station) {
            mixedStations = true;
        }
        images.push_back(image);
    }

    // Finite point by multi-view DLT.
    vector3<double> triangulate() const {
        double X[4] = {0, 0, 0, 0};
        (void)triangulateMultiView(X, matrices.data(), directions.data(), size());  // always true
        // Scales the homogeneous solution to a last component of one: (2, 4, 6, 2) becomes (1, 2,
        // 3).
        return {X[0] / X[3], X[1] / X[3], X[2] / X[3]};
    }

    // Normalised mean of the unit world rays M^T d.
    vector3<double> direction() const {
        vector3<double> sum{0, 0, 0};
        for (std::size_t k = 0; k < size(); ++k) {
            const double* d = &directions[3 * k];
            // M turns world into camera, so its transpose brings the ray back to world axes.
            // Dividing by the length then gives each view equal weight, whatever length unproject
            // returned.
            const vector3<double> u = applyTransposed3(&rotations[9 * k], {d[0], d[1], d[2]});
            const double n = length3(u);
            if (n >= kTinyLength) {
                sum = sum + u * (1.0 / n);
            }
        }
        const double n = length3(sum);
        // Rays that cancel out, such as two opposite ones, leave no direction, and the zero vector
        // is returned in place of a division by almost zero.
        return n >= kTinyLength ? sum * (1.0 / n) : vector3<double>{0, 0, 0};
    }

    // Needs at least one view, as the sum is divided by size(). Being a mean, it can hide one bad
    // view: squared residuals 0, 0, 0 and 3 average 0.75 and pass a limit of 1, though the last
    // view alone would not. removeFarPoints checks the views singly.
    double meanSquaredResidual(const CameraBlock& block, const vector3<double>& X,
                               bool infinite) const {
        double sum = 0;
        for (std::size_t k = 0; k < size(); ++k) {
            const double* M = &rotations[9 * k];
            const vector3<double> c{centres[3 * k], centres[3 * k + 1], centres[3 * k + 2]};
            const vector3<double> v = cameraVector(M, c, X, infinite);
            const Calibration& cal = block.sensors[block.images[images[k]].sensor].calibration;
            sum += squaredResidual(cal, v, pixels[3 * k], pixels[3 * k + 1], pixels[3 * k + 2]);
        }
        return sum / double(size());
    }
};

vector3<double> positionOf(const BlockPoint& p) {
    return {p.position[0], p.position[1], p.position[2]};
}

// Calls visit(o, M, v) for each observation o of p in an image that accept(block, image) admits,
// in observation order, with that image's world-to-camera rotation M (9, row-major) and p in its
// camera frame v (p taken as a direction when infinite). Stops at the first visit that returns
// true and returns true then; false when every view was visited.
template <class Accept, class Visit>
bool visitViews(const CameraBlock& block, const BlockPoint& p, bool infinite, Accept&& accept,
                Visit&& visit) {
    std::uint64_t begin, end;
    observationRange(block, p, begin, end);
    for (std::uint64_t k = begin; k < end; ++k) {
        const BlockObservation& o = block.obs[k];
        if (!accept(block, o.image)) {
            continue;
        }
        double M[9];
        vector3<double> c;
        viewOf(block, o.image, M, c);
        if (visit(o, static_cast<const double*>(M), cameraVector(M, c, positionOf(p), infinite))) {
            return true;
        }
    }
    return false;
}

// Points per chunk of the pool loops over the points.
constexpr std::size_t kPointChunk = 100;

// Clears kPointValid of every point for which drop(p, slot) is true, on the pool (slot: one thread
// at a time, for scratch); returns how many. Each point's answer is its own, so the result does
// not depend on the threads.
template <class Drop>
std::uint64_t invalidatePointsWhere(CameraBlock& block, Drop&& drop) {
    // Atomic because several threads may count at once; the flags need no such care, since each
    // index is a different point.
    std::atomic<std::uint64_t> removed{0};
    internal::parallelForSlots(block.points.size(), kPointChunk, internal::loopThreads(),
                               [&](std::size_t i, int slot) {
                                   BlockPoint& p = block.points[i];
                                   // drop is asked about every point, including those already
                                   // invalid. It must answer false for these, or they would be
                                   // counted as removed again.
                                   if (drop(static_cast<const BlockPoint&>(p), slot)) {
                                       p.flags &= ~kPointValid;
                                       ++removed;
                                   }
                               });
    return removed.load();
}

}  // namespace

void invalidatePoints(CameraBlock& block) {
    for (BlockPoint& p : block.points) {
        p.flags &= ~kPointValid;
    }
}

std::uint64_t addPoints(CameraBlock& block, double threshold) {
    std::atomic<std::uint64_t> added{0};
    const double limit = threshold * threshold;
    const int threads = internal::loopThreads();
    // One Rays per slot keeps threads from sharing buffers; the floor of one guarantees that slot
    // 0 exists.
    std::vector<Rays> scratch(static_cast<std::size_t>(std::max(1, threads)));
    internal::parallelForSlots(
        block.points.size(), kPointChunk, threads, [&](std::size_t i, int slot) {
            Rays& rays = scratch[static_cast<std::size_t>(slot)];
            BlockPoint& p = block.points[i];
            // Points that already have a position are not solved again. To recompute them, clear
            // kPointValid first, as preparePoints does.
            if ((p.flags & (kPointValid | kPointInFixedCamerasOnly)) != 0) {
                return;
            }
            rays.clear();
            std::uint64_t begin, end;
            observationRange(block, p, begin, end);
            for (std::uint64_t k = begin; k < end; ++k) {
                const BlockObservation& o = block.obs[k];
                if (imageUsable(block, o.image)) {
                    rays.add(block, o.image, o.x, o.y, o.size);
                }
            }
            // One ray fixes neither a depth nor a residual worth testing, so at least two usable
            // observations are required.
            if (rays.size() < 2) {
                return;
            }
            // Views from a single station differ by rotation alone and have no parallax, so the
            // point is stored as a unit direction instead of a location.
            const bool infinite = !rays.mixedStations;
            const vector3<double> X = infinite ? rays.direction() : rays.triangulate();
            const double e = rays.meanSquaredResidual(block, X, infinite);
            // Written so that a NaN mean fails the comparison and the point stays invalid. The
            // position is stored only on success, so a rejected point keeps its previous values. A
            // mean exactly equal to the limit is rejected.
            if (limit > e) {
                p.position[0] = X.x;
                p.position[1] = X.y;
                p.position[2] = X.z;
                p.infinite = infinite;
                p.flags |= kPointValid;
                ++added;
            }
        });
    return added.load();
}

std::uint64_t removeFarPoints(CameraBlock& block, double threshold) {
    const double limit = threshold * threshold;
    return invalidatePointsWhere(block, [&](const BlockPoint& p, int) {
        if (!isCandidate(p)) {
            return false;
        }
        // One view above the limit is enough to drop the point, and visitViews stops there. A
        // residual exactly at the limit is kept.
        return visitViews(block, p, p.infinite, imageUsable,
                          [&](const BlockObservation& o, const double*, const vector3<double>& v) {
                              const Calibration& cal =
                                  block.sensors[block.images[o.image].sensor].calibration;
                              return squaredResidual(cal, v, o.x, o.y, o.size) > limit;
                          });
    });
}

std::uint64_t removeInaccuratePoints(CameraBlock& block, double bound) {
    return invalidatePointsWhere(block, [&](const BlockPoint& p, int) {
        // A direction has no depth to constrain, so infinite points are exempt from this test.
        if (!isCandidate(p) || p.infinite) {
            return false;
        }
        // N gathers the sum of A^T A over the views, the normal matrix of the point's position.
        // Its smallest singular value tells how firmly the worst direction is held, typically the
        // one along nearly parallel rays.
        double N[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        int count = 0;
        visitViews(block, p, false, imageAligned,
                   [&](const BlockObservation& o, const double* M, const vector3<double>& v) {
                       double d[6];
                       block.sensors[block.images[o.image].sensor].calibration.projectDerivatives(
                           d, v, {o.x, o.y});
                       // A = J M, J rows (d[0], d[2], d[4]) and (d[1], d[3], d[5]).
                       double A[6];
                       for (int r = 0; r < 2; ++r) {
                           for (int col = 0; col < 3; ++col) {
                               // The camera vector is v = M (X - c), so its derivative by X is M,
                               // and the chain rule gives the derivative of the pixel by the world
                               // position.
                               A[3 * r + col] =
                                   d[r] * M[col] + d[2 + r] * M[3 + col] + d[4 + r] * M[6 + col];
                           }
                       }
                       for (int a = 0; a < 3; ++a) {
                           for (int b = 0; b < 3; ++b) {
                               N[3 * a + b] += A[a] * A[b] + A[3 + a] * A[3 + b];
                           }
                       }
                       ++count;
                       // Returning false makes visitViews go through all aligned views, so its own
                       // result is of no use here.
                       return false;
                   });
        // A single view supplies two equations for three unknowns, which leaves N singular however
        // good the observation is.
        bool remove = count < 2;
        if (!remove) {
            double w[3] = {0, 0, 0};
            svd(N, 3, 3, 3, w, nullptr, 0, nullptr, 0, nullptr);
            const double norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            // Dividing by the norm makes the measure independent of the scale of N, so bound is a
            // pure ratio. Singular values (2, 2, 1) have norm 3 and give 0.333, while (3, 4, 0)
            // give 0. Three equal values give the maximum, about 0.577. An almost zero N counts as
            // 0 to avoid dividing zero by zero.
            const double smallest = norm < kTinyLength ? 0.0 : std::min({w[0], w[1], w[2]}) / norm;
            // A value that did not converge (NaN) counts as unconstrained too.
            remove = !(smallest >= bound);
        }
        return remove;
    });
}

std::uint64_t removeInvisiblePoints(CameraBlock& block) {
    return invalidatePointsWhere(block, [&](const BlockPoint& p, int) {
        if (!isCandidate(p)) {
            return false;
        }
        std::uint64_t begin, end;
        observationRange(block, p, begin, end);
        for (std::uint64_t k = begin; k < end; ++k) {
            const BlockObservation& o = block.obs[k];
            // Views whose calibration type is above 3 are left out of the depth test, so they
            // cannot cause a removal here.
            if (!imageUsable(block, o.image) ||
                block.sensors[block.images[o.image].sensor].calibration.type > 3) {
                continue;
            }
            double M[9];
            vector3<double> c;
            viewOf(block, o.image, M, c);
            // z is the depth along the camera axis; zero or less means the point is not in front
            // of the camera. One such view removes the point. For an infinite point the sign comes
            // from the rotated direction alone.
            if (cameraVector(M, c, positionOf(p), p.infinite).z <= 0) {
                return true;
            }
        }
        return false;
    });
}

// Two-view points get no check from a third view, so they stay only if their cameras are tied
// together otherwise. The first pass collects camera pairs joined by points with three or more
// usable observations; the second drops two-view points whose pair is not among them.
std::uint64_t removeWeakPoints(CameraBlock& block) {
    std::uint64_t aligned = 0;
    for (const BlockCamera& c : block.cameras) {
        aligned += c.aligned ? 1 : 0;
    }
    // With two aligned cameras or fewer there is little chance of a third view to confirm a pair,
    // so two-view points are kept without being judged.
    if (aligned <= 2) {
        return 0;
    }
    // Cameras of the usable observations of a point.
    const auto camerasOf = [&block](const BlockPoint& p, std::vector<std::uint64_t>& out) {
        out.clear();
        std::uint64_t begin, end;
        observationRange(block, p, begin, end);
        for (std::uint64_t k = begin; k < end; ++k) {
            if (imageUsable(block, block.obs[k].image)) {
                out.push_back(block.images[block.obs[k].image].camera);
            }
        }
    };
    // Puts the smaller index in the upper half, so order does not matter: (5, 2) and (2, 5) both
    // give 2 * 2^32 + 5. Camera indices must fit in 32 bits for keys to stay distinct.
    const auto pairKey = [](std::uint64_t a, std::uint64_t b) {
        return a < b ? (a << 32) | b : (b << 32) | a;
    };
    // Linked pairs (a < b) joined by a point seen three or more times, kept sparse.
    std::vector<std::uint64_t> links;
    const int threads = internal::loopThreads();
    // Per slot: its pairs and its scratch list of cameras.
    std::vector<std::vector<std::uint64_t>> local(static_cast<std::size_t>(std::max(1, threads)));
    std::vector<std::vector<std::uint64_t>> cameras(local.size());
    internal::parallelForSlots(
        block.points.size(), kPointChunk, threads, [&](std::size_t i, int slot) {
            std::vector<std::uint64_t>& pairs = local[static_cast<std::size_t>(slot)];
            std::vector<std::uint64_t>& cams = cameras[static_cast<std::size_t>(slot)];
            const BlockPoint& p = block.points[i];
            // Tests kPointValid alone, not isCandidate: points in fixed cameras cannot be removed
            // below but still provide links.
            if ((p.flags & kPointValid) == 0) {
                return;
            }
            camerasOf(p, cams);
            // Counts observations before duplicates are merged. Cameras 7, 7, 9 pass as three and
            // then yield the single pair (7, 9).
            if (cams.size() <= 2) {
                return;
            }
            std::sort(cams.begin(), cams.end());
            cams.erase(std::unique(cams.begin(), cams.end()), cams.end());
            for (std::size_t a = 0; a < cams.size(); ++a) {
                for (std::size_t b = a + 1; b < cams.size(); ++b) {
                    pairs.push_back(pairKey(cams[a], cams[b]));
                }
            }
            // Many points repeat the same pairs, so a long list is compacted now and then to hold
            // memory down. unique merges neighbours only, hence the sort before it.
            if (pairs.size() > (1u << 20)) {
                std::sort(pairs.begin(), pairs.end());
                pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
            }
        });
    for (const std::vector<std::uint64_t>& pairs : local) {
        links.insert(links.end(), pairs.begin(), pairs.end());
    }
    // The lookup below is a binary search and needs this order. Sorting also makes the result
    // independent of which slot found a pair.
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());

    return invalidatePointsWhere(block, [&](const BlockPoint& p, int slot) {
        // Reuses the scratch lists of the first pass, sized from loopThreads().
        // invalidatePointsWhere calls loopThreads() itself, and the two values must agree for slot
        // to stay in range.
        std::vector<std::uint64_t>& cams = cameras[static_cast<std::size_t>(slot)];
        if (!isCandidate(p)) {
            return false;
        }
        camerasOf(p, cams);
        if (cams.size() != 2) {
            return false;
        }
        const std::uint64_t a = cams[0], b = cams[1];
        // Two observations in one camera, or in two cameras on one station, are accepted without a
        // link, as the pair has no baseline that a third view would need to confirm.
        const bool linked = a == b || block.cameras[a].station == block.cameras[b].station ||
                            std::binary_search(links.begin(), links.end(), pairKey(a, b));
        return !linked;
    });
}

std::uint64_t removeShortTracks(CameraBlock& block, std::uint64_t minimum) {
    std::uint64_t removed = 0;
    for (BlockPoint& p : block.points) {
        if ((p.flags & kPointValid) == 0) {
            continue;
        }
        std::uint64_t begin, end, count = 0;
        observationRange(block, p, begin, end);
        for (std::uint64_t k = begin; k < end; ++k) {
            count += imageAligned(block, block.obs[k].image) ? 1 : 0;
        }
        // minimum counts observations in aligned images: with 3, a point with two goes and one
        // with three stays. A minimum of 0 removes nothing.
        if (count < minimum) {
            p.flags &= ~kPointValid;
            ++removed;
        }
    }
    return removed;
}

void updateFootprints(CameraBlock& block) {
    for (BlockPoint& p : block.points) {
        if ((p.flags & kPointValid) == 0) {
            continue;
        }
        double sum = 0;
        std::uint64_t count = 0, begin, end;
        observationRange(block, p, begin, end);
        for (std::uint64_t k = begin; k < end; ++k) {
            const std::uint64_t image = block.obs[k].image;
            if (!imageAligned(block, image)) {
                continue;
            }
            const BlockImage& im = block.images[image];
            const BlockCamera& camera = block.cameras[im.camera];
            const double* c = block.stations[camera.station].position;
            // The third row of the row-major rotation is the viewing axis, so its product with p -
            // c is depth along that axis, not the distance to the camera.
            const double* r = camera.rotation + 6;
            const double depth = r[0] * (p.position[0] - c[0]) + r[1] * (p.position[1] - c[1]) +
                                 r[2] * (p.position[2] - c[2]);
            // Depth times angular resolution approximates the size a pixel covers at the point.
            // Depths 10 and 20 at resolution 0.001 give 0.01 and 0.02, averaging 0.015.
            sum += depth * block.sensors[im.sensor].calibration.angularResolution();
            ++count;
        }
        p.footprint = count == 0 ? 0.0 : sum / double(count);
    }
}

// Uses the same ray solution as addPoints but applies no residual limit, so two accepted
// projections suffice for a position.
void triangulateMarkers(CameraBlock& block) {
    Rays rays;
    for (BlockMarker& marker : block.markers) {
        rays.clear();
        for (const BlockMarkerProjection& pr : marker.projections) {
            // A NaN or infinite coordinate would spread through the whole solution, so such
            // projections are left out. The size of 0 passed below stands for unscaled.
            if (imageAligned(block, pr.image) && std::isfinite(pr.x) && std::isfinite(pr.y)) {
                rays.add(block, pr.image, pr.x, pr.y, 0);
            }
        }
        if (rays.size() < 2) {
            // Only the flag is reset; position and infinite keep their old values, so readers must
            // check hasPosition first.
            marker.hasPosition = false;
            continue;
        }
        marker.infinite = !rays.mixedStations;
        const vector3<double> X = marker.infinite ? rays.direction() : rays.triangulate();
        marker.position[0] = X.x;
        marker.position[1] = X.y;
        marker.position[2] = X.z;
        marker.hasPosition = true;
    }
}

std::int64_t updatePoints(CameraBlock& block, const AlignmentSettings& settings, double threshold) {
    const std::uint64_t added = addPoints(block, threshold);
    const std::uint64_t far = removeFarPoints(block, threshold);
    const std::uint64_t inaccurate = removeInaccuratePoints(block, kInaccuracyBound);
    const std::uint64_t invisible = removeInvisiblePoints(block);
    // Runs after the other filters so that links come from points that survived them; a bad point
    // could otherwise vouch for a camera pair.
    const std::uint64_t weak = removeWeakPoints(block);
    if (settings.verbose != 0) {
        logOut() << "adding " << added << " points, " << far << " far (" << threshold
                 << " threshold), " << inaccurate << " inaccurate, " << invisible << " invisible, "
                 << weak << " weak" << std::endl;
    }
    triangulateMarkers(block);
    // Each filter skips points already cleared, so the counts do not overlap. Removals may include
    // points from earlier calls, so the result can be negative: 5 added and 12 removed give -7,
    // hence the signed casts.
    return std::int64_t(added) - std::int64_t(far + inaccurate + invisible + weak);
}

// Runs the three per-point tests without adding points, judging weak pairs or touching markers, so
// the set of valid points can only shrink.
std::uint64_t removeOutliers(CameraBlock& block, const AlignmentSettings& settings,
                             double threshold) {
    const std::uint64_t far = removeFarPoints(block, threshold);
    const std::uint64_t inaccurate = removeInaccuratePoints(block, kInaccuracyBound);
    const std::uint64_t invisible = removeInvisiblePoints(block);
    const std::uint64_t total = far + inaccurate + invisible;
    if (settings.verbose != 0) {
        logOut() << "removing " << total << " points, " << far << " far (" << threshold
                 << " threshold), " << inaccurate << " inaccurate, " << invisible << " invisible"
                 << std::endl;
    }
    return total;
}

void preparePoints(CameraBlock& block, const AlignmentSettings& settings) {
    // addPoints skips valid points, so they must be cleared first for their positions to be
    // computed from the current cameras.
    invalidatePoints(block);
    (void)updatePoints(block, settings, settings.modelThreshold);  // the count is only reported
    // A negative setting becomes 0 and disables the filter; cast directly, -1 would turn into a
    // huge unsigned minimum and remove all points.
    removeShortTracks(block, settings.minImages < 0 ? 0 : std::uint64_t(settings.minImages));
    // Comes last so that footprints are computed for the points that remain.
    updateFootprints(block);
}

}  // namespace orb
