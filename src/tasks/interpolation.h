#pragma once

// How Build Mesh and Build DEM fill the holes of what they build, one choice for both tasks. Its
// code (the enumerator's value) is what their task parameter "interpolation", the Build Mesh
// setting, the scripting module's Orbisculp.Interpolation and the products' metadata
// ("model/mesh_interpolation", "elevation/interpolation") hold, so stored files, batch files and
// scripts keep their numbers.
//
// Threads: constants and pure functions.

#include <cstdint>

#include "tasks/task_params.h"

namespace orb {

enum class Interpolation : std::int32_t {
    // Holes stay open (a DEM's cells without data stay no-data, within the area two cameras
    // see).
    Disabled = 0,
    // Holes filled; what lies far from the points is trimmed (a DEM is masked to the area two
    // cameras see).
    Enabled = 1,
    // Holes filled; nothing trimmed (a DEM fills its whole region).
    Extrapolated = 2,
};

// The code of the choice.
constexpr std::int32_t interpolationCode(Interpolation interpolation) {
    return static_cast<std::int32_t>(interpolation);
}
// The choice a code names, into `out`; false, `out` unchanged, for a code naming none (a stored
// setting from elsewhere, a property typed in a batch file).
[[nodiscard]] constexpr bool interpolationFromCode(std::int32_t code, Interpolation& out) {
    return choiceFromCode(code, Interpolation::Extrapolated, out);
}

}  // namespace orb
