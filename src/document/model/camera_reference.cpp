#include "document/model/camera_reference.h"

#include <cmath>

#include "document/photos/exif_metadata.h"
#include "document/photos/meta_data.h"
#include "foundation/angles.h"

namespace orb {

namespace {

struct Triple {
    const char* a;
    const char* b;
    const char* c;
};

// Attitude sources, in the order visited; a later complete group wins. The DJI gimbal's angles
// come after the aircraft's: the camera hangs on the gimbal, so they are the camera's own.
constexpr Triple kAttitude[] = {
    {"Exif/GPSImgDirection", "Exif/GPSPitch", "Exif/GPSRoll"},
    {"Pix4D/Yaw", "Pix4D/Pitch", "Pix4D/Roll"},
    {"Sensefly/Yaw", "Sensefly/Pitch", "Sensefly/Roll"},
    {"Sensefly/Heading", "Sensefly/PitchAngle", "Sensefly/RollAngle"},
    {"Gamaya/Yaw", "Gamaya/Pitch", "Gamaya/Roll"},
    {"DJI/FlightYawDegree", "DJI/FlightPitchDegree", "DJI/FlightRollDegree"},
    {"DJI/GimbalYawDegree", "DJI/GimbalPitchDegree", "DJI/GimbalRollDegree"},
    {"PhaseOne/GPSIMUYaw", "PhaseOne/GPSIMUPitch", "PhaseOne/GPSIMURoll"},
};
constexpr const Triple& kGimbal = kAttitude[6];

struct Pair {
    const char* xy;
    const char* z;
};

constexpr Pair kAccuracy[] = {
    {"Pix4D/GPSXYAccuracy", "Pix4D/GPSZAccuracy"},
    {"Sensefly/GPSXYAccuracy", "Sensefly/GPSZAccuracy"},
};

// A gimbal looking at the horizon has pitch 0 and one looking straight down -90; the reference
// angles have pitch 0 for a camera looking down (see cameraReferenceTransform).
constexpr double kGimbalPitchOffset = 90;

double number(const MetaData& meta, const char* key) {
    return stringToDouble(meta.value(key, ""));
}

// The gimbal's yaw, pitch and roll (DJI: degrees, north-east-down, the camera's optical axis
// forward, turned by yaw, then pitch, then roll about the optical axis) as reference angles.
// Without roll that is (yaw, pitch + 90, 0); a roll turns the image about the optical axis, which
// the reference angles express only through the matrix.
vector3<double> gimbalAngles(double yaw, double pitch, double roll) {
    const vector3<double> noRoll{yaw, pitch + kGimbalPitchOffset, 0};
    if (roll == 0) {
        return noRoll;
    }
    return mat2ypr(ypr2mat(noRoll) * ypr2mat({roll, 0, 0}));
}

}  // namespace

CameraReference referenceFromExif(const MetaData& meta, bool loadRotation, bool loadAccuracy) {
    CameraReference ref;
    if (hasExifGpsPosition(meta)) {
        double latitude = number(meta, "Exif/GPSLatitude");
        double longitude = number(meta, "Exif/GPSLongitude");
        double altitude = number(meta, "Exif/GPSAltitude");
        // Some writers store signed values beside the Ref keys: the sign is taken once, so a
        // western or southern value, or one below sea level, is negative whatever its own sign.
        if (meta.value("Exif/GPSLongitudeRef", "") == "W") {
            longitude = -std::fabs(longitude);
        }
        if (meta.value("Exif/GPSLatitudeRef", "") == "S") {
            latitude = -std::fabs(latitude);
        }
        if (stringToInt(meta.value("Exif/GPSAltitudeRef", "")) == 1) {
            altitude = -std::fabs(altitude);
        }
        ref.location = {longitude, latitude, altitude};
        ref.hasLocation = true;
        // A position without an altitude keeps its measured longitude and latitude over
        // altitude 0 and stays ticked (nobody unticked it), but takes no part in georeferencing
        // until someone gives it an altitude.
        ref.hasAltitude = meta.contains("Exif/GPSAltitude");
    }
    if (loadRotation) {
        // The record has one flag for all three angles: a group with only some of them (a
        // phone's compass direction alone) gives no rotation rather than zeros as if measured.
        for (const Triple& t : kAttitude) {
            if (!meta.contains(t.a) || !meta.contains(t.b) || !meta.contains(t.c)) {
                continue;
            }
            const vector3<double> angles{number(meta, t.a), number(meta, t.b), number(meta, t.c)};
            ref.rotation = &t == &kGimbal ? gimbalAngles(angles.x, angles.y, angles.z) : angles;
            ref.hasRotation = true;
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
