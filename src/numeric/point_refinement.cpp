/*
 * Refines a homogeneous point by giving the Levenberg-Marquardt driver a problem whose model
 * projects that point into every camera. The two- and three-view functions first pack their
 * separate matrices and observations into contiguous local arrays, while the multi-view function
 * passes its caller's arrays on; all three end in runRefinement. The callbacks recover the cameras
 * from the problem's context and the number of views from residualCount, so the packing, the
 * counts and the callbacks must agree on the layout.
 */
#include "numeric/point_refinement.h"

#include "numeric/levenberg_marquardt.h"
#include "numeric/numeric_trace.h"

namespace orb {

namespace {

bool runRefinement(double* point, const double* cameras, const double* observations,
                   std::size_t views, int maxIterations, double tolerance) {
    LMProblem problem{};
    problem.parameterCount = 4;
    // Each view adds an x and a y, so three views give 6; the callbacks halve this number to get
    // the views back.
    problem.residualCount = 2 * views;
    problem.jacobianByRows = 0;
    problem.parameters = point;
    problem.observations = observations;
    // The callback yields projections, not differences; the observations are handed over
    // separately.
    problem.residuals = projectPointResiduals;
    problem.jacobian = projectPointJacobian;
    // The cast only fits the context's type: both callbacks read the cameras back as const.
    problem.context = const_cast<double*>(cameras);
    problem.verbosity = optimizerTraceLevel();
    problem.threshold = tolerance;
    problem.maxIterations = maxIterations;
    return levenbergMarquardt(problem) == 0;
}

}  // namespace

bool refinePointTwoViews(double* point, const double* P1, const double* P2, const double* x1,
                         const double* x2, int maxIterations, double tolerance) {
    double cameras[24];
    for (int i = 0; i < 12; ++i) {
        cameras[i] = P1[i];
        // Camera i starts at 12·i, the stride used by the callbacks.
        cameras[12 + i] = P2[i];
    }
    const double observations[4] = {x1[0], x1[1], x2[0], x2[1]};
    return runRefinement(point, cameras, observations, 2, maxIterations, tolerance);
}

bool refinePointThreeViews(double* point, const double* P1, const double* P2, const double* P3,
                           const double* x1, const double* x2, const double* x3, int maxIterations,
                           double tolerance) {
    double cameras[36];
    for (int i = 0; i < 12; ++i) {
        cameras[i] = P1[i];
        cameras[12 + i] = P2[i];
        cameras[24 + i] = P3[i];
    }
    // The observations must follow the order in which the cameras were packed.
    const double observations[6] = {x1[0], x1[1], x2[0], x2[1], x3[0], x3[1]};
    return runRefinement(point, cameras, observations, 3, maxIterations, tolerance);
}

bool refinePointMultiView(double* point, const double* cameras, const double* observations,
                          std::size_t n, int maxIterations, double tolerance) {
    return runRefinement(point, cameras, observations, n, maxIterations, tolerance);
}

int projectPointResiduals(const LMProblem& problem, const double* X, double* out) {
    const auto* cameras = static_cast<const double*>(problem.context);
    const std::size_t views = problem.residualCount / 2;
    for (std::size_t i = 0; i < views; ++i) {
        const double* r = cameras + 12 * i;
        const double s = r[8] * X[0] + r[9] * X[1] + r[10] * X[2] + r[11] * X[3];
        out[2 * i] = (r[0] * X[0] + r[1] * X[1] + r[2] * X[2] + r[3] * X[3]) / s;
        out[2 * i + 1] = (r[4] * X[0] + r[5] * X[1] + r[6] * X[2] + r[7] * X[3]) / s;
    }
    return 0;
}

int projectPointJacobian(const LMProblem& problem, const double* X, double* out,
                         int jacobianByRows) {
    const auto* cameras = static_cast<const double*>(problem.context);
    const std::size_t m = problem.residualCount;
    const std::size_t views = m / 2;
    for (std::size_t i = 0; i < views; ++i) {
        const double* r = cameras + 12 * i;
        const double u = r[0] * X[0] + r[1] * X[1] + r[2] * X[2] + r[3] * X[3];
        const double v = r[4] * X[0] + r[5] * X[1] + r[6] * X[2] + r[7] * X[3];
        const double k = 1.0 / (r[8] * X[0] + r[9] * X[1] + r[10] * X[2] + r[11] * X[3]);
        for (std::size_t j = 0; j < 4; ++j) {
            // This is the quotient rule with k = 1/s. For a camera (I | 0) and X = (2, 4, 2, 1), k
            // is 0.5, and the derivative of x by Z is 0 − 2·1·0.25 = −0.5.
            const double dx = r[j] * k - u * r[8 + j] * k * k;
            const double dy = r[4 + j] * k - v * r[8 + j] * k * k;
            if (jacobianByRows) {
                out[(2 * i) * 4 + j] = dx;
                out[(2 * i + 1) * 4 + j] = dy;
            } else {
                // With two views m is 4, so the x derivative of view 1 by coordinate 1 goes to
                // slot 6 here, but to slot 9 by rows.
                out[j * m + 2 * i] = dx;
                out[j * m + 2 * i + 1] = dy;
            }
        }
    }
    return 0;
}

}  // namespace orb
