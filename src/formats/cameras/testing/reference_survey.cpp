/*
 * Gives the cameras of a chunk a fixed set of references and reports the first way in which
 * another chunk's references differ from them. Both functions go through cameras 0 to
 * kSurveyCameras - 1 by index, so the chunks need at least that many, in the same order.
 */
#include "formats/cameras/testing/reference_survey.h"

#include <sstream>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"

namespace orb::testing {

void setSurveyReferences(Chunk& chunk) {
    struct Fix {
        double lon, lat, alt;
        bool located, altitude, enabled, rotation;
        double accuracy;  // 0: none
    };
    // The longitudes lie on both sides of the 180 degree meridian, so neighbours differ by nearly
    // 360 in value. The rows also mix the flags: the second has no altitude, the third is disabled
    // and has no accuracy, and the last has no location.
    const Fix fixes[kSurveyCameras] = {
        {179.998125, -17.654321, 312.5, true, true, true, true, 0.5},
        {-179.998875, -17.654125, 0, true, false, true, false, 3},
        {179.999625, -17.653875, 0, true, false, false, true, 0},
        {-179.999125, -17.653625, 298.25, true, true, false, false, 2},
        {0, 0, 0, false, true, true, false, 0},
    };
    for (int i = 0; i < kSurveyCameras; ++i) {
        const Fix& f = fixes[i];
        CameraReference r;
        r.hasLocation = f.located;
        // Values whose flag is off are set to default vectors, so an exact comparison does not
        // meet leftovers.
        r.location = f.located ? vector3<double>{f.lon, f.lat, f.alt} : vector3<double>();
        r.hasAltitude = f.altitude;
        r.enabled = f.enabled;
        r.hasRotation = f.rotation;
        // The first angle grows with the index, 12.5 for camera 0 and 14.5 for camera 2, which
        // exposes rotations given to the wrong camera.
        r.rotation = f.rotation ? vector3<double>{12.5 + i, -1.25, 0.75} : vector3<double>();
        r.hasAccuracy = f.accuracy > 0;
        r.accuracy =
            r.hasAccuracy ? vector3<double>{f.accuracy, f.accuracy, f.accuracy} : vector3<double>();
        chunk.cameraAt(i)->setReference(r);
    }
}

std::string referenceDifference(const Chunk& want, const Chunk& got, const CarriedParts& carried) {
    std::ostringstream out;
    out.precision(17);
    for (int i = 0; i < kSurveyCameras; ++i) {
        const CameraReference w = want.cameraAt(i)->reference();
        const CameraReference g = got.cameraAt(i)->reference();
        const std::string camera = want.cameraAt(i)->label() + ": ";
        // Location is checked whatever `carried` says, as are altitude and position below; the
        // flags in `carried` govern the enabled state, accuracy and rotation.
        if (g.hasLocation != w.hasLocation) {
            return camera + "location " + (g.hasLocation ? "present" : "absent");
        }
        // When both sides lack a location, the camera's other parts are not compared.
        if (!w.hasLocation) {
            continue;
        }
        // The chain stops at the first mismatch, so a wrong altitude flag hides a wrong accuracy
        // of the same camera.
        if (g.hasAltitude != w.hasAltitude) {
            out << camera << "altitude " << (g.hasAltitude ? "present " : "absent ")
                << g.location.z;
        } else if (g.location != w.location) {
            out << camera << "location " << g.location.x << " " << g.location.y << " "
                << g.location.z;
        } else if (carried.enabled && g.enabled != w.enabled) {
            out << camera << "enabled " << g.enabled;
        } else if (carried.accuracy &&
                   (g.hasAccuracy != w.hasAccuracy || g.accuracy != w.accuracy)) {
            // The test covers the three components, but the message shows the first, so the
            // printed value may look right when another one differs.
            out << camera << "accuracy " << g.hasAccuracy << " " << g.accuracy.x;
        } else if (carried.rotation &&
                   (g.hasRotation != w.hasRotation || g.rotation != w.rotation)) {
            out << camera << "rotation " << g.hasRotation << " " << g.rotation.x;
        }
        // Text in the stream means that this camera differed; the cameras after it are not
        // examined.
        if (!out.str().empty()) {
            return out.str();
        }
    }
    return {};
}

}  // namespace orb::testing
