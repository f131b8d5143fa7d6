#pragma once

// Scenes for the DEM renderer's tests: a chunk with one frame whose DEM is sampled from a known
// height function (tile files in a scratch folder), frame cameras looking straight down from
// known positions, and photos of a known ground texture drawn by tracing each photo pixel's
// centre ray to the terrain, held in memory as float TIFF bytes.
//
// Coordinates: the DEM's system is local (metres) and the chunk transform the identity, unless a
// test georeferences the chunk itself, so chunk, surface and output coordinates coincide. The
// DEM is north-up: its top edge is at the largest y.

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "dem/elevation.h"
#include "dem/elevation_tiles.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"

namespace orb::testing {

using HeightField = std::function<double(double x, double y)>;
using GroundTexture = std::function<double(double x, double y, int channel)>;

// A smooth ground texture between 0.15 and 0.85, of about 3 m wavelength, different per channel.
inline double rollingTexture(double x, double y, int c) {
    return 0.5 + 0.2 * std::sin(2.1 * x + 0.7 * c) * std::cos(1.7 * y - 0.4 * c) +
           0.15 * std::sin(0.9 * x - 1.3 * y + c);
}

// Camera looking straight down (-z) from `centre`: image columns along +x, rows along -y.
inline Matrix4x4 nadirPose(const vector3<double>& centre) {
    Matrix4x4 t = Matrix4x4::identity();
    t(0, 0) = 1;
    t(1, 1) = -1;
    t(2, 2) = -1;
    t(0, 3) = centre.x;
    t(1, 3) = centre.y;
    t(2, 3) = centre.z;
    return t;
}

// Camera looking straight up (+z) from `centre`: image columns along +x, rows along +y.
inline Matrix4x4 upwardPose(const vector3<double>& centre) {
    Matrix4x4 t = Matrix4x4::identity();
    t(0, 3) = centre.x;
    t(1, 3) = centre.y;
    t(2, 3) = centre.z;
    return t;
}

struct DemScene {
    ScratchDirectory folder;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::shared_ptr<Elevation> dem;
    HeightField heightAt = [](double, double) { return 0.0; };
    GroundTexture texture = rollingTexture;

    // A frame sensor without distortion.
    DemScene(std::uint64_t width = 400, std::uint64_t height = 300, double f = 500) {
        sensor->setSize(width, height, 0);
        Calibration c = sensor->initialCalibration(0);
        c.type = Calibration::frame;
        c.f = f;
        sensor->setCalibration(c, 0);
    }

    // A DEM of cols x rows cells of `cell` metres whose left edge is at x0 and bottom edge at y0,
    // holding heightAt at the cell centres (or `nodata` where `hole` says so), in `crs`.
    void setDem(std::uint64_t cols, std::uint64_t rows, double cell, double x0, double y0,
                const CoordinateSystem& crs = CoordinateSystem("LOCAL"),
                const std::function<bool(std::uint64_t, std::uint64_t)>& hole = nullptr) {
        dem = std::make_shared<Elevation>();
        dem->setCoordinateSystem(crs);
        dem->setSize(cols, rows);
        dem->setTileSize(1024, 1024);
        dem->setLevelCount(1);
        dem->setExtent({x0, y0 + rows * cell}, {x0 + cols * cell, y0});
        typed_image<float> grid(cols, rows, 1);
        for (std::uint64_t r = 0; r < rows; ++r) {
            for (std::uint64_t c = 0; c < cols; ++c) {
                const double x = x0 + (c + 0.5) * cell, y = y0 + rows * cell - (r + 0.5) * cell;
                grid.at(c, r, 0) =
                    hole && hole(c, r) ? dem->nodataValue() : static_cast<float>(heightAt(x, y));
            }
        }
        for (std::uint64_t ty = 0; ty * 1024 < rows; ++ty) {
            for (std::uint64_t tx = 0; tx * 1024 < cols; ++tx) {
                const std::uint64_t w = std::min<std::uint64_t>(1024, cols - tx * 1024);
                const std::uint64_t h = std::min<std::uint64_t>(1024, rows - ty * 1024);
                typed_image<float> tile(w, h, 1);
                for (std::uint64_t r = 0; r < h; ++r) {
                    for (std::uint64_t c = 0; c < w; ++c) {
                        tile.at(c, r, 0) = grid.at(tx * 1024 + c, ty * 1024 + r, 0);
                    }
                }
                const std::string path =
                    folder / ("tile-" + std::to_string(tx) + "-" + std::to_string(ty) + ".tif");
                writeTilePyramid(path, *dem, tx, ty, tile, true);
                dem->addTile({tx, ty, path});
            }
        }
        frame->setElevation(dem);
    }

