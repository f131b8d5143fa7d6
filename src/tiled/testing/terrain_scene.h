#pragma once

// A small synthetic scene with known truth for the tiled model build tests: a gentle terrain
// z = height(x, y) over [0, 8] x [0, 8] (chunk coordinates, no georeference), coloured by a smooth
// pattern, held as the frame's model (a grid mesh of the true surface) and seen straight down by a
// 3 x 3 grid of pinhole cameras whose photos are ray-cast from the true surface and written as
// PNG files. Every photo pixel covers about 0.02 units of the ground.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/components/mesh_model.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"

namespace orb::testing {

struct TerrainScene {
    static constexpr double kSide = 8;          // the terrain covers [0, kSide] on x and y
    static constexpr double kCameraHeight = 6;  // above z = 0
    static constexpr std::size_t kWidth = 400;
    static constexpr std::size_t kHeight = 300;
    static constexpr double kFocal = 300;  // pixels: 0.02 ground units per pixel

    static double height(double x, double y) { return 0.3 * std::sin(0.7 * x) * std::cos(0.5 * y); }
    // The true colour (0..255 per channel) of the ground at (x, y).
    static std::array<double, 3> colour(double x, double y) {
        return {128 + 90 * std::sin(0.8 * x), 128 + 90 * std::cos(0.6 * y),
                90 + 50 * std::sin(0.5 * (x + y))};
    }

    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::shared_ptr<MeshModel> model = std::make_shared<MeshModel>();
    std::vector<std::shared_ptr<Camera>> cameras;

    // Photos go into `folder` (none without `withPhotos`); the model's grid has `spacing` between
    // vertices.
    TerrainScene(const std::string& folder, double spacing = 0.1, bool withPhotos = true) {
        Calibration cal;
        cal.type = Calibration::frame;
        cal.width = kWidth;
        cal.height = kHeight;
        cal.f = kFocal;
        sensor->setSize(kWidth, kHeight, 0);
        sensor->setCalibration(cal, 0);
        model->setMesh(gridMesh(spacing));
        frame->setModel(model);
        Region region;
        region.center = {kSide / 2, kSide / 2, 0};
        region.size = {kSide + 0.2, kSide + 0.2, 2};
        chunk->frameBase()->setRegion(region);
        int n = 0;
        for (double cy : {1.5, 4.0, 6.5}) {
            for (double cx : {1.5, 4.0, 6.5}) {
                auto base = chunk->addCamera();
                base->setSensor(sensor);
                // Looking down: camera x along world x, camera y (image rows) along -y.
                Matrix4x4 pose = Matrix4x4::identity();
                pose.m[5] = -1;
                pose.m[10] = -1;
                pose.m[3] = cx;
                pose.m[7] = cy;
                pose.m[11] = kCameraHeight;
                base->setTransform(pose);
                auto camera = frame->cameraByKey(base->key);
                cameras.push_back(camera);
                if (!withPhotos) {
                    continue;
                }
                const std::string path = folder + "/view" + std::to_string(n++) + ".png";
                (void)writeImageFile(path, ImageFormat::PNG, Image(photo(cx, cy)), TagMap());
                auto p = Photo::create();
                p->setPath(path);
                camera->setPhoto(p, 0);
            }
        }
    }

    // The true surface as a grid mesh wound upwards.
    static std::shared_ptr<Mesh> gridMesh(double spacing) {
        auto mesh = std::make_shared<Mesh>();
        const auto n = static_cast<std::uint32_t>(std::lround(kSide / spacing));
        for (std::uint32_t j = 0; j <= n; ++j) {
            for (std::uint32_t i = 0; i <= n; ++i) {
                const double x = kSide * i / n, y = kSide * j / n;
                Mesh::Vertex v;
                v.position = {static_cast<float>(x), static_cast<float>(y),
                              static_cast<float>(height(x, y))};
                mesh->vertices.push_back(v);
            }
        }
        const auto at = [n](std::uint32_t i, std::uint32_t j) { return j * (n + 1) + i; };
        for (std::uint32_t j = 0; j < n; ++j) {
            for (std::uint32_t i = 0; i < n; ++i) {
                Mesh::Face a, b;
                a.v = {at(i, j), at(i + 1, j), at(i + 1, j + 1)};
                b.v = {at(i, j), at(i + 1, j + 1), at(i, j + 1)};
                mesh->faces.push_back(a);
                mesh->faces.push_back(b);
            }
        }
        return mesh;
    }

    // The photo of the camera above (cx, cy): each pixel's ray meets the terrain by bisection.
    static typed_image<unsigned char> photo(double cx, double cy) {
        typed_image<unsigned char> image(kWidth, kHeight, 3);
        (void)image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
        for (std::size_t r = 0; r < kHeight; ++r) {
            for (std::size_t c = 0; c < kWidth; ++c) {
                const double dx = (c + 0.5 - kWidth / 2.0) / kFocal;
                const double dy = -(r + 0.5 - kHeight / 2.0) / kFocal;
                double lo = 0, hi = kCameraHeight + 1;
                for (int k = 0; k < 32; ++k) {
                    const double t = (lo + hi) / 2;
                    const double above = kCameraHeight - t - height(cx + t * dx, cy + t * dy);
                    (above > 0 ? lo : hi) = t;
                }
                const auto rgb = colour(cx + lo * dx, cy + lo * dy);
                for (int k = 0; k < 3; ++k) {
                    image.at(c, r, k) =
                        static_cast<unsigned char>(std::clamp(std::lround(rgb[k]), 0L, 255L));
                }
            }
        }
        return image;
    }
};

}  // namespace orb::testing
