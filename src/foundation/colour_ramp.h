#pragma once

// Colour ramps for elevation colouring, legends and error plots, and round numbers for scales.
//
// Threads: pure functions, safe on any thread. Fails: never.

#include <cstdint>

namespace orb {

// Colour ramps for elevation colouring, legends and error plots, and the rounding of measured
// values to round numbers for scales and legends.
//
// A colour is one packed 24-bit value: red in bits 0-7, green in bits 8-15, blue in bits 16-23,
// higher bits 0. An RGB pixel is byte 0, byte 1, byte 2 of the packed value.

// The hue ramp from blue (value 0) through cyan, green and yellow to red (value 1), in the
// integer HLS model with 240 as full scale and saturation 172. Values below 0 give the colour of
// 0, values above 1 (and NaN) the colour of 1. lightness is on the 0-240 scale (0 black, 240
// white); callers pass 128 for the plain ramp.
std::uint32_t colorRamp(int lightness, double value);

// Grey level of value in [0, 1]: below 0 black, above 1 white, otherwise each channel is
// value * 255 truncated (taken modulo 256). NaN gives black.
std::uint32_t greyRamp(double value);

// Rounds value to a nearby round number (a multiple of a power of ten, or of half of one) whose
// distance from value is strictly less than tolerance * |value|. Tries the nearest multiples
// first, from the coarsest power of ten down through 14 levels. Returns 0 for 0, and value
// itself when no candidate is close enough (also for infinities and NaN). Sign is kept.
double niceStep(double value, double tolerance);
// As niceStep, but prefers the multiples at or above |value| (for the largest value of a scale).
double niceStepAlt(double value, double tolerance);
// As niceStep, but prefers the multiples at or below |value|.
double niceStepFloor(double value, double tolerance);

}  // namespace orb
