#pragma once

// Short display names of the units of coordinate systems, for the column headers and labels of
// views and dialogs that list coordinates.
//
// Threads: any thread (translations are read only). Fails: never.

#include <QString>

namespace orb {

// The short display name of an EPSG unit code ("m" for 9001, "ft" for 9002, "deg" for 9102,
// "rad" for 9101, "gon" for 9106...), translated in the context "Units"; empty for a code
// without one.
QString crsUnitDisplayName(int epsgCode);

}  // namespace orb
