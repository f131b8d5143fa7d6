// The readers of the chunk element's sections: sensors and calibrations, camera groups and
// cameras, markers, frames and projections, scale bars, ground control and settings.
#include <sstream>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "document/photos/camera_metadata.h"
#include "formats/cameras/camera_xml.h"
#include "formats/cameras/internal/camera_xml_names.h"
#include "formats/cameras/internal/reference_attributes.h"
#include "formats/cameras/reference_numbers.h"
#include "foundation/angles.h"
#include "foundation/text_form.h"
#include "project/archive/project_xml_elements.h"

namespace orb {

namespace {

using internal::ExchangeElements;

// Whether the word is one of the six type words; `type` receives its type.
bool knownTypeWord(const std::string& word, Calibration::Type& type) {
    // The lookup yields a type for unknown words too, so the type is turned back into its word and
    // compared. `type` is overwritten even when the result is false, so callers must test the
    // result before using it.
    type = internal::cameraTypeFromWord(word);
    return internal::cameraTypeWord(type) == word;
}

// A scale bar's reference: the distance "d" and "accuracy", each read whole and counted in
// `unreadable` when it is no number; a distance that is none leaves the whole reference unset
// (counted as an entry left out), an accuracy that is none that part.
ScalebarReference readScalebarReference(const XMLDocument::Node& node, const std::string& place,
                                        UnreadableNumbers& unreadable) {
    ScalebarReference reference;
    double distance = 0;
    double accuracy = 0;
    // Both attributes are read before the distance is judged, so a bad accuracy is still counted
    // when the distance is bad as well. The enabled flag also survives in that case.
    const FieldReading d = internal::readNumberAttribute(node, "d", place, unreadable, distance);
    const FieldReading a =
        internal::readNumberAttribute(node, "accuracy", place, unreadable, accuracy);
    reference.enabled = ExchangeElements::boolAttribute(node, "enabled", true);
    if (d == FieldReading::NotANumber) {
        ++unreadable.rows;
        return reference;
    }
    reference.hasDistance = node.hasAttribute("d");
    reference.distance = distance;
    reference.hasAccuracy = node.hasAttribute("accuracy") && a != FieldReading::NotANumber;
    reference.accuracy = reference.hasAccuracy ? accuracy : 0;
    return reference;
}

// The text of a double in the stream's default notation (6 significant digits), as sensor
// labels made from EXIF focal lengths carry it.
std::string shortNumber(double value) {
    std::ostringstream out;
    // The classic locale fixes the decimal point whatever the global locale is, so labels compare
    // equal across systems: 4.5 gives "4.5" and 35.0 gives "35".
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// The transpose of ypr2mat of the element's "yaw", "pitch" and "roll" (0 when absent).
Matrix3x3 transposedRotation(const XMLDocument::Node& node) {
    // For a rotation matrix the transpose is the inverse, so the result turns in the opposite
    // direction to the angles given in the element.
    const Matrix3x3 r = ypr2mat({ExchangeElements::doubleAttribute(node, "yaw", 0),
                                 ExchangeElements::doubleAttribute(node, "pitch", 0),
                                 ExchangeElements::doubleAttribute(node, "roll", 0)});
    Matrix3x3 t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t(i, j) = r(j, i);
        }
    }
    return t;
}

// Never returns null: without metadata the copy is empty. Callers read into the copy and set it
// afterwards, so the shared original is not changed under others who hold it.
std::shared_ptr<MetaData> copyOf(const std::shared_ptr<MetaData>& meta) {
    auto copy = std::make_shared<MetaData>();
    if (meta) {
        *copy = *meta;
    }
    return copy;
}

}  // namespace

// --- Sensors and calibrations ---

void CameraXmlReader::readCalibration(const Node& element, Calibration& calibration) {
    ExchangeElements::readCalibration(element, calibration);
    // The exchange file has no words for types 0 and 3: such words read as frame.
    if (internal::cameraTypeWord(calibration.type).empty()) {
        calibration.type = Calibration::frame;
    }
}

bool CameraXmlReader::readSensors(const Node& element, Chunk& chunk) {
    for (const auto& sensor : element.children("sensor")) {
        if (!readSensor(*sensor, chunk)) {
            return false;
        }
    }
    return true;
}

