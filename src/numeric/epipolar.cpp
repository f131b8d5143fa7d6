/*
 * Builds a fundamental matrix from two projection matrices and sorts point pairs into inliers and
 * outliers against a given matrix. The two counting overloads only supply a lambda that reads pair
 * i from their point layout; one shared loop squares the threshold, runs the two-sided line test
 * and rewrites the caller's mask.
 */
#include "numeric/epipolar.h"

#include "numeric/internal/row_pair_determinant.h"

namespace orb {

namespace {

template <class PointAt>
std::size_t reclassifyByEpipolarDistance(const double* F, std::size_t n, unsigned char* mask,
                                         double threshold, PointAt pointAt) {
    // Squaring drops the sign, so a threshold of -0.1 acts like 0.1.
    const double t2 = threshold * threshold;
    std::size_t changes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double x1, y1, x2, y2;
        pointAt(i, x1, y1, x2, y2);
        const bool inlier = passesEpipolarTest(F, x1, y1, x2, y2, t2);
        // The old mask byte has to be compared before the write below replaces it.
        if (inlier != (mask[i] != 0)) {
            ++changes;
        }
        mask[i] = inlier ? 1 : 0;
    }
    return changes;
}

}  // namespace

void fundamentalFromProjections(double* F, const double* P1, const double* P2) {
    for (int i = 0; i < 3; ++i) {
        // Cyclic row order carries the cofactor signs: i = 1 picks rows 2 and 0 of P2, in that
        // order, so no separate minus is needed.
        const double* b0 = P2 + 4 * ((i + 1) % 3);
        const double* b1 = P2 + 4 * ((i + 2) % 3);
        for (int j = 0; j < 3; ++j) {
            const double* a0 = P1 + 4 * ((j + 1) % 3);
            const double* a1 = P1 + 4 * ((j + 2) % 3);
            F[3 * i + j] = internal::determinantOfRowPairs(b0, b1, a0, a1);
        }
    }
}

bool passesEpipolarTest(const double* F, double x1, double y1, double x2, double y2,
                        double squaredThreshold) {
    const double a = F[0] * x1 + F[1] * y1 + F[2];
    const double b = F[3] * x1 + F[4] * y1 + F[5];
    const double c = F[6] * x1 + F[7] * y1 + F[8];
    const double d = x2 * a + y2 * b + c;
    // The negated > also rejects NaN, which a plain <= would let through to the second half.
    if (!((a * a + b * b) * squaredThreshold > d * d)) {
        return false;
    }
    // Reading F by columns gives Fᵀ·p2. d2 equals d apart from rounding; the line normal (a2, b2)
    // is what differs, so a pair can pass in one image and fail in the other.
    const double a2 = F[0] * x2 + F[3] * y2 + F[6];
    const double b2 = F[1] * x2 + F[4] * y2 + F[7];
    const double c2 = F[2] * x2 + F[5] * y2 + F[8];
    const double d2 = x1 * a2 + y1 * b2 + c2;
    return (a2 * a2 + b2 * b2) * squaredThreshold > d2 * d2;
}

std::size_t countEpipolarInliers(const double* F, const double* points1, const double* points2,
                                 std::size_t n, unsigned char* mask, double threshold) {
    return reclassifyByEpipolarDistance(
        F, n, mask, threshold, [&](std::size_t i, double& x1, double& y1, double& x2, double& y2) {
            x1 = points1[2 * i];
            y1 = points1[2 * i + 1];
            x2 = points2[2 * i];
            y2 = points2[2 * i + 1];
        });
}

std::size_t countEpipolarInliers(const double* F, const vector2<double>* points1,
                                 const vector2<double>* points2, std::size_t n, unsigned char* mask,
                                 double threshold) {
    return reclassifyByEpipolarDistance(
        F, n, mask, threshold, [&](std::size_t i, double& x1, double& y1, double& x2, double& y2) {
            x1 = points1[i].x;
            y1 = points1[i].y;
            x2 = points2[i].x;
            y2 = points2[i].y;
        });
}

}  // namespace orb
