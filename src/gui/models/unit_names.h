#pragma once

// Short display names of the units of coordinate systems, for the column headers and labels of
// views and dialogs that list coordinates.
//
// Threads: any thread (translations are read only). Fails: never.

#include <QString>

namespace orb {

// The short display name of an EPSG unit code, translated in the context "Units": the symbol of
// crs's one unit table (unitAbbreviation, crs/crs_tables.h), "m" for 9001 and 9031, "ft" for
// every foot, "deg" for 9102, "rad" for 9101, "gon" for 9106, "mi" for 9035 and 9093, "nmi" for
// the nautical mile 9030 ...; empty for a code that names no unit of the table (4326 is a
// system, not a unit).
QString unitDisplayName(int epsgUnitCode);

}  // namespace orb