// Reads a sensor in either of two layouts, with "plane" children or with the values directly in
// the element, and registers it under its file id so that cameras can find it.
bool CameraXmlReader::readSensor(const Node& element, Chunk& chunk) {
    stopPoint();
    const int id = ExchangeElements::intAttribute(element, "id", -1);
    // -1 stands for a missing id, so an element that really says -1 is refused too.
    if (id == -1) {
        return fail("A sensor of the camera file has no id");
    }
    const auto sensor = chunk.addSensor();
    if (!sensor) {
        return fail("A sensor cannot be added");
    }
    auto planes = element.children("plane");
    if (planes.empty()) {
        // A sensor without planes is treated as its own single plane, by way of a copy of the
        // element, so the loop below serves both layouts.
        planes.push_back(std::make_shared<Node>(element));
    } else {
        // The plane count has to be set before the loop, which addresses the planes by index.
        sensor->setPlaneCount(static_cast<int>(planes.size()));
    }
    for (int plane = 0; plane < static_cast<int>(planes.size()); ++plane) {
        const Node& node = *planes[static_cast<std::size_t>(plane)];
        Calibration::Type type = Calibration::frame;
        // An unknown type word is passed over and the sensor keeps the type it was created with.
        if (node.hasAttribute("type") && knownTypeWord(node.attribute("type"), type)) {
            sensor->setType(type, plane);
        }
        if (const auto resolution = node.findChild("resolution")) {
            sensor->setSize(fromString<unsigned long long>(resolution->attribute("width", "0")),
                            fromString<unsigned long long>(resolution->attribute("height", "0")),
                            plane);
        }
        // Width and height arrive in separate properties but are set as a pair, so they are
        // collected here and stored after the children are read. One that is missing stays 0.
        double pixelWidth = 0;
        double pixelHeight = 0;
        for (std::size_t i = 0; i < node.childCount(); ++i) {
            const auto child = node.child(i);
            if (child->name == "property") {
                const std::string name = child->attribute("name");
                const std::string value = child->attribute("value");
                if (name == "pixel_width") {
                    pixelWidth = fromString<double>(value);
                } else if (name == "pixel_height") {
                    pixelHeight = fromString<double>(value);
                } else if (name == "focal_length") {
                    sensor->setFocalLength(fromString<double>(value), plane);
                } else if (name == "fixed") {
                    sensor->setFixed(parseBool(value), plane);
                }
            } else if (child->name == "calibration") {
                // A calibration without a class counts as "initial" and becomes the user
                // calibration, while "adjusted" becomes the sensor's computed one. Other classes
                // are read and then dropped.
                const std::string calibrationClass = child->attribute("class", "initial");
                Calibration calibration;
                readCalibration(*child, calibration);
                if (calibrationClass == "initial") {
                    sensor->setUserCalibration(calibration, plane);
                } else if (calibrationClass == "adjusted") {
                    sensor->setCalibration(calibration, plane);
                }
            } else if (child->name == "rotation" && planes.size() > 1) {
                // Written for the planes of a rig: read back, or the rig loses its geometry.
                Matrix3x3 rotation;
                // A rotation that does not parse leaves the plane's rotation as it was, without
                // failing the import.
                if (fromString(child->text, rotation)) {
                    sensor->setPlaneRotation(rotation, plane);
                }
            }
        }
        sensor->setPixelSize({pixelWidth, pixelHeight}, plane);
    }
    // If two sensors share an id, both stay in the chunk but cameras are linked to the later one.
    sensorIds_[id] = sensor;
    sensor->setLabel(element.attribute("label"));
    return true;
}

// --- Camera groups and cameras ---

bool CameraXmlReader::readGroups(const Node& element, Chunk& chunk) {
    // Cameras and groups may be mixed; they are taken in document order, and a camera found
    // directly at this level belongs to no group.
    for (std::size_t i = 0; i < element.childCount(); ++i) {
        const auto child = element.child(i);
        if (child->name == "camera" && !readCamera(*child, chunk, nullptr)) {
            return false;
        }
        if (child->name == "group" && !readGroup(*child, chunk)) {
            return false;
        }
    }
    return true;
}

bool CameraXmlReader::readGroup(const Node& element, Chunk& chunk) {
    // The id is required but not kept, because cameras are tied to their group by being nested in
    // it.
    if (ExchangeElements::intAttribute(element, "id", -1) == -1) {
        return fail("A camera group of the camera file has no id");
    }
    const auto group = chunk.addCameraGroup();
    if (!group) {
        return fail("A camera group cannot be added");
    }
    group->setLabel(element.attribute("label"));
    group->setType(element.attribute("type") == "station" ? 1 : 0);
    // Just the group's direct cameras are read; a group inside a group is not visited.
    for (const auto& camera : element.children("camera")) {
        if (!readCamera(*camera, chunk, group)) {
            return false;
        }
    }
    return true;
}

