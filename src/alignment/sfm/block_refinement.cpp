/*
 * Refines a block by alternating bundle adjustment with updates of its points, and merges
 * duplicate antennas and sensors into weighted means. refine and filterPoints are the drivers:
 * they prepare the points, leave the rounds of solving and updating to refineBlock, and finish by
 * withdrawing what has lost its support. refine also merges, optimizes once more and judges the
 * result by pointVariance. The steps communicate through the CameraBlock, which is changed in
 * place, so their order matters: a solve works from the flags the previous clean-up left.
 */
#include "alignment/sfm/block_refinement.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <ostream>
#include <utility>
#include <vector>

#include "alignment/bundle/block_optimizer.h"
#include "alignment/sfm/block_maintenance.h"
#include "alignment/sfm/internal/block_geometry.h"
#include "alignment/sfm/point_triangulation.h"
#include "alignment/sfm/reference_alignment.h"
#include "foundation/elapsed.h"
#include "foundation/log.h"
#include "foundation/matrix.h"
#include "numeric/rotation.h"

namespace orb {

namespace {

// The thirteen terms f .. p4 that merging averages.
double* mergedTerms(Calibration& c, int i) {
    // i must lie in 0 to 12 and is not checked; a term added here needs kMergedTermCount raised as
    // well.
    double* terms[13] = {&c.f,  &c.cx, &c.cy, &c.b1, &c.b2, &c.k1, &c.k2,
                         &c.k3, &c.k4, &c.p1, &c.p2, &c.p3, &c.p4};
    return terms[i];
}
constexpr int kMergedTermCount = 13;

vector3<double> rotationVector(const double* R) {
    Matrix3x3 m;
    std::copy(R, R + 9, m.m);
    vector3<double> r;
    matrixToRodrigues(m, r);
    return r;
}

void rotationFromVector(const vector3<double>& r, double* R) {
    Matrix3x3 m;
    rodriguesToMatrix(r, m);
    std::copy(m.m, m.m + 9, R);
}

}  // namespace

void printCalibration(const Calibration& calibration) {
    // Six of the thirteen merged terms; b1, b2, k4 and p1 to p4 are not shown.
    logOut() << "f " << calibration.f << ", cx " << calibration.cx << ", cy " << calibration.cy
             << ", k1 " << calibration.k1 << ", k2 " << calibration.k2 << ", k3 " << calibration.k3
             << std::endl;
}

void optimize(CameraBlock& block, std::int32_t maxIterations, RobustKind robustKind,
              bool adaptiveFitting, bool verbose, SFM::Progress* progress, double tolerance,
              double robustScale) {
    BundleOptions options;
    options.verbosity = verbose ? 2 : 1;
    options.tolerance = tolerance;
    options.maxIterations = maxIterations;
    options.robustKind = robustKind;
    options.robustScale = robustScale;
    options.adaptiveFitting = adaptiveFitting;
    options.tiepointWeight = block.tiepointWeight;
    options.calibrationCovariance = false;
    SFM::BlockOptimizer optimizer(block);
    // A failed solve writes nothing back; the callers go on with the block as it is.
    (void)optimizer.solve(options, progress);
}

void optimize(CameraBlock& block, std::int32_t maxIterations, RobustKind robustKind,
              bool adaptiveFitting, bool verbose, const ProgressCallback* callback,
              double tolerance, double robustScale) {
    ProgressSFM progress(callback);
    optimize(block, maxIterations, robustKind, adaptiveFitting, verbose, &progress, tolerance,
             robustScale);
}

// Runs the solver for the calibration covariance that optimize leaves switched off.
void adjust(CameraBlock& block) {
    BundleOptions options;
    options.verbosity = 0;
    options.tolerance = 1e-6;
    options.maxIterations = 0;
    options.robustKind = RobustKind::None;
    options.robustScale = 1.0;
    options.tiepointWeight = block.tiepointWeight;
    options.adaptiveFitting = false;
    options.calibrationCovariance = true;
    SFM::BlockOptimizer optimizer(block);
    // Without iterations nothing changes; a block with no aligned camera has no covariance.
    (void)optimizer.solve(options, nullptr);
}

// Returns a root mean square, not a squared quantity: the residual lengths, in units of the
// observation's size, over the usable views of valid points.
double pointVariance(const CameraBlock& block) {
    double sum = 0;
    std::uint64_t n = 0;
    for (const BlockPoint& point : block.points) {
        if ((point.flags & kPointValid) == 0) {
            continue;
        }
        std::uint64_t begin = 0, end = 0;
        internal::observationRange(block, point, begin, end);
        const vector3<double> X{point.position[0], point.position[1], point.position[2]};
        for (std::uint64_t o = begin; o < end; ++o) {
            const BlockObservation& ob = block.obs[o];
            if (!internal::imageUsable(block, ob.image)) {
                continue;
            }
            double M[9];
            vector3<double> c;
            internal::viewOf(block, ob.image, M, c);
            const vector3<double> v = internal::cameraVector(M, c, X, point.infinite);
            const Calibration& cal = block.sensors[block.images[ob.image].sensor].calibration;
            vector2<double> r = cal.projectBounded(v, {ob.x, ob.y});
            // Dividing by the size gives coarse observations less weight. A residual of (3, 4)
            // with size 2 becomes (1.5, 2) and adds 6.25 to the sum; size 0 leaves it unscaled.
            if (ob.size != 0) {
                r.x /= ob.size;
                r.y /= ob.size;
            }
            sum += r.x * r.x + r.y * r.y;
            ++n;
        }
    }
    // The extra 1 keeps the divisor positive, so a block without usable observations gives 0. One
    // term of 6.25 gives sqrt(6.25 / 2), about 1.77.
    return std::sqrt(sum / (static_cast<double>(n) + 1));
}

void refineBlock(CameraBlock& block, std::int32_t maxIterations, bool sigmaFiltering,
                 const AlignmentSettings& settings, SFM::Progress* progress, double threshold) {
    const auto start = std::chrono::steady_clock::now();
    if (sigmaFiltering && settings.verbose != 0) {
        logOut() << settings.sigma << " sigma filtering..." << std::endl;
    }
    (void)removeWeakPoints(block);  // the count is only informative
    for (int r = 0; r < kRefineRounds; ++r) {
        // Repeated in every round, so that the solve starts from cameras and points that still
        // support each other.
        removeInvalid(block, settings.verbose);
        // A round owns an equal slice of the progress: if kRefineRounds were 4, round 1 would
        // cover 25 to 50.
        SFM::ProgressAdaptor adaptor(progress, r * 100.0 / kRefineRounds,
                                     (r + 1) * 100.0 / kRefineRounds);
        optimize(block, maxIterations, RobustKind::None, settings.adaptiveFitting, false, &adaptor,
                 1e-6, 1.0);
        // With sigma filtering every round runs, whatever updatePoints returns; without it the
        // first round that returns 0 or less ends the loop.
        if (sigmaFiltering) {
            const double v = pointVariance(block);
            if (v > kMinPointVariance) {
                // The threshold can only fall. With sigma 3 and a threshold of 2, v = 0.5 gives
                // 1.5; if v is 0.7 next, 2.1 is ignored and 1.5 stays. The kMinPointVariance test
                // keeps a nearly perfect fit from pulling it towards 0.
                threshold = std::min(threshold, settings.sigma * v);
            }
            if (settings.verbose != 0) {
                logOut() << "point variance: " << v << " threshold: " << threshold << std::endl;
            }
            (void)updatePoints(block, settings, threshold);
        } else if (updatePoints(block, settings, threshold) <= 0) {
            break;
        }
    }
    if (progress != nullptr) {
        progress->progress(100);
    }
    logOut() << "optimized in " << internal::secondsSince(start) << " seconds" << std::endl;
}

// minImages is raised to at least 0 before the cast, as -1 would turn into 18446744073709551615.
// The closing removeInvalid covers cameras that lost support to removeShortTracks.
void filterPoints(CameraBlock& block, const AlignmentSettings& settings, SFM::Progress* progress) {
    invalidatePoints(block);
    (void)updatePoints(block, settings, settings.modelThreshold);
    refineBlock(block, 20, settings.filterSigma, settings, progress, settings.modelThreshold);
    (void)removeShortTracks(
        block, static_cast<std::uint64_t>(std::max<std::int64_t>(settings.minImages, 0)));
    removeInvalid(block, settings.verbose);
}

void filterPoints(CameraBlock& block, const AlignmentSettings& settings,
                  const ProgressCallback* callback) {
    ProgressSFM progress(callback);
    filterPoints(block, settings, &progress);
}

// A failed solve is not reported separately; the returned verdict rests on the final pointVariance
// alone.
bool refine(CameraBlock& block, const AlignmentSettings& settings, SFM::Progress* progress) {
    invalidatePoints(block);
    (void)alignToReference(block);  // a refused fit is reported by the chunk's georeferencing
    (void)updatePoints(block, settings, settings.modelThreshold);
    {
        SFM::ProgressAdaptor adaptor(progress, 0, 80);
        refineBlock(block, 20, false, settings, &adaptor, settings.modelThreshold);
    }
    // Merging replaces individually fitted values by means, so the optimize after it lets the
    // block settle on the shared ones.
    mergeAntennas(block);
    mergeSensors(block);
    removeInvalid(block, settings.verbose);
    {
        SFM::ProgressAdaptor adaptor(progress, 80, 100);
        optimize(block, 20, RobustKind::None, settings.adaptiveFitting, false, &adaptor, 1e-6, 1.0);
    }
    (void)removeShortTracks(
        block, static_cast<std::uint64_t>(std::max<std::int64_t>(settings.minImages, 0)));
    removeInvalid(block, settings.verbose);
    const double v = pointVariance(block);
    // pointVariance is a square root, so the first test holds for any number; NaN fails both and
    // gives false.
    return v > -0.01 && v < settings.modelThreshold;
}

bool refine(CameraBlock& block, const AlignmentSettings& settings,
            const ProgressCallback* callback) {
    ProgressSFM progress(callback);
    return refine(block, settings, &progress);
}

// Gives antennas with the same sensorKey one record, averaged by the number of cameras on each.
// Locations x = 0 with 3 cameras and x = 4 with 1 give (3 * 0 + 1 * 4) / 4 = 1. Antennas without
// cameras are dropped; the rest keep the order in which their keys first appear.
void mergeAntennas(CameraBlock& block) {
    std::vector<std::uint64_t> counts(block.antennas.size(), 0);
    for (const BlockCamera& camera : block.cameras) {
        if (camera.antenna < counts.size()) {
            ++counts[camera.antenna];
        }
    }
    std::vector<BlockAntenna> merged;
    std::vector<double> totals;
    std::map<std::int32_t, std::size_t> byKey;
    for (std::size_t a = 0; a < block.antennas.size(); ++a) {
        if (counts[a] == 0) {
            continue;
        }
        const double w = static_cast<double>(counts[a]);
        const BlockAntenna& antenna = block.antennas[a];
        const auto found = byKey.find(antenna.sensorKey);
        if (found == byKey.end()) {
            byKey.emplace(antenna.sensorKey, merged.size());
            // Fields other than location and rotation come from the first used antenna of the key.
            BlockAntenna record = antenna;
            for (double& v : record.location) {
                v *= w;
            }
            for (double& v : record.rotation) {
                v *= w;
            }
            merged.push_back(record);
            totals.push_back(w);
        } else {
            BlockAntenna& record = merged[found->second];
            for (int i = 0; i < 3; ++i) {
                record.location[i] += w * antenna.location[i];
            }
            for (int i = 0; i < 9; ++i) {
                record.rotation[i] += w * antenna.rotation[i];
            }
            totals[found->second] += w;
        }
    }
    for (std::size_t m = 0; m < merged.size(); ++m) {
        for (double& v : merged[m].location) {
            v /= totals[m];
        }
        for (double& v : merged[m].rotation) {
            v /= totals[m];
        }
        // Averaged matrix entries need not form a rotation; going through the vector form writes
        // back a matrix that is one.
        rotationFromVector(rotationVector(merged[m].rotation), merged[m].rotation);
    }
    // Must run before block.antennas is replaced, because the key is read from the old array. at
    // cannot throw: the camera was counted, so its antenna's key is in the map.
    for (BlockCamera& camera : block.cameras) {
        if (camera.antenna < block.antennas.size()) {
            camera.antenna = byKey.at(block.antennas[camera.antenna].sensorKey);
        }
    }
    block.antennas = std::move(merged);
}

// Works like mergeAntennas but weights by images and groups by key and plane together, so the
// planes of one sensor stay apart. f = 1000 on 30 images and f = 1010 on 10 give 1002.5.
void mergeSensors(CameraBlock& block) {
    std::vector<std::uint64_t> counts(block.sensors.size(), 0);
    for (const BlockImage& image : block.images) {
        if (image.sensor < counts.size()) {
            ++counts[image.sensor];
        }
    }
    std::vector<BlockSensor> merged;
    std::vector<double> totals;
    std::vector<vector3<double>> rotationSums;
    std::map<std::pair<std::int32_t, std::uint32_t>, std::size_t> byPair;
    for (std::size_t s = 0; s < block.sensors.size(); ++s) {
        if (counts[s] == 0) {
            continue;
        }
        const double w = static_cast<double>(counts[s]);
        // Not const because mergedTerms takes a mutable reference; the old sensor is only read.
        BlockSensor& sensor = block.sensors[s];
        const vector3<double> r = rotationVector(sensor.planeRotation);
        const auto key = std::make_pair(sensor.key, sensor.plane);
        const auto found = byPair.find(key);
        if (found == byPair.end()) {
            byPair.emplace(key, merged.size());
            BlockSensor record = sensor;
            for (int i = 0; i < kMergedTermCount; ++i) {
                *mergedTerms(record.calibration, i) *= w;
            }
            merged.push_back(std::move(record));
            totals.push_back(w);
            // Rotations are summed as vectors, outside the record, whose planeRotation holds a
            // matrix.
            rotationSums.push_back({w * r.x, w * r.y, w * r.z});
        } else {
            const std::size_t m = found->second;
            for (int i = 0; i < kMergedTermCount; ++i) {
                *mergedTerms(merged[m].calibration, i) += w * *mergedTerms(sensor.calibration, i);
            }
            rotationSums[m].x += w * r.x;
            rotationSums[m].y += w * r.y;
            rotationSums[m].z += w * r.z;
            totals[m] += w;
            // A bit set in any used sensor of the group is set in the result.
            merged[m].fitFlags |= sensor.fitFlags;
        }
    }
    for (std::size_t m = 0; m < merged.size(); ++m) {
        for (int i = 0; i < kMergedTermCount; ++i) {
            *mergedTerms(merged[m].calibration, i) /= totals[m];
        }
        rotationFromVector({rotationSums[m].x / totals[m], rotationSums[m].y / totals[m],
                            rotationSums[m].z / totals[m]},
                           merged[m].planeRotation);
    }
    for (BlockImage& image : block.images) {
        if (image.sensor < block.sensors.size()) {
            const BlockSensor& sensor = block.sensors[image.sensor];
            image.sensor = byPair.at({sensor.key, sensor.plane});
        }
    }
    // Prints the sensors as they were before merging, unused ones included.
    for (const BlockSensor& sensor : block.sensors) {
        printCalibration(sensor.calibration);
    }
    block.sensors = std::move(merged);
}

}  // namespace orb
