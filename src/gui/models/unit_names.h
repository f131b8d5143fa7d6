#pragma once

// The interface's unit texts: the short display names of the units of coordinate systems, for
// the column headers and labels of views and dialogs that list coordinates; and metric lengths
// and ground resolutions as a number, a blank and a unit chosen from the value's magnitude (or the
// power the caller gives, so that several labels share one unit), for the rulers, scale bars,
// legends and plots of the views, the ground resolutions of the Workspace pane and the resolution
// labels of the export and publishing dialogs. The numbers and the choice of power are the report's
// (formats/report/unit_format.h); here every unit word passes through the translation context
// "Units" ("nm", "um", "mm", "cm", "m", "km", "pix"; "/" and " " stay as they are). Areas and point
// densities only the processing report shows, through its own unit texts.
//
// Conventions: values in metres and metres per pixel; powers relative to the metre (3 km, -2 cm
// ...); kAutomaticPower (-9999) chooses. Format characters 'g', 'f', 'e' with the precision as
// QString::number takes them.
//
// Threads: pure functions, any thread (translation needs the application object for translated
// texts; without one the source texts are returned). Fails: never; an unnamed unit gives "".

#include <QString>

#include "formats/report/unit_format.h"

namespace orb {

// The short display name of an EPSG unit code, translated in the context "Units": the symbol of
// crs's one unit table (unitAbbreviation, crs/crs_tables.h), "m" for 9001 and 9031, "ft" for
// every foot, "deg" for 9102, "rad" for 9101, "gon" for 9106, "mi" for 9035 and 9093, "nmi" for
// the nautical mile 9030 ...; empty for a code that names no unit of the table (4326 is a
// system, not a unit).
QString unitDisplayName(int epsgUnitCode);

QString metricUnitText(int power);      // "nm" ... "km"
QString resolutionUnitText(int power);  // "cm/pix" ...

QString formatLengthText(char format, int precision, int power, double value);
QString formatResolutionText(char format, int precision, int power, double value);

}  // namespace orb
