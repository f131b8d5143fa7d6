#pragma once

// The edge test of the blob detector. A Laplacian extremum on an edge is well placed across the
// edge but not along it; its principal curvatures (the eigenvalues of the 2 x 2 Hessian of the
// response) then differ by a large factor. With r the largest accepted ratio of the two, the test
// compares trace^2 / det with (1 + r)^2 / r (12.1 for r = 10), which needs no eigenvalues.

namespace orb::internal {

// True when the candidate with response Hessian [[dxx, dxy], [dxy, dyy]] is to be dropped: the
// determinant is 0 or negative (a saddle, or flat in one direction), or trace^2 / det reaches
// (1 + edgeRatio)^2 / edgeRatio, that is, the curvature ratio is edgeRatio or more. The products
// are those of the detector: trace^2 in double then rounded to float, divided in float, compared
// with the bound in double.
inline bool isEdgeResponse(float dxx, float dyy, float dxy, int edgeRatio) {
    const float planar = dxx * dyy - dxy * dxy;
    if (planar <= 0.0f) {
        return true;
    }
    const double r = edgeRatio;
    const double trace = static_cast<double>(dxx) + dyy;
    return static_cast<float>(trace * trace) / planar >= (1.0 + r) * (1.0 + r) / r;
}

}  // namespace orb::internal
