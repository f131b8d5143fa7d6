#include "document/model/camera_reference.h"

#include "document/photos/exif_metadata.h"
#include "document/photos/meta_data.h"

namespace orb {

namespace {

struct Triple {
    const char* a;
    const char* b;
    const char* c;
};

// Attitude sources, in the order visited; a later present group wins.
constexpr Triple kAttitude[] = {
    {"Exif/GPSImgDirection", "Exif/GPSPitch", "Exif/GPSRoll"},
    {"Pix4D/Yaw", "Pix4D/Pitch", "Pix4D/Roll"},
    {"Sensefly/Yaw", "Sensefly/Pitch", "Sensefly/Roll"},
    {"Sensefly/Heading", "Sensefly/PitchAngle", "Sensefly/RollAngle"},
    {"Gamaya/Yaw", "Gamaya/Pitch", "Gamaya/Roll"},
    {"DJI/FlightYawDegree", "DJI/FlightPitchDegree", "DJI/FlightRollDegree"},
    {"PhaseOne/GPSIMUYaw", "PhaseOne/GPSIMUPitch", "PhaseOne/GPSIMURoll"},
};

struct Pair {
    const char* xy;
    const char* z;
};

constexpr Pair kAccuracy[] = {
    {"Pix4D/GPSXYAccuracy", "Pix4D/GPSZAccuracy"},
    {"Sensefly/GPSXYAccuracy", "Sensefly/GPSZAccuracy"},
};

double number(const MetaData& meta, const char* key) {
    return stringToDouble(meta.value(key, ""));
}

}  // namespace

CameraReference referenceFromExif(const MetaData& meta, bool loadRotation, bool loadAccuracy) {
    CameraReference ref;
    if (hasExifGpsPosition(meta)) {
        double latitude = number(meta, "Exif/GPSLatitude");
        double longitude = number(meta, "Exif/GPSLongitude");
        double altitude = number(meta, "Exif/GPSAltitude");
        if (meta.value("Exif/GPSLongitudeRef", "") == "W") {
            longitude = -longitude;
        }
        if (meta.value("Exif/GPSLatitudeRef", "") == "S") {
            latitude = -latitude;
        }
        if (stringToInt(meta.value("Exif/GPSAltitudeRef", "")) == 1) {
            altitude = -altitude;
        }
        ref.location = {longitude, latitude, altitude};
        ref.hasLocation = true;
    }
    if (loadRotation) {
        for (const Triple& t : kAttitude) {
            if (meta.contains(t.a) || meta.contains(t.b) || meta.contains(t.c)) {
                ref.rotation = {number(meta, t.a), number(meta, t.b), number(meta, t.c)};
                ref.hasRotation = true;
            }
        }
    }
    if (loadAccuracy && ref.hasLocation) {
        for (const Pair& p : kAccuracy) {
            if (meta.contains(p.xy) && meta.contains(p.z)) {
                const double xy = number(meta, p.xy);
                ref.accuracy = {xy, xy, number(meta, p.z)};
                ref.hasAccuracy = true;
            }
        }
    }
    return ref;
}

}  // namespace orb
