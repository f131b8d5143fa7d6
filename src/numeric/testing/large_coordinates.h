#pragma once

// Where survey coordinates put a small site: a UTM easting and northing, and the Earth's centre
// seen from mid-latitudes (geocentric), with the site sizes the georeferencing tests run through,
// half a metre to five kilometres, so a site can be a millionth of its coordinates' size.
// Header-only, used by tests alone.

#include "foundation/vector.h"

namespace orb {
namespace testing {

struct LargeOrigin {
    const char* name;
    vector3<double> at;
};

inline const LargeOrigin kLargeOrigins[] = {
    {"UTM", {500000, 5000000, 200}},
    {"geocentric", {4202000.5, 171000.25, 4778000.75}},
};

inline constexpr double kSiteSizes[] = {0.5, 5, 50, 500, 5000};

}  // namespace testing
}  // namespace orb