// Creates the camera first, since its key is needed for the frame records, then applies its
// children in document order, and finally makes sure that it has a sensor, by id or by matching
// its properties.
bool CameraXmlReader::readCamera(const Node& element, Chunk& chunk,
                                 const std::shared_ptr<CameraGroup>& group) {
    stopPoint();
    const int id = ExchangeElements::intAttribute(element, "id", -1);
    if (id == -1) {
        return fail("A camera of the camera file has no id");
    }
    const int sensorId = ExchangeElements::intAttribute(element, "sensor_id", -1);
    const std::string label = element.attribute("label");
    const bool enabled = ExchangeElements::boolAttribute(element, "enabled", true);
    const auto camera = chunk.addCamera();
    if (!camera) {
        return fail("A camera cannot be added");
    }
    cameraIds_[id] = camera;
    // A sensor id that is absent or unknown is no error: the camera stays without a sensor here
    // and gets one from readSensorLabel at the end.
    if (sensorId >= 0) {
        const auto found = sensorIds_.find(sensorId);
        if (found != sensorIds_.end()) {
            camera->setSensor(found->second);
        }
    }
    if (group) {
        camera->setGroup(group);
    }
    // The size, the projection type and the two calibrations gathered from here on are used only
    // if the camera has no sensor by the end; otherwise the sensor's own values stand.
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    if (const auto resolution = element.findChild("resolution")) {
        width = fromString<unsigned long long>(resolution->attribute("width", "0"));
        height = fromString<unsigned long long>(resolution->attribute("height", "0"));
    }
    Calibration::Type type = Calibration::frame;
    if (const auto projection = element.findChild("projection")) {
        type = internal::cameraTypeFromWord(projection->attribute("type"));
    }
    bool hasUser = false;
    bool hasRefined = false;
    Calibration user;
    Calibration refined;
    for (std::size_t i = 0; i < element.childCount(); ++i) {
        const auto child = element.child(i);
        if (child->name == "frames") {
            if (!readCameraFrames(*child, chunk, *camera)) {
                return false;
            }
        } else if (child->name == "calibration") {
            // The class words differ from those of a sensor: a missing class means "user" here,
            // and the second kind is "refined" rather than "adjusted".
            const std::string calibrationClass = child->attribute("class", "user");
            if (calibrationClass == "user") {
                readCalibration(*child, user);
                hasUser = true;
            } else if (calibrationClass == "refined") {
                readCalibration(*child, refined);
                hasRefined = true;
            }
        } else if (child->name == "transform") {
            Matrix4x4 m;
            // A transform without a class counts as refined. One of another class, or one whose
            // matrix does not parse, is ignored and the camera keeps the transform state it had.
            if (child->attribute("class", "refined") == "refined" &&
                ExchangeElements::readMatrix(*child, m)) {
                camera->setTransform(m);
            }
        } else if (child->name == "reference") {
            internal::ReferenceNumbers n;
            // One unreadable location drops the whole reference, including a rotation that may be
            // readable. The camera's key is remembered, and the remaining children are still read.
            if (!internal::readReferenceNumbers(*child, "camera \"" + label + "\"", cameraNumbers_,
                                                n)) {
                unreadReferences_.insert(camera->key);  // a location that is no number
                continue;
            }
            CameraReference reference;
            reference.location = n.location;
            reference.rotation = n.rotation;
            reference.accuracy = n.locationAccuracy;
            reference.accuracy_ypr = n.rotationAccuracy;
            reference.hasLocation = n.hasLocation;
            // This is false only for a location that lacks an altitude. Without a location it is
            // true: hasLocation false and n.hasAltitude false give true, hasLocation true and
            // n.hasAltitude false give false.
            reference.hasAltitude = !n.hasLocation || n.hasAltitude;
            reference.hasRotation = n.hasRotation;
            reference.hasAccuracy = n.hasLocationAccuracy;
            reference.hasAccuracyYpr = n.hasRotationAccuracy;
            reference.enabled = ExchangeElements::boolAttribute(*child, "enabled", true);
            camera->setReference(reference);
        } else if (child->name == "meta") {
            // Written with the camera: read back, or a round trip loses it.
            const auto meta = copyOf(camera->meta());
            ExchangeElements::readMeta(*child, *meta);
            camera->setMeta(meta);
        } else if (child->name == "orientation") {
            const int code = fromString<int>(child->text);
            // Codes outside 1 to 8 are ignored, and the camera keeps the orientation it has.
            if (code >= 1 && code <= 8) {
                camera->setOrientation(code);
            }
        }
    }
    camera->setEnabled(enabled);
    camera->setLabel(label);
    // Tested after the loop because the projection, size and calibrations must be complete, and
    // tested on the camera itself so that it covers both a missing sensor id and one that was not
    // found.
    if (!camera->sensor()) {
        readSensorLabel(chunk, *camera, width, height, type, hasUser, user, hasRefined, refined);
    }
    return true;
}

