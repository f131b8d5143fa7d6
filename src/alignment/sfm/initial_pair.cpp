#include "alignment/sfm/initial_pair.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "alignment/sfm/camera_resection.h"
#include "alignment/sfm/internal/block_geometry.h"
#include "foundation/log.h"
#include "foundation/vector.h"
#include "numeric/epipolar.h"
#include "numeric/linear_algebra.h"
#include "numeric/projection_matrix.h"
#include "numeric/ransac_essential.h"
#include "numeric/relative_pose.h"
#include "numeric/rotation.h"
#include "numeric/triangulation.h"

namespace orb {

using internal::length3;

namespace {

// A pair needs at least one robust point in this many inliers to count as having a base.
constexpr std::uint64_t kMinimumRobustShare = 5;

constexpr double kPairRefineTolerance = 1e-6;
// Another start's refined pose replaces the sampled one (or the best so far) only when its
// truncated epipolar cost is lower by more than this many squared pixels per match: where two
// poses explain the matches alike (a flat scene seen without noise has two), the sampled one
// stays.
constexpr double kTiedCostPerMatch = 1e-6;
constexpr int kPairRefineIterations = 100;

Matrix3x3 calibrationIntrinsics(const Calibration& c) {
    Matrix3x3 K;
    K(0, 0) = c.f + c.b1;
    K(0, 1) = c.b2;
    K(0, 2) = double(c.width) / 2 + c.cx;
    K(1, 1) = c.f;
    K(1, 2) = double(c.height) / 2 + c.cy;
    K(2, 2) = 1;
    return K;
}

std::uint64_t countOnes(const std::vector<unsigned char>& mask) {
    return std::uint64_t(std::count(mask.begin(), mask.end(), 1));
}

// The matches of images i and j by track (both lists in obs order, track ascending).
void pairMatches(const CameraBlock& block, std::uint64_t i, std::uint64_t j,
                 std::vector<vector2<double>>& p1, std::vector<vector2<double>>& p2) {
    std::vector<const BlockObservation*> a, b;
    for (const BlockObservation& o : block.obs) {
        if (o.image == i) {
            a.push_back(&o);
        } else if (o.image == j) {
            b.push_back(&o);
        }
    }
    std::size_t cursor = 0;
    for (const BlockObservation* o : a) {
        while (cursor < b.size() && b[cursor]->track < o->track) {
            ++cursor;
        }
        if (cursor < b.size() && b[cursor]->track == o->track) {
            p1.emplace_back(o->x, o->y);
            p2.emplace_back(b[cursor]->x, b[cursor]->y);
        }
    }
}

// The matches of images i and j as pairMatches gives them; false when either image is damaged or
// they share no track.
[[nodiscard]] bool validPairMatches(const CameraBlock& block, std::uint64_t i, std::uint64_t j,
                                    std::vector<vector2<double>>& p1,
                                    std::vector<vector2<double>>& p2) {
    if (!internal::imageValid(block, i) || !internal::imageValid(block, j)) {
        return false;
    }
    pairMatches(block, i, j, p1, p2);
    return !p1.empty();
}

// Epipolar distance of every match to the lines of the cameras' fundamental matrix, the larger of
// its two images' in pixels, squared and truncated at threshold^2, summed over all matches (an
// unusable line counts as the threshold): the cost by which two poses of one pair compare.
double truncatedEpipolarCost(const double* P1, const double* P2,
                             const std::vector<vector2<double>>& m1,
                             const std::vector<vector2<double>>& m2, double threshold) {
    double F[9];
    fundamentalFromCameras(F, P1, P2);
    const double cap = threshold * threshold;
    double cost = 0;
    for (std::size_t k = 0; k < m1.size(); ++k) {
        const double x1 = m1[k].x, y1 = m1[k].y, x2 = m2[k].x, y2 = m2[k].y;
        const double l0 = F[0] * x1 + F[1] * y1 + F[2], l1 = F[3] * x1 + F[4] * y1 + F[5],
                     l2 = F[6] * x1 + F[7] * y1 + F[8];
        const double k0 = F[0] * x2 + F[3] * y2 + F[6], k1 = F[1] * x2 + F[4] * y2 + F[7];
        const double D = x2 * l0 + y2 * l1 + l2;
        const double e = std::max(D * D / (l0 * l0 + l1 * l1), D * D / (k0 * k0 + k1 * k1));
        cost += e < cap ? e : cap;  // also the cap for a NaN
    }
    return cost;
}

// The rotation that best turns the first image's rays of the selected matches onto the second's,
// as if both photos were taken from one point (the orthogonal Procrustes fit of the unit rays).
Matrix3x3 rotationOnlyFit(const std::vector<vector3<double>>& r1,
                          const std::vector<vector3<double>>& r2,
                          const std::vector<unsigned char>& mask) {
    double H[9] = {};  // sum of b a^T over the unit rays a of image 1 and b of image 2
    for (std::size_t k = 0; k < r1.size(); ++k) {
        const double la = length3(r1[k]), lb = length3(r2[k]);
        if (mask[k] == 0 || !(la > 0) || !(lb > 0)) {
            continue;
        }
        const vector3<double> a = r1[k] * (1.0 / la), b = r2[k] * (1.0 / lb);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                H[3 * i + j] += b[i] * a[j];
            }
        }
    }
    double w[3], uT[9], vT[9];
    svd(H, 3, 3, 3, w, uT, 3, vT, 3, nullptr);
    // R = U diag(1, 1, s) V^T with s = det(U V^T), so that R is a rotation, never a reflection.
    const auto compose = [&](double s) {
        Matrix3x3 R;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                R(i, j) = uT[i] * vT[j] + uT[3 + i] * vT[3 + j] + s * uT[6 + i] * vT[6 + j];
            }
        }
        return R;
    };
    const Matrix3x3 R = compose(1);
    return determinant3x3(R.m) < 0 ? compose(-1) : R;
}

