// Cameras, camera groups, stations, sensors, markers and scale bars of doc.xml.

#include <stdexcept>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/notification_block.h"
#include "document/model/photo.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "foundation/text_form.h"
#include "project/archive/project_xml_elements.h"
#include "project/loading/internal/orz_failure.h"
#include "project/loading/internal/orz_numbers.h"
#include "project/loading/project_archive_reader.h"

namespace orb {

namespace {

using internal::fail;
using internal::intAttribute;
using internal::readXyz;
using internal::readYpr;
using internal::realAttribute;

// Builds the cameras, camera groups, sensors, markers and scale bars of a chunk from their
// elements, and collects the paths of a model. Objects are registered by the id in the file in
// maps such as sensorById, cameraById and markerById, and later elements find them there. So
// sensors have to be read before the cameras that name them, and cameras and markers before the
// projections and scale bars that refer to them. A duplicate id, or a projection or endpoint whose
// target cannot be found, ends in fail, while child elements with unknown names are skipped.
int projectionType(const std::string& text) {
    if (text == "fisheye") {
        return Calibration::fisheye;
    }
    if (text == "spherical") {
        return Calibration::spherical;
    }
    if (text == "transverse_spherical") {
        return Calibration::transverse_spherical;
    }
    if (text == "cylindrical") {
        return Calibration::cylindrical;
    }
    if (text == "transverse_cylindrical") {
        return Calibration::transverse_cylindrical;
    }
    return Calibration::frame;
}

}  // namespace

// --- Cameras ---

void ProjectArchiveReader::readCameras(const Node& element, const std::shared_ptr<Chunk>& chunk) {
    if (element->hasAttribute("next_id")) {
        chunk->setNextCameraKey(intAttribute(element, "next_id", "0"));
    }
    // One pass over the mixed children keeps loose cameras and groups in the order of the file.
    // With cameras first and groups afterwards, a camera that follows a group would be added ahead
    // of the cameras inside it.
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        if (child->name == "camera") {
            readCamera(child, chunk, nullptr);
        } else if (child->name == "group") {
            readGroup(child, chunk);
        }
    }
}

// Creates the group under the id from the element, then hands it to readCamera with each camera
// child, so the group has to exist first. A type other than folder or station leaves the group
// with the type it was created with.
void ProjectArchiveReader::readGroup(const Node& element, const std::shared_ptr<Chunk>& chunk) {
    const int id = intAttribute(element, "id", "-1");
    const std::string label = element->attribute("label");
    const std::string type = element->attribute("type");
    // An id of -1 means a missing one, here and in the other readers. They count on fail not
    // returning, because the lines after such checks use the id or the pointer without testing it
    // again.
    if (id == -1) {
        fail("Missing camera group id");
    }
    const auto group = chunk->addCameraGroupWithKey(id);
    if (!group) {
        fail("Duplicate camera group id");
    }
    groupById[id] = group;
    group->setLabel(label);
    if (type == "folder") {
        group->setType(CameraGroup::Folder);
    } else if (type == "station") {
        group->setType(CameraGroup::Station);
    }
    for (const Node& child : element->children("camera")) {
        readCamera(child, chunk, group);
    }
}

void ProjectArchiveReader::readStations(const Node& element, const std::shared_ptr<Chunk>& chunk) {
    for (const Node& child : element->children("station")) {
        readStation(child, chunk);
    }
}

// A station becomes a camera group too, but the chunk picks its key, since addCameraGroup is given
// none. The id from the element is used for groupById and may differ from the key of the group.
void ProjectArchiveReader::readStation(const Node& element, const std::shared_ptr<Chunk>& chunk) {
    const auto group = chunk->addCameraGroup();
    if (!group) {
        fail("Duplicate camera group id");
    }
    const int id = intAttribute(element, "id", "-1");
    const std::string label = element->attribute("label");
    if (id == -1) {
        fail("Missing station id");
    }
    groupById[id] = group;
    group->setLabel(label);
}

