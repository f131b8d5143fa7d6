#include "image/core/lab_convert.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orb {

namespace {

using Mat3 = std::array<double, 9>;

// CIE 15: L* is linear below kEpsilon of the white's Y, with slope kKappa.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

// The sRGB curve (IEC 61966-2-1): linear with this slope up to kSrgbLinearLimit, above it
// kSrgbScale * v^(1/kSrgbExponent) - kSrgbOffset.
constexpr double kSrgbLinearLimit = 0.0031308;
constexpr double kSrgbLinearSlope = 12.92;
constexpr double kSrgbScale = 1.055;
constexpr double kSrgbOffset = 0.055;
constexpr double kSrgbExponent = 2.4;

// Bradford cone response matrix.
constexpr Mat3 kBradford = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                            0.0367, 0.0389, -0.0685, 1.0296};
// XYZ (D65) to linear sRGB: the inverse of IEC 61966-2-1's primaries matrix.
constexpr Mat3 kXyzToSrgb = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                             0.0415560, 0.0556434,  -0.2040259, 1.0572252};

Mat3 multiply(const Mat3& a, const Mat3& b) {
    Mat3 m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) {
                m[3 * r + c] += a[3 * r + k] * b[3 * k + c];
            }
        }
    }
    return m;
}

void apply(const double* m, const double v[3], double out[3]) {
    for (int r = 0; r < 3; ++r) {
        out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
    }
}

Mat3 inverse(const Mat3& m) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    return {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
            (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
            (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
            (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
            (m[0] * m[4] - m[1] * m[3]) / det};
}

// XYZ with Y = 1 of a chromaticity.
void whiteOf(double x, double y, double xyz[3]) {
    xyz[0] = x / y;
    xyz[1] = 1.0;
    xyz[2] = (1.0 - x - y) / y;
}

bool isChromaticity(double x, double y) {
    return std::isfinite(x) && std::isfinite(y) && x >= 0 && y > 0 && x + y <= 1;
}

// Encoded 0..1 of a linear value, clipped; NaN gives 0.
double encodeSrgb(double v) {
    if (!(v > kSrgbLinearLimit)) {
        return v > 0 ? v * kSrgbLinearSlope : 0.0;
    }
    return v >= 1 ? 1.0 : kSrgbScale * std::pow(v, 1.0 / kSrgbExponent) - kSrgbOffset;
}

// The Bradford adaptation of XYZ from the white `white` (XYZ, Y = 1) to D65.
Mat3 adaptationToD65(const double white[3]) {
    double d65[3];
    whiteOf(kWhiteD65x, kWhiteD65y, d65);
    double source[3];
    double target[3];
    apply(kBradford.data(), white, source);
    apply(kBradford.data(), d65, target);
    const Mat3 scale = {target[0] / source[0], 0, 0, 0, target[1] / source[1], 0, 0, 0,
                        target[2] / source[2]};
    return multiply(multiply(inverse(kBradford), scale), kBradford);
}

}  // namespace

LabToSrgb::LabToSrgb(double whiteX, double whiteY) {
    if (!isChromaticity(whiteX, whiteY)) {
        whiteX = kWhiteD50x;
        whiteY = kWhiteD50y;
    }
    whiteOf(whiteX, whiteY, white_);
    const Mat3 m = multiply(kXyzToSrgb, adaptationToD65(white_));
    std::copy(m.begin(), m.end(), matrix_);
}

void LabToSrgb::convert(double L, double a, double b, double rgb[3]) const {
    const double fy = (L + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    const auto inverseF = [](double f) {
        const double cube = f * f * f;
        return cube > kEpsilon ? cube : (116.0 * f - 16.0) / kKappa;
    };
    const double yr = L > kKappa * kEpsilon ? fy * fy * fy : L / kKappa;
    const double xyz[3] = {inverseF(fx) * white_[0], yr * white_[1], inverseF(fz) * white_[2]};
    double linear[3];
    apply(matrix_, xyz, linear);
    for (int k = 0; k < 3; ++k) {
        rgb[k] = encodeSrgb(linear[k]);
    }
}

namespace {

// The RGB to XYZ matrix of primaries (xy of red, green, blue) and a white (XYZ, Y = 1): the
// primaries' XYZ as columns, each scaled so that together they make the white. False for
// collinear primaries.
bool primariesToXyz(const double primaries[6], const double white[3], Mat3& toXyz) {
    Mat3 columns{};
    for (int k = 0; k < 3; ++k) {
        double xyz[3];
        whiteOf(primaries[2 * k], primaries[2 * k + 1], xyz);
        for (int r = 0; r < 3; ++r) {
            columns[3 * r + k] = xyz[r];
        }
    }
    const double det = columns[0] * (columns[4] * columns[8] - columns[5] * columns[7]) -
                       columns[1] * (columns[3] * columns[8] - columns[5] * columns[6]) +
                       columns[2] * (columns[3] * columns[7] - columns[4] * columns[6]);
    if (!(std::abs(det) > 1e-9)) {
        return false;
    }
    double scale[3];
    apply(inverse(columns).data(), white, scale);
    toXyz = columns;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            toXyz[3 * r + k] *= scale[k];
        }
    }
    return true;
}

// IEC 61966-2-1's primaries (Rec. 709's).
constexpr double kSrgbPrimaries[6] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};

}  // namespace

bool rgbToLinearSrgbMatrix(const double primaries[6], const double white[2], double matrix[9]) {
    // Primaries may lie outside the colours, as ACES's do; each needs a finite xy off y = 0.
    for (int k = 0; k < 3; ++k) {
        if (!std::isfinite(primaries[2 * k]) || !std::isfinite(primaries[2 * k + 1]) ||
            primaries[2 * k + 1] == 0) {
            return false;
        }
    }
    if (!isChromaticity(white[0], white[1])) {
        return false;
    }
    double whiteXyz[3];
    whiteOf(white[0], white[1], whiteXyz);
    double d65[3];
    whiteOf(kWhiteD65x, kWhiteD65y, d65);
    Mat3 toXyz;
    Mat3 srgbToXyz;
    if (!primariesToXyz(primaries, whiteXyz, toXyz) ||
        !primariesToXyz(kSrgbPrimaries, d65, srgbToXyz)) {
        return false;
    }
    // sRGB's matrix from the same white as the adaptation's, so that white lands on 1, 1, 1.
    const Mat3 m = multiply(multiply(inverse(srgbToXyz), adaptationToD65(whiteXyz)), toXyz);
    std::copy(m.begin(), m.end(), matrix);
    return true;
}

void convertXYZToLinearSrgb(const float* src, float* dst, size_t count) {
    for (size_t p = 0; p < count; ++p, src += 3, dst += 3) {
        const double xyz[3] = {src[0], src[1], src[2]};
        double rgb[3];
        apply(kXyzToSrgb.data(), xyz, rgb);
        for (int k = 0; k < 3; ++k) {
            dst[k] = static_cast<float>(rgb[k]);
        }
    }
}

}  // namespace orb
