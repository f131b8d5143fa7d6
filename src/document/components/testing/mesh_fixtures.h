#pragma once

// Small hand-made meshes for the model tests, and independent measures of them (area computed in
// doubles, box) to check clipping and cropping against. Each maker says how its mesh is built.

#include <sys/wait.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "document/components/mesh.h"

namespace orb::mesh_test {

struct P {
    float x, y, z;
};

// A mesh of the listed positions (colour 0) and faces (flags 0).
inline std::shared_ptr<Mesh> makeMesh(const std::vector<P>& points,
                                      const std::vector<std::array<std::uint32_t, 3>>& faces) {
    auto mesh = std::make_shared<Mesh>();
    for (const P& p : points) {
        Mesh::Vertex v;
        v.position = {p.x, p.y, p.z};
        mesh->vertices.push_back(v);
    }
    for (const auto& f : faces) {
        Mesh::Face face;
        face.v = f;
        mesh->faces.push_back(face);
    }
    return mesh;
}

// The n x n unit squares of the plane z = `z` from (0, 0) to (n, n); vertex (i, j) at index
// j (n + 1) + i with colour (10 i, 10 j, 7); each square (i, j) is split along its diagonal from
// (i, j) to (i + 1, j + 1) into two counter-clockwise faces (normal +z), square by square, row by
// row.
inline std::shared_ptr<Mesh> gridMesh(int n, float z = 0) {
    auto mesh = std::make_shared<Mesh>();
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            Mesh::Vertex v;
            v.position = {float(i), float(j), z};
            v.color = {std::uint8_t(10 * i), std::uint8_t(10 * j), 7};
            mesh->vertices.push_back(v);
        }
    }
    auto at = [n](int i, int j) { return std::uint32_t(j * (n + 1) + i); };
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
    return mesh;
}

// Adds one texture coordinate per vertex (u = x / 10, v = y / 10) and a texture face per face with
// the same indices and the page `pageOf(face index)`.
template <class PageOf>
void addTexture(Mesh& mesh, PageOf pageOf) {
    for (const Mesh::Vertex& v : mesh.vertices) {
        mesh.texVertices.push_back({v.position.x / 10, v.position.y / 10});
    }
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        Mesh::TexFace t;
        t.t = mesh.faces[f].v;
        t.page = pageOf(f);
        mesh.texFaces.push_back(t);
    }
}

// Total area of the faces, in doubles.
inline double area(const Mesh& mesh) {
    double sum = 0;
    for (const Mesh::Face& f : mesh.faces) {
        const vector3<double> p0(mesh.vertices[f.v[0]].position);
        const vector3<double> p1(mesh.vertices[f.v[1]].position);
        const vector3<double> p2(mesh.vertices[f.v[2]].position);
        sum += (p1 - p0).cross(p2 - p0).norm() / 2;
    }
    return sum;
}

// Runs a shell command and returns its exit status (-1 when it could not run).
inline int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return status == -1 ? -1 : WEXITSTATUS(status);
}

// Whether the tool answers on the PATH.
inline bool haveTool(const std::string& name) {
    return run("command -v " + name + " > /dev/null 2>&1") == 0;
}

}  // namespace orb::mesh_test