// Refines the pair's pose (rotation and second centre c2 in the first camera's frame) together
// with its inliers' points, into P1 = K1 [I | 0] and P2. Over a short base the reprojections
// hardly tell a translation along the view from one across it paired with a turn of a few
// degrees, and the refinement settles in whichever valley its start lies in; the wrong one puts
// the points much nearer, at wide angles, so that it even looks the stronger pair. So the
// refinement starts from the sampled pose and from the rotation-only fit (which a short base
// hardly disturbs) with the base along each of 13 directions that span the sphere (the cube's
// faces, edges and corners; a base and its opposite give mirrored refinements), and keeps the pose
// whose epipolar distances over all matches are clearly the smallest (kTiedCostPerMatch). Without
// `everyStart`, only the sampled pose is refined. True when the pose kept comes from another start
// than the sampled one.
[[nodiscard]] bool refineFromSeveralStarts(
    double* P1, double* P2, const Matrix3x3& K1, const Matrix3x3& K2, const Matrix3x3& rotation,
    const vector3<double>& c2, const std::vector<vector3<double>>& r1,
    const std::vector<vector3<double>>& r2, const std::vector<vector2<double>>& m1,
    const std::vector<vector2<double>>& m2, const std::vector<unsigned char>& mask,
    double threshold, bool everyStart) {
    std::vector<std::pair<Matrix3x3, vector3<double>>> starts = {{rotation, c2}};
    const Matrix3x3 turn = everyStart ? rotationOnlyFit(r1, r2, mask) : rotation;
    for (int x = -1; everyStart && x <= 1; ++x) {
        for (int y = -1; y <= 1; ++y) {
            for (int z = -1; z <= 1; ++z) {
                // One of each opposite pair: the first non-zero coordinate positive.
                const int lead = x != 0 ? x : (y != 0 ? y : z);
                if (lead > 0) {
                    // At unit distance, as the sampled pose puts the base.
                    const double length = std::sqrt(double(x * x + y * y + z * z));
                    starts.push_back({turn, {x / length, y / length, z / length}});
                }
            }
        }
    }
    double best = 0;
    bool other = false;
    for (std::size_t s = 0; s < starts.size(); ++s) {
        double Q1[12], Q2[12];
        composeProjection(Q1, K1, Matrix3x3::identity(), {0, 0, 0});
        composeProjection(Q2, K2, starts[s].first, starts[s].second);
        (void)refineRelativePose(Q1, Q2, m1.data(), m2.data(), m1.size(), mask.data(),
                                 kPairRefineTolerance, kPairRefineIterations);  // always true
        const double cost = truncatedEpipolarCost(Q1, Q2, m1, m2, threshold);
        if (s == 0 || cost < best - kTiedCostPerMatch * static_cast<double>(m1.size())) {
            best = cost;
            other = s != 0;
            std::copy(Q1, Q1 + 12, P1);
            std::copy(Q2, Q2 + 12, P2);
        }
    }
    return other;
}

}  // namespace

