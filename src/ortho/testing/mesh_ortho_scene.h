#pragma once

// Scenes for the mesh orthophoto tests: a chunk with one frame whose model is built from listed
// triangles (height fields, walls), pinhole cameras at known poses, and photos of the model drawn
// by ray tracing with a known ground texture (the colour depends on the ground position only),
// so that the true orthophoto of any output grid is known exactly.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"
#include "image/formats/image_io.h"

namespace orb::testing {

// The ground texture: smooth, between 0.15 and 0.85, with a wavelength of several metres.
inline double meshGroundAlbedo(double x, double y) {
    return 0.5 + 0.35 * std::sin(0.9 * x + 0.3) * std::cos(0.7 * y - 0.2);
}
// Its derivatives along x and y.
inline double meshGroundAlbedoDx(double x, double y) {
    return 0.35 * 0.9 * std::cos(0.9 * x + 0.3) * std::cos(0.7 * y - 0.2);
}
inline double meshGroundAlbedoDy(double x, double y) {
    return -0.35 * 0.7 * std::sin(0.9 * x + 0.3) * std::sin(0.7 * y - 0.2);
}

using MeshTriangle = std::array<vector3<double>, 3>;

// Camera rotations (columns: the camera axes in chunk coordinates).
// Looking straight down: image columns along +x, rows along -y.
inline Matrix3x3 nadirRotation() {
    Matrix3x3 r;
    r(0, 0) = 1;
    r(1, 1) = -1;
    r(2, 2) = -1;
    return r;
}
// The nadir view turned about the chunk's x axis by `angle` radians (positive: looking towards +y).
inline Matrix3x3 tiltedRotation(double angle) {
    Matrix3x3 rx = Matrix3x3::identity();
    rx(1, 1) = std::cos(angle);
    rx(1, 2) = -std::sin(angle);
    rx(2, 1) = std::sin(angle);
    rx(2, 2) = std::cos(angle);
    return rx * nadirRotation();
}

struct MeshOrthoScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::vector<MeshTriangle> triangles;

    // A sensor of width x height pixels, focal length f, principal point at the centre.
    MeshOrthoScene(std::uint64_t width, std::uint64_t height, double f,
                   Calibration::Type type = Calibration::ideal) {
        sensor->setSize(width, height, 0);
        Calibration c = sensor->initialCalibration(0);
        c.type = type;
        c.width = width;
        c.height = height;
        c.f = f;
        sensor->setCalibration(c, 0);
    }

