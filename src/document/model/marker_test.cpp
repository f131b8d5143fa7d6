/*
 * Tests marker projections, view counting, position estimates and base copies on a small synthetic
 * scene. MarkerScene builds a chunk with one frame and one sensor, places cameras around the
 * origin and projects known points into them, so the expected positions are known in advance.
 * Tests add markers to the chunk and then fetch the frame's marker by the same key.
 */
#include "document/model/marker.h"

#include <gtest/gtest.h>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "document/model/testing/signal_recorder.h"
#include "foundation/angles.h"

namespace orb {
namespace marker_test {

// Cameras on a circle of radius 10 around the origin, looking at it.
struct MarkerScene {
    // Must stay the first member: the frame and the sensor below are created from it, and members
    // are initialised in declaration order.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();

    MarkerScene() {
        sensor->setSize(2000, 1500, 0);
        // A local copy, so the changed values reach the sensor only through setCalibration.
        Calibration cal = sensor->initialCalibration(0);
        cal.f = 1800;
        cal.k1 = -0.02;
        sensor->setCalibration(cal, 0);
    }
    // Takes the azimuth in degrees. With aligned false the camera gets a sensor but no transform,
    // and the azimuth is ignored.
    std::shared_ptr<CameraBase> camera(double azimuth, bool aligned = true) {
        auto c = chunk->addCamera();
        c->setSensor(sensor);
        if (aligned) {
            const double a = azimuth * M_PI / 180;
            // Azimuth 0 gives the centre (0, 0.5, -10) and azimuth 90 gives (10, 0.5, 0).
            const vector3<double> centre(10 * std::sin(a), 0.5, -10 * std::cos(a));
            const vector3<double> z = (vector3<double>() - centre) / centre.norm();
            const vector3<double> y0(0, 1, 0);
            // The viewing axis is never parallel to y0, because the centre lies 10 units off the
            // vertical axis; the cross product therefore has a length to divide by.
            const vector3<double> x = y0.cross(z) / y0.cross(z).norm();
            const vector3<double> y = z.cross(x);
            Matrix4x4 m;
            // The axes are the columns, so the matrix maps camera to chunk coordinates, with the
            // centre as its translation.
            for (int i = 0; i < 3; ++i) {
                m(i, 0) = x[i];
                m(i, 1) = y[i];
                m(i, 2) = z[i];
                m(i, 3) = centre[i];
            }
            m(3, 3) = 1;
            c->setTransform(m);
        }
        return c;
    }
    // Projects the point into the camera and records it on the marker.
    void observe(const std::shared_ptr<Marker>& m, const std::shared_ptr<CameraBase>& c,
                 const vector3<double>& p) {
        vector2<double> px;
        // A failed assertion only leaves this helper; the calling test goes on without the
        // projection.
        ASSERT_TRUE(c->project(vector4<double>(p, 1), px, 0));
        m->setProjectionByKey(c->key, {vector2<float>(px), false}, 0);
    }
};

TEST(Marker, ProjectionsAnnounceAndMarkTheFrame) {
    MarkerScene s;
    auto c = s.camera(0);
    auto m = s.frame->markerByKey(s.chunk->addMarker()->key);
    // Cleared after the setup, so the flag expected below can only come from the projection calls.
    s.frame->setModifiedFlag(false, 0);
    testing::SignalRecorder rec;
    m->setProjectionByKey(c->key, {{1, 2}, true}, 0);
    // The same value again still announces, which is why three calls give three changes.
    m->setProjectionByKey(c->key, {{1, 2}, true}, 0);
    m->setProjectionByKey(c->key, {{3, 4}, false}, 1);
    EXPECT_EQ(rec.markerChanges, 3);
    EXPECT_TRUE(s.frame->modifiedFlag());
    EXPECT_TRUE(rec.frame.empty());
    EXPECT_EQ(m->projectionByKey(c->key, 0), (MarkerProjection{{1, 2}, true}));
    EXPECT_EQ(m->projectionByKey(c->key, 5), MarkerProjection());
    m->removeProjectionByKey(c->key, 7);  // absent: nothing
    EXPECT_EQ(rec.markerChanges, 3);
    // Removes plane 0 only; the entry on plane 1 has to survive.
    m->removeProjection(*s.frame->cameraByKey(c->key));
    EXPECT_TRUE(m->hasProjectionByKey(c->key, 1));
    EXPECT_FALSE(m->hasProjectionByKey(c->key, 0));
    EXPECT_EQ(m->projectionMap().size(), 1u);
}

TEST(Marker, StationCamerasCountAsOneView) {
    MarkerScene s;
    auto group = s.chunk->addCameraGroup();
    group->setType(CameraGroup::Station);
    auto a = s.camera(0);
    auto b = s.camera(5);
    a->setGroup(group);
    b->setGroup(group);
    auto m = s.frame->markerByKey(s.chunk->addMarker()->key);
    s.observe(m, a, {0, 0, 0});
    s.observe(m, b, {0, 0, 0});
    // Two observations but one view, so the estimate skips triangulation and, without a reference,
    // returns a direction.
    EXPECT_TRUE(m->hasSingleView());
    EXPECT_FALSE(m->hasPosition());
    const vector4<double> p = m->position();
    EXPECT_EQ(p.w, 0);  // only a direction is known
    EXPECT_NEAR(p.xyz().norm(), 1, 1e-12);
    // A camera outside the group adds a second view: one station plus one camera.
    auto c = s.camera(90);
    s.observe(m, c, {0, 0, 0});
    EXPECT_FALSE(m->hasSingleView());
    EXPECT_TRUE(m->hasPosition());
}

TEST(Marker, UnalignedCamerasGiveNoView) {
    MarkerScene s;
    auto a = s.camera(0, false);
    auto m = s.frame->markerByKey(s.chunk->addMarker()->key);
    m->setProjectionByKey(a->key, {{100, 100}, false}, 0);
    EXPECT_FALSE(m->hasSingleView());
    EXPECT_FALSE(m->hasPosition());
    // The unaligned camera is filtered out and there is no reference, so no branch of the estimate
    // applies and the result stays zero.
    EXPECT_EQ(m->position(), vector4<double>());
    vector3<double> p;
    EXPECT_FALSE(m->triangulate(p));
}

TEST(Marker, TwoViewsAreTriangulatedAndRefined) {
    MarkerScene s;
    const vector3<double> truth(0.3, -0.2, 0.4);
    auto m = s.frame->markerByKey(s.chunk->addMarker()->key);
    auto a = s.camera(0);
    s.observe(m, a, truth);
    vector3<double> p;
    EXPECT_FALSE(m->triangulate(p));  // one projection only
    auto b = s.camera(60);
    auto c = s.camera(-45);
    s.observe(m, b, truth);
    s.observe(m, c, truth);
    ASSERT_TRUE(m->triangulate(p));
    // The linear solution gets a looser tolerance than the refined position below, which minimises
    // the pixel error itself.
    EXPECT_NEAR((p - truth).norm(), 0, 1e-3);
    const vector4<double> pos = m->position();
    EXPECT_EQ(pos.w, 1);
    EXPECT_NEAR((pos.xyz() - truth).norm(), 0, 1e-5);  // pixels are stored as floats
}

TEST(Marker, GeoreferencedReferenceIsThePositionWithoutProjections) {
    MarkerScene s;
    ChunkTransform t;
    Matrix4x4 m = Matrix4x4::identity();
    // Chunk to reference space is a scale of 2 and a shift of 100 along x.
    m(0, 0) = m(1, 1) = m(2, 2) = 2;
    m(0, 3) = 100;
    t.setMatrix(m);
    s.chunk->setTransform(t);
    auto base = s.chunk->addMarker();
    MarkerReference ref;
    ref.location = {104, 6, 8};  // local system: geocentric = reference
    ref.hasLocation = true;
    base->setReference(ref);
    auto marker = s.frame->markerByKey(base->key);
    EXPECT_TRUE(marker->hasPosition());
    // The inverse transform gives (104 - 100) / 2 = 2, 6 / 2 = 3 and 8 / 2 = 4. Without
    // projections no fit runs, so the reference comes back unchanged.
    EXPECT_EQ(marker->position(), vector4<double>(2, 3, 4, 1));
    // One projection moves the point onto the viewing ray, near the reference.
    auto a = s.camera(0);
    // Lies 0.2 beside the reference. One view fixes the ray but not this point on it, so the test
    // compares pixels instead of coordinates.
    const vector3<double> onRay(2.2, 3, 4);
    s.observe(marker, a, onRay);
    const vector4<double> p = marker->position();
    EXPECT_EQ(p.w, 1);
    vector2<double> px;
    ASSERT_TRUE(a->project(p, px, 0));
    const auto obs = marker->projectionByKey(a->key, 0);
    EXPECT_NEAR(px.x, obs.coord.x, 1e-3);
    EXPECT_NEAR(px.y, obs.coord.y, 1e-3);
    // Without a complete transform the reference does not count.
    ChunkTransform partial = t;
    // The transform is no longer complete, so the reference drops out and the one remaining view
    // is not enough for a position.
    partial.hasScale = false;
    s.chunk->setTransform(partial);
    EXPECT_FALSE(marker->hasPosition());
}

TEST(MarkerBase, SelectionAndCopies) {
    auto chunk = Chunk::create();
    auto a = chunk->addMarker();
    auto b = chunk->addMarker();
    testing::SignalRecorder rec;
    int selected = 0;
    int owner = 0;
    // The address of owner serves as the key for disconnecting later.
    markerSelectedSignal.connect(&owner, [&](MarkerBase*) { ++selected; });
    // Of the three calls only the change to true may count: this one changes nothing on a new
    // marker, and the last runs while notifications are blocked.
    a->setSelected(false);
    a->setSelected(true);
    a->blockNotifications(true);
    a->setSelected(false);
    a->blockNotifications(false);
    // The lambda refers to a local counter, so it must be disconnected before the test ends.
    markerSelectedSignal.disconnect(&owner);
    EXPECT_EQ(selected, 1);
    a->meta()->setValue("k", "v");
    MarkerReference ref;
    ref.hasLocation = true;
    a->setReference(ref);
    b->copyFrom(*a);
    EXPECT_EQ(b->reference(), ref);
    EXPECT_EQ(b->label(), a->label());
    EXPECT_EQ(b->meta()->value("k"), "v");
    // Changing the source after the copy shows that b has its own metadata map.
    a->meta()->setValue("k", "w");
    EXPECT_EQ(b->meta()->value("k"), "v");
    // Cleared first, so that the flag checked below must come from setMeta.
    chunk->setModifiedFlag(false);
    b->setMeta(a->meta());
    EXPECT_TRUE(chunk->modifiedFlag());
}

}  // namespace marker_test

}  // namespace orb
