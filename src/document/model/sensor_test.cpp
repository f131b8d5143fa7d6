/*
 * Checks sensors and antennas through what a caller can observe: returned values, the chunk's
 * modified flag and the announced change codes. Sensors are created by a chunk, because some
 * checks also read or set chunk state, namely the modified flag and the master channel. Codes
 * arrive through sensorModifiedSignal, which is shared between tests, so a SensorCodes recorder
 * connects for its own scope and starts with an empty list. The antenna tests need no chunk and
 * work on plain values.
 */
#include "document/model/sensor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/document_signals.h"

namespace orb {
namespace sensor_test {

// Records the codes announced by the sensors.
struct SensorCodes {
    // Recording starts here, so a test finishes its setup first and declares the recorder
    // afterwards. The Sensor argument is ignored, which puts the codes of different sensors into
    // one list.
    SensorCodes() {
        sensorModifiedSignal.connect(
            this, [this](Sensor*, std::uint32_t code) { codes.push_back(code); });
    }
    // The connected lambda captures this, so the connection must go before codes is destroyed. The
    // same pointer served as owner in connect.
    ~SensorCodes() { sensorModifiedSignal.disconnect(this); }
    std::vector<std::uint32_t> codes;
};

TEST(Sensor, NewSensorHasOneDefaultPlane) {
    auto chunk = Chunk::create();
    auto s = chunk->addSensor();
    EXPECT_EQ(s->planeCount(), 1);
    EXPECT_EQ(s->width(0), 0u);
    EXPECT_EQ(s->pixelSize(0), std::make_pair(0.0, 0.0));
    EXPECT_EQ(s->type(0), Calibration::frame);
    EXPECT_FALSE(s->hasUserCalibration(0));
    EXPECT_FALSE(s->hasCalibration(0));
    EXPECT_TRUE(s->bandNames(0).empty());
    EXPECT_EQ(s->label(), "");
}

TEST(Sensor, InvalidPlanesGiveDefaultsAndIgnoreSetters) {
    auto chunk = Chunk::create();
    auto s = chunk->addSensor();
    SensorCodes codes;
    // With a single plane only index 0 is valid; -1 and 1 are its neighbours on either side.
    for (int plane : {-1, 1}) {
        s->setSize(10, 20, plane);
        s->setCalibration(Calibration(), plane);
        EXPECT_EQ(s->width(plane), 0u);
        EXPECT_EQ(s->type(plane), Calibration::frame);
        // An invalid plane reads as the identity, unlike an existing plane whose rotation was
        // never set, which is checked below.
        EXPECT_EQ(s->planeRotation(plane), Matrix3x3::identity());
        EXPECT_FALSE(s->hasPlane(plane));
    }
    EXPECT_TRUE(codes.codes.empty());
    s->setPlaneCount(3);
    EXPECT_EQ(s->planeCount(), 3);
    EXPECT_EQ(s->planeRotation(2), Matrix3x3());  // never set: all zero
    // With no planes left, the master plane still reads as 0 and getters for plane 0 fall back to
    // their defaults.
    s->setPlaneCount(0);
    EXPECT_EQ(s->masterPlane(), 0);
    EXPECT_EQ(s->focalLength(0), 0);
}

TEST(Sensor, EveryEditASaveKeepsMarksTheChunkModified) {
    auto chunk = Chunk::create();
    auto s = chunk->addSensor();
    // The edits run in this order on one sensor, so each one sees the state left by those before
    // it.
    const std::vector<std::function<void()>> edits = {
        [&] { s->setSize(4000, 3000, 0); },
        [&] {
            s->setPixelSize({0.0015, 0.0015}, 0);
        },
        [&] { s->setFocalLength(4.5, 0); },
        [&] { s->setType(Calibration::fisheye, 0); },
        [&] { s->setFixed(true, 0); },
        [&] { s->setUserCalibration(Calibration(), 0); },
        [&] { s->setCalibration(Calibration(), 0); },
        [&] {
            s->setCovariance({{0}, {1.0}}, 0);
        },
        [&] { s->setPlaneRotation(Matrix3x3::identity(), 0); },
        [&] { s->setBandNames({"Red"}, 0); },
        [&] { s->setLabel("cam"); },
        [&] { s->setPlaneCount(2); },
        [&] { s->setAntenna(Antenna()); },
    };
    for (std::size_t i = 0; i < edits.size(); ++i) {
        // Clearing the flag before each edit ties a failure to that edit; otherwise the first edit
        // would hide the rest.
        chunk->setModifiedFlag(false);
        edits[i]();
        EXPECT_TRUE(chunk->modifiedFlag()) << "edit " << i;
    }
}

TEST(Sensor, AnnouncesTheDocumentedCodes) {
    auto chunk = Chunk::create();
    auto s = chunk->addSensor();
    SensorCodes codes;
    s->resetCalibration(0);             // nothing to reset: silent
    s->resetUserCalibration(0);         // always 4
    s->setType(Calibration::frame, 0);  // unchanged: silent
    s->setType(Calibration::fisheye, 0);
    s->setCalibration(Calibration(), 0);
    s->resetCalibration(0);
    s->setLabel("x");
    // In call order: user reset 4, type change 4, calibration set 2, calibration reset 2, label 1.
    // The two silent calls leave no entry.
    EXPECT_EQ(codes.codes, (std::vector<std::uint32_t>{4, 4, 2, 2, 1}));
    // blockNotifications returns the previous state, hence false here and true when unblocking.
    // The label edit in between takes effect but adds no sixth code, and unblocking does not
    // deliver it late.
    EXPECT_FALSE(s->blockNotifications(true));
    s->setLabel("y");
    EXPECT_TRUE(s->blockNotifications(false));
    EXPECT_EQ(codes.codes.size(), 5u);
    EXPECT_EQ(s->label(), "y");
}

TEST(Sensor, CalibrationChoiceFollowsFlagsAndType) {
    auto chunk = Chunk::create();
    auto s = chunk->addSensor();
    s->setSize(6000, 4000, 0);
    // With neither focal length nor pixel size set, the estimate still has to give a usable f for
    // the known image size.
    EXPECT_NEAR(s->calibration(0).f, 8333.333333, 1e-5);
    s->setFocalLength(4.5, 0);
    s->setPixelSize({0.0015, 0.0015}, 0);
    // The estimate is now focal length over pixel size: 4.5 / 0.0015 = 3000 pixels. Equal pixel
    // sides leave b1 at 0.
    EXPECT_NEAR(s->calibration(0).f, 3000, 1e-9);
    EXPECT_NEAR(s->calibration(0).b1, 0, 1e-9);
    Calibration user;
    user.type = Calibration::fisheye;
    user.f = 1234;
    user.width = user.height = 100;
    s->setUserCalibration(user, 0);
    // The stored user calibration takes the plane's width, not the 100 it was passed with.
    EXPECT_EQ(s->userCalibration(0).width, 6000u);
    EXPECT_NEAR(s->initialCalibration(0).f, 3000, 1e-9);  // wrong type: estimated
    user.type = Calibration::frame;
    s->setUserCalibration(user, 0);
    EXPECT_EQ(s->initialCalibration(0).f, 1234);
    Calibration adjusted = user;
    adjusted.f = 999;
    s->setCalibration(adjusted, 0);
    // An adjusted calibration wins over the user calibration while the plane is not fixed.
    EXPECT_EQ(s->calibration(0).f, 999);
    s->setFixed(true, 0);
    EXPECT_TRUE(s->hasCalibration(0));
    // Fixing the plane switches the result back to the user's 1234, although the adjusted
    // calibration is still held.
    EXPECT_EQ(s->calibration(0).f, 1234);
}

TEST(Sensor, PanoramicTypesEstimateFromTheImageSize) {
    auto chunk = Chunk::create();
    auto s = chunk->addSensor();
    s->setSize(8000, 4000, 0);
    // A full turn spans the image width here: 8000 / (2 * pi) = 1273.2395. The transverse type
    // uses the height instead: 4000 / (2 * pi) = 636.6198.
    EXPECT_NEAR(s->estimatedCalibration(Calibration::spherical, 0).f, 1273.2395, 1e-4);
    EXPECT_NEAR(s->estimatedCalibration(Calibration::transverse_cylindrical, 0).f, 636.6198, 1e-4);
}

TEST(Sensor, MasterPlaneCountsBandsOverPlanes) {
    auto chunk = Chunk::create();
    auto s = chunk->addSensor();
    s->setPlaneCount(3);
    s->setBandNames({"R"}, 0);
    s->setBandNames({"G"}, 1);
    s->setBandNames({"A", "B", "C"}, 2);
    const struct {
        int channel;
        int plane;
    } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {7, 2}};
    // The planes hold 1, 1 and 3 bands, so channel 0 falls in plane 0, channel 1 in plane 1 and
    // channels 2 to 4 in plane 2. Channel -1 gives plane 0, and 7, past the last band, gives the
    // last plane.
    for (const auto& c : cases) {
        chunk->setMasterChannel(c.channel);
        EXPECT_EQ(s->masterPlane(), c.plane) << c.channel;
    }
}

TEST(Sensor, CopyFromTakesLabelPlanesAndAntennaButKeepsTheKey) {
    auto chunk = Chunk::create();
    auto a = chunk->addSensor();
    auto b = chunk->addSensor();
    a->setLabel("A");
    a->setPlaneCount(2);
    a->setSize(10, 20, 1);
    Antenna ant;
    ant.location_ref = {1, 2, 3};
    a->setAntenna(ant);
    SensorCodes codes;
    b->copyFrom(*a);
    // b was added second and keeps its own key 1 after the copy.
    EXPECT_EQ(b->key, 1u);
    EXPECT_EQ(b->label(), "A");
    EXPECT_EQ(b->height(1), 20u);
    EXPECT_EQ(b->antenna(), ant);
    // The recorder was connected after a was set up, so an empty list shows that copyFrom itself
    // announces nothing.
    EXPECT_TRUE(codes.codes.empty());
}

TEST(Antenna, TransformRoundTripsAndEmptinessFollowsTheReference) {
    Antenna a;
    EXPECT_TRUE(a.isEmpty());
    // NaN compares unequal to everything, so a NaN reference counts as a value that was set.
    a.location_ref.x = std::nan("");
    EXPECT_FALSE(a.isEmpty());
    Antenna b;
    b.fixed = false;
    b.location = {0.1, -0.2, 0.3};
    b.rotation = {30, 10, -20};
    Antenna c;
    c.setTransform(b.transform());
    EXPECT_NEAR(c.location.x, 0.1, 1e-12);
    EXPECT_NEAR(c.location.z, 0.3, 1e-12);
    EXPECT_NEAR(c.rotation.x, 30, 1e-9);
    EXPECT_NEAR(c.rotation.z, -20, 1e-9);
    const Matrix4x4 p = b.transform() * b.inverseTransform();
    // The product is compared element by element with a tolerance, since rounding keeps it from
    // being exactly the identity.
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(p.m[i], Matrix4x4::identity().m[i], 1e-12);
    }
}

