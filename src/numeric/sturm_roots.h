#pragma once

// Distinct real roots of a polynomial by Sturm sequences.
//
// Coefficients are passed in ascending order of power (c0 + c1·x + …). Everything runs on a
// fixed array on the caller's stack: no allocation, no state between calls, no exceptions.
// Failure is reported only through the root count.
//
// Threads: pure functions on the caller's arrays, safe on any number of threads. Fails: only
// through the root count (or false from the single-root search).

namespace orb {

// Highest polynomial degree the sequence can hold (a degree-d polynomial has at most d + 1
// members, and the sequence has room for 12).
constexpr int kSturmMaxDegree = 11;
// Number of members in a Sturm sequence array.
constexpr int kSturmSequenceSize = 12;
// Coefficient slots per member.
constexpr int kSturmCoefficientCount = 13;

// One member of a Sturm sequence: its degree and its coefficients (ascending; only 0..degree
// are meaningful).
struct SturmPolynomial {
    int degree = 0;
    double coefficients[kSturmCoefficientCount] = {};
};

// The distinct real roots of Σ c_i·x^i given by count coefficients, written in ascending order
// into roots (room for as many values as the degree; 11 at most). Zero coefficients of the
// highest powers are dropped first. Returns the number of roots written: 0 for an empty, zero or
// constant polynomial, for one without real roots, and for a degree above kSturmMaxDegree, which
// is refused rather than overrun the sequence. Roots beyond ±1e32 are not reported; multiple
// roots are reported once; roots that bisection cannot separate share one value.
[[nodiscard]] int solvePolynomialSturm(const double* coefficients, int count, double* roots);

// Fills members 1.. of sequence, whose member 0 holds a polynomial of the given degree (with a
// non-zero leading coefficient). Returns np, the index of the last member, or -1 (nothing built)
// for a degree outside 1..kSturmMaxDegree.
[[nodiscard]] int buildSturmSequence(int degree, SturmPolynomial* sequence);

// Number of distinct real roots of member 0: the sign changes at minus infinity minus those at
// plus infinity, both also written out. np outside 0..kSturmSequenceSize-1 gives 0 and counts 0.
int countRealRoots(int np, const SturmPolynomial* sequence, int* changesAtMinusInfinity,
                   int* changesAtPlusInfinity);

// Sign changes of the sequence (members 0..np) evaluated at x. A zero value counts as a change
// when it is the earlier element of a pair. np outside 0..kSturmSequenceSize-1 gives 0.
int countSignChanges(int np, const SturmPolynomial* sequence, double x);

// Writes the changesAtLower − changesAtUpper roots of member 0 that lie between lower and upper
// into roots, ascending (a root exactly at upper counts with the next interval, since the count at
// a root equals the count just left of it): isolation by bisection on sign-change counts, then a
// modified regula falsi with bisection as fall-back. Nothing is written when the difference is not
// positive.
void bisectRoots(int np, const SturmPolynomial* sequence, double lower, double upper,
                 int changesAtLower, int changesAtUpper, double* roots);

// Value of the polynomial of the given degree at x by Horner's scheme.
double evaluatePolynomial(int degree, const double* coefficients, double x);

// A root in [a, b] by the modified (Illinois-style) regula falsi. Returns false, without writing
// root, when the ends have the same sign or 800 steps do not converge.
[[nodiscard]] bool regulaFalsiRoot(int degree, const double* coefficients, double a, double b,
                                   double* root);

}  // namespace orb