// Works in a fixed order: create the camera and link its sensor and group, read the children, then
// settle the depth calibration, the sensor and the image sizes. Those last steps wait for the loop
// to end because the calibrations they need can stand anywhere among the children. The group is
// null for a camera outside a group.
void ProjectArchiveReader::readCamera(const Node& element, const std::shared_ptr<Chunk>& chunk,
                                      const std::shared_ptr<CameraGroup>& group) {
    const int id = intAttribute(element, "id", "-1");
    const int sensorId = intAttribute(element, "sensor_id", "-1");
    const std::string label = element->attribute("label");
    const bool enabled = parseBool(element->attribute("enabled", "true"));
    if (id == -1) {
        fail("Missing camera id");
    }
    // Called before the add, while the chunk does not yet hold this camera. Markers and scale bars
    // pass the same pair 0, 1, whereas readFrame passes 1, 0 for a frame.
    checkGrowth(*chunk, 0, 1);
    const auto camera = chunk->addCameraWithKey(id);
    if (!camera) {
        fail("Duplicate camera id");
    }
    NotificationBlock<CameraBase> block(*camera);
    cameraById[id] = camera;
    if (sensorId >= 0) {
        // A sensor_id that matches no sensor read so far gives a null sensor instead of an error.
        // The camera then goes through assignSensor further down, just like one that has no
        // sensor_id.
        const auto it = sensorById.find(sensorId);
        camera->setSensor(it == sensorById.end() ? nullptr : it->second);
    }
    if (group) {
        camera->setGroup(group);
    }
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    if (const Node resolution = element->findChild("resolution")) {
        width = fromString<unsigned long long>(resolution->attribute("width", "0"));
        height = fromString<unsigned long long>(resolution->attribute("height", "0"));
    }
    int type = Calibration::frame;
    if (const Node projection = element->findChild("projection")) {
        type = projectionType(projection->attribute("type"));
    }
    camera->setEnabled(enabled);
    camera->setLabel(label);

    // Calibrations are collected here and used after the loop. An element without a class counts
    // as user, and a class other than user, refined or depth is skipped. The flags tell a
    // calibration that was read from one that still holds its initial values.
    Calibration user;
    Calibration refined;
    Calibration depth;
    bool hasUser = false;
    bool hasRefined = false;
    bool hasDepth = false;
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        const std::string& name = child->name;
        if (name == "frames") {
            readCameraFrames(child, chunk, camera);
        } else if (name == "calibration") {
            const std::string cls = child->attribute("class", "user");
            if (cls == "user") {
                readCalibration(child, user);
                hasUser = true;
            } else if (cls == "refined") {
                readCalibration(child, refined);
                hasRefined = true;
            } else if (cls == "depth") {
                readCalibration(child, depth);
                hasDepth = true;
            }
        } else if (name == "transform") {
            Matrix4x4 m;
            // The matrix is applied when it can be read and its class is refined, which an absent
            // class also means. An unreadable matrix therefore does not give the camera a default
            // pose.
            if (readMatrix(child, m) && child->attribute("class", "refined") == "refined") {
                camera->setTransform(m);
            }
        } else if (name == "orientation") {
            camera->setOrientation(fromString<int>(child->text));
        } else if (name == "meta") {
            if (const auto meta = camera->meta()) {
                readProperties(child, *meta);
            }
        } else if (name == "reference") {
            CameraReference ref;
            // Both accuracies are emptied so that initial values of CameraReference cannot pass
            // for values the element gives. The flags below tell which were present.
            ref.accuracy = {};
            ref.accuracy_ypr = {};
            const auto presence = ProjectXmlElements::readReferenceAttributes(
                *child, ref.location, ref.rotation, ref.accuracy, ref.accuracy_ypr);
            ref.hasLocation = presence.location;
            // This is false in one case alone, a location given without an altitude: !true ||
            // false is false. With no location, !false makes it true whatever presence.altitude
            // says.
            ref.hasAltitude = !presence.location || presence.altitude;
            ref.hasRotation = presence.rotation;
            ref.hasAccuracy = presence.locationAccuracy;
            ref.hasAccuracyYpr = presence.rotationAccuracy;
            ref.enabled = parseBool(child->attribute("enabled", "true"));
            camera->setReference(ref);
        }
    }
    // A depth calibration goes to the depth maps, not to the camera: it is copied into the map of
    // this camera in each frame that has one. Frames without a depth map entry, or without a map
    // under this camera key, are passed over.
    if (hasDepth) {
        for (std::size_t i = 0; i < chunk->frameCount(); ++i) {
            const auto entry = depthMapsOf(chunk->frameAt(i));
            if (!entry) {
                continue;
            }
            const auto it = entry->maps.find(camera->key);
            if (it != entry->maps.end()) {
                it->second.calibration = depth;
            }
        }
    }
    const auto framesOfChunk = chunk->frames();
    if (width != 0 || height != 0) {
        for (const auto& frame : framesOfChunk) {
            const auto frameCamera = frame->cameraByKey(camera->key);
            const auto photo = frameCamera ? frameCamera->photo(0) : nullptr;
            if (photo) {
                photo->setImageSize(static_cast<std::int32_t>(width),
                                    static_cast<std::int32_t>(height));
            }
        }
    }
    if (!camera->sensor()) {
        // The resolution overwrites the sizes in both calibrations, so they agree with the width
        // and height passed beside them, zeros included. A camera whose sensor was found skips
        // this step, and its user and refined calibrations are then not used.
        user.width = refined.width = width;
        user.height = refined.height = height;
        assignSensor(chunk, camera, width, height, type, hasUser, user, hasRefined, refined);
    }
    // Has to follow the sensor step, because the size now comes from the camera and no longer from
    // the element. It replaces the size that the loop above may have set.
    for (const auto& frame : framesOfChunk) {
        const auto frameCamera = frame->cameraByKey(camera->key);
        const auto photo = frameCamera ? frameCamera->photo(0) : nullptr;
        if (photo) {
            photo->setImageSize(static_cast<std::int32_t>(camera->width(0)),
                                static_cast<std::int32_t>(camera->height(0)));
        }
    }
}

