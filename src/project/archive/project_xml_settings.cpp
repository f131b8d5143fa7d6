// The chunk's settings element: master channel, brightness, accuracies, CIR calibration and the
// raster transform.
#include <cstdio>
#include <map>

#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame_base.h"
#include "document/model/sensor.h"
#include "foundation/angles.h"
#include "foundation/text_form.h"
#include "numeric/rotation.h"
#include "project/archive/internal/xml_values.h"
#include "project/archive/project_xml_elements.h"

namespace orb {

namespace {

// Location-like triples: singles when x and y differ, "<base>_xy" and "_z" when y and z differ,
// else "<base>" alone.
void writeLocationTriple(XMLDocument::Node& parent, const std::string& base,
                         const vector3<double>& v) {
    // The x and y test comes first, so (10, 20, 20) is written as three singles even though y and
    // z agree. (10, 10, 20) gives "_xy" = 10 and "_z" = 20, and (10, 10, 10) gives the bare name
    // with 10.
    if (internal::differs(v.x, v.y)) {
        ProjectXmlElements::writeProperty(parent, base + "_x", v.x);
        ProjectXmlElements::writeProperty(parent, base + "_y", v.y);
        ProjectXmlElements::writeProperty(parent, base + "_z", v.z);
    } else if (internal::differs(v.y, v.z)) {
        ProjectXmlElements::writeProperty(parent, base + "_xy", v.x);
        ProjectXmlElements::writeProperty(parent, base + "_z", v.z);
    } else {
        ProjectXmlElements::writeProperty(parent, base, v.x);
    }
}

// The inverse of parseColor for the three channels; stop.value is not part of the text. Red 255,
// green 128, blue 0 gives "#ff8000": seven characters that, with the terminating null, exactly
// fill the buffer.
std::string colorText(const PaletteStop& stop) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", stop.red, stop.green, stop.blue);
    return text;
}

// Accepts exactly "#" and six hex digits in either case. The channels are assigned only after the
// whole text has been checked, so a false return leaves `stop` as it was; `stop.value` is never
// touched.
bool parseColor(const std::string& text, PaletteStop& stop) {
    if (text.size() != 7 || text[0] != '#') {
        return false;
    }
    unsigned n = 0;
    for (size_t i = 1; i < 7; ++i) {
        const char c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = unsigned(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = unsigned(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = unsigned(c - 'A' + 10);
        } else {
            return false;
        }
        // Each digit shifts the earlier ones up by four bits. Six digits reach at most 16777215,
        // so a 32-bit unsigned cannot overflow.
        n = n * 16 + digit;
    }
    // Splits the number into bytes from the top: "#ff8000" is 16744448, which gives 16744448 /
    // 65536 = 255 for red, 65408 % 256 = 128 for green and 0 for blue.
    stop.red = static_cast<std::uint8_t>((n / 65536) % 256);
    stop.green = static_cast<std::uint8_t>((n / 256) % 256);
    stop.blue = static_cast<std::uint8_t>(n % 256);
    return true;
}

}  // namespace

void ProjectXmlElements::writeSettings(XMLDocument::Node& parent, const Chunk& chunk) {
    const auto& base = chunk.frameBase();
    const auto element = parent.addChild("settings");
    const std::int32_t masterChannel = base->masterChannel();
    // A negative channel is left out of the file. applySettings then makes no call for it, so the
    // chunk being read keeps the channel it already has.
    if (masterChannel >= 0) {
        const auto property = element->addChild("property");
        property->setAttribute("name", "master_channel");
        property->setAttribute("value", toString(static_cast<int>(masterChannel)));
    }
    const double brightness = base->imageBrightness();
    // Brightness 1.0 is implied by the missing property. Reading does not set it back to 1.0, so
    // the round trip relies on the receiving chunk already holding that value.
    if (internal::differs(brightness, 1.0)) {
        writeProperty(*element, "image_brightness", brightness);
    }
    const Accuracies a = base->accuracies();
    writeProperty(*element, "accuracy_tiepoints", a.tiepoints);
    writeLocationTriple(*element, "accuracy_cameras", a.cameras);
    const vector3<double>& ypr = a.camerasYpr;
    // x is yaw, y pitch and z roll. Unlike the location triples, the pair that can be merged is
    // the last two, so pitch and roll are compared first: (10, 2, 2) becomes yaw 10 and "_pr" 2,
    // while (10, 10, 2) needs three singles.
    if (internal::differs(ypr.y, ypr.z)) {
        writeProperty(*element, "accuracy_cameras_yaw", ypr.x);
        writeProperty(*element, "accuracy_cameras_pitch", ypr.y);
        writeProperty(*element, "accuracy_cameras_roll", ypr.z);
    } else if (internal::differs(ypr.y, ypr.x)) {
        writeProperty(*element, "accuracy_cameras_yaw", ypr.x);
        // Pitch and roll agree in this branch, so roll stands for both.
        writeProperty(*element, "accuracy_cameras_pr", ypr.z);
    } else {
        writeProperty(*element, "accuracy_cameras_ypr", ypr.x);
    }
    writeLocationTriple(*element, "accuracy_markers", a.markers);
    writeProperty(*element, "accuracy_scalebars", a.scalebars);
    writeProperty(*element, "accuracy_projections", a.projections);

    writeColorSettings(*element, *base);
}

void ProjectXmlElements::writeColorSettings(XMLDocument::Node& settings, const FrameBase& base) {
    // An unset calibration or transform adds no element, which keeps "none" distinct from one that
    // is present but disabled; the latter is written with its enabled attribute.
    if (const auto cir = base.cirCalibration()) {
        const auto item = settings.addChild("cir_calibration");
        item->setAttribute("enabled", toString(cir->enabled));
        item->addChild("coeffs", toString(cir->coeffs));
    }
    if (const auto transform = base.rasterTransform()) {
        const auto item = settings.addChild("color_transform");
        item->setAttribute("enabled", toString(transform->enabled));
        const auto formula = item->addChild("formula", transform->formula);
        formula->setAttribute("level_min", toString(transform->levelMin));
        formula->setAttribute("level_max", toString(transform->levelMax));
        const auto ramp = item->addChild("color_ramp");
        ramp->setAttribute("interpolate", toString(transform->interpolation));
        // Stops are written in palette order, and applySettings appends them in the order it reads
        // them, so the order of the ramp survives a round trip.
        for (const PaletteStop& stop : transform->palette) {
            const auto entry = ramp->addChild("entry");
            entry->setAttribute("value", toString(stop.value));
            entry->setAttribute("color", colorText(stop));
        }
    }
}

// `accuracies` is both input and output: a component that no key names keeps the value the caller
// passed in.
void ProjectXmlElements::applyAccuracySettings(const std::map<std::string, std::string>& values,
                                               Accuracies& accuracies) {
    const auto has = [&](const char* name) { return values.count(name) != 0; };
    // `at` throws for a missing key, so every call must follow a successful `has` for the same
    // name.
    const auto real = [&](const char* name) { return fromString<double>(values.at(name)); };
    struct Setter {
        const char* name;
        vector3<double>* target;
        bool x, y, z;
    };
    // Applied in this fixed order, whatever the order in the file: a later key overrides what an
    // earlier one set.
    const Setter setters[] = {
        {"accuracy_cameras", &accuracies.cameras, true, true, true},
        {"accuracy_cameras_xy", &accuracies.cameras, true, true, false},
        {"accuracy_cameras_x", &accuracies.cameras, true, false, false},
        {"accuracy_cameras_y", &accuracies.cameras, false, true, false},
        {"accuracy_cameras_z", &accuracies.cameras, false, false, true},
        {"accuracy_cameras_ypr", &accuracies.camerasYpr, true, true, true},
        {"accuracy_cameras_pr", &accuracies.camerasYpr, false, true, true},
        {"accuracy_cameras_yaw", &accuracies.camerasYpr, true, false, false},
        {"accuracy_cameras_pitch", &accuracies.camerasYpr, false, true, false},
        {"accuracy_cameras_roll", &accuracies.camerasYpr, false, false, true},
        {"accuracy_markers", &accuracies.markers, true, true, true},
        {"accuracy_markers_xy", &accuracies.markers, true, true, false},
        {"accuracy_markers_x", &accuracies.markers, true, false, false},
        {"accuracy_markers_y", &accuracies.markers, false, true, false},
        {"accuracy_markers_z", &accuracies.markers, false, false, true},
    };
    if (has("accuracy_tiepoints")) {
        accuracies.tiepoints = real("accuracy_tiepoints");
    }
    // The table runs from wide keys to narrow ones. With "accuracy_cameras" = 10 and
    // "accuracy_cameras_z" = 20, the first sets (10, 10, 10) and the second changes only z, giving
    // (10, 10, 20).
    for (const Setter& s : setters) {
        if (!has(s.name)) {
            continue;
        }
        const double v = real(s.name);
        if (s.x) {
            s.target->x = v;
        }
        if (s.y) {
            s.target->y = v;
        }
        if (s.z) {
            s.target->z = v;
        }
    }
    if (has("accuracy_scalebars")) {
        accuracies.scalebars = real("accuracy_scalebars");
    }
    if (has("accuracy_projections")) {
        accuracies.projections = real("accuracy_projections");
    }
}

// Expects the already inverted rotation in `a` and the original, uninverted translation in
// `location`. The inverse of x -> R x + t is x -> R^T x - R^T t, so the reference is -(a *
// location); with an identity `a`, (1, 2, 3) gives (-1, -2, -3).
void ProjectXmlElements::setAntennaReferences(Chunk& chunk, const Matrix3x3& a,
                                              const vector3<double>& location) {
    const vector3<double> ax = a * location;
    const vector3<double> reference{-ax.x, -ax.y, -ax.z};
    const vector3<double> rotation = mat2ypr(a);
    for (const auto& sensor : chunk.sensors()) {
        // Works on a copy and stores it back, so the antenna's other fields keep their values.
        // Every sensor of the chunk gets the same reference.
        Antenna antenna = sensor->antenna();
        antenna.location_ref = reference;
        antenna.rotation_ref = rotation;
        antenna.fixed = true;
        sensor->setAntenna(antenna);
    }
}

void ProjectXmlElements::applySettings(const XMLDocument::Node& node, Chunk& chunk) {
    std::map<std::string, std::string> values;
    readSettings(node, values);
    const auto has = [&](const char* name) { return values.count(name) != 0; };
    // operator[] would insert an empty entry for a missing key, and applyAccuracySettings would
    // later take that entry as present. Call this only after `has`.
    const auto real = [&](const char* name) { return fromString<double>(values[name]); };

    if (has("master_channel")) {
        chunk.setMasterChannel(fromString<int>(values["master_channel"]));
    }
    if (has("image_brightness")) {
        chunk.setImageBrightness(real("image_brightness"));
    }
    // Starts from the accuracies the chunk holds, so that a file naming only some of them changes
    // only those.
    Accuracies a = chunk.frameBase()->accuracies();
    applyAccuracySettings(values, a);
    chunk.frameBase()->setAccuracies(a);  // stored without a notification

    // writeSettings does not produce this element; its content lives on as the sensors' antenna
    // references. Only sensors already in the chunk are reached, so they must be added before the
    // settings are applied.
    if (const auto shift = node.findChild("camera_shift")) {
        const vector3<double> t{doubleAttribute(*shift, "x", 0.0),
                                doubleAttribute(*shift, "y", 0.0),
                                doubleAttribute(*shift, "z", 0.0)};
        const Matrix3x3 r =
            ypr2mat({doubleAttribute(*shift, "yaw", 0.0), doubleAttribute(*shift, "pitch", 0.0),
                     doubleAttribute(*shift, "roll", 0.0)});
        // The antenna reference is the inverse of the rigid motion the shift describes.
        Matrix3x3 rt;
        // For a rotation matrix the transpose is the inverse.
        transpose(r, rt);
        setAntennaReferences(chunk, rt, t);
    }
    if (const auto element = node.findChild("cir_calibration")) {
        CirCalibration cir;
        cir.reset();
        cir.enabled = boolAttribute(*element, "enabled", true);
        if (const auto coeffs = element->findChild("coeffs")) {
            // Parsed into a separate matrix, so a failed parse cannot leave cir.coeffs half
            // overwritten. The calibration is still installed in that case, with the enabled flag
            // from the file.
            Matrix3x3 m;
            if (fromString(coeffs->text, m)) {
                cir.coeffs = m;  // fewer than nine numbers keep the identity
            }
        }
        chunk.setCirCalibration(makeCirCalibration(cir));
    }
    if (const auto element = node.findChild("color_transform")) {
        ColorTransform transform;
        // The reset supplies whatever the file omits: without a formula or color_ramp element,
        // those parts stay as reset left them.
        transform.reset();
        transform.enabled = boolAttribute(*element, "enabled", true);
        if (const auto formula = element->findChild("formula")) {
            transform.formula = formula->text;
            transform.levelMin = doubleAttribute(*formula, "level_min", 0.0);
            transform.levelMax = doubleAttribute(*formula, "level_max", 1.0);
        }
        if (const auto ramp = element->findChild("color_ramp")) {
            // The file's ramp replaces the palette instead of extending it, so a color_ramp
            // without usable entries ends up empty.
            transform.palette.clear();
            transform.interpolation = boolAttribute(*ramp, "interpolate", true);
            for (const auto& entry : ramp->children("entry")) {
                PaletteStop stop;
                // An entry with a malformed colour is dropped on its own; the remaining stops are
                // still read.
                if (!parseColor(entry->attribute("color"), stop)) {
                    continue;
                }
                stop.value = floatAttribute(*entry, "value", 0.0f);
                transform.palette.push_back(stop);
            }
        }
        chunk.setRasterTransform(makeColorTransform(transform));
    }
}

}  // namespace orb
