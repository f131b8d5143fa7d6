#include "document/model/camera_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "document/photos/meta_data.h"
#include "foundation/angles.h"
#include "foundation/matrix.h"

namespace orb {
namespace camera_reference_test {

MetaData metaOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    MetaData m;
    for (const auto& [k, v] : entries) {
        m.setValue(k, v);
    }
    return m;
}

TEST(ReferenceFromExif, PositionNeedsLatitudeAndLongitude) {
    // A position without an altitude keeps its longitude and latitude, ticked, but says that it
    // has no altitude: its 0 is no measurement. Zeros everywhere, or a void status, are no
    // position at all.
    const struct {
        std::vector<std::pair<std::string, std::string>> keys;
        bool hasLocation;
        vector3<double> location;
        bool hasAltitude;
    } cases[] = {
        {{{"Exif/GPSLatitude", "45.5"}, {"Exif/GPSLongitude", "7.25"}},
         true,
         {7.25, 45.5, 0},
         false},
        {{{"Exif/GPSLatitude", "45.5"}, {"Exif/GPSLongitude", "7.25"}, {"Exif/GPSAltitude", "0"}},
         true,
         {7.25, 45.5, 0},
         true},
        {{{"Exif/GPSAltitude", "120"}}, false, {}, true},
        {{{"Exif/GPSLatitude", "45.5"}}, false, {}, true},
        {{{"Exif/GPSLatitude", "45.5"}, {"Exif/GPSAltitude", "3"}}, false, {}, true},
        {{{"Exif/GPSLatitude", "1"},
          {"Exif/GPSLongitude", "2"},
          {"Exif/GPSAltitude", "7/2"},
          {"Exif/GPSLongitudeRef", "W"},
          {"Exif/GPSLatitudeRef", "S"},
          {"Exif/GPSAltitudeRef", "1"}},
         true,
         {-2, -1, -3.5},
         true},
        {{{"Exif/GPSLatitude", "1"},
          {"Exif/GPSLongitude", "2"},
          {"Exif/GPSLongitudeRef", "w"},
          {"Exif/GPSLatitudeRef", "s"},
          {"Exif/GPSAltitudeRef", "0"}},
         true,
         {2, 1, 0},
         false},
        {{{"Exif/GPSLatitude", "0"}, {"Exif/GPSLongitude", "0"}, {"Exif/GPSAltitude", "0"}},
         false,
         {},
         true},
        {{{"Exif/GPSLatitude", "45.5"},
          {"Exif/GPSLongitude", "7.25"},
          {"Exif/GPSAltitude", "300"},
          {"Exif/GPSStatus", "V"}},
         false,
         {},
         true},
        {{{"Exif/GPSLatitude", "45.5"},
          {"Exif/GPSLongitude", "7.25"},
          {"Exif/GPSAltitude", "300"},
          {"Exif/GPSStatus", "A"}},
         true,
         {7.25, 45.5, 300},
         true},
        {{}, false, {}, true},
    };
    for (const auto& c : cases) {
        const CameraReference r = referenceFromExif(metaOf(c.keys), true, true);
        EXPECT_EQ(r.hasLocation, c.hasLocation);
        EXPECT_EQ(r.location, c.location);
        EXPECT_EQ(r.hasAltitude, c.hasAltitude);
        EXPECT_TRUE(r.enabled) << "nobody unticked it";
        EXPECT_FALSE(r.hasAccuracyYpr);
    }
}

// Values that already carry their sign beside the Ref keys keep it: the Ref gives the sign once,
// never a second negation into the other hemisphere. A northern or eastern Ref leaves the value.
TEST(ReferenceFromExif, SignedValuesTakeTheSignOnce) {
    const struct {
        const char* latitude;
        const char* latitudeRef;
        const char* longitude;
        const char* longitudeRef;
        const char* altitude;
        const char* altitudeRef;
        vector3<double> location;
    } cases[] = {
        {"-33.5", "S", "-70.25", "W", "-12", "1", {-70.25, -33.5, -12}},
        {"33.5", "S", "70.25", "W", "12", "1", {-70.25, -33.5, -12}},
        {"33.5", "N", "70.25", "E", "12", "0", {70.25, 33.5, 12}},
        {"-0.5", "S", "0.25", "E", "0", "1", {0.25, -0.5, 0}},
    };
    for (const auto& c : cases) {
        const MetaData meta = metaOf({{"Exif/GPSLatitude", c.latitude},
                                      {"Exif/GPSLatitudeRef", c.latitudeRef},
                                      {"Exif/GPSLongitude", c.longitude},
                                      {"Exif/GPSLongitudeRef", c.longitudeRef},
                                      {"Exif/GPSAltitude", c.altitude},
                                      {"Exif/GPSAltitudeRef", c.altitudeRef}});
        const CameraReference ref = referenceFromExif(meta, false, false);
        ASSERT_TRUE(ref.hasLocation) << c.latitude;
        EXPECT_EQ(ref.location.x, c.location.x) << c.longitude << " " << c.longitudeRef;
        EXPECT_EQ(ref.location.y, c.location.y) << c.latitude << " " << c.latitudeRef;
        EXPECT_EQ(ref.location.z, c.location.z) << c.altitude << " " << c.altitudeRef;
    }
}

TEST(ReferenceFromExif, LastCompleteAttitudeGroupWins) {
    const MetaData both = metaOf({{"Exif/GPSImgDirection", "10"},
                                  {"Exif/GPSPitch", "5"},
                                  {"Exif/GPSRoll", "1"},
                                  {"DJI/FlightYawDegree", "20"},
                                  {"DJI/FlightPitchDegree", "2"},
                                  {"DJI/FlightRollDegree", "-3"}});
    const CameraReference r = referenceFromExif(both, true, false);
    EXPECT_TRUE(r.hasRotation);
    EXPECT_EQ(r.rotation, vector3<double>(20, 2, -3));
    EXPECT_FALSE(referenceFromExif(both, false, false).hasRotation);
}

// The record has one flag for all three angles: a group with only some of them gives no rotation
// (a phone's compass direction alone is no pitch and roll of 0), and an earlier complete group
// stays.
TEST(ReferenceFromExif, IncompleteAttitudeGroupsGiveNoRotation) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> keys;
        bool hasRotation;
        vector3<double> rotation;
    } cases[] = {
        {"compass direction alone", {{"Exif/GPSImgDirection", "123.25"}}, false, {}},
        {"direction and pitch", {{"Exif/GPSImgDirection", "1"}, {"Exif/GPSPitch", "2"}}, false, {}},
        {"direction, pitch and roll",
         {{"Exif/GPSImgDirection", "1"}, {"Exif/GPSPitch", "2"}, {"Exif/GPSRoll", "3"}},
         true,
         {1, 2, 3}},
        {"DJI flight pitch alone", {{"DJI/FlightPitchDegree", "-90"}}, false, {}},
        {"complete group, then an incomplete one",
         {{"Exif/GPSImgDirection", "1"},
          {"Exif/GPSPitch", "2"},
          {"Exif/GPSRoll", "3"},
          {"DJI/FlightYawDegree", "20"}},
         true,
         {1, 2, 3}},
    };
    for (const auto& c : cases) {
        const CameraReference r = referenceFromExif(metaOf(c.keys), true, false);
        EXPECT_EQ(r.hasRotation, c.hasRotation) << c.name;
        EXPECT_EQ(r.rotation, c.rotation) << c.name;
    }
}

