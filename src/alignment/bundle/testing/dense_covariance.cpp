/*
 * Derives a covariance from residual evaluations alone. Each parameter is stepped both ways on a
 * copy of the problem, the two residual vectors are differenced into a Jacobian column, and the
 * dot products of the columns are factorised in place. Parts of the scaled inverse are then read
 * off by solving against unit vectors, and a helper compares two such parts. A build must have
 * succeeded before a part is requested, because the solve uses the offsets, factor and variance it
 * leaves behind.
 */
#include "alignment/bundle/testing/dense_covariance.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "numeric/linear_algebra.h"

namespace orb::testing {

namespace {

// A residual of the problem: (eliminated block, pair residual), or (npos, plain residual).
using Term = std::pair<std::size_t, std::size_t>;
constexpr std::size_t kPlain = SIZE_MAX;

// Returns the residuals after a step, joined in the order of terms, so a given row means the same
// residual for every step. The copied optimiser still points at the caller's block until
// copy.block is redirected, so that line has to come before applyUpdate.
std::vector<double> valuesAt(const SFM::BlockOptimizer& opt, const std::vector<Term>& terms,
                             const std::vector<double>& step) {
    CameraBlock block = *opt.block;
    SFM::BlockOptimizer copy = opt;
    copy.block = &block;
    copy.applyUpdate(step.data());
    std::vector<double> out;
    for (const auto& [e, r] : terms) {
        std::vector<double> v(e == kPlain ? copy.residualSize(r) : copy.pairResidualSize(e, r));
        if (e == kPlain) {
            copy.evaluateResidual(r, nullptr, v.data(), nullptr);
        } else {
            copy.evaluateResidualPair(e, r, nullptr, v.data(), nullptr);
        }
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

}  // namespace

bool denseCovariance(const SFM::BlockOptimizer& opt, double h, DenseCovariance& out) {
    out.offsets.clear();
    std::size_t total = 0;
    // Running sum of the block sizes: sizes 6, 3 and 3 give offsets 0, 6, 9, 12, the last being
    // the parameter count n.
    for (std::size_t b = 0; b < opt.reducedBlockCount() + opt.eliminatedBlockCount(); ++b) {
        out.offsets.push_back(total);
        total += opt.blockSize(b);
    }
    out.offsets.push_back(total);
    const std::size_t n = total;
    std::vector<Term> terms;
    std::vector<std::size_t> list;
    (void)opt.residualList(list);  // the count is the list's size
    for (const std::size_t r : list) {
        terms.emplace_back(kPlain, r);
    }
    for (std::size_t e = 0; e < opt.eliminatedBlockCount(); ++e) {
        opt.residualsOfBlock(e, list);
        for (const std::size_t r : list) {
            terms.emplace_back(e, r);
        }
    }
    // Residual values are data - model: the jacobian of the model is minus their derivative.
    std::vector<std::vector<double>> columns(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::vector<double> step(n, 0.0);
        step[k] = h;
        const std::vector<double> plus = valuesAt(opt, terms, step);
        step[k] = -h;
        const std::vector<double> minus = valuesAt(opt, terms, step);
        columns[k].resize(plus.size());
        for (std::size_t r = 0; r < plus.size(); ++r) {
            // With h = 0.001 and residuals 0.998 and 1.002 the entry is 0.004 / 0.002 = 2. The
            // minus sign cancels in the products below.
            columns[k][r] = -(plus[r] - minus[r]) / (2 * h);
        }
    }
    out.rows = n > 0 ? columns[0].size() : 0;
    out.factor.assign(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i; j < n; ++j) {
            double sum = 0;
            for (std::size_t r = 0; r < out.rows; ++r) {
                sum += columns[i][r] * columns[j][r];
            }
            out.factor[i * n + j] = out.factor[j * n + i] = sum;
        }
    }
    // Needs more residual rows than parameters, as the subtraction is unsigned. 100 rows, 90
    // parameters and a cost of 20 give 2 * 20 / 10 = 4.
    out.sigma2 = 2 * opt.trialCost(nullptr) / static_cast<double>(out.rows - n);
    return choleskyDecompose(out.factor.data(), static_cast<int>(n), false);
}

// Column c of the inverse is the x that solves (J^T J) x = e with a single 1 at start + c, so size
// solves over all n parameters are enough and the full inverse is never formed. An empty vector
// reports a failed solve.
std::vector<double> DenseCovariance::block(std::size_t start, std::size_t size) const {
    const std::size_t n = offsets.back();
    std::vector<double> result(size * size, 0.0);
    for (std::size_t c = 0; c < size; ++c) {
        std::vector<double> e(n, 0.0), x(n, 0.0);
        e[start + c] = 1;
        if (!choleskySubstitute(factor.data(), e.data(), static_cast<int>(n), false, x.data())) {
            return {};
        }
        for (std::size_t r = 0; r < size; ++r) {
            result[r * size + c] = sigma2 * x[start + r];
        }
    }
    return result;
}

// Dividing by the expected standard deviations makes entries of different units comparable:
// variances 4 and 9 with a covariance of 1.6 instead of 1 give 0.6 / 6 = 0.1. Both inputs must
// hold n * n entries, so an empty result of block has to be caught first.
double largestScaledDifference(const std::vector<double>& actual,
                               const std::vector<double>& expected, std::size_t n) {
    double largest = 0;
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c < n; ++c) {
            const double scale = std::sqrt(expected[r * n + r] * expected[c * n + c]);
            const double d = std::abs(actual[r * n + c] - expected[r * n + c]) / scale;
            if (!(d <= largest)) {
                largest = d;  // a value that is not a number is kept, and fails any bound
            }
        }
    }
    return largest;
}

}  // namespace orb::testing