std::int32_t estimateRelativePose(const std::vector<vector2<double>>& pixels1,
                                  const std::vector<vector2<double>>& pixels2,
                                  const Calibration& calibration1, const Calibration& calibration2,
                                  Matrix3x3& R, vector3<double>& centre,
                                  const AlignmentSettings& settings, std::uint64_t seed,
                                  bool everyStart) {
    const std::size_t n = pixels1.size();
    if (n != pixels2.size() || n == 0) {
        return -1;
    }
    std::vector<vector3<double>> r1(n), r2(n);
    for (std::size_t k = 0; k < n; ++k) {
        r1[k] = calibration1.unproject(pixels1[k]);
        r2[k] = calibration2.unproject(pixels2[k]);
    }
    const double t1 = settings.filterThreshold * calibration1.angularResolution();
    const double t2 = settings.filterThreshold * calibration2.angularResolution();
    std::vector<unsigned char> mask(n, 0);
    Matrix3x3 E;
    SampleGenerator rng(seed);
    const std::uint64_t minimum = std::max<std::uint64_t>(
        8, settings.matchLevel > 0 ? std::uint64_t(settings.matchLevel) : 0);
    if (ransacEssential(E, r1.data(), r2.data(), n, mask.data(), t1, t2, settings.confidence, rng) <
        minimum) {
        return -1;
    }
    double P1[12], P2[12];
    (void)decomposeEssential(E, P1, P2, r1.data(), r2.data(), n, mask.data());  // always true
    Matrix3x3 K, rotation;
    vector3<double> c2;
    (void)decomposeProjection(P2, K, rotation, c2);  // always true
    if (calibration1.type <= 3 && calibration2.type <= 3) {
        const Matrix3x3 K1 = calibrationIntrinsics(calibration1),
                        K2 = calibrationIntrinsics(calibration2);
        std::vector<vector2<double>> m1(n), m2(n);
        for (std::size_t k = 0; k < n; ++k) {
            const vector3<double> a = K1 * r1[k], b = K2 * r2[k];
            m1[k] = {a.x, a.y};
            m2[k] = {b.x, b.y};
        }
        const bool other = refineFromSeveralStarts(P1, P2, K1, K2, rotation, c2, r1, r2, m1, m2,
                                                   mask, settings.filterThreshold, everyStart);
        countEpipolarInliersFromCameras(P1, P2, m1.data(), m2.data(), n, mask.data(),
                                        settings.filterThreshold);
        relativePose(P1, P2);
        (void)decomposeProjection(P2, K, rotation, c2);
        // The refinement leaves the base's length free, and from a start far off it wanders;
        // the pair's second photo goes at unit distance, as the sampled pose starts it.
        const double base = length3(c2);
        if (other && base > 0) {
            c2 = c2 * (1.0 / base);
        }
    }
    const std::uint64_t inliers = countOnes(mask);
    if (inliers < minimum) {
        return -1;
    }
    const double cosLimit = std::cos(settings.angleThreshold);
    double cameras[24] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const vector3<double> t = rotation * c2;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            cameras[12 + 4 * r + c] = rotation(r, c);
        }
        cameras[12 + 4 * r + 3] = -t[r];
    }
    std::vector<vector3<double>> points(n);
    std::size_t front = 0, behind = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (mask[k] == 0) {
            continue;
        }
        const double rays[6] = {r1[k].x, r1[k].y, r1[k].z, r2[k].x, r2[k].y, r2[k].z};
        double X[4];
        (void)triangulateMultiView(X, cameras, rays, 2);  // always true
        points[k] = {X[0] / X[3], X[1] / X[3], X[2] / X[3]};
        const double d1 = points[k].dot(r1[k]), d2 = (rotation * (points[k] - c2)).dot(r2[k]);
        front += d1 > 0 && d2 > 0 ? 1 : 0;
        behind += d1 < 0 && d2 < 0 ? 1 : 0;
    }
    // A weak pair can leave the refinement with its base mirrored: the same rotation and the same
    // reprojections, but every point behind both photos. The mirror image (centre and points
    // negated) is the pose the photos were taken in.
    if (behind > front) {
        c2 = c2 * -1.0;
        for (vector3<double>& p : points) {
            p = p * -1.0;
        }
    }
    std::int32_t robust = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (mask[k] == 0) {
            continue;
        }
        const vector3<double>& p = points[k];
        // A point behind either photo is no observation of the scene, whatever its angle.
        if (p.dot(r1[k]) <= 0 || (rotation * (p - c2)).dot(r2[k]) <= 0) {
            continue;
        }
        vector3<double> a = p, b = p - c2;
        const double la = length3(a), lb = length3(b);
        a = la < 1e-20 ? vector3<double>{0, 0, 0} : a * (1.0 / la);
        b = lb < 1e-20 ? vector3<double>{0, 0, 0} : b * (1.0 / lb);
        robust += std::abs(a.dot(b)) < cosLimit ? 1 : 0;
    }
    // Photos taken from one point (or nearly) have no base: the essential matrix is then fitted
    // to noise and moving objects, and its few "robust" points are those. Such a pair would put
    // the second photo at a made-up unit distance, so it is refused; a pair with a real base has
    // most of its inliers at a clear angle.
    if (std::uint64_t(robust) < minimum || std::uint64_t(robust) * kMinimumRobustShare < inliers) {
        return -1;
    }
    R = rotation;
    centre = c2;
    return robust;
}