// Rotation by a degrees about a coordinate axis (0 x, 1 y, 2 z), right-handed.
Matrix3x3 axisRotation(int axis, double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    const int i = (axis + 1) % 3;
    const int j = (axis + 2) % 3;
    Matrix3x3 r = Matrix3x3::identity();
    r(i, i) = std::cos(a);
    r(i, j) = -std::sin(a);
    r(j, i) = std::sin(a);
    r(j, j) = std::cos(a);
    return r;
}

// The camera-to-east-north-up rotation of a gimbal, built from its own convention: north-east-
// down axes, body x along the optical axis, y to the right, z down; yaw about z, then pitch about
// y, then roll about x. The camera's axes (x right, y down in the image, z along the optical axis)
// are the body's y, z and x.
Matrix3x3 gimbalCameraToEnu(double yaw, double pitch, double roll) {
    Matrix3x3 nedToEnu;
    nedToEnu(0, 1) = 1;
    nedToEnu(1, 0) = 1;
    nedToEnu(2, 2) = -1;
    Matrix3x3 cameraToBody;
    cameraToBody(1, 0) = 1;
    cameraToBody(2, 1) = 1;
    cameraToBody(0, 2) = 1;
    return nedToEnu * axisRotation(2, yaw) * axisRotation(1, pitch) * axisRotation(0, roll) *
           cameraToBody;
}