// --- Sensors ---

void ProjectArchiveReader::readSensors(const Node& element, const std::shared_ptr<Chunk>& chunk) {
    if (element->hasAttribute("next_id")) {
        chunk->setNextSensorKey(intAttribute(element, "next_id", "0"));
    }
    for (const Node& child : element->children("sensor")) {
        readSensor(child, chunk);
    }
}

// Reads the sensor plane by plane. The setters take a plane index, so the number of planes is set
// before them; the antenna is read once for the whole sensor. The sensor is registered at the end
// in sensorById, where readCamera looks for it.
void ProjectArchiveReader::readSensor(const Node& element, const std::shared_ptr<Chunk>& chunk) {
    const int id = intAttribute(element, "id", "-1");
    const std::string label = element->attribute("label");
    if (id == -1) {
        fail("Missing sensor id");
    }
    const auto sensor = chunk->addSensorWithKey(id);
    if (!sensor) {
        fail("Duplicate sensor id");
    }
    std::vector<Node> planes = element->children("plane");
    // Without plane children the sensor element itself stands in as plane 0. With three of them
    // the indexes run 0, 1, 2, and what stands directly in the sensor element is ignored, apart
    // from its id, label and antenna.
    if (planes.empty()) {
        planes.push_back(element);
    }
    sensor->setPlaneCount(static_cast<int>(planes.size()));
    for (std::size_t p = 0; p < planes.size(); ++p) {
        const Node& plane = planes[p];
        const int i = static_cast<int>(p);
        if (plane->hasAttribute("type")) {
            const std::string t = plane->attribute("type");
            // The names are checked first because projectionType answers frame for an unknown one.
            // Without the check a misspelt type would turn the plane into a frame sensor; with it
            // the plane keeps the type it has.
            if (t == "frame" || t == "fisheye" || t == "spherical" || t == "transverse_spherical" ||
                t == "cylindrical" || t == "transverse_cylindrical") {
                sensor->setType(static_cast<Calibration::Type>(projectionType(t)), i);
            }
        }
        if (const Node resolution = plane->findChild("resolution")) {
            const int w = intAttribute(resolution, "width", "0");
            const int h = intAttribute(resolution, "height", "0");
            // A negative size is no size; it would otherwise wrap to an enormous image.
            sensor->setSize(w < 0 ? 0 : std::uint64_t(w), h < 0 ? 0 : std::uint64_t(h), i);
        }
        if (const Node bands = plane->findChild("bands")) {
            std::vector<std::string> names;
            for (const Node& band : bands->children("band")) {
                names.push_back(band->attribute("label"));
            }
            sensor->setBandNames(names, i);
        }
        // Pixel width and height come as separate properties in either order, so they are gathered
        // here and set together after the loop. A missing one leaves its part at 0.
        std::pair<double, double> pixelSize{0, 0};
        for (std::size_t c = 0; c < plane->childCount(); ++c) {
            const Node child = plane->child(c);
            const std::string& name = child->name;
            if (name == "property") {
                const std::string key = child->attribute("name");
                const std::string value = child->attribute("value");
                if (key == "pixel_width") {
                    pixelSize.first = fromString<double>(value);
                } else if (key == "pixel_height") {
                    pixelSize.second = fromString<double>(value);
                } else if (key == "focal_length") {
                    sensor->setFocalLength(fromString<double>(value), i);
                } else if (key == "fixed") {
                    sensor->setFixed(parseBool(value), i);
                }
            } else if (name == "calibration") {
                const std::string cls = child->attribute("class", "initial");
                Calibration calibration;
                readCalibration(child, calibration);
                if (cls == "initial") {
                    sensor->setUserCalibration(calibration, i);
                } else if (cls == "adjusted") {
                    sensor->setCalibration(calibration, i);
                }
            } else if (name == "rotation") {
                Matrix3x3 r;
                if (fromString(child->text, r)) {
                    sensor->setPlaneRotation(r, i);
                }
            } else if (name == "covariance") {
                CalibrationCovariance covariance;
                if (readCovariance(child, covariance)) {
                    sensor->setCovariance(covariance, i);
                }
            }
        }
        sensor->setPixelSize(pixelSize, i);
    }
    if (const Node antennaElement = element->findChild("antenna")) {
        // Changes a copy of the present antenna and sets it back as a whole, so members the
        // element does not mention keep their values. The flags for location and rotation tell
        // zeros that were given from values that were not.
        Antenna antenna = sensor->antenna();
        for (std::size_t c = 0; c < antennaElement->childCount(); ++c) {
            const Node child = antennaElement->child(c);
            const std::string& name = child->name;
            if (name == "property") {
                if (child->attribute("name") == "fixed") {
                    antenna.fixed = parseBool(child->attribute("value"));
                }
            } else if (name == "location") {
                antenna.location = readXyz(child);
                antenna.hasLocation = true;
            } else if (name == "rotation") {
                antenna.rotation = readYpr(child);
                antenna.hasRotation = true;
            } else if (name == "reference") {
                (void)ProjectXmlElements::readReferenceAttributes(
                    *child, antenna.location_ref, antenna.rotation_ref, antenna.location_acc,
                    antenna.rotation_acc);  // an antenna has no presence flags of its reference
            }
        }
        sensor->setAntenna(antenna);
    }
    sensorById[id] = sensor;
    sensor->setLabel(label);
}

