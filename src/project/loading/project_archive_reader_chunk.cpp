// The chunk element of doc.xml with its settings, frames, tie points, models and the ground
// control of older files.

#include <cstdint>
#include <stdexcept>

#include "crs/coordinate_system.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "foundation/angles.h"
#include "foundation/text_form.h"
#include "numeric/rotation.h"
#include "project/archive/project_xml_elements.h"
#include "project/loading/internal/orz_failure.h"
#include "project/loading/internal/orz_numbers.h"
#include "project/loading/project_archive_reader.h"

namespace orb {

namespace {

using internal::fail;
using internal::readXyz;
using internal::readYpr;
using internal::realAttribute;

// The leading hexadecimal digits of the text as a number; 0 when it begins with none.
std::uint32_t leadingHex(const std::string& text) {
    std::uint32_t v = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        // Each digit moves the earlier ones up by four bits. The caller passes six characters, so
        // the value stays within 24 bits; the loop itself sets no limit, and from the ninth digit
        // on the highest ones drop out of the unsigned value.
        v = v * 16 + static_cast<std::uint32_t>(digit);
    }
    return v;
}

}  // namespace

// Sends each child element to its reader in the order of the file, with older element names
// handled beside the current ones. The order matters because readers look up what earlier elements
// left in the maps: cameras look for sensors, projections for cameras and markers, ground control
// for cameras, markers and scale bars. The steps after the loop depend on several elements at once
// and so cannot move into it.
void ProjectArchiveReader::readChunk(const Node& element, const std::shared_ptr<Chunk>& chunk) {
    // Ids are looked up within one chunk. Entries left from a chunk read before would let a
    // sensor_id or marker_id of this one reach an object of the other.
    sensorById.clear();
    cameraById.clear();
    markerById.clear();
    scalebarById.clear();
    if (element->hasAttribute("label")) {
        chunk->setLabel(element->attribute("label"));
    }
    chunk->setEnabled(parseBool(element->attribute("enabled", "true")));
    if (parseBool(element->attribute("active", "false"))) {
        activeChunk = chunk;
    }
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        const std::string& name = child->name;
        if (name == "sensors") {
            readSensors(child, chunk);
        } else if (name == "stations") {
            readStations(child, chunk);
        } else if (name == "cameras") {
            readCameras(child, chunk);
        } else if (name == "photo_set") {
            readLegacyCameras(child, chunk);
        } else if (name == "structure" || name == "point_cloud") {
            readLegacyPointCloud(child, chunk);
        } else if (name == "markers") {
            readMarkers(child, chunk);
        } else if (name == "scalebars") {
            readScalebars(child, chunk);
        } else if (name == "frames") {
            readFrames(child, chunk);
        } else if (name == "depth_maps") {
            readDepthMapsFrames(child, chunk);
        } else if (name == "dense_cloud") {
            readDenseCloudFrames(child, chunk);
        } else if (name == "model") {
            readModels(child, chunk);
        } else if (name == "ground_control") {
            readSettings(child, chunk);
        } else if (name == "transform") {
            // A T child selects the form that readCoordinateSystem handles. Without it the element
            // has to yield a ChunkTransform, and an unreadable one leaves the chunk's transform
            // alone.
            if (child->hasChild("T")) {
                readCoordinateSystem(child, chunk);
            } else {
                ChunkTransform transform;
                if (readTransform(child, transform)) {
                    chunk->setTransform(transform);
                }
            }
        } else if (name == "reference") {
            if (child->hasChild("crs") || child->hasChild("T")) {
                readCoordinateSystem(child, chunk);
            } else {
                CoordinateSystem crs;
                if (readCrsParams(child, crs)) {
                    chunk->setCrs(crs);
                }
            }
        } else if (name == "region") {
            Region region;
            readRegion(child, region);
            chunk->setRegion(region);
        } else if (name == "settings") {
            readChunkSettings(child, chunk);
        } else if (name == "meta") {
            if (const auto meta = chunk->meta()) {
                readProperties(child, *meta);
            }
        }
    }

    // Older files keep the depth map parameters in the chunk; they belong to the depth maps.
    const auto meta = chunk->meta();
    // Runs after the loop because the meta element can stand before or after the depth maps. Each
    // frame with a depth map entry gets its own copy of the three keys, which replaces a value the
    // entry already has. The keys leave the chunk in a separate loop, since removing them sooner
    // would leave nothing for the next frame.
    if (meta && meta->containsPrefix("depth")) {
        static const char* const kKeys[] = {"depth/depth_downscale", "depth/depth_filter_mode",
                                            "depth/duration"};
        for (const auto& frame : chunk->frames()) {
            const auto entry = depthMapsOf(frame);
            if (!entry) {
                continue;
            }
            for (const char* key : kKeys) {
                if (meta->contains(key)) {
                    entry->properties[key] = meta->value(key, "");
                }
            }
        }
        for (const char* key : kKeys) {
            meta->remove(key);
        }
    }
    // The test waits for the end of the loop, as the transform and the coordinate system can come
    // from separate elements in either order. A valid system from the file stays in place.
    if (hasCompleteTransform(chunk.get()) && !chunk->frameBase()->crs().isValid()) {
        chunk->setCrs(CoordinateSystem("LOCAL"));
    }
    // Cameras, markers and scale bars keep the order the file lists them in, the chunk's order
    // when it was saved: sorted by label here, a renamed camera would move on every reopen.
}

