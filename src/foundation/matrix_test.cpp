/*
 * Compares the matrix kernels and operators with sums written out by hand, down to the sign of a
 * zero, and inverses with the identity they should produce. Products are checked bit by bit
 * because the order of additions and the starting zero are part of the contract, and ordinary
 * equality cannot tell the two zeros apart. Pseudo-random inputs come from fixed seeds, so a
 * failing index can be found again. Further tests cover writing over an input, and singular
 * matrices, where the kernel leaves its output alone but the operator returns zero.
 */
#include "foundation/matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace orb {
namespace matrix_test {

TEST(Matrix4x4, InverseOfRigidTransformUndoesIt) {
    const double c = std::cos(0.3), s = std::sin(0.3);
    // A rotation by 0.3 about z followed by the translation (5, -2, 7).
    Matrix4x4 t = {{c, -s, 0, 5, s, c, 0, -2, 0, 0, 1, 7, 0, 0, 0, 1}};
    Matrix4x4 p = t * inverse(t);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(p.m[i], Matrix4x4::identity().m[i], 1e-12) << i;
    }
}

TEST(Matrix4x4, InverseOfSingularMatrixIsZero) {
    Matrix4x4 t = Matrix4x4::identity();
    // Every minor of rows 0 and 1 is then exactly 0, and so is the determinant; no rounding can
    // hide the singular case.
    t.m[4] = t.m[5] = t.m[6] = t.m[7] = 0;  // a zero row
    Matrix4x4 r = inverse(t);
    for (double v : r.m) {
        EXPECT_EQ(v, 0.0);
    }
}

TEST(Matrix4x4, RotationAndScaleParts) {
    Matrix4x4 d = Matrix4x4::identity();
    d(0, 0) = 2, d(1, 1) = 3, d(2, 2) = 4;
    EXPECT_EQ(scalePart(d), vector3<double>(2, 3, 4));
    EXPECT_EQ(rotationPart(d), Matrix3x3::identity());

    Matrix4x4 mirror = Matrix4x4::identity();
    mirror(0, 0) = -1;
    EXPECT_EQ(scalePart(mirror).x, 1.0);
    EXPECT_EQ(rotationPart(mirror)(0, 0), -1.0);

    Matrix4x4 zeroCol = d;
    zeroCol(0, 0) = 0;
    Matrix3x3 r = rotationPart(zeroCol);
    EXPECT_EQ(r(0, 0), 0.0);
    EXPECT_EQ(r(1, 1), 1.0);
    EXPECT_EQ(r(2, 2), 1.0);
}

// Tells -0.0 from 0.0, which == treats as equal.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Matrices with ordinary values and with zeros of both signs, so that sums of negative zeros occur.
template <int N>
std::vector<std::array<double, N * N>> productCases() {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> value(-3, 3);
    std::vector<std::array<double, N * N>> cases;
    for (int k = 0; k < 40; ++k) {
        std::array<double, N * N> m;
        for (double& v : m) {
            const int kind = static_cast<int>(rng() % 4);
            // About a quarter of the elements are +0, a quarter -0, and the rest lie between -3
            // and 3.
            v = kind == 0 ? 0.0 : kind == 1 ? -0.0 : value(rng);
        }
        cases.push_back(m);
    }
    std::array<double, N * N> ones;
    ones.fill(1.0);
    std::array<double, N * N> negativeZeros;
    negativeZeros.fill(-0.0);
    // The order matters: the tests multiply neighbours, so the last pair is ones times negative
    // zeros, whose raw sums are all -0.
    cases.push_back(ones);
    cases.push_back(negativeZeros);
    return cases;
}

