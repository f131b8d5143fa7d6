/*
 * Numbers the parameter blocks and residuals of a bundle adjustment and applies solver steps to
 * the blocks. The records sit in one vector per kind, and a flat number is turned into a kind and
 * an index by walking the counts in a fixed order. buildBlockOrder turns the free blocks into the
 * solver's order, and has to run again when blocks are added, fixed or freed, because blockSize
 * reads the stored order. The size functions and the update functions are pairs: both must agree
 * on how many step entries a block takes. Rotations, distant points and directions get steps of
 * their own minimal form.
 */
#include "alignment/bundle/block_optimizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

#include "alignment/bundle/internal/block_math.h"
#include "alignment/bundle/internal/block_numbering.h"
#include "alignment/bundle/internal/block_view.h"
#include "alignment/bundle/internal/residual_numbering.h"
#include "numeric/rotation.h"

namespace orb {
namespace SFM {

namespace {

// Radius scale of the finite point parameterisation.
constexpr double kPointScale = 1000.0;
// Lengths below this count as zero in the direction and sphere constructions.
constexpr double kTinyLength = 1e-20;

// Cross-product matrices [e_k]x of the unit axes.
constexpr double kAxisCross[3][9] = {
    {0, 0, 0, 0, 0, -1, 0, 1, 0},
    {0, 0, 1, 0, 0, 0, -1, 0, 0},
    {0, -1, 0, 1, 0, 0, 0, 0, 0},
};

// A vector shorter than kTinyLength becomes exactly zero, so callers get a zero result instead of
// a division by almost nothing.
void normaliseOrZero(double* v) {
    const double n = std::sqrt(internal::dot3(v, v));
    if (n < kTinyLength) {
        v[0] = v[1] = v[2] = 0;
    } else {
        v[0] /= n;
        v[1] /= n;
        v[2] /= n;
    }
}

// out is written while a and b are still being read, so it must not overlap either of them.
void cross(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

// The derivatives are taken at a zero increment, with the increment on the right of R: column set
// k is R times the cross matrix of axis k. They go stale as soon as R changes, which is why the
// update functions call this straight after applyRotationIncrement.
void computeRotationDerivatives(const double* R, RotationDerivatives& out) {
    for (int k = 0; k < 3; ++k) {
        internal::mat3Mul(R, kAxisCross[k], out.d[k]);
    }
}

// The order of the factors and their place on the right of R must match
// computeRotationDerivatives, or the solver would step along different axes than it linearised.
void applyRotationIncrement(double* R, double a, double b, double c) {
    const Matrix3x3 inc = rotationX(a) * rotationY(b) * rotationZ(c);
    // R is an input of the product, so the result passes through a buffer before it overwrites R.
    double out[9];
    internal::mat3Mul(R, inc.m, out);
    std::copy(out, out + 9, R);
}

// Squeezes all of space into a ball: |y| = K atan(|X| / K) with K = kPointScale, so |y| stays
// below about 1570.8. A point at distance 1000 gets |y| = 785.4, while one near the origin hardly
// changes.
void pointToParameter(const double* X, double* y) {
    const double r = std::sqrt(internal::dot3(X, X)) / kPointScale;
    // The ratio tends to 1 at the origin, where the quotient itself would be 0 / 0.
    const double ratio = r == 0 ? 1.0 : std::atan(r) / r;
    for (int k = 0; k < 3; ++k) {
        y[k] = X[k] * ratio;
    }
}

// Inverse of pointToParameter, for |y| below K pi / 2, about 1570.8. The distance grows without
// bound towards that limit, and past it the tangent changes sign.
void parameterToPoint(const double* y, double* X) {
    const double r = std::sqrt(internal::dot3(y, y)) / kPointScale;
    const double ratio = r == 0 ? 1.0 : std::tan(r) / r;
    for (int k = 0; k < 3; ++k) {
        X[k] = y[k] * ratio;
    }
}

// columns[k] receives the derivative of X by y[k]. The point comes in as X, and its parameter is
// worked out here first.
void pointDerivatives(const double* X, double columns[3][3]) {
    // X = g(|y|) y with g(r) = K tan(r/K) / r, so dX/dy = g I + (g'(r) / r) y y^T.
    double y[3];
    pointToParameter(X, y);
    const double r = std::sqrt(internal::dot3(y, y));
    const double u = r / kPointScale;
    double g, gOverR;
    // Near the origin the closed form of gOverR divides a difference of nearly equal numbers by
    // r^3, and at r = 0 it is 0 / 0. The series takes over below |y| = 0.1.
    if (u < 1e-4) {
        // Series of tan about 0: g = 1 + u^2/3 + 2u^4/15, g'/r = (2/3 + 8u^2/15) / K^2.
        g = 1 + u * u / 3 + 2 * u * u * u * u / 15;
        gOverR = (2.0 / 3.0 + 8 * u * u / 15) / (kPointScale * kPointScale);
    } else {
        const double t = std::tan(u);
        const double sec2 = 1 + t * t;
        g = t / u;
        gOverR = (sec2 * r - kPointScale * t) / (r * r * r);
    }
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) {
            columns[k][i] = (i == k ? g : 0.0) + gOverR * y[i] * y[k];
        }
    }
}

// Makes u and v unit vectors perpendicular to d and to each other. Crossing with the axis least
// aligned with d keeps the product well away from zero. For d = (0, 0, 5) the axis is x, which
// gives v = (0, -1, 0) and u = (1, 0, 0). A zero d gives zero tangents.
void directionTangents(const double* d, double* u, double* v) {
    double n[3] = {d[0], d[1], d[2]};
    normaliseOrZero(n);
    // The axis of the smallest absolute component.
    int axis = std::abs(n[0]) > std::abs(n[1]) ? 1 : 0;
    if (std::abs(n[axis]) > std::abs(n[2])) {
        axis = 2;
    }
    double e[3] = {0, 0, 0};
    e[axis] = 1;
    cross(e, n, v);
    normaliseOrZero(v);
    cross(n, v, u);
}

// Moves d within its tangent plane and scales it back to unit length. d should come in at unit
// length, because the tangents are unit vectors and the same step turns a longer vector by a
// smaller angle.
void applyDirectionStep(double* d, double d0, double d1) {
    double u[3], v[3];
    directionTangents(d, u, v);
    for (int k = 0; k < 3; ++k) {
        d[k] = d[k] + u[k] * d0 + v[k] * d1;
    }
    normaliseOrZero(d);
}

// The centre stays where it is: its present distance from the anchor becomes the radius that later
// station steps preserve.
void placeOnSphere(StationBlock& s, const double* anchor) {
    s.onSphere = true;
    std::copy(anchor, anchor + 3, s.anchor);
    double n[3] = {s.centre[0] - anchor[0], s.centre[1] - anchor[1], s.centre[2] - anchor[2]};
    s.radius = std::sqrt(internal::dot3(n, n));
    directionTangents(n, s.tangentU, s.tangentV);
}

// Writes yaw, pitch and roll in degrees. Yaw runs from 0 up to 360, pitch from -90 to 90.
void rotationAngles(const double* M, double* ypr) {
    constexpr double deg = 57.29577951308232;
    const double m21 = M[7];
    double pitch;
    // Rounding can push the element slightly past 1 in size, where asin would return NaN.
    if (m21 >= 1) {
        pitch = 90;
    } else if (m21 <= -1) {
        pitch = -90;
    } else {
        pitch = std::asin(m21) * deg;
    }
    double roll, theta;
    // Near a pitch of 90 degrees either way, from about 87.4 on, yaw and roll turn about almost
    // the same axis. Roll is then set to 0 and yaw takes the whole turn.
    if (std::abs(m21) > 0.999) {
        roll = 0;
        theta = std::atan2(M[3], M[0]);
    } else {
        roll = std::atan2(-M[6], M[8]) * deg;
        theta = std::atan2(-M[1], M[4]);
    }
    // Keeps theta at or below zero, so the negated yaw is not negative: theta = pi / 2 becomes -3
    // pi / 2 and yaw 270.
    if (theta > 0) {
        theta -= 2 * M_PI;
    }
    ypr[0] = -theta * deg;
    ypr[1] = pitch;
    ypr[2] = roll;
}

// G is the derivative of M by one parameter, and out is in degrees per unit of it. This is the
// chain rule through the asin and the two-argument arctangents of rotationAngles; the 2 pi shift
// is constant and drops out. A zero denominator gives a zero derivative.
void rotationAngleDerivatives(const double* M, const double* G, double* out) {
    constexpr double deg = 57.29577951308232;
    const double yawDen = M[1] * M[1] + M[4] * M[4];
    const double pitchDen = std::sqrt(std::max(0.0, 1 - M[7] * M[7]));
    const double rollDen = M[6] * M[6] + M[8] * M[8];
    out[0] = yawDen > 0 ? deg * (G[1] * M[4] - G[4] * M[1]) / yawDen : 0.0;
    out[1] = pitchDen > 0 ? deg * G[7] / pitchDen : 0.0;
    out[2] = rollDen > 0 ? deg * (G[8] * M[6] - G[6] * M[8]) / rollDen : 0.0;
}

std::int32_t fittableCalibrationTerms(const Calibration& c) {
    // (1 << (n + 1)) - 1 sets bits 0 to n. The pinhole mask therefore ends at b2, the Brown mask
    // covers what follows up to s2, and the correction mask takes the rest of
    // kCalibrationBitsMask.
    constexpr std::int32_t kPinholeTerms = (1 << (kParamB2 + 1)) - 1;  // f, cx, cy, b1, b2
    constexpr std::int32_t kBrownTerms = ((1 << (kParamS2 + 1)) - 1) & ~kPinholeTerms;
    constexpr std::int32_t kCorrectionTerms =
        internal::kCalibrationBitsMask & ~(kBrownTerms | kPinholeTerms);
    // p3 and p4 only scale the decentering terms: without p1 and p2 they have no effect.
    constexpr std::int32_t kDecenteringScaleTerms = (1 << kParamP3) | (1 << kParamP4);
    switch (c.type) {
        case Calibration::ideal:
            return kPinholeTerms;
        case Calibration::frame:
        case Calibration::fisheye:
        case Calibration::equisolid_fisheye: {
            std::int32_t brown = c.hasDistortion ? kBrownTerms : 0;
            if (c.p1 == 0 && c.p2 == 0) {
                brown &= ~kDecenteringScaleTerms;
            }
            return kPinholeTerms | brown | (c.hasResidualCorrection ? kCorrectionTerms : 0);
        }
        default:
            // The panoramic projections come without calibration derivatives.
            return 0;
    }
}

// Keeps the address of b, so b has to outlive the optimizer. The similarity starts free, with
// seven unknowns.
BlockOptimizer::BlockOptimizer(CameraBlock& b) : block(&b) {
    similarity.rotationFixed = similarity.translationFixed = similarity.scaleFixed = false;
}

BlockOptimizer::~BlockOptimizer() = default;

// A size of 0 means that the block has nothing to solve for, and buildBlockOrder leaves such a
// code out.
std::size_t BlockOptimizer::codeSize(std::size_t code) const {
    const internal::BlockSlot slot = internal::blockSlot(*this, code);
    switch (slot.kind) {
        case internal::BlockKind::Similarity:
            return internal::similaritySize(similarity);
        case internal::BlockKind::Antenna:
            return internal::antennaSize(antennaBlocks[slot.index]);
        case internal::BlockKind::Plane:
            return internal::planeSize(planeBlocks[slot.index]);
        case internal::BlockKind::Station:
            return internal::stationSize(stationBlocks[slot.index]);
        case internal::BlockKind::Orientation:
            return internal::orientationSize(orientationBlocks[slot.index]);
        case internal::BlockKind::Marker:
            return internal::markerSize(markerBlocks[slot.index]);
        case internal::BlockKind::None:
            break;
    }
    return 0;
}

// Sorts the free blocks by a key that puts shared blocks first and each orientation next to its
// station. With two stations, their keys are 3 and 5, their orientations get 4 and 6, and the
// markers get 7.
void BlockOptimizer::buildBlockOrder() {
    const std::size_t S = stationBlocks.size();
    const std::size_t codes = internal::blockCodeCount(*this);
    std::vector<std::pair<std::size_t, std::size_t>> keyed;  // (key, code)
    for (std::size_t code = 0; code < codes; ++code) {
        if (codeSize(code) == 0) {
            continue;
        }
        const internal::BlockSlot slot = internal::blockSlot(*this, code);
        std::size_t key;
        switch (slot.kind) {
            case internal::BlockKind::Similarity:
                key = 0;
                break;
            case internal::BlockKind::Antenna:
                key = 1;
                break;
            case internal::BlockKind::Plane:
                key = 2;
                break;
            case internal::BlockKind::Station:
                key = 2 * slot.index + 3;
                break;
            case internal::BlockKind::Orientation: {
                const std::int32_t s = orientationBlocks[slot.index].station;
                // An orientation without a station has a negative index, which must be caught
                // before the cast to an unsigned type; it is sorted with the planes.
                key = s >= 0 ? 2 * static_cast<std::size_t>(s) + 4 : 2;
                break;
            }
            default:
                key = 2 * S + 3;  // markers last
                break;
        }
        keyed.emplace_back(key, code);
    }
    // Pairs compare by key and then by code, so blocks with equal keys keep their numbering order.
    std::stable_sort(keyed.begin(), keyed.end());
    blockOrder.clear();
    // Codes left out of the order keep position 0, which is also the first block's position. Check
    // codeSize before relying on an entry.
    blockPosition.assign(codes, 0);
    stepOffset_.clear();
    reducedParameters_ = 0;
    for (const auto& [key, code] : keyed) {
        blockPosition[code] = blockOrder.size();
        blockOrder.push_back(code);
        // The offset is stored before the size is added: sizes 7, 6 and 3 get offsets 0, 7 and 13,
        // with 16 parameters in total.
        stepOffset_.push_back(reducedParameters_);
        reducedParameters_ += codeSize(code);
    }
}

std::size_t BlockOptimizer::reducedBlockCount() const {
    return blockOrder.size();
}

std::size_t BlockOptimizer::eliminatedBlockCount() const {
    return finitePoints.size() + directionPoints.size();
}

// b counts the ordered blocks first, then the finite points with three parameters, then the
// direction points with two. A number past the end has size 0.
std::size_t BlockOptimizer::blockSize(std::size_t b) const {
    const std::size_t R = blockOrder.size();
    if (b < R) {
        return codeSize(blockOrder[b]);
    }
    b -= R;
    if (b < finitePoints.size()) {
        return 3;
    }
    return b - finitePoints.size() < directionPoints.size() ? 2 : 0;
}

std::size_t BlockOptimizer::residualSize(std::size_t r) const {
    const internal::ResidualSlot slot = internal::residualSlot(*this, r);
    switch (slot.kind) {
        case internal::ResidualKind::AntennaPrior:
            return 6;
        // A calibration prior has one component per free parameter of its plane, so its size
        // follows the fit flags and the rotation flag. The plane index must be valid.
        case internal::ResidualKind::CalibrationPrior: {
            const std::int32_t plane = calibrationPriors[slot.index].plane;
            return internal::planeSize(planeBlocks[static_cast<std::size_t>(plane)]);
        }
        case internal::ResidualKind::LocationReference:
        case internal::ResidualKind::RotationReference:
        case internal::ResidualKind::MarkerReference:
            return 3;
        case internal::ResidualKind::MarkerProjection:
            return 2;
        case internal::ResidualKind::ScaleBar:
            return 1;
        case internal::ResidualKind::None:
            break;
    }
    return 0;
}

// The size is two whichever pair is asked for.
std::size_t BlockOptimizer::pairResidualSize(std::size_t, std::size_t) const {
    return 2;
}

std::size_t BlockOptimizer::residualList(std::vector<std::size_t>& out) const {
    const std::size_t n = internal::residualCount(*this);
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = i;
    }
    return n;
}

// e counts from the first eliminated point, unlike the b of blockSize, which counts the ordered
// blocks before it. The results are positions in the block's observation array, not numbers for
// residualSlot.
void BlockOptimizer::residualsOfBlock(std::size_t e, std::vector<std::size_t>& out) const {
    out.clear();
    std::uint32_t pointIndex;
    if (e < finitePoints.size()) {
        pointIndex = finitePoints[e];
    } else if (e - finitePoints.size() < directionPoints.size()) {
        pointIndex = directionPoints[e - finitePoints.size()];
    } else {
        return;
    }
    const std::uint32_t track = block->points[pointIndex].track;
    // The observations of a track lie side by side, from its own offset up to the next track's, so
    // ofs needs one entry more than there are tracks.
    for (std::uint64_t o = block->ofs[track]; o < block->ofs[track + 1]; ++o) {
        // Observations in images with a negative index are passed over.
        if (imageIndex[block->obs[o].image] >= 0) {
            out.push_back(static_cast<std::size_t>(o));
        }
    }
}

}  // namespace SFM