// Emptiness decides whether the project writers keep an antenna at all: every value a new
// antenna lacks makes it non-empty, an estimated offset of a fixed antenna included.
TEST(Antenna, IsEmptyOnlyWhileItHoldsANewAntennasValues) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*change)(Antenna&);
        bool empty;
    };
    const Case cases[] = {
        {"new", [](Antenna&) {}, true},
        {"estimated location", [](Antenna& a) { a.hasLocation = true; }, false},
        {"estimated rotation", [](Antenna& a) { a.hasRotation = true; }, false},
        {"stale location without its flag",
         [](Antenna& a) {
             // Without hasLocation the stored offset does not count, so the antenna stays empty.
             a.location = {1, 2, 3};
         },
         true},
        {"reference rotation", [](Antenna& a) { a.rotation_ref.z = 1e-9; }, false},
        {"not fixed", [](Antenna& a) { a.fixed = false; }, false},
        {"location accuracy", [](Antenna& a) { a.location_acc.z = 0.1; }, false},
        {"rotation accuracy", [](Antenna& a) { a.rotation_acc.x = 1; }, false},
    };
    for (const Case& c : cases) {
        // A new antenna for each case keeps one change from leaking into the next.
        Antenna a;
        c.change(a);
        EXPECT_EQ(a.isEmpty(), c.empty) << c.name;
    }
}

}  // namespace sensor_test

}  // namespace orb
