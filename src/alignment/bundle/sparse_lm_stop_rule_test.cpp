#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alignment/bundle/sparse_lm_solver.h"
#include "numeric/linear_algebra.h"

namespace orb {
namespace sparse_lm_stop_rule_test {

// A scalar "camera" a (the reduced block) and scalar "points" t_e (eliminated blocks), joined by
// weak ties kTie (t_e - a). One side is fitted by exponentials exp(p x_k) - y_k to data that they
// cannot meet, so Gauss-Newton converges on it only linearly, step after step; the other side by
// linear residuals p - y, which one step settles. With `slowCamera` the camera is the slow side.
class StopRuleProblem : public SFM::Problem {
  public:
    static constexpr double kTie = 1e-4;
    static constexpr double kX[2] = {0.5, 1.0};

    StopRuleProblem(bool slowCameraIn, std::size_t points) : slowCamera(slowCameraIn) {
        for (std::size_t e = 0; e < points; ++e) {
            const double y = 0.3 * static_cast<double>(e) - 1;
            // Linear points start at their data: their first step is the tie's nudge alone.
            linearData.push_back(y);
            t.push_back(slowCamera ? y : 0.0);
        }
        a = slowCamera ? 0.0 : kCameraPrior;
    }

    std::size_t reducedBlockCount() const override { return 1; }
    std::size_t eliminatedBlockCount() const override { return t.size(); }
    std::size_t blockSize(std::size_t) const override { return 1; }
    std::size_t residualSize(std::size_t) const override { return 1; }
    std::size_t pairResidualSize(std::size_t, std::size_t) const override { return 1; }
    std::size_t residualList(std::vector<std::size_t>& out) const override {
        out = slowCamera ? std::vector<std::size_t>{0, 1} : std::vector<std::size_t>{0};
        return out.size();
    }
    void blocksOfResidual(std::size_t, std::vector<std::size_t>& out) const override {
        out.assign(1, 0);
    }
    // Pair residuals of point e: its data terms first, the tie last.
    void residualsOfBlock(std::size_t e, std::vector<std::size_t>& out) const override {
        out.clear();
        if (e < t.size()) {
            out = slowCamera ? std::vector<std::size_t>{0, 1} : std::vector<std::size_t>{0, 1, 2};
        }
    }
    void blocksOfPairResidual(std::size_t e, std::size_t r,
                              std::vector<std::size_t>& out) const override {
        out.clear();
        if (isTie(r)) {
            out.push_back(0);
        }
        out.push_back(1 + e);
    }
    void evaluateResidual(std::size_t r, double* cost, double* values,
                          double* jacobian) const override {
        double res, d;
        cameraResidual(r, a, res, d);
        store(res, &d, 1, cost, values, jacobian);
    }
    void evaluateResidualPair(std::size_t e, std::size_t r, double* cost, double* values,
                              double* jacobian) const override {
        double res, d[2];
        const std::size_t n = pointResidual(e, r, a, t[e], res, d);
        store(res, d, n, cost, values, jacobian);
    }
    double trialCost(const double* step) const override {
        std::vector<double> z = parameters();
        if (step != nullptr) {
            for (std::size_t k = 0; k < z.size(); ++k) {
                z[k] += step[k];
            }
        }
        return cost(z);
    }
    void applyUpdate(const double* step) override {
        double sum = 0;
        for (std::size_t e = 0; e < t.size(); ++e) {
            sum += step[1 + e] * step[1 + e];
            t[e] += step[1 + e];
        }
        a += step[0];
        cameraSteps.push_back(std::abs(step[0]));
        pointSteps.push_back(std::sqrt(sum / static_cast<double>(t.size())));
    }

    // (a, t_0, t_1, ...).
    std::vector<double> parameters() const {
        std::vector<double> z{a};
        z.insert(z.end(), t.begin(), t.end());
        return z;
    }
    void setParameters(const std::vector<double>& z) {
        a = z[0];
        t.assign(z.begin() + 1, z.end());
    }

    // Every residual row at z with its gradient over all parameters: the dense view of the oracle.
    void rows(const std::vector<double>& z, std::vector<double>& values,
              std::vector<std::vector<double>>& gradients) const {
        values.clear();
        gradients.clear();
        const std::size_t n = z.size();
        std::vector<std::size_t> list;
        (void)residualList(list);
        for (const std::size_t r : list) {
            double res, d;
            cameraResidual(r, z[0], res, d);
            values.push_back(res);
            gradients.emplace_back(n, 0.0);
            gradients.back()[0] = d;
        }
        for (std::size_t e = 0; e < t.size(); ++e) {
            residualsOfBlock(e, list);
            for (const std::size_t r : list) {
                double res, d[2];
                const std::size_t k = pointResidual(e, r, z[0], z[1 + e], res, d);
                values.push_back(res);
                gradients.emplace_back(n, 0.0);
                if (k == 2) {
                    gradients.back()[0] = d[0];
                }
                gradients.back()[1 + e] = d[k - 1];
            }
        }
    }
    double cost(const std::vector<double>& z) const {
        std::vector<double> values;
        std::vector<std::vector<double>> gradients;
        rows(z, values, gradients);
        double sum = 0;
        for (const double v : values) {
            sum += 0.5 * v * v;
        }
        return sum;
    }

    std::vector<double> cameraSteps, pointSteps;  // |step of a| and RMS step of t per update

  private:
    static constexpr double kCameraData[2] = {3.0, 1.0};
    static constexpr double kCameraPrior = 0.2;

    bool isTie(std::size_t r) const { return r == (slowCamera ? 1u : 2u); }

