/*
 * Places images by resection against world data the block already holds. resectCamera solves
 * rotation and centre from points, while resectRotation solves rotation alone from directions seen
 * at a known centre; both try an exhaustive minimal search or RANSAC, refine the winner and return
 * its support count. addCameras checks the block and drives one CameraAdder through a fixed order:
 * pick candidates, gather markers, gather tie points, resect, accept. The steps share per-image
 * lists of world entries and pixels, filled before the parallel resection and read by it. The
 * block is changed in the acceptance step alone, so every image of a pass is resected against the
 * same state.
 */
#include "alignment/sfm/camera_resection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <span>

#include "alignment/sfm/internal/block_geometry.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "numeric/resection.h"

namespace orb {

using internal::applyTransposed3;
using internal::length3;

namespace {

// A confidence outside (0, 1): the RANSAC searches draw all their samples rather than stopping
// once the inlier ratio makes a better sample unlikely.
constexpr double kNoEarlyStop = 0.0;
constexpr int kRefinePasses = 5;
constexpr int kPoseRefineIterations = 10;
constexpr double kPoseRefineTolerance = 0.0005;
// Above these counts the exhaustive minimal searches of marker-only images would be too costly;
// such images take the RANSAC path instead.
constexpr std::size_t kMaxExhaustiveTriples = 30;
// The limits differ because the searches grow differently: 30 entries give 4060 triples, each with
// several poses to score, while 200 entries give 19900 pairs with one rotation each.
constexpr std::size_t kMaxExhaustivePairs = 200;

double squaredError(const Calibration& cal, const vector3<double>& v, const vector2<double>& px) {
    const vector2<double> r = cal.projectBounded(v, px);
    return r.x * r.x + r.y * r.y;
}

// Total error over all correspondences with no outlier cut, so one bad match can decide the
// winner. That is why only the non-robust search ranks poses with it. Indexes pixels by world's
// size, so both lists must be equally long.
double sumSquaredPose(const double* pose, const Calibration& cal,
                      const std::vector<vector3<double>>& world,
                      const std::vector<vector2<double>>& pixels) {
    double sum = 0;
    for (std::size_t j = 0; j < world.size(); ++j) {
        sum += squaredError(cal, internal::poseTransform(pose, world[j]), pixels[j]);
    }
    return sum;
}

std::uint64_t countNonZero(const std::vector<std::uint8_t>& mask) {
    return std::uint64_t(
        std::count_if(mask.begin(), mask.end(), [](std::uint8_t m) { return m != 0; }));
}

}  // namespace

// Sets how far below the best image another may fall and still be accepted in the same pass. A
// best of 99 gives 297 / 4 = 74, while 100 gives 50, so the bar drops at the switch. The floor of
// 2 keeps failed resections, which report 0, from being accepted even when the best is 0.
std::uint64_t resectionAcceptanceThreshold(std::uint64_t best) {
    if (best >= 100) {
        return best / 2;
    }
    return std::max<std::uint64_t>(2, (3 * best) / 4);
}

std::uint64_t resectCamera(const BlockSensor& sensor, const std::vector<vector3<double>>& world,
                           const std::vector<vector2<double>>& pixels, bool robust,
                           const AlignmentSettings& settings, Matrix3x3& R, vector3<double>& centre,
                           std::uint64_t seed) {
    const std::size_t n = std::min(world.size(), pixels.size());
    // Three points leave P3P with several possible poses; a fourth is needed to tell them apart.
    if (n < 4 || world.size() != pixels.size()) {
        return 0;
    }
    const Calibration& cal = sensor.calibration;
    std::vector<std::uint8_t> mask(n, 0);
    double pose[kPoseSize];
    const std::span<const vector3<double>> worldSpan(world.data(), n);
    const std::span<const vector2<double>> pixelSpan(pixels.data(), n);
    const bool exhaustive = !robust && n <= kMaxExhaustiveTriples;
    if (!exhaustive) {
        SampleGenerator rng(seed);
        // Fills both pose and mask: the first refinement below starts from the inliers marked
        // here.
        const std::uint64_t best = ransacCameraPose(pose, cal, worldSpan, pixelSpan, mask.data(),
                                                    settings.filterThreshold, kNoEarlyStop, rng);
        if (best <= 2) {
            return 0;
        }
        for (int pass = 0; pass < kRefinePasses; ++pass) {
            // A failed refinement keeps the pose it had.
            (void)refineCameraPose(pose, cal, worldSpan, pixelSpan, mask.data(),
                                   kPoseRefineIterations, kPoseRefineTolerance);
            // Marks the inliers again under the refined pose, so the next pass fits the updated
            // set and the mask left at the end belongs to the final pose. With no inliers there is
            // nothing more to fit, and the count after the loop rejects the image.
            if (countPoseInliers(pose, cal, worldSpan, pixelSpan, mask.data(),
                                 settings.filterThreshold) == 0) {
                break;
            }
        }
    } else {
        // Each pixel takes part in (n-1)(n-2)/2 triples, 406 of them for n = 30, so the rays are
        // computed once up front.
        std::vector<vector3<double>> rays(n);
        for (std::size_t j = 0; j < n; ++j) {
            rays[j] = cal.unproject(pixels[j]);
        }
        double bestSum = std::numeric_limits<double>::infinity();
        bool found = false;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                for (std::size_t k = j + 1; k < n; ++k) {
                    const vector3<double> X[3] = {world[i], world[j], world[k]};
                    const vector3<double> b[3] = {rays[i], rays[j], rays[k]};
                    // solveP3P writes its solutions back to back, kPoseSize doubles each, and
                    // returns how many there are; solution p starts at p * kPoseSize.
                    double poses[kMaxP3PPoses * kPoseSize];
                    const int count = solveP3P(poses, X, b);
                    for (int p = 0; p < count; ++p) {
                        const double sum =
                            sumSquaredPose(poses + p * kPoseSize, cal, world, pixels);
                        // The found test takes the first pose even if its sum is infinite, which a
                        // plain comparison with the starting value would refuse.
                        if (!found || sum < bestSum) {
                            found = true;
                            bestSum = sum;
                            std::copy(poses + p * kPoseSize, poses + (p + 1) * kPoseSize, pose);
                        }
                    }
                }
            }
        }
        // No triple produced a pose, so pose is still uninitialised and must not be read.
        if (!found) {
            return 0;
        }
        // Marks every correspondence, so the refinement fits all of them. No inlier test follows
        // on this path: the count reported is the number of correspondences, not a measure of how
        // well they fit.
        std::fill(mask.begin(), mask.end(), 1);
        (void)refineCameraPose(pose, cal, worldSpan, pixelSpan, mask.data(), kPoseRefineIterations,
                               kPoseRefineTolerance);
    }
    const std::uint64_t count = countNonZero(mask);
    // Both limits ask for one more than the minimum they guard: at least 4 correspondences after
    // the exhaustive search, at least 5 inliers after RANSAC.
    if (count <= (exhaustive ? 3u : 4u)) {
        return 0;
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // The pose is a row-major 3x4 matrix [R | t]: rotation entries sit at 4r + c and the
            // translation at 3, 7 and 11.
            R(r, c) = pose[4 * r + c];
        }
    }
    const vector3<double> t{pose[3], pose[7], pose[11]};
    // The centre is the point the pose maps to zero: R c + t = 0 gives c = -R^T t. With R the
    // identity and t = (0, 0, 5) the centre is (0, 0, -5).
    const vector3<double> c = applyTransposed3(R.m, t);
    centre = {-c.x, -c.y, -c.z};
    return count;
}

