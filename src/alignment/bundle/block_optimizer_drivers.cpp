// The two drivers of the bundle adjuster: filling the optimiser from a camera block, running the
// solver and writing the results back.

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "alignment/bundle/block_optimizer.h"
#include "alignment/bundle/internal/block_numbering.h"
#include "alignment/bundle/internal/block_view.h"
#include "alignment/bundle/sparse_lm_solver.h"
#include "numeric/linear_algebra.h"

namespace orb {
namespace SFM {

namespace {

// Calibration terms always estimated under adaptive fitting: f, cx, cy, b1, b2, k1-k4, p1, p2.
constexpr std::int32_t kAdaptiveTerms = 0x7ff;
// The thirteen terms f .. p4 that carry a calibration prior.
constexpr std::uint32_t kPriorTerms = kCalibrationPriorTerms;
// Prior sigma factors: requested terms are practically free, added ones held near their value.
constexpr double kFreeSigma = 1e6;
constexpr double kHeldSigma = 0.01;
constexpr std::int32_t kDistortionBits = 0x7fe0;     // bits 5-14
constexpr std::int32_t kCorrectionBits = 0x7ff8000;  // bits 15-26
constexpr std::int32_t kRadialBits = 0x1e0;          // k1-k4

bool isSet(std::int32_t flags, std::uint32_t bit) {
    return ((static_cast<std::uint32_t>(flags) >> bit) & 1u) != 0;
}

// The terms a sensor asks to estimate: none when its calibration is fixed or of a panoramic type.
std::int32_t requestedTerms(const BlockSensor& sensor) {
    if (sensor.calibrationFixed || sensor.calibration.type > Calibration::equisolid_fisheye) {
        return 0;
    }
    return sensor.fitFlags & internal::kCalibrationBitsMask;
}

// The groups in which adaptive fitting adds terms to those a sensor asked for, in the order of the
// lens model's hierarchy in which they are tried: f; cx and cy together; of the radial terms
// k1 .. k4 only the lowest added (so that they are switched on one at a time, in order, over
// successive adjustments); p1 and p2 together; b1; b2. Empty groups are left out.
std::vector<std::int32_t> additionGroups(std::int32_t added) {
    const std::int32_t radial = added & kRadialBits;
    const std::int32_t order[] = {1 << kParamF,     (1 << kParamCx) | (1 << kParamCy),
                                  radial & -radial, (1 << kParamP1) | (1 << kParamP2),
                                  1 << kParamB1,    1 << kParamB2};
    std::vector<std::int32_t> groups;
    for (const std::int32_t group : order) {
        if ((added & group) != 0) {
            groups.push_back(added & group);
        }
    }
    return groups;
}

// The inverse of the symmetric positive definite n x n matrix M (row-major); false when M is not
// positive definite.
[[nodiscard]] bool invertPositiveDefinite(std::vector<double> M, std::size_t n,
                                          std::vector<double>& inverse) {
    const int size = static_cast<int>(n);
    if (!choleskyDecompose(M.data(), size, false)) {
        return false;
    }
    inverse.assign(n * n, 0.0);
    std::vector<double> column(n);
    for (std::size_t c = 0; c < n; ++c) {
        std::fill(column.begin(), column.end(), 0.0);
        column[c] = 1;
        if (!choleskySubstitute(M.data(), column.data(), size, false, column.data())) {
            return false;
        }
        for (std::size_t r = 0; r < n; ++r) {
            inverse[r * n + c] = column[r];
        }
    }
    return true;
}

}  // namespace

bool predictFreedTerms(const std::vector<double>& information, const std::vector<double>& held,
                       const std::vector<double>& moved, const std::vector<bool>& freed,
                       std::vector<double>& shift, std::vector<double>& sigma) {
    const std::size_t n = held.size();
    std::vector<double> without = information;
    std::vector<double> pull(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        if (freed[k]) {
            without[k * n + k] -= held[k];
            pull[k] = held[k] * moved[k];
        }
    }
    std::vector<double> covariance;
    if (!invertPositiveDefinite(std::move(without), n, covariance)) {
        return false;
    }
    shift.assign(n, 0.0);
    sigma.assign(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        double step = 0;
        for (std::size_t j = 0; j < n; ++j) {
            step += covariance[k * n + j] * pull[j];
        }
        shift[k] = moved[k] + step;
        sigma[k] = std::sqrt(covariance[k * n + k]);
    }
    return true;
}

bool addedTermDetermined(double sigma, double scale, double sigma0) {
    return sigma <= kAddedTermCornerSigma * sigma0 * scale;
}

bool addedTermSignificant(double shift, double sigma, double scale, double sigma0) {
    return std::abs(shift) > kAddedTermSigmas * sigma &&
           std::abs(shift) > kAddedTermCornerShare * sigma0 * scale;
}

void calibrationTermScales(const Calibration& c, double* scale) {
    const double W = static_cast<double>(c.width), H = static_cast<double>(c.height);
    const double xn = (W / 2) / (c.f + c.b1);
    const double yn = (H / 2) / c.f;
    const double d = std::sqrt(xn * xn + yn * yn);
    scale[kParamF] = scale[kParamB1] = scale[kParamB2] = 1 / d;
    scale[kParamCx] = scale[kParamCy] = 1;
    scale[kParamK1] = 1 / (c.f * std::pow(d, 3));
    scale[kParamK2] = 1 / (c.f * std::pow(d, 5));
    scale[kParamK3] = 1 / (c.f * std::pow(d, 7));
    scale[kParamK4] = 1 / (c.f * std::pow(d, 9));
    scale[kParamP1] = scale[kParamP2] = 1 / (c.f * d * d);
    scale[kParamP3] = scale[kParamP4] = 1e-10;
}

// Similarity from the block's transform.
void BlockOptimizer::fillSimilarity(bool limited) {
    const CameraBlock& b = *block;
    std::fill(similarity.rotation, similarity.rotation + 9, 0.0);
    similarity.rotation[0] = similarity.rotation[4] = similarity.rotation[8] = 1;
    std::fill(similarity.translation, similarity.translation + 3, 0.0);
    similarity.scale = 1;
    if (b.hasRotation) {
        std::copy(b.rotation, b.rotation + 9, similarity.rotation);
    }
    if (b.hasTranslation) {
        std::copy(b.translation, b.translation + 3, similarity.translation);
    }
    if (b.hasScale) {
        similarity.scale = b.scale;
    }
    computeRotationDerivatives(similarity.rotation, similarity.rotationDerivatives);
    similarity.rotationFixed = limited ? !b.hasRotation : true;
    similarity.translationFixed = limited ? !b.hasTranslation : true;
    similarity.scaleFixed = limited ? !b.hasScale : true;
}

// Index maps from the block's items to the blocks that take part; false when no camera is
// aligned.
bool BlockOptimizer::fillIndexMaps() {
    const CameraBlock& b = *block;
    antennaBlocks.clear();
    planeBlocks.clear();
    stationBlocks.clear();
    orientationBlocks.clear();
    imageLinks.clear();
    finitePoints.clear();
    directionPoints.clear();
    markerBlocks.clear();
    antennaPriors.clear();
    calibrationPriors.clear();
    locationReferences.clear();
    rotationReferences.clear();
    markerReferences.clear();
    markerProjections.clear();
    scaleBars.clear();
    antennaIndex.assign(b.antennas.size(), -1);
    planeIndex.assign(b.sensors.size(), -1);
    stationIndex.assign(b.stations.size(), -1);
    cameraIndex.assign(b.cameras.size(), -1);
    imageIndex.assign(b.images.size(), -1);
    markerIndex.assign(b.markers.size(), -1);
    std::int32_t next = 0;
    for (std::size_t c = 0; c < b.cameras.size(); ++c) {
        if (b.cameras[c].aligned) {
            cameraIndex[c] = next++;
            if (b.cameras[c].antenna < b.antennas.size()) {
                antennaIndex[b.cameras[c].antenna] = 0;
            }
            if (b.cameras[c].station < b.stations.size()) {
                stationIndex[b.cameras[c].station] = 0;
            }
        }
    }
    next = 0;
    for (std::size_t i = 0; i < b.images.size(); ++i) {
        const BlockImage& image = b.images[i];
        if (image.camera < b.cameras.size() && b.cameras[image.camera].aligned &&
            image.sensor < b.sensors.size() && b.sensors[image.sensor].initialised) {
            imageIndex[i] = next++;
            planeIndex[image.sensor] = 0;
        }
    }
    auto number = [](std::vector<std::int32_t>& map) {
        std::int32_t n = 0;
        for (std::int32_t& m : map) {
            if (m == 0) {
                m = n++;
            }
        }
    };
    number(antennaIndex);
    number(planeIndex);
    number(stationIndex);
    next = 0;
    for (std::size_t m = 0; m < b.markers.size(); ++m) {
        if (b.markers[m].hasPosition) {
            markerIndex[m] = next++;
        }
    }
    for (std::size_t i = 0; i < b.images.size(); ++i) {
        if (imageIndex[i] >= 0) {
            imageLinks.emplace_back(cameraIndex[b.images[i].camera],
                                    planeIndex[b.images[i].sensor]);
        }
    }
    if (std::none_of(cameraIndex.begin(), cameraIndex.end(),
                     [](std::int32_t i) { return i >= 0; })) {
        return false;
    }
    return true;
}

// Orientation blocks and camera references.
void BlockOptimizer::fillOrientations(bool useReferences) {
    const CameraBlock& b = *block;
    for (std::size_t c = 0; c < b.cameras.size(); ++c) {
        if (cameraIndex[c] < 0) {
            continue;
        }
        const BlockCamera& cam = b.cameras[c];
        OrientationBlock o;
        std::copy(cam.rotation, cam.rotation + 9, o.rotation);
        computeRotationDerivatives(o.rotation, o.rotationDerivatives);
        o.fixed = cam.fixed;
        o.antenna = cam.antenna < b.antennas.size() ? antennaIndex[cam.antenna] : -1;
        o.station = cam.station < b.stations.size() ? stationIndex[cam.station] : -1;
        orientationBlocks.push_back(o);
        if (useReferences && cam.hasLocationReference) {
            LocationReference ref;
            ref.camera = cameraIndex[c];
            std::copy(cam.referenceLocation, cam.referenceLocation + 3, ref.referenceLocation);
            std::copy(cam.locationWeight, cam.locationWeight + 9, ref.locationWeight);
            locationReferences.push_back(ref);
        }
        if (useReferences && cam.hasRotationReference) {
            RotationReference ref;
            ref.camera = cameraIndex[c];
            std::copy(cam.referenceRotation, cam.referenceRotation + 3, ref.referenceRotation);
            std::copy(cam.rotationWeight, cam.rotationWeight + 3, ref.rotationWeight);
            std::copy(cam.localRotation, cam.localRotation + 9, ref.localRotation);
            rotationReferences.push_back(ref);
        }
    }
}

// Antennas and their priors.
void BlockOptimizer::fillAntennas() {
    const CameraBlock& b = *block;
    for (std::size_t a = 0; a < b.antennas.size(); ++a) {
        if (antennaIndex[a] < 0) {
            continue;
        }
        const BlockAntenna& ba = b.antennas[a];
        AntennaBlock block;
        std::copy(ba.location, ba.location + 3, block.location);
        std::copy(ba.rotation, ba.rotation + 9, block.rotation);
        computeRotationDerivatives(block.rotation, block.rotationDerivatives);
        block.fixed = ba.fixed;
        antennaBlocks.push_back(block);
        if (!ba.fixed) {
            AntennaPrior prior;
            prior.antenna = antennaIndex[a];
            std::copy(ba.referenceLocation, ba.referenceLocation + 3, prior.referenceLocation);
            std::copy(ba.referenceRotation, ba.referenceRotation + 9, prior.referenceRotation);
            std::copy(ba.locationWeight, ba.locationWeight + 3, prior.locationWeight);
            std::copy(ba.rotationWeight, ba.rotationWeight + 3, prior.rotationWeight);
            antennaPriors.push_back(prior);
        }
    }
}

// Sensor planes.
void BlockOptimizer::fillPlanes(const BundleOptions& opts, bool limited) {
    const CameraBlock& b = *block;
    for (std::size_t s = 0; s < b.sensors.size(); ++s) {
        if (planeIndex[s] < 0) {
            continue;
        }
        const BlockSensor& sensor = b.sensors[s];
        PlaneBlock plane;
        const std::int32_t requested = requestedTerms(sensor);
        plane.calibration = sensor.calibration;
        if ((requested & kDistortionBits) != 0) {
            plane.calibration.hasDistortion = true;
        }
        if ((requested & kCorrectionBits) != 0) {
            plane.calibration.hasResidualCorrection = true;
        }
        std::copy(sensor.planeRotation, sensor.planeRotation + 9, plane.planeRotation);
        computeRotationDerivatives(plane.planeRotation, plane.rotationDerivatives);
        plane.planeRotationFixed = sensor.rotationFixed;
        plane.fitFlags = requested;
        if (!limited && opts.adaptiveFitting && sensor.initialised && !sensor.calibrationFixed) {
            CalibrationPrior prior;
            prior.plane = planeIndex[s];
            prior.reference = plane.calibration;
            double scale[kPriorTerms];
            calibrationTermScales(plane.calibration, scale);
            Calibration weight;
            for (std::uint32_t n = 0; n < 27; ++n) {
                *weight.parameter(n) = 0;
            }
            for (std::uint32_t n = 0; n < kPriorTerms; ++n) {
                const double sigma = scale[n] * (isSet(requested, n) ? kFreeSigma : kHeldSigma);
                // A degenerate calibration (f or the image size 0) gives no prior, never 1/0.
                *weight.parameter(n) = weightFromAccuracy(sigma);
            }
            prior.weight = weight;
            calibrationPriors.push_back(prior);
            plane.fitFlags = requested | kAdaptiveTerms;
        }
        // A term the projection does not use has no derivative: estimating it would make the
        // normal equations singular (or let the value drift), so it keeps its stored value.
        plane.fitFlags &= fittableCalibrationTerms(plane.calibration);
        planeBlocks.push_back(plane);
    }
}

// Stations.
void BlockOptimizer::fillStations() {
    const CameraBlock& b = *block;
    for (std::size_t s = 0; s < b.stations.size(); ++s) {
        if (stationIndex[s] < 0) {
            continue;
        }
        StationBlock station;
        std::copy(b.stations[s].position, b.stations[s].position + 3, station.centre);
        station.fixed = b.stations[s].fixed;
        stationBlocks.push_back(station);
    }
}

// Tie points.
void BlockOptimizer::fillTiePoints() {
    const CameraBlock& b = *block;
    for (std::size_t p = 0; p < b.points.size(); ++p) {
        const BlockPoint& point = b.points[p];
        if ((point.flags & kPointValid) != 0 && (point.flags & kPointInFixedCamerasOnly) == 0) {
            (point.infinite ? directionPoints : finitePoints)
                .push_back(static_cast<std::uint32_t>(p));
        }
    }
}

// Markers, their references and projections.
void BlockOptimizer::fillMarkers(bool useReferences) {
    const CameraBlock& b = *block;
    for (std::size_t m = 0; m < b.markers.size(); ++m) {
        if (markerIndex[m] < 0) {
            continue;
        }
        const BlockMarker& marker = b.markers[m];
        MarkerBlock block;
        std::copy(marker.position, marker.position + 3, block.position);
        block.projectionWeight = marker.projectionWeight;
        block.infinite = marker.infinite;
        if (useReferences && marker.hasReference && !marker.infinite) {
            if (marker.exactReference) {
                block.fixed = true;
            } else {
                MarkerReference ref;
                ref.marker = markerIndex[m];
                std::copy(marker.referenceLocation, marker.referenceLocation + 3,
                          ref.referenceLocation);
                std::copy(marker.locationWeight, marker.locationWeight + 9, ref.locationWeight);
                markerReferences.push_back(ref);
            }
        }
        markerBlocks.push_back(block);
        for (const BlockMarkerProjection& projection : marker.projections) {
            if (projection.image < b.images.size() && imageIndex[projection.image] >= 0) {
                MarkerProjection mp;
                mp.image = static_cast<std::int32_t>(projection.image);
                mp.marker = markerIndex[m];
                mp.x = static_cast<float>(projection.x);
                mp.y = static_cast<float>(projection.y);
                markerProjections.push_back(mp);
            }
        }
    }
}

// Scale bars whose both ends take part. A bar to a direction marker has no length and is
// left out.
void BlockOptimizer::fillScaleBars() {
    const CameraBlock& b = *block;
    for (const BlockScalebar& bar : b.scalebars) {
        auto mapEnd = [&](std::int32_t index, std::uint32_t isCamera) -> std::int32_t {
            if (index < 0) {
                return -1;
            }
            const std::size_t i = static_cast<std::size_t>(index);
            if (isCamera != 0) {
                return i < stationIndex.size() ? stationIndex[i] : -1;
            }
            if (i >= markerIndex.size() || b.markers[i].infinite) {
                return -1;
            }
            return markerIndex[i];
        };
        const std::int32_t e0 = mapEnd(bar.point0, bar.point0IsCamera);
        const std::int32_t e1 = mapEnd(bar.point1, bar.point1IsCamera);
        if (e0 >= 0 && e1 >= 0) {
            ScaleBar record;
            record.point0 = e0;
            record.point1 = e1;
            record.point0IsCamera = bar.point0IsCamera != 0 ? 1u : 0u;
            record.point1IsCamera = bar.point1IsCamera != 0 ? 1u : 0u;
            record.distance = bar.distance;
            record.weight = bar.weight;
            scaleBars.push_back(record);
        }
    }
}

// Gauge: hold the first station and a camera in it; without a known scale, keep the last
// station at its present distance from the first.
void BlockOptimizer::fixGauge() {
    const CameraBlock& b = *block;
    if (!stationBlocks.empty()) {
        stationBlocks[0].fixed = true;
        for (OrientationBlock& o : orientationBlocks) {
            if (o.station == 0) {
                o.fixed = true;
                break;
            }
        }
        if (!b.hasScale && stationBlocks.size() >= 2) {
            placeOnSphere(stationBlocks.back(), stationBlocks[0].centre);
        }
    }
}

bool BlockOptimizer::fill(const BundleOptions& opts, bool limited) {
    const CameraBlock& b = *block;
    const bool useReferences = b.hasTranslation && b.hasRotation && b.hasScale;
    fillSimilarity(limited);
    if (!fillIndexMaps()) {
        return false;
    }
    fillOrientations(useReferences);
    fillAntennas();
    fillPlanes(opts, limited);
    fillStations();
    if (!limited) {
        fillTiePoints();
    }
    fillMarkers(useReferences);
    fillScaleBars();

    options = opts;

    if (!limited && !useReferences &&
        std::none_of(orientationBlocks.begin(), orientationBlocks.end(),
                     [](const OrientationBlock& o) { return o.fixed; })) {
        fixGauge();
    }
    if (limited) {
        for (PlaneBlock& plane : planeBlocks) {
            plane.fitFlags = 0;
        }
        for (StationBlock& station : stationBlocks) {
            station.fixed = true;
        }
        for (OrientationBlock& o : orientationBlocks) {
            o.fixed = true;
        }
    }
    buildBlockOrder();
    return true;
}

// The terms of `added` (bits of plane block p's fit flags, each under its calibration prior) that
// the block determines. The groups of additionGroups are tried in their order, each freed on top
// of those chosen before it, as the first-order prediction from the plane's covariance at the
// solution (`covariance`, priors included) gives them freed; a group is chosen when some term of
// it is both determined and significant and each of its terms is one or the other
// (addedTermDetermined, addedTermSignificant): a term the block leaves loose and finds no effect
// of would wander once free, and take the others with it. Trying the model's lower terms first
// keeps a higher one from being added only to stand in for a lower one that is still held
// (decentering for a principal point off the centre); a lower one added for a higher one's effect
// returns to its own value once both are free.
std::int32_t BlockOptimizer::determinedAdditions(std::size_t p, std::int32_t added,
                                                 const Calibration& before,
                                                 const std::vector<double>& covariance) const {
    const PlaneBlock& plane = planeBlocks[p];
    const std::size_t n = internal::planeSize(plane);
    const CalibrationPrior* prior = nullptr;
    for (const CalibrationPrior& c : calibrationPriors) {
        if (static_cast<std::size_t>(c.plane) == p) {
            prior = &c;
        }
    }
    std::vector<double> information;
    if (prior == nullptr || n == 0 || covariance.size() != n * n || !(sigma0 > 0) ||
        !invertPositiveDefinite(covariance, n, information)) {
        return 0;
    }
    // The place of each added term among the plane's parameters (fit bits in order, then the
    // plane rotation), its prior information in the covariance's units (which hold sigma0^2),
    // and its change in the adjustment.
    std::vector<std::size_t> place(kPriorTerms, n);
    std::vector<double> held(n, 0.0), moved(n, 0.0);
    for (std::uint32_t bit = 0, k = 0; bit < 27; ++bit) {
        if (!isSet(plane.fitFlags, bit)) {
            continue;
        }
        if (bit < kPriorTerms && isSet(added, bit)) {
            place[bit] = k;
            const double w = *prior->weight.parameter(bit);
            held[k] = w * w / (sigma0 * sigma0);
            moved[k] = *plane.calibration.parameter(bit) - *before.parameter(bit);
        }
        ++k;
    }
    double scale[kPriorTerms];
    calibrationTermScales(before, scale);
    std::vector<bool> freed(n, false);
    std::int32_t chosen = 0;
    for (const std::int32_t group : additionGroups(added)) {
        std::vector<bool> trial = freed;
        for (std::uint32_t bit = 0; bit < kPriorTerms; ++bit) {
            if (isSet(group, bit) && place[bit] < n) {
                trial[place[bit]] = true;
            }
        }
        std::vector<double> shift, sigma;
        if (!predictFreedTerms(information, held, moved, trial, shift, sigma)) {
            continue;
        }
        bool found = false, each = true;
        for (std::uint32_t bit = 0; bit < kPriorTerms; ++bit) {
            if (!isSet(group, bit) || place[bit] >= n) {
                continue;
            }
            const std::size_t k = place[bit];
            const bool s = addedTermSignificant(shift[k], sigma[k], scale[bit], sigma0);
            const bool d = addedTermDetermined(sigma[k], scale[bit], sigma0);
            found = found || (s && d);
            each = each && (s || d);
        }
        if (found && each) {
            chosen |= group;
            freed = trial;
        }
    }
    return chosen;
}

// Covariance blocks of the given plane blocks at the present parameters, each row-major over the
// plane's parameters (empty where it cannot be had): one evaluation of the problem as it stands,
// with no iteration. All empty when the reduced system is singular.
std::vector<std::vector<double>> BlockOptimizer::planeCovariances(
    const std::vector<std::size_t>& planes) {
    std::vector<std::vector<double>> out(planeBlocks.size());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (const std::size_t p : planes) {
        const std::size_t code = internal::blockCode(*this, internal::BlockKind::Plane, p);
        if (codeSize(code) > 0) {
            pairs.emplace_back(blockPosition[code], blockPosition[code]);
        }
    }
    if (pairs.empty()) {
        return out;
    }
    SparseLMSolver evaluation;
    evaluation.problem = this;
    evaluation.verbosity = 0;
    evaluation.maxIterations = 0;
    evaluation.tolerance = options.tolerance;
    evaluation.requestCovariance(pairs);
    if (!bundle_adjust(evaluation, nullptr)) {
        return out;
    }
    for (const std::size_t p : planes) {
        const std::size_t code = internal::blockCode(*this, internal::BlockKind::Plane, p);
        const std::size_t n = codeSize(code);
        if (n == 0) {
            continue;
        }
        const std::uint64_t i = blockPosition[code];
        const BlockRef cov = evaluation.covarianceBlock(i, i);
        if (cov.data != nullptr && cov.rows == n && cov.cols == n) {
            out[p].assign(cov.data, cov.data + n * n);
        }
    }
    return out;
}

// Writes the planes back into the block's sensors: plane rotations, and calibrations whose terms
// added by adaptive fitting are kept only where the block determines them (`before`: the planes'
// calibrations before the solve). Only a solve that converged adds terms: one stopped on its way
// holds changes that say nothing yet.
void BlockOptimizer::writeBackSensors(const std::vector<Calibration>& before) {
    CameraBlock& b = *block;
    std::vector<bool> hasPrior(planeBlocks.size(), false);
    for (const CalibrationPrior& prior : calibrationPriors) {
        hasPrior[static_cast<std::size_t>(prior.plane)] = true;
    }
    // The added terms of each plane: F (as requested and widened) XOR V (as requested), of them
    // those the plane block estimates (the projection uses).
    std::vector<std::int32_t> added(planeBlocks.size(), 0);
    std::vector<std::size_t> candidates;
    for (std::size_t s = 0; s < b.sensors.size(); ++s) {
        if (planeIndex[s] < 0 || !hasPrior[static_cast<std::size_t>(planeIndex[s])]) {
            continue;
        }
        const std::size_t p = static_cast<std::size_t>(planeIndex[s]);
        const BlockSensor& sensor = b.sensors[s];
        const std::int32_t V = sensor.fitFlags & internal::kCalibrationBitsMask;
        const std::int32_t F = requestedTerms(sensor) | kAdaptiveTerms;
        added[p] = converged ? (F ^ V) & planeBlocks[p].fitFlags : 0;
        if (added[p] != 0) {
            candidates.push_back(p);
        }
    }
    const std::vector<std::vector<double>> covariances = planeCovariances(candidates);
    for (std::size_t s = 0; s < b.sensors.size(); ++s) {
        if (planeIndex[s] < 0) {
            continue;
        }
        const std::size_t p = static_cast<std::size_t>(planeIndex[s]);
        BlockSensor& sensor = b.sensors[s];
        PlaneBlock& plane = planeBlocks[p];
        std::copy(plane.planeRotation, plane.planeRotation + 9, sensor.planeRotation);
        if (!hasPrior[p]) {
            sensor.calibration = plane.calibration;
            continue;
        }
        const std::int32_t V = sensor.fitFlags & internal::kCalibrationBitsMask;
        const std::int32_t F = requestedTerms(sensor) | kAdaptiveTerms;
        const std::int32_t extension =
            added[p] != 0 ? determinedAdditions(p, added[p], before[p], covariances[p]) : 0;
        const std::int32_t final = F & (V | extension);
        // The terms not estimated from now on keep their values from before the solve.
        Calibration result = plane.calibration;
        for (std::uint32_t n = 0; n < kPriorTerms; ++n) {
            if (!isSet(final, n)) {
                *result.parameter(n) = *before[p].parameter(n);
            }
        }
        sensor.calibration = result;
        sensor.fitFlags = final;
    }
}

// Stores each plane's calibration covariance, from the solver's covariance blocks, in its sensor.
void BlockOptimizer::storeCalibrationCovariances(SparseLMSolver& solver) {
    CameraBlock& b = *block;
    for (std::size_t s = 0; s < b.sensors.size(); ++s) {
        if (planeIndex[s] < 0) {
            continue;
        }
        BlockSensor& sensor = b.sensors[s];
        sensor.covarianceParams.clear();
        sensor.covariance.clear();
        const std::size_t p = static_cast<std::size_t>(planeIndex[s]);
        const std::size_t code = internal::blockCode(*this, internal::BlockKind::Plane, p);
        if (codeSize(code) == 0) {
            continue;
        }
        const PlaneBlock& plane = planeBlocks[p];
        std::vector<std::int32_t> ids;
        for (std::uint32_t n = 0; n < 27; ++n) {
            if (isSet(plane.fitFlags, n)) {
                ids.push_back(static_cast<std::int32_t>(n));
            }
        }
        const std::uint64_t i = blockPosition[code];
        const BlockRef cov = solver.covarianceBlock(i, i);
        const std::size_t expected = ids.size() + (plane.planeRotationFixed ? 0 : 3);
        if (cov.data == nullptr || cov.rows != cov.cols || cov.rows != expected) {
            continue;
        }
        sensor.covarianceParams = ids;
        for (std::size_t r = 0; r < ids.size(); ++r) {
            for (std::size_t c = 0; c < ids.size(); ++c) {
                sensor.covariance.push_back(cov.data[r * cov.cols + c]);
            }
        }
    }
}

bool BlockOptimizer::solve(const BundleOptions& opts, Progress* progress) {
    if (!fill(opts, false)) {
        return false;
    }
    CameraBlock& b = *block;
    SparseLMSolver solver;
    solver.problem = this;
    solver.verbosity = options.verbosity;
    solver.maxIterations = options.maxIterations;
    solver.tolerance = options.tolerance;
    if (options.calibrationCovariance) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
        for (std::size_t p = 0; p < planeBlocks.size(); ++p) {
            const std::size_t code = internal::blockCode(*this, internal::BlockKind::Plane, p);
            if (codeSize(code) > 0) {
                const std::uint64_t i = blockPosition[code];
                pairs.emplace_back(i, i);
            }
        }
        solver.requestCovariance(pairs);
    }
    // The planes' calibrations before the solve, for the adaptive significance test.
    std::vector<Calibration> before(planeBlocks.size());
    for (std::size_t p = 0; p < planeBlocks.size(); ++p) {
        before[p] = planeBlocks[p].calibration;
    }
    if (!bundle_adjust(solver, progress)) {
        return false;
    }
    sigma0 = solver.sigma0();
    converged = solver.converged;

