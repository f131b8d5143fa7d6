#pragma once

// Small scenes for the blending tests: models built in memory from listed triangles, and a frame
// camera at a known pose without distortion.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "camera/calibration.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "foundation/matrix.h"

namespace orb::testing {

// One triangle of a test model: three corners in chunk coordinates, their texture coordinates
// and the page.
struct BlendTriangle {
    std::array<std::array<float, 3>, 3> corners;
    std::array<std::array<float, 2>, 3> uv;
    std::int32_t page = 0;
};

// A model holding exactly these triangles (unshared corners).
inline std::shared_ptr<MeshModel> blendModel(const std::vector<BlendTriangle>& triangles) {
    auto mesh = std::make_shared<Mesh>();
    for (const BlendTriangle& t : triangles) {
        Mesh::Face face;
        Mesh::TexFace texFace;
        for (int j = 0; j < 3; ++j) {
            face.v[j] = static_cast<std::uint32_t>(mesh->vertices.size());
            texFace.t[j] = static_cast<std::uint32_t>(mesh->texVertices.size());
            Mesh::Vertex v;
            v.position = {t.corners[j][0], t.corners[j][1], t.corners[j][2]};
            mesh->vertices.push_back(v);
            mesh->texVertices.push_back({t.uv[j][0], t.uv[j][1]});
        }
        texFace.page = t.page;
        mesh->faces.push_back(face);
        mesh->texFaces.push_back(texFace);
    }
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

// The square [x0, x1] × [y0, y1] at depth z, facing a camera at the origin that looks along +z
// (wound so that its normal points back at the camera), with texture coordinates 0..1 over it:
// u along x, v up against y (image rows run down), on `page`.
inline std::vector<BlendTriangle> blendSquare(float x0, float y0, float x1, float y1, float z,
                                              std::int32_t page = 0) {
    const std::array<float, 3> a{x0, y0, z}, b{x1, y0, z}, c{x1, y1, z}, d{x0, y1, z};
    const std::array<float, 2> ta{0, 1}, tb{1, 1}, tc{1, 0}, td{0, 0};
    return {BlendTriangle{{a, c, b}, {ta, tc, tb}, page},
            BlendTriangle{{a, d, c}, {ta, td, tc}, page}};
}

// A distortion-free frame calibration of width × height pixels and focal length f, principal
// point at the centre.
inline Calibration blendCalibration(std::uint64_t width, std::uint64_t height, double f) {
    Calibration c;
    c.type = Calibration::frame;
    c.width = width;
    c.height = height;
    c.f = f;
    return c;
}

// Camera-to-chunk transform of a camera at `centre` with the identity rotation.
inline Matrix4x4 blendPose(double x, double y, double z) {
    Matrix4x4 t = Matrix4x4::identity();
    t.m[3] = x;
    t.m[7] = y;
    t.m[11] = z;
    return t;
}

}  // namespace orb::testing