// The camera-to-east-north-up rotation the reference angles stand for (the camera looks down the
// local vertical at yaw, pitch and roll 0, with the top of the image to the north).
Matrix3x3 referenceCameraToEnu(const vector3<double>& ypr) {
    Matrix3x3 flip = Matrix3x3::identity();
    flip(1, 1) = -1;
    flip(2, 2) = -1;
    return ypr2mat(ypr) * flip;
}

// A DJI camera hangs on a gimbal: its angles, not the aircraft's, are the camera's. A nadir photo
// (gimbal pitch -90) looks straight down, whatever the aircraft's attitude.
TEST(ReferenceFromExif, DroneCameraTakesTheGimbalAngles) {
    const struct {
        const char* name;
        double yaw, pitch, roll;
        vector3<double> expected;  // NaN: only the rotation matrix is checked
    } cases[] = {
        {"nadir", 0, -90, 0, {0, 0, 0}},
        {"nadir, heading east", 90, -90, 0, {90, 0, 0}},
        {"oblique, heading west", -90, -45, 0, {-90, 45, 0}},
        {"at the horizon", 30, 0, 0, {30, 90, 0}},
        {"nadir with roll", 12.5, -89.9, 2, {NAN, NAN, NAN}},
        {"oblique with roll", -150, -30, -4, {NAN, NAN, NAN}},
    };
    for (const auto& c : cases) {
        const MetaData meta = metaOf({{"DJI/FlightYawDegree", "+100.2"},
                                      {"DJI/FlightPitchDegree", "+3.1"},
                                      {"DJI/FlightRollDegree", "-1.5"},
                                      {"DJI/GimbalYawDegree", std::to_string(c.yaw)},
                                      {"DJI/GimbalPitchDegree", std::to_string(c.pitch)},
                                      {"DJI/GimbalRollDegree", std::to_string(c.roll)}});
        const CameraReference r = referenceFromExif(meta, true, false);
        ASSERT_TRUE(r.hasRotation) << c.name;
        if (!std::isnan(c.expected.x)) {
            EXPECT_EQ(r.rotation, c.expected) << c.name;
        }
        const Matrix3x3 truth = gimbalCameraToEnu(c.yaw, c.pitch, c.roll);
        const Matrix3x3 ours = referenceCameraToEnu(r.rotation);
        for (int k = 0; k < 9; ++k) {
            EXPECT_NEAR(ours[k], truth[k], 1e-12) << c.name << " element " << k;
        }
    }
    // Without the gimbal's angles the aircraft's stay.
    const MetaData flight = metaOf({{"DJI/FlightYawDegree", "+100.2"},
                                    {"DJI/FlightPitchDegree", "+3.1"},
                                    {"DJI/FlightRollDegree", "-1.5"},
                                    {"DJI/GimbalYawDegree", "+100.0"}});
    EXPECT_EQ(referenceFromExif(flight, true, false).rotation, vector3<double>(100.2, 3.1, -1.5));
}

TEST(ReferenceFromExif, AccuracyNeedsAPositionAndBothKeys) {
    const std::vector<std::pair<std::string, std::string>> gps = {{"Exif/GPSLatitude", "1"},
                                                                  {"Exif/GPSLongitude", "2"}};
    auto keys = gps;
    keys.push_back({"Pix4D/GPSXYAccuracy", "0.5"});
    EXPECT_FALSE(referenceFromExif(metaOf(keys), false, true).hasAccuracy);
    keys.push_back({"Pix4D/GPSZAccuracy", "0.8"});
    keys.push_back({"Sensefly/GPSXYAccuracy", "2"});
    keys.push_back({"Sensefly/GPSZAccuracy", "3"});
    const CameraReference r = referenceFromExif(metaOf(keys), false, true);
    EXPECT_TRUE(r.hasAccuracy);
    EXPECT_EQ(r.accuracy, vector3<double>(2, 2, 3));
    EXPECT_FALSE(referenceFromExif(metaOf(keys), false, false).hasAccuracy);
    const MetaData noGps = metaOf({{"Pix4D/GPSXYAccuracy", "0.5"}, {"Pix4D/GPSZAccuracy", "0.8"}});
    EXPECT_FALSE(referenceFromExif(noGps, false, true).hasAccuracy);
}

}  // namespace camera_reference_test

}  // namespace orb
