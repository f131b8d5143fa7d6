#pragma once

// Test support for the export tasks: small chunks made in memory, each part set directly.
//
// sceneChunk(): one frame; one 400 x 300 sensor (f 350 px, pixel 0.01 mm, k1 0.01); cameras
// "IMG_0001.JPG" (key 0, aligned), "IMG_0002.JPG" (key 1, aligned) and "IMG_0003.JPG" (key 2,
// not aligned) with photos "/data/IMG_000<n>.JPG"; four tie points with tracks and projections
// on every camera; and a model of the 2 x 2 unit squares of the plane z = 0 (9 vertices, 8
// faces). The chunk transform is absent, its system local.
//
// georeference(chunk): gives the chunk the system UTM 33N (EPSG::32633) and a complete transform
// whose internal axes are east, north and up at the point (500000, 5000000) on the central
// meridian, internal (0, 0, 0) lying kOriginHeight metres above the ellipsoid there: internal
// (x, y, z) is the point x m east, y m north and z + kOriginHeight m up. georeference(chunk, crs,
// place) does the same in another system about another point.

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "camera/calibration.h"
#include "crs/coordinate_system.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "document/model/region.h"
#include "document/model/sensor.h"
#include "foundation/angles.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb::export_test {

inline constexpr double kOriginHeight = 100;
inline constexpr double kUtmEast = 500000;
inline constexpr double kUtmNorth = 5000000;
// A geographic system on a datum of its own, without a shift to WGS 84.
inline constexpr const char* kIsolatedDatum =
    "GEOGCS[\"isolated\",DATUM[\"isolated datum\",SPHEROID[\"sphere\",6371000,0]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";

inline Matrix4x4 poseMatrix(double yaw, double pitch, double roll, const vector3<double>& c) {
    const Matrix3x3 r = ypr2mat({yaw, pitch, roll});
    Matrix4x4 m = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = r(i, j);
        }
    }
    m(0, 3) = c.x;
    m(1, 3) = c.y;
    m(2, 3) = c.z;
    return m;
}

inline std::shared_ptr<Chunk> sceneChunk() {
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto sensor = chunk->addSensor();
    sensor->setLabel("main sensor");
    sensor->setSize(400, 300, 0);
    sensor->setPixelSize({0.01, 0.01}, 0);
    sensor->setFocalLength(3.5, 0);
    Calibration c;
    c.width = 400;
    c.height = 300;
    c.f = 350;
    c.k1 = 0.01;
    sensor->setCalibration(c, 0);
    for (int i = 0; i < 3; ++i) {
        const auto camera = chunk->addCamera();
        camera->setLabel("IMG_000" + std::to_string(i + 1) + ".JPG");
        camera->setSensor(sensor);
        if (i != 2) {
            // Looking down (pitch 180 turns the camera's +z to world -z) from 10 m up.
            camera->setTransform(poseMatrix(0, 180, 0, {0.5 * i, 0.25 * i, 10}));
        }
        const auto photo = Photo::create();
        photo->setPath("/data/IMG_000" + std::to_string(i + 1) + ".JPG");
        frame->cameraByKey(camera->key)->setPhoto(photo, 0);
    }
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    auto points = std::make_shared<PointCloud::Points>();
    for (std::uint32_t t = 0; t < 4; ++t) {
        tracks->elements.push_back(PointCloud::Track{});
        PointCloud::Point p;
        p.coord[0] = 0.5f * static_cast<float>(t);
        p.coord[1] = 0.25f * static_cast<float>(t);
        p.coord[2] = 0;
        p.coord[3] = 1;
        p.flags = PointCloud::Point::kValid;
        p.track_id = t;
        points->elements.push_back(p);
    }
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    for (const auto& camera : frame->cameras()) {
        auto projections = std::make_shared<PointCloud::Projections>();
        for (std::uint32_t t = 0; t < 4; ++t) {
            PointCloud::Projection p;
            p.coord[0] = 100.5f + 10.0f * static_cast<float>(t);
            p.coord[1] = 200.25f - 5.0f * static_cast<float>(t);
            p.size = 2;
            p.track_id = t;
            projections->elements.push_back(p);
        }
        cloud->setProjectionsOfCamera(*camera, projections, 0);
    }
    frame->setPointCloud(cloud);
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh_test::gridMesh(2));
    frame->setModel(model);
    return chunk;
}