// Takes settings from two sources: plain values, which readMeta first gathers into a map, and
// child elements for the camera shift, the cir calibration and the color transform. A setting that
// is absent leads to no setter call, so the chunk keeps what it has.
void ProjectArchiveReader::readChunkSettings(const Node& element,
                                             const std::shared_ptr<Chunk>& chunk) {
    std::map<std::string, std::string> entries;
    readMeta(element, entries);
    const auto has = [&](const char* key) { return entries.count(key) != 0; };
    // The [] of a map adds an empty entry for a missing key, and has would then report that key as
    // present. So call has for a key before real.
    const auto real = [&](const char* key) { return fromString<double>(entries[key]); };

    if (has("master_channel")) {
        chunk->setMasterChannel(fromString<int>(entries["master_channel"]));
    }
    if (has("image_brightness")) {
        chunk->setImageBrightness(real("image_brightness"));
    }
    Accuracies acc = chunk->frameBase()->accuracies();
    const Accuracies before = acc;
    ProjectXmlElements::applyAccuracySettings(entries, acc);
    // The setter is called when a value really differs, so settings without accuracies cause no
    // change here. This is why a copy is taken before applyAccuracySettings writes into acc.
    if (!(acc == before)) {
        chunk->setAccuracies(acc);
    }

    if (const Node shift = element->findChild("camera_shift")) {
        // The antenna reference is the inverse of the rigid motion the shift describes.
        Matrix3x3 r;
        // For a rotation the inverse equals the transpose, so no general inversion is needed. The
        // offset is passed on as read, without being turned or negated here.
        transpose(ypr2mat(readYpr(shift)), r);
        ProjectXmlElements::setAntennaReferences(*chunk, r, readXyz(shift));
    }
    if (const Node cirElement = element->findChild("cir_calibration")) {
        auto cir = std::make_shared<CirCalibration>();
        cir->reset();
        cir->enabled = parseBool(cirElement->attribute("enabled", "true"));
        if (const Node coeffs = cirElement->findChild("coeffs")) {
            Matrix3x3 values = Matrix3x3::identity();
            // Numbers read before an unreadable one are kept in row order; the rest stay as the
            // identity gives them.
            std::vector<double> list;
            fromString(coeffs->text, list);
            // If the text holds just the numbers 2 0 0, the first row becomes 2 0 0 and the others
            // stay 0 1 0 and 0 0 1. Numbers after the ninth are ignored, which keeps the index
            // inside the matrix.
            for (std::size_t k = 0; k < list.size() && k < 9; ++k) {
                values[static_cast<int>(k)] = list[k];
            }
            cir->coeffs = values;
        }
        chunk->setCirCalibration(cir);
    }
    if (const Node ct = element->findChild("color_transform")) {
        auto transform = std::make_shared<ColorTransform>();
        transform->reset();
        transform->enabled = parseBool(ct->attribute("enabled", "true"));
        if (const Node formula = ct->findChild("formula")) {
            // Without a formula element the formula and the levels stay as reset left them. With
            // one, missing levels mean the range from 0 to 1.
            transform->formula = formula->text;
            transform->levelMin = fromString<double>(formula->attribute("level_min", "0"));
            transform->levelMax = fromString<double>(formula->attribute("level_max", "1"));
        }
        if (const Node ramp = ct->findChild("color_ramp")) {
            std::vector<PaletteStop> stops;
            transform->interpolation = parseBool(ramp->attribute("interpolate", "true"));
            for (const Node& entry : ramp->children("entry")) {
                const float value = fromString<float>(entry->attribute("value"));
                const std::string colour = entry->attribute("color");
                // A stop is taken when its color is # followed by six characters; one of another
                // length or start is dropped and the rest are kept. The shifts below count on this
                // length, with two digits for each of red, green and blue.
                if (colour.size() != 7 || colour[0] != '#') {
                    continue;
                }
                // For #ff8000 v is 0xff8000: shifted by 16 it gives 255 for red, shifted by 8 and
                // masked it gives 128 for green, and the low byte gives 0 for blue.
                const std::uint32_t v = leadingHex(colour.substr(1));
                PaletteStop stop;
                stop.value = value;
                stop.red = static_cast<std::uint8_t>((v >> 16) & 0xff);
                stop.green = static_cast<std::uint8_t>((v >> 8) & 0xff);
                stop.blue = static_cast<std::uint8_t>(v & 0xff);
                stops.push_back(stop);
            }
            transform->palette = stops;
        }
        chunk->setRasterTransform(transform);
    }
}