// Gives a camera without a sensor a suitable one. A description is built from the size, the type
// and the photo metadata of the first frame; the first sensor that matches it and has no
// conflicting calibration is shared, and otherwise a new one is added.
void CameraXmlReader::readSensorLabel(Chunk& chunk, CameraBase& camera, std::uint64_t width,
                                      std::uint64_t height, Calibration::Type type, bool hasUser,
                                      const Calibration& user, bool hasRefined,
                                      const Calibration& refined) {
    std::string label;
    double focalLength = 0;
    std::pair<double, double> pixelSize{0, 0};
    // Without frames the label stays empty. With a frame but no usable metadata it is "unknown",
    // so such cameras share a sensor when their size and type agree.
    if (chunk.frameCount() > 0) {
        label = "unknown";
        const auto frameCamera = chunk.frameAt(0)->cameraByKey(camera.key);
        const auto photo = frameCamera ? frameCamera->photo(0) : nullptr;
        const auto meta = photo ? photo->meta() : nullptr;
        if (meta) {
            std::string model = meta->value("Exif/Model");
            // The photo layer goes into the label for these two models. As labels take part in the
            // comparison below, images of layer 0 and layer 1 end up on different sensors even
            // when the rest is equal.
            if (model == "FinePix REAL 3D W1" || model == "FinePix REAL 3D W3") {
                model += photo->layer == 0 ? " L" : photo->layer == 1 ? " R" : "";
            }
            std::string focal;
            if (meta->contains("Exif/FocalLength")) {
                // The value is held as a float, but six significant digits hide its rounding: 5.8
                // is stored as about 5.8000002 and still prints as "5.8 mm". A value of 0 counts
                // as no focal length.
                const float value = fromString<float>(meta->value("Exif/FocalLength"));
                if (value != 0) {
                    focal = shortNumber(value) + " mm";
                }
            }
            // With the model "X" and 35 mm the label is "X (35 mm)"; with one of the two missing
            // it is "X" or "35 mm"; with neither it remains "unknown".
            if (!model.empty() && !focal.empty()) {
                label = model + " (" + focal + ")";
            } else if (!model.empty()) {
                label = model;
            } else if (!focal.empty()) {
                label = focal;
            }
            focalLength = exifFocalLength(*meta);
            const vector2<double> size = exifPixelSize(*meta);
            pixelSize = {size.x, size.y};
        }
    }
    for (const auto& sensor : chunk.sensors()) {
        // The doubles are compared exactly. That works because cameras with the same metadata get
        // these numbers by the same computation; a tiny difference means a separate sensor.
        if (sensor->type(0) != type || sensor->width(0) != width || sensor->height(0) != height ||
            sensor->focalLength(0) != focalLength || sensor->pixelSize(0) != pixelSize ||
            sensor->label() != label) {
            continue;
        }
        // Calibrations conflict only when both sides have one. Suppose a camera with calibration A
        // creates a sensor: a like camera with a differing B gets a second sensor, while a like
        // camera without a calibration joins the first.
        if (hasUser && sensor->hasUserCalibration(0) &&
            calibrationDiffers(sensor->userCalibration(0), user)) {
            continue;
        }
        if (hasRefined && sensor->hasCalibration(0) &&
            calibrationDiffers(sensor->adjustedCalibration(0), refined)) {
            continue;
        }
        // Reached after both conflict checks, so a rejected sensor is never altered. A sensor that
        // had no calibration takes over the camera's, and later cameras are then compared with it.
        if (hasUser) {
            sensor->setUserCalibration(user, 0);
        }
        if (hasRefined) {
            sensor->setCalibration(refined, 0);
        }
        camera.setSensor(sensor);
        return;
    }
    const auto sensor = chunk.addSensor();
    // If no sensor can be added the camera is left without one; the import goes on, because this
    // function reports no result.
    if (!sensor) {
        return;
    }
    // Each property compared in the loop above is stored here, so the next camera with the same
    // description finds this sensor instead of adding another.
    sensor->setSize(width, height, 0);
    sensor->setType(type, 0);
    sensor->setLabel(label);
    sensor->setFocalLength(focalLength, 0);
    sensor->setPixelSize(pixelSize, 0);
    if (hasUser) {
        sensor->setUserCalibration(user, 0);
    }
    if (hasRefined) {
        sensor->setCalibration(refined, 0);
    }
    camera.setSensor(sensor);
}

// --- Markers, frames and projections ---

bool CameraXmlReader::readMarkers(const Node& element, Chunk& chunk) {
    for (const auto& marker : element.children("marker")) {
        if (!readMarker(*marker, chunk)) {
            return false;
        }
    }
    return true;
}

