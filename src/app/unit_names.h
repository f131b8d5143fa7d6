#pragma once

// The interface's metric unit texts: lengths, areas, ground resolutions and point densities as a
// number, a blank and a unit chosen from the value's magnitude (or the power the caller gives, so
// that several labels share one unit). The numbers and the choice of power are the report's
// (formats/report/unit_format.h); here every unit word passes through the translation context
// "Units" ("nm", "um", "mm", "cm", "m", "km", "^2", "pix", "points"; "/" and " " stay as they
// are). The symbol of a coordinate system's unit is unitDisplayName (gui/models/unit_names.h).
//
// Conventions: values in metres, square metres, metres per pixel, points per square metre;
// powers relative to the base unit (3 km, -2 cm ...; areas 6 km^2 ...); kAutomaticPower (-9999)
// chooses. Format characters 'g', 'f', 'e' with the precision as QString::number takes them.
//
// Threads: pure functions (translation needs the application object for translated texts;
// without one the source texts are returned). Fails: never; an unnamed unit gives "".

#include <QString>

#include "formats/report/unit_format.h"

namespace orb {

QString metricUnitText(int power);      // "nm" ... "km"
QString areaUnitText(int power);        // "km^2" ...; "" for an odd power
QString resolutionUnitText(int power);  // "cm/pix" ...
QString densityUnitText(int power);     // "points/m^2" ...

QString formatLengthText(char format, int precision, int power, double value);
QString formatAreaText(char format, int precision, int power, double value);
QString formatResolutionText(char format, int precision, int power, double value);
QString formatPointDensityText(char format, int precision, int power, double value);

}  // namespace orb