void ProjectArchiveReader::readFrames(const Node& element, const std::shared_ptr<Chunk>& chunk) {
    if (element->hasAttribute("next_id")) {
        chunk->setNextFrameKey(fromString<int>(element->attribute("next_id")));
    }
    for (const Node& child : element->children("frame")) {
        readFrame(child, chunk);
    }
}

// Adds the frame first, then passes its children to readers that work on that frame. Its markers
// refer to markers of the chunk through markerById, so the chunk's must have been read by then.
// Models and shapes are not loaded here: their paths wait in the pending lists together with the
// frame.
void ProjectArchiveReader::readFrame(const Node& element, const std::shared_ptr<Chunk>& chunk) {
    const int id = fromString<int>(element->attribute("id", "-1"));
    checkGrowth(*chunk, 1, 0);
    const auto frame = id == -1 ? chunk->addFrame() : chunk->addFrameWithKey(id);
    if (!frame) {
        fail("Duplicate frame id");
    }
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        const std::string& name = child->name;
        if (name == "cameras") {
            readFrameCameras(child, frame);
        } else if (name == "markers") {
            readFrameMarkers(child, frame);
        } else if (name == "masks") {
            readMasks(child, frame);
        } else if (name == "thumbnails") {
            readThumbnails(child, frame);
        } else if (name == "point_cloud") {
            readPointCloud(child, frame);
        } else if (name == "depth_maps") {
            readDepthMaps(child, frame);
        } else if (name == "dense_cloud") {
            readDenseCloud(child, frame);
        } else if (name == "model") {
            ModelEntry entry;
            entry.frame = frame;
            readModel(child, entry);
            // Within a frame a model element has to name a mesh, whereas readModels lets one
            // without a mesh pass. The test must stand before the move, which empties the entry.
            if (entry.meshPath.empty()) {
                fail("Empty model path");
            }
            pendingModels.push_back(std::move(entry));
        } else if (name == "shapes") {
            // A second element of one frame replaces the first, as a second model does.
            const std::string path = child->attribute("path");
            if (!path.empty()) {
                pendingShapes.emplace_back(frame, path);
            }
        }
    }
}

namespace {

// The "projections" child of a tie point element: the member of one camera plane. The camera must
// have been read before (a projection of an unknown camera could not be attached to anything).
void readProjections(const ProjectArchiveReader::Node& child,
                     const std::map<int, std::shared_ptr<CameraBase>>& cameraById, bool withPlane,
                     ProjectArchiveReader::PointCloudEntry& entry) {
    // photo_id is preferred to camera_id, as in readMarker. The path is stored under the key of
    // the camera object, not the id in the file, together with the plane, so a second element for
    // the same pair replaces the first. When withPlane is false the plane is 0 whatever the
    // element says.
    const std::string path = child->attribute("path");
    const std::string cameraId = child->attribute("camera_id", "-1");
    const int photoId = fromString<int>(child->attribute("photo_id", cameraId));
    const int plane = withPlane ? fromString<int>(child->attribute("plane", "0")) : 0;
    const auto it = cameraById.find(photoId);
    if (it == cameraById.end() || !it->second) {
        throw std::runtime_error("Invalid camera id");
    }
    entry.projections[{static_cast<std::uint32_t>(it->second->key), plane}] = path;
}

}  // namespace

