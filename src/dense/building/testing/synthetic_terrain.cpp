/*
 * Builds a labelled point cloud of a made-up scene: jittered ground samples first, then building
 * roofs and walls, then trees, then height noise over the whole cloud. Each step appends to points
 * and isGround together, so entry i of one describes entry i of the other. One generator serves
 * jitter, canopies and noise in that order, so an extra draw anywhere shifts the random values
 * after it for the same seed. The spacing must be positive, since the loops advance by it.
 */
#include "dense/building/testing/synthetic_terrain.h"

#include <cmath>
#include <random>

namespace orb::testing {

float SyntheticTerrain::groundHeight(float x, float y) {
    return 3.0f * std::sin(x / 20.0f) + 2.0f * std::cos(y / 15.0f) + 0.02f * x + 100.0f;
}

// Edges count as inside. The footprint grows as a rectangle with square corners, so a point
// diagonal to a corner can match from about 1.41 margins away.
bool SyntheticTerrain::nearBuilding(float x, float y, float margin) const {
    for (const TerrainBox& b : boxes) {
        if (x >= b.x0 - margin && x <= b.x1 + margin && y >= b.y0 - margin && y <= b.y1 + margin) {
            return true;
        }
    }
    return false;
}

namespace {

void addBuilding(SyntheticTerrain& s, const TerrainBox& b) {
    // The base follows the lowest ground corner; the roof is flat.
    const float base = std::min(std::min(SyntheticTerrain::groundHeight(b.x0, b.y0),
                                         SyntheticTerrain::groundHeight(b.x1, b.y0)),
                                std::min(SyntheticTerrain::groundHeight(b.x0, b.y1),
                                         SyntheticTerrain::groundHeight(b.x1, b.y1)));
    const float roof = base + b.height;
    const float step = s.spacing;
    for (float x = b.x0; x <= b.x1; x += step) {
        for (float y = b.y0; y <= b.y1; y += step) {
            s.points.push_back({x, y, roof});
            s.isGround.push_back(0);
        }
    }
    // t runs along the wall in steps one spacing long: a 12 m side at spacing 0.5 advances by 0.5
    // / 12, or 24 steps. Heights start one step up, so no wall point coincides with the ground
    // surface.
    for (float t = 0.0f; t <= 1.0f; t += step / (b.x1 - b.x0)) {
        for (float z = step; z < roof - base; z += step) {
            const float x = b.x0 + t * (b.x1 - b.x0);
            s.points.push_back({x, b.y0, SyntheticTerrain::groundHeight(x, b.y0) + z});
            s.points.push_back({x, b.y1, SyntheticTerrain::groundHeight(x, b.y1) + z});
            s.isGround.insert(s.isGround.end(), 2, 0);
        }
    }
    for (float t = 0.0f; t <= 1.0f; t += step / (b.y1 - b.y0)) {
        for (float z = step; z < roof - base; z += step) {
            const float y = b.y0 + t * (b.y1 - b.y0);
            s.points.push_back({b.x0, y, SyntheticTerrain::groundHeight(b.x0, y) + z});
            s.points.push_back({b.x1, y, SyntheticTerrain::groundHeight(b.x1, y) + z});
            s.isGround.insert(s.isGround.end(), 2, 0);
        }
    }
}

void addTree(SyntheticTerrain& s, const TerrainTree& t, std::mt19937& rng) {
    const float g = SyntheticTerrain::groundHeight(t.x, t.y);
    for (float z = 0.5f; z < t.trunkHeight; z += 0.25f) {
        for (int a = 0; a < 8; ++a) {
            const float ang = float(a) * 0.785398f;
            s.points.push_back({t.x + 0.3f * std::cos(ang), t.y + 0.3f * std::sin(ang), g + z});
            s.isGround.push_back(0);
        }
    }
    // Canopy: points on a sphere shell (a blob), both its top and its underside.
    std::normal_distribution<float> n(0.0f, 1.0f);
    const float cz = g + t.trunkHeight + t.canopyRadius;
    // A sphere's area is about 12.6 r^2, so this gives nearly one point per spacing squared:
    // radius 4 at spacing 0.5 yields 12 * 16 / 0.25 = 768.
    const int count = int(12.0f * t.canopyRadius * t.canopyRadius / (s.spacing * s.spacing));
    for (int i = 0; i < count; ++i) {
        // Three independent normal values, normalised, favour no direction.
        vector3<float> d{n(rng), n(rng), n(rng)};
        d = d / d.norm();
        const float r = t.canopyRadius * (0.85f + 0.15f * std::fabs(n(rng)) / 3.0f);
        s.points.push_back({t.x + r * d.x, t.y + r * d.y, cz + r * d.z});
        s.isGround.push_back(0);
    }
}

}  // namespace

SyntheticTerrain makeSyntheticTerrain(float size, float spacing, unsigned seed, float sigma) {
    SyntheticTerrain s;
    s.size = size;
    s.spacing = spacing;
    s.boxes = {{0.2f * size, 0.2f * size, 0.2f * size + 12.0f, 0.2f * size + 9.0f, 8.0f},
               {0.6f * size, 0.3f * size, 0.6f * size + 20.0f, 0.3f * size + 14.0f, 12.0f},
               {0.3f * size, 0.65f * size, 0.3f * size + 8.0f, 0.65f * size + 25.0f, 6.0f}};
    s.trees = {{0.75f * size, 0.75f * size, 4.0f, 4.0f}, {0.15f * size, 0.8f * size, 3.0f, 3.0f}};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> jitter(-0.25f * spacing, 0.25f * spacing);
    for (float x = 0.0f; x <= size; x += spacing) {
        for (float y = 0.0f; y <= size; y += spacing) {
            // Both jitters are drawn before the building test, so a skipped sample uses up the
            // same draws and the other ground samples do not depend on where the buildings stand.
            const float px = x + jitter(rng);
            const float py = y + jitter(rng);
            if (s.nearBuilding(px, py, 0.0f)) {
                continue;
            }
            s.points.push_back({px, py, SyntheticTerrain::groundHeight(px, py)});
            s.isGround.push_back(1);
        }
    }
    for (const TerrainBox& b : s.boxes) {
        addBuilding(s, b);
    }
    for (const TerrainTree& t : s.trees) {
        addTree(s, t, rng);
    }
    // Noise comes last, so x and y are the same for a seed whatever sigma is. The test also keeps
    // a zero deviation away from normal_distribution, which requires a positive one.
    if (sigma > 0.0f) {
        std::normal_distribution<float> n(0.0f, sigma);
        for (auto& p : s.points) {
            p.z += n(rng);
        }
    }
    return s;
}

}  // namespace orb::testing