// Reads a marker with its projections, metadata and reference. The cameras must have been read
// already, since an unknown camera id ends the import.
bool CameraXmlReader::readMarker(const Node& element, Chunk& chunk) {
    stopPoint();
    int id = ExchangeElements::intAttribute(element, "id", -1);
    if (id == -1) {
        // A missing id is replaced by the number of markers registered so far, so in a file
        // without marker ids they become 0, 1, 2 in document order.
        id = static_cast<int>(markerIds_.size());
    }
    const auto marker = chunk.addMarker();
    if (!marker) {
        return fail("A marker cannot be added");
    }
    // Set before the children because the error messages and the place text below quote the label.
    marker->setLabel(element.attribute("label"));
    for (std::size_t i = 0; i < element.childCount(); ++i) {
        const auto child = element.child(i);
        if (child->name == "location") {
            const int cameraId = ExchangeElements::intAttribute(*child, "camera_id", -1);
            // "photo_id" wins over "camera_id" when both are present: camera_id 4 alone gives 4,
            // while camera_id 4 with photo_id 7 gives 7.
            const int photoId = ExchangeElements::intAttribute(*child, "photo_id", cameraId);
            if (photoId == -1) {
                return fail("A projection of marker \"" + marker->label() + "\" names no camera");
            }
            const auto camera = cameraIds_.find(photoId);
            if (camera == cameraIds_.end()) {
                return fail("A projection of marker \"" + marker->label() + "\" names camera id " +
                            toString(photoId) + ", which the file does not define");
            }
            // A projection without a frame number belongs to frame 0. Asking for a later frame may
            // create it, along with those before it, within the frame limit.
            const auto index = fromString<unsigned long long>(child->attribute("frame", "0"));
            const auto frame = ensureFrame(chunk, static_cast<std::size_t>(index));
            if (!frame) {
                continue;  // a frame the target chunk does not have: nothing to carry over
            }
            // Projections belong to the frame's own records, not to the chunk-wide marker and
            // camera, so both are looked up in the frame by key.
            const auto frameMarker = frame->markerByKey(marker->key);
            const auto frameCamera = frame->cameraByKey(camera->second->key);
            if (!frameMarker || !frameCamera) {
                return fail("A frame of the camera file lacks a marker or camera record");
            }
            MarkerProjection projection;
            projection.coord = {ExchangeElements::floatAttribute(*child, "x", 0),
                                ExchangeElements::floatAttribute(*child, "y", 0)};
            projection.pinned = ExchangeElements::boolAttribute(*child, "pinned", false);
            // Projections stored directly under a marker carry no plane and go to plane 0; those
            // in the frames section can name one.
            frameMarker->setProjection(*frameCamera, projection, 0);
        } else if (child->name == "meta") {
            const auto meta = copyOf(marker->meta());
            ExchangeElements::readMeta(*child, *meta);
            marker->setMeta(meta);
        } else if (child->name == "reference") {
            internal::ReferenceNumbers n;
            // The failure shows up in the marker tally alone; unreadReferences_ is filled with
            // camera keys.
            if (!internal::readReferenceNumbers(*child, "marker \"" + marker->label() + "\"",
                                                markerNumbers_, n)) {
                continue;  // a location that is no number: the marker without a reference
            }
            MarkerReference reference;
            reference.location = n.location;
            reference.accuracy = n.locationAccuracy;
            reference.hasLocation = n.hasLocation;
            reference.hasAccuracy = n.hasLocationAccuracy;
            reference.enabled = ExchangeElements::boolAttribute(*child, "enabled", true);
            marker->setReference(reference);
        }
    }
    // Registered after the children have been read, so a marker that fails part way is not
    // available by id.
    markerIds_[id] = marker;
    return true;
}

bool CameraXmlReader::readFrames(const Node& element, Chunk& chunk) {
    for (const auto& frame : element.children("frame")) {
        if (!readFrame(*frame, chunk)) {
            return false;
        }
    }
    return true;
}

bool CameraXmlReader::readFrame(const Node& element, Chunk& chunk) {
    // Frames are made in document order; their ids are not used.
    const auto frame = ensureFrame(chunk, chunk.frameCount());
    if (!frame) {
        return true;  // beyond the frames the import can use
    }
    for (const auto& markers : element.children("markers")) {
        if (!readFrameMarkers(*markers, *frame)) {
            return false;
        }
    }
    return true;
}

bool CameraXmlReader::readFrameMarkers(const Node& element, Frame& frame) {
    for (const auto& marker : element.children("marker")) {
        if (!readMarkerProjection(*marker, frame)) {
            return false;
        }
    }
    return true;
}