// --- Markers and scale bars ---

void ProjectArchiveReader::readMarkers(const Node& element, const std::shared_ptr<Chunk>& chunk) {
    if (element->hasAttribute("next_id")) {
        chunk->setNextMarkerKey(intAttribute(element, "next_id", "0"));
    }
    for (const Node& child : element->children("marker")) {
        readMarker(child, chunk);
    }
}

// Reads a marker of the chunk and the projections that stand directly in it as location children.
// A marker without an id gets its key from the chunk, and that key then serves as its id in
// markerById. Frames and cameras named by the locations must have been read earlier.
void ProjectArchiveReader::readMarker(const Node& element, const std::shared_ptr<Chunk>& chunk) {
    int id = intAttribute(element, "id", "-1");
    const std::string label = element->attribute("label");
    checkGrowth(*chunk, 0, 1);
    const auto marker = id == -1 ? chunk->addMarker() : chunk->addMarkerWithKey(id);
    if (!marker) {
        fail("Duplicate marker id");
    }
    if (id == -1) {
        id = marker->key;
    }
    marker->setLabel(label);
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        const std::string& name = child->name;
        if (name == "location") {
            // photo_id wins over camera_id: with photo_id 7 and camera_id 3 the lookup uses 7,
            // with camera_id 3 alone it uses 3. With neither, the -1 passes through both defaults
            // and is refused below.
            const std::string cameraId = child->attribute("camera_id", "-1");
            const int photoId = fromString<int>(child->attribute("photo_id", cameraId));
            const std::uint64_t frameNumber =
                fromString<unsigned long long>(child->attribute("frame", "0"));
            if (photoId == -1) {
                fail("Missing camera id");
            }
            // The projection needs a frame and a camera read before it; without them it could
            // not be attached (and a negative number would wrap to an enormous one).
            if (child->attribute("frame", "0").find('-') != std::string::npos ||
                frameNumber >= chunk->frameCount()) {
                fail("Invalid frame number");
            }
            // A projection is set on the frame's own marker and not on the chunk's, so the marker
            // is looked up again in the frame by its key.
            const auto frame = chunk->frameAt(static_cast<std::size_t>(frameNumber));
            const auto frameMarker = frame ? frame->markerByKey(marker->key) : nullptr;
            const auto camera = frameCamera(photoId, frame);
            if (!camera) {
                fail("Invalid camera id");
            }
            if (!frameMarker) {
                fail("Invalid marker id");
            }
            MarkerProjection projection;
            projection.coord = {fromString<float>(child->attribute("x")),
                                fromString<float>(child->attribute("y"))};
            projection.pinned = parseBool(child->attribute("pinned", "false"));
            frameMarker->setProjection(*camera, projection, 0);
        } else if (name == "meta") {
            if (const auto meta = marker->meta()) {
                readProperties(child, *meta);
            }
        } else if (name == "reference") {
            MarkerReference ref;
            vector3<double> rotation;  // a marker has none: its attributes are ignored
            vector3<double> rotationAccuracy;
            const auto presence = ProjectXmlElements::readReferenceAttributes(
                *child, ref.location, rotation, ref.accuracy, rotationAccuracy);
            ref.hasLocation = presence.location;
            ref.hasAccuracy = presence.locationAccuracy;
            ref.enabled = parseBool(child->attribute("enabled", "true"));
            marker->setReference(ref);
        }
    }
    markerById[id] = marker;
}

