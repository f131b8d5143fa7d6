// The sensors element: sensors with their planes, calibrations, covariance and antenna.
#include <algorithm>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "foundation/text_form.h"
#include "project/archive/project_xml_elements.h"

namespace orb {

namespace {

// Writes one plane into target, which is the sensor element itself for a single-plane sensor and a
// plane element otherwise. Most values are left out when zero or unset, so readPlane has to give
// the same result for a missing value as for the one skipped here.
void writePlane(XMLDocument::Node& target, const Sensor& sensor, int plane, bool multiPlane) {
    const std::string word = ProjectXmlElements::typeWord(sensor.type(plane));
    if (!word.empty()) {
        target.setAttribute("type", word);
    }
    const std::uint64_t width = sensor.width(plane);
    const std::uint64_t height = sensor.height(plane);
    // Both sides must be non-zero: a plane of 30 x 0 is written without any resolution, and its
    // width is not kept.
    if (width != 0 && height != 0) {
        const auto resolution = target.addChild("resolution");
        resolution->setAttribute("width", toString(static_cast<unsigned long long>(width)));
        resolution->setAttribute("height", toString(static_cast<unsigned long long>(height)));
    }
    // Written for every type, so that panoramic planes keep their metric data and fixed flag.
    const auto [pixelWidth, pixelHeight] = sensor.pixelSize(plane);
    const double focalLength = sensor.focalLength(plane);
    if (pixelWidth != 0.0) {
        ProjectXmlElements::writeProperty(target, "pixel_width", pixelWidth);
    }
    if (pixelHeight != 0.0) {
        ProjectXmlElements::writeProperty(target, "pixel_height", pixelHeight);
    }
    if (focalLength != 0.0) {
        ProjectXmlElements::writeProperty(target, "focal_length", focalLength);
    }
    // Written even when it holds the default, unlike the metric values above: zero can stand for
    // "not there", but neither state of a flag can.
    ProjectXmlElements::writeProperty(target, "fixed", sensor.isFixed(plane));
    const std::vector<std::string> bands = sensor.bandNames(plane);
    if (!bands.empty()) {
        const auto element = target.addChild("bands");
        // An unnamed band still gets its element, only without a label, because the reader finds
        // bands by position. The names "Red", "", "NIR" give three elements; dropping the middle
        // one would move "NIR" to the second band.
        for (const std::string& name : bands) {
            const auto band = element->addChild("band");
            if (!name.empty()) {
                band->setAttribute("label", name);
            }
        }
    }
    if (sensor.hasUserCalibration(plane)) {
        ProjectXmlElements::writeCalibration(target, sensor.userCalibration(plane), "initial");
    }
    // The adjusted calibration as stored: a fixed plane ignores it while fixed, but keeps it.
    if (sensor.hasCalibration(plane)) {
        ProjectXmlElements::writeCalibration(target, sensor.adjustedCalibration(plane), "adjusted");
    }
    // A rotation set on the plane of a single-plane sensor is dropped here, so it does not survive
    // a save and reload.
    if (multiPlane && sensor.hasPlaneRotation(plane)) {
        target.addChild("rotation", toString(sensor.planeRotation(plane)));
    }
    if (sensor.hasCovariance(plane)) {
        ProjectXmlElements::writeCovariance(target, sensor.covariance(plane));
    }
}

}  // namespace

// Writes nothing for an empty antenna, and readSensor then leaves the antenna of the new sensor
// untouched. Otherwise the reference is written in full, while location and rotation depend on
// their flags.
void ProjectXmlElements::writeAntenna(XMLDocument::Node& parent, const Antenna& antenna) {
    if (antenna.isEmpty()) {
        return;
    }
    const auto element = parent.addChild("antenna");
    // The element itself carries the flag: readAntenna sets hasLocation on meeting it, so a known
    // location of 0, 0, 0 stays distinct from an unknown one. Rotation works the same way.
    if (antenna.hasLocation) {
        const auto location = element->addChild("location");
        ProjectXmlElements::writeXyz(*location, antenna.location);
    }
    if (antenna.hasRotation) {
        const auto rotation = element->addChild("rotation");
        ProjectXmlElements::writeYpr(*rotation, antenna.rotation);
    }
    const auto reference = element->addChild("reference");
    ProjectXmlElements::writeXyz(*reference, antenna.location_ref);
    ProjectXmlElements::writeYpr(*reference, antenna.rotation_ref);
    ProjectXmlElements::writeLocationAccuracy(*reference, antenna.location_acc);
    ProjectXmlElements::writeRotationAccuracy(*reference, antenna.rotation_acc);
    ProjectXmlElements::writeProperty(*element, "fixed", antenna.fixed);
}

namespace {

// Fills one plane that already exists in the sensor. Nothing here reports failure: unknown
// elements, properties and calibration classes are passed over, and an unusable value leaves its
// field as it was or at zero. Children are taken in document order, so the last of two equal
// entries wins.
void readPlane(const XMLDocument::Node& element, Sensor& sensor, int plane) {
    // The initial value is only a place for typeFromWord to write to. With a missing or unknown
    // word setType is not called, and the plane keeps the type it was created with.
    Calibration::Type type = Calibration::frame;
    if (element.hasAttribute("type") &&
        ProjectXmlElements::typeFromWord(element.attribute("type"), type)) {
        sensor.setType(type, plane);
    }
    // The size comes first: the calibration setters give the stored calibrations this size.
    if (const auto resolution = element.findChild("resolution")) {
        // A missing side counts as 0, so a resolution with only width='30' gives 30 x 0.
        sensor.setSize(fromString<unsigned long long>(resolution->attribute("width", "0")),
                       fromString<unsigned long long>(resolution->attribute("height", "0")), plane);
    }
    if (const auto bands = element.findChild("bands")) {
        std::vector<std::string> names;
        for (const auto& band : bands->children("band")) {
            names.push_back(band->attribute("label"));
        }
        sensor.setBandNames(names, plane);
    }
    // The two sides are separate properties but share one setter, so they are gathered during the
    // loop and stored after it. A side that is absent ends up as 0, which matches writePlane
    // leaving out zeros.
    double pixelWidth = 0;
    double pixelHeight = 0;
    for (size_t i = 0; i < element.childCount(); ++i) {
        const auto child = element.child(i);
        if (child->name == "property") {
            const std::string name = child->attribute("name");
            const std::string value = child->attribute("value");
            if (name == "pixel_width") {
                pixelWidth = fromString<double>(value);
            } else if (name == "pixel_height") {
                pixelHeight = fromString<double>(value);
            } else if (name == "focal_length") {
                sensor.setFocalLength(fromString<double>(value), plane);
            } else if (name == "fixed") {
                sensor.setFixed(parseBool(value), plane);
            }
        } else if (child->name == "calibration") {
            // A calibration without a class is the initial one. One of another class is parsed but
            // stored nowhere.
            const std::string calibrationClass = child->attribute("class", "initial");
            Calibration calibration;
            ProjectXmlElements::readCalibration(*child, calibration);
            if (calibrationClass == "initial") {
                sensor.setUserCalibration(calibration, plane);
            } else if (calibrationClass == "adjusted") {
                sensor.setCalibration(calibration, plane);
            }
        } else if (child->name == "rotation") {
            Matrix3x3 rotation;
            // Text that does not hold a whole matrix, such as "1 2 3", leaves the plane without a
            // rotation.
            if (fromString(child->text, rotation)) {
                sensor.setPlaneRotation(rotation, plane);
            }
        } else if (child->name == "covariance") {
            CalibrationCovariance covariance;
            if (ProjectXmlElements::readCovariance(*child, covariance)) {
                sensor.setCovariance(covariance, plane);
            }
        }
    }
    sensor.setPixelSize({pixelWidth, pixelHeight}, plane);
}

// Edits a copy of the sensor's current antenna and stores it at the end, so whatever the element
// does not mention keeps its default, accuracies included.
void readAntenna(const XMLDocument::Node& element, Sensor& sensor) {
    Antenna antenna = sensor.antenna();
    for (size_t i = 0; i < element.childCount(); ++i) {
        const auto child = element.child(i);
        if (child->name == "property") {
            if (child->attribute("name") == "fixed") {
                antenna.fixed = parseBool(child->attribute("value"));
            }
        } else if (child->name == "location") {
            antenna.location = {ProjectXmlElements::doubleAttribute(*child, "x", 0.0),
                                ProjectXmlElements::doubleAttribute(*child, "y", 0.0),
                                ProjectXmlElements::doubleAttribute(*child, "z", 0.0)};
            antenna.hasLocation = true;
        } else if (child->name == "rotation") {
            antenna.rotation = {ProjectXmlElements::doubleAttribute(*child, "yaw", 0.0),
                                ProjectXmlElements::doubleAttribute(*child, "pitch", 0.0),
                                ProjectXmlElements::doubleAttribute(*child, "roll", 0.0)};
            antenna.hasRotation = true;
        } else if (child->name == "reference") {
            (void)ProjectXmlElements::readReferenceAttributes(
                *child, antenna.location_ref, antenna.rotation_ref, antenna.location_acc,
                antenna.rotation_acc);  // an antenna has no presence flags of its reference
        }
    }
    sensor.setAntenna(antenna);
}

}  // namespace

// The key counter is stored on its own, since it can be above what the keys need: sensors 0 and 5
// may go with a counter of 11.
void ProjectXmlElements::writeSensors(XMLDocument::Node& parent, const Chunk& chunk) {
    const auto element = parent.addChild("sensors");
    element->setAttribute("next_id", toString(static_cast<unsigned>(chunk.nextSensorKey())));
    for (const auto& sensor : chunk.sensors()) {
        const auto item = element->addChild("sensor");
        item->setAttribute("id", toString(static_cast<unsigned>(sensor->key)));
        item->setAttribute("label", sensor->label());
        // With a count of 0 the loop writes no plane data, and readSensor turns such an element
        // into a sensor with one default plane.
        const int planes = sensor->planeCount();
        for (int i = 0; i < planes; ++i) {
            if (planes == 1) {
                writePlane(*item, *sensor, i, false);
            } else {
                writePlane(*item->addChild("plane"), *sensor, i, true);
            }
        }
        writeAntenna(*item, sensor->antenna());
    }
}

// Stops at the first sensor that cannot be read and returns false, leaving those before it in the
// chunk and the counter from the file unapplied. On success the larger counter wins: keys 0 and 7
// with next_id='1' give 8.
bool ProjectXmlElements::readSensors(const XMLDocument::Node& node, Chunk& chunk) {
    const int next = intAttribute(node, "next_id", -1);
    if (next < 0) {
        return false;  // -1 marks the counter missing; no other negative value is a counter
    }
    for (const auto& child : node.children("sensor")) {
        if (!readSensor(*child, chunk)) {
            return false;
        }
    }
    // Never below what the keys read need: a damaged counter must not hand out a key twice.
    chunk.setNextSensorKey(std::max<EntityKey>(next, chunk.nextSensorKey()));
    return true;
}

bool ProjectXmlElements::readSensor(const XMLDocument::Node& node, Chunk& chunk) {
    const int id = intAttribute(node, "id", -1);
    const std::string label = node.attribute("label");
    // Checked before the chunk is touched, so an element without a usable id adds no sensor.
    if (id < 0) {
        return false;  // missing, or no key
    }
    const auto sensor = chunk.addSensorWithKey(id);
    if (!sensor) {
        return false;  // the key is taken: duplicate keys in the file
    }
    // If there is even one plane element, plane data placed directly on the sensor element is
    // ignored; with none, the sensor element serves as its own single plane.
    std::vector<std::shared_ptr<XMLDocument::Node>> planes = node.children("plane");
    const bool ownPlane = planes.empty();
    const int count = ownPlane ? 1 : static_cast<int>(planes.size());
    // The planes have to exist before readPlane sets values on them by index.
    sensor->setPlaneCount(count);
    for (int i = 0; i < count; ++i) {
        readPlane(ownPlane ? node : *planes[static_cast<size_t>(i)], *sensor, i);
    }
    if (const auto antenna = node.findChild("antenna")) {
        readAntenna(*antenna, *sensor);
    }
    sensor->setLabel(label);
    return true;
}

}  // namespace orb