// Reads one marker's projections within one frame. Both markers and cameras are resolved through
// the id maps of the chunk-wide sections and then by key to the frame's records, so those sections
// must come earlier in the file.
bool CameraXmlReader::readMarkerProjection(const Node& element, Frame& frame) {
    stopPoint();
    const int markerId = ExchangeElements::intAttribute(element, "marker_id", -1);
    const auto marker = markerIds_.find(markerId);
    // A missing id reads as -1 and is refused like an unknown one; the message then names marker
    // id -1.
    if (markerId == -1 || marker == markerIds_.end()) {
        return fail("A frame of the camera file names marker id " + toString(markerId) +
                    ", which the file does not define");
    }
    const auto frameMarker = frame.markerByKey(marker->second->key);
    if (!frameMarker) {
        return fail("A frame of the camera file lacks a marker record");
    }
    for (const auto& location : element.children("location")) {
        // One marker may have a great many projections, so the abort check runs for each location
        // as well as once for the marker.
        stopPoint();
        const int cameraId = ExchangeElements::intAttribute(*location, "camera_id", -1);
        const auto camera = cameraIds_.find(cameraId);
        if (cameraId == -1 || camera == cameraIds_.end()) {
            return fail("A projection of marker \"" + marker->second->label() +
                        "\" names camera id " + toString(cameraId) +
                        ", which the file does not define");
        }
        const auto frameCamera = frame.cameraByKey(camera->second->key);
        if (!frameCamera) {
            return fail("A frame of the camera file lacks a camera record");
        }
        // A missing plane means plane 0, which suits cameras with a single plane. Negative numbers
        // end the import before they can reach setProjection.
        const int plane = ExchangeElements::intAttribute(*location, "plane", 0);
        if (plane < 0) {
            return fail("A projection of marker \"" + marker->second->label() + "\" is on plane " +
                        toString(plane));
        }
        MarkerProjection projection;
        projection.coord = {ExchangeElements::floatAttribute(*location, "x", 0),
                            ExchangeElements::floatAttribute(*location, "y", 0)};
        projection.pinned = ExchangeElements::boolAttribute(*location, "pinned", false);
        frameMarker->setProjection(*frameCamera, projection, plane);
    }
    return true;
}

// --- Scale bars ---

bool CameraXmlReader::readScalebars(const Node& element, Chunk& chunk) {
    for (const auto& scalebar : element.children("scalebar")) {
        if (!readScalebar(*scalebar, chunk)) {
            return false;
        }
    }
    return true;
}

// The children are gathered into local variables first, because the scale bar can only be created
// once both of its ends are known; label, metadata and reference are applied afterwards.
bool CameraXmlReader::readScalebar(const Node& element, Chunk& chunk) {
    stopPoint();
    int id = ExchangeElements::intAttribute(element, "id", -1);
    if (id == -1) {
        // As with markers, a missing id is filled in with the count so far, so that ground control
        // records can refer to the bar by position.
        id = static_cast<int>(scalebarIds_.size());
    }
    const std::string label = element.attribute("label");
    auto meta = std::make_shared<MetaData>();
    std::vector<std::shared_ptr<MarkerBase>> markers;
    std::vector<std::shared_ptr<CameraBase>> cameras;
    ScalebarReference reference;
    for (std::size_t i = 0; i < element.childCount(); ++i) {
        const auto child = element.child(i);
        if (child->name == "endpoint") {
            const int markerId = ExchangeElements::intAttribute(*child, "marker_id", -1);
            const int cameraId = ExchangeElements::intAttribute(*child, "camera_id", -1);
            // An endpoint naming both kinds counts as a marker. One that names neither is passed
            // over here and shows up as a missing end in the count below.
            if (markerId >= 0) {
                const auto found = markerIds_.find(markerId);
                if (found == markerIds_.end()) {
                    return fail("Scale bar \"" + label + "\" ends on marker id " +
                                toString(markerId) + ", which the file does not define");
                }
                markers.push_back(found->second);
            } else if (cameraId >= 0) {
                const auto found = cameraIds_.find(cameraId);
                if (found == cameraIds_.end()) {
                    return fail("Scale bar \"" + label + "\" ends on camera id " +
                                toString(cameraId) + ", which the file does not define");
                }
                cameras.push_back(found->second);
            }
        } else if (child->name == "meta") {
            ExchangeElements::readMeta(*child, *meta);
        } else if (child->name == "reference") {
            // Unreadable numbers of scale bars are added to the marker tally. If there are several
            // reference elements the last one replaces the others.
            reference = readScalebarReference(*child, "scalebar \"" + label + "\"", markerNumbers_);
        }
    }
    std::shared_ptr<ScalebarBase> scalebar;
    // Exactly two ends of one kind are needed, and markers are tried first. Two markers and one
    // camera make a marker scale bar and the camera is ignored; one marker and one camera are an
    // error.
    if (markers.size() == 2) {
        scalebar = chunk.addMarkerScalebar(markers[0], markers[1]);
    } else if (cameras.size() == 2) {
        scalebar = chunk.addCameraScalebar(cameras[0], cameras[1]);
    } else {
        return fail("Scale bar \"" + label + "\" does not end on two markers or two cameras");
    }
    if (!scalebar) {
        return fail("Scale bar \"" + label + "\" cannot be added");
    }
    scalebar->setLabel(label);
    scalebar->setMeta(meta);
    scalebar->setReference(reference);
    // Kept for the ground control section, whose records find scale bars by this id.
    scalebarIds_[id] = scalebar;
    return true;
}

