#pragma once

#include <cmath>

namespace orb::internal {

// The sRGB transfer curve: linear below kSrgbLinearLimit, otherwise
// kSrgbScale * x^(1/2.4) - kSrgbOffset.
constexpr double kSrgbLinearLimit = 0.0031308;
constexpr double kSrgbScale = 1.055;
constexpr double kSrgbOffset = 0.055;
constexpr double kSrgbLinearSlope = 12.92;
constexpr double kSrgbExponent = 2.4;
// The encoded value at kSrgbLinearLimit, where the decoding changes its piece.
constexpr double kSrgbEncodedLimit = 0.04045;

// The sRGB-encoded value (0..1) of a linear one, clipped to 0..1; NaN gives 0.
inline double srgbEncoded(double linear) {
    if (!(linear > kSrgbLinearLimit)) {
        return linear > 0 ? linear * kSrgbLinearSlope : 0.0;
    }
    return linear >= 1 ? 1.0 : kSrgbScale * std::pow(linear, 1.0 / kSrgbExponent) - kSrgbOffset;
}

// The linear value of an sRGB-encoded one (0..1), clipped to 0..1; NaN gives 0. Its codes come
// back through srgbEncoded.
inline double srgbDecoded(double encoded) {
    if (!(encoded > kSrgbEncodedLimit)) {
        return encoded > 0 ? encoded / kSrgbLinearSlope : 0.0;
    }
    return encoded >= 1 ? 1.0 : std::pow((encoded + kSrgbOffset) / kSrgbScale, kSrgbExponent);
}

}  // namespace orb::internal