    // The height field z = height(x, y) over [x0, x1] x [y0, y1] in nx x ny cells, two triangles
    // a cell, wound so that their normals point up.
    void addHeightField(double x0, double y0, double x1, double y1, int nx, int ny,
                        const std::function<double(double, double)>& height) {
        const auto at = [&](int i, int j) {
            const double x = x0 + (x1 - x0) * i / nx, y = y0 + (y1 - y0) * j / ny;
            return vector3<double>(x, y, height(x, y));
        };
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i) {
                triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
                triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
            }
        }
    }
    // A quad a, b, c, d as two triangles in that winding.
    void addQuad(const vector3<double>& a, const vector3<double>& b, const vector3<double>& c,
                 const vector3<double>& d) {
        triangles.push_back({a, b, c});
        triangles.push_back({a, c, d});
    }

    // Installs the triangles as the frame's model (shared corners are not merged); the resolution
    // keys are set only when resolution > 0.
    void installModel(double resolution) {
        auto mesh = std::make_shared<Mesh>();
        for (const MeshTriangle& t : triangles) {
            Mesh::Face face;
            for (int k = 0; k < 3; ++k) {
                face.v[k] = static_cast<std::uint32_t>(mesh->vertices.size());
                Mesh::Vertex v;
                v.position = vector3<float>(static_cast<float>(t[k].x), static_cast<float>(t[k].y),
                                            static_cast<float>(t[k].z));
                mesh->vertices.push_back(v);
            }
            mesh->faces.push_back(face);
        }
        auto model = std::make_shared<MeshModel>();
        model->setMesh(mesh);
        if (resolution > 0) {
            model->meta()->setValue("model/resolution", std::to_string(resolution));
            model->meta()->setValue("model/depth_downscale", "1");
        }
        frame->setModel(model);
    }

    // An aligned camera at `centre` with the rotation (camera axes in chunk coordinates).
    std::shared_ptr<Camera> addCamera(const vector3<double>& centre, const Matrix3x3& rotation) {
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        Matrix4x4 t = Matrix4x4::identity();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                t(r, c) = rotation(r, c);
            }
        }
        t(0, 3) = centre.x;
        t(1, 3) = centre.y;
        t(2, 3) = centre.z;
        base->setTransform(t);
        return frame->cameraByKey(base->key);
    }

    // The nearest hit of the ray origin + s * direction (s > 0) with the triangles.
    bool trace(const vector3<double>& origin, const vector3<double>& direction,
               vector3<double>& hit) const {
        double best = 1e300;
        for (const MeshTriangle& t : triangles) {
            const vector3<double> e1 = t[1] - t[0], e2 = t[2] - t[0];
            const vector3<double> p = direction.cross(e2);
            const double det = e1.dot(p);
            if (std::abs(det) < 1e-14) {
                continue;
            }
            const vector3<double> s = origin - t[0];
            const double u = s.dot(p) / det;
            const vector3<double> q = s.cross(e1);
            const double v = direction.dot(q) / det;
            const double d = e2.dot(q) / det;
            if (u < 0 || v < 0 || u + v > 1 || d <= 1e-9 || d >= best) {
                continue;
            }
            best = d;
        }
        if (best == 1e300) {
            return false;
        }
        hit = origin + direction * best;
        return true;
    }

    // The photo of a camera plane: at every pixel centre the ground texture of the surface point
    // its ray meets first (255 x albedo, rounded), 0 where it meets nothing.
    typed_image<unsigned char> renderPhoto(const Camera& camera, int plane = 0) const {
        const Calibration c = camera.base()->calibration(plane);
        const Matrix4x4 pose = camera.base()->transform(plane);
        const vector3<double> centre(pose(0, 3), pose(1, 3), pose(2, 3));
        typed_image<unsigned char> image(c.width, c.height, 1);
        for (std::size_t r = 0; r < c.height; ++r) {
            for (std::size_t k = 0; k < c.width; ++k) {
                const vector3<double> d = c.unproject({k + 0.5, r + 0.5});
                const vector3<double> w(pose(0, 0) * d.x + pose(0, 1) * d.y + pose(0, 2) * d.z,
                                        pose(1, 0) * d.x + pose(1, 1) * d.y + pose(1, 2) * d.z,
                                        pose(2, 0) * d.x + pose(2, 1) * d.y + pose(2, 2) * d.z);
                vector3<double> hit;
                double value = 0;
                if (trace(centre, w, hit)) {
                    value = std::round(255 * meshGroundAlbedo(hit.x, hit.y));
                }
                image.at(k, r, 0) = static_cast<unsigned char>(value);
            }
        }
        return image;
    }

    // Gives the camera an in-memory photo (one-channel 8-bit TIFF).
    static bool setPhoto(Camera& camera, const typed_image<unsigned char>& image) {
        std::ostringstream bytes;
        if (!writeImageU8(bytes, ImageFormat::TIFF, image, TagMap())) {
            return false;
        }
        auto photo = Photo::create();
        photo->setPath("memory/" + std::to_string(camera.base()->key) + ".tif");
        photo->setData(bytes.str());
        camera.setPhoto(photo, 0);
        return true;
    }
};

// An orthophoto against the ground texture resampled to its grid: the mean absolute difference
// (in 8-bit levels) over the rendered pixels, and the shift (in output pixels, along columns and
// rows) that best explains the difference to first order.
struct OrthoTruthComparison {
    double meanAbs = 0;
    double shiftColumns = 0;
    double shiftRows = 0;
    std::size_t rendered = 0;
};

inline OrthoTruthComparison compareWithTruth(const typed_image<unsigned char>& ortho,
                                             const typed_image<unsigned char>& mask,
                                             const vector2<double>& first,
                                             const vector2<double>& second) {
    const double dx = (second.x - first.x) / static_cast<double>(ortho.width);
    const double dy = (second.y - first.y) / static_cast<double>(ortho.height);
    double sum = 0, gg[3] = {0, 0, 0}, gr[2] = {0, 0};
    OrthoTruthComparison out;
    for (std::size_t r = 0; r < ortho.height; ++r) {
        for (std::size_t c = 0; c < ortho.width; ++c) {
            if (mask.at(c, r, 0) == 0) {
                continue;
            }
            const double x = first.x + (c + 0.5) * dx, y = first.y + (r + 0.5) * dy;
            const double residual = ortho.at(c, r, 0) - 255 * meshGroundAlbedo(x, y);
            const double gc = 255 * meshGroundAlbedoDx(x, y) * dx;
            const double gv = 255 * meshGroundAlbedoDy(x, y) * dy;
            sum += std::abs(residual);
            gg[0] += gc * gc;
            gg[1] += gc * gv;
            gg[2] += gv * gv;
            gr[0] += gc * residual;
            gr[1] += gv * residual;
            ++out.rendered;
        }
    }
    if (out.rendered == 0) {
        return out;
    }
    out.meanAbs = sum / static_cast<double>(out.rendered);
    const double det = gg[0] * gg[2] - gg[1] * gg[1];
    if (det != 0) {
        out.shiftColumns = (gg[2] * gr[0] - gg[1] * gr[1]) / det;
        out.shiftRows = (gg[0] * gr[1] - gg[1] * gr[0]) / det;
    }
    return out;
}

}  // namespace orb::testing
