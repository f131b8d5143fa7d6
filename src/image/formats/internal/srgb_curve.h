#pragma once

namespace orb::internal {

// The sRGB transfer curve: linear below kSrgbLinearLimit, otherwise
// kSrgbScale * x^(1/2.4) - kSrgbOffset.
constexpr double kSrgbLinearLimit = 0.0031308;
constexpr double kSrgbScale = 1.055;
constexpr double kSrgbOffset = 0.055;

}  // namespace orb::internal
