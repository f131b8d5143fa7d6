/*
 * Factors the essential matrix into four candidate second cameras and lets triangulated pairs vote
 * on them by depth. The candidates include K2 and P1 includes K1, so the points enter
 * triangulation without being normalised. P1 is filled before the vote, which reads it.
 */
#include "numeric/camera_pair.h"

#include "foundation/matrix.h"
#include "numeric/linear_algebra.h"
#include "numeric/rotation.h"
#include "numeric/triangulation.h"

#include <algorithm>

namespace orb {

namespace {

constexpr int kCandidateCount = 4;

// P = K·[R | t].
void composeCandidate(const double* K, const double* R, const double* t, double* P) {
    double Rt[12];
    for (int r = 0; r < 3; ++r) {
        std::copy(R + 3 * r, R + 3 * r + 3, Rt + 4 * r);
        Rt[4 * r + 3] = t[r];
    }
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            P[4 * r + c] = K[3 * r] * Rt[c] + K[3 * r + 1] * Rt[4 + c] + K[3 * r + 2] * Rt[8 + c];
        }
    }
}

}  // namespace

int calibratedCamerasFromFundamental(const double* F, double* P1, double* P2, const double* K1,
                                     const double* K2, const double* points1, const double* points2,
                                     std::size_t n, const unsigned char* mask) {
    // E = K2ᵀ·F·K1.
    double FK1[9], E[9];
    multiply3x3(F, K1, FK1);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            E[3 * r + c] = K2[r] * FK1[c] + K2[3 + r] * FK1[3 + c] + K2[6 + r] * FK1[6 + c];
        }
    }

    double w[3], uT[9], vT[9];
    svd(E, 3, 3, 3, w, uT, 3, vT, 3, nullptr);
    // det U = det Uᵀ; negating all of a 3x3 factor flips its determinant.
    if (determinant3x3(uT) < 0) {
        for (double& v : uT) {
            v = -v;
        }
    }
    if (determinant3x3(vT) < 0) {
        for (double& v : vT) {
            v = -v;
        }
    }

    double U[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            U[3 * r + c] = uT[3 * c + r];
        }
    }
    const double W[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const double Wt[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    double UW[9], UWt[9], R1[9], R2[9];
    multiply3x3(U, W, UW);
    multiply3x3(U, Wt, UWt);
    multiply3x3(UW, vT, R1);  // vT is Vᵀ
    multiply3x3(UWt, vT, R2);
    // Row 2 of uT is the left singular vector of the smallest singular value, which gives the
    // baseline direction; this needs svd to order w descending.
    const double u[3] = {uT[6], uT[7], uT[8]};
    const double mu[3] = {-u[0], -u[1], -u[2]};

    double candidates[kCandidateCount][12];
    composeCandidate(K2, R1, u, candidates[0]);
    composeCandidate(K2, R1, mu, candidates[1]);
    composeCandidate(K2, R2, u, candidates[2]);
    composeCandidate(K2, R2, mu, candidates[3]);

    for (int r = 0; r < 3; ++r) {
        std::copy(K1 + 3 * r, K1 + 3 * r + 3, P1 + 4 * r);
        P1[4 * r + 3] = 0;
    }

    std::size_t counts[kCandidateCount] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        if (mask && !mask[i]) {
            continue;
        }
        for (int k = 0; k < kCandidateCount; ++k) {
            double X[4];
            triangulateTwoViews(X, P1, candidates[k], points1 + 2 * i, points2 + 2 * i);
            // A point at infinity has no side of either camera.
            if (X[3] == 0) {
                continue;
            }
            // The division also settles the sign of the homogeneous point: (0, 0, -4, -2) becomes
            // depth 2. As P1 is [K1 | 0], X[2] is then the depth in the first camera.
            for (int j = 0; j < 3; ++j) {
                X[j] /= X[3];
            }
            X[3] = 1;
            // The last row of K2 is (0, 0, 1), so this row equals the last row of [R | t] and the
            // product is a depth.
            const double* row = candidates[k] + 8;
            const double depth2 = row[0] * X[0] + row[1] * X[1] + row[2] * X[2] + row[3];
            if (X[2] > 0 && depth2 > 0) {
                ++counts[k];
            }
        }
    }
    int chosen = 0;
    for (int k = 1; k < kCandidateCount; ++k) {
        // The strict comparison keeps the earlier candidate on a tie: counts 0, 7, 7, 2 choose
        // index 1.
        if (counts[k] > counts[chosen]) {
            chosen = k;
        }
    }
    std::copy(candidates[chosen], candidates[chosen] + 12, P2);
    return 1;
}

}  // namespace orb