// --- Ground control and settings ---

void CameraXmlReader::readSettings(const Node& element, Chunk& chunk) {
    // "LOCAL" is the starting value and replaces whatever system an earlier section set. A "crs"
    // or "reference" child, or a "projectionWKT" parameter, overrides it if it can be parsed, and
    // the last such one stands.
    chunk.setCrs(CoordinateSystem("LOCAL"));
    hadCrs_ = true;
    // Starting from the chunk's present accuracies keeps the values that the section does not
    // mention; the result is written back once, after the loop.
    Accuracies accuracies = chunk.frameBase()->accuracies();
    for (std::size_t i = 0; i < element.childCount(); ++i) {
        const auto child = element.child(i);
        const std::string& name = child->name;
        if (name == "crs" || name == "reference") {
            CoordinateSystem crs;
            if (readCrs(*child, crs)) {
                chunk.setCrs(crs);
            }
        } else if (name == "record") {
            const int photoId = ExchangeElements::intAttribute(*child, "photo_id", -1);
            // Here "camera_id" wins and "photo_id" is the fallback, the reverse of the order used
            // for marker projections.
            const int cameraId = ExchangeElements::intAttribute(*child, "camera_id", photoId);
            const int markerId = ExchangeElements::intAttribute(*child, "marker_id", -1);
            const int scalebarId = ExchangeElements::intAttribute(*child, "scalebar_id", -1);
            const bool enabled = ExchangeElements::boolAttribute(*child, "enabled", true);
            // The ids resolve only to objects read before this section. A record whose ids are
            // unknown is skipped without failing the import, unlike a projection or a scale bar
            // end.
            const auto camera = cameraIds_.find(cameraId);
            const auto marker = markerIds_.find(markerId);
            const auto scalebar = scalebarIds_.find(scalebarId);
            const bool forCamera = cameraId >= 0 && camera != cameraIds_.end();
            const bool forMarker = markerId >= 0 && marker != markerIds_.end();
            const bool forScalebar = scalebarId >= 0 && scalebar != scalebarIds_.end();
            // The record's numbers are counted with the kind of each object it names.
            UnreadableNumbers numbers;
            numbers.words = UnreadableNumbers::Words::Entries;
            const std::string place =
                "ground control record" + (forCamera   ? " of camera id " + toString(cameraId)
                                           : forMarker ? " of marker id " + toString(markerId)
                                                       : std::string());
            internal::ReferenceNumbers n;
            const bool located = internal::readReferenceNumbers(*child, place, numbers, n);
            if (forCamera) {
                cameraNumbers_.merge(numbers);
                // When the location is no number the camera keeps the reference it had from its
                // own element, and its key is noted. Otherwise the new reference replaces the
                // earlier one entirely.
                if (!located) {
                    unreadReferences_.insert(camera->second->key);
                } else {
                    CameraReference reference;
                    reference.location = n.location;
                    reference.hasLocation = n.hasLocation;
                    // The same rule as in readCamera: false only for a location without an
                    // altitude.
                    reference.hasAltitude = !n.hasLocation || n.hasAltitude;
                    reference.rotation = n.rotation;
                    reference.hasRotation = n.hasRotation;
                    reference.enabled = enabled;
                    camera->second->setReference(reference);
                }
            }
            // A single merge covers both kinds, so a record naming a marker and a scale bar is not
            // counted twice in the tally they share.
            if (forMarker || forScalebar) {
                markerNumbers_.merge(numbers);
            }
            if (forMarker && located) {
                MarkerReference reference;
                reference.location = n.location;
                reference.hasLocation = n.hasLocation;
                reference.enabled = enabled;
                marker->second->setReference(reference);
            }
            // Does not depend on `located`, because a scale bar uses the distance rather than the
            // coordinates. The reference is set even when the distance is no number, so it
            // replaces the former one and still carries the enabled flag.
            if (forScalebar) {
                ScalebarReference reference;
                double distance = 0;
                if (internal::readNumberAttribute(*child, "d", place, markerNumbers_, distance) ==
                    FieldReading::NotANumber) {
                    ++markerNumbers_.rows;  // the record's distance is none: no distance
                } else {
                    reference.hasDistance = child->hasAttribute("d");
                    reference.distance = distance;
                }
                reference.enabled = enabled;
                scalebar->second->setReference(reference);
            }
        } else if (name == "param") {
            const std::string param = child->attribute("name");
            const std::string text = child->attribute("value");
            // Converted before the name is known, for the accuracy branches; "projectionWKT" uses
            // the text itself.
            const double value = fromString<double>(text);
            if (param == "accuracy_tiepoints") {
                accuracies.tiepoints = value;
            } else if (param == "accuracy_cameras") {
                // One number serves all three components: 10 becomes {10, 10, 10}.
                accuracies.cameras = {value, value, value};
            } else if (param == "accuracy_markers") {
                accuracies.markers = {value, value, value};
            } else if (param == "accuracy_scalebars") {
                accuracies.scalebars = value;
            } else if (param == "accuracy_projections") {
                accuracies.projections = value;
            } else if (param == "projectionWKT") {
                CoordinateSystem crs;
                if (crs.init(text)) {
                    chunk.setCrs(crs);
                }
            }
        } else if (name == "camera") {
            // The old axis convention: the camera offset with y and z turned.
            const vector3<double> v{ExchangeElements::doubleAttribute(*child, "x", 0),
                                    ExchangeElements::doubleAttribute(*child, "y", 0),
                                    ExchangeElements::doubleAttribute(*child, "z", 0)};
            // Negating the second and third rows multiplies by diag(1, -1, -1) from the left, a
            // half turn about the x axis. Two sign changes keep the determinant, so a rotation
            // stays a rotation. The offset v is passed on without this turn.
            Matrix3x3 m = transposedRotation(*child);
            for (int c = 0; c < 3; ++c) {
                m(1, c) = -m(1, c);
                m(2, c) = -m(2, c);
            }
            ExchangeElements::setAntennaReferences(chunk, m, v);
        } else if (name == "settings") {
            std::map<std::string, std::string> values;
            readParams(*child, values);
            // Indexing the map would insert an empty entry for a missing key, so each use below
            // first tests count(). That test also keeps the present accuracy when the parameter is
            // absent or empty.
            const auto real = [&](const char* key) { return fromString<double>(values[key]); };
            if (values.count("accuracy_tiepoints") != 0) {
                accuracies.tiepoints = real("accuracy_tiepoints");
            }
            if (values.count("accuracy_cameras") != 0) {
                const double v = real("accuracy_cameras");
                accuracies.cameras = {v, v, v};
            }
            if (values.count("accuracy_markers") != 0) {
                const double v = real("accuracy_markers");
                accuracies.markers = {v, v, v};
            }
            if (values.count("accuracy_scalebars") != 0) {
                accuracies.scalebars = real("accuracy_scalebars");
            }
            if (values.count("accuracy_projections") != 0) {
                accuracies.projections = real("accuracy_projections");
            }
        }
    }
    // Written after the loop, so if "param" and "settings" children give the same accuracy, the
    // later one in the file applies.
    chunk.setAccuracies(accuracies);
}

