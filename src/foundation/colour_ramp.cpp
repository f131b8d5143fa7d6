/*
 * Turns a value into a packed colour, and rounds measurements to nearby round numbers. For the hue
 * ramp, the value becomes a whole hue and the lightness gives a high and a low channel level, both
 * integers on a 240 x 240 scale; the hue's sector decides which channel takes which level and
 * which one moves between them. The three rounding searches share one shape: set the sign aside,
 * find the power of ten at or above the magnitude, then try ever finer steps and return the first
 * candidate within the tolerance. Nothing here keeps state between calls.
 */
#include "foundation/colour_ramp.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace orb {

namespace {

// Integer HLS model: hue, lightness and saturation run to 240.
constexpr int kHlsScale = 240;
constexpr int kRampSaturation = 172;
// Hue of value 0 (blue); value 1 is hue 0 (red).
constexpr int kBlueHue = 160;
// Width of one hue sector.
constexpr int kHueSector = 40;
// Lightness at and below which the HLS "M2" is L * (1 + S).
constexpr int kLowerLightnessLimit = 119;
// Levels of powers of ten that the round-number search tries.
constexpr int kNiceLevels = 14;

constexpr std::int64_t kScaleSquared = std::int64_t{kHlsScale} * kHlsScale;  // 57600

// A value on the 240 x 240 scale as an 8-bit channel (rounded), modulo 256.
std::uint32_t toChannel(std::int64_t v) {
    // Adding half the divisor rounds to nearest: 49984 gives 221 and 11456 gives 51, the two
    // levels of the plain ramp at lightness 128.
    return static_cast<std::uint32_t>((v * 255 + kScaleSquared / 2) / kScaleSquared) & 0xFFu;
}

// Linear ramp from a to b at step t of 40, rounded; integer division truncates toward zero.
std::int64_t ramp(std::int64_t a, std::int64_t b, int t) {
    // Because of the truncation, rising and falling ramps round alike only in part: from 0 to 100,
    // step 1 gives 3 (exactly 2.5), while from 100 to 0 it gives 98 (exactly 97.5).
    return a + ((b - a) * t + kHueSector / 2) / kHueSector;
}

// The channels are not masked here, so each must already lie in 0..255 or it would spill into its
// neighbour.
std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r | (g << 8) | (b << 16);
}

int rampHue(double x) {
    // NaN has to leave before the conversion to int below, which is undefined for it.
    if (std::isnan(x) || x > 1) {
        return 0;
    }
    if (x < 0) {
        return kBlueHue;
    }
    // The hue runs against the value: 0.25 gives 120, which is cyan.
    double h = (1 - x) * kBlueHue;
    if (h < 0) {
        h = 0;
    }
    if (h > kBlueHue) {
        h = kBlueHue;
    }
    return static_cast<int>(h);
}

// The multiple of e nearest to c (halves up) as niceStep's step 3 forms it; false when the
// quotient does not fit a 32-bit integer.
bool nearestMultiple(double c, double e, double& r) {
    // 25 in steps of 10 gives 3.0 after the added half, hence 30.
    const double q = c / e + 0.5;
    // Converting a double outside the int range is undefined, so the range is checked first. In
    // this negated form a NaN quotient is refused as well.
    if (!(q >= std::numeric_limits<std::int32_t>::min() &&
          q < static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 1.0)) {
        return false;
    }
    r = static_cast<std::int32_t>(q) * e;
    return true;
}

}  // namespace

// Lightness is not clamped and must lie in 0..240. At 250 the high level would come to 258 and
// wrap to 2.
std::uint32_t colorRamp(int lightness, double value) {
    const int h = rampHue(value);
    const std::int64_t L = lightness;
    // 240 * M2 and 240 * M1 of the HLS formulas at saturation 172.
    std::int64_t m2, m1;
    // The two forms meet at lightness 120, where both give 49440 and 8160, so the ramp has no jump
    // there.
    if (L <= kLowerLightnessLimit) {
        m2 = (kHlsScale + kRampSaturation) * L;  // 412 L
        m1 = (kHlsScale - kRampSaturation) * L;  // 68 L
    } else {
        m2 = (kHlsScale - kRampSaturation) * L + kHlsScale * kRampSaturation;  // 68 L + 41280
        m1 = (kHlsScale + kRampSaturation) * L - kHlsScale * kRampSaturation;  // 412 L - 41280
    }
    std::int64_t r, g, b;
    // In each sector one channel stays high, one stays low and the third moves between them. Hue 0
    // is red, 40 yellow, 80 green and 120 cyan.
    if (h < kHueSector) {
        r = m2, g = ramp(m1, m2, h), b = m1;
    } else if (h < 2 * kHueSector) {
        r = ramp(m2, m1, h - kHueSector), g = m2, b = m1;
    } else if (h < 3 * kHueSector) {
        r = m1, g = m2, b = ramp(m1, m2, h - 2 * kHueSector);
    } else if (h < 4 * kHueSector) {
        r = m1, g = ramp(m2, m1, h - 3 * kHueSector), b = m2;
    } else {
        // Reached only at hue 160, pure blue, since rampHue returns nothing larger.
        r = m1, g = m1, b = m2;
    }
    return pack(toChannel(r), toChannel(g), toChannel(b));
}

