#pragma once

// The rotation accuracy attributes of a reference element, as every project reader applies them:
// each sets the axes it names, in the fixed order "sypr", "spr", "syaw", "spitch", "sroll"
// whatever their order in the element. An axis that no attribute names keeps its starting value:
// 0 in a camera reference, 2 in an antenna. Each case is read over a reference with yaw="1".

#include "foundation/vector.h"

namespace orb::testing {

struct RotationAccuracyCase {
    const char* attributes;
    vector3<double> camera;   // yaw, pitch, roll
    vector3<double> antenna;  // yaw, pitch, roll
};

inline constexpr RotationAccuracyCase kRotationAccuracyCases[] = {
    {"syaw=\"10\" spr=\"3\"", {10, 3, 3}, {10, 3, 3}},
    {"spr=\"3\" syaw=\"10\"", {10, 3, 3}, {10, 3, 3}},
    {"sypr=\"5\"", {5, 5, 5}, {5, 5, 5}},
    {"sypr=\"5\" spr=\"3\"", {5, 3, 3}, {5, 3, 3}},
    {"syaw=\"1\" sypr=\"5\"", {1, 5, 5}, {1, 5, 5}},
    {"syaw=\"10\" spitch=\"3\" sroll=\"4\"", {10, 3, 4}, {10, 3, 4}},
    {"sroll=\"4\" spr=\"3\"", {0, 3, 4}, {2, 3, 4}},
    {"spitch=\"3\"", {0, 3, 0}, {2, 3, 2}},
};

}  // namespace orb::testing
