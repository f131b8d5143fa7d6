#pragma once

// Fundamental matrix from point correspondences by random sampling: the seven-point minimal
// solver, the sampling estimator with its adaptive iteration count, and the sampling loop shared
// by every random-sampling estimator of the numerical code.
//
// Conventions: F is 9 doubles, row-major, with p2ᵀ·F·p1 = 0 for p1 = (x1, y1, 1) from the first
// point array and p2 = (x2, y2, 1) from the second. Point arrays hold n points as consecutive
// (x, y) doubles; pair i is the i-th point of each array. Masks are n bytes: 1 = inlier, 0 =
// outlier. Thresholds are distances in image units. Samples are drawn from the caller's
// SampleGenerator (numeric/sample_generator.h); the overloads without one start a generator
// seeded with kDefaultSampleSeed on every call, so results never depend on other threads.
// Nothing allocates or throws. Re-classification of pairs against a given F is
// countEpipolarInliers in numeric/epipolar.h.
//
// Threads: any number of callers at once; a SampleGenerator passed in is used by its caller's
// thread only.

#include "numeric/ransac_essential.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace orb {

// Pairs in one minimal sample of the fundamental matrix.
constexpr int kSevenPointSampleSize = 7;
// Most candidate matrices one seven-point sample produces.
constexpr int kSevenPointMaxSolutions = 3;
// Iteration cap at the start of ransacFundamental.
constexpr int kFundamentalRansacMaxIterations = 500;
// Below this magnitude the last entry of a seven-point candidate is taken as zero (2^-52).
constexpr double kSevenPointUnitThreshold = 2.220446049250313e-16;

// Row of the epipolar design matrix for the pair (x1, y1), (x2, y2): r·f = p2ᵀ·F·p1 for the
// row-major entries f of F, r = (x2·x1, x2·y1, x2, y2·x1, y2·y1, y2, x1, y1, 1).
inline void fundamentalDesignRow(double x1, double y1, double x2, double y2, double* r) {
    r[0] = x2 * x1;
    r[1] = x2 * y1;
    r[2] = x2;
    r[3] = y2 * x1;
    r[4] = y2 * y1;
    r[5] = y2;
    r[6] = x1;
    r[7] = y1;
    r[8] = 1;
}

// Seven-point solver. points1 and points2 hold exactly 7 points each. Writes up to three
// candidate matrices consecutively into solutions (room for 27 doubles) and returns their number
// (1 to 3). Returns 0 when any pointer is null. Any other result of the cubic (0 for no real
// root, -1 for a vanishing polynomial) is returned unchanged with nothing written. The
// candidates satisfy det F = 0 but are not otherwise forced to rank 2; each is scaled so that
// F22 = 1 unless F22 is (nearly) zero.
[[nodiscard]] int fundamentalSevenPoint(double* solutions, const double* points1,
                                        const double* points2);

// Random-sampling estimate of F over n pairs with the epipolar test of threshold (image units,
// both images) and the iteration cap lowered adaptively for the given confidence (a probability;
// 0, 1 or values outside (0, 1) keep the cap of 500). Returns the inlier count of the matrix
// written to F. When a mask is given every entry is rewritten against that F. Returns 0, writing
// neither F nor the mask, when n < 8 or no candidate had an inlier. Samples are drawn from rng.
[[nodiscard]] std::size_t ransacFundamental(double* F, const double* points1, const double* points2,
                                            std::size_t n, unsigned char* mask, double threshold,
                                            double confidence, SampleGenerator& rng);
// The same with a generator seeded with kDefaultSampleSeed.
[[nodiscard]] std::size_t ransacFundamental(double* F, const double* points1, const double* points2,
                                            std::size_t n, unsigned char* mask, double threshold,
                                            double confidence);

