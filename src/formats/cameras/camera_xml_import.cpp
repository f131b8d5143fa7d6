// The import entry points: a file read into a temporary chunk, then carried onto the user's chunk
// camera by camera, matched by image size and label.
#include <filesystem>
#include <map>
#include <set>
#include <tuple>
#include <utility>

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
#include "foundation/input_files.h"
#include "foundation/utf8.h"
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

// The keys of the two cameras of a camera scale bar, in key order: a bar joins them either way
// round.
using CameraPair = std::pair<EntityKey, EntityKey>;

CameraPair cameraPair(const CameraBase& a, const CameraBase& b) {
    const EntityKey first = a.key;
    const EntityKey second = b.key;
    return first < second ? CameraPair{first, second} : CameraPair{second, first};
}

// What a marker import has added to the chunk so far, so that a failure can take it back.
struct ImportedMarkers {
    std::map<EntityKey, std::shared_ptr<MarkerBase>> markers;  // by the file marker's key
    KeySet scalebars;
    std::set<CameraPair> cameraPairs;  // of the camera scale bars added
};

// Adds a marker for each of the file's, with its label, reference, metadata and the projections
// on the chunk's matched cameras in the frames both chunks have. False when the chunk refuses a
// marker.
bool addFileMarkers(const Chunk& file, Chunk& chunk,
                    const std::map<CameraMatchKey, std::shared_ptr<CameraBase>>& matchMap,
                    ImportedMarkers& added) {
    const std::size_t frames = std::min(file.frameCount(), chunk.frameCount());
    for (const auto& fileMarker : file.markers()) {
        const auto marker = chunk.addMarker();
        if (!marker) {
            return false;
        }
        added.markers[fileMarker->key] = marker;
        marker->setLabel(fileMarker->label());
        marker->setReference(fileMarker->reference());
        auto meta = std::make_shared<MetaData>();
        if (const auto fileMeta = fileMarker->meta()) {
            *meta = *fileMeta;
        }
        marker->setMeta(meta);
        for (std::size_t i = 0; i < frames; ++i) {
            const auto fileFrame = file.frameAt(i);
            const auto from = fileFrame->markerByKey(fileMarker->key);
            const auto to = chunk.frameAt(i)->markerByKey(marker->key);
            if (!from || !to) {
                continue;
            }
            for (const auto& [cameraKey, plane] : from->projectionMap()) {
                const auto fileCamera = fileFrame->cameraByKey(cameraKey);
                if (!fileCamera) {
                    continue;
                }
                const auto match = matchMap.find(cameraMatchKey(*fileCamera->base()));
                if (match != matchMap.end()) {
                    to->setProjectionByKey(match->second->key,
                                           from->projectionByKey(cameraKey, plane), plane);
                }
            }
        }
    }
    return true;
}

// Adds the file's scale bars between two of its markers (now the chunk's) and between two
// matched cameras; the others are skipped.
void addFileScalebars(const Chunk& file, Chunk& chunk,
                      const std::map<CameraMatchKey, std::shared_ptr<CameraBase>>& matchMap,
                      ImportedMarkers& added) {
    for (const auto& fileScalebar : file.scalebars()) {
        std::shared_ptr<ScalebarBase> scalebar;
        const auto m0 = fileScalebar->point0Marker();
        const auto m1 = fileScalebar->point1Marker();
        const auto c0 = fileScalebar->point0Camera();
        const auto c1 = fileScalebar->point1Camera();
        if (m0 && m1) {
            const auto a = added.markers.find(m0->key);
            const auto b = added.markers.find(m1->key);
            if (a != added.markers.end() && b != added.markers.end()) {
                scalebar = chunk.addMarkerScalebar(a->second, b->second);
            }
        } else if (c0 && c1) {
            const auto a = matchMap.find(cameraMatchKey(*c0));
            const auto b = matchMap.find(cameraMatchKey(*c1));
            if (a != matchMap.end() && b != matchMap.end()) {
                scalebar = chunk.addCameraScalebar(a->second, b->second);
                if (scalebar) {
                    added.cameraPairs.insert(cameraPair(*a->second, *b->second));
                }
            }
        }
        if (!scalebar) {
            continue;
        }
        added.scalebars.insert(scalebar->key);
        scalebar->setLabel(fileScalebar->label());
        scalebar->setReference(fileScalebar->reference());
        auto meta = std::make_shared<MetaData>();
        if (const auto fileMeta = fileScalebar->meta()) {
            *meta = *fileMeta;
        }
        scalebar->setMeta(meta);
    }
}

// Takes back what a failed marker import added (the frames are loaded, so this cannot fail on
// them).
void rollBack(Chunk& chunk, const ImportedMarkers& added) {
    if (!added.scalebars.empty()) {
        chunk.removeScalebars(added.scalebars);
    }
    KeySet markers;
    for (const auto& [fileKey, marker] : added.markers) {
        markers.insert(marker->key);
    }
    if (!markers.empty()) {
        chunk.removeMarkers(markers);
    }
}

}  // namespace

