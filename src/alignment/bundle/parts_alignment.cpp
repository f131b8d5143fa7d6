/*
 * Brings parts that observe shared points into one frame, growing outwards from a reference part.
 * Aligned parts vote on consensus point positions, each part is fitted to those positions by a
 * similarity, and parts not yet aligned join once their fit succeeds. optimize alternates refine
 * and addParts until no part joins, then re-expresses the matrices relative to the reference. The
 * matrices, the points and their validity flags are the state these steps share.
 */
#include "alignment/bundle/parts_alignment.h"

#include "alignment/bundle/internal/parts_frame.h"

#include <cmath>
#include <ostream>

#include "foundation/log.h"
#include "numeric/rotation.h"
#include "numeric/similarity_transform.h"

namespace orb {

namespace {

// Number of refinement passes between two attempts to add parts.
constexpr int kRefinePasses = 5;

// Homogeneous product with division by the fourth component.
vector3<double> apply(const Matrix4x4& M, const double* p) {
    // Equals 1 when the bottom row is 0, 0, 0, 1, and the division then changes nothing.
    const double w = M(3, 0) * p[0] + M(3, 1) * p[1] + M(3, 2) * p[2] + M(3, 3);
    return {(M(0, 0) * p[0] + M(0, 1) * p[1] + M(0, 2) * p[2] + M(0, 3)) / w,
            (M(1, 0) * p[0] + M(1, 1) * p[1] + M(1, 2) * p[2] + M(1, 3)) / w,
            (M(2, 0) * p[0] + M(2, 1) * p[1] + M(2, 2) * p[2] + M(2, 3)) / w};
}

}  // namespace

namespace internal {

bool changeToReferenceFrame(std::vector<PartsAlignment::Part>& parts, std::size_t reference) {
    Matrix4x4 inverse;
    // The inverse is tested completely before any part is written, which is what leaves the parts
    // unchanged on failure.
    if (!invert(parts[reference].matrix, inverse)) {
        return false;
    }
    for (const double v : inverse.m) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    for (PartsAlignment::Part& part : parts) {
        // The inverse is held separately, so overwriting the reference's own matrix midway does
        // not affect the parts after it. Parts that are not aligned are multiplied too.
        part.matrix = inverse * part.matrix;
    }
    return true;
}

}  // namespace internal

PartsAlignment::PartsAlignment(std::size_t partCount, std::size_t pointCount)
    : parts(partCount), points(pointCount), pointValid(pointCount, 0) {}

// Averages where the aligned parts place each point: 1.0 and 1.2 along an axis give 1.1. A point
// that no aligned part observes is marked invalid and keeps its old coordinates, so check
// pointValid before reading it. Observation indices must be within the point list.
void PartsAlignment::computePoints() {
    std::vector<vector3<double>> sum(points.size());
    std::vector<std::size_t> count(points.size(), 0);
    for (const Part& part : parts) {
        if (!part.aligned) {
            continue;
        }
        for (const Observation& o : part.observations) {
            sum[static_cast<std::size_t>(o.point)] += apply(part.matrix, o.position);
            ++count[static_cast<std::size_t>(o.point)];
        }
    }
    for (std::size_t p = 0; p < points.size(); ++p) {
        if (count[p] != 0) {
            points[p] = sum[p] * (1.0 / static_cast<double>(count[p]));
            pointValid[p] = 1;
        } else {
            pointValid[p] = 0;
        }
    }
}

namespace {

// Fits the part to the valid consensus points; adds its squared residuals and pair count.
bool fitPart(PartsAlignment::Part& part, const std::vector<vector3<double>>& points,
             const std::vector<unsigned char>& valid, bool fitScale, double& error,
             std::size_t& pairs) {
    // Flat x, y, z triples; entry i of both lists belongs to the same point.
    std::vector<double> source, target;
    for (const PartsAlignment::Observation& o : part.observations) {
        const std::size_t p = static_cast<std::size_t>(o.point);
        if (valid[p] != 0) {
            source.insert(source.end(), o.position, o.position + 3);
            target.insert(target.end(), {points[p].x, points[p].y, points[p].z});
        }
    }
    const std::size_t n = source.size() / 3;
    if (n == 0) {
        part.refusal = SimilarityRefusal::TooFewPoints;
        return false;
    }
    // Fitting into a local matrix keeps the part's previous one when the estimate is refused. The
    // error and pair totals are likewise only touched on success.
    Matrix4x4 M;
    if (!estimateSimilarity(M.m, source.data(), target.data(), n, nullptr, fitScale, nullptr,
                            &part.refusal)) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const vector3<double> q = apply(M, &source[3 * i]);
        const vector3<double> t(target[3 * i], target[3 * i + 1], target[3 * i + 2]);
        error += (q - t).norm2();
    }
    pairs += n;
    part.matrix = M;
    return true;
}

}  // namespace

// Fits the remaining parts to the points left by the last refine. The points are not recomputed
// here, so a part that joins cannot influence the others in the same round, and their order does
// not matter.
std::size_t PartsAlignment::addParts() {
    double error = 0;
    std::size_t pairs = 0, added = 0;
    for (Part& part : parts) {
        if (!part.aligned && fitPart(part, points, pointValid, fitScale, error, pairs)) {
            part.aligned = true;
            ++added;
        }
    }
    // Avoids dividing by zero when nothing was fitted. The log shows the root mean square: 0.04
    // over 4 pairs prints 0.1.
    const double mean = pairs != 0 ? error / static_cast<double>(pairs) : error;
    if (added > 0 && verbose != 0) {
        logOut() << "adding " << added << " parts, " << std::sqrt(mean) << " error" << std::endl;
    }
    return added;
}

void PartsAlignment::refine() {
    for (int pass = 0; pass < kRefinePasses; ++pass) {
        // Points are fixed before the fits, so the parts of one pass are all fitted to the same
        // targets.
        computePoints();
        double error = 0;
        std::size_t pairs = 0;
        for (Part& part : parts) {
            if (part.aligned) {
                (void)fitPart(part, points, pointValid, fitScale, error,
                              pairs);  // keeps on failure
            }
        }
        const double mean = pairs != 0 ? error / static_cast<double>(pairs) : error;
        if (verbose != 0) {
            logOut() << "optimize: " << pairs << " points, " << std::sqrt(mean) << " error"
                     << std::endl;
        }
    }
}

// The reference must be a valid index. The loop ends because a repeat requires at least one newly
// aligned part and none loses that state, so there are at most as many rounds as parts. Parts that
// could not be fitted stay unaligned without making the result false.
bool PartsAlignment::optimize(std::size_t reference) {
    for (Part& part : parts) {
        part.aligned = false;
    }
    std::fill(pointValid.begin(), pointValid.end(), 0);
    // The identity gives the first consensus points: the reference's own observations, in its own
    // frame.
    parts[reference].matrix = Matrix4x4::identity();
    parts[reference].aligned = true;
    do {
        refine();  // its first pass computes the points
    } while (addParts() > 0);
    // The reference drifted during the refinement: express everything in its frame.
    return internal::changeToReferenceFrame(parts, reference);
}

// Leaves out untouched when the index is out of range or the part never joined.
bool PartsAlignment::transform(std::size_t part, Matrix4x4& out) const {
    if (part >= parts.size() || !parts[part].aligned) {
        return false;
    }
    out = parts[part].matrix;
    return true;
}

}  // namespace orb
