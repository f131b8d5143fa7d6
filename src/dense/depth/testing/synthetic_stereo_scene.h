#pragma once

// A scene of known geometry for the depth tests: a textured plane (optionally tilted) and an
// optional textured box standing on it, seen by frame cameras that look along +z from the given
// centres. Photos are rendered analytically (one ray per pixel centre, a smooth 3D noise
// texture), and the true z-depth of every pixel comes from casting the same ray at the same
// primitives. The cameras live in a real chunk and frame, so the depth code reads them as it
// reads a project's.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document/components/depth_maps.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/region.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"

namespace orb::testing {

struct SceneBox {
    vector3<double> lo;
    vector3<double> hi;
};

class SyntheticStereoScene {
  public:
    // Plane z = planeZ + slopeX x + slopeY y; cameras of width x height pixels, focal f.
    SyntheticStereoScene(const std::vector<vector3<double>>& centres, std::uint64_t width,
                         std::uint64_t height, double f, double planeZ, double slopeX = 0,
                         double slopeY = 0, std::optional<SceneBox> box = std::nullopt)
        : planeZ_(planeZ), slopeX_(slopeX), slopeY_(slopeY), box_(box) {
        sensor_->setSize(width, height, 0);
        calibration.type = Calibration::frame;
        calibration.width = width;
        calibration.height = height;
        calibration.f = f;
        sensor_->setCalibration(calibration, 0);
        for (const vector3<double>& c : centres) {
            auto base = chunk->addCamera();
            base->setSensor(sensor_);
            Matrix4x4 t = Matrix4x4::identity();
            t(0, 3) = c.x;
            t(1, 3) = c.y;
            t(2, 3) = c.z;
            base->setTransform(t);
            cameras.push_back(frame->cameraByKey(base->key));
            centres_.push_back(c);
        }
    }

    // Distance along the ray origin + t dir to the nearest surface, or +infinity.
    double cast(const vector3<double>& o, const vector3<double>& d) const {
        double best = std::numeric_limits<double>::infinity();
        const double denom = d.z - slopeX_ * d.x - slopeY_ * d.y;
        if (denom != 0) {
            const double t = (planeZ_ + slopeX_ * o.x + slopeY_ * o.y - o.z) / denom;
            if (t > 0) {
                best = t;
            }
        }
        if (box_) {
            double t0 = 0, t1 = std::numeric_limits<double>::infinity();
            for (int a = 0; a < 3; ++a) {
                if (d[a] == 0) {
                    if (o[a] < box_->lo[a] || o[a] > box_->hi[a]) {
                        return best;
                    }
                    continue;
                }
                double ta = (box_->lo[a] - o[a]) / d[a], tb = (box_->hi[a] - o[a]) / d[a];
                if (ta > tb) {
                    std::swap(ta, tb);
                }
                t0 = std::max(t0, ta);
                t1 = std::min(t1, tb);
            }
            if (t0 <= t1 && t0 > 0) {
                best = std::min(best, t0);
            }
        }
        return best;
    }

    // True z-depth of camera k at pixel position (x, y); 0 where nothing is hit.
    double trueDepth(std::size_t k, double x, double y) const {
        const vector3<double> d = calibration.unproject({x, y});
        const double t = cast(centres_[k], d);
        return std::isfinite(t) ? t * d.z : 0.0;
    }

    // Camera k's photo at full size, one 8-bit channel.
    typed_image<unsigned char> render(std::size_t k) const {
        typed_image<unsigned char> image(calibration.width, calibration.height, 1);
        for (std::uint64_t y = 0; y < calibration.height; ++y) {
            for (std::uint64_t x = 0; x < calibration.width; ++x) {
                const vector3<double> d = calibration.unproject({x + 0.5, y + 0.5});
                const double t = cast(centres_[k], d);
                const double v = std::isfinite(t) ? texture(centres_[k] + d * t) : 0.0;
                image.at(x, y, 0) = static_cast<unsigned char>(std::clamp(v * 255.0, 0.0, 255.0));
            }
        }
        return image;
    }

    // Writes every camera's photo as "<folder>/camera<k>.png" and gives it to the camera; false
    // when a file cannot be written.
    bool writePhotos(const std::string& folder) const {
        for (std::size_t k = 0; k < cameras.size(); ++k) {
            const std::string path = folder + "/camera" + std::to_string(k) + ".png";
            if (!writeImageFile(path, ImageFormat::None, Image(render(k)), TagMap())) {
                return false;
            }
            auto photo = std::make_shared<Photo>();
            photo->setPath(path);
            cameras[k]->setPhoto(photo, 0);
        }
        return true;
    }

