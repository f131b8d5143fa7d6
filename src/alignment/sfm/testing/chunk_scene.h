#pragma once

// A chunk built in memory from known geometry for the loading and storing tests: cameras on a
// line looking along +z (identity rotation) through one frame-type sensor, tie points in front
// of them, a point cloud whose tracks, projections and points come from that geometry.

#include <array>
#include <memory>
#include <vector>

#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"

namespace orb::testing {

struct ChunkScene {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Sensor> sensor;
    std::vector<std::shared_ptr<CameraBase>> cameras;
    std::vector<std::array<double, 3>> centres;
    std::vector<std::array<double, 3>> points;  // truth, one per track
    std::shared_ptr<PointCloud> cloud;
    Calibration calibration;

    // Camera-to-chunk transform of a camera at c with identity rotation.
    static Matrix4x4 poseAt(const std::array<double, 3>& c) {
        Matrix4x4 m = Matrix4x4::identity();
        m(0, 3) = c[0];
        m(1, 3) = c[1];
        m(2, 3) = c[2];
        return m;
    }

    // Whether X projects into camera k's image; the pixel when it does.
    bool project(std::size_t k, const std::array<double, 3>& X, float& x, float& y) const {
        const vector3<double> v{X[0] - centres[k][0], X[1] - centres[k][1], X[2] - centres[k][2]};
        if (v.z <= 0) {
            return false;
        }
        const vector2<double> p = calibration.project(v);
        x = static_cast<float>(p.x);
        y = static_cast<float>(p.y);
        return p.x > 0 && p.y > 0 && p.x < 1000 && p.y < 1000;
    }

    explicit ChunkScene(int cameraCount = 5, int pointCount = 40) {
        chunk = Chunk::create();
        frame = chunk->addFrame();
        sensor = chunk->addSensor();
        sensor->setSize(1000, 1000, 0);
        calibration.type = Calibration::frame;
        calibration.width = 1000;
        calibration.height = 1000;
        calibration.f = 500;
        calibration.k1 = -0.01;
        sensor->setCalibration(calibration, 0);
        calibration = sensor->calibration(0);
        for (int k = 0; k < cameraCount; ++k) {
            auto camera = chunk->addCamera();
            camera->setSensor(sensor);
            centres.push_back({2.0 * k, 0.1 * k, 0.05 * k});
            camera->setTransform(poseAt(centres.back()));
            cameras.push_back(camera);
        }
        for (int p = 0; p < pointCount; ++p) {
            // A deterministic spread in front of the cameras.
            points.push_back(
                {-1.0 + 0.29 * p, -3.0 + 0.37 * ((p * 7) % 17), 15.0 + 0.5 * ((p * 5) % 21)});
        }
        cloud = std::make_shared<PointCloud>();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->elements.resize(points.size());
        cloud->setTracks(tracks);
        for (std::size_t k = 0; k < cameras.size(); ++k) {
            auto projections = std::make_shared<PointCloud::Projections>();
            for (std::size_t t = 0; t < points.size(); ++t) {
                PointCloud::Projection pr;
                if (project(k, points[t], pr.coord[0], pr.coord[1])) {
                    pr.size = 1.5f;
                    pr.track_id = static_cast<std::uint32_t>(t);
                    projections->elements.push_back(pr);
                }
            }
            cloud->setProjections(cameras[k]->key, projections, 0);
        }
        auto list = std::make_shared<PointCloud::Points>();
        for (std::size_t t = 0; t < points.size(); ++t) {
            PointCloud::Point p;
            for (int i = 0; i < 3; ++i) {
                p.coord[i] = static_cast<float>(points[t][i]);
            }
            p.flags = PointCloud::Point::kValid;
            p.track_id = static_cast<std::uint32_t>(t);
            list->elements.push_back(p);
        }
        cloud->setPoints(list);
        frame->setPointCloud(cloud);
    }

    // Number of cameras that see track t.
    int views(std::size_t t) const {
        int n = 0;
        for (std::size_t k = 0; k < cameras.size(); ++k) {
            float x, y;
            n += project(k, points[t], x, y) ? 1 : 0;
        }
        return n;
    }
};

}  // namespace orb::testing
