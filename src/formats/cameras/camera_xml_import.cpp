// The import entry points: a file read into a temporary chunk, then carried onto the user's chunk
// camera by camera, matched by image size and label.
#include <set>
#include <tuple>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/notification_block.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "formats/cameras/camera_xml.h"
#include "foundation/utf8_stream.h"

namespace orb {

namespace {

// Image width and height of plane 0 and the label: how a file's camera finds the chunk's.
using CameraMatchKey = std::tuple<std::uint64_t, std::uint64_t, std::string>;

CameraMatchKey cameraMatchKey(const CameraBase& camera) {
    return {camera.width(0), camera.height(0), camera.label()};
}

// The chunk's cameras by match key; of two with one key the later in the chunk's order.
std::map<CameraMatchKey, std::shared_ptr<CameraBase>> cameraMatchMap(const Chunk& chunk) {
    std::map<CameraMatchKey, std::shared_ptr<CameraBase>> map;
    for (const auto& camera : chunk.cameras()) {
        map[cameraMatchKey(*camera)] = camera;
    }
    return map;
}

void copySensor(const Sensor& from, Sensor& to) {
    const int planes = from.planeCount();
    to.setPlaneCount(planes);
    to.setLabel(from.label());
    for (int plane = 0; plane < planes; ++plane) {
        to.setSize(from.width(plane), from.height(plane), plane);
        to.setPixelSize(from.pixelSize(plane), plane);
        to.setFocalLength(from.focalLength(plane), plane);
        // The type first: setting it may reset the user calibration.
        to.setType(from.type(plane), plane);
        if (from.hasUserCalibration(plane)) {
            to.setUserCalibration(from.userCalibration(plane), plane);
        }
        if (from.hasCalibration(plane)) {
            to.setCalibration(from.adjustedCalibration(plane), plane);
        }
        to.setFixed(from.isFixed(plane), plane);
    }
}

constexpr std::uint32_t kMarkersAndScalebars = 8 | 16;

}  // namespace

std::shared_ptr<Chunk> CameraXmlReader::readFile(std::istream& in, Chunk& target) {
    setFrameLimit(std::max<std::size_t>(1, target.frameCount()));
    auto file = Chunk::create();
    if (!readRoot(in, file.get())) {
        return nullptr;
    }
    return file;
}

bool CameraXmlReader::importCameras(std::istream& in, Chunk* chunk) {
    message_.clear();
    if (chunk == nullptr) {
        return fail("No chunk to import the cameras into");
    }
    const auto file = readFile(in, *chunk);
    if (!file) {
        return false;
    }
    // Match first: an import that matches nothing must change nothing.
    const auto matchMap = cameraMatchMap(*chunk);
    std::vector<std::pair<std::shared_ptr<CameraBase>, std::shared_ptr<CameraBase>>> matches;
    for (const auto& fileCamera : file->cameras()) {
        const auto found = matchMap.find(cameraMatchKey(*fileCamera));
        if (found != matchMap.end()) {
            matches.emplace_back(fileCamera, found->second);
        }
    }
    if (matches.empty()) {
        return fail(file->cameraCount() == 0
                        ? "The camera file holds no cameras"
                        : "No camera of the file matches a camera of the chunk by label and "
                          "image size");
    }

    // Sensors: a new copy of each file sensor that a matched camera uses.
    std::map<EntityKey, std::shared_ptr<Sensor>> newSensors;
    std::set<EntityKey> previousSensors;
    for (const auto& [fileCamera, camera] : matches) {
        if (const auto sensor = camera->sensor()) {
            previousSensors.insert(sensor->key);
        }
        const auto fileSensor = fileCamera->sensor();
        if (fileSensor && newSensors.count(fileSensor->key) == 0) {
            newSensors[fileSensor->key] = nullptr;
        }
    }
    for (const auto& fileSensor : file->sensors()) {
        const auto wanted = newSensors.find(fileSensor->key);
        if (wanted == newSensors.end()) {
            continue;
        }
        const auto sensor = chunk->addSensor();
        if (!sensor) {
            return fail("A sensor cannot be added to the chunk");
        }
        copySensor(*fileSensor, *sensor);
        wanted->second = sensor;
    }

    for (const auto& [fileCamera, camera] : matches) {
        // A file camera without a sensor leaves the chunk camera's sensor as it was.
        if (const auto fileSensor = fileCamera->sensor()) {
            camera->setSensor(newSensors[fileSensor->key]);
        }
        if (fileCamera->hasTransform(0)) {
            camera->setTransform(fileCamera->storedTransform());
        } else {
            camera->resetTransform();
        }
        camera->setEnabled(fileCamera->enabled());
        camera->setReference(fileCamera->reference());
    }

    // Sensors whose last camera moved to a new sensor in this import; sensors that were unused
    // before stay, as the file says nothing about them.
    std::set<EntityKey> used;
    for (const auto& camera : chunk->cameras()) {
        if (const auto sensor = camera->sensor()) {
            used.insert(sensor->key);
        }
    }
    KeySet orphans;
    for (const EntityKey key : previousSensors) {
        if (used.count(key) == 0) {
            orphans.insert(key);
        }
    }
    if (!orphans.empty()) {
        chunk->removeSensors(orphans);
    }

    const FrameBase& fileBase = *file->frameBase();
    if (hadRegion_) {
        chunk->setRegion(fileBase.region());
    }
    if (hadTransform_) {
        chunk->setTransform(fileBase.transform());
    }
    if (hadCrs_ || (hadTransform_ && fileBase.transform().isComplete())) {
        chunk->setCrs(fileBase.crs());
    }
    return true;
}

bool CameraXmlReader::importMarkers(std::istream& in, Chunk* chunk) {
    message_.clear();
    if (chunk == nullptr) {
        return fail("No chunk to import the markers into");
    }
    const auto file = readFile(in, *chunk);
    if (!file) {
        return false;
    }
    if (file->markerCount() == 0) {
        return fail("The camera file holds no markers");
    }
    {
        const NotificationBlock<Chunk> block(*chunk);
        const auto matchMap = cameraMatchMap(*chunk);
        chunk->removeAllMarkers();
        const std::size_t frames = std::min(file->frameCount(), chunk->frameCount());

        std::map<EntityKey, std::shared_ptr<MarkerBase>> newMarkers;
        for (const auto& fileMarker : file->markers()) {
            const auto marker = chunk->addMarker();
            if (!marker) {
                return fail("A marker cannot be added to the chunk");
            }
            marker->setLabel(fileMarker->label());
            marker->setReference(fileMarker->reference());
            auto meta = std::make_shared<MetaData>();
            if (const auto fileMeta = fileMarker->meta()) {
                *meta = *fileMeta;
            }
            marker->setMeta(meta);
            newMarkers[fileMarker->key] = marker;
            for (std::size_t i = 0; i < frames; ++i) {
                const auto fileFrame = file->frameAt(i);
                const auto frame = chunk->frameAt(i);
                const auto from = fileFrame->markerByKey(fileMarker->key);
                const auto to = frame->markerByKey(marker->key);
                if (!from || !to) {
                    continue;
                }
                for (const auto& [cameraKey, plane] : from->projectionMap()) {
                    const auto fileCamera = fileFrame->cameraByKey(cameraKey);
                    if (!fileCamera) {
                        continue;
                    }
                    const auto match = matchMap.find(cameraMatchKey(*fileCamera->base()));
                    if (match == matchMap.end()) {
                        continue;
                    }
                    to->setProjectionByKey(match->second->key,
                                           from->projectionByKey(cameraKey, plane), plane);
                }
            }
        }

        for (const auto& fileScalebar : file->scalebars()) {
            std::shared_ptr<ScalebarBase> scalebar;
            const auto m0 = fileScalebar->point0Marker();
            const auto m1 = fileScalebar->point1Marker();
            const auto c0 = fileScalebar->point0Camera();
            const auto c1 = fileScalebar->point1Camera();
            if (m0 && m1) {
                scalebar = chunk->addMarkerScalebar(newMarkers[m0->key], newMarkers[m1->key]);
            } else if (c0 && c1) {
                const auto a = matchMap.find(cameraMatchKey(*c0));
                const auto b = matchMap.find(cameraMatchKey(*c1));
                if (a != matchMap.end() && b != matchMap.end()) {
                    scalebar = chunk->addCameraScalebar(a->second, b->second);
                }
            }
            if (!scalebar) {
                continue;
            }
            scalebar->setLabel(fileScalebar->label());
            scalebar->setReference(fileScalebar->reference());
            auto meta = std::make_shared<MetaData>();
            if (const auto fileMeta = fileScalebar->meta()) {
                *meta = *fileMeta;
            }
            scalebar->setMeta(meta);
        }
    }
    // Marker coordinates are in the file's system: take it when the file states one, and keep
    // the chunk's otherwise.
    if (hadCrs_) {
        chunk->setCrs(file->frameBase()->crs());
    }
    chunk->notifyModified(kMarkersAndScalebars);
    return true;
}

bool CameraXmlReader::importCameras(const std::string& path, Chunk* chunk) {
    utf8::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) {
        message_ = "Can't open " + path;
        return false;
    }
    return importCameras(in, chunk);
}

bool CameraXmlReader::importMarkers(const std::string& path, Chunk* chunk) {
    utf8::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) {
        message_ = "Can't open " + path;
        return false;
    }
    return importMarkers(in, chunk);
}

}  // namespace orb