// Draws `count` distinct indices below n into indices: each slot takes drawIndex(n, rng), redrawing
// (up to kSampleSlotMaxDraws times per slot) while the value repeats an earlier slot. False when
// a slot runs out of draws (always so when n < count); the slots drawn so far are then left in
// indices.
[[nodiscard]] bool drawDistinctSample(std::uint64_t* indices, int count, std::uint64_t n,
                                      SampleGenerator& rng);

// The lowered iteration cap after a model with `inliers` of n pairs: for 0 < confidence < 1 and
// inliers > 0, r = log(1 − confidence) / log(1 − (inliers / n)^sampleSize), and r truncated
// toward zero when cap > r; otherwise cap. Never raises the cap. (inliers / n)² is a plain
// product, other powers use pow. A zero inlier count carries no information and keeps the cap.
int lowerSampleCap(int cap, std::size_t inliers, std::size_t n, int sampleSize, double confidence);

// Copies the `count` sampled points of `dim` doubles each (point i starts at points + dim·i) into
// consecutive slots of out (room for count·dim doubles).
inline void gatherSample(double* out, const double* points, const std::uint64_t* sample, int count,
                         int dim) {
    for (int k = 0; k < count; ++k) {
        for (int c = 0; c < dim; ++c) {
            out[dim * k + c] = points[dim * sample[k] + c];
        }
    }
}

// Rewrites every mask entry as inlier(i) ? 1 : 0 for i < n and returns the number of entries
// whose value changed between zero and non-zero (a non-zero value other than 1 reads as an
// inlier).
template <class Inlier>
std::size_t rewriteInlierMask(unsigned char* mask, std::size_t n, Inlier&& inlier) {
    std::size_t changes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool in = inlier(i);
        if (in != (mask[i] != 0)) {
            ++changes;
        }
        mask[i] = in ? 1 : 0;
    }
    return changes;
}

// The sampling loop shared by the random-sampling estimators. Each of at most `cap` iterations
// (cap lowered by lowerSampleCap) draws sampleSize distinct indices from rng and calls
// solve(indices, candidates), which writes up to kSevenPointMaxSolutions models of modelSize
// doubles into candidates (room for 48 doubles) and returns their number; results outside
// 1..maxSolutions skip the iteration. Every candidate is scored by counting the pairs i with
// inlier(candidate, i); a count strictly above the best so far copies the candidate into model,
// and a count equal to n ends the search at once. A sample that cannot be drawn still costs an
// iteration. Returns the best count (0: model untouched). The caller writes the mask. Samples
// of more than 7 pairs or candidates beyond the 48 doubles of room are refused (result 0).
template <class Solve, class Inlier>
[[nodiscard]] std::size_t runSampleConsensus(double* model, int modelSize, std::size_t n,
                                             int sampleSize, int maxSolutions, int cap,
                                             double confidence, SampleGenerator& rng, Solve&& solve,
                                             Inlier&& inlier) {
    std::size_t best = 0;
    std::uint64_t sample[kSevenPointSampleSize];
    double candidates[kSevenPointMaxSolutions * 16];
    if (sampleSize < 1 || sampleSize > kSevenPointSampleSize || modelSize < 1 || maxSolutions < 1 ||
        modelSize * maxSolutions > kSevenPointMaxSolutions * 16) {
        return 0;
    }
    for (int iteration = 0; iteration < cap; ++iteration) {
        if (!drawDistinctSample(sample, sampleSize, n, rng)) {
            continue;
        }
        const int count = solve(static_cast<const std::uint64_t*>(sample), candidates);
        if (count < 1 || count > maxSolutions) {
            continue;
        }
        for (int c = 0; c < count; ++c) {
            const double* candidate = candidates + c * modelSize;
            std::size_t k = 0;
            for (std::size_t i = 0; i < n; ++i) {
                k += inlier(candidate, i) ? 1 : 0;
            }
            if (k <= best) {
                continue;
            }
            std::copy(candidate, candidate + modelSize, model);
            if (k == n) {
                return n;
            }
            cap = lowerSampleCap(cap, k, n, sampleSize, confidence);
            best = k;
        }
    }
    return best;
}

}  // namespace orb
