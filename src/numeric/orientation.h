#pragma once

// Exact side test of three points, shared by the sweep-line algorithms over contour lines.
//
// All functions decide the sign of the determinant
//     D(p, q, r) = (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x)
// over the exact values of the stored coordinates and report it with this system's convention:
//     -1 when D > 0 (r lies to the LEFT of the directed line p -> q when y points up),
//     +1 when D < 0 (r lies to the right),
//      0 when D = 0 (collinear).
// Note that this is the opposite of the usual orientation sign; every caller relies on it.
//
// The predicates are reentrant. The interval stage changes the calling thread's rounding mode
// for its own duration only and always restores the mode it found.
//
// Threads: reentrant; any number of threads at once. Fails: the side tests never fail (non-finite
// input gives 0); the exact rational conversion throws std::domain_error for NaN and infinities.

#include <optional>

#include <boost/multiprecision/cpp_int.hpp>
#include <boost/rational.hpp>

#include "foundation/vector.h"

namespace orb {

// An exact rational number with unbounded numerator and denominator.
using ExactRational = boost::rational<boost::multiprecision::cpp_int>;

// Adaptive side test: the static filter, then the interval filter, then exact rational
// arithmetic. Never fails. A point set with a NaN or infinite coordinate has no defined side and
// gives 0.
int orientation2d(const vector2<double>& p, const vector2<double>& q, const vector2<double>& r);
int orientation2d(const vector2<float>& p, const vector2<float>& q, const vector2<float>& r);

// Cheap floating-point evaluation with a forward error bound. Returns the sign (convention above)
// when the bound proves it, 0 when p equals r or q equals r, and nothing when undecided. Never
// decides -1 or +1 for non-finite input.
std::optional<int> orientationStaticFilter(const vector2<double>& p, const vector2<double>& q,
                                           const vector2<double>& r);
// Single-precision arithmetic; the bound is computed in double and rounded to float.
std::optional<int> orientationStaticFilter(const vector2<float>& p, const vector2<float>& q,
                                           const vector2<float>& r);

// Interval evaluation in double under upward rounding. Returns the sign when the interval of D
// excludes zero, 0 when the interval is exactly [0, 0], and nothing otherwise. Meant for finite
// coordinates; float coordinates are widened to double first.
std::optional<int> orientationIntervalFilter(const vector2<double>& p, const vector2<double>& q,
                                             const vector2<double>& r);
std::optional<int> orientationIntervalFilter(const vector2<float>& p, const vector2<float>& q,
                                             const vector2<float>& r);

// Exact evaluation over rational numbers. Returns -1, 0 or +1; returns 0 when any coordinate is
// NaN or infinite.
int orientationExact(const vector2<double>& p, const vector2<double>& q, const vector2<double>& r);
int orientationExact(const vector2<float>& p, const vector2<float>& q, const vector2<float>& r);

// The exact rational value of a finite floating-point number (subnormals included).
// Throws std::domain_error for NaN and infinities, which have no rational value.
ExactRational toRational(double x);
ExactRational toRational(float x);

}  // namespace orb
