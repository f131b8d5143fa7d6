#include "ortho/survey_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/region.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"

namespace orb {
namespace survey_statistics_test {

// A frame whose cameras look along +z from their centres (no rotation) through frame sensors
// of 1000 x 1000 pixels, with tie points added one by one.
struct Survey {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();
    std::shared_ptr<PointCloud::Points> points = std::make_shared<PointCloud::Points>();

    std::shared_ptr<Sensor> sensor(double f) {
        auto s = chunk->addSensor();
        s->setSize(1000, 1000, 0);
        Calibration c;
        c.type = Calibration::frame;
        c.width = 1000;
        c.height = 1000;
        c.f = f;
        s->setCalibration(c, 0);
        return s;
    }

    std::shared_ptr<CameraBase> camera(const std::shared_ptr<Sensor>& s, vector3<double> centre) {
        auto c = chunk->addCamera();
        c->setSensor(s);
        Matrix4x4 m = Matrix4x4::identity();
        m(0, 3) = centre.x;
        m(1, 3) = centre.y;
        m(2, 3) = centre.z;
        c->setTransform(m);
        return c;
    }

    // A point (w = 1, or 0 for a direction), valid unless said; returns its track id.
    std::uint32_t point(vector3<double> p, float w = 1, bool valid = true) {
        PointCloud::Point q;
        q.coord[0] = float(p.x);
        q.coord[1] = float(p.y);
        q.coord[2] = float(p.z);
        q.coord[3] = w;
        q.flags = valid ? PointCloud::Point::kValid : 0;
        q.track_id = std::uint32_t(points->elements.size());
        points->elements.push_back(q);
        return q.track_id;
    }

    // The projection of a track in the camera, measured `offset` pixels off (so that the
    // residual is exactly `offset`), with a key point size.
    PointCloud::Projection seen(const std::shared_ptr<CameraBase>& c, std::uint32_t track,
                                vector2<double> offset, float size) {
        const PointCloud::Point& p = points->elements[track];
        const vector3<double> centre = c->center(0);
        vector3<double> v{p.coord[0], p.coord[1], p.coord[2]};
        if (p.coord[3] != 0) {
            v = {v.x - centre.x, v.y - centre.y, v.z - centre.z};
        }
        const vector2<double> px = c->calibration(0).project(v);
        PointCloud::Projection q;
        q.coord[0] = float(px.x - offset.x);
        q.coord[1] = float(px.y - offset.y);
        q.size = size;
        q.track_id = track;
        return q;
    }

    void install(const std::shared_ptr<CameraBase>& c,
                 const PointCloudElements<PointCloud::Projection>& list) {
        auto p = std::make_shared<PointCloud::Projections>();
        p->elements = list;
        cloud->setProjections(c->key, p, 0);
    }

