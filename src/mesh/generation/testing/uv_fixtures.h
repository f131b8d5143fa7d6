#pragma once

// Meshes and texture checks for the UV mapping tests: the atlas tests' shapes as model meshes,
// and the mesh's texture coordinates turned back into charts for the atlas tests' stretch and
// overlap measures.

#include <cstdint>
#include <memory>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "texture/atlas/chart.h"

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

// The texture charts of a mesh: faces joined through shared texture vertices form one chart
// (the mappings give each chart its own texture vertices), on the page of its first face. Face k
// becomes a chart face with source k and three vertices of its own (position and texture
// coordinate). Expects a validated textured mesh.
inline geom::ChartList textureCharts(const Mesh& mesh) {
    std::vector<std::size_t> parent(mesh.texVertices.size());
    for (std::size_t i = 0; i < parent.size(); ++i) {
        parent[i] = i;
    }
    const auto root = [&parent](std::size_t i) {
        while (parent[i] != i) {
            i = parent[i] = parent[parent[i]];
        }
        return i;
    };
    for (const Mesh::TexFace& t : mesh.texFaces) {
        for (int k = 1; k < 3; ++k) {
            parent[root(t.t[k])] = root(t.t[0]);
        }
    }
    std::vector<std::int64_t> chartOf(parent.size(), -1);
    geom::ChartList charts;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const Mesh::TexFace& t = mesh.texFaces[f];
        std::int64_t& index = chartOf[root(t.t[0])];
        if (index < 0) {
            index = std::int64_t(charts.size());
            charts.push_back(std::make_shared<geom::Chart>());
            charts.back()->page = t.page;
        }
        geom::Chart& chart = *charts[std::size_t(index)];
        geom::ChartFace face;
        face.source = std::int32_t(f);
        for (int k = 0; k < 3; ++k) {
            const vector3<float>& p = mesh.vertices[mesh.faces[f].v[k]].position;
            const Mesh::TexVertex& uv = mesh.texVertices[t.t[k]];
            face.v[k] = std::uint32_t(chart.vertices.size());
            chart.vertices.push_back({p.x, p.y, p.z, uv.u, uv.v});
        }
        chart.faces.push_back(face);
    }
    return charts;
}

}  // namespace orb::uv_test
