#pragma once

// Scenes for the colour correction tests: a chunk with one frame whose model is a tessellated
// plane (and optional occluders), frame or spherical cameras at known positions looking along +z,
// and photos of the plane rendered analytically with a known per-camera gain and vignetting,
// held in memory as float TIFF bytes.

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/components/mesh_model.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"
#include "texture/testing/blend_scene.h"

namespace orb::testing {

// Colour of the plane at chunk position (x, y) in channel c: smooth, between 0.2 and 0.7.
inline float planeAlbedo(double x, double y, int c) {
    return static_cast<float>(0.45 + 0.25 * std::sin(0.6 * x + c) * std::cos(0.45 * y - 0.5 * c));
}

// The square [-half, half]^2 at depth z cut into cells of `step` (two triangles each).
inline std::vector<BlendTriangle> planeGrid(float half, float step, float z) {
    std::vector<BlendTriangle> triangles;
    const int n = static_cast<int>(std::lround(2 * half / step));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const float x0 = -half + step * i, y0 = -half + step * j;
            for (const BlendTriangle& t : blendSquare(x0, y0, x0 + step, y0 + step, z)) {
                triangles.push_back(t);
            }
        }
    }
    return triangles;
}

// Gain of one photo: observed = albedo * exp(logGain[c] + vignetting * (x^2 + y^2)), (x, y) the
// normalised image position.
struct PhotoGain {
    double logGain[3] = {0, 0, 0};
    double vignetting = 0;
};

struct ColorScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::vector<std::shared_ptr<Camera>> cameras;
    double planeZ = 10;

    // A sensor of the given type and size; f for the frame type, W / 2 pi for spherical.
    ColorScene(Calibration::Type type, std::uint64_t width, std::uint64_t height, double f) {
        sensor->setSize(width, height, 0);
        Calibration c = sensor->initialCalibration(0);
        c.type = type;
        c.f = f;
        sensor->setCalibration(c, 0);
    }

    // Installs a model of these triangles whose resolution is `resolution`.
    void setModel(const std::vector<BlendTriangle>& triangles, double resolution) {
        auto model = blendModel(triangles);
        model->meta()->setValue("model/resolution", std::to_string(resolution));
        model->meta()->setValue("model/depth_downscale", "1");
        frame->setModel(model);
    }

    // A camera at (x, y, z) with the identity rotation.
    std::shared_ptr<Camera> addCamera(double x, double y, double z) {
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        base->setTransform(blendPose(x, y, z));
        auto camera = frame->cameraByKey(base->key);
        cameras.push_back(camera);
        return camera;
    }

    // The photo of a frame camera at `centre` seeing the plane z = planeZ, with `gain` applied.
    typed_image<float> renderPhoto(const Camera& camera, const PhotoGain& gain) const {
        const Calibration c = camera.base()->calibration(0);
        const Matrix4x4 pose = camera.base()->transform(0);
        typed_image<float> image(c.width, c.height, 3);
        (void)image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));  // always true
        const double hw = c.width / 2.0, hh = c.height / 2.0;
        for (std::size_t r = 0; r < c.height; ++r) {
            for (std::size_t k = 0; k < c.width; ++k) {
                const vector3<double> d = c.unproject({k + 0.5, r + 0.5});
                const double t = (planeZ - pose.m[11]) / d.z;
                const double x = pose.m[3] + t * d.x, y = pose.m[7] + t * d.y;
                const double nx = (k + 0.5 - hw) / hw, ny = (r + 0.5 - hh) / hh;
                for (int ch = 0; ch < 3; ++ch) {
                    const double g = gain.logGain[ch] + gain.vignetting * (nx * nx + ny * ny);
                    image.data[r * image.stride + k * 3 + ch] =
                        static_cast<float>(planeAlbedo(x, y, ch) * std::exp(g));
                }
            }
        }
        return image;
    }

    // Gives the camera an in-memory photo of the plane with this gain.
    void setPhoto(Camera& camera, const PhotoGain& gain) const {
        std::ostringstream bytes;
        if (!writeImageF32(bytes, ImageFormat::TIFF, renderPhoto(camera, gain), TagMap())) {
            return;  // the camera stays without a photo; the tests see that as a failure
        }
        auto photo = Photo::create();
        photo->setPath("memory/" + std::to_string(camera.base()->key) + ".tif");
        photo->setData(bytes.str());
        camera.setPhoto(photo, 0);
    }
};

}  // namespace orb::testing
