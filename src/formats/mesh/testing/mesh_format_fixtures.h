#pragma once

// Models for the format tests: empty, one triangle, a grid of quads (each two fan triangles),
// and grids textured over several pages with small PNG pages; plus a corner-wise view of a mesh
// for comparing what a reader gives with what was written; a hash for whole-file checks.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "document/components/image_codecs.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/components/texture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"

namespace orb::mesh_format_test {

// Ends a death test's child: a child re-runs the test up to the death statement and so made a
// scratch folder of its own, which no destructor would remove after _Exit.
[[noreturn]] inline void exitChild(const ScratchDirectory& dir, int code) {
    std::error_code ignored;  // a folder left behind only costs space
    std::filesystem::remove_all(dir.path(), ignored);
    std::_Exit(code);
}

// FNV-1a of a file's bytes: a whole-file check that any changed byte fails.
inline std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : bytes) {
        h = (h ^ std::uint8_t(c)) * 1099511628211ull;
    }
    return h;
}

// A model holding a copy of the mesh's arrays.
inline std::shared_ptr<MeshModel> modelOf(const Mesh& mesh) {
    auto model = std::make_shared<MeshModel>();
    auto copy = mesh.copy();
    model->setMesh(copy);
    return model;
}

inline std::shared_ptr<MeshModel> oneTriangle() {
    return modelOf(*mesh_test::makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0.5f}}, {{0, 1, 2}}));
}

// n x n quads, each the fan (a, b, c), (a, c, d) of one square, offset so that no coordinate is
// 0 (a reader that loses a value shows it).
inline std::shared_ptr<MeshModel> quadGrid(int n) {
    auto mesh = std::make_shared<Mesh>();
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            Mesh::Vertex v;
            v.position = {float(i) + 0.25f, float(j) - 2.5f, float(i * j) * 0.125f + 1};
            v.color = {std::uint8_t(20 * i), std::uint8_t(30 * j), 200};
            mesh->vertices.push_back(v);
        }
    }
    const auto at = [n](int i, int j) { return std::uint32_t(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            Mesh::Face a;
            a.v = {at(i, j), at(i + 1, j), at(i + 1, j + 1)};
            Mesh::Face b;
            b.v = {at(i, j), at(i + 1, j + 1), at(i, j + 1)};
            mesh->faces.push_back(a);
            mesh->faces.push_back(b);
        }
    }
    mesh->hasVertexColors = true;
    return modelOf(*mesh);
}

// A w x h RGB PNG of one colour.
inline std::string pngPage(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    typed_image<unsigned char> image(std::size_t(w), std::size_t(h), 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            image.at(x, y, 0) = r;
            image.at(x, y, 1) = g;
            image.at(x, y, 2) = b;
        }
    }
    image.R = 0;
    image.G = 1;
    image.B = 2;
    std::string bytes;
    (void)encodeImage(bytes, Image(image), ImageFormat::PNG);  // checked by the tests' reads
    return bytes;
}

// quadGrid(n) with per-corner texture coordinates (each face its own three, u = x / (n + 1),
// v = y / (n + 1) shifted into [0, 1)) and face f on page pages[f % pages.size()], with a PNG
// for every page used.
inline std::shared_ptr<MeshModel> texturedGrid(int n, const std::vector<std::int32_t>& pages) {
    auto model = quadGrid(n);
    Mesh& mesh = *model->mesh();
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        Mesh::TexFace t;
        for (int k = 0; k < 3; ++k) {
            const auto& p = mesh.vertices[mesh.faces[f].v[k]].position;
            t.t[k] = std::uint32_t(mesh.texVertices.size());
            mesh.texVertices.push_back({(p.x) / float(n + 1), (p.y + 2.5f) / float(n + 1)});
        }
        t.page = pages[f % pages.size()];
        mesh.texFaces.push_back(t);
    }
    for (const std::int32_t page : pages) {
        model->setTexture(std::uint64_t(page),
                          Texture::fromData(pngPage(4, 4, std::uint8_t(page * 40), 100, 50)));
    }
    return model;
}

// One face's corners: positions and texture coordinates (0 without texture).
struct FaceCorners {
    std::array<std::array<float, 3>, 3> p{};
    std::array<std::array<float, 2>, 3> uv{};
    std::int32_t page = 0;
};

inline std::vector<FaceCorners> cornersOf(const Mesh& mesh) {
    std::vector<FaceCorners> out;
    const bool textured = mesh.texFaces.size() == mesh.faces.size();
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        FaceCorners c;
        for (int k = 0; k < 3; ++k) {
            const auto& v = mesh.vertices[mesh.faces[f].v[k]].position;
            c.p[k] = {v.x, v.y, v.z};
            if (textured) {
                const auto& t = mesh.texVertices[mesh.texFaces[f].t[k]];
                c.uv[k] = {t.u, t.v};
            }
        }
        c.page = textured ? mesh.texFaces[f].page : 0;
        out.push_back(c);
    }
    return out;
}

}  // namespace orb::mesh_format_test
