#pragma once

// Closed-form real roots of polynomials of degree 2, 3 and 4.
//
// Coefficients are passed in ascending order of power (constant term first). Only real roots are
// reported; complex pairs are dropped. Roots are not sorted and a repeated root is written as
// often as the formulas produce it. The functions keep no state, allocate nothing and never throw;
// non-finite coefficients propagate into the roots without a check. Higher degrees go to
// solvePolynomialSturm (numeric/sturm_roots.h).
//
// Threads: pure functions, safe on any number of threads. Fails: only through the root count.

namespace orb {

// Real roots of the monic quadratic x² + a·x + b. Writes 0, 1 or 2 values into roots (room for
// 2): for two roots s − a/2 first, then −a/2 − s, with s = sqrt(a²/4 − b). Returns the count; a
// negative (or not-a-number) discriminant gives 0.
[[nodiscard]] int solveQuadratic(double* roots, double a, double b);

// Real roots of a cubic; roots needs room for 3 values.
// - count 3: the monic cubic x³ + c2·x² + c1·x + c0 (coefficients holds c0, c1, c2);
// - count 4: c3·x³ + c2·x² + c1·x + c0; when c3 is exactly zero it degenerates to a quadratic,
//   linear or constant polynomial, and all three output slots are written (unused ones 0).
// Returns the number of roots (three real roots are counted with multiplicity), 0 for none, and
// -1 for the identically zero polynomial (every value is a root). A null pointer or any other
// count returns 0 and writes nothing.
[[nodiscard]] int solveCubic(const double* coefficients, int count, double* roots);

// Real roots of a quartic by Ferrari's method on the depressed form; roots needs room for 4.
// - count 4: the monic quartic x⁴ + c3·x³ + c2·x² + c1·x + c0 (coefficients holds c0 … c3);
// - count 5: c4·x⁴ + … + c0; when c4 is exactly zero the result is solveCubic(coefficients, 4,
//   roots), unchanged (including its -1).
// Returns the number of roots written to the front of roots, 0 when there is none (also when
// rounding makes one of Ferrari's square-root arguments slightly negative). A null pointer or
// any other count returns 0 and writes nothing.
[[nodiscard]] int solvePolynomialRoots(const double* coefficients, int count, double* roots);

}  // namespace orb