    // Gives the frame a tie point cloud of `points`: one track each, projected into every camera
    // that sees it (in front, inside the image).
    void addTiePoints(const std::vector<vector3<float>>& points) {
        auto cloud = std::make_shared<PointCloud>();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->elements.resize(points.size());
        cloud->setTracks(tracks);
        for (std::size_t k = 0; k < cameras.size(); ++k) {
            auto projections = std::make_shared<PointCloud::Projections>();
            for (std::size_t t = 0; t < points.size(); ++t) {
                const vector3<double> v = vector3<double>(points[t]) - centres_[k];
                const vector2<double> pixel = calibration.project(v);
                if (v.z > 0 && pixel.x > 0 && pixel.y > 0 && pixel.x < calibration.width &&
                    pixel.y < calibration.height) {
                    PointCloud::Projection p;
                    p.coord[0] = float(pixel.x);
                    p.coord[1] = float(pixel.y);
                    p.track_id = std::uint32_t(t);
                    projections->elements.push_back(p);
                }
            }
            cloud->setProjections(cameras[k]->key, projections, 0);
        }
        auto list = std::make_shared<PointCloud::Points>();
        for (std::size_t t = 0; t < points.size(); ++t) {
            PointCloud::Point p;
            p.coord[0] = points[t].x;
            p.coord[1] = points[t].y;
            p.coord[2] = points[t].z;
            p.coord[3] = 1;
            p.flags = PointCloud::Point::kValid;
            p.track_id = std::uint32_t(t);
            list->elements.push_back(p);
        }
        cloud->setPoints(list);
        frame->setPointCloud(cloud);
    }

    // Surface points seen by camera 0 on a grid of its pixels (tie points of the pairs).
    std::vector<vector3<float>> surfacePoints(int step = 20) const {
        std::vector<vector3<float>> points;
        for (std::uint64_t y = step / 2; y < calibration.height; y += step) {
            for (std::uint64_t x = step / 2; x < calibration.width; x += step) {
                const vector3<double> d = calibration.unproject({x + 0.5, y + 0.5});
                const double t = cast(centres_[0], d);
                if (std::isfinite(t)) {
                    const vector3<double> p = centres_[0] + d * t;
                    points.push_back(vector3<float>(float(p.x), float(p.y), float(p.z)));
                }
            }
        }
        return points;
    }

    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::vector<std::shared_ptr<Camera>> cameras;
    Calibration calibration;

  private:
    // Smooth noise in [0, 1]: two octaves of trilinear value noise whose coarse cells span about
    // three pixels at the plane's distance, so that no view aliases it.
    double texture(const vector3<double>& p) const {
        const double scale = calibration.f / (3 * planeZ_);
        return 0.65 * valueNoise(p * scale) + 0.35 * valueNoise(p * (2.4 * scale));
    }
    static double lattice(std::int64_t x, std::int64_t y, std::int64_t z) {
        std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull ^
                          static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full ^
                          static_cast<std::uint64_t>(z) * 0x165667B19E3779F9ull;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return static_cast<double>(h & 0xFFFF) / 65535.0;
    }
    static double valueNoise(const vector3<double>& p) {
        const double fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
        const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy),
                   iz = static_cast<std::int64_t>(fz);
        const double u = p.x - fx, v = p.y - fy, w = p.z - fz;
        double sum = 0;
        for (int c = 0; c < 8; ++c) {
            const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
            sum += (dx ? u : 1 - u) * (dy ? v : 1 - v) * (dz ? w : 1 - w) *
                   lattice(ix + dx, iy + dy, iz + dz);
        }
        return sum;
    }

    std::shared_ptr<Sensor> sensor_ = chunk->addSensor();
    std::vector<vector3<double>> centres_;
    double planeZ_;
    double slopeX_;
    double slopeY_;
    std::optional<SceneBox> box_;
};

// A frame Build Dense Cloud takes: six cameras of 96 x 72 pixels (focal 100) in two rows of three,
// 0.6 apart at z = 0, over the plane z = planeZ + slopeX x + slopeY y; their photos written into
// `folder`, tie points on the surface and a region around it. Null when the photos cannot be
// written.
inline std::unique_ptr<SyntheticStereoScene> denseCloudReadyScene(const std::string& folder,
                                                                  double planeZ, double slopeX,
                                                                  double slopeY) {
    std::vector<vector3<double>> centres;
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column) {
            centres.push_back({column * 0.6, row * 0.6, 0});
        }
    }
    auto scene =
        std::make_unique<SyntheticStereoScene>(centres, 96, 72, 100, planeZ, slopeX, slopeY);
    if (!scene->writePhotos(folder)) {
        return nullptr;
    }
    scene->addTiePoints(scene->surfacePoints(8));
    Region region;
    region.center = {0.6, 0.3, planeZ + slopeX * 0.6 + slopeY * 0.3};
    region.size = {4, 3, 3};
    scene->chunk->setRegion(region);
    return scene;
}

// Installs in `frame` depth maps of each of its cameras, every pixel at depth `depth`, recorded as
// made at downscale 1 with filter mode 2: what an earlier build of another surface leaves behind.
inline void installConstantDepthMaps(Frame& frame, float depth) {
    auto maps = std::make_shared<DepthMaps>();
    for (const auto& camera : frame.cameras()) {
        const Calibration calibration = camera->base()->calibration(0);
        typed_image<float> image(calibration.width, calibration.height, 1);
        for (std::uint64_t y = 0; y < image.height; ++y) {
            for (std::uint64_t x = 0; x < image.width; ++x) {
                image.at(x, y, 0) = depth;
            }
        }
        auto map = std::make_shared<DepthMap>();
        map->calibration = calibration;
        map->setImage(image);
        maps->setDepthMap(camera->key, map);
    }
    maps->meta()->setValue(kDepthDownscaleKey, "1");
    maps->meta()->setValue(kDepthFilterModeKey, "2");
    frame.setDepthMaps(maps);
}

}  // namespace orb::testing
