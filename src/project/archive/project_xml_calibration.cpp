// The calibration and covariance elements, and the reference attribute set.
#include <array>
#include <cmath>
#include <numbers>
#include <sstream>

#include "document/model/camera_base.h"
#include "foundation/text_form.h"
#include "project/archive/internal/xml_values.h"
#include "project/archive/project_xml_elements.h"

namespace orb {

namespace {

// Indexed by Calibration::Type. Types 0 and 3 have words too, so that they survive a round trip;
// readers of older files map them to frame like any unknown word.
constexpr std::array<const char*, 8> kTypeWords = {"ideal",       "frame",
                                                   "fisheye",     "equisolid_fisheye",
                                                   "spherical",   "transverse_spherical",
                                                   "cylindrical", "transverse_cylindrical"};

// Indexed by CalibrationParameter (0 to 14).
constexpr std::array<const char*, 15> kParameterNames = {
    "f", "cx", "cy", "b1", "b2", "k1", "k2", "k3", "k4", "p1", "p2", "p3", "p4", "s1", "s2"};

// A term is written when it compares unequal to zero; NaN therefore is, -0.0 is not.
bool notZero(double value) {
    return value != 0.0;
}

}  // namespace

// The cast to an unsigned number turns a negative type into a huge index, so the single comparison
// rejects values on both sides of the table. An unknown type yields an empty word.
std::string ProjectXmlElements::typeWord(Calibration::Type type) {
    const auto index = static_cast<std::uint32_t>(type);
    return index < kTypeWords.size() ? kTypeWords[index] : std::string();
}

// The match is exact, including case. On failure `type` keeps its old value, so a caller can
// preset a fallback.
bool ProjectXmlElements::typeFromWord(const std::string& word, Calibration::Type& type) {
    for (std::uint32_t i = 0; i < kTypeWords.size(); ++i) {
        if (word == kTypeWords[i]) {
            type = static_cast<Calibration::Type>(i);
            return true;
        }
    }
    return false;
}

std::string ProjectXmlElements::parameterName(std::uint32_t id) {
    return id < kParameterNames.size() ? kParameterNames[id] : std::string();
}

// The inverse of parameterName: the position in the table is the id, so reordering the table would
// change the meaning of both directions. `id` is untouched when the name is unknown.
bool ProjectXmlElements::parameterFromName(const std::string& name, std::uint32_t& id) {
    for (std::uint32_t i = 0; i < kParameterNames.size(); ++i) {
        if (name == kParameterNames[i]) {
            id = i;
            return true;
        }
    }
    return false;
}

// Writes the fx form: focal lengths per axis and an absolute principal point instead of the
// offsets held in memory. fx, fy, cx and cy are written even when zero, because readCalibration
// recognises the form by fx or fy and then subtracts the half image size from cx and cy.
void ProjectXmlElements::writeCalibration(Node& parent, const Calibration& c,
                                          const std::string& calibrationClass) {
    const auto element = parent.addChild("calibration");
    const std::string word = typeWord(c.type);
    // A type without a word gets no attribute, which readCalibration takes as frame.
    if (!word.empty()) {
        element->setAttribute("type", word);
    }
    if (!calibrationClass.empty()) {
        element->setAttribute("class", calibrationClass);
    }
    const auto resolution = element->addChild("resolution");
    resolution->setAttribute("width", toString(static_cast<unsigned long long>(c.width)));
    resolution->setAttribute("height", toString(static_cast<unsigned long long>(c.height)));
    // With f = 1000, b1 = 5, width 1000 and cx = 10 this gives fx = 1005, fy = 1000 and cx = 510.
    // The reader recovers b1 as fx - fy, so both must come from the same f.
    element->addChild("fx", toString(c.f + c.b1));
    element->addChild("fy", toString(c.f));
    element->addChild("cx", toString(static_cast<double>(c.width) * 0.5 + c.cx));
    element->addChild("cy", toString(static_cast<double>(c.height) * 0.5 + c.cy));
    // "p1" carries the second decentering term and "p2" the first: the stored form.
    const std::pair<const char*, double> terms[] = {
        {"skew", c.b2}, {"k1", c.k1}, {"k2", c.k2}, {"k3", c.k3}, {"k4", c.k4}, {"p1", c.p2},
        {"p2", c.p1},   {"p3", c.p3}, {"p4", c.p4}, {"s1", c.s1}, {"s2", c.s2}};
    for (const auto& [name, value] : terms) {
        // A term left out keeps the value of a fresh Calibration when read back.
        if (notZero(value)) {
            element->addChild(name, toString(value));
        }
    }
}

// Works in three steps: type and size first, since the default focal length depends on them; then
// the children in whatever order they stand; then the change from absolute to relative values. It
// has no failure result: unknown words and elements are passed over and defaults fill the gaps.
void ProjectXmlElements::readCalibration(const Node& node, Calibration& calibration) {
    Calibration::Type type = Calibration::frame;
    if (node.hasAttribute("type") && !typeFromWord(node.attribute("type"), type)) {
        type = Calibration::frame;
    }
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    if (const auto child = node.findChild("width")) {
        width = fromString<unsigned long long>(child->text);
    }
    if (const auto child = node.findChild("height")) {
        height = fromString<unsigned long long>(child->text);
    }
    // A resolution element overrides both size children, even when one of its attributes is
    // absent: that side then becomes 0 and does not fall back to the child.
    if (const auto resolution = node.findChild("resolution")) {
        width = fromString<unsigned long long>(resolution->attribute("width", "0"));
        height = fromString<unsigned long long>(resolution->attribute("height", "0"));
    }
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    double f = 0;
    // The focal length used when the node names none. A full turn of a panorama spans 2 * pi * f
    // pixels, along the width or, for the transverse types, along the height: width 8000 gives
    // about 1273.2. Other types assume a 50 mm lens on a 36 x 24 mm frame, scaled by the diagonal:
    // 6000 x 4000 gives about 8333.3.
    switch (type) {
        case Calibration::spherical:
        case Calibration::cylindrical:
            f = w / (2 * std::numbers::pi);
            break;
        case Calibration::transverse_spherical:
        case Calibration::transverse_cylindrical:
            f = h / (2 * std::numbers::pi);
            break;
        default:
            f = 50 * std::sqrt((w * w + h * h) / 1872.0);  // 1872 = 36^2 + 24^2
            break;
    }
    Calibration c;
    c.type = type;
    c.width = width;
    c.height = height;
    c.f = f;

    // Settled before the loop because the names p1 and p2 mean different terms in the two forms,
    // and the deciding child may stand after them.
    const bool fxForm = node.hasChild("fx") || node.hasChild("fy");
    // When a name is repeated the last child wins. A name that belongs to neither the common set
    // nor the current form leaves `target` null and is ignored, as "resolution" is.
    for (size_t i = 0; i < node.childCount(); ++i) {
        const auto child = node.child(i);
        const std::string& name = child->name;
        double* target = nullptr;
        if (name == "cx") {
            target = &c.cx;
        } else if (name == "cy") {
            target = &c.cy;
        } else if (name == "k1") {
            target = &c.k1;
        } else if (name == "k2") {
            target = &c.k2;
        } else if (name == "k3") {
            target = &c.k3;
        } else if (name == "k4") {
            target = &c.k4;
        } else if (name == "p3") {
            target = &c.p3;
        } else if (name == "p4") {
            target = &c.p4;
        } else if (name == "s1") {
            target = &c.s1;
        } else if (name == "s2") {
            target = &c.s2;
        } else if (fxForm) {
            if (name == "fx") {
                // b1 holds the whole fx for now; f is subtracted after the loop.
                target = &c.b1;
            } else if (name == "fy") {
                target = &c.f;
            } else if (name == "skew") {
                target = &c.b2;
            } else if (name == "p1") {
                // The stored p1 and p2 are crossed relative to the members, matching
                // writeCalibration. The other form below takes them straight.
                target = &c.p2;
            } else if (name == "p2") {
                target = &c.p1;
            }
        } else {
            if (name == "f") {
                target = &c.f;
            } else if (name == "b1") {
                target = &c.b1;
            } else if (name == "b2") {
                target = &c.b2;
            } else if (name == "p1") {
                target = &c.p1;
            } else if (name == "p2") {
                target = &c.p2;
            }
        }
        if (target) {
            *target = fromString<double>(child->text);
        }
    }
    // Has to wait for the end of the loop, since fx may come before fy. With fx = 1005, fy = 1000,
    // width 1000 and cx = 510 the result is b1 = 5 and cx = 10. The f form already stores offsets
    // and skips this. An absent cx counts as column 0 here and becomes minus half the width.
    if (fxForm) {
        c.b1 -= c.f;
        c.cx -= w * 0.5;
        c.cy -= h * 0.5;
    }
    // Replaces the record whole, so nothing the caller had in it survives, not even members the
    // XML does not carry.
    calibration = c;
}

// The order of the names in "params" is the order of the rows and columns in "coeffs", so the two
// must be written from the same record. No parameters means no element at all.
void ProjectXmlElements::writeCovariance(Node& parent, const CalibrationCovariance& covariance) {
    if (covariance.parameters.empty()) {
        return;
    }
    std::string params;
    for (const std::uint32_t id : covariance.parameters) {
        if (!params.empty()) {
            params += ' ';
        }
        params += parameterName(id);
    }
    const auto element = parent.addChild("covariance");
    element->addChild("params", params);
    element->addChild("coeffs", toString(covariance.matrix));
}

// Parses into local vectors and moves them out only after the last check, so a failed read leaves
// `covariance` as it was.
bool ProjectXmlElements::readCovariance(const Node& node, CalibrationCovariance& covariance) {
    const auto params = node.findChild("params");
    const auto coeffs = node.findChild("coeffs");
    if (!params || !coeffs) {
        return false;
    }
    std::vector<std::uint32_t> ids;
    std::istringstream words(params->text);
    std::string word;
    while (words >> word) {
        std::uint32_t id = 0;
        // One unknown name fails the whole element: skipping it would leave the remaining names
        // out of step with the matrix.
        if (!parameterFromName(word, id)) {
            return false;
        }
        ids.push_back(id);
    }
    std::vector<double> values;
    (void)fromString(coeffs->text, values);  // always true: takes the leading numbers
    // The coefficients are the square matrix over the parameters; anything else is damaged.
    const auto n = static_cast<std::uint64_t>(ids.size());
    // Parsing stops at the first text that is no number, so "1 2 x 3 4" yields two values and
    // fails for two parameters, which need four. Empty lists pass, as 0 equals 0 * 0.
    if (static_cast<std::uint64_t>(values.size()) != n * n) {
        return false;
    }
    covariance.parameters = std::move(ids);
    covariance.matrix = std::move(values);
    return true;
}

void ProjectXmlElements::writeXyz(Node& node, const vector3<double>& location) {
    node.setAttribute("x", toString(location.x));
    node.setAttribute("y", toString(location.y));
    node.setAttribute("z", toString(location.z));
}

void ProjectXmlElements::writeCameraLocation(Node& node, const CameraReference& reference) {
    node.setAttribute("x", toString(reference.location.x));
    node.setAttribute("y", toString(reference.location.y));
    // An absent "z" is how readReferenceAttributes learns that there is no altitude, so a
    // placeholder value must not be written.
    if (reference.hasAltitude) {
        node.setAttribute("z", toString(reference.location.z));
    }
}

void ProjectXmlElements::writeYpr(Node& node, const vector3<double>& rotation) {
    node.setAttribute("yaw", toString(rotation.x));
    node.setAttribute("pitch", toString(rotation.y));
    node.setAttribute("roll", toString(rotation.z));
}

// Picks the shortest form that loses nothing: (1, 1, 3) becomes sxy = 1 and sz = 3, (2, 2, 2)
// becomes sxyz = 2, and (1, 2, 2) needs all three. A NaN in x or y also takes the long form, since
// it differs from everything.
void ProjectXmlElements::writeLocationAccuracy(Node& node, const vector3<double>& a) {
    if (internal::differs(a.x, a.y)) {
        node.setAttribute("sx", toString(a.x));
        node.setAttribute("sy", toString(a.y));
        node.setAttribute("sz", toString(a.z));
    } else if (internal::differs(a.y, a.z)) {
        node.setAttribute("sxy", toString(a.x));
        node.setAttribute("sz", toString(a.z));
    } else {
        node.setAttribute("sxyz", toString(a.x));
    }
}

// Here the pair that may be merged is pitch and roll, not the first two components: (2, 5, 5)
// becomes syaw = 2 and spr = 5, while (2, 2, 5) is written in full.
void ProjectXmlElements::writeRotationAccuracy(Node& node, const vector3<double>& a) {
    if (internal::differs(a.y, a.z)) {
        node.setAttribute("syaw", toString(a.x));
        node.setAttribute("spitch", toString(a.y));
        node.setAttribute("sroll", toString(a.z));
    } else if (internal::differs(a.y, a.x)) {
        node.setAttribute("syaw", toString(a.x));
        node.setAttribute("spr", toString(a.z));
    } else {
        node.setAttribute("sypr", toString(a.x));
    }
}

// The element and its "enabled" attribute are written even when no measurement is held, so the
// switch survives on its own. Each group of values depends on its own flag, and the attributes
// present are what tells the reader which groups exist.
void ProjectXmlElements::writeCameraReference(Node& parent, const CameraReference& r) {
    const auto reference = parent.addChild("reference");
    if (r.hasLocation) {
        writeCameraLocation(*reference, r);
    }
    if (r.hasRotation) {
        writeYpr(*reference, r.rotation);
    }
    if (r.hasAccuracy) {
        writeLocationAccuracy(*reference, r.accuracy);
    }
    if (r.hasAccuracyYpr) {
        writeRotationAccuracy(*reference, r.accuracy_ypr);
    }
    reference->setAttribute("enabled", toString(r.enabled));
}

// Vectors are touched only where attributes exist, so the caller's values act as defaults. This
// matters most for the accuracies, where a lone "sz" changes z and leaves x and y as passed in.
ProjectXmlElements::ReferencePresence ProjectXmlElements::readReferenceAttributes(
    const Node& node, vector3<double>& location, vector3<double>& rotation,
    vector3<double>& locationAccuracy, vector3<double>& rotationAccuracy) {
    ReferencePresence presence;
    const auto value = [&](const char* name) { return doubleAttribute(node, name, 0.0); };
    // One coordinate is enough for a location; the missing ones become 0. The altitude flag
    // separates a written z of 0 from an absent one.
    if (node.hasAttribute("x") || node.hasAttribute("y") || node.hasAttribute("z")) {
        location = {value("x"), value("y"), value("z")};
        presence.location = true;
        presence.altitude = node.hasAttribute("z");
    }
    if (node.hasAttribute("yaw") || node.hasAttribute("pitch") || node.hasAttribute("roll")) {
        rotation = {value("yaw"), value("pitch"), value("roll")};
        presence.rotation = true;
    }
    // Entries run from general to specific, so a narrower attribute overrides a wider one:
    // accuracy = 5 with sz = 1 gives (5, 5, 1).
    struct Setter {
        const char* name;
        bool x, y, z;
    };
    // Applied in this order; each sets only the components it names.
    static constexpr Setter kLocation[] = {
        {"accuracy", true, true, true}, {"sxyz", true, true, true}, {"sxy", true, true, false},
        {"sx", true, false, false},     {"sy", false, true, false}, {"sz", false, false, true}};
    static constexpr Setter kRotation[] = {{"sypr", true, true, true},
                                           {"spr", false, true, true},
                                           {"syaw", true, false, false},
                                           {"spitch", false, true, false},
                                           {"sroll", false, false, true}};
    // Reports whether the attribute exists, not whether it changed anything: a stored 0 still
    // counts as a given accuracy.
    const auto apply = [&](const Setter& s, vector3<double>& target) {
        if (!node.hasAttribute(s.name)) {
            return false;
        }
        const double v = value(s.name);
        if (s.x) {
            target.x = v;
        }
        if (s.y) {
            target.y = v;
        }
        if (s.z) {
            target.z = v;
        }
        return true;
    };
    for (const Setter& s : kLocation) {
        // The |= operator evaluates its right side each time. A short-circuiting || with the flag
        // first would stop applying setters after the first hit and lose the later overrides.
        presence.locationAccuracy |= apply(s, locationAccuracy);
    }
    for (const Setter& s : kRotation) {
        presence.rotationAccuracy |= apply(s, rotationAccuracy);
    }
    return presence;
}

}  // namespace orb
