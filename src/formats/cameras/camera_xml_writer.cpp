// The writer of the camera exchange file: the document, the chunk element and its sections in
// the layout of each target version.
#include <cmath>
#include <ostream>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "formats/cameras/camera_xml.h"
#include "formats/cameras/internal/camera_xml_names.h"
#include "foundation/text_form.h"
#include "project/archive/project_xml_elements.h"

namespace orb {

namespace {

using internal::ExchangeElements;

// Version positions: 0 "0.8.5", 1 "0.9.0", 2 "0.9.1", 3 "1.0.0", 4 "1.1.0", 5 "1.2.0".
constexpr const char* kWriterVersions[] = {"0.8.5", "0.9.0", "0.9.1", "1.0.0", "1.1.0", "1.2.0"};
// These names, and the plain 0 used for "0.8.5", are positions in kWriterVersions. A version
// inserted into the middle of that list shifts the positions after it, so the constants and the
// comparisons with level_ have to move with it.
constexpr int kVersion090 = 1;
constexpr int kVersion091 = 2;

// Matches the whole text only: "0.9.1" gives 2, while "0.9" or an empty string falls through to
// -1. The loop bound has to stay equal to the length of kWriterVersions.
int versionLevel(const std::string& version) {
    for (int i = 0; i < 6; ++i) {
        if (version == kWriterVersions[i]) {
            return i;
        }
    }
    return -1;
}

void setFloatXY(XMLDocument::Node& location, const MarkerProjection& projection) {
    location.setAttribute("x", toString(projection.coord.x));
    location.setAttribute("y", toString(projection.coord.y));
}

}  // namespace

// Begins at kCameraXmlVersion. An older layout has to be chosen with setVersion before an export
// call, because the version text and the level are read while the tree is being built.
CameraXmlWriter::CameraXmlWriter() : targetVersion_(kCameraXmlVersion) {}

bool CameraXmlWriter::isKnownVersion(const std::string& version) {
    return versionLevel(version) >= 0;
}

// Text and level change together: the text goes into the root's version attribute, the level picks
// the sections and their shape. An unknown version returns false and leaves the earlier target in
// force.
bool CameraXmlWriter::setVersion(const std::string& version) {
    const int level = versionLevel(version);
    if (level < 0) {
        return false;
    }
    targetVersion_ = version;
    level_ = level;
    return true;
}

// Translates an entity key into the id written to the file. A key missing from the table is
// written as it is, so fillIds has to run first, or else every id would come out as a raw key.
std::uint32_t CameraXmlWriter::id(const std::map<std::uint32_t, std::uint32_t>& table,
                                  std::uint32_t key) const {
    const auto found = table.find(key);
    return found == table.end() ? key : found->second;
}

// The current layout writes entity keys as ids; older layouts number each kind from 0 in the
// chunk's order. Sensors with keys 3 and 7 are written as 3 and 7, or as 0 and 1. Every cross
// reference goes through these tables, so both ends of a link agree.
void CameraXmlWriter::fillIds(const Chunk& chunk) {
    auto fill = [this](auto& table, const auto& entities) {
        // The writer can be used for several exports, so entries of an earlier chunk must go
        // before the new ones are added.
        table.clear();
        std::uint32_t index = 0;
        for (const auto& entity : entities) {
            table[entity->key] = current() ? entity->key : index;
            ++index;
        }
    };
    fill(sensorIds_, chunk.sensors());
    fill(groupIds_, chunk.cameraGroups());
    fill(cameraIds_, chunk.cameras());
    fill(markerIds_, chunk.markers());
    fill(scalebarIds_, chunk.scalebars());
    // Frames are listed here as bare keys, not as objects with a key member, so the lambda above
    // can't take them and its numbering is repeated.
    frameIds_.clear();
    std::uint32_t index = 0;
    for (const EntityKey key : chunk.frameKeyList()) {
        frameIds_[key] = current() ? key : index;
        ++index;
    }
}

// Serves the stream exports. The path exports build the same tree themselves and let the
// XMLDocument save it, so a change to the root element has to be made in all three places.
std::string CameraXmlWriter::documentText(const Chunk& chunk) {
    XMLDocument document("document");
    document.root->setAttribute("version", targetVersion_);
    writeChunk(*document.root, chunk);
    return document.toString();
}

// Fills the id tables, then adds the sections in file order. The include flags choose the content
// and level_ the layout; each export function sets the flags before coming here.
void CameraXmlWriter::writeChunk(Node& document, const Chunk& chunk) {
    fillIds(chunk);
    const auto element = document.addChild("chunk");
    // Calibrations move with the version. "0.8.5" has only a photo_set, with the calibrations
    // inside each photo; "0.9.0" has cameras that carry them; from "0.9.1" on they sit in a
    // sensors section that the cameras refer to by id.
    if (level_ == 0) {
        (void)writePhoto(*element, chunk);  // false only for a chunk without frames
    }
    if (level_ >= kVersion091) {
        writeSensors(*element, chunk);
    }
    if (level_ >= kVersion090) {
        writeCameras(*element, chunk);
    }
    // Kept for two uses: the marker list here and, in the current layout, the frames section
    // further down that holds the projections of those markers.
    const bool markers = includeMarkers && chunk.markerCount() > 0;
    if (markers) {
        writeMarkers(*element, chunk);
    }
    if (includeScalebars && chunk.scalebarCount() > 0) {
        writeScalebars(*element, chunk);
    }
    // Older layouts gather all reference values and accuracies in one ground_control element. The
    // current one spreads them over the camera, marker and scalebar elements and a settings
    // element at the end.
    if (!current() && includeReference) {
        (void)writeSettings(*element, chunk);  // false only when there is nothing to write
    }
    if (current() && markers) {
        writeFrames(*element, chunk);
    }
    // All that follows places the chunk in space: transform, coordinate system, region and
    // settings. Without references the chunk element ends here.
    if (!includeReference) {
        return;
    }
    const FrameBase& base = *chunk.frameBase();
    const ChunkTransform transform = base.transform();
    // One known part is enough. The current layout can write the parts by themselves, the older
    // ones get the combined matrix.
    if (transform.hasRotation || transform.hasTranslation || transform.hasScale) {
        if (current()) {
            ExchangeElements::writeTransform(*element, transform);
        } else {
            ExchangeElements::writeMatrixTransform(*element, transform.matrix());
        }
    }
    const CoordinateSystem crs = base.crs();
    // The conditional binds last, so the three tests joined by && belong to the older layouts
    // alone. They name a system only if the transform is complete and the system is not local; the
    // current layout writes any valid one.
    if (current() ? crs.isValid() : transform.isComplete() && crs.isValid() && !crs.isLocal()) {
        element->addChild("reference", crs.wkt());
    }
    const Region region = base.region();
    // A region whose three sizes are all zero counts as unset and is skipped. One size that is
    // nonzero or NaN is enough to have it written.
    if (region.size.x != 0 || region.size.y != 0 || region.size.z != 0 ||
        std::isnan(region.size.x) || std::isnan(region.size.y) || std::isnan(region.size.z)) {
        ExchangeElements::writeRegion(*element, region);
    }
    if (current()) {
        writeChunkSettings(*element, chunk);
    }
}

// The name and value pair shared by several sections. Only the element's own name differs: "param"
// in the "0.8.5" layout, "property" in the later ones.
void CameraXmlWriter::writeParam(Node& parent, const std::string& element, const std::string& name,
                                 const std::string& value) {
    const auto node = parent.addChild(element);
    node->setAttribute("name", name);
    node->setAttribute("value", value);
}

// Used by the "0.8.5" ground_control only; later layouts put the WKT straight into a reference
// element. Each half is left out when empty, so a system without an authority code is described by
// its WKT alone.
void CameraXmlWriter::writeCrs(Node& parent, const CoordinateSystem& crs) {
    const auto node = parent.addChild("crs");
    const std::string authority = crs.authority();
    if (!authority.empty()) {
        writeParam(*node, "param", "epsg_crs_code", authority);
    }
    const std::string wkt = crs.wkt();
    if (!wkt.empty()) {
        writeParam(*node, "param", "wkt_crs_code", wkt);
    }
}

// Turns the model's centre-based calibration into the corner-based form of the file. It is shared
// by sensors, cameras and photos, and the class word tells apart two calibrations under the same
// parent.
void CameraXmlWriter::writeCalibration(Node& parent, const Calibration& c,
                                       const std::string& calibrationClass) {
    const auto node = parent.addChild("calibration");
    const std::string word = internal::cameraTypeWord(c.type);
    // In "0.9.0" the type stands on the camera's projection element instead, and "0.8.5" gets
    // none. An empty word means the type has no name in the file, so the attribute is dropped.
    if (level_ > kVersion090 && !word.empty()) {
        node->setAttribute("type", word);
    }
    if (!calibrationClass.empty()) {
        node->setAttribute("class", calibrationClass);
    }
    // "0.9.0" holds the size as two child elements and later versions as attributes of one
    // resolution element. "0.8.5" gets nothing here, since writePhoto puts the size into the
    // photo's meta entries.
    if (level_ == kVersion090) {
        node->addChild("width", toString(static_cast<unsigned long long>(c.width)));
        node->addChild("height", toString(static_cast<unsigned long long>(c.height)));
    } else if (level_ > kVersion090) {
        const auto resolution = node->addChild("resolution");
        resolution->setAttribute("width", toString(static_cast<unsigned long long>(c.width)));
        resolution->setAttribute("height", toString(static_cast<unsigned long long>(c.height)));
    }
    // The model keeps one focal length and b1, the surplus of the x direction: f = 3000 and b1 = 2
    // give fx 3002 and fy 3000.
    node->addChild("fx", toString(c.f + c.b1));
    node->addChild("fy", toString(c.f));
    // The model's principal point is an offset from the image centre, the file's is measured from
    // the corner. With a width of 4000, cx = 12.5 is written as 2012.5.
    node->addChild("cx", toString(static_cast<double>(c.width) * 0.5 + c.cx));
    node->addChild("cy", toString(static_cast<double>(c.height) * 0.5 + c.cy));
    // The corner form keeps the tangential terms in the other order.
    const std::pair<const char*, double> terms[] = {
        {"skew", c.b2}, {"k1", c.k1}, {"k2", c.k2}, {"k3", c.k3}, {"k4", c.k4}, {"p1", c.p2},
        {"p2", c.p1},   {"p3", c.p3}, {"p4", c.p4}, {"s1", c.s1}, {"s2", c.s2}};
    // Zero terms are left out, so a missing element stands for 0, while NaN is still written. With
    // p1 = 0.001 and p2 = 0 in the model, the file holds p2 = 0.001 and no p1.
    for (const auto& [name, value] : terms) {
        if (value != 0 || std::isnan(value)) {
            node->addChild(name, toString(value));
        }
    }
}

// A sensor with one plane holds its data directly in the sensor element; with two or more, each
// plane gets a plane child of the same shape. Only id and label always belong to the sensor
// itself.
void CameraXmlWriter::writeSensors(Node& chunkElement, const Chunk& chunk) {
    const auto sensors = chunkElement.addChild("sensors");
    for (const auto& sensor : chunk.sensors()) {
        const auto element = sensors->addChild("sensor");
        element->setAttribute("id", toString(id(sensorIds_, sensor->key)));
        element->setAttribute("label", sensor->label());
        const int planes = sensor->planeCount();
        // A sensor that reports no planes still gets one pass, for plane 0, so its type, size and
        // calibrations aren't lost.
        for (int plane = 0; plane < std::max(planes, 1); ++plane) {
            // The reference may outlive the temporary pointer that addChild returns, because the
            // tree holds on to the new child.
            Node& node = planes < 2 ? *element : *element->addChild("plane");
            const Calibration::Type type = sensor->type(plane);
            const std::string word = internal::cameraTypeWord(type);
            if (!word.empty()) {
                node.setAttribute("type", word);
            }
            // The size is written only when both sides are known; one zero side drops the whole
            // element.
            if (sensor->width(plane) != 0 && sensor->height(plane) != 0) {
                const auto resolution = node.addChild("resolution");
                resolution->setAttribute(
                    "width", toString(static_cast<unsigned long long>(sensor->width(plane))));
                resolution->setAttribute(
                    "height", toString(static_cast<unsigned long long>(sensor->height(plane))));
            }
            // A marker export needs the sensors only as targets for the cameras' sensor_id, so
            // type and size are enough and the calibrations are skipped.
            if (!includeCameraDetails) {
                continue;
            }
            // Pixel size and focal length are given for these two projection types only. Each zero
            // value counts as unknown and is left out on its own, whereas the fixed flag is
            // written either way.
            if (type == Calibration::frame || type == Calibration::fisheye) {
                const auto [pw, ph] = sensor->pixelSize(plane);
                const double focal = sensor->focalLength(plane);
                if (pw != 0) {
                    writeParam(node, "property", "pixel_width", toString(pw));
                }
                if (ph != 0) {
                    writeParam(node, "property", "pixel_height", toString(ph));
                }
                if (focal != 0) {
                    writeParam(node, "property", "focal_length", toString(focal));
                }
                writeParam(node, "property", "fixed", toString(sensor->isFixed(plane)));
            }
            // Both calibrations may be present side by side: "initial" is the one set by the user,
            // "adjusted" the sensor's own. In the older photo and camera elements the same pair is
            // called "user" and "refined".
            if (sensor->hasUserCalibration(plane)) {
                writeCalibration(node, sensor->userCalibration(plane), "initial");
            }
            if (sensor->hasCalibration(plane)) {
                writeCalibration(node, sensor->calibration(plane), "adjusted");
            }
            // A rotation is meaningful only between planes, so a sensor with a single plane never
            // gets one.
            if (planes > 1 && sensor->hasPlaneRotation(plane)) {
                node.addChild("rotation", toString(sensor->planeRotation(plane)));
            }
        }
    }
}

// Builds the photo_set that stands in for both sensors and cameras in "0.8.5". The photos come
// from the first frame, and as there is no sensor section, each one repeats the calibrations of
// its sensor.
bool CameraXmlWriter::writePhoto(Node& chunkElement, const Chunk& chunk) {
    if (chunk.frameCount() == 0) {
        return false;
    }
    const auto set = chunkElement.addChild("photo_set");
    for (const auto& frameCamera : chunk.frameAt(0)->cameras()) {
        // A camera without a photo on plane 0 in this frame gets no entry. Its number in
        // cameraIds_ stays taken, so the ids in the file can have gaps.
        if (!frameCamera->photo(0)) {
            continue;
        }
        const CameraBase& camera = *frameCamera->base();
        const auto node = set->addChild("photo");
        node->setAttribute("id", toString(id(cameraIds_, camera.key)));
        // Not in the oldest writers' records, but read by every reader: imports match by it.
        node->setAttribute("label", camera.label());
        node->setAttribute("enabled", camera.enabled() ? "yes" : "no");
        const auto width = node->addChild("meta");
        width->setAttribute("name", "width");
        width->setAttribute("value", toString(static_cast<unsigned long long>(camera.width(0))));
        const auto height = node->addChild("meta");
        height->setAttribute("name", "height");
        height->setAttribute("value", toString(static_cast<unsigned long long>(camera.height(0))));
        const auto sensor = camera.sensor();
        if (sensor && sensor->hasUserCalibration(0)) {
            writeCalibration(*node, sensor->userCalibration(0), "user");
        }
        if (sensor && sensor->hasCalibration(0)) {
            writeCalibration(*node, sensor->calibration(0), "refined");
        }
        if (camera.hasTransform(0)) {
            ExchangeElements::writeMatrixTransform(*node, camera.storedTransform());
            // The class goes on whatever child is last, which has to be the transform added by the
            // line before. A child added between the two calls would receive the class in its
            // place.
            node->child(node->childCount() - 1)->setAttribute("class", "refined");
        }
    }
    return true;
}

// Group elements are all created before the first camera, so that each camera can be placed inside
// its group whatever the order of the lists.
void CameraXmlWriter::writeCameras(Node& chunkElement, const Chunk& chunk) {
    const auto cameras = chunkElement.addChild("cameras");
    // Stays empty for the older layouts, which know no groups; every lookup below then misses and
    // the cameras are written as one flat list.
    std::map<EntityKey, std::shared_ptr<Node>> groupNodes;
    if (current()) {
        for (const auto& group : chunk.cameraGroups()) {
            const auto node = cameras->addChild("group");
            node->setAttribute("id", toString(id(groupIds_, group->key)));
            node->setAttribute("label", group->label());
            // Types other than 0 and 1 get no type attribute, but the group and its cameras are
            // still written.
            if (group->type() == 0) {
                node->setAttribute("type", "folder");
            } else if (group->type() == 1) {
                node->setAttribute("type", "station");
            }
            groupNodes[group->key] = node;
        }
    }
    for (const auto& camera : chunk.cameras()) {
        Node* parent = cameras.get();
        if (const auto group = camera->group()) {
            const auto found = groupNodes.find(group->key);
            // A camera whose group has no element stays directly under cameras and isn't dropped.
            if (found != groupNodes.end()) {
                parent = found->second.get();
            }
        }
        writeCamera(*parent, chunk, *camera);
    }
}

// Writes identity for every export, then size and calibration where the layout has no better place
// for them, and last the details that a marker export leaves out.
void CameraXmlWriter::writeCamera(Node& parent, const Chunk& chunk, const CameraBase& camera) {
    (void)chunk;
    const auto node = parent.addChild("camera");
    node->setAttribute("id", toString(id(cameraIds_, camera.key)));
    node->setAttribute("label", camera.label());
    const auto sensor = camera.sensor();
    // The id refers to the sensors section, which writeChunk adds from this version on; an earlier
    // file would have nothing for it to point at.
    if (level_ >= kVersion091 && sensor) {
        node->setAttribute("sensor_id", toString(id(sensorIds_, sensor->key)));
    }
    if (includeCameraDetails) {
        node->setAttribute("enabled", toString(camera.enabled()));
    }
    // The older layouts repeat the size at each camera; in the current one it is found through the
    // sensor.
    if (!current() && camera.width(0) != 0 && camera.height(0) != 0) {
        const auto resolution = node->addChild("resolution");
        resolution->setAttribute("width",
                                 toString(static_cast<unsigned long long>(camera.width(0))));
        resolution->setAttribute("height",
                                 toString(static_cast<unsigned long long>(camera.height(0))));
    }
    // With no sensors section in "0.9.0", the projection type and both calibrations of the sensor
    // are copied into each of its cameras.
    if (level_ == kVersion090) {
        const auto projection = node->addChild("projection");
        const Calibration::Type type = camera.sensorType(0);
        // This version had no word for the fisheye types.
        if (type != Calibration::fisheye) {
            const std::string word = internal::cameraTypeWord(type);
            if (!word.empty()) {
                projection->setAttribute("type", word);
            }
        }
        if (sensor && sensor->hasUserCalibration(0)) {
            writeCalibration(*node, sensor->userCalibration(0), "user");
        }
        if (sensor && sensor->hasCalibration(0)) {
            writeCalibration(*node, sensor->calibration(0), "refined");
        }
    }
    // For a marker export the camera is finished: id and label are what the marker projections
    // need to refer to.
    if (!includeCameraDetails) {
        return;
    }
    if (const auto meta = camera.meta(); meta && meta->size() > 0) {
        ExchangeElements::writeMeta(*node, *meta);
    }
    if (camera.hasTransform(0)) {
        ExchangeElements::writeMatrixTransform(*node, camera.storedTransform());
    }
    // Zero is the default orientation and is left out; older layouts have no element for it.
    if (current() && camera.orientation() != 0) {
        node->addChild("orientation", toString(static_cast<int>(camera.orientation())));
    }
    // For the older layouts writeSettings puts the same values into ground_control records.
    const CameraReference reference = camera.reference();
    if (current() && includeReference && (reference.hasLocation || reference.hasRotation)) {
        ExchangeElements::writeCameraReference(*node, reference);
    }
}

// Writes the chunk's markers. Where their projections go depends on the layout: older versions
// list them here, over all frames, while the current one leaves them to writeFrames.
void CameraXmlWriter::writeMarkers(Node& chunkElement, const Chunk& chunk) {
    const auto markers = chunk.markers();
    if (markers.empty()) {
        return;
    }
    const auto element = chunkElement.addChild("markers");
    // The empty list for the current layout makes the frame loop below do nothing, so no
    // projection is written twice.
    const auto frames = current() ? std::vector<std::shared_ptr<Frame>>() : chunk.frames();
    for (const auto& marker : markers) {
        const auto node = element->addChild("marker");
        node->setAttribute("id", toString(id(markerIds_, marker->key)));
        node->setAttribute("label", marker->label());
        for (std::size_t index = 0; index < frames.size(); ++index) {
            const auto frameMarker = frames[index]->markerByKey(marker->key);
            if (!frameMarker) {
                continue;
            }
            for (const auto& [cameraKey, plane] : frameMarker->projectionMap()) {
                // A projection is also skipped if its camera isn't part of this frame, as the
                // location would describe an image that the frame doesn't have.
                if (plane != 0 || !frames[index]->cameraByKey(cameraKey)) {
                    continue;  // old versions hold projections on plane 0 only
                }
                const MarkerProjection projection = frameMarker->projectionByKey(cameraKey, 0);
                const auto location = node->addChild("location");
                const std::string cameraId = toString(id(cameraIds_, cameraKey));
                // "0.8.5" calls the camera photo_id and takes only the coordinates, so the frame
                // and pinned attributes are left off.
                if (level_ == 0) {
                    location->setAttribute("photo_id", cameraId);
                    setFloatXY(*location, projection);
                    continue;
                }
                location->setAttribute("camera_id", cameraId);
                // The frame is given by its position in the frame list, counted from 0, and not by
                // its key.
                location->setAttribute("frame", toString(static_cast<unsigned long long>(index)));
                location->setAttribute("pinned", toString(projection.pinned));
                setFloatXY(*location, projection);
            }
        }
        if (const auto meta = marker->meta(); meta && meta->size() > 0) {
            ExchangeElements::writeMeta(*node, *meta);
        }
        const MarkerReference reference = marker->reference();
        // In older layouts the marker's reference is a ground_control record instead. There only
        // the location is written, without the marker's own accuracy.
        if (current() && reference.hasLocation) {
            const auto ref = node->addChild("reference");
            ExchangeElements::writeXyz(*ref, reference.location);
            if (reference.hasAccuracy) {
                ExchangeElements::writeLocationAccuracy(*ref, reference.accuracy);
            }
            ref->setAttribute("enabled", toString(reference.enabled));
        }
    }
}

// Part of the current layout only. Each frame gets an element even when it holds no markers, so
// the list of frames in the file is complete.
void CameraXmlWriter::writeFrames(Node& chunkElement, const Chunk& chunk) {
    const auto frames = chunk.frames();
    if (frames.empty()) {
        return;
    }
    const auto element = chunkElement.addChild("frames");
    for (const auto& frame : frames) {
        const auto node = element->addChild("frame");
        node->setAttribute("id", toString(id(frameIds_, frame->key)));
        if (includeMarkers && chunk.markerCount() > 0) {
            writeFrameMarkers(*node, *frame);
        }
    }
}

// Holds projections only. Label, meta and reference stay with the chunk's marker, which marker_id
// points to through the same id table.
void CameraXmlWriter::writeFrameMarkers(Node& frameElement, const Frame& frame) {
    const auto markers = frame.markers();
    if (markers.empty()) {
        return;
    }
    const auto element = frameElement.addChild("markers");
    for (const auto& marker : markers) {
        const auto node = element->addChild("marker");
        node->setAttribute("marker_id", toString(id(markerIds_, marker->key)));
        const auto map = marker->projectionMap();
        // The choice is made per marker, before any location is written. Projections on planes 0
        // and 2 all get a plane attribute, the one on plane 0 included; if all lie on plane 0,
        // none gets it.
        bool planes = false;
        for (const auto& entry : map) {
            planes = planes || entry.second != 0;
        }
        for (const auto& [cameraKey, plane] : map) {
            if (!frame.cameraByKey(cameraKey)) {
                continue;
            }
            const MarkerProjection projection = marker->projectionByKey(cameraKey, plane);
            const auto location = node->addChild("location");
            location->setAttribute("camera_id", toString(id(cameraIds_, cameraKey)));
            if (planes) {
                location->setAttribute("plane", toString(static_cast<int>(plane)));
            }
            location->setAttribute("pinned", toString(projection.pinned));
            setFloatXY(*location, projection);
        }
    }
}

// Writes the scalebars that have two ends of one kind. The ids are assigned by fillIds over the
// full list, so a skipped scalebar leaves a gap: of three with the middle one skipped, ids 0 and 2
// remain in an older layout.
void CameraXmlWriter::writeScalebars(Node& chunkElement, const Chunk& chunk) {
    const auto scalebars = chunk.scalebars();
    if (scalebars.empty()) {
        return;
    }
    const auto element = chunkElement.addChild("scalebars");
    for (const auto& scalebar : scalebars) {
        const auto m0 = scalebar->point0Marker();
        const auto m1 = scalebar->point1Marker();
        const auto c0 = scalebar->point0Camera();
        const auto c1 = scalebar->point1Camera();
        const bool markerEnds = m0 && m1;
        const bool cameraEnds = c0 && c1;
        // One marker and one camera don't make a pair, so such a scalebar is skipped. Two cameras
        // are accepted in the current layout only, since older ones have just marker endpoints.
        if ((!markerEnds && !cameraEnds) || (!markerEnds && !current())) {
            continue;
        }
        const auto node = element->addChild("scalebar");
        node->setAttribute("id", toString(id(scalebarIds_, scalebar->key)));
        node->setAttribute("label", scalebar->label());
        // Markers win if both pairs are set. The else branch may use c0 and c1 unchecked because
        // the test above has let through only complete camera pairs.
        if (markerEnds) {
            node->addChild("endpoint")
                ->setAttribute("marker_id", toString(id(markerIds_, m0->key)));
            node->addChild("endpoint")
                ->setAttribute("marker_id", toString(id(markerIds_, m1->key)));
        } else {
            node->addChild("endpoint")
                ->setAttribute("camera_id", toString(id(cameraIds_, c0->key)));
            node->addChild("endpoint")
                ->setAttribute("camera_id", toString(id(cameraIds_, c1->key)));
        }
        if (const auto meta = scalebar->meta(); meta && meta->size() > 0) {
            ExchangeElements::writeMeta(*node, *meta);
        }
        const ScalebarReference reference = scalebar->reference();
        // Older layouts get the distance from writeSettings, in a ground_control record that names
        // the scalebar by id.
        if (current() && reference.hasDistance) {
            const auto ref = node->addChild("reference");
            ref->setAttribute("d", toString(reference.distance));
            if (reference.hasAccuracy) {
                ref->setAttribute("accuracy", toString(reference.accuracy));
            }
            ref->setAttribute("enabled", toString(reference.enabled));
        }
    }
}

// Builds ground_control for the older layouts: coordinate system, one record per referenced
// entity, then the accuracies. It returns false, with nothing added to the tree, when the chunk
// has no reference at all.
bool CameraXmlWriter::writeSettings(Node& chunkElement, const Chunk& chunk) {
    const auto cameras = chunk.cameras();
    const auto markers = chunk.markers();
    const auto scalebars = chunk.scalebars();
    bool any = false;
    // The search covers all three kinds whatever the include flags say. A camera export of a chunk
    // with references on markers only therefore gets the element with its accuracies but no
    // records.
    for (const auto& camera : cameras) {
        const CameraReference r = camera->reference();
        any = any || r.hasLocation || r.hasRotation;
    }
    for (const auto& marker : markers) {
        any = any || marker->reference().hasLocation;
    }
    for (const auto& scalebar : scalebars) {
        any = any || scalebar->reference().hasDistance;
    }
    if (!any) {
        return false;
    }
    const auto element = chunkElement.addChild("ground_control");
    const CoordinateSystem crs = chunk.frameBase()->crs();
    // A local system is not named; the coordinates in the records are then written without one.
    if (crs.isValid() && !crs.isLocal()) {
        if (level_ == 0) {
            writeCrs(*element, crs);
        } else {
            element->addChild("reference", crs.wkt());
        }
    }
    // "0.8.5" wants flags as 1 and 0; later versions use the same text for them as the rest of the
    // file.
    auto enabledText = [this](bool enabled) {
        return level_ == 0 ? std::string(enabled ? "1" : "0") : toString(enabled);
    };
    if (includeCameraDetails) {
        for (const auto& camera : cameras) {
            const CameraReference r = camera->reference();
            // Records are written only for entities with a reference value, so the ids in them
            // needn't be consecutive.
            if (!r.hasLocation && !r.hasRotation) {
                continue;
            }
            const auto record = element->addChild("record");
            record->setAttribute(level_ == 0 ? "photo_id" : "camera_id",
                                 toString(id(cameraIds_, camera->key)));
            record->setAttribute("enabled", enabledText(r.enabled));
            if (r.hasLocation) {
                ExchangeElements::writeCameraLocation(*record, r);
            }
            if (r.hasRotation) {
                ExchangeElements::writeYpr(*record, r.rotation);
            }
        }
    }
    if (includeMarkers) {
        for (const auto& marker : markers) {
            const MarkerReference r = marker->reference();
            if (!r.hasLocation) {
                continue;
            }
            const auto record = element->addChild("record");
            record->setAttribute("marker_id", toString(id(markerIds_, marker->key)));
            record->setAttribute("enabled", enabledText(r.enabled));
            ExchangeElements::writeXyz(*record, r.location);
        }
    }
    if (includeScalebars) {
        for (const auto& scalebar : scalebars) {
            const ScalebarReference r = scalebar->reference();
            if (!r.hasDistance) {
                continue;
            }
            const auto record = element->addChild("record");
            record->setAttribute("scalebar_id", toString(id(scalebarIds_, scalebar->key)));
            record->setAttribute("enabled", enabledText(r.enabled));
            record->setAttribute("d", toString(r.distance));
        }
    }
    const Accuracies a = chunk.frameBase()->accuracies();
    // "0.8.5" lists the accuracies as param elements directly in ground_control; the later old
    // versions wrap them as property elements in a settings child.
    Node& settings = level_ == 0 ? *element : *element->addChild("settings");
    const char* kind = level_ == 0 ? "param" : "property";
    writeParam(settings, kind, "accuracy_tiepoints", toString(a.tiepoints));
    // This form has one number per kind, so the x component stands for all three directions of the
    // camera and marker accuracies.
    writeParam(settings, kind, "accuracy_cameras", toString(a.cameras.x));
    writeParam(settings, kind, "accuracy_markers", toString(a.markers.x));
    writeParam(settings, kind, "accuracy_scalebars", toString(a.scalebars));
    writeParam(settings, kind, "accuracy_projections", toString(a.projections));
    return true;
}

// Written last in the chunk, for the current layout only. A negative master channel means that
// none is chosen, so the property is left out and not written as a negative number.
void CameraXmlWriter::writeChunkSettings(Node& chunkElement, const Chunk& chunk) {
    const auto settings = chunkElement.addChild("settings");
    const FrameBase& base = *chunk.frameBase();
    const Accuracies a = base.accuracies();
    if (base.masterChannel() >= 0) {
        writeParam(*settings, "property", "master_channel",
                   toString(static_cast<int>(base.masterChannel())));
    }
    internal::writeAccuracyProperties(*settings, a);
}

// Camera export: full camera details and references, no markers or scalebars. A null chunk, one
// without cameras or a stream already in error gives false before the flags change or anything is
// written.
bool CameraXmlWriter::exportCameras(std::ostream& out, const Chunk* chunk) {
    if (chunk == nullptr || chunk->cameraCount() == 0 || !out) {
        return false;
    }
    includeCameraDetails = true;
    includeMarkers = false;
    includeScalebars = false;
    includeReference = true;
    // The whole text exists before the first byte goes out, so an exception while the tree is
    // built leaves the stream untouched.
    const std::string text = documentText(*chunk);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    // The state is read after the flush, so a failure that shows up only when the buffer is
    // emptied is reported too.
    return static_cast<bool>(out);
}

// Marker export: markers, scalebars and references, with cameras reduced to what the projections
// refer to. At least one marker is required; scalebars alone aren't enough.
bool CameraXmlWriter::exportMarkers(std::ostream& out, const Chunk* chunk) {
    if (chunk == nullptr || chunk->markerCount() == 0 || !out) {
        return false;
    }
    includeCameraDetails = false;
    includeMarkers = true;
    includeScalebars = true;
    includeReference = true;
    const std::string text = documentText(*chunk);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    return static_cast<bool>(out);
}

// Same content as the stream overload, so the four flags have to be kept the same in both. A chunk
// that is null or has no cameras is turned down before the path is used.
bool CameraXmlWriter::exportCameras(const std::string& path, const Chunk* chunk) {
    if (chunk == nullptr || chunk->cameraCount() == 0) {
        return false;
    }
    includeCameraDetails = true;
    includeMarkers = false;
    includeScalebars = false;
    includeReference = true;
    XMLDocument document("document");
    document.root->setAttribute("version", targetVersion_);
    writeChunk(*document.root, *chunk);
    return document.save(path);
}

// The path form of the marker export; its flags must match those of the stream overload. The
// result is that of the save.
bool CameraXmlWriter::exportMarkers(const std::string& path, const Chunk* chunk) {
    if (chunk == nullptr || chunk->markerCount() == 0) {
        return false;
    }
    includeCameraDetails = false;
    includeMarkers = true;
    includeScalebars = true;
    includeReference = true;
    XMLDocument document("document");
    document.root->setAttribute("version", targetVersion_);
    writeChunk(*document.root, *chunk);
    return document.save(path);
}

}  // namespace orb