    void finish() {
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->elements.resize(points->elements.size());
        cloud->setTracks(tracks);
        cloud->setPoints(points);
        frame->setPointCloud(cloud);
    }
};

TEST(SurveyStatistics, ReprojectionErrorsOfOnePlane) {
    Survey s;
    const auto c = s.camera(s.sensor(500), {0, 0, 0});
    const auto t0 = s.point({1, 1, 10});
    const auto t1 = s.point({-1, 2, 12});
    const auto t2 = s.point({0, 0, 10}, 1, false);  // invalid: not measured
    const auto t3 = s.point({2, -1, 11});
    const auto t4 = s.point({0.1, 0, 1}, 0);  // a direction, measured as one
    s.install(c, {s.seen(c, t0, {3, 4}, 2), s.seen(c, t1, {0, 0}, 1), s.seen(c, t2, {9, 9}, 1),
                  s.seen(c, t3, {6, 8}, 0), s.seen(c, t4, {1, 0}, 1)});
    s.finish();
    ReprojectionStats r;
    computeReprojectionErrors(s.cloud, s.frame->cameraByKey(c->key), r, 0);
    ASSERT_EQ(r.count, 4u);
    // Squared errors 25, 0, 100, 1; normalised 25 / 4, 0, 100 (size 0: unchanged), 1.
    EXPECT_NEAR(r.rmsError, std::sqrt(126.0 / 4), 1e-3);
    EXPECT_NEAR(r.maxError, 10, 1e-3);
    EXPECT_NEAR(r.rmsNormalizedError, std::sqrt(107.25 / 4), 1e-3);
    EXPECT_NEAR(r.maxNormalizedError, 10, 1e-3);
    EXPECT_DOUBLE_EQ(r.meanKeyPointSize, 1.0);  // 2 + 1 + 0 + 1 over 4

    // An unaligned camera, a plane it lacks and a plane of only invalid points give zeros.
    c->resetTransform();
    r.count = 99;
    computeReprojectionErrors(s.cloud, s.frame->cameraByKey(c->key), r, 0);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.rmsError, 0);
    const auto d = s.camera(s.sensor(500), {0, 0, 0});
    s.install(d, {s.seen(d, t2, {1, 1}, 1)});
    computeReprojectionErrors(s.cloud, s.frame->cameraByKey(d->key), r, 0);
    EXPECT_EQ(r.count, 0u);
}

TEST(SurveyStatistics, CloudStatisticsWeighCamerasByTheirProjections) {
    Survey s;
    const auto sensor = s.sensor(500);
    const auto a = s.camera(sensor, {0, 0, 0});
    const auto b = s.camera(sensor, {1, 0, 0});
    PointCloudElements<PointCloud::Projection> pa, pb;
    for (int i = 0; i < 30; ++i) {
        const auto t = s.point({0.1 * i - 1, 0.05 * i, 10 + 0.1 * i});
        if (i < 10) {
            pa.push_back(s.seen(a, t, {1, 0}, 1));  // RMS 1
        }
        pb.push_back(s.seen(b, t, {0, 2}, 1));  // RMS 2
    }
    s.install(a, pa);
    s.install(b, pb);
    s.cloud->setProjections(12345, std::make_shared<PointCloud::Projections>(), 0);  // no camera
    s.finish();
    ReprojectionStats r;
    computePointCloudStatistics(s.cloud, r, ProgressCallback());
    EXPECT_EQ(r.count, 40u);
    EXPECT_NEAR(r.rmsError, std::sqrt(3.25), 1e-3);
    EXPECT_NEAR(r.maxError, 2, 1e-3);
    EXPECT_NEAR(r.meanKeyPointSize, 1, 1e-12);

    EXPECT_THROW(computePointCloudStatistics(nullptr, r, ProgressCallback()), null_point_cloud);
    EXPECT_THROW(computePointCloudStatistics(std::make_shared<PointCloud>(), r, ProgressCallback()),
                 null_frame);
}

TEST(SurveyStatistics, ProjectionsFindTheirPointsAcrossLongGaps) {
    // Strides skip long runs of points no projection names; the points between stay unseen and
    // an exact match past a stride boundary is still found.
    Survey s;
    const auto c = s.camera(s.sensor(500), {0, 0, 0});
    for (int i = 0; i < 25000; ++i) {
        s.point({0.0001 * i, 0, 10}, 1, i != 20011);
    }
    PointCloudElements<PointCloud::Projection> list;
    for (const std::uint32_t t : {0u, 11u, 10001u, 10002u, 20011u, 20012u, 24999u}) {
        list.push_back(s.seen(c, t, {0, t == 24999u ? 5.0 : 1.0}, 1));
    }
    s.install(c, list);
    s.finish();
    ReprojectionStats r;
    computeReprojectionErrors(s.cloud, s.frame->cameraByKey(c->key), r, 0);
    EXPECT_EQ(r.count, 6u);  // 20011 is invalid
    EXPECT_NEAR(r.maxError, 5, 1e-3);
}

TEST(SurveyStatistics, MedianDistanceAndResolution) {
    Survey s;
    const auto a = s.camera(s.sensor(500), {0, 0, 0});
    const auto zeroFocal = s.camera(s.sensor(0), {0, 0, 0});
    const auto unaligned = s.camera(s.sensor(500), {0, 0, 0});
    PointCloudElements<PointCloud::Projection> list;
    // Squared distances 1, 4, 9, 16: the median taken is 3, not the mean of the middle pair;
    // a direction and an invalid point take no part.
    for (const double z : {1.0, 2.0, 3.0, 4.0}) {
        list.push_back(s.seen(a, s.point({0, 0, z}), {0, 0}, 1));
    }
    list.push_back(s.seen(a, s.point({0, 0, 1}, 0), {0, 0}, 1));
    list.push_back(s.seen(a, s.point({0, 0, 100}, 1, false), {0, 0}, 1));
    s.install(a, list);
    s.install(zeroFocal, list);
    s.install(unaligned, list);
    unaligned->resetTransform();
    ChunkTransform t;
    t.scale_ = 2;
    t.hasScale = true;
    s.chunk->setTransform(t);
    s.finish();
    std::pair<double, double> figures;
    estimateSurveyFigures(s.frame, figures, ProgressCallback());
    // Two cameras counted (the unaligned one is not): distance 6 each; resolution 6 / 500 and 0.
    EXPECT_DOUBLE_EQ(figures.first, 6);
    EXPECT_DOUBLE_EQ(figures.second, 6.0 / 500 / 2);
    EXPECT_DOUBLE_EQ(estimateGroundResolution(s.frame, ProgressCallback()), 6.0 / 500 / 2);
}

TEST(SurveyStatistics, MissingInputsAreNamed) {
    std::pair<double, double> figures;
    EXPECT_THROW(estimateSurveyFigures(nullptr, figures, ProgressCallback()), null_frame);
    EXPECT_THROW(estimateGroundResolution(nullptr, ProgressCallback()), null_frame);
    Survey s;
    EXPECT_THROW(estimateGroundResolution(s.frame, ProgressCallback()), null_point_cloud);
    s.finish();  // no points at all
    try {
        (void)estimateGroundResolution(s.frame, ProgressCallback());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Null points buffer");
    }
    // Without projections both estimates are 0.
    s.point({0, 0, 1});
    s.finish();
    estimateSurveyFigures(s.frame, figures, ProgressCallback());
    EXPECT_EQ(figures, std::make_pair(0.0, 0.0));
    EXPECT_EQ(estimateGroundResolution(s.frame, ProgressCallback()), 0);
}

}  // namespace survey_statistics_test
}  // namespace orb
