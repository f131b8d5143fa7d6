/*
 * Drives the Python wrappers of markers, marker projections and scalebars against real document
 * objects. A test builds a fresh Scene, wraps some of its entities and passes them by name to
 * runScript, so that asserts inside the script check what Python sees. The C++ checks after the
 * script then look at the same entities directly, which shows that a write reached the document
 * and not just the wrapper. Modified flags are cleared before the step under test, so a flag found
 * set afterwards comes from that step.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/testing/component_session.h"

namespace orb {
namespace marker_test {

using testing::runScript;

// Two aligned cameras one unit apart along x looking down +z, and one marker.
struct Scene {
    // The chunk has to stay declared ahead of the frame and the sensor: members are initialised in
    // declaration order, and both of their initialisers call it.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::shared_ptr<Camera> left;
    std::shared_ptr<Camera> right;
    std::shared_ptr<Marker> marker;
    Scene() {
        // The tests create wrappers in the argument list of runScript, which is evaluated before
        // its body runs, so the Python session is requested here already.
        testing::pythonSession();
        // Three planes, because the projection test stores and looks up projections on planes 0, 1
        // and 2.
        sensor->setPlaneCount(3);
        Calibration c;
        c.width = 1000;
        c.height = 800;
        c.f = 1000;
        for (int p = 0; p < 3; ++p) {
            sensor->setSize(1000, 800, p);
            sensor->setUserCalibration(c, p);
        }
        for (double x : {0.0, 1.0}) {
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            Matrix4x4 t = Matrix4x4::identity();
            // Column 3 holds the translation, so only the position differs between the cameras: x
            // = 0 becomes `left` and x = 1 becomes `right`.
            t(0, 3) = x;
            base->setTransform(t);
            (x == 0 ? left : right) = frame->cameraByKey(base->key);
        }
        marker = frame->markerByKey(chunk->addMarker()->key);
        // Cleared last, after all the additions above, so that building the scene cannot be
        // mistaken for an edit made by a test.
        chunk->setModifiedFlag(false);
        frame->setModifiedFlag(false, 0);
    }
};

TEST(Marker, AttributesRoundTripAndEditsMarkTheChunk) {
    Scene s;
    // The first marker has key 0 but the label 'point 1'. Its position is None here because no
    // projection has been set yet.
    EXPECT_EQ(runScript("assert m.label == 'point 1' and m.key == 0 and m.position is None\n"
                        "m.label = 'GCP 7'\n"
                        "m.selected = True\n"
                        "assert m.label == 'GCP 7' and m.selected is True\n"
                        "assert m.frames == [m] and repr(m) == \"<Marker 'GCP 7'>\"\n"
                        "raises(TypeError, 'boolean value expected', "
                        "lambda: setattr(m, 'selected', 'x'))\n"
                        "raises(TypeError, 'expected string value', "
                        "lambda: setattr(m, 'label', None))\n",
                        {{"m", PyMarker::create(s.marker)}}),
              "");
    EXPECT_EQ(s.marker->base()->label(), "GCP 7");
    EXPECT_TRUE(s.marker->base()->selected());
    EXPECT_TRUE(s.chunk->modifiedFlag());
    // Cleared again so that the check after the next script depends on the metadata write alone,
    // not on the label and selection edits before it.
    s.chunk->setModifiedFlag(false);
    EXPECT_EQ(runScript("m.meta['code'] = '17'\n", {{"m", PyMarker::create(s.marker)}}), "");
    EXPECT_EQ(s.marker->base()->meta()->value("code"), "17");
    EXPECT_TRUE(s.chunk->modifiedFlag());
}

TEST(Marker, ReferenceRoundTripsWithPresenceFlags) {
    Scene s;
    // Giving a location switches `enabled` on and None switches it off again. The integer 0 is
    // taken as a flag, while a string is refused.
    EXPECT_EQ(runScript("r = m.reference\n"
                        "assert r.enabled is False and r.location is None\n"
                        "r.location = (10, 20, 30)\n"
                        "r.accuracy = [0.01, 0.01, 0.02]\n"
                        "assert r.enabled is True and list(m.reference.location) == [10, 20, 30]\n"
                        "r.location = None\n"
                        "assert r.enabled is False and r.location is None\n"
                        "r.enabled = 0\n"
                        "raises(TypeError, 'expected boolean value', "
                        "lambda: setattr(r, 'enabled', 'x'))\n"
                        "raises(TypeError, 'expected 3 component vector', "
                        "lambda: setattr(r, 'accuracy', [1]))\n",
                        {{"m", PyMarker::create(s.marker)}}),
              "");
    const MarkerReference r = s.marker->base()->reference();
    // Setting None drops the presence flag but leaves the numbers: z is still 30. Readers
    // therefore have to test hasLocation before they use the location.
    EXPECT_FALSE(r.hasLocation);
    EXPECT_EQ(r.location.z, 30);
    EXPECT_TRUE(r.hasAccuracy);
    EXPECT_EQ(r.accuracy.z, 0.02);
    EXPECT_FALSE(r.enabled);
    EXPECT_TRUE(s.chunk->modifiedFlag());
}

TEST(MarkerProjections, CamerasKeyProjectionsOnPlaneZero) {
    Scene s;
    // The right camera gets projections on planes 1 and 2 but none on plane 0. The collection
    // still counts it, yet answers None for it, as it reads plane 0.
    s.marker->setProjectionByKey(s.right->key, {{5, 6}, true}, 1);  // another plane only
    s.marker->setProjectionByKey(s.right->key, {{7, 8}, false}, 2);
    // The two writes above went to the frame's marker directly, so its flag is reset before the
    // script runs.
    s.frame->setModifiedFlag(false, 0);
    // `left2` is the left camera seen on plane 2, yet writing through it sets the entry that
    // `left` reads. Coordinates are kept in single precision, so 1000.123456789 comes back as
    // 1000.1234741210938. An item `v` stays bound to its entry: after `del` it reads None, setting
    // `pinned` creates the projection again at (0, 0), and setting `coord` to None removes it.
    EXPECT_EQ(
        runScript("p = m.projections\n"
                  "assert len(p) == 1 and p[left] is None\n"
                  "p[left2] = (1000.123456789, 2.5)\n"
                  "assert list(p[left].coord) == [1000.1234741210938, 2.5]\n"
                  "assert p[left].pinned is False\n"
                  "assert len(p) == 2 and p.keys() == [left, right]\n"
                  "assert p[right] is None and p.values()[1].coord is None\n"
                  "k, v = p.items()[0]\n"
                  "assert k == left and v.coord is not None\n"
                  "v.pinned = True\n"
                  "assert p[left].pinned is True and list(p[left].coord) == [1000.1234741210938, "
                  "2.5]\n"
                  "del p[left]\n"
                  "assert p[left] is None and v.coord is None and v.pinned is None\n"
                  "v.pinned = True\n"
                  "assert list(v.coord) == [0, 0]\n"
                  "v.coord = None\n"
                  "for bad in (s, 1, None):\n"
                  "    raises(TypeError, 'invalid item type', lambda: p[bad])\n"
                  "    raises(TypeError, 'invalid item type', lambda: p.__setitem__(bad, (1, 2)))\n"
                  "raises(TypeError, \"argument of type 'Orbisculp.MarkerProjections' is not "
                  "iterable\", lambda: left in p)\n"
                  "raises(TypeError, 'expected 2 component vector', "
                  "lambda: p.__setitem__(left, [1, 2, 3]))\n",
                  {{"m", PyMarker::create(s.marker)},
                   {"left", PyCamera::create(s.left, 0)},
                   {"left2", PyCamera::create(s.left, 2)},
                   {"right", PyCamera::create(s.right, 0)},
                   {"s", PySensor::create(s.sensor, 0)}}),
        "");
    EXPECT_FALSE(s.marker->hasProjectionByKey(s.left->key, 0));
    // Plane 2 stays empty although the script wrote through the plane 2 wrapper: the key selects
    // the camera, not the plane.
    EXPECT_FALSE(s.marker->hasProjectionByKey(s.left->key, 2));
    EXPECT_TRUE(s.marker->hasProjectionByKey(s.right->key, 1));
    EXPECT_TRUE(s.frame->modifiedFlag());
}

TEST(Marker, PositionIsTriangulatedFromTwoViews) {
    Scene s;
    // The left view sees the point at the image centre, so x and y are 0. The right view sees it
    // 100 pixels further left; with a focal length of 1000 and a baseline of 1 the depth is 1000 *
    // 1 / 100 = 10.
    s.marker->setProjectionByKey(s.left->key, {{500, 400}, false}, 0);
    s.marker->setProjectionByKey(s.right->key, {{400, 400}, false}, 0);
    EXPECT_EQ(runScript("p = m.position\n"
                        "assert all(abs(a - b) < 1e-6 for a, b in zip(p, [0, 0, 10])), list(p)\n",
                        {{"m", PyMarker::create(s.marker)}}),
              "");
}

TEST(Scalebar, EndPointsReferenceAndLabelRoundTrip) {
    Scene s;
    // addMarker returns the chunk's entry; the wrapper takes the frame's marker, which is looked
    // up by the same key.
    auto second = s.frame->markerByKey(s.chunk->addMarker()->key);
    auto byMarkers =
        s.frame->scalebarByKey(s.chunk->addMarkerScalebar(s.marker->base(), second->base())->key);
    auto byCameras =
        s.frame->scalebarByKey(s.chunk->addCameraScalebar(s.left->base(), s.right->base())->key);
    // Adding the marker and the scalebars is set-up, so the flag is cleared before the script
    // edits anything.
    s.chunk->setModifiedFlag(false);
    // End points come back as the kind of entity the bar was built from, markers for `a` and
    // cameras for `b`. The integer 5 reads back as the float 5.0, and the string '5' is refused
    // instead of being parsed.
    EXPECT_EQ(runScript("assert a.point0 == m0 and a.point1 == m1\n"
                        "assert b.point0 == left and b.point1 == right\n"
                        "assert type(b.point0).__name__ == 'Camera'\n"
                        "assert a.frames == [a] and a != b\n"
                        "r = a.reference\n"
                        "assert r.enabled is False and r.distance is None\n"
                        "r.distance = 5\n"
                        "r.accuracy = 0.001\n"
                        "assert r.distance == 5.0 and type(r.distance) is float and r.enabled\n"
                        "raises(TypeError, 'invalid value type', lambda: setattr(r, 'distance', "
                        "'5'))\n"
                        "r.accuracy = None\n"
                        "a.label = 'bar'\n"
                        "a.selected = 1\n"
                        "assert repr(a) == \"<Scalebar 'bar'>\" and a.selected\n",
                        {{"a", PyScalebar::create(byMarkers)},
                         {"b", PyScalebar::create(byCameras)},
                         {"m0", PyMarker::create(s.marker)},
                         {"m1", PyMarker::create(second)},
                         {"left", PyCamera::create(s.left, 0)},
                         {"right", PyCamera::create(s.right, 0)}}),
              "");
    const ScalebarReference r = byMarkers->base()->reference();
    EXPECT_TRUE(r.hasDistance);
    EXPECT_EQ(r.distance, 5);
    // As with marker locations, None clears only the presence flag: the accuracy value 0.001 is
    // still stored.
    EXPECT_FALSE(r.hasAccuracy);
    EXPECT_EQ(r.accuracy, 0.001);
    EXPECT_EQ(byMarkers->base()->label(), "bar");
    EXPECT_TRUE(s.chunk->modifiedFlag());
}

TEST(Marker, WrappersOfRemovedEntitiesKeepWorking) {
    // Held by pointer so that the whole scene can be destroyed in the middle of the test while the
    // Python objects live on.
    auto s = std::make_unique<Scene>();
    PyObject* m = PyMarker::create(s->marker);
    PyObject* p = PyMarker::create(s->marker);
    // The scene's own pointer still holds the marker after the removal, which is why its key can
    // be read on the next line.
    s->chunk->removeMarkers({s->marker->key});
    ASSERT_EQ(s->frame->markerByKey(s->marker->key), nullptr);
    // `m` is handed to runScript twice, so it needs one more reference to last until the second
    // call.
    Py_INCREF(m);
    EXPECT_EQ(runScript("m.label = 'gone'\nassert m.label == 'gone' and m.reference.location is "
                        "None\n",
                        {{"m", m}}),
              "");
    // Releases the scene's pointers to the chunk, the frame and the marker. From here the label is
    // served from what the wrapper itself keeps, while attributes that need the frame give None or
    // raise.
    s.reset();
    EXPECT_EQ(runScript("assert m.frames is None and m.label == 'gone'\n"
                        "raises(RuntimeError, 'marker is not in a frame', "
                        "lambda: m.projections.keys())\n",
                        {{"m", m}, {"unused", p}}),
              "");
}

}  // namespace marker_test
}  // namespace orb
