#pragma once

// The true surface of a rendered scene (alignment/sfm/testing/rendered_scene.h) as a triangle
// mesh: every solid of one scene part tessellated from RenderedScene::primitives, for tests that
// need the scene's geometry as a model (texturing it from the rendered photos, atlases of a
// realistic mesh).
//
// Cylinders, cones and spheres are surfaces of revolution about their vertical axis: a profile
// (radius, height) from the bottom centre round the outside to the top centre, cut into steps of
// at most `edge`, each profile point a ring of vertices at most `edge` apart (a single vertex on
// the axis), neighbouring rings stitched by angle. Boxes are lattices of at most `edge` on each
// face. The ground disc keeps only its top face, within `groundRadius` of its centre. Every solid
// is closed and wound with its normals outwards; vertices on the edges of a box are shared, so
// the mesh is watertight solid by solid. Positions are the world coordinates of the scene.
//
// Threads: pure function. Fails: an empty mesh for a part without solids; edge is clamped to at
// least 1e-3 of the largest solid and to at most 1e6 vertices per ring, so bad options cannot take
// unbounded memory.

#include <memory>
#include <vector>

#include "alignment/sfm/testing/rendered_scene.h"
#include "document/components/mesh.h"

namespace orb::testing {

struct SceneMeshOptions {
    double edge = 0.25;        // longest wanted edge, world units
    double groundRadius = 14;  // the part of the ground disc's top face that is kept
    int part = 0;              // the scene part (ScenePrimitive::part)
    bool bottoms = true;       // the faces the solids stand on (never seen, but close them)
};

std::shared_ptr<Mesh> renderedSceneMesh(const std::vector<ScenePrimitive>& primitives,
                                        const SceneMeshOptions& options);

}  // namespace orb::testing
