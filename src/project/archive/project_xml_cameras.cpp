// The cameras element of a chunk (groups and cameras) and the photos of a frame.
#include <algorithm>
#include <map>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/notification_block.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/text_form.h"
#include "foundation/utf8.h"
#include "project/archive/internal/xml_values.h"
#include "project/archive/project_xml_elements.h"

namespace orb {

namespace {

void writeCamera(XMLDocument::Node& parent, const CameraBase& camera) {
    const auto element = parent.addChild("camera");
    element->setAttribute("id", internal::keyText(camera.key));
    element->setAttribute("label", camera.label());
    if (const auto sensor = camera.sensor()) {
        element->setAttribute("sensor_id", internal::keyText(sensor->key));
    }
    element->setAttribute("enabled", toString(camera.enabled()));
    if (const auto meta = camera.meta()) {
        ProjectXmlElements::writeMeta(*element, *meta);
    }
    if (camera.hasTransform(0)) {
        ProjectXmlElements::writeMatrixTransform(*element, camera.storedTransform());
    }
    if (camera.orientation() != 0) {
        element->addChild("orientation", toString(static_cast<int>(camera.orientation())));
    }
    const CameraReference r = camera.reference();
    // Written whenever it differs from a new camera's, so that accuracies and a cleared enabled
    // flag survive even without a location or rotation.
    if (r.hasLocation || r.hasRotation || r.hasAccuracy || r.hasAccuracyYpr || !r.enabled) {
        ProjectXmlElements::writeCameraReference(*element, r);
    }
}

}  // namespace

void ProjectXmlElements::writeCameras(XMLDocument::Node& parent, const Chunk& chunk) {
    const auto element = parent.addChild("cameras");
    element->setAttribute("next_id", internal::keyText(chunk.nextCameraKey()));
    element->setAttribute("next_group_id", internal::keyText(chunk.nextCameraGroupKey()));
    std::map<EntityKey, std::shared_ptr<XMLDocument::Node>> groupElements;
    for (const auto& group : chunk.cameraGroups()) {
        groupElements[group->key] =
            writeCameraGroup(*element, *group, internal::keyText(group->key));
    }
    for (const auto& camera : chunk.cameras()) {
        XMLDocument::Node* target = element.get();
        if (const auto group = camera->group()) {
            const auto found = groupElements.find(group->key);
            if (found != groupElements.end()) {
                target = found->second.get();
            }
        }
        writeCamera(*target, *camera);
    }
}

std::shared_ptr<XMLDocument::Node> ProjectXmlElements::writeCameraGroup(XMLDocument::Node& parent,
                                                                        const CameraGroup& group,
                                                                        const std::string& id) {
    const auto item = parent.addChild("group");
    item->setAttribute("id", id);
    item->setAttribute("label", group.label());
    if (group.type() == CameraGroup::Folder) {
        item->setAttribute("type", "folder");
    } else if (group.type() == CameraGroup::Station) {
        item->setAttribute("type", "station");
    }
    return item;
}

bool ProjectXmlElements::readCameras(const XMLDocument::Node& node, Chunk& chunk) {
    const int next = intAttribute(node, "next_id", -1);
    if (next < 0) {
        return false;
    }
    for (size_t i = 0; i < node.childCount(); ++i) {
        const auto child = node.child(i);
        if (child->name == "camera") {
            if (!readCamera(*child, chunk, nullptr)) {
                return false;
            }
        } else if (child->name == "group") {
            if (!readCameraGroup(*child, chunk)) {
                return false;
            }
        }
    }
    // Counters never fall below one past the keys read, so no key is handed out twice.
    chunk.setNextCameraKey(std::max<EntityKey>(next, chunk.nextCameraKey()));
    const int nextGroup = intAttribute(node, "next_group_id", -1);
    if (nextGroup >= 0) {
        chunk.setNextCameraGroupKey(std::max<EntityKey>(nextGroup, chunk.nextCameraGroupKey()));
    }
    return true;
}

bool ProjectXmlElements::readCameraGroup(const XMLDocument::Node& node, Chunk& chunk) {
    const int id = intAttribute(node, "id", -1);
    const std::string label = node.attribute("label");
    const std::string type = node.attribute("type");
    if (id < 0) {
        return false;
    }
    const auto group = chunk.addCameraGroupWithKey(id);
    if (!group) {
        return false;  // duplicate key
    }
    {
        NotificationBlock<CameraGroup> block(*group);
        group->setLabel(label);
        if (type == "folder") {
            group->setType(CameraGroup::Folder);
        } else if (type == "station") {
            group->setType(CameraGroup::Station);
        }
    }
    for (const auto& camera : node.children("camera")) {
        if (!readCamera(*camera, chunk, group)) {
            return false;
        }
    }
    return true;
}

bool ProjectXmlElements::readCamera(const XMLDocument::Node& node, Chunk& chunk,
                                    const std::shared_ptr<CameraGroup>& group) {
    const int id = intAttribute(node, "id", -1);
    const int sensorKey = intAttribute(node, "sensor_id", -1);
    const std::string label = node.attribute("label");
    const bool enabled = boolAttribute(node, "enabled", true);
    if (id < 0) {
        return false;
    }
    const auto camera = chunk.addCameraWithKey(id);
    if (!camera) {
        return false;  // duplicate key
    }
    NotificationBlock<CameraBase> block(*camera);
    camera->setSensor(sensorKey >= 0 ? chunk.sensorByKey(sensorKey) : nullptr);
    camera->setGroup(group);
    camera->setEnabled(enabled);
    camera->setLabel(label);
    for (size_t i = 0; i < node.childCount(); ++i) {
        const auto child = node.child(i);
        if (child->name == "transform") {
            Matrix4x4 matrix;
            if (readMatrix(*child, matrix)) {
                camera->setTransform(matrix);
            }
        } else if (child->name == "orientation") {
            camera->setOrientation(fromString<int>(child->text));
        } else if (child->name == "meta") {
            if (const auto meta = camera->meta()) {
                readProperties(*child, *meta);
            } else {
                auto fresh = std::make_shared<MetaData>();
                readProperties(*child, *fresh);
                camera->setMeta(fresh);
            }
        } else if (child->name == "reference") {
            CameraReference r;
            const ReferencePresence presence =
                readReferenceAttributes(*child, r.location, r.rotation, r.accuracy, r.accuracy_ypr);
            r.hasLocation = presence.location;
            r.hasAltitude = !presence.location || presence.altitude;
            r.hasRotation = presence.rotation;
            r.hasAccuracy = presence.locationAccuracy;
            r.hasAccuracyYpr = presence.rotationAccuracy;
            r.enabled = boolAttribute(*child, "enabled", true);
            camera->setReference(r);
        }
    }
    return true;
}

void ProjectXmlElements::writeFrameCameras(XMLDocument::Node& parent, const Frame& frame,
                                           const std::string& frameArchivePath) {
    const auto cameras = frame.cameras();
    if (cameras.empty()) {
        return;
    }
    const auto element = parent.addChild("cameras");
    const bool absolute = absolutePaths.load();
    for (const auto& camera : cameras) {
        const auto item = element->addChild("camera");
        item->setAttribute("camera_id", internal::keyText(camera->key));
        const int planes = camera->base() ? camera->base()->planeCount() : 0;
        for (int i = 0; i < planes; ++i) {
            const auto photo = camera->photo(i);
            if (!photo) {
                continue;
            }
            std::string path = photo->path();
            if (!absolute) {
                path = utf8::relativePath(path, frameArchivePath, 0);
                std::replace(path.begin(), path.end(), '\\', '/');
            }
            const auto photoElement = item->addChild("photo");
            if (planes > 1) {
                photoElement->setAttribute("plane", toString(i));
            }
            photoElement->setAttribute("path", path);
            if (photo->layer > 0) {
                photoElement->setAttribute("layer", toString(photo->layer));
            }
            if (const auto meta = photo->meta()) {
                writeMeta(*photoElement, *meta);
            }
        }
    }
}

bool ProjectXmlElements::readFrameCameras(const XMLDocument::Node& node, Frame& frame) {
    const std::string base = frame.path();
    for (const auto& cameraElement : node.children("camera")) {
        const int key = intAttribute(*cameraElement, "camera_id", -1);
        if (key < 0) {
            return false;
        }
        const auto camera = frame.cameraByKey(key);
        if (!camera) {
            return false;
        }
        NotificationBlock<Camera> block(*camera);
        for (const auto& photoElement : cameraElement->children("photo")) {
            const int plane = intAttribute(*photoElement, "plane", 0);
            if (plane < 0) {
                continue;  // no plane has a negative index: nothing could ever show this photo
            }
            auto photo = Photo::create();
            std::string path = photoElement->attribute("path");
            std::replace(path.begin(), path.end(), '\\', '/');
            photo->setPath(utf8::absolutePath(path, base, 0));
            const int layer = intAttribute(*photoElement, "layer", 0);
            if (layer >= 0) {
                photo->layer = layer;
            }
            if (const auto meta = photoElement->findChild("meta")) {
                auto map = std::make_shared<MetaData>();
                readProperties(*meta, *map);
                photo->setMeta(map);
            }
            camera->setPhoto(photo, plane);
        }
    }
    return true;
}

}  // namespace orb