std::uint64_t resectRotation(const BlockSensor& sensor,
                             const std::vector<vector3<double>>& directions,
                             const std::vector<vector2<double>>& pixels, bool robust,
                             const AlignmentSettings& settings, Matrix3x3& R,
                             Calibration& calibration, std::uint64_t seed) {
    // A working copy, because RANSAC may replace the focal length in it. The caller's calibration
    // is written only on success.
    Calibration cal = sensor.calibration;
    const bool estimateFocal = !sensor.calibrationFixed && !sensor.initialised &&
                               (cal.type == Calibration::frame || cal.type == Calibration::fisheye);
    const std::size_t n = std::min(directions.size(), pixels.size());
    // Two directions are the fewest that fix a rotation; one leaves the turn about itself open.
    if (n < 2 || directions.size() != pixels.size()) {
        return 0;
    }
    std::vector<std::uint8_t> mask(n, 0);
    Matrix3x3 rotation;
    const std::span<const vector3<double>> worldSpan(directions.data(), n);
    const std::span<const vector2<double>> pixelSpan(pixels.data(), n);
    const bool exhaustive = !robust && n <= kMaxExhaustivePairs;
    if (!exhaustive) {
        SampleGenerator rng(seed);
        // When estimateFocal is set, cal comes back with the focal length belonging to the best
        // rotation. The refinement and inlier counts below must use this cal, not the sensor's, or
        // they would judge the rotation with the wrong focal length.
        const std::uint64_t best =
            ransacCameraPose2(rotation, cal, worldSpan, pixelSpan, mask.data(), estimateFocal,
                              settings.filterThreshold, kNoEarlyStop, rng);
        if (best <= 1) {
            return 0;
        }
        for (int pass = 0; pass < kRefinePasses; ++pass) {
            (void)refineCameraPose2(rotation, cal, worldSpan, pixelSpan, mask.data(),
                                    kPoseRefineIterations, kPoseRefineTolerance);
            if (countPoseInliers2(rotation, cal, worldSpan, pixelSpan, mask.data(),
                                  settings.filterThreshold) == 0) {
                break;
            }
        }
    } else {
        // This search varies the rotation only: every hypothesis is built and scored with the
        // sensor's own calibration.
        const Calibration& base = sensor.calibration;
        double bestSum = std::numeric_limits<double>::infinity();
        bool found = false;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                const vector3<double> A[2] = {directions[i], directions[j]};
                const vector3<double> B[2] = {base.unproject(pixels[i]), base.unproject(pixels[j])};
                Matrix3x3 hypothesis;
                solvePoseMinimal(hypothesis, A, B);
                double sum = 0;
                for (std::size_t k = 0; k < n; ++k) {
                    // Rotation alone maps a direction into the image's frame; the known centre was
                    // already taken out when the direction was formed.
                    sum += squaredError(base, hypothesis * directions[k], pixels[k]);
                }
                if (!found || sum < bestSum) {
                    found = true;
                    bestSum = sum;
                    rotation = hypothesis;
                }
            }
        }
        if (!found) {
            return 0;
        }
        std::fill(mask.begin(), mask.end(), 1);
        (void)refineCameraPose2(rotation, base, worldSpan, pixelSpan, mask.data(),
                                kPoseRefineIterations, kPoseRefineTolerance);
        cal = base;
    }
    const std::uint64_t count = countNonZero(mask);
    if (count <= (exhaustive ? 1u : 2u)) {
        return 0;
    }
    R = rotation;
    calibration = cal;
    return count;
}

