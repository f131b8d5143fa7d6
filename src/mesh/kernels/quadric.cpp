/*
 * Builds plane error quadrics, adds them up and finds the point where a sum is smallest. Planes
 * enter through fromPlane, are weighted by operator* and gathered with +=; bestPlacement then
 * works on the sum for one edge, falling back from the full solver to the segment solver to a
 * comparison of three points. Both solvers judge singularity against scale(), so a positive weight
 * on the whole quadric changes the cost but, rounding aside, not the placement.
 */
#include "mesh/kernels/quadric.h"

#include <algorithm>
#include <cmath>

namespace orb {

Quadric Quadric::fromPlane(double a, double b, double c, double d) {
    // Filled by position, so the order must match the field declarations. The plane z = 2, given
    // as (0, 0, 1, -2), yields c2 = 1, cd = -2, d2 = 4; evaluate at z = 5 then gives 25 - 20 + 4 =
    // 9, the squared distance.
    return {a * a, a * b, a * c, a * d, b * b, b * c, b * d, c * c, c * d, d * d};
}

Quadric& Quadric::operator+=(const Quadric& o) {
    a2 += o.a2;
    ab += o.ab;
    ac += o.ac;
    ad += o.ad;
    b2 += o.b2;
    bc += o.bc;
    bd += o.bd;
    c2 += o.c2;
    cd += o.cd;
    d2 += o.d2;
    return *this;
}

Quadric Quadric::operator+(const Quadric& o) const {
    Quadric q = *this;
    q += o;
    return q;
}

Quadric Quadric::operator*(double s) const {
    return {a2 * s, ab * s, ac * s, ad * s, b2 * s, bc * s, bd * s, c2 * s, cd * s, d2 * s};
}

double Quadric::evaluate(const vector3<double>& p) const {
    const double x = p.x, y = p.y, z = p.z;
    const double quadratic = x * (a2 * x + ab * y + ac * z) + y * (ab * x + b2 * y + bc * z) +
                             z * (ac * x + bc * y + c2 * z);
    const double linear = 2.0 * (ad * x + bd * y + cd * z);
    return quadratic + linear + d2;
}

double Quadric::scale() const {
    return std::fabs(a2) + std::fabs(b2) + std::fabs(c2);
}

bool Quadric::optimalPoint(vector3<double>& x) const {
    // Cofactors of A; A is symmetric, so its adjugate is too.
    const double c00 = b2 * c2 - bc * bc;
    // The sign of the odd cofactors is folded into the order of the products, so det is a plain
    // sum.
    const double c01 = bc * ac - ab * c2;
    const double c02 = ab * bc - b2 * ac;
    const double det = a2 * c00 + ab * c01 + ac * c02;
    const double s = scale();
    // Written as "not above" so that a NaN determinant (damaged positions) fails too.
    if (!(std::fabs(det) > kSingularLimit * s * s * s)) {
        return false;
    }
    const double c11 = a2 * c2 - ac * ac;
    const double c12 = ab * ac - a2 * bc;
    const double c22 = a2 * b2 - ab * ab;
    x = {-(c00 * ad + c01 * bd + c02 * cd) / det, -(c01 * ad + c11 * bd + c12 * cd) / det,
         -(c02 * ad + c12 * bd + c22 * cd) / det};
    return true;
}

bool Quadric::optimalOnSegment(const vector3<double>& pu, const vector3<double>& pw,
                               vector3<double>& x) const {
    const vector3<double> d = pu - pw;
    const vector3<double> ad3{a2 * d.x + ab * d.y + ac * d.z, ab * d.x + b2 * d.y + bc * d.z,
                              ac * d.x + bc * d.y + c2 * d.z};
    const double dad = d.dot(ad3);
    if (!(std::fabs(dad) > kSingularLimit * scale() * d.norm2())) {
        return false;
    }
    // dᵀA·pw = (A·d)ᵀpw because A is symmetric.
    const double gd = ad * d.x + bd * d.y + cd * d.z;
    // t runs from pw (0) to pu (1). For the plane x = 0 with pw at x = -1 and pu at x = 3, dad =
    // 16 and the dot product is -4, so t = 4 / 16 = 0.25 and x lands on 0.
    const double t = std::clamp(-(gd + ad3.dot(pw)) / dad, 0.0, 1.0);
    x = pw + d * t;
    return true;
}

Quadric::Placement Quadric::bestPlacement(const vector3<double>& pu,
                                          const vector3<double>& pw) const {
    vector3<double> x;
    if (optimalPoint(x)) {
        const vector3<float> point(x);
        return {point, evaluate(vector3<double>(point))};
    }
    if (optimalOnSegment(pu, pw, x)) {
        return {vector3<float>(x), evaluate(x)};
    }
    // Reached, for example, when the edge lies in the one plane of its quadric: dad is 0 and the
    // three costs are equal up to rounding.
    const double costU = evaluate(pu);
    const double costW = evaluate(pw);
    // A tie goes to pw, and a tie with the midpoint keeps the endpoint.
    x = costU < costW ? pu : pw;
    double cost = costU < costW ? costU : costW;
    const vector3<double> mid = (pu + pw) / 2.0;
    const double costMid = evaluate(mid);
    if (cost > costMid) {
        x = mid;
        cost = costMid;
    }
    return {vector3<float>(x), cost};
}

}  // namespace orb