    for (std::size_t a = 0; a < b.antennas.size(); ++a) {
        if (antennaIndex[a] >= 0) {
            const AntennaBlock& block = antennaBlocks[static_cast<std::size_t>(antennaIndex[a])];
            std::copy(block.location, block.location + 3, b.antennas[a].location);
            std::copy(block.rotation, block.rotation + 9, b.antennas[a].rotation);
        }
    }
    writeBackSensors(before);
    for (std::size_t s = 0; s < b.stations.size(); ++s) {
        if (stationIndex[s] >= 0) {
            const StationBlock& st = stationBlocks[static_cast<std::size_t>(stationIndex[s])];
            std::copy(st.centre, st.centre + 3, b.stations[s].position);
        }
    }
    for (std::size_t c = 0; c < b.cameras.size(); ++c) {
        if (cameraIndex[c] >= 0) {
            const OrientationBlock& o = orientationBlocks[static_cast<std::size_t>(cameraIndex[c])];
            std::copy(o.rotation, o.rotation + 9, b.cameras[c].rotation);
        }
    }
    for (std::size_t m = 0; m < b.markers.size(); ++m) {
        if (markerIndex[m] >= 0) {
            const MarkerBlock& mb = markerBlocks[static_cast<std::size_t>(markerIndex[m])];
            std::copy(mb.position, mb.position + 3, b.markers[m].position);
        }
    }
    if (options.calibrationCovariance) {
        storeCalibrationCovariances(solver);
    }
    return true;
}

bool BlockOptimizer::solveLimited(const BundleOptions& opts, Progress* progress) {
    BundleOptions limitedOptions = opts;
    limitedOptions.adaptiveFitting = false;
    limitedOptions.calibrationCovariance = false;
    if (!fill(limitedOptions, true)) {
        return false;
    }
    SparseLMSolver solver;
    solver.problem = this;
    solver.verbosity = options.verbosity;
    solver.maxIterations = options.maxIterations;
    solver.tolerance = options.tolerance;
    if (!bundle_adjust(solver, progress)) {
        return false;
    }
    sigma0 = solver.sigma0();
    converged = solver.converged;
    CameraBlock& b = *block;
    if (b.hasRotation) {
        std::copy(similarity.rotation, similarity.rotation + 9, b.rotation);
    }
    if (b.hasScale) {
        b.scale = similarity.scale;
    }
    if (b.hasTranslation) {
        std::copy(similarity.translation, similarity.translation + 3, b.translation);
    }
    for (std::size_t a = 0; a < b.antennas.size(); ++a) {
        if (antennaIndex[a] >= 0) {
            const AntennaBlock& block = antennaBlocks[static_cast<std::size_t>(antennaIndex[a])];
            std::copy(block.location, block.location + 3, b.antennas[a].location);
            std::copy(block.rotation, block.rotation + 9, b.antennas[a].rotation);
        }
    }
    for (std::size_t m = 0; m < b.markers.size(); ++m) {
        if (markerIndex[m] >= 0) {
            const MarkerBlock& mb = markerBlocks[static_cast<std::size_t>(markerIndex[m])];
            std::copy(mb.position, mb.position + 3, b.markers[m].position);
        }
    }
    return true;
}

}  // namespace SFM
}  // namespace orb
