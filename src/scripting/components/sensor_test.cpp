/*
 * Runs short Python scripts against sensors, antennas, camera groups and calibrations, then checks
 * from C++ that the wrapped objects hold what the scripts wrote. A test binds wrappers to script
 * names and hands them to runScript, whose empty result means that the asserts and expected
 * exceptions in the script all held. Scene supplies a chunk with a two-plane sensor and a cleared
 * modified flag, so a raised flag can be put down to the script. The Calibration tests need no
 * chunk: they work on plain values and, for saving and loading, on files in a scratch directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "camera/australis_calibration.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "foundation/testing/test_scratch_directory.h"
#include "scripting/components/calibration_wrapper.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/testing/component_session.h"

namespace orb {
namespace sensor_test {

using testing::runScript;

// Wrappers made from one Scene share its sensor, so what a script writes through one of them can
// be read through another or straight from the sensor. Tests that look at the modified flag depend
// on it being down when the constructor returns.
struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Sensor> sensor;
    Scene() {
        // The Python session is set up before wrapper() is called, because that call creates
        // Python objects.
        testing::pythonSession();
        sensor = chunk->addSensor();
        // Two planes let a test write to plane 1 and see that plane 0 keeps its own value.
        sensor->setPlaneCount(2);
        sensor->setLabel("cam");
        // This stays the last step, so that nothing done during the set-up can be mistaken for an
        // edit by a script.
        chunk->setModifiedFlag(false);
    }
    PyObject* wrapper(int plane = 0) const { return PySensor::create(sensor, plane); }
};

// A setter and getter that agreed with each other but never touched the sensor would pass the
// script's own assert, so each case is checked a second time through the C++ accessors.
TEST(Sensor, AttributesWrittenByScriptsReachTheDocumentAndReadBack) {
    Scene s;
    struct Case {
        const char* script;  // through `s` (plane 0) or `s1` (plane 1)
        // Captures the scene by reference and runs after the script, so it sees the state the
        // script left behind.
        std::function<bool()> inDocument;
    };
    // The cases share one scene and their order matters. The height case expects the width of 6000
    // from the case before it, and clearing pixel_width expects the pixel height of 0.005 set just
    // earlier. Clearing stores 0, which scripts read back as None. 2**40 shows that a width may
    // need more than 32 bits. Setting calibration to None removes the stored one, yet the
    // attribute still gives an object whose f can be read.
    const Case cases[] = {
        {"s.label = 'Nikon'\nassert s.label == 'Nikon'",
         [&] { return s.sensor->label() == "Nikon"; }},
        {"s1.width = 6000\nassert s1.width == 6000 and s.width == 0",
         [&] { return s.sensor->width(1) == 6000 && s.sensor->width(0) == 0; }},
        {"s1.height = 4000\nassert s1.height == 4000 and s1.width == 6000",
         [&] { return s.sensor->height(1) == 4000 && s.sensor->width(1) == 6000; }},
        {"s.width = 2**40\nassert s.width == 2**40",
         [&] { return s.sensor->width(0) == (uint64_t(1) << 40); }},
        {"s.pixel_size = (0.004, 0.005)\nassert list(s.pixel_size) == [0.004, 0.005]",
         [&] { return s.sensor->pixelSize(0) == std::pair<double, double>(0.004, 0.005); }},
        {"s.pixel_width = None\nassert s.pixel_width is None and s.pixel_height == 0.005",
         [&] { return s.sensor->pixelSize(0) == std::pair<double, double>(0, 0.005); }},
        {"s.pixel_width = 3\nassert s.pixel_width == 3.0",
         [&] { return s.sensor->pixelSize(0).first == 3; }},
        {"s.pixel_height = 0.25\nassert s.pixel_height == 0.25",
         [&] { return s.sensor->pixelSize(0).second == 0.25; }},
        {"s1.focal_length = 35\nassert s1.focal_length == 35 and s.focal_length is None",
         [&] { return s.sensor->focalLength(1) == 35; }},
        {"s1.fixed = 1\nassert s1.fixed and not s.fixed",
         [&] { return s.sensor->isFixed(1) && !s.sensor->isFixed(0); }},
        {"s1.type = Sensor.Type.Fisheye\nassert s1.type is Sensor.Fisheye and s.type is "
         "Sensor.Frame",
         [&] { return s.sensor->type(1) == Calibration::fisheye; }},
        {"c = Calibration()\nc.f = 1234\ns1.user_calib = c\nassert s1.user_calib.f == 1234 "
         "and s.user_calib is None",
         [&] {
             // The two presence checks come first, so the focal length is compared only once plane
             // 1 is known to have a calibration and plane 0 none.
             return s.sensor->hasUserCalibration(1) && !s.sensor->hasUserCalibration(0) &&
                    s.sensor->userCalibration(1).f == 1234;
         }},
        {"s1.user_calib = None\nassert s1.user_calib is None",
         [&] { return !s.sensor->hasUserCalibration(1); }},
        {"s1.fixed = False\nc = Calibration()\nc.f = 900\ns1.calibration = c\nassert "
         "s1.calibration.f == 900",
         [&] { return s.sensor->hasCalibration(1) && s.sensor->calibration(1).f == 900; }},
        {"s1.calibration = None\nassert s1.calibration.f != 900",
         [&] { return !s.sensor->hasCalibration(1); }},
        {"s.plane_count = 3\nassert s.plane_count == 3 and len(s.planes) == 3",
         [&] { return s.sensor->planeCount() == 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Wrappers are requested anew for every case, so values carried from one case to the next
        // live in the sensor and not in a script variable.
        EXPECT_EQ(runScript(c.script, {{"s", s.wrapper(0)}, {"s1", s.wrapper(1)}}), "");
        EXPECT_TRUE(c.inDocument());
    }
}

// Covers sensor attributes and the fields of its antenna, which are edited through a nested object
// and must still reach the chunk's flag.
TEST(Sensor, EveryEditMarksTheChunkModified) {
    const char* edits[] = {
        "s.label = 'x'",
        "s.width = 10",
        "s.plane_count = 1",
        "s.pixel_size = [1, 1]",
        "s.focal_length = 20",
        "s.fixed = True",
        "s.type = Sensor.Spherical",
        "s.user_calib = Calibration()",
        "s.calibration = Calibration()",
        "s.antenna.location = [1, 2, 3]",
        "s.antenna.fixed = False",
        "s.antenna.rotation_acc = [1, 1, 1]",
    };
    for (const char* edit : edits) {
        SCOPED_TRACE(edit);
        // A new scene per edit is essential: with a shared one, the first edit would raise the
        // flag and hide a later setter that fails to.
        Scene s;
        EXPECT_EQ(runScript(edit, {{"s", s.wrapper()}}), "");
        EXPECT_TRUE(s.chunk->modifiedFlag());
    }
}

// Assignments are written as setattr inside a lambda because raises needs something to call, and a
// Python assignment is not an expression. The limits are probed one step outside: 2**64 is one
// more than an unsigned 64-bit size can hold, and 1025 is one more than the largest plane count.
TEST(Sensor, WrongValuesAreRefusedAndChangeNothing) {
    Scene s;
    s.sensor->setSize(100, 50, 0);
    // Cleared again because setSize ran after the constructor had cleared it.
    s.chunk->setModifiedFlag(false);
    EXPECT_EQ(
        runScript(
            "raises(TypeError, 'integer value expected', lambda: setattr(s, 'width', 'a'))\n"
            "raises(OverflowError, 'value out of range', lambda: setattr(s, 'width', -1))\n"
            "raises(OverflowError, 'value out of range', lambda: setattr(s, 'height', 2**64))\n"
            "raises(ValueError, 'plane count must lie in [0, 1024]', "
            "lambda: setattr(s, 'plane_count', -1))\n"
            "raises(ValueError, 'plane count must lie in [0, 1024]', "
            "lambda: setattr(s, 'plane_count', 1025))\n"
            "raises(TypeError, 'expected float value', lambda: setattr(s, 'focal_length', 'x'))\n"
            "raises(TypeError, 'expected float value', lambda: setattr(s, 'pixel_width', []))\n"
            "raises(TypeError, 'expected 2 component vector', "
            "lambda: setattr(s, 'pixel_size', [1]))\n"
            "raises(TypeError, 'expected Calibration object', "
            "lambda: setattr(s, 'user_calib', 5))\n"
            "raises(TypeError, 'expected Calibration object', "
            "lambda: setattr(s, 'calibration', 'x'))\n"
            "raises(TypeError, 'value must be Orbisculp.Sensor.Type, not int', "
            "lambda: setattr(s, 'type', 1))\n"
            "raises(TypeError, 'boolean value expected', lambda: setattr(s, 'fixed', 'x'))\n"
            "raises(TypeError, 'expected string value', lambda: setattr(s, 'label', b'x'))\n",
            {{"s", s.wrapper()}}),
        "");
    // The size, plane count and label still have their values from before the script, and the flag
    // is down, so a refused assignment neither stores part of its value nor counts as an edit.
    EXPECT_EQ(s.sensor->width(0), 100u);
    EXPECT_EQ(s.sensor->height(0), 50u);
    EXPECT_EQ(s.sensor->planeCount(), 2);
    EXPECT_EQ(s.sensor->label(), "cam");
    EXPECT_FALSE(s.chunk->modifiedFlag());
}

// The unknown codes are planted from C++, since the type attribute refuses plain integers. Reading
// must then raise an error that names the code, for the sensor as well as for a calibration.
TEST(Sensor, UnknownModelCodesReadAsAClearError) {
    Scene s;
    s.sensor->setType(static_cast<Calibration::Type>(5), 0);
    Calibration c;
    // 3 is smaller than the code 4 of Spherical, so a mere upper limit would let it through; the
    // codes have a gap.
    c.type = static_cast<Calibration::Type>(3);
    EXPECT_EQ(runScript("raises(ValueError, '5 is not a valid Orbisculp.Sensor.Type', "
                        "lambda: s.type)\n"
                        "raises(ValueError, '3 is not a valid Orbisculp.Sensor.Type', "
                        "lambda: c.type)\n",
                        {{"s", s.wrapper()}, {"c", PyCalibration::create(c)}}),
              "");
}

// Uses "is" rather than "==" so that the short name, the name under Type and the value read from a
// sensor must all be one and the same object.
TEST(Sensor, EnumerationsHangOnTheirTypesAsSingletons) {
    Scene s;
    EXPECT_EQ(runScript("assert Sensor.Type.Frame is Sensor.Frame and int(Sensor.Spherical) == 4\n"
                        "assert list(Sensor.Type.values) == ['Frame', 'Fisheye', 'Spherical']\n"
                        "assert CameraGroup.Type.Station is CameraGroup.Station\n"
                        "assert int(CameraGroup.Folder) == 0 and s.type is Sensor.Type.Frame\n"
                        "assert repr(Sensor.Fisheye) == 'Orbisculp.Sensor.Type.Fisheye'\n",
                        {{"s", s.wrapper()}}),
              "");
}

// The script writes through a and reads through s.antenna again, which shows that the antenna
// object edits the sensor's record and not a private copy. Location and rotation may be None,
// while the reference values refuse it.
TEST(Antenna, RecordRoundTripsWithPresenceFlags) {
    Scene s;
    EXPECT_EQ(
        runScript(
            "a = s.antenna\n"
            "assert a.fixed is True and a.location is None and a.rotation is None\n"
            "assert list(a.location_acc) == [0.05] * 3 and list(a.rotation_acc) == [2] * 3\n"
            "a.location = (1, 2, 3)\n"
            "a.rotation = [4, 5, 6]\n"
            "a.location_ref = [7, 8, 9]\n"
            "a.rotation_ref = [10, 11, 12]\n"
            "a.location_acc = [0.1, 0.2, 0.3]\n"
            "a.fixed = 0\n"
            "assert list(s.antenna.location) == [1, 2, 3] and not s.antenna.fixed\n"
            "a.rotation = None\n"
            "assert a.rotation is None\n"
            "raises(TypeError, 'object is not a sequence', lambda: setattr(a, 'location_ref', "
            "None))\n"
            "raises(TypeError, \"cannot create 'Antenna' instances\", Antenna)\n",
            {{"s", s.wrapper()}}),
        "");
    // Taken after the script has ended, so it holds the final record. The y of location_ref is
    // still 8, since the refused None left the earlier value in place.
    const Antenna a = s.sensor->antenna();
    EXPECT_TRUE(a.hasLocation);
    EXPECT_FALSE(a.hasRotation);
    EXPECT_EQ(a.rotation.z, 6);  // hidden, not erased
    EXPECT_EQ(a.location_ref.y, 8);
    EXPECT_EQ(a.rotation_ref.x, 10);
    EXPECT_EQ(a.location_acc.z, 0.3);
    EXPECT_FALSE(a.fixed);
}

// The group type takes an enumeration member but not the integer 1, although 1 is the code that
// the document stores for Station.
TEST(CameraGroup, AttributesRoundTripAndEditsMarkTheChunk) {
    Scene s;
    auto group = s.chunk->addCameraGroup();
    // Adding the group comes after Scene's own reset, so the flag is lowered once more before the
    // script runs.
    s.chunk->setModifiedFlag(false);
    EXPECT_EQ(runScript("g.type = CameraGroup.Type.Station\n"
                        "assert g.type == CameraGroup.Station\n"
                        "raises(TypeError, 'value must be Orbisculp.CameraGroup.Type, not int', "
                        "lambda: setattr(g, 'type', 1))\n"
                        "g.label = 'tripod'\n"
                        "g.selected = 1\n"
                        "assert g.label == 'tripod' and g.selected is True\n"
                        "raises(TypeError, 'boolean value expected', "
                        "lambda: setattr(g, 'selected', 'x'))\n",
                        {{"g", PyCameraGroup::create(group)}}),
              "");
    EXPECT_EQ(group->type(), 1);
    EXPECT_EQ(group->label(), "tripod");
    EXPECT_TRUE(group->selected());
    EXPECT_TRUE(s.chunk->modifiedFlag());
}

// The constructor accepts arbitrary arguments and ignores them, so the fields start at zero. The
// 13 values i + 0.5 run from 0.5 for f to 12.5 for p4; being all different, they expose two
// attributes that share a field, and as halves they are exact in binary, so "==" is fair.
TEST(Calibration, NewValuesAndFieldsRoundTrip) {
    testing::pythonSession();
    EXPECT_EQ(
        runScript("c = Calibration(1, 2, x=3)\n"
                  "names = ['f', 'cx', 'cy', 'b1', 'b2', 'k1', 'k2', 'k3', 'k4', 'p1', 'p2', "
                  "'p3', 'p4']\n"
                  "assert c.type is Sensor.Frame and c.width == 0 and c.height == 0\n"
                  "assert all(getattr(c, n) == 0.0 for n in names)\n"
                  "for i, n in enumerate(names):\n"
                  "    setattr(c, n, i + 0.5)\n"
                  "assert [getattr(c, n) for n in names] == [i + 0.5 for i in range(13)]\n"
                  "c.width = 4000\n"
                  "c.height = 3000\n"
                  "c.type = Sensor.Spherical\n"
                  "assert (c.width, c.height, c.type) == (4000, 3000, Sensor.Spherical)\n"
                  "raises(TypeError, 'argument not a number', lambda: setattr(c, 'width', -1))\n"
                  "raises(TypeError, 'argument not a number', lambda: setattr(c, 'f', 'x'))\n"
                  "class Mine(Calibration):\n"
                  "    pass\n"
                  "assert Mine().f == 0\n",
                  {}),
        "");
}

// For the point (1, 0, 10), x is 1000 * 1 / 10 = 100 from the centre at 500, giving 600, and y
// stays at the centre, 400. Unprojecting reverses this: (600 - 500) / 1000 = 0.1. The error is
// projected minus measured, so (600 - 590, 400 - 410) = (10, -10).
TEST(Calibration, ProjectUnprojectAndErrorApplyTheModel) {
    Calibration c;
    c.width = 1000;
    c.height = 800;
    c.f = 1000;
    // Copied before the type changes, so both models have equal size and focal length and differ
    // in type alone. A point behind the camera has no image in the frame model but has one in the
    // spherical model.
    Calibration sphere = c;
    sphere.type = Calibration::spherical;
    EXPECT_EQ(
        runScript("assert list(c.project([1, 0, 10])) == [600, 400]\n"
                  "assert c.project((0, 0, -1)) is None\n"
                  "assert sphere.project((0, 0, -1)) is not None\n"
                  "assert list(c.unproject([600, 400])) == [0.1, 0, 1]\n"
                  "assert list(c.error([1, 0, 10], [590, 410])) == [10, -10]\n"
                  "raises(TypeError, 'expected 3 component vector', "
                  "lambda: c.project([1, 2]))\n",
                  {{"c", PyCalibration::create(c)}, {"sphere", PyCalibration::create(sphere)}}),
        "");
}

// Failure is reported as False and not as an exception, and an unknown format leaves no file
// behind and keeps the values already loaded. The exchange formats are compared with a tolerance
// of one pixel in f. The fisheye file is a special case: load returns False, yet the type has been
// taken from it.
TEST(Calibration, SavesAndLoadsFilesOfTheNamedFormats) {
    const ScratchDirectory dir;
    const std::string& folder = dir.path();
    Calibration c;
    c.width = 4000;
    c.height = 3000;
    c.f = 3500;
    c.k1 = 0.01;
    PyObject* path = PyUnicode_FromString(folder.c_str());
    EXPECT_EQ(runScript("import os\n"
                        "x = folder + '/c.xml'\n"
                        "assert c.save(x) is True\n"
                        "d = Calibration()\n"
                        "assert d.load(x) is True and d.f == 3500 and d.k1 == 0.01\n"
                        "assert c.save(folder + '/c.up', 'XML') is False\n"
                        "assert not os.path.exists(folder + '/c.up')\n"
                        "assert d.load(x, format='nope') is False and d.f == 3500\n"
                        "for fmt in ['australis', 'photomodeler', 'calibcam', 'calcam', "
                        "'inpho', 'usgs']:\n"
                        "    p = folder + '/c.' + fmt\n"
                        "    assert c.save(p, fmt, label='my cam'), fmt\n"
                        "    e = Calibration()\n"
                        "    assert e.load(p, fmt) is True, fmt\n"
                        "    assert e.width == 4000 and abs(e.f - 3500) < 1, (fmt, e.f)\n"
                        "assert Calibration().load(folder + '/missing.xml') is False\n"
                        "c.type = Sensor.Fisheye\n"
                        "assert c.save(x)\n"
                        "d = Calibration()\n"
                        "assert d.load(x) is False and d.type is Sensor.Fisheye\n"
                        "raises(TypeError, 'expected 2 component vector', "
                        "lambda: c.save(x, pixel_size=[1]))\n",
                        {{"c", PyCalibration::create(c)}, {"folder", path}}),
              "");
}

// A pixel size with a zero in it counts as not given as a whole, so the 0.005 is not used either
// and the size is derived from the image diagonal.
TEST(Calibration, SaveWithoutPixelSizeUsesTheFullFrameDiagonal) {
    const ScratchDirectory dir;
    const std::string file = dir / "pixel.australis";
    Calibration c;
    c.width = 4000;
    c.height = 3000;
    c.f = 3500;
    const std::string script = "assert c.save(path, 'australis', pixel_size=(0.005, 0))\n";
    EXPECT_EQ(runScript(script, {{"c", PyCalibration::create(c)},
                                 {"path", PyUnicode_FromString(file.c_str())}}),
              "");
    std::ifstream in(file);
    AustralisCalibration record;
    ASSERT_TRUE(readAustralisCalibration(record, in));
    AustralisCalibration expected;
    // The 36 x 24 mm frame has a squared diagonal of 1296 + 576 = 1872, and the image one of 4000²
    // + 3000² = 25000000 pixels. The root of their ratio is 43.27 / 5000, about 0.00865 mm per
    // pixel.
    const double size = std::sqrt(1872.0 / 25000000.0);
    // The same conversion is run directly with the derived size, so the principal distance in the
    // file can be compared without repeating the formula here.
    ASSERT_TRUE(convertToAustralis(expected, c, {size, size}, CalibrationCovariance()));
    EXPECT_NEAR(record.PH, size, 1e-8);  // the report's digits
    EXPECT_NEAR(record.C, expected.C, 1e-4);
}

}  // namespace sensor_test
}  // namespace orb
