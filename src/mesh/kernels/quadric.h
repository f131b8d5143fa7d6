#pragma once

// The error quadric of quadric edge-collapse decimation: the symmetric 4 x 4 matrix of a plane
// equation ax + by + cz + d = 0 (or of a weighted sum of such planes), held as its ten distinct
// coefficients. With A the 3 x 3 block, g = (ad, bd, cd) and the scalar d², the error at a point
// x is xᵀAx + 2gᵀx + d²: for a sum of unit-normal plane quadrics, the summed squared distances of
// x to the planes (times their weights).
//
// Threads: a plain value; no shared state.
// Fails: nothing throws; the two solvers report a (near) singular system by returning false.

#include "foundation/vector.h"

namespace orb {

struct Quadric {
    // a², ab, ac, ad, b², bc, bd, c², cd, d², in this order.
    double a2 = 0, ab = 0, ac = 0, ad = 0, b2 = 0, bc = 0, bd = 0, c2 = 0, cd = 0, d2 = 0;

    // Relative to the quadric's own scale s = |a²| + |b²| + |c²| (A's trace for the sums of
    // weighted planes decimation forms), a 3 x 3 determinant at or below kSingularLimit · s³,
    // respectively a segment curvature dᵀAd at or below kSingularLimit · s · |d|², counts as zero
    // and the solver gives up. Scale-free, so a mesh in millimetres and the same one in metres
    // place alike: area-weighted quadrics of small faces have tiny determinants that are not
    // singular at all. Both ratios are at most 1. The first is about the squared ratio of A's
    // smallest to largest eigenvalue, so 1e-12 still solves systems conditioned up to about 1e6,
    // normals spread by about 2 milliradians: the small faces of dense meshes are that flat (on
    // a sphere of 5 million faces 1e-10 raised the error by half; 1e-12 still sends a fifth of
    // the placements to the edge there).
    static constexpr double kSingularLimit = 1e-12;

    // The quadric of the plane ax + by + cz + d = 0 (the normal is used as given, not normalised).
    static Quadric fromPlane(double a, double b, double c, double d);

    Quadric& operator+=(const Quadric& o);
    Quadric operator+(const Quadric& o) const;
    // Every coefficient times s.
    Quadric operator*(double s) const;

    // xᵀAx + 2gᵀx + d².
    double evaluate(const vector3<double>& x) const;

    // s above: the sum of the absolute diagonal entries of A.
    double scale() const;

    // The point of least error, x = −A⁻¹g, through the adjugate of A over its determinant (the
    // determinant expanded along the first row). Fails: false, x untouched, when the
    // determinant's absolute value is not above kSingularLimit · s³ (also when it is NaN).
    [[nodiscard]] bool optimalPoint(vector3<double>& x) const;

    // The point of least error on the segment from pw to pu: with d = pu − pw,
    // t = −(gᵀd + dᵀA·pw) / (dᵀAd) clamped to [0, 1] and x = pw + t·d. Fails: false, x untouched,
    // when |dᵀAd| is not above kSingularLimit · s · |d|² (the error does not curve along the
    // segment; also for a segment of length 0).
    [[nodiscard]] bool optimalOnSegment(const vector3<double>& pu, const vector3<double>& pw,
                                        vector3<double>& x) const;

    // Where contracting the edge (pu, pw) puts the survivor, and the error there (in double):
    // the optimal point (its error taken at the point rounded to float); failing that the best
    // point on the segment (error at the unrounded point); failing that pu when its error is
    // below pw's, else pw, replaced by the midpoint when that has a smaller error still.
    struct Placement {
        vector3<float> point;
        double cost = 0;
    };
    Placement bestPlacement(const vector3<double>& pu, const vector3<double>& pw) const;
};

}  // namespace orb
