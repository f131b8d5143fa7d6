#pragma once

namespace orb::internal {

// The 2x2 minor of rows r0, r1 (of four entries each) on columns i and j.
inline double rowPairMinor(const double* r0, const double* r1, int i, int j) {
    return r0[i] * r1[j] - r0[j] * r1[i];
}

// The determinant of the 4x4 matrix with rows a0, a1, b0, b1, expanded by the 2x2 minors of the
// row pairs (Laplace): the form the fundamental matrix and trifocal tensor take from cameras.
inline double determinantOfRowPairs(const double* a0, const double* a1, const double* b0,
                                    const double* b1) {
    return rowPairMinor(a0, a1, 0, 1) * rowPairMinor(b0, b1, 2, 3) -
           rowPairMinor(a0, a1, 0, 2) * rowPairMinor(b0, b1, 1, 3) +
           rowPairMinor(a0, a1, 0, 3) * rowPairMinor(b0, b1, 1, 2) +
           rowPairMinor(a0, a1, 1, 2) * rowPairMinor(b0, b1, 0, 3) -
           rowPairMinor(a0, a1, 1, 3) * rowPairMinor(b0, b1, 0, 2) +
           rowPairMinor(a0, a1, 2, 3) * rowPairMinor(b0, b1, 0, 1);
}

}  // namespace orb::internal
