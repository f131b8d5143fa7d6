/*
 * Translates projection types to words and back through one table, and writes accuracy settings as
 * "property" children of a settings node. Components that are equal share one property, so the set
 * of names written depends on the values. The order of the properties is the order of the calls in
 * writeAccuracyProperties.
 */
#include "formats/cameras/internal/camera_xml_names.h"

#include "foundation/text_form.h"

namespace orb::internal {

namespace {

struct TypeWord {
    Calibration::Type type;
    const char* word;
};

// Searched in both directions, so a new type needs just one entry here. A type without an entry
// gives no word, and reading that back gives frame.
constexpr TypeWord kTypeWords[] = {
    {Calibration::frame, "frame"},
    {Calibration::fisheye, "fisheye"},
    {Calibration::spherical, "spherical"},
    {Calibration::transverse_spherical, "transverse_spherical"},
    {Calibration::cylindrical, "cylindrical"},
    {Calibration::transverse_cylindrical, "transverse_cylindrical"},
};

// Two values differ unless numerically equal (a NaN differs from everything, itself included).
bool differs(double a, double b) {
    return !(a == b);
}

void addProperty(XMLDocument::Node& settings, const std::string& name, double value) {
    const auto node = settings.addChild("property");
    node->setAttribute("name", name);
    node->setAttribute("value", toString(value));
}

// (1, 1, 1) gives one property, (1, 1, 2) gives _xy = 1 and _z = 2, and (1, 2, 2) gives all three,
// as no name covers an equal y and z.
void addTriple(XMLDocument::Node& settings, const std::string& base, const vector3<double>& v) {
    if (differs(v.y, v.x)) {
        addProperty(settings, base + "_x", v.x);
        addProperty(settings, base + "_y", v.y);
        addProperty(settings, base + "_z", v.z);
    } else if (differs(v.y, v.z)) {
        addProperty(settings, base + "_xy", v.x);
        addProperty(settings, base + "_z", v.z);
    } else {
        addProperty(settings, base, v.x);
    }
}

}  // namespace

void writeAccuracyProperties(XMLDocument::Node& settings, const Accuracies& a) {
    addProperty(settings, "accuracy_tiepoints", a.tiepoints);
    addTriple(settings, "accuracy_cameras", a.cameras);
    // Held as yaw, pitch, roll. addTriple does not fit here because it pairs the first two values,
    // while "_pr" pairs the last two: (2, 5, 5) gives _yaw = 2 and _pr = 5, but (5, 5, 2) gives
    // three properties.
    const vector3<double>& ypr = a.camerasYpr;
    if (differs(ypr.y, ypr.z)) {
        addProperty(settings, "accuracy_cameras_yaw", ypr.x);
        addProperty(settings, "accuracy_cameras_pitch", ypr.y);
        addProperty(settings, "accuracy_cameras_roll", ypr.z);
    } else if (differs(ypr.y, ypr.x)) {
        addProperty(settings, "accuracy_cameras_yaw", ypr.x);
        addProperty(settings, "accuracy_cameras_pr", ypr.z);
    } else {
        addProperty(settings, "accuracy_cameras_ypr", ypr.x);
    }
    addTriple(settings, "accuracy_markers", a.markers);
    addProperty(settings, "accuracy_scalebars", a.scalebars);
    addProperty(settings, "accuracy_projections", a.projections);
}

bool reportFailure(std::string* message, const std::string& why) {
    if (message != nullptr) {
        *message = why;
    }
    return false;
}

std::string cameraTypeWord(Calibration::Type type) {
    for (const auto& entry : kTypeWords) {
        if (entry.type == type) {
            return entry.word;
        }
    }
    return {};
}

// The comparison is case-sensitive, so "Fisheye" gives frame. A caller cannot tell an unknown word
// from a real "frame" by the result.
Calibration::Type cameraTypeFromWord(const std::string& word) {
    for (const auto& entry : kTypeWords) {
        if (word == entry.word) {
            return entry.type;
        }
    }
    return Calibration::frame;
}

}  // namespace orb::internal