inline CoordinateSystem utm33n() {
    CoordinateSystem crs;
    if (!crs.init("EPSG::32633")) {
        throw std::runtime_error("EPSG::32633 unknown");
    }
    return crs;
}

// As georeference(chunk), in `crs` about its point `place` (x and y in its units, height 0).
inline void georeference(Chunk& chunk, const CoordinateSystem& crs, const vector2<double>& place) {
    const vector3<double> ground = crs.unproject({place.x, place.y, 0});
    // The local frame maps geocentric to east-north-up about the ground point; its inverse,
    // after a lift of kOriginHeight, maps internal coordinates to geocentric ones.
    Matrix4x4 lift = Matrix4x4::identity();
    lift(2, 3) = kOriginHeight;
    ChunkTransform t;
    t.setMatrix(inverse(crs.localframe(ground)) * lift);
    chunk.setCrs(crs);
    chunk.setTransform(t);
}

inline void georeference(Chunk& chunk) {
    georeference(chunk, utm33n(), {kUtmEast, kUtmNorth});
}

// A survey whose tie points its cameras see exactly: six cameras "S1.JPG" .. "S6.JPG" of one
// 400 x 300 sensor (f 350 px, no distortion) looking straight down from 20 m on a 3 x 2 grid
// (x -10, 0, 10; y -5, 5), and a 5 x 5 grid of tie points on the ground (x, y -8 .. 8, z 0), each
// projected into every camera that sees it. Local system, no chunk transform, no references.
inline std::shared_ptr<Chunk> surveyChunk() {
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    const auto sensor = chunk->addSensor();
    sensor->setLabel("survey sensor");
    sensor->setSize(400, 300, 0);
    Calibration c;
    c.width = 400;
    c.height = 300;
    c.f = 350;
    sensor->setCalibration(c, 0);
    for (int i = 0; i < 6; ++i) {
        const auto camera = chunk->addCamera();
        camera->setLabel("S" + std::to_string(i + 1) + ".JPG");
        camera->setSensor(sensor);
        camera->setTransform(poseMatrix(0, 180, 0, {-10.0 + 10 * (i % 3), i < 3 ? -5.0 : 5.0, 20}));
    }
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    auto points = std::make_shared<PointCloud::Points>();
    std::vector<std::shared_ptr<PointCloud::Projections>> seen;
    for (std::size_t k = 0; k < frame->cameras().size(); ++k) {
        seen.push_back(std::make_shared<PointCloud::Projections>());
    }
    for (std::uint32_t t = 0; t < 25; ++t) {
        tracks->elements.push_back(PointCloud::Track{});
        PointCloud::Point p;
        p.coord[0] = -8.0f + 4.0f * static_cast<float>(t % 5);
        p.coord[1] = -8.0f + 4.0f * static_cast<float>(t / 5);
        p.coord[2] = 0;
        p.coord[3] = 1;
        p.flags = PointCloud::Point::kValid;
        p.track_id = t;
        points->elements.push_back(p);
        for (std::size_t k = 0; k < seen.size(); ++k) {
            vector2<double> pixel;
            if (frame->cameras()[k]->base()->project({p.coord[0], p.coord[1], 0, 1}, pixel, 0) &&
                pixel.x >= 0 && pixel.x < 400 && pixel.y >= 0 && pixel.y < 300) {
                PointCloud::Projection q;
                q.coord[0] = static_cast<float>(pixel.x);
                q.coord[1] = static_cast<float>(pixel.y);
                q.size = 2;
                q.track_id = t;
                seen[k]->elements.push_back(q);
            }
        }
    }
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    for (std::size_t k = 0; k < seen.size(); ++k) {
        cloud->setProjectionsOfCamera(*frame->cameras()[k], seen[k], 0);
    }
    frame->setPointCloud(cloud);
    return chunk;
}

// The survey in UTM 33N as georeference() places it, each camera's reference its true position.
inline void referenceSurvey(Chunk& chunk) {
    georeference(chunk);
    const Matrix4x4 toGeocentric = chunk.frameBase()->transform().matrix();
    const CoordinateSystem utm = utm33n();
    for (const auto& camera : chunk.cameras()) {
        CameraReference r = camera->reference();
        r.location = utm.project(transformPoint(toGeocentric, camera->center(0)));
        r.hasLocation = true;
        r.accuracy = {0.01, 0.01, 0.01};
        r.hasAccuracy = true;
        camera->setReference(r);
    }
}

inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace orb::export_test