    // exp(p x_k) - y_k, and its derivative.
    static void exponential(double p, std::size_t k, double y, double& res, double& d) {
        const double v = std::exp(p * kX[k]);
        res = v - y;
        d = kX[k] * v;
    }

    void cameraResidual(std::size_t r, double pa, double& res, double& d) const {
        if (slowCamera) {
            exponential(pa, r, kCameraData[r], res, d);
        } else {
            res = pa - kCameraPrior;
            d = 1;
        }
    }

    // Residual r of point e; d holds the derivatives by (a, t_e) for the tie, by t_e otherwise.
    // Returns the number of derivatives.
    std::size_t pointResidual(std::size_t e, std::size_t r, double pa, double pt, double& res,
                              double* d) const {
        if (isTie(r)) {
            res = kTie * (pt - pa);
            d[0] = -kTie;
            d[1] = kTie;
            return 2;
        }
        if (slowCamera) {
            res = pt - linearData[e];
            d[0] = 1;
        } else {
            // Data the exponential cannot meet, different for every point.
            exponential(pt, r, r == 0 ? 3.0 + 0.1 * linearData[e] : 1.0, res, d[0]);
        }
        return 1;
    }

    // The solver's sign convention: values = -(model - data) for a jacobian of the model.
    static void store(double res, const double* d, std::size_t n, double* cost, double* values,
                      double* jacobian) {
        if (cost != nullptr) {
            *cost = 0.5 * res * res;
        }
        if (values != nullptr) {
            values[0] = -res;
        }
        if (jacobian != nullptr) {
            for (std::size_t k = 0; k < n; ++k) {
                jacobian[k] = d[k];
            }
        }
    }

    bool slowCamera;
    double a = 0;
    std::vector<double> t, linearData;
};

// Dense Gauss-Newton over all parameters with a halving line search, until the step vanishes.
std::vector<double> denseMinimum(const StopRuleProblem& p) {
    std::vector<double> z = p.parameters();
    const std::size_t n = z.size();
    for (int it = 0; it < 200; ++it) {
        std::vector<double> values;
        std::vector<std::vector<double>> gradients;
        p.rows(z, values, gradients);
        std::vector<double> JtJ(n * n, 0.0), Jte(n, 0.0);
        for (std::size_t r = 0; r < values.size(); ++r) {
            for (std::size_t i = 0; i < n; ++i) {
                Jte[i] -= gradients[r][i] * values[r];
                for (std::size_t j = 0; j < n; ++j) {
                    JtJ[i * n + j] += gradients[r][i] * gradients[r][j];
                }
            }
        }
        std::vector<double> d(n);
        if (!choleskySolve(JtJ.data(), Jte.data(), d.data(), static_cast<int>(n))) {
            ADD_FAILURE() << "singular oracle normal matrix";
            return z;
        }
        double largest = 0;
        for (const double v : d) {
            largest = std::max(largest, std::abs(v));
        }
        const double f = p.cost(z);
        std::vector<double> next = z;
        for (int half = 0; half < 40; ++half) {
            for (std::size_t k = 0; k < n; ++k) {
                next[k] = z[k] + d[k];
            }
            if (p.cost(next) <= f) {
                break;
            }
            for (double& v : d) {
                v *= 0.5;
            }
        }
        z = next;
        if (largest < 1e-15) {
            break;
        }
    }
    return z;
}

// The solve ends only when the camera step and the point step are both below the tolerance: when
// one side has converged and the other still moves, it goes on, and reaches the minimum that a
// dense Gauss-Newton solve finds at a far tighter tolerance. Checked with the points settled
// first and with the camera settled first.
TEST(BundleAdjustStopRule, GoesOnUntilCameraAndPointStepsHaveBothConverged) {
    const double tolerance = 1e-6;
    for (const bool slowCamera : {true, false}) {
        StopRuleProblem p(slowCamera, 6);
        const std::vector<double> expected = denseMinimum(p);
        SFM::SparseLMSolver s;
        s.problem = &p;
        s.verbosity = 0;
        s.maxIterations = 50;
        s.tolerance = tolerance;
        ASSERT_TRUE(bundle_adjust(s, nullptr));
        ASSERT_FALSE(p.cameraSteps.empty());
        EXPECT_GE(p.cameraSteps.size(), 3u) << "slow camera " << slowCamera;
        // The case under test: after the first step one side is settled, the other is not.
        const std::vector<double>& settled = slowCamera ? p.pointSteps : p.cameraSteps;
        const std::vector<double>& moving = slowCamera ? p.cameraSteps : p.pointSteps;
        EXPECT_LT(settled.front(), tolerance) << "slow camera " << slowCamera;
        EXPECT_GT(moving.front(), 1000 * tolerance) << "slow camera " << slowCamera;
        EXPECT_LT(p.cameraSteps.back(), tolerance) << "slow camera " << slowCamera;
        EXPECT_LT(p.pointSteps.back(), tolerance) << "slow camera " << slowCamera;
        // Linear convergence: the last step leaves an error of the order of the tolerance in the
        // parameters and its square in the cost.
        const std::vector<double> z = p.parameters();
        const double minimum = p.cost(expected);
        EXPECT_NEAR(p.trialCost(nullptr), minimum, 1e-10 * minimum) << "slow camera " << slowCamera;
        for (std::size_t k = 0; k < z.size(); ++k) {
            EXPECT_NEAR(z[k], expected[k], 10 * tolerance)
                << "parameter " << k << ", slow camera " << slowCamera;
        }
    }
}

}  // namespace sparse_lm_stop_rule_test

}  // namespace orb
