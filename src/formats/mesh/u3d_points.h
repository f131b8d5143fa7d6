#pragma once

// Universal 3D point sets (ECMA-363) in the uncompressed profile: a file of one model node
// "ModelNode1" at the points' mean whose resource "ModelResource1" is a point set, with a shading
// modifier, a lit shader and a material (white with per-point colours, else bluish), a light and
// a view. In the point set continuation every point is one resolution step: its position as the
// quantised difference from the previous point (the position quantum is the largest distance
// from the mean over 2^24), its normal (quantum 2^-14) and its colour as the difference from the
// previous colour (quantum 1/255, so the bytes come back exactly).
//
// Threads: stateless. Fails: false with `error` set; the reader checks every count against the
// bytes present before allocating and leaves its outputs unchanged on failure.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace orb {

struct U3dPoint {
    std::array<double, 3> position{};
    std::array<float, 3> normal{};
    std::array<std::uint8_t, 3> colour{};
};

// Writes the whole file.
[[nodiscard]] bool writeU3dPointSet(std::ostream& out, const std::vector<U3dPoint>& points,
                                    bool normals, bool colours, std::string& error);

// The first point set of a file (positions through its model node's translation), and whether it
// holds normals and colours.
[[nodiscard]] bool readU3dPointSet(const std::string& bytes, std::vector<U3dPoint>& points,
                                   bool& normals, bool& colours, std::string& error);

}  // namespace orb