TEST(MatrixKernels, ProductsSumInRowOrderAndTheValueOperatorsStartFromPositiveZero) {
    const auto cases3 = productCases<3>();
    for (std::size_t i = 0; i + 1 < cases3.size(); ++i) {
        Matrix3x3 a, b;
        std::copy(cases3[i].begin(), cases3[i].end(), a.m);
        std::copy(cases3[i + 1].begin(), cases3[i + 1].end(), b.m);
        double raw[9];
        multiply3x3(a.m, b.m, raw);
        const Matrix3x3 value = a * b;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                const double p0 = a(r, 0) * b(0, c), p1 = a(r, 1) * b(1, c);
                const double p2 = a(r, 2) * b(2, c);
                // Floating-point addition is not associative, so the brackets state the order the
                // kernel must keep.
                EXPECT_TRUE(sameBits(raw[3 * r + c], (p0 + p1) + p2)) << i << " " << r << c;
                EXPECT_TRUE(sameBits(value(r, c), ((0.0 + p0) + p1) + p2)) << i << " " << r << c;
            }
        }
    }
    const auto cases4 = productCases<4>();
    for (std::size_t i = 0; i + 1 < cases4.size(); ++i) {
        Matrix4x4 a, b;
        std::copy(cases4[i].begin(), cases4[i].end(), a.m);
        std::copy(cases4[i + 1].begin(), cases4[i + 1].end(), b.m);
        double raw[16];
        multiply4x4(a.m, b.m, raw);
        float af[16], bf[16], rawf[16];
        for (int k = 0; k < 16; ++k) {
            af[k] = static_cast<float>(a.m[k]);
            bf[k] = static_cast<float>(b.m[k]);
        }
        multiply4x4(af, bf, rawf);
        const Matrix4x4 value = a * b;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                // Only the first term needs the added +0: once a running sum has started from +0,
                // adding a -0 leaves it +0.
                double sum = a(r, 0) * b(0, c), zeroStart = 0.0 + sum;
                float sumf = af[4 * r] * bf[c];
                for (int k = 1; k < 4; ++k) {
                    sum += a(r, k) * b(k, c);
                    zeroStart += a(r, k) * b(k, c);
                    sumf += af[4 * r + k] * bf[4 * k + c];
                }
                EXPECT_TRUE(sameBits(raw[4 * r + c], sum)) << i << " " << r << c;
                EXPECT_TRUE(sameBits(value(r, c), zeroStart)) << i << " " << r << c;
                EXPECT_EQ(std::memcmp(&rawf[4 * r + c], &sumf, sizeof sumf), 0) << i;
            }
        }
    }
    // The case that tells the two apart: a row of ones times a column of negative zeros.
    Matrix3x3 ones, negativeZeros;
    for (int k = 0; k < 9; ++k) {
        ones.m[k] = 1.0;
        negativeZeros.m[k] = -0.0;
    }
    double raw[9];
    multiply3x3(ones.m, negativeZeros.m, raw);
    EXPECT_TRUE(std::signbit(raw[0]));
    EXPECT_FALSE(std::signbit((ones * negativeZeros).m[0]));
}

TEST(MatrixKernels, ProductsMayWriteOverAnInput) {
    Matrix3x3 a, b;
    // Small whole numbers keep the sums exact, so plain equality will do. Element (0, 0) is 1*9 +
    // 2*3 + 3*(-3) = 6; if it overwrote a[0] early, element (0, 1) would come out as 6*7 + 2*1 +
    // 3*(-5) = 29 instead of -6.
    for (int k = 0; k < 9; ++k) {
        a.m[k] = k + 1;
        b.m[k] = 9 - 2 * k;
    }
    double expected[9];
    multiply3x3(a.m, b.m, expected);
    Matrix3x3 left = a, right = b;
    // Each side is tried in turn, since overwriting the left input spoils later elements of a row
    // and overwriting the right one spoils later rows.
    multiply3x3(left.m, b.m, left.m);
    multiply3x3(a.m, right.m, right.m);
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(left.m[k], expected[k]) << k;
        EXPECT_EQ(right.m[k], expected[k]) << k;
    }
}

TEST(MatrixKernels, InverseSharesTheRawInverseAndItsSingularCase) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> value(-2, 2);
    for (int k = 0; k < 20; ++k) {
        Matrix4x4 a;
        for (double& v : a.m) {
            v = value(rng);
        }
        double raw[16];
        // An assertion, because raw holds no values to compare if the inversion is refused.
        ASSERT_TRUE(invert4x4(a.m, raw));
        const Matrix4x4 value4 = inverse(a);
        for (int i = 0; i < 16; ++i) {
            // Unlike the products, inverse() adds no +0 afterwards, so even zero signs must agree
            // with the kernel.
            EXPECT_TRUE(sameBits(value4.m[i], raw[i])) << k << " " << i;
        }
        // In place, and in single precision against the product with the input.
        Matrix4x4 inPlace = a;
        ASSERT_TRUE(invert4x4(inPlace.m, inPlace.m));
        EXPECT_EQ(inPlace, value4);
        float f[16], fi[16], p[16];
        for (int i = 0; i < 16; ++i) {
            f[i] = static_cast<float>(a.m[i]);
        }
        ASSERT_TRUE(invert4x4(f, fi));
        multiply4x4(f, fi, p);
        for (int i = 0; i < 16; ++i) {
            // Indices 0, 5, 10 and 15 are the diagonal. The tolerance is wide because
            // single-precision rounding grows with how close a random matrix is to singular.
            EXPECT_NEAR(p[i], i % 5 == 0 ? 1.0f : 0.0f, 1e-3f) << k << " " << i;
        }
    }
    Matrix4x4 singular = Matrix4x4::identity();
    singular(2, 2) = 0;
    double untouched[16];
    // A value the inversion would not leave in every element, so any write before the refusal
    // shows.
    std::fill(untouched, untouched + 16, 7.0);
    EXPECT_FALSE(invert4x4(singular.m, untouched));
    for (double v : untouched) {
        EXPECT_EQ(v, 7.0);
    }
    float singularF[16] = {};
    // The initializer sets element 0 only and the rest become 0, which is why just that element is
    // checked.
    float untouchedF[16] = {3.0f};
    EXPECT_FALSE(invert4x4(singularF, untouchedF));
    EXPECT_EQ(untouchedF[0], 3.0f);
}

}  // namespace matrix_test

}  // namespace orb