namespace internal {

namespace {

// Record counts of the residual kinds, in numbering order.
std::array<std::size_t, static_cast<std::size_t>(ResidualKind::None)> residualKindCounts(
    const SFM::BlockOptimizer& o) {
    // The order here must follow the enumerators of ResidualKind, because residualSlot casts a
    // position in this array to the kind.
    return {o.antennaPriors.size(),      o.calibrationPriors.size(), o.locationReferences.size(),
            o.rotationReferences.size(), o.markerReferences.size(),  o.markerProjections.size(),
            o.scaleBars.size()};
}

// Block counts of the kinds, in numbering order.
std::array<std::size_t, static_cast<std::size_t>(BlockKind::None)> blockKindCounts(
    const SFM::BlockOptimizer& o) {
    // The similarity is a single member, not a vector, so it counts as one block and holds code 0.
    // The rest must follow the order of BlockKind.
    return {1,
            o.antennaBlocks.size(),
            o.planeBlocks.size(),
            o.stationBlocks.size(),
            o.orientationBlocks.size(),
            o.markerBlocks.size()};
}

}  // namespace

// Takes off the count of each kind until the rest falls inside one. With counts 2, 0 and 3 first,
// r = 3 leaves 1 after the antenna priors, skips the empty kind and becomes location reference 1.
// A number past the end gives a default slot.
ResidualSlot residualSlot(const SFM::BlockOptimizer& o, std::size_t r) {
    const auto counts = residualKindCounts(o);
    for (std::size_t k = 0; k < counts.size(); ++k) {
        if (r < counts[k]) {
            return {static_cast<ResidualKind>(k), r};
        }
        r -= counts[k];
    }
    return {};
}

std::size_t residualCount(const SFM::BlockOptimizer& o) {
    std::size_t n = 0;
    for (const std::size_t count : residualKindCounts(o)) {
        n += count;
    }
    return n;
}

BlockSlot blockSlot(const SFM::BlockOptimizer& o, std::size_t code) {
    const auto counts = blockKindCounts(o);
    for (std::size_t k = 0; k < counts.size(); ++k) {
        if (code < counts[k]) {
            return {static_cast<BlockKind>(k), code};
        }
        code -= counts[k];
    }
    return {};
}

// Inverse of blockSlot: adds the counts of the kinds before this one. With two antennas and three
// planes, station 1 gets code 1 + 2 + 3 + 1 = 7. The index is not checked, and one too large would
// land in the next kind.
std::size_t blockCode(const SFM::BlockOptimizer& o, BlockKind kind, std::size_t index) {
    const auto counts = blockKindCounts(o);
    std::size_t code = index;
    for (std::size_t k = 0; k < static_cast<std::size_t>(kind) && k < counts.size(); ++k) {
        code += counts[k];
    }
    return code;
}

std::size_t blockCodeCount(const SFM::BlockOptimizer& o) {
    std::size_t n = 0;
    for (const std::size_t count : blockKindCounts(o)) {
        n += count;
    }
    return n;
}

// The sum must equal the number of entries that updateSimilarity reads, up to 3 + 1 + 3 = 7.
std::size_t similaritySize(const SFM::SimilarityBlock& b) {
    return (b.rotationFixed ? 0 : 3) + (b.scaleFixed ? 0 : 1) + (b.translationFixed ? 0 : 3);
}

std::size_t antennaSize(const SFM::AntennaBlock& b) {
    return b.fixed ? 0 : 6;
}

// Counts one parameter per set flag inside the mask, plus three for a free rotation: three flags
// and a free rotation give 6.
std::size_t planeSize(const SFM::PlaneBlock& b) {
    return static_cast<std::size_t>(
               std::popcount(static_cast<std::uint32_t>(b.fitFlags & kCalibrationBitsMask))) +
           (b.planeRotationFixed ? 0 : 3);
}

// On the sphere a station has only its two tangent directions left, as the radius is held.
std::size_t stationSize(const SFM::StationBlock& b) {
    return b.fixed ? 0 : (b.onSphere ? 2 : 3);
}

std::size_t orientationSize(const SFM::OrientationBlock& b) {
    return b.fixed ? 0 : 3;
}

// A marker at infinity is a direction, which has two degrees of freedom.
std::size_t markerSize(const SFM::MarkerBlock& b) {
    return b.fixed ? 0 : (b.infinite ? 2 : 3);
}

// The step holds only the free parts, in the order rotation, scale, translation, and s moves past
// each one used. With the rotation fixed, s[0] is the scale and s[1] to s[3] the translation.
void updateSimilarity(SFM::SimilarityBlock& b, const double* s) {
    if (!b.rotationFixed) {
        SFM::applyRotationIncrement(b.rotation, s[0], s[1], s[2]);
        SFM::computeRotationDerivatives(b.rotation, b.rotationDerivatives);
        s += 3;
    }
    if (!b.scaleFixed) {
        b.scale += s[0];
        s += 1;
    }
    if (!b.translationFixed) {
        for (int k = 0; k < 3; ++k) {
            b.translation[k] += s[k];
        }
    }
}

// The location comes first and the rotation second, the reverse of the similarity's layout.
void updateAntenna(SFM::AntennaBlock& b, const double* s) {
    if (b.fixed) {
        return;
    }
    for (int k = 0; k < 3; ++k) {
        b.location[k] += s[k];
    }
    SFM::applyRotationIncrement(b.rotation, s[3], s[4], s[5]);
    SFM::computeRotationDerivatives(b.rotation, b.rotationDerivatives);
}

void updatePlane(SFM::PlaneBlock& b, const double* s) {
    const std::uint32_t flags = static_cast<std::uint32_t>(b.fitFlags & kCalibrationBitsMask);
    for (std::uint32_t n = 0; n < 27; ++n) {
        // The step is packed, with one entry per set flag in ascending bit order. If only bits 0
        // and 2 are set, s[0] goes to parameter 0 and s[1] to parameter 2, and the rotation then
        // starts at the next entry.
        if ((flags >> n) & 1u) {
            *b.calibration.parameter(n) += *s++;
        }
    }
    if (!b.planeRotationFixed) {
        SFM::applyRotationIncrement(b.planeRotation, s[0], s[1], s[2]);
        SFM::computeRotationDerivatives(b.planeRotation, b.rotationDerivatives);
    }
}

// A free station adds its step directly. One on a sphere moves in its tangent plane and is then
// pulled back to the stored radius.
void updateStation(SFM::StationBlock& b, const double* s) {
    if (b.fixed) {
        return;
    }
    if (!b.onSphere) {
        for (int k = 0; k < 3; ++k) {
            b.centre[k] += s[k];
        }
        return;
    }
    // d is the moved centre as seen from the anchor. With radius 10, an offset of (10, 0, 0) and a
    // tangent move of 7.5 along y, its length is 12.5, and scaling by 10 / 12.5 gives (8, 6, 0).
    double d[3];
    for (int k = 0; k < 3; ++k) {
        d[k] = b.centre[k] + b.tangentU[k] * s[0] + b.tangentV[k] * s[1] - b.anchor[k];
    }
    const double len = std::sqrt(dot3(d, d));
    for (int k = 0; k < 3; ++k) {
        // Without a usable direction there is nothing to scale, and the centre is put on the
        // anchor.
        b.centre[k] =
            len < kTinyLengthForStations ? b.anchor[k] : b.anchor[k] + d[k] / len * b.radius;
    }
    // The tangents belong to the old centre. They are rebuilt here so that the next step starts in
    // the plane touching the sphere at the new one.
    double n[3] = {b.centre[0] - b.anchor[0], b.centre[1] - b.anchor[1], b.centre[2] - b.anchor[2]};
    SFM::directionTangents(n, b.tangentU, b.tangentV);
}

void updateOrientation(SFM::OrientationBlock& b, const double* s) {
    if (b.fixed) {
        return;
    }
    SFM::applyRotationIncrement(b.rotation, s[0], s[1], s[2]);
    SFM::computeRotationDerivatives(b.rotation, b.rotationDerivatives);
}

// A finite marker takes its step in the squeezed parameter, not in space, so the same step carries
// a distant marker further. At distance 1000 a small outward step counts double, since the factor
// is 1 + (|X| / K)^2.
void updateMarker(SFM::MarkerBlock& b, const double* s) {
    if (b.fixed) {
        return;
    }
    if (b.infinite) {
        SFM::applyDirectionStep(b.position, s[0], s[1]);
        return;
    }
    double y[3];
    SFM::pointToParameter(b.position, y);
    for (int k = 0; k < 3; ++k) {
        y[k] += s[k];
    }
    SFM::parameterToPoint(y, b.position);
}

}  // namespace internal
// The number is matched, not cast, so an unknown one such as 7 becomes None and cannot travel on
// as a value without an enumerator.
RobustKind robustKindFromNumber(std::int32_t number) {
    switch (number) {
        case static_cast<std::int32_t>(RobustKind::Huber):
            return RobustKind::Huber;
        case static_cast<std::int32_t>(RobustKind::Cauchy):
            return RobustKind::Cauchy;
        default:
            // The residuals apply no robust loss for any number but 1 and 2.
            return RobustKind::None;
    }
}

}  // namespace orb
