/*
 * Puts Ceres behind two plain functions in one of two forms, chosen by ORB_HAVE_CERES. The first
 * form forwards a projection, or builds a problem from the block, minimises it and copies the
 * summary into a plain struct. The second keeps the same signatures but throws, so callers compile
 * and link either way.
 */
#include "alignment/bundle/testing/ceres_oracle.h"

#include <stdexcept>

#ifdef ORB_HAVE_CERES
#include "alignment/bundle/testing/ceres_bundle.h"
#endif

namespace orb::testing {

#ifdef ORB_HAVE_CERES

void ceresProjection(int type, double width, double height, const double* k, const double* u,
                     double* pixel) {
    projectTemplated(type, width, height, k, u, pixel);
}

CeresSolution solveWithCeres(const CameraBlock& block, RobustKind robustKind, double robustScale,
                             const std::vector<std::int32_t>* estimated) {
    CeresBundle ceresBundle;
    ceresBundle.build(block, robustKind, robustScale, estimated);
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::SPARSE_SCHUR;
    options.max_num_iterations = 200;
    // The relative spacing of doubles is about 2.2e-16, so the function test cannot stop the run
    // while the cost still changes.
    options.function_tolerance = 1e-16;
    options.gradient_tolerance = 1e-16;
    options.parameter_tolerance = 1e-16;
    options.num_threads = 2;
    ceres::Solver::Summary summary;
    ceres::Solve(options, ceresBundle.problem.get(), &summary);
    CeresSolution solution;
    solution.usable = summary.IsSolutionUsable();
    solution.report = summary.BriefReport();
    solution.finalCost = summary.final_cost;
    // Ceres logs the evaluation of the start values as entry 0, so this count includes it.
    solution.iterations = summary.iterations.size();
    solution.residualBlocks = static_cast<std::size_t>(ceresBundle.problem->NumResidualBlocks());
    return solution;
}

#else

void ceresProjection(int, double, double, const double*, const double*, double*) {
    throw std::logic_error("Ceres Solver was not found at build time");
}

CeresSolution solveWithCeres(const CameraBlock&, RobustKind, double,
                             const std::vector<std::int32_t>*) {
    throw std::logic_error("Ceres Solver was not found at build time");
}

#endif

}  // namespace orb::testing