void ProjectArchiveReader::readFrameMarkers(const Node& element,
                                            const std::shared_ptr<Frame>& frame) {
    for (const Node& child : element->children("marker")) {
        readFrameMarker(child, frame);
    }
}

// Adds projections to a marker the chunk already has. The path goes from marker_id through
// markerById to the marker's key, and from there to the frame's own marker; none is created here,
// so an unknown id fails. Unlike in readMarker the frame is given by the caller, and each location
// can name a plane, 0 by default.
void ProjectArchiveReader::readFrameMarker(const Node& element,
                                           const std::shared_ptr<Frame>& frame) {
    const int markerId = intAttribute(element, "marker_id", "-1");
    if (markerId == -1) {
        fail("Missing marker id");
    }
    const auto it = markerById.find(markerId);
    const auto marker =
        it != markerById.end() && it->second ? frame->markerByKey(it->second->key) : nullptr;
    if (!marker) {
        fail("Invalid marker id");
    }
    for (const Node& location : element->children("location")) {
        const int cameraId = intAttribute(location, "camera_id", "-1");
        if (cameraId == -1) {
            fail("Missing camera id");
        }
        const auto camera = frameCamera(cameraId, frame);
        if (!camera) {
            fail("Invalid camera id");
        }
        MarkerProjection projection;
        projection.coord = {fromString<float>(location->attribute("x")),
                            fromString<float>(location->attribute("y"))};
        projection.pinned = parseBool(location->attribute("pinned", "false"));
        marker->setProjection(*camera, projection, intAttribute(location, "plane", "0"));
    }
}