namespace {

// Outcome of one image's resection. The centre is filled by resectCamera and the calibration by
// resectRotation, so which of them means anything depends on whether the station had a position. A
// count of 0 means failed or not a candidate.
struct ResectionResult {
    Matrix3x3 rotation;
    vector3<double> centre;
    Calibration calibration;
    std::uint64_t count = 0;
    // Kept in the result because sorting by count breaks the link between position in the list and
    // image index.
    std::uint64_t image = 0;
};

// A world entry of a marker or point before it is related to an image's station.
struct WorldEntry {
    // A position when infinite is false, a direction when it is true.
    vector3<double> value;
    bool infinite = false;
    bool usable = false;
    // Station the direction was seen from. Read only for infinite entries, which addEntry gives to
    // images of this station alone when its centre is known.
    std::uint64_t referenceStation = 0;
};

// One pass of addCameras over a valid block, as steps that run in this order: the candidates (in
// the constructor), the correspondences each is resected from (markers, then tie points), the
// resections, and the acceptance of the best of them.
// Borrows: the block, settings and attempt counts, for the pass.
class CameraAdder {
  public:
    CameraAdder(CameraBlock& block, const AlignmentSettings& settings,
                std::vector<std::int32_t>& attemptCounts, std::uint64_t seed);
    // Must run before addTiePoints, which reads the markersSuffice flags set here.
    void addMarkers();
    void addTiePoints();
    void resectCandidates();
    // True when a camera or a sensor was added.
    bool acceptResections();

