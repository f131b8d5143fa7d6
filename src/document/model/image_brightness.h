#pragma once

// The image brightness factor of a chunk (FrameBase::imageBrightness) as the interface steps
// it: each step multiplies or divides the factor by 1.2 and rounds it to two significant
// digits, so that from 1 the steps read 1.2, 1.4, 1.7, 2, 2.4 upwards and 0.83, 0.69, 0.58
// downwards.
//
// Threads: pure functions, safe on any thread. Fails: never; 0, infinities and NaN pass unchanged.

#include <cmath>

namespace orb {

// `value` rounded to two significant digits (0 stays 0; a result that is not finite gives the
// value back).
inline double roundToTwoDigits(double value) {
    if (value == 0 || !std::isfinite(value)) {
        return value;
    }
    const double scale = std::pow(10.0, 1 - std::floor(std::log10(std::abs(value))));
    const double rounded = std::round(value * scale) / scale;
    return std::isfinite(rounded) ? rounded : value;
}

}  // namespace orb