// Gathers the paths of a frame's tie points and queues them as one entry. Nothing is queued unless
// tracks or points give a path, so an element with projections alone has no effect. Points with a
// group_id are passed over, since they would otherwise overwrite pointsPath.
void ProjectArchiveReader::readPointCloud(const Node& element,
                                          const std::shared_ptr<Frame>& frame) {
    PointCloudEntry entry;
    entry.frame = frame;
    entry.chunk = frame->chunk();
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        const std::string& name = child->name;
        if (name == "tracks") {
            entry.tracksPath = child->attribute("path");
        } else if (name == "points") {
            if (!child->hasAttribute("group_id")) {
                entry.pointsPath = child->attribute("path");
            }
        } else if (name == "projections") {
            readProjections(child, cameraById, true, entry);
        } else if (name == "meta") {
            readProperties(child, entry.properties);
        }
    }
    if (!entry.tracksPath.empty() || !entry.pointsPath.empty()) {
        pendingPointClouds.push_back(std::move(entry));
    }
}

// Handles tie points that stand in the chunk and not in a frame, so the entry gets the chunk while
// its frame is not set here. It differs from readPointCloud in two more ways: camera children are
// read as well, and projections go to plane 0.
void ProjectArchiveReader::readLegacyPointCloud(const Node& element,
                                                const std::shared_ptr<Chunk>& chunk) {
    PointCloudEntry entry;
    entry.chunk = chunk;
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        const std::string& name = child->name;
        if (name == "camera") {
            readPhotoSetCamera(child, entry);
        } else if (name == "tracks") {
            entry.tracksPath = child->attribute("path");
        } else if (name == "points") {
            if (!child->hasAttribute("group_id")) {
                entry.pointsPath = child->attribute("path");
            }
        } else if (name == "projections") {
            readProjections(child, cameraById, false, entry);
        } else if (name == "meta") {
            readProperties(child, entry.properties);
        }
    }
    if (!entry.tracksPath.empty() || !entry.pointsPath.empty()) {
        pendingPointClouds.push_back(std::move(entry));
    }
}

// Accepts two layouts. A mesh directly in the element makes one model for frame 0, and frame
// children are then not looked at. Otherwise each frame child can hold the model of the frame at
// its position.
void ProjectArchiveReader::readModels(const Node& element, const std::shared_ptr<Chunk>& chunk) {
    ModelEntry own;
    readModel(element, own);
    if (!own.meshPath.empty()) {
        own.frame = chunk ? frameAt(chunk, 0) : nullptr;
        pendingModels.push_back(std::move(own));
        return;
    }
    std::uint64_t j = 0;
    for (const Node& child : element->children("frame")) {
        ModelEntry entry;
        readModel(child, entry);
        if (!entry.meshPath.empty()) {
            entry.frame = chunk ? frameAt(chunk, j) : nullptr;
            pendingModels.push_back(std::move(entry));
        }
        // Children without a mesh are counted too, so that the position still matches the frame.
        // If the first of two children has no mesh, the second must go to frame 1 and not to frame
        // 0.
        ++j;
    }
}