void ProjectArchiveReader::readScalebars(const Node& element, const std::shared_ptr<Chunk>& chunk) {
    if (element->hasAttribute("next_id")) {
        chunk->setNextScalebarKey(intAttribute(element, "next_id", "0"));
    }
    for (const Node& child : element->children("scalebar")) {
        readScalebar(child, chunk);
    }
}

// The children are read before the bar is created, because the endpoints decide which kind of bar
// it is. Meta and reference are therefore held in locals until the bar exists. An endpoint with
// neither a marker nor a camera id is skipped and shows up later as a wrong count.
void ProjectArchiveReader::readScalebar(const Node& element, const std::shared_ptr<Chunk>& chunk) {
    int id = intAttribute(element, "id", "-1");
    const std::string label = element->attribute("label");
    ScalebarReference ref;
    MetaData meta;
    std::vector<std::shared_ptr<MarkerBase>> markers;
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        const std::string& name = child->name;
        if (name == "endpoint") {
            const int markerId = intAttribute(child, "marker_id", "-1");
            const int cameraId = intAttribute(child, "camera_id", "-1");
            if (markerId >= 0) {
                const auto it = markerById.find(markerId);
                if (it == markerById.end() || !it->second) {
                    fail("Invalid marker id");
                }
                markers.push_back(it->second);
            } else if (cameraId >= 0) {
                const auto it = cameraById.find(cameraId);
                if (it == cameraById.end() || !it->second) {
                    fail("Invalid camera id");
                }
                cameras.push_back(it->second);
            }
        } else if (name == "meta") {
            readProperties(child, meta);
        } else if (name == "reference") {
            if (child->hasAttribute("d")) {
                ref.distance = realAttribute(child, "d");
                ref.hasDistance = true;
            }
            if (child->hasAttribute("accuracy")) {
                ref.accuracy = realAttribute(child, "accuracy");
                ref.hasAccuracy = true;
            }
            ref.enabled = parseBool(child->attribute("enabled", "true"));
        }
    }
    checkGrowth(*chunk, 0, 1);
    std::shared_ptr<ScalebarBase> bar;
    // A bar needs exactly two endpoints of one kind. One marker and one camera give the counts 1
    // and 1, so both tests miss and the element is refused.
    if (markers.size() == 2) {
        bar = id == -1 ? chunk->addMarkerScalebar(markers[0], markers[1])
                       : chunk->addMarkerScalebarWithKey(id, markers[0], markers[1]);
    } else if (cameras.size() == 2) {
        bar = id == -1 ? chunk->addCameraScalebar(cameras[0], cameras[1])
                       : chunk->addCameraScalebarWithKey(id, cameras[0], cameras[1]);
    } else {
        fail("Wrong scalebar endpoints");
    }
    if (!bar) {
        fail("Duplicate scalebar id");
    }
    if (id == -1) {
        id = bar->key;
    }
    bar->setLabel(label);
    bar->setMeta(std::make_shared<MetaData>(meta));
    bar->setReference(ref);
    scalebarById[id] = bar;
}

// Collects the paths and properties of a model and loads no mesh. When the path stays empty the
// callers react differently: readFrame fails, while readModels turns to the frame children or
// skips the entry.
void ProjectArchiveReader::readModel(const Node& element, ModelEntry& entry) {
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        if (child->name == "mesh") {
            entry.meshPath = child->attribute("path", entry.meshPath);
        } else if (child->name == "texture") {
            entry.textures[fromString<unsigned long long>(child->attribute("id", "0"))] =
                child->attribute("path");
        } else if (child->name == "meta") {
            readProperties(child, entry.properties);
        }
    }
}

}  // namespace orb
