#pragma once

// Meshes for the UV mapping tests: the atlas tests' shapes as model meshes; the mesh's texture
// coordinates turned back into charts come from texture/atlas/testing/mesh_atlas_checks.h.

#include <cstdint>
#include <memory>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "texture/atlas/chart.h"
#include "texture/atlas/testing/mesh_atlas_checks.h"

namespace orb::uv_test {

inline std::shared_ptr<Mesh> meshFromChart(const geom::Chart& chart) {
    auto mesh = std::make_shared<Mesh>();
    for (const geom::ChartVertex& v : chart.vertices) {
        Mesh::Vertex vertex;
        vertex.position = {v.x, v.y, v.z};
        mesh->vertices.push_back(vertex);
    }
    for (const geom::ChartFace& f : chart.faces) {
        mesh->faces.push_back({{f.v[0], f.v[1], f.v[2]}, 0});
    }
    return mesh;
}

inline std::shared_ptr<MeshModel> modelOf(const std::shared_ptr<Mesh>& mesh) {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

// The mesh's texture coordinates as charts (moved beside the atlas checks that use them).
using geom::testing::textureCharts;

}  // namespace orb::uv_test