// Reads the chunk's general settings: each value is applied only when present, on top of what the
// chunk already has, and nothing here can fail the import.
void CameraXmlReader::readChunkSettings(const Node& element, Chunk& chunk) {
    std::map<std::string, std::string> values;
    readParams(element, values);
    // Without this test a missing entry would be converted from an empty text and replace the
    // chunk's channel.
    if (values.count("master_channel") != 0) {
        chunk.setMasterChannel(fromString<int>(values["master_channel"]));
    }
    Accuracies accuracies = chunk.frameBase()->accuracies();
    ExchangeElements::applyAccuracySettings(values, accuracies);
    chunk.setAccuracies(accuracies);
    if (const auto shift = element.findChild("camera_shift")) {
        const vector3<double> v{ExchangeElements::doubleAttribute(*shift, "x", 0),
                                ExchangeElements::doubleAttribute(*shift, "y", 0),
                                ExchangeElements::doubleAttribute(*shift, "z", 0)};
        // The rotation is used just as transposed, without the sign change of rows that
        // readSettings makes for its "camera" element, so the two elements must not share one
        // reading routine unchanged.
        const Matrix3x3 m = transposedRotation(*shift);
        ExchangeElements::setAntennaReferences(chunk, m, v);
    }
}

}  // namespace orb