std::shared_ptr<Chunk> CameraXmlReader::readFile(std::istream& in, const Chunk& target) {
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
    const auto file = readCameras(in, *chunk);
    return file && applyCameras(*file, chunk);
}

std::shared_ptr<Chunk> CameraXmlReader::readCameras(std::istream& in, const Chunk& target) {
    message_.clear();
    fileKind_ = "camera";
    auto file = readFile(in, target);
    unreadable_ = cameraNumbers_;
    return file;
}

bool CameraXmlReader::applyCameras(const Chunk& file, Chunk* chunk) {
    message_.clear();
    if (chunk == nullptr) {
        return fail("No chunk to import the cameras into");
    }
    // Match first: an import that matches nothing must change nothing.
    const auto matchMap = cameraMatchMap(*chunk);
    std::vector<std::pair<std::shared_ptr<CameraBase>, std::shared_ptr<CameraBase>>> matches;
    for (const auto& fileCamera : file.cameras()) {
        const auto found = matchMap.find(cameraMatchKey(*fileCamera));
        if (found != matchMap.end()) {
            matches.emplace_back(fileCamera, found->second);
        }
    }
    if (matches.empty()) {
        return fail(file.cameraCount() == 0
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
    for (const auto& fileSensor : file.sensors()) {
        const auto wanted = newSensors.find(fileSensor->key);
        if (wanted == newSensors.end()) {
            continue;
        }
        const auto sensor = chunk->addSensor();
        if (!sensor) {
            // Nothing else has changed yet: take back the sensors already added.
            KeySet added;
            for (const auto& [fileKey, made] : newSensors) {
                if (made) {
                    added.insert(made->key);
                }
            }
            if (!added.empty()) {
                chunk->removeSensors(added);
            }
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
        // A reference whose location was no number is not the file's: the camera keeps its own.
        if (unreadReferences_.count(fileCamera->key) == 0) {
            camera->setReference(fileCamera->reference());
        }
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

    const FrameBase& fileBase = *file.frameBase();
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
    fileKind_ = "marker";
    const auto file = readFile(in, *chunk);
    if (!file) {
        return false;
    }
    unreadable_ = markerNumbers_;
    if (file->markerCount() == 0) {
        return fail("The marker file holds no markers");
    }
    // The whole file is read. The chunk's frames are loaded before anything changes (a frame
    // that cannot be read throws here), then the file's markers and scale bars are added beside
    // the chunk's, and only once all of them are in do the old ones go: a failure on the way
    // takes back what was added and leaves the chunk's markers as they were.
    (void)chunk->frames();
    {
        const NotificationBlock<Chunk> block(*chunk);
        const auto matchMap = cameraMatchMap(*chunk);
        const KeySet oldMarkers = chunk->markerKeys();
        const KeySet oldScalebars = chunk->scalebarKeys();
        ImportedMarkers added;
        try {
            if (!addFileMarkers(*file, *chunk, matchMap, added)) {
                rollBack(*chunk, added);
                return fail("A marker cannot be added to the chunk");
            }
            addFileScalebars(*file, *chunk, matchMap, added);
        } catch (...) {
            rollBack(*chunk, added);
            throw;
        }
        // The chunk's camera scale bars that join the cameras of one of the file's are replaced
        // by it: importing a file twice leaves one set. Its other camera scale bars stay.
        KeySet replaced;
        for (const auto& bar : chunk->scalebars()) {
            const auto c0 = bar->point0Camera();
            const auto c1 = bar->point1Camera();
            if (c0 && c1 && oldScalebars.count(bar->key) != 0 &&
                added.cameraPairs.count(cameraPair(*c0, *c1)) != 0) {
                replaced.insert(bar->key);
            }
        }
        if (!replaced.empty()) {
            chunk->removeScalebars(replaced);
        }
        // Removes the scale bars that end on the old markers too.
        if (!oldMarkers.empty()) {
            chunk->removeMarkers(oldMarkers);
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
    message_ = nonRegularFileMessage(path);
    if (!message_.empty()) {
        return false;
    }
    utf8::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) {
        message_ = "Can't open " + path;
        return false;
    }
    return importCameras(in, chunk);
}

bool CameraXmlReader::importMarkers(const std::string& path, Chunk* chunk) {
    message_ = nonRegularFileMessage(path);
    if (!message_.empty()) {
        return false;
    }
    // A file past the text limit is refused by its size, before any of it is parsed.
    std::error_code error;
    const std::uintmax_t size =
        std::filesystem::file_size(std::filesystem::path(utf8::encodeName(path)), error);
    if (!error && size > kMarkerFileLimits.maxTextBytes) {
        message_ = inputLimitMessage("the file", kMarkerFileLimits.maxTextBytes);
        return false;
    }
    // A photo or an archive chosen by mistake: said as such, not as what the XML parser makes
    // of its first bytes.
    if (isBinaryHead(fileHead(path))) {
        message_ = "The marker file is no XML text: it holds binary data";
        return false;
    }
    utf8::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) {
        message_ = "Can't open " + path;
        return false;
    }
    limits = kMarkerFileLimits;
    return importMarkers(in, chunk);
}

}  // namespace orb
