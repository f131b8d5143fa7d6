#pragma once

// The occlusion test of PhotosPane::filterByPoint: the nearest positive hit of a ray among the
// faces of a mesh. A bounding volume hierarchy over the faces replaces the test of every face
// per camera (a million faces times hundreds of cameras froze the interface); the hits are the
// same single-precision Moeller-Trumbore tests (intersectRayTriangle), so the result is
// identical to testing every face: boxes are widened a little so that rounding never drops a
// face the plain test would hit.
//
// Owns: copies of the triangles. Threads: const use from any thread. Fails: never; faces with a
// vertex index beyond the vertices are left out (nothing to hit).

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "document/components/mesh.h"
#include "foundation/vector.h"

namespace orb::internal {

class OcclusionTree {
  public:
    OcclusionTree(const std::vector<Mesh::Vertex>& vertices, const std::vector<Mesh::Face>& faces);

    // The smallest t > 0 at which the ray origin + t * direction meets a face; the largest float
    // when none does.
    float nearestHit(const vector3<float>& origin, const vector3<float>& direction) const;
    // The same by testing every face, the reference the tree must match.
    float nearestHitEveryFace(const vector3<float>& origin, const vector3<float>& direction) const;

  private:
    using Triangle = std::array<vector3<float>, 3>;
    struct Node {
        float lo[3];
        float hi[3];
        std::uint32_t first = 0;  // leaf: first index into order_; inner: left child
        std::uint32_t count = 0;  // leaf: triangles; inner: 0 (right child is left + 1)
    };
    void build();
    bool crossesBox(const Node& node, const vector3<float>& origin,
                    const vector3<float>& direction) const;

    std::vector<Triangle> triangles_;
    std::vector<std::uint32_t> order_;
    std::vector<Node> nodes_;
};

}  // namespace orb::internal