    // An aligned camera with the given pose (nadirPose by default).
    std::shared_ptr<Camera> addCamera(const Matrix4x4& pose) {
        auto base = chunk->addCamera();
        base->setSensor(sensor);
        base->setTransform(pose);
        return frame->cameraByKey(base->key);
    }
    std::shared_ptr<Camera> addNadirCamera(const vector3<double>& centre) {
        return addCamera(nadirPose(centre));
    }

    // The ground point on the terrain hit by the camera ray through pixel position (u, v):
    // fixed-point iteration on the height (the terrain is gentle).
    vector3<double> groundHit(const Camera& camera, double u, double v) const {
        const Calibration c = camera.base()->calibration(0);
        const Matrix4x4 pose = camera.base()->transform(0);
        const vector3<double> d = c.unproject({u, v});
        const vector3<double> dir = {pose(0, 0) * d.x + pose(0, 1) * d.y + pose(0, 2) * d.z,
                                     pose(1, 0) * d.x + pose(1, 1) * d.y + pose(1, 2) * d.z,
                                     pose(2, 0) * d.x + pose(2, 1) * d.y + pose(2, 2) * d.z};
        const vector3<double> o = {pose(0, 3), pose(1, 3), pose(2, 3)};
        double z = 0;
        vector3<double> p = o;
        for (int i = 0; i < 50; ++i) {
            const double t = (z - o.z) / dir.z;
            p = {o.x + t * dir.x, o.y + t * dir.y, z};
            const double next = heightAt(p.x, p.y);
            if (std::abs(next - z) < 1e-9) {
                break;
            }
            z = next;
        }
        return p;
    }

    // The camera's photo of the ground texture: pixel (k, r) shows the ground under its centre.
    typed_image<float> drawPhoto(const Camera& camera) const {
        const Calibration c = camera.base()->calibration(0);
        typed_image<float> image(c.width, c.height, 3);
        (void)image.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));  // always true
        for (std::size_t r = 0; r < c.height; ++r) {
            for (std::size_t k = 0; k < c.width; ++k) {
                const vector3<double> p = groundHit(camera, k + 0.5, r + 0.5);
                for (int ch = 0; ch < 3; ++ch) {
                    image.at(k, r, ch) = static_cast<float>(texture(p.x, p.y, ch));
                }
            }
        }
        return image;
    }

    // Gives the camera an in-memory float TIFF photo of the image.
    static void setPhoto(Camera& camera, const typed_image<float>& image, int plane = 0) {
        std::ostringstream bytes;
        if (!writeImageF32(bytes, ImageFormat::TIFF, image, TagMap())) {
            return;  // the camera stays without a photo; the tests see that as a failure
        }
        auto photo = Photo::create();
        photo->setPath("memory/" + std::to_string(camera.key) + "-" + std::to_string(plane) +
                       ".tif");
        photo->setData(bytes.str());
        camera.setPhoto(photo, plane);
    }
    void drawPhotoOf(Camera& camera) const { setPhoto(camera, drawPhoto(camera)); }
};

}  // namespace orb::testing