std::int32_t estimateRelativeRotation(const std::vector<vector2<double>>& pixels1,
                                      const std::vector<vector2<double>>& pixels2,
                                      const Calibration& calibration1,
                                      const Calibration& calibration2, Matrix3x3& R,
                                      const AlignmentSettings& settings, std::uint64_t seed) {
    if (pixels1.size() != pixels2.size() || pixels1.empty()) {
        return -1;
    }
    std::vector<vector3<double>> d(pixels1.size());
    for (std::size_t k = 0; k < d.size(); ++k) {
        d[k] = calibration1.unproject(pixels1[k]);
    }
    BlockSensor sensor;
    sensor.calibration = calibration2;
    sensor.initialised = true;
    Calibration scratch;
    const std::uint64_t r = resectRotation(sensor, d, pixels2, true, settings, R, scratch, seed);
    return r == 0 ? -1 : std::int32_t(std::min<std::uint64_t>(r, INT32_MAX));
}

std::int32_t pairRelativePose(const CameraBlock& block, std::uint64_t i, std::uint64_t j,
                              Matrix3x3& R, vector3<double>& centre,
                              const AlignmentSettings& settings, std::uint64_t seed,
                              bool everyStart) {
    std::vector<vector2<double>> p1, p2;
    if (!validPairMatches(block, i, j, p1, p2)) {
        return -1;
    }
    return estimateRelativePose(p1, p2, block.sensors[block.images[i].sensor].calibration,
                                block.sensors[block.images[j].sensor].calibration, R, centre,
                                settings, seed, everyStart);
}

std::int32_t pairRelativeRotation(const CameraBlock& block, std::uint64_t i, std::uint64_t j,
                                  Matrix3x3& R, const AlignmentSettings& settings,
                                  std::uint64_t seed) {
    std::vector<vector2<double>> p1, p2;
    if (!validPairMatches(block, i, j, p1, p2)) {
        return -1;
    }
    return estimateRelativeRotation(p1, p2, block.sensors[block.images[i].sensor].calibration,
                                    block.sensors[block.images[j].sensor].calibration, R, settings,
                                    seed);
}

