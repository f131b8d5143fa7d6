#pragma once

// Checks of a textured mesh's atlas for the atlas and texturing tests of any library: the mesh's
// texture coordinates turned back into charts, and what a good atlas must satisfy, measured with
// the independent measures of uv_checks.h.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "document/components/mesh.h"
#include "texture/atlas/chart.h"
#include "texture/atlas/testing/uv_checks.h"

namespace orb::geom::testing {

// The texture charts of a mesh: faces joined through shared texture vertices form one chart
// (the mappings give each chart its own texture vertices), on the page of its first face. Face k
// becomes a chart face with source k and three vertices of its own (position and texture
// coordinate). Expects a validated textured mesh.
inline ChartList textureCharts(const Mesh& mesh) {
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
    ChartList charts;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const Mesh::TexFace& t = mesh.texFaces[f];
        std::int64_t& index = chartOf[root(t.t[0])];
        if (index < 0) {
            index = std::int64_t(charts.size());
            charts.push_back(std::make_shared<Chart>());
            charts.back()->page = t.page;
        }
        Chart& chart = *charts[std::size_t(index)];
        ChartFace face;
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

// What a good atlas of a mesh must satisfy: one texture face per face, indices in range, every
// coordinate inside its page, pages below `pages`, no two charts covering one texel of a
// 1024 x 1024 raster and faces of one chart covering at most `overlapShare` of the covered
// texels twice, and the stretch of nearly every face bounded.
inline void expectGoodAtlas(const Mesh& mesh, std::int32_t pages, double maxAnisotropy,
                            double overlapShare = 0.0) {
    ASSERT_EQ(mesh.texFaces.size(), mesh.faces.size());
    for (const Mesh::TexFace& t : mesh.texFaces) {
        ASSERT_GE(t.page, 0);
        ASSERT_LT(t.page, pages);
        for (std::uint32_t i : t.t) {
            ASSERT_LT(i, mesh.texVertices.size());
            const Mesh::TexVertex& uv = mesh.texVertices[i];
            ASSERT_TRUE(uv.u >= 0.0f && uv.u <= 1.0f && uv.v >= 0.0f && uv.v <= 1.0f)
                << uv.u << " " << uv.v;
        }
    }
    const ChartList charts = textureCharts(mesh);
    for (std::int32_t page = 0; page < pages; ++page) {
        const auto overlap = pageOverlap(charts, page, 1024);
        EXPECT_EQ(overlap.between, 0u) << "page " << page;
        EXPECT_LE(double(overlap.within), overlapShare * double(overlap.covered)) << page;
    }
    std::size_t stretched = 0;
    std::size_t faces = 0;
    for (const ChartPtr& chart : charts) {
        for (const ChartFace& face : chart->faces) {
            const auto s = faceStretch(*chart, face);
            ++faces;
            stretched += !(s.smallest > 0.0 && s.largest <= maxAnisotropy * s.smallest) ? 1 : 0;
        }
    }
    // A few sliver faces at chart borders may be flattened poorly; the rest must not be.
    EXPECT_LE(stretched, faces / 50) << stretched << " of " << faces << " faces stretched";
}

}  // namespace orb::geom::testing