std::uint32_t greyRamp(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value < 0) {
        return 0;
    }
    if (value > 1) {
        return 0xFFFFFFu;
    }
    const std::uint32_t v = static_cast<std::uint32_t>(static_cast<int>(value * 255) % 256);
    return pack(v, v, v);
}

double niceStep(double value, double tolerance) {
    if (!std::isfinite(value)) {
        return value;
    }
    const double s = value < 0 ? -1.0 : 1.0;
    const double c = std::fabs(value);
    // Zero has no logarithm, so it must return before the power of ten is looked for.
    if (c == 0) {
        return 0;
    }
    const double tol = tolerance * c;
    // For 37 this is 2, so the first level has steps of 10 and the value lies between 10 and 100.
    const double top = std::ceil(std::log10(c));
    for (int i = 1; i <= kNiceLevels; ++i) {
        const double e = std::pow(10.0, top - i);
        // The two powers of ten around the value come first, the nearer one only: 0.96 with
        // tolerance 0.1 becomes 1 here.
        if (i == 1) {
            const double d = 10 * e;
            if (std::fabs(d - c) > std::fabs(e - c) && std::fabs(e - c) < tol) {
                return s * e;
            }
            if (std::fabs(d - c) <= std::fabs(e - c) && std::fabs(d - c) < tol) {
                return s * d;
            }
        }
        double r;
        // r is unset on failure, so this level must not be used.
        if (!nearestMultiple(c, e, r)) {
            continue;
        }
        if (std::fabs(r - c) < tol) {
            return s * r;
        }
        // Half steps come after the whole multiple. 2.62 with tolerance 0.1 may move by less than
        // 0.262: 3 is too far and so is 3.5, but 2.5 fits.
        if (std::fabs(r + e / 2 - c) < tol) {
            return s * (r + e / 2);
        }
        if (std::fabs(r - e / 2 - c) < tol) {
            return s * (r - e / 2);
        }
    }
    return value;
}

double niceStepAlt(double value, double tolerance) {
    if (!std::isfinite(value)) {
        return value;
    }
    const double s = value < 0 ? -1.0 : 1.0;
    const double c = std::fabs(value);
    if (c == 0) {
        return 0;
    }
    const double tol = tolerance * c;
    const double top = std::ceil(std::log10(c));
    for (int i = 1; i <= kNiceLevels; ++i) {
        const double d = std::pow(10.0, top - i);
        if (i == 1) {
            if (d >= c && std::fabs(d - c) < tol) {
                return s * d;
            }
            if (d < c && std::fabs(10 * d - c) < tol) {
                return s * 10 * d;
            }
        }
        // Rounding up stays in floating point, so no quotient has to fit an integer. 0.0123 with
        // tolerance 0.2 rejects 0.02 and then 0.015, and takes 0.013 at the next level.
        const double u = std::ceil(c / d) * d;
        if (std::fabs(u - c) < tol) {
            return s * u;
        }
        const double h = d / 2;
        // The half step below u is used only if it is still at or above the value.
        if (u - h >= c) {
            if (std::fabs(u - h - c) < tol) {
                return s * (u - h);
            }
        } else {
            if (std::fabs(u + h - c) < tol) {
                return s * (u + h);
            }
        }
    }
    return value;
}

double niceStepFloor(double value, double tolerance) {
    if (!std::isfinite(value)) {
        return value;
    }
    const double s = value < 0 ? -1.0 : 1.0;
    const double c = std::fabs(value);
    if (c == 0) {
        return 0;
    }
    const double tol = tolerance * c;
    const double top = std::ceil(std::log10(c));
    for (int i = 1; i <= kNiceLevels; ++i) {
        const double e = std::pow(10.0, top - i);
        if (i == 1) {
            if (c >= 10 * e && std::fabs(10 * e - c) < tol) {
                return s * 10 * e;
            }
            if (c < 10 * e && std::fabs(e - c) < tol) {
                return s * e;
            }
        }
        // In binary, 0.3 / 0.1 falls just short of 3, so the multiple is 0.2. With tolerance 0.2
        // that is too far from 0.3, and the half step 0.25 is returned.
        const double f = std::floor(c / e) * e;
        if (std::fabs(f - c) < tol) {
            return s * f;
        }
        const double h = e / 2;
        if (c >= f + h) {
            if (std::fabs(f + h - c) < tol) {
                return s * (f + h);
            }
        } else {
            if (std::fabs(f - h - c) < tol) {
                return s * (f - h);
            }
        }
    }
    return value;
}

}  // namespace orb
