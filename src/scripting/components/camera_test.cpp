/*
 * These tests check the scripting Camera wrapper against the document objects behind it, from both
 * sides. Most build a small scene, hand wrappers to a Python script by name, and expect an empty
 * string back, which means that no assertion or exception stopped the script. The C++ side then
 * reads the same camera, sensor or chunk directly, so an edit that reached only the wrapper would
 * be caught. Later tests take parts of the scene away, or make the document fail, while a wrapper
 * still exists. The last test skips the script runner and calls the list conversion itself.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/photo_wrappers.h"
#include "scripting/components/testing/component_session.h"

namespace orb {
namespace camera_test {

using testing::runScript;

// A chunk with one frame, a 1000 x 800 sensor (f = 1000 px) and one camera using it.
struct Scene {
    // The initialisers run in declaration order, and frame, sensor and base are all made from
    // chunk, so chunk has to stay first.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::shared_ptr<CameraBase> base = chunk->addCamera();
    std::shared_ptr<Camera> camera;

    // The same size and calibration go to each plane. A test that needs planes to differ changes
    // them after construction.
    explicit Scene(int planes = 1) {
        testing::pythonSession();  // wrappers are made before the first script runs
        sensor->setPlaneCount(planes);
        for (int p = 0; p < planes; ++p) {
            sensor->setSize(1000, 800, p);
            Calibration c;
            c.width = 1000;
            c.height = 800;
            c.f = 1000;
            sensor->setUserCalibration(c, p);
        }
        // The sensor is configured before the camera is attached to it, so the camera starts with
        // a complete calibration.
        base->setSensor(sensor);
        base->setLabel("IMG_1");
        // The chunk hands out the shared base and the frame hands out its own Camera for the same
        // key. Wrappers are made from the latter, while most checks read the former.
        camera = frame->cameraByKey(base->key);
        // The setup above edits the document, so the flag is cleared last. Tests that read
        // modifiedFlag then see only what their own script did.
        chunk->setModifiedFlag(false);
    }
    PyObject* wrapper(int plane = 0) const { return PyCamera::create(camera, plane); }
};

TEST(Camera, AttributesWrittenByScriptsReachTheDocumentAndReadBack) {
    Scene s;
    auto group = s.chunk->addCameraGroup();
    auto other = s.chunk->addSensor();
    other->setLabel("other");
    struct Case {
        const char* script;  // assigns through `c`, then reads back
        std::function<bool()> inDocument;
    };
    // The cases run in order on one scene and build on each other: enabled goes 0 then 2, the
    // group is set before it is cleared, and the transform is stored before None removes it.
    // Reordering them could make a clearing case pass without clearing anything.
    const Case cases[] = {
        {"c.label = 'DSC 7 \\u00e9'\nassert c.label == 'DSC 7 \\u00e9'",
         [&] { return s.base->label() == "DSC 7 \xc3\xa9"; }},
        {"c.enabled = 0\nassert c.enabled is False", [&] { return !s.base->enabled(); }},
        {"c.enabled = 2\nassert c.enabled is True", [&] { return s.base->enabled(); }},
        {"c.selected = True\nassert c.selected is True", [&] { return s.base->selected(); }},
        {"c.orientation = 6\nassert c.orientation == 6",
         [&] { return s.base->orientation() == 6; }},
        {"c.orientation = -7\nassert c.orientation == -7",
         [&] { return s.base->orientation() == -7; }},
        {"c.group = g\nassert c.group == g and c.group.label == g.label",
         [&] { return s.base->group() == group; }},
        {"c.group = None\nassert c.group is None", [&] { return s.base->group() == nullptr; }},
        {"c.sensor = o\nassert c.sensor == o and c.sensor.label == 'other'",
         [&] { return s.base->sensor() == other; }},
        {"c.transform = Matrix.Translation(Vector([1, 2, 3]))\n"
         "assert list(c.center) == [1, 2, 3] and c.transform[0, 3] == 1",
         [&] { return s.base->hasTransform() && s.base->storedTransform()(1, 3) == 2; }},
        {"c.transform = None\nassert c.transform is None and c.center is None",
         [&] { return !s.base->hasTransform(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Fresh wrappers are made for each case, so what a later case sees has to come from the
        // document and not from state kept in an earlier wrapper.
        EXPECT_EQ(runScript(c.script, {{"c", s.wrapper()},
                                       {"g", PyCameraGroup::create(group)},
                                       {"o", PySensor::create(other, 0)}}),
                  "");
        // In the translation case this reads row 1, column 3 of the stored matrix, which is the y
        // part of (1, 2, 3), hence 2. The script itself checked the x part at [0, 3].
        EXPECT_TRUE(c.inDocument());
    }
}

TEST(Camera, DocumentChangesShowInExistingWrappers) {
    Scene s;
    EXPECT_EQ(runScript("assert c.key == k and c.label == 'IMG_1' and c.sensor == sensor\n"
                        "assert c.group is None and c.transform is None and c.photo is None\n",
                        {{"c", s.wrapper()},
                         {"k", PyLong_FromUnsignedLong(s.base->key)},
                         {"sensor", PySensor::create(s.sensor, 0)}}),
              "");
    // This wrapper is made before the edits below, so the script passes only if attributes are
    // read from the camera at access time. The extra reference keeps the object alive beyond this
    // function's own use of it.
    PyObject* c = s.wrapper();
    Py_INCREF(c);
    s.base->setLabel("renamed");
    s.base->setEnabled(false);
    EXPECT_EQ(runScript("assert c.label == 'renamed' and not c.enabled", {{"c", c}}), "");
}

TEST(Camera, SettersRefuseWrongValuesWithTheirMessagesAndChangeNothing) {
    Scene s;
    // The limits are those of 32-bit integers: 2**31 is one more than the largest signed value,
    // 2147483647, and is refused for orientation. A 3x3 matrix and a flat list of 16 numbers are
    // both refused as transforms, so the right element count alone is not enough.
    const char* script =
        "raises(TypeError, 'boolean value expected', lambda: setattr(c, 'enabled', 'yes'))\n"
        "raises(TypeError, 'boolean value expected', lambda: setattr(c, 'enabled', 1.0))\n"
        "raises(TypeError, 'boolean value expected', lambda: setattr(c, 'selected', None))\n"
        "raises(OverflowError, 'value out of range', lambda: setattr(c, 'enabled', 2**32))\n"
        "raises(OverflowError, 'value out of range', lambda: setattr(c, 'orientation', 2**31))\n"
        "raises(TypeError, 'integer value expected', lambda: setattr(c, 'orientation', 'x'))\n"
        "raises(TypeError, 'expected string value', lambda: setattr(c, 'label', 5))\n"
        "raises(TypeError, 'expected Sensor object', lambda: setattr(c, 'sensor', None))\n"
        "raises(TypeError, 'expected CameraGroup object', lambda: setattr(c, 'group', 1))\n"
        "raises(TypeError, 'expected 4x4 Matrix object', lambda: setattr(c, 'transform', "
        "Matrix([[1, 0, 0], [0, 1, 0], [0, 0, 1]])))\n"
        "raises(TypeError, 'expected 4x4 Matrix object', lambda: setattr(c, 'transform', "
        "[1] * 16))\n"
        "raises(TypeError, 'expected Photo object', lambda: setattr(c, 'photo', None))\n"
        "raises(TypeError, 'expected Mask object', lambda: setattr(c, 'mask', 3))\n"
        "raises(TypeError, 'expected Thumbnail object', lambda: setattr(c, 'thumbnail', 3))\n"
        "raises(AttributeError, \"attribute 'key' of 'Orbisculp.Camera' objects is not "
        "writable\", lambda: setattr(c, 'key', 3))\n"
        "raises(TypeError, \"cannot create 'Camera' instances\", lambda: Camera())\n"
        "raises(TypeError, 'expected 3 or 4 component vector', lambda: c.project([1, 2]))\n"
        "raises(TypeError, 'object is not a sequence', lambda: c.project(1))\n"
        "raises(TypeError, 'expected 2 component vector', lambda: c.error([0, 0, 5], [1]))\n";
    EXPECT_EQ(runScript(script, {{"c", s.wrapper()}}), "");
    // Refused assignments must leave no trace. The values are still those the scene set up, and
    // the chunk's flag, cleared at the end of that setup, is still false.
    EXPECT_EQ(s.base->label(), "IMG_1");
    EXPECT_TRUE(s.base->enabled());
    EXPECT_EQ(s.base->sensor(), s.sensor);
    EXPECT_FALSE(s.base->hasTransform());
    EXPECT_FALSE(s.chunk->modifiedFlag());
}

TEST(Camera, EveryEditMarksTheChunkModified) {
    // Assigning the sensor the camera already has, or None when it has no group, changes no value
    // but is still expected to set the flag. The reference and meta entries check that edits made
    // through a sub-object reach the chunk too.
    const char* edits[] = {
        "c.label = 'x'",
        "c.enabled = False",
        "c.orientation = 8",
        "c.sensor = c.sensor",
        "c.group = None",
        "c.transform = Matrix.Diag([1, 1, 1, 1])",
        "c.reference.location = [1, 2, 3]",
        "c.reference.enabled = False",
        "c.meta['key'] = 'value'",
    };
    for (const char* edit : edits) {
        SCOPED_TRACE(edit);
        // A new scene per edit is needed because the flag stays set once raised; with a shared
        // scene the first edit would make the later checks pass.
        Scene s;
        EXPECT_EQ(runScript(edit, {{"c", s.wrapper()}}), "");
        EXPECT_TRUE(s.chunk->modifiedFlag());
    }
}

TEST(Camera, PlanesShareTheCameraAndAddressTheirOwnPlane) {
    Scene s(3);
    // Only the three nonzero entries are written; the first row is (0, -1, 0).
    Matrix3x3 r;  // 90 degrees about z for plane 1
    r(0, 1) = -1;
    r(1, 0) = 1;
    r(2, 2) = 1;
    s.sensor->setPlaneRotation(r, 1);
    // Assigning a plane's transform stores the camera transform that yields it: m times the
    // inverse of the plane rotation. The inverse has first row (0, 1, 0) and m moves x by 5, so
    // the camera reads [0, 1, 0, 5] while plane 1 reads back [1, 0, 0, 5]. Values are rounded to 9
    // places because the round trip goes through floating point.
    EXPECT_EQ(runScript("p = c.planes\n"
                        "assert len(p) == 3 and all(x == c for x in p)\n"
                        "assert p[2].sensor == c.sensor\n"
                        "m = Matrix.Translation(Vector([5, 0, 0]))\n"
                        "p[1].transform = m\n"
                        "near = lambda v: [round(x, 9) + 0 for x in v]\n"
                        "assert near(p[1].transform.row(0)) == [1, 0, 0, 5]\n"
                        "assert near(c.transform.row(0)) == [0, 1, 0, 5]\n"
                        "assert c.frames == [c] and c.frames[0].planes[1] == p[1]\n",
                        {{"c", s.wrapper()}}),
              "");
    // Planes come from the sensor, so a camera without one has an empty list and not a single
    // default plane.
    Scene bare;
    bare.base->setSensor(nullptr);
    EXPECT_EQ(runScript("assert c.planes == [] and c.sensor is None", {{"c", bare.wrapper()}}), "");
}

TEST(Camera, ProjectAndErrorUseTheObjectsPlane) {
    Scene s(2);
    Calibration second;
    second.width = 1000;
    second.height = 800;
    // Twice the focal length of plane 0 is the difference that shows which plane's calibration was
    // used.
    second.f = 2000;
    s.sensor->setUserCalibration(second, 1);
    s.sensor->setPlaneRotation(Matrix3x3::identity(), 1);
    // With identity rotation and transform, the points in the script are already in camera
    // coordinates.
    s.base->setTransform(Matrix4x4::identity());
    // For the point (1, 0, 10), plane 0 gives x = 500 + 1000 * 1 / 10 = 600 and plane 1 gives 500
    // + 2000 * 1 / 10 = 700, with y at the centre, 400. A fourth component of 1 changes nothing,
    // and a point behind the camera projects to None.
    EXPECT_EQ(runScript("p0, p1 = c.planes\n"
                        "assert list(p0.project([1, 0, 10])) == [600, 400]\n"
                        "assert list(p1.project([1, 0, 10, 1])) == [700, 400]\n"
                        "assert p0.project([0, 0, -1]) is None\n"
                        "assert list(p0.error([1, 0, 10], [600, 400])) == [0, 0]\n"
                        "assert list(p1.error([1, 0, 10], [700, 400])) == [0, 0]\n",
                        {{"c", s.wrapper()}}),
              "");
}

TEST(Camera, ReferenceFieldsRoundTripWithTheirPresenceFlags) {
    Scene s;
    // Vectors, tuples and lists are all accepted. Enabled turns True without being assigned, as a
    // result of setting the values, and the second c.reference shows that r edits the camera and
    // not a private copy.
    EXPECT_EQ(
        runScript(
            "r = c.reference\n"
            "assert r.enabled is False and r.location is None and r.rotation is None\n"
            "r.location = Vector([1, 2, 3])\n"
            "r.rotation = (4, 5, 6)\n"
            "r.accuracy = [0.1, 0.2, 0.3]\n"
            "r.accuracy_ypr = [1, 2, 3]\n"
            "assert r.enabled is True and list(r.location) == [1, 2, 3]\n"
            "assert list(c.reference.rotation) == [4, 5, 6]\n"
            "r.location = None\n"
            "assert r.location is None\n"
            "r.enabled = 0\n"
            "raises(TypeError, 'expected boolean value', lambda: setattr(r, 'enabled', 'a'))\n"
            "raises(TypeError, 'expected 3 component vector', "
            "lambda: setattr(r, 'location', [1, 2]))\n",
            {{"c", s.wrapper()}}),
        "");
    // Setting the location to None clears only hasLocation, so the old coordinates remain in the
    // struct and presence has to be judged by the flag.
    const CameraReference r = s.base->reference();
    EXPECT_FALSE(r.hasLocation);
    EXPECT_EQ(r.location.y, 2);  // hidden, not erased
    EXPECT_TRUE(r.hasRotation && r.hasAccuracy && r.hasAccuracyYpr);
    EXPECT_EQ(r.accuracy.z, 0.3);
    EXPECT_EQ(r.accuracy_ypr.x, 1);
    EXPECT_FALSE(r.enabled);
}

TEST(Camera, CompareByEntityHashByKeyAndPrintTheLabel) {
    Scene s;
    auto second = s.frame->cameraByKey(s.chunk->addCamera()->key);
    EXPECT_EQ(
        runScript("assert a == a2 and a != b and hash(a) == a.key and hash(b) == b.key\n"
                  "assert (a < b) != (b < a) and a <= a2 and a >= a2\n"
                  "assert len({a: 1, a2: 2, b: 3}) == 2\n"
                  "assert repr(a) == \"<Camera 'IMG_1'>\"\n"
                  "assert (a == 1) is False\n",
                  {{"a", s.wrapper(0)}, {"a2", s.wrapper(1)}, {"b", PyCamera::create(second, 0)}}),
        "");
}

TEST(Camera, WrapperOfARemovedCameraKeepsWorking) {
    // The scene is held by pointer so that it can be destroyed in the middle of the test while the
    // wrapper lives on.
    auto s = std::make_unique<Scene>();
    PyObject* c = s->wrapper();
    Py_INCREF(c);
    // Removal takes the camera out of the frame's lookup, but the wrapper's shared pointer keeps
    // the object usable for reading and writing.
    s->chunk->removeCameras({s->base->key}, ProgressCallback());
    EXPECT_EQ(s->frame->cameraByKey(s->base->key), nullptr);
    EXPECT_EQ(runScript("assert c.label == 'IMG_1'\nc.label = 'kept'\nassert c.label == 'kept'\n",
                        {{"c", c}}),
              "");
    Py_INCREF(c);
    s.reset();  // the chunk, its frame and the camera's table go
    // Without a frame, reading frames or thumbnail gives None, while setting a thumbnail raises,
    // since there is no frame to store it in.
    EXPECT_EQ(runScript("assert c.frames is None and c.label == 'kept' and c.thumbnail is None\n"
                        "raises(RuntimeError, 'camera is not in a frame', "
                        "lambda: setattr(c, 'thumbnail', Thumbnail()))\n",
                        {{"c", c}}),
              "");
}

TEST(Camera, FailedOpenKeepsThePhotoAndItsPath) {
    Scene s;
    auto photo = std::make_shared<Photo>();
    photo->setPath("/kept/IMG_1.JPG");
    s.camera->setPhoto(photo, 0);
    // A failed open returns False without raising. The second attempt also asks for layer 2, and
    // the layer staying 0 shows that no part of the request was applied.
    EXPECT_EQ(runScript("assert c.open('/no/such/file.jpg') is False\n"
                        "assert c.photo.path == '/kept/IMG_1.JPG'\n"
                        "p = c.photo\n"
                        "assert p.open('/no/such/file.jpg', 2) is False\n"
                        "assert p.path == '/kept/IMG_1.JPG' and p.layer == 0\n",
                        {{"c", s.wrapper()}}),
              "");
    EXPECT_EQ(s.camera->photo(0), photo);
    EXPECT_EQ(photo->path(), "/kept/IMG_1.JPG");
}

TEST(Camera, DocumentFailuresRaiseTheirMappedExceptionForGettersAndSetters) {
    Scene s;
    // A thumbnails component whose archive is missing: every access must read it and fails.
    const std::string missing = ::testing::TempDir() + "no_such_folder/thumbnails.zip";
    s.frame->setThumbnails(std::make_shared<Thumbnails>(missing));
    // The expected text is passed to the script as a variable, so the path needs no escaping
    // inside Python source.
    const std::string message = "Can't read project: " + missing;
    EXPECT_EQ(runScript("raises(OSError, message, lambda: c.thumbnail)\n"
                        "raises(OSError, message, lambda: setattr(c, 'thumbnail', Thumbnail()))\n",
                        {{"c", s.wrapper()}, {"message", PyUnicode_FromString(message.c_str())}}),
              "");
}

TEST(Camera, CameraListsConvertFromAnyIterable) {
    Scene s;
    PyObject* globals = testing::pythonNamespace();
    PyDict_SetItemString(globals, "c", s.wrapper(2));
    struct Case {
        const char* expression;
        size_t count;       // cameras converted
        const char* error;  // "" when the conversion succeeds
    };
    // Conversion stops at the first item that is not a camera and leaves the earlier ones in the
    // output, so [c, 1] fails with a count of 1. Callers must go by the returned bool, not by the
    // size. An empty list is a success.
    const Case cases[] = {
        {"[c, c]", 2, ""},
        {"(c,)", 1, ""},
        {"iter([c])", 1, ""},
        {"[]", 0, ""},
        {"None", 0, "TypeError: object is not a sequence"},
        {"5", 0, "TypeError: object is not a sequence"},
        {"[c, 1]", 1, "ValueError: value is not a Camera object"},
    };
    for (const Case& c : cases) {
        PyObject* value = PyRun_String(c.expression, Py_eval_input, globals, globals);
        ASSERT_NE(value, nullptr) << c.expression;
        std::vector<std::shared_ptr<Camera>> cameras;
        const bool ok = pyToCameraList(value, cameras);
        // The list can be released before the checks because the converted entries are shared
        // pointers that hold the cameras themselves.
        Py_DECREF(value);
        EXPECT_EQ(ok, std::string(c.error).empty()) << c.expression;
        // Checked on success too, where the empty text shows that no exception was left pending.
        EXPECT_EQ(testing::takePythonError(), c.error) << c.expression;
        EXPECT_EQ(cameras.size(), c.count) << c.expression;
        for (const auto& camera : cameras) {
            EXPECT_EQ(camera, s.camera);
        }
    }
    Py_DECREF(globals);
}

}  // namespace camera_test
}  // namespace orb