  private:
    BlockCamera& cameraOf(std::uint64_t i) const;
    BlockSensor& sensorOf(std::uint64_t i) const;
    // Direction of pixel (x, y) of image i in the world.
    vector3<double> worldRay(std::uint64_t i, double x, double y) const;
    // Appends entry e seen at pixel (x, y) of candidate image i.
    void addEntry(const WorldEntry& e, std::uint64_t i, double x, double y);
    bool usableAligned(std::uint64_t i) const;

    CameraBlock& block;
    const AlignmentSettings& settings;
    std::vector<std::int32_t>& attemptCounts;
    std::uint64_t seed;
    // Must stay declared before the vectors: members are initialised in declaration order and the
    // vectors take their size from N.
    std::size_t N;
    std::vector<std::uint8_t> candidate;
    // Per image, parallel to pixels entry by entry. Holds unit directions when the image's station
    // has a position and world points when it has none, never a mix.
    std::vector<std::vector<vector3<double>>> world;
    std::vector<std::vector<vector2<double>>> pixels;
    // Set for an image of an unaligned camera whose markers alone can place it. It keeps tie
    // points out of that image's list and selects the non-robust resection.
    std::vector<std::uint8_t> markersSuffice;
    // Indexed by image while resections run, then reordered strongest first.
    std::vector<ResectionResult> results;
};

CameraAdder::CameraAdder(CameraBlock& block, const AlignmentSettings& settings,
                         std::vector<std::int32_t>& attemptCounts, std::uint64_t seed)
    : block(block),
      settings(settings),
      attemptCounts(attemptCounts),
      seed(seed),
      N(block.images.size()),
      candidate(N, 0),
      world(N),
      pixels(N),
      markersSuffice(N, 0),
      results(N) {
    for (std::size_t i = 0; i < N; ++i) {
        const BlockCamera& c = cameraOf(i);
        const BlockSensor& s = sensorOf(i);
        const bool placeable = s.initialised || s.rotationFixed;
        // An image's rotation is its plane's rotation times its camera's, so one resection can
        // recover just one factor. An image qualifies when exactly one is missing: the camera's
        // with a known plane, or the plane's on an aligned camera. With both missing they can't be
        // separated, and with both known nothing is left to find.
        candidate[i] = (!c.aligned && placeable) || (c.aligned && !placeable) ? 1 : 0;
    }
}

BlockCamera& CameraAdder::cameraOf(std::uint64_t i) const {
    return block.cameras[block.images[i].camera];
}

BlockSensor& CameraAdder::sensorOf(std::uint64_t i) const {
    return block.sensors[block.images[i].sensor];
}

vector3<double> CameraAdder::worldRay(std::uint64_t i, double x, double y) const {
    double M[9];
    vector3<double> c;
    internal::viewOf(block, i, M, c);
    const vector3<double> u = sensorOf(i).calibration.unproject({x, y});
    const double n = length3(u);
    // M turns world directions into the image's frame, so its transpose brings the ray back. A ray
    // of almost no length gives a zero vector instead of a division by zero.
    return n < 1e-20 ? vector3<double>{0, 0, 0} : applyTransposed3(M, u * (1.0 / n));
}

void CameraAdder::addEntry(const WorldEntry& e, std::uint64_t i, double x, double y) {
    if (!candidate[i] || !std::isfinite(x) || !std::isfinite(y)) {
        return;
    }
    const std::uint64_t st = cameraOf(i).station;
    const BlockStation& station = block.stations[st];
    vector3<double> v = e.value;
    // With a known centre only directions matter, so a point becomes a unit vector from the
    // station: station (0, 0, 0) and point (0, 3, 4) give (0, 0.6, 0.8). A direction is used as it
    // is, but only at the station it was seen from, since its depth is unknown and another centre
    // would see it elsewhere.
    if (station.hasPosition) {
        if (e.infinite) {
            if (st != e.referenceStation) {
                return;
            }
        } else {
            const vector3<double> d{v.x - station.position[0], v.y - station.position[1],
                                    v.z - station.position[2]};
            const double n = length3(d);
            // Written as a negation so that a NaN distance is refused along with a point lying
            // exactly at the centre.
            if (!(n > 0)) {
                return;
            }
            v = d * (1.0 / n);
        }
    } else if (e.infinite) {
        // Finding an unknown centre needs points with positions; a bare direction can't serve.
        return;
    }
    world[i].push_back(v);
    pixels[i].emplace_back(x, y);
}

// worldRay needs both the camera's rotation and an initialised plane, so this must hold for an
// image whose pixel is turned into a ray.
bool CameraAdder::usableAligned(std::uint64_t i) const {
    return cameraOf(i).aligned && sensorOf(i).initialised;
}

void CameraAdder::addMarkers() {
    // Markers.
    for (const BlockMarker& m : block.markers) {
        WorldEntry e;
        if (m.hasPosition) {
            e.value = {m.position[0], m.position[1], m.position[2]};
            e.infinite = m.infinite;
            e.usable = true;
            if (m.infinite) {
                for (const BlockMarkerProjection& p : m.projections) {
                    if (p.image < N && cameraOf(p.image).aligned) {
                        e.referenceStation = cameraOf(p.image).station;
                        break;
                    }
                }
            }
        } else {
            const BlockMarkerProjection* only = nullptr;
            int count = 0;
            for (const BlockMarkerProjection& p : m.projections) {
                if (p.image < N && usableAligned(p.image)) {
                    only = &p;
                    ++count;
                }
            }
            // A marker without a position still helps if exactly one usable image sees it: its ray
            // becomes a direction for other images of the same station. With no such image there
            // is no ray, and with several the marker is skipped.
            if (count == 1) {
                e.value = worldRay(only->image, only->x, only->y);
                e.infinite = true;
                e.usable = true;
                e.referenceStation = cameraOf(only->image).station;
            }
        }
        if (!e.usable) {
            continue;
        }
        // The image that supplied a ray is offered the entry too, but addEntry drops it: being
        // aligned on an initialised plane, it isn't a candidate.
        for (const BlockMarkerProjection& p : m.projections) {
            if (p.image < N) {
                addEntry(e, p.image, p.x, p.y);
            }
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        const bool known = block.stations[cameraOf(i).station].hasPosition;
        // Two directions are enough for a rotation at a known centre; four points are needed when
        // the centre is unknown, matching the minimums of the two resections. Images of aligned
        // cameras are never flagged, so a search for a plane also uses tie points.
        markersSuffice[i] = !cameraOf(i).aligned && world[i].size() >= (known ? 2u : 4u) ? 1 : 0;
    }
}

// Builds entries by the same rules as addMarkers, reading each point's range of observations in
// place of a marker's projections.
void CameraAdder::addTiePoints() {
    // Tie points.
    for (const BlockPoint& p : block.points) {
        std::uint64_t begin, end;
        internal::observationRange(block, p, begin, end);
        WorldEntry e;
        if ((p.flags & kPointValid) != 0) {
            e.value = {p.position[0], p.position[1], p.position[2]};
            e.infinite = p.infinite;
            e.usable = true;
            if (p.infinite) {
                for (std::uint64_t k = begin; k < end; ++k) {
                    if (block.obs[k].image < N && cameraOf(block.obs[k].image).aligned) {
                        e.referenceStation = cameraOf(block.obs[k].image).station;
                        break;
                    }
                }
            }
        } else {
            std::uint64_t only = 0;
            int count = 0;
            for (std::uint64_t k = begin; k < end; ++k) {
                if (block.obs[k].image < N && usableAligned(block.obs[k].image)) {
                    only = k;
                    ++count;
                }
            }
            if (count == 1) {
                const BlockObservation& o = block.obs[only];
                e.value = worldRay(o.image, o.x, o.y);
                e.infinite = true;
                e.usable = true;
                e.referenceStation = cameraOf(o.image).station;
            }
        }
        if (!e.usable) {
            continue;
        }
        for (std::uint64_t k = begin; k < end; ++k) {
            const BlockObservation& o = block.obs[k];
            // An image served by its markers gets no tie points, because its non-robust resection
            // has no outlier test and a single wrong match would pull the pose.
            if (o.image < N && !markersSuffice[o.image]) {
                addEntry(e, o.image, o.x, o.y);
            }
        }
    }
}

void CameraAdder::resectCandidates() {
    // Resection of every candidate.
    internal::parallelFor(N, 1, internal::loopThreads(), [&](std::size_t i) {
        ResectionResult& r = results[i];
        r.image = std::uint64_t(i);
        r.calibration = Calibration{};
        if (!candidate[i]) {
            return;
        }
        const bool robust = markersSuffice[i] == 0;
        // Unsigned arithmetic wraps harmlessly, and adding the index gives each image of a pass a
        // different seed. With seed 0, image 7 simply gets 7.
        const std::uint64_t imageSeed = seed * 0x9E3779B97F4A7C15ull + std::uint64_t(i);
        if (block.stations[cameraOf(i).station].hasPosition) {
            r.count = resectRotation(sensorOf(i), world[i], pixels[i], robust, settings, r.rotation,
                                     r.calibration, imageSeed);
        } else {
            r.count = resectCamera(sensorOf(i), world[i], pixels[i], robust, settings, r.rotation,
                                   r.centre, imageSeed);
        }
    });
    // acceptResections relies on this order for its threshold and early exit. Ties go to the
    // higher image index, which makes the order total and so independent of how the sort treats
    // equal elements.
    std::sort(results.begin(), results.end(),
              [](const ResectionResult& a, const ResectionResult& b) {
                  return a.count != b.count ? a.count > b.count : a.image > b.image;
              });
}

bool CameraAdder::acceptResections() {
    // Reading the front needs at least one image, which addCameras ensures by returning early on
    // an empty block.
    const std::uint64_t threshold = resectionAcceptanceThreshold(results.front().count);
    std::uint64_t alignedCount = 0, initialisedCount = 0;
    for (const BlockCamera& c : block.cameras) {
        alignedCount += c.aligned ? 1 : 0;
    }
    for (const BlockSensor& s : block.sensors) {
        initialisedCount += s.initialised ? 1 : 0;
    }
    // Marks stations given a centre in this pass. Other images there were resected while it was
    // unknown, each with its own centre, so their results can't be combined with the one stored.
    // They are left for a later pass, which can solve their rotation alone.
    std::vector<std::uint8_t> touched(block.stations.size(), 0);
    bool added = false;
    for (const ResectionResult& r : results) {
        if (r.count < threshold) {
            break;
        }
        const std::uint64_t ci = block.images[r.image].camera;
        BlockCamera& c = block.cameras[ci];
        BlockStation& st = block.stations[c.station];
        BlockSensor& s = sensorOf(r.image);
        // Additions are counted per camera over all passes: counts 0, 1 and 2 still allow one, a
        // count of 3 doesn't.
        if (touched[c.station] || (!st.hasPosition && r.count <= 3) || attemptCounts[ci] > 2) {
            continue;
        }
        const std::size_t used = world[r.image].size();
        if (c.aligned) {
            // An earlier, stronger result in this loop has already settled this image: it either
            // set the same plane or aligned the same camera through another image.
            if (s.initialised || s.rotationFixed) {
                continue;
            }
            ++initialisedCount;
            if (settings.verbose != 0) {
                logOut() << "adding sensor " << s.key << "." << s.plane << " (" << initialisedCount
                         << " of " << block.sensors.size() << "), " << r.count << " of " << used
                         << " used" << std::endl;
            }
            s.calibration = r.calibration;
            // P = M R^T.
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) {
                    double v = 0;
                    for (int k = 0; k < 3; ++k) {
                        // r.rotation is M = P R, so multiplying by R^T on the right leaves P.
                        // Reading c.rotation at 3b + k, row b and column k, supplies the
                        // transpose.
                        v += r.rotation(a, k) * c.rotation[3 * b + k];
                    }
                    s.planeRotation[3 * a + b] = v;
                }
            }
            s.initialised = true;
        } else {
            if (!s.initialised && !s.rotationFixed) {
                continue;
            }
            ++alignedCount;
            if (settings.verbose != 0) {
                logOut() << "adding camera " << std::uint32_t(c.key) << " (" << alignedCount
                         << " of " << block.cameras.size() << "), " << r.count << " of " << used
                         << " used" << std::endl;
            }
            if (!st.hasPosition) {
                st.position[0] = r.centre.x;
                st.position[1] = r.centre.y;
                st.position[2] = r.centre.z;
                st.hasPosition = true;
                // Blocks the station's remaining results for this pass, now that its centre is
                // set.
                touched[c.station] = 1;
            } else if (!s.initialised && !s.calibrationFixed) {
                s.calibration = r.calibration;  // the focal length fitted by rotation
            }
            // R = P^T M.
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) {
                    double v = 0;
                    for (int k = 0; k < 3; ++k) {
                        // Undoes the plane's rotation in M = P R. Indexing planeRotation by 3k + a
                        // reads it transposed, which for a rotation is its inverse.
                        v += s.planeRotation[3 * k + a] * r.rotation(k, b);
                    }
                    c.rotation[3 * a + b] = v;
                }
            }
            c.aligned = true;
            s.initialised = true;
            ++attemptCounts[ci];
        }
        added = true;
    }
    return added;
}

}  // namespace

bool addCameras(CameraBlock& block, const AlignmentSettings& settings,
                std::vector<std::int32_t>& attemptCounts, std::uint64_t seed) {
    const std::size_t N = block.images.size();
    if (N == 0) {
        return false;
    }
    // Checked for all images before anything else, because the steps below index cameras, sensors
    // and stations through the image without testing again.
    for (std::size_t i = 0; i < N; ++i) {
        if (!internal::imageValid(block, i)) {
            return false;  // a damaged block is not resected
        }
    }
    // Only ever grows the list, so counts from earlier passes survive and the limit on repeated
    // additions holds across calls.
    if (attemptCounts.size() < block.cameras.size()) {
        attemptCounts.resize(block.cameras.size(), 0);
    }
    CameraAdder adder(block, settings, attemptCounts, seed);
    adder.addMarkers();
    adder.addTiePoints();
    adder.resectCandidates();
    return adder.acceptResections();
}

}  // namespace orb
