#pragma once

// A small surveyed chunk for the report's tests: frame sensors of 1000 x 1000 pixels looking
// along +z from known centres, tie points seen by every aligned camera with known residuals,
// camera reference locations at known offsets from the centres, and a chunk transform that can
// be made complete (a referenced chunk in the local system, scale 1: chunk units are metres).

#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/region.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"

namespace orb::testing {

struct ReportScene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();
    std::shared_ptr<PointCloud::Points> points = std::make_shared<PointCloud::Points>();
    std::vector<std::shared_ptr<CameraBase>> cameras;

    void reference(double scale = 1) {
        ChunkTransform t;
        t.scale_ = scale;
        t.hasTranslation = t.hasRotation = t.hasScale = true;
        chunk->setTransform(t);
    }

    // A sensor of focal length f pixels; pixel size in mm (0: unknown).
    std::shared_ptr<Sensor> sensor(const std::string& label, double f, double pixelMm,
                                   bool precalibrated) {
        auto s = chunk->addSensor();
        s->setLabel(label);
        s->setSize(1000, 1000, 0);
        s->setPixelSize({pixelMm, pixelMm}, 0);
        s->setFocalLength(f * pixelMm, 0);
        Calibration c;
        c.type = Calibration::frame;
        c.width = 1000;
        c.height = 1000;
        c.f = f;
        s->setCalibration(c, 0);
        if (precalibrated) {
            s->setUserCalibration(c, 0);
        }
        return s;
    }

    // An aligned camera at `centre` (unaligned when `aligned` is false) whose reference
    // location lies `error` behind it (estimate minus reference = error).
    std::shared_ptr<CameraBase> camera(const std::shared_ptr<Sensor>& s, vector3<double> centre,
                                       vector3<double> error, bool aligned = true,
                                       bool withReference = true) {
        auto c = chunk->addCamera();
        c->setLabel("IMG_" + std::to_string(cameras.size()));
        c->setSensor(s);
        if (aligned) {
            Matrix4x4 m = Matrix4x4::identity();
            m(0, 3) = centre.x;
            m(1, 3) = centre.y;
            m(2, 3) = centre.z;
            c->setTransform(m);
        }
        if (withReference) {
            CameraReference r;
            r.location = {centre.x - error.x, centre.y - error.y, centre.z - error.z};
            r.hasLocation = true;
            c->setReference(r);
        }
        cameras.push_back(c);
        return c;
    }

    // Tie points on a grid at depth `depth`, seen by every aligned camera `offset` pixels off,
    // their projections of key point size `keySize` (0: projections without a size).
    void tiePoints(int side, double depth, double offset, float keySize = 1) {
        std::vector<PointCloudElements<PointCloud::Projection>> seen(cameras.size());
        for (int i = 0; i < side; ++i) {
            for (int j = 0; j < side; ++j) {
                PointCloud::Point p;
                p.coord[0] = float(i - side / 2);
                p.coord[1] = float(j - side / 2);
                p.coord[2] = float(depth);
                p.coord[3] = 1;
                p.flags = PointCloud::Point::kValid;
                p.track_id = std::uint32_t(points->elements.size());
                points->elements.push_back(p);
                for (std::size_t k = 0; k < cameras.size(); ++k) {
                    if (!cameras[k]->hasTransform(0)) {
                        continue;
                    }
                    const vector3<double> c = cameras[k]->center(0);
                    const vector2<double> px = cameras[k]->calibration(0).project(
                        {p.coord[0] - c.x, p.coord[1] - c.y, p.coord[2] - c.z});
                    PointCloud::Projection q;
                    q.coord[0] = float(px.x - offset);
                    q.coord[1] = float(px.y);
                    q.size = keySize;
                    q.track_id = p.track_id;
                    seen[k].push_back(q);
                }
            }
        }
        for (std::size_t k = 0; k < cameras.size(); ++k) {
            if (!seen[k].empty()) {
                auto list = std::make_shared<PointCloud::Projections>();
                list->elements = seen[k];
                cloud->setProjections(cameras[k]->key, list, 0);
            }
        }
    }

    // A marker at `point` seen exactly by every aligned camera listed, its reference location
    // `error` behind it (none when withReference is false).
    std::shared_ptr<MarkerBase> marker(const std::string& label, vector3<double> point,
                                       vector3<double> error,
                                       const std::vector<std::shared_ptr<CameraBase>>& seenBy,
                                       bool enabled = true, bool withReference = true) {
        auto m = chunk->addMarker();
        m->setLabel(label);
        if (withReference) {
            MarkerReference r;
            r.location = {point.x - error.x, point.y - error.y, point.z - error.z};
            r.hasLocation = true;
            r.enabled = enabled;
            m->setReference(r);
        }
        const auto frameMarker = frame->markerByKey(m->key);
        for (const auto& c : seenBy) {
            const vector3<double> centre = c->center(0);
            const vector2<double> px = c->calibration(0).project(
                {point.x - centre.x, point.y - centre.y, point.z - centre.z});
            MarkerProjection q;
            q.coord = {float(px.x), float(px.y)};
            frameMarker->setProjectionByKey(c->key, q, 0);
        }
        return m;
    }

    void finish() {
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->elements.resize(points->elements.size());
        cloud->setTracks(tracks);
        cloud->setPoints(points);
        frame->setPointCloud(cloud);
    }
};

}  // namespace orb::testing
