#pragma once

// A synthetic terrain scan for ground classification tests: gently rolling ground sampled on a
// jittered grid, buildings (flat roofs and walls; no ground under their footprints) and trees
// (trunk and canopy shell, with ground under the canopy). Every point knows whether it is ground.

#include <cstdint>
#include <vector>

#include "foundation/vector.h"

namespace orb::testing {

struct TerrainBox {
    float x0, y0, x1, y1, height;
};

struct TerrainTree {
    float x, y, trunkHeight, canopyRadius;
};

struct SyntheticTerrain {
    std::vector<vector3<float>> points;
    std::vector<std::uint8_t> isGround;
    std::vector<TerrainBox> boxes;
    std::vector<TerrainTree> trees;
    float size = 0.0f;     // the ground covers [0, size] x [0, size]
    float spacing = 0.0f;  // ground sample spacing

    // Height of the true ground at (x, y): slopes stay under 12 degrees.
    static float groundHeight(float x, float y);
    // Whether (x, y) lies within `margin` of a building footprint.
    bool nearBuilding(float x, float y, float margin) const;
};

// The scene: size x size metres, ground samples every `spacing` metres jittered by a quarter
// spacing, three buildings and two trees, every height off by Gaussian noise of `sigma` metres
// (the ground labels stay those of the true surfaces). Deterministic for a seed.
SyntheticTerrain makeSyntheticTerrain(float size, float spacing, unsigned seed, float sigma = 0.0f);

}  // namespace orb::testing
