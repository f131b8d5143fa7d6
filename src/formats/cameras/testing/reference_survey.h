#pragma once

// A survey for the tests of the files that hold camera references: five cameras over Fiji, across
// 180° E, with positions with and without an altitude (`CameraReference::hasAltitude`), ticked
// and unticked, with and without rotations and accuracies, and one without a position; and the
// comparison of two chunks' camera references in the parts a file carries.
//
// Numbers have six decimals at most, as the delimited text writes them by default, so that every
// format writes them exactly.

#include <string>

namespace orb {
class Chunk;
}

namespace orb::testing {

// How many cameras the survey places: the chunk's first ones.
inline constexpr int kSurveyCameras = 5;

// Replaces the references of the chunk's first kSurveyCameras cameras (it must have them) with
// the survey's.
void setSurveyReferences(Chunk& chunk);

// What a file carries besides the locations (and whether each has an altitude).
struct CarriedParts {
    bool enabled = false;
    bool accuracy = false;
    bool rotation = false;
};

// The first difference between the references of the first kSurveyCameras cameras of `want` and
// `got` in the location, its altitude and the parts carried, naming the camera by its label;
// empty when there is none.
std::string referenceDifference(const Chunk& want, const Chunk& got, const CarriedParts& carried);

}  // namespace orb::testing