bool initialPair(CameraBlock& block, const AlignmentSettings& settings, std::uint64_t seed) {
    const std::size_t N = block.images.size();
    for (std::size_t i = 0; i < N; ++i) {
        if (!internal::imageValid(block, i)) {
            return false;
        }
    }
    // Co-observation counts of image pairs (i < j) that share a point.
    std::unordered_map<std::uint64_t, std::int32_t> counts;
    for (const BlockPoint& p : block.points) {
        std::uint64_t begin, end;
        internal::observationRange(block, p, begin, end);
        for (std::uint64_t k = begin; k < end; ++k) {
            for (std::uint64_t l = k + 1; l < end; ++l) {
                const std::uint64_t a = block.obs[k].image, b = block.obs[l].image;
                if (a != b && a < N && b < N) {
                    std::int32_t& c = counts[std::min(a, b) << 32 | std::max(a, b)];
                    c = c == INT32_MAX ? c : c + 1;
                }
            }
        }
    }
    using Entry = std::tuple<std::int32_t, std::int64_t, std::int64_t>;
    std::vector<Entry> different, same;
    for (const auto& [key, count] : counts) {
        const std::int64_t i = std::int64_t(key >> 32), j = std::int64_t(key & 0xFFFFFFFFu);
        const bool oneStation = block.cameras[block.images[i].camera].station ==
                                block.cameras[block.images[j].camera].station;
        (oneStation ? same : different).emplace_back(count, i, j);
    }
    std::sort(different.rbegin(), different.rend());
    std::sort(same.rbegin(), same.rend());

    for (const bool rotationOnly : {false, true}) {
        std::int32_t best = -1;
        std::int64_t bi = 0, bj = 0;
        Matrix3x3 bestR;
        vector3<double> bestC;
        for (const auto& [count, i, j] : rotationOnly ? same : different) {
            if (count <= best) {
                break;
            }
            if (!rotationOnly && (!block.sensors[block.images[i].sensor].rotationFixed ||
                                  !block.sensors[block.images[j].sensor].rotationFixed)) {
                continue;
            }
            Matrix3x3 R;
            vector3<double> c{0, 0, 0};
            std::int32_t r = rotationOnly
                                 ? pairRelativeRotation(block, i, j, R, settings, seed)
                                 : pairRelativePose(block, i, j, R, c, settings, seed, false);
            // The sampled start ranks the pairs. Its pose is in doubt only where it would start
            // the block: a short base's wrong valley has more robust points than the true one,
            // so a pair that does not lead from its sampled start would not lead from the true
            // pose either. The pair that leads is refined from every start, and leads only if
            // it still does.
            if (!rotationOnly && r > best) {
                r = pairRelativePose(block, i, j, R, c, settings, seed, true);
                if (settings.verbose != 0) {
                    logOut() << "pair " << block.images[i].cameraKey << " and "
                             << block.images[j].cameraKey << " from every start: " << r << " robust"
                             << std::endl;
                }
            }
            if (r < 0) {
                continue;
            }
            if (settings.verbose != 0) {
                logOut() << "pair " << block.images[i].cameraKey << " and "
                         << block.images[j].cameraKey << ": " << r << " robust from " << count
                         << std::endl;
            }
            if (r > best) {
                best = r;
                bi = i;
                bj = j;
                bestR = R;
                bestC = c;
            }
        }
        if (best < 0) {
            continue;
        }
        if (settings.verbose != 0) {
            logOut() << "adding photos " << block.images[bi].cameraKey << " and "
                     << block.images[bj].cameraKey << " (" << best << " robust)" << std::endl;
        }
        BlockCamera& ci = block.cameras[block.images[bi].camera];
        BlockCamera& cj = block.cameras[block.images[bj].camera];
        BlockStation& si = block.stations[ci.station];
        std::fill(si.position, si.position + 3, 0.0);
        si.hasPosition = true;
        const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::copy(identity, identity + 9, ci.rotation);
        ci.aligned = true;
        BlockStation& sj = block.stations[cj.station];
        if (!rotationOnly) {
            sj.position[0] = bestC.x;
            sj.position[1] = bestC.y;
            sj.position[2] = bestC.z;
        }
        sj.hasPosition = true;
        std::copy(bestR.m, bestR.m + 9, cj.rotation);
        cj.aligned = true;
        block.sensors[block.images[bi].sensor].initialised = true;
        block.sensors[block.images[bj].sensor].initialised = true;
        return true;
    }
    return false;
}

}  // namespace orb
