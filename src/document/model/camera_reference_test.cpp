#include "document/model/camera_reference.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "document/photos/meta_data.h"

namespace orb {
namespace {

MetaData metaOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    MetaData m;
    for (const auto& [k, v] : entries) {
        m.setValue(k, v);
    }
    return m;
}

TEST(ReferenceFromExif, PositionNeedsLatitudeAndLongitude) {
    const struct {
        std::vector<std::pair<std::string, std::string>> keys;
        bool hasLocation;
        vector3<double> location;
    } cases[] = {
        {{{"Exif/GPSLatitude", "45.5"}, {"Exif/GPSLongitude", "7.25"}}, true, {7.25, 45.5, 0}},
        {{{"Exif/GPSAltitude", "120"}}, false, {}},
        {{{"Exif/GPSLatitude", "45.5"}}, false, {}},
        {{{"Exif/GPSLatitude", "45.5"}, {"Exif/GPSAltitude", "3"}}, false, {}},
        {{{"Exif/GPSLatitude", "1"},
          {"Exif/GPSLongitude", "2"},
          {"Exif/GPSAltitude", "7/2"},
          {"Exif/GPSLongitudeRef", "W"},
          {"Exif/GPSLatitudeRef", "S"},
          {"Exif/GPSAltitudeRef", "1"}},
         true,
         {-2, -1, -3.5}},
        {{{"Exif/GPSLatitude", "1"},
          {"Exif/GPSLongitude", "2"},
          {"Exif/GPSLongitudeRef", "w"},
          {"Exif/GPSLatitudeRef", "s"},
          {"Exif/GPSAltitudeRef", "0"}},
         true,
         {2, 1, 0}},
        {{}, false, {}},
    };
    for (const auto& c : cases) {
        const CameraReference r = referenceFromExif(metaOf(c.keys), true, true);
        EXPECT_EQ(r.hasLocation, c.hasLocation);
        EXPECT_EQ(r.location, c.location);
        EXPECT_TRUE(r.enabled);
        EXPECT_FALSE(r.hasAccuracyYpr);
    }
}

TEST(ReferenceFromExif, LastPresentAttitudeGroupWins) {
    const MetaData both = metaOf({{"Exif/GPSImgDirection", "10"},
                                  {"DJI/FlightYawDegree", "20"},
                                  {"DJI/FlightRollDegree", "-3"}});
    const CameraReference r = referenceFromExif(both, true, false);
    EXPECT_TRUE(r.hasRotation);
    EXPECT_EQ(r.rotation, vector3<double>(20, 0, -3));
    EXPECT_FALSE(referenceFromExif(both, false, false).hasRotation);
    const CameraReference pitch =
        referenceFromExif(metaOf({{"DJI/FlightPitchDegree", "-90"}}), true, false);
    EXPECT_EQ(pitch.rotation, vector3<double>(0, -90, 0));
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

}  // namespace
}  // namespace orb
