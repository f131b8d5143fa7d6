#pragma once

// Metric units for lengths, areas, ground resolutions and point densities as reports and
// information panes print them: the value scaled by a power of ten chosen from its magnitude,
// a blank, and the unit ("1.25 km^2", "3.91 cm/pix", "12.3 points/m^2").
//
// Conventions: values are in metres (square metres, metres per pixel, points per square metre).
// A power argument of kAutomaticPower lets the function choose; otherwise the power given is
// used (the caller shares one unit between several values). Numbers follow printf: format
// character 'g' (general notation, trailing zeros dropped), 'f' or 'e', with `precision`
// significant digits ('g') or decimals ('f', 'e'); any other character acts as 'g'. Unit words are
// not translated here: the interface translates the whole text.
//
// Threads: pure functions, safe on any thread. Fails: never; a NaN or infinite value prints as
// "nan" or "inf" with the unit of the smallest power.

#include <string>

namespace orb {

// Asks the formatting functions to choose the power from the value.
constexpr int kAutomaticPower = -9999;

// Decimal power of the unit that shows a length: 0 for exactly 0; 3 from 1000 m; 0 from 1 m;
// -2 from 1 cm; -3 from 0.01 mm; -6 from 0.01 um; -9 below. Compares |length|.
int metricPower(double length);
// Decimal power of the unit that shows an area (that formatArea chooses) and of the area unit
// below a point density (that formatPointDensity chooses); the rules are given there.
int areaPower(double area);
int densityPower(double density);
// "km", "m", "cm", "mm", "um", "nm" for the powers 3, 0, -2, -3, -6, -9; "" for any other power.
std::string metricUnitName(int power);
// The number `value` in printf form: format 'g', 'f' or 'e' with that precision.
std::string formatNumber(char format, int precision, double value);

// value / 10^power, a blank and the unit name ("" unit for a power without a name).
std::string formatLength(char format, int precision, int power, double value);
// value / 10^power, a blank, and the name of power / 2 followed by "^2" for an even power whose
// half has a name. The automatic power: 0 for 0; 6 from 10000 m^2; 0 from 1; -4 from 1e-4; -6
// from 1e-8; -12 from 1e-14; -18 below.
std::string formatArea(char format, int precision, int power, double value);
// value / 10^power, a blank and "<unit>/pix" (an empty unit when the unit has no name).
std::string formatResolution(char format, int precision, int power, double value);
// value x 10^power, a blank and "points/<unit of power / 2>^2" (empty for an odd power or one
// without a name). The automatic power from |value|: 0 for 0; 6 below 0.01; 0 below 10000; -4
// below 1e6; -6 below 1e12; -12 below 1e18; -18 otherwise.
std::string formatPointDensity(char format, int precision, int power, double value);

}  // namespace orb
