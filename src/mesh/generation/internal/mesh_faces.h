#pragma once

// The face list of a mesh as triples of signed 32-bit vertex indices, the form the topology
// tables compare (an index above the signed range reads as negative, which they count as out of
// range).

#include <array>
#include <cstdint>
#include <vector>

#include "document/components/mesh.h"

namespace orb::internal {

inline std::vector<std::array<std::int32_t, 3>> faceIndexTriples(const Mesh& mesh) {
    std::vector<std::array<std::int32_t, 3>> out(mesh.faces.size());
    for (std::size_t f = 0; f < out.size(); ++f) {
        for (std::size_t k = 0; k < 3; ++k) {
            out[f][k] = static_cast<std::int32_t>(mesh.faces[f].v[k]);
        }
    }
    return out;
}

}  // namespace orb::internal