// Takes the coordinate system, the accuracies and the reference records from one element. LOCAL is
// set first as the fallback, and a system read from a child replaces it; with several, the last
// readable one stays. Records find their objects by id, so they reach those read before this
// element.
void ProjectArchiveReader::readSettings(const Node& element, const std::shared_ptr<Chunk>& chunk) {
    chunk->setCrs(CoordinateSystem("LOCAL"));
    Accuracies acc = chunk->frameBase()->accuracies();
    const Accuracies before = acc;
    // Serves both the param and the settings children. One number fills all three axes for cameras
    // and markers, so 0.5 becomes 0.5, 0.5, 0.5, and an unknown key changes nothing. The values
    // collect in acc and reach the chunk after the loop.
    const auto applyAccuracy = [&acc](const std::string& key, const std::string& text) {
        const double v = fromString<double>(text);
        if (key == "accuracy_tiepoints") {
            acc.tiepoints = v;
        } else if (key == "accuracy_cameras") {
            acc.cameras = {v, v, v};
        } else if (key == "accuracy_markers") {
            acc.markers = {v, v, v};
        } else if (key == "accuracy_scalebars") {
            acc.scalebars = v;
        } else if (key == "accuracy_projections") {
            acc.projections = v;
        }
    };
    for (std::size_t i = 0; i < element->childCount(); ++i) {
        const Node child = element->child(i);
        const std::string& name = child->name;
        if (name == "crs" || name == "reference") {
            CoordinateSystem crs;
            if (readCrsParams(child, crs)) {
                chunk->setCrs(crs);
            }
        } else if (name == "record") {
            const std::string photoId = child->attribute("photo_id", "-1");
            // Here camera_id comes first and photo_id is the fallback, so camera_id 5 with
            // photo_id 2 means camera 5. The three lookups below are independent, so one record
            // can serve a camera, a marker and a scale bar at once. An id that is not found is
            // skipped and does not fail.
            const int cameraId = fromString<int>(child->attribute("camera_id", photoId));
            const int markerId = fromString<int>(child->attribute("marker_id", "-1"));
            const int scalebarId = fromString<int>(child->attribute("scalebar_id", "-1"));
            const bool enabled = parseBool(child->attribute("enabled", "true"));
            const bool hasDistance = child->hasAttribute("d");
            const double distance = hasDistance ? realAttribute(child, "d") : 0;
            const bool hasLocation =
                child->hasAttribute("x") || child->hasAttribute("y") || child->hasAttribute("z");
            const vector3<double> location = hasLocation ? readXyz(child) : vector3<double>();
            const bool hasRotation = child->hasAttribute("yaw") || child->hasAttribute("pitch") ||
                                     child->hasAttribute("roll");
            const vector3<double> rotation = hasRotation ? readYpr(child) : vector3<double>();
            if (cameraId >= 0) {
                const auto it = cameraById.find(cameraId);
                if (it != cameraById.end() && it->second) {
                    CameraReference ref;
                    ref.accuracy = {};
                    ref.accuracy_ypr = {};
                    ref.location = location;
                    ref.hasLocation = hasLocation;
                    // A record with x and y but no z has a location without an altitude, so !true
                    // || false gives false. Without coordinates the flag is true, the same rule as
                    // in readCamera.
                    ref.hasAltitude = !hasLocation || child->hasAttribute("z");
                    ref.rotation = rotation;
                    ref.hasRotation = hasRotation;
                    ref.enabled = enabled;
                    it->second->setReference(ref);
                }
            }
            if (markerId >= 0) {
                const auto it = markerById.find(markerId);
                if (it != markerById.end() && it->second) {
                    MarkerReference ref;
                    ref.location = location;
                    ref.hasLocation = hasLocation;
                    ref.enabled = enabled;
                    it->second->setReference(ref);
                }
            }
            if (scalebarId >= 0) {
                const auto it = scalebarById.find(scalebarId);
                if (it != scalebarById.end() && it->second) {
                    ScalebarReference ref;
                    ref.distance = distance;
                    ref.hasDistance = hasDistance;
                    ref.enabled = enabled;
                    it->second->setReference(ref);
                }
            }
        } else if (name == "param") {
            const std::string key = child->attribute("name");
            const std::string value = child->attribute("value");
            if (key == "projectionWKT") {
                CoordinateSystem crs;
                // A text that init does not accept leaves the system set earlier, which is LOCAL
                // if no other child has given one.
                if (crs.init(value)) {
                    chunk->setCrs(crs);
                }
            } else {
                applyAccuracy(key, value);
            }
        } else if (name == "camera") {
            // A = diag(1, -1, -1) R^T: the first row of A is the first column of R, the others
            // the negated second and third columns.
            const Matrix3x3 r = ypr2mat(readYpr(child));
            Matrix3x3 a;
            // Swapping the indexes makes the transpose and the minus signs apply the diagonal. If
            // r is the identity, a becomes diag(1, -1, -1).
            for (int j = 0; j < 3; ++j) {
                a(0, j) = r(j, 0);
                a(1, j) = -r(j, 1);
                a(2, j) = -r(j, 2);
            }
            ProjectXmlElements::setAntennaReferences(*chunk, a, readXyz(child));
        } else if (name == "settings") {
            std::map<std::string, std::string> map;
            readMeta(child, map);
            // Keys absent from the map are left out, because an empty text passed to applyAccuracy
            // would still set the accuracy.
            for (const char* key : {"accuracy_tiepoints", "accuracy_cameras", "accuracy_markers",
                                    "accuracy_scalebars", "accuracy_projections"}) {
                const auto it = map.find(key);
                if (it != map.end()) {
                    applyAccuracy(key, it->second);
                }
            }
        }
    }
    if (!(acc == before)) {
        chunk->setAccuracies(acc);
    }
}

}  // namespace orb
