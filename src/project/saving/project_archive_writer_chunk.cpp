// The chunks of the document: chunk attributes and children, settings and ground control, the
// frames with their photos, masks, thumbnails, depth maps and dense clouds, and the tie point
// sets.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "document/components/depth_maps.h"
#include "document/components/masks.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/components/texture.h"
#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "foundation/angles.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/text_form.h"
#include "numeric/rotation.h"
#include "project/archive/project_xml_elements.h"
#include "project/loading/workspace.h"
#include "project/saving/dense_cloud_entries.h"
#include "project/saving/internal/id_text.h"
#include "project/saving/project_archive_writer.h"

namespace orb {

namespace {

// NaN counts as different from everything, itself included, so a NaN setting is written out
// instead of being taken for the default or merged with its neighbours under a shared name.
bool differs(double a, double b) {
    return !(a == b);
}

// Decides whether a value counts as set: NaN does, negative zero does not. A region or antenna
// offset with a NaN part is therefore still written.
bool notZero(double v) {
    return v != 0.0 || std::isnan(v);
}

// The inverse of the first sensor's antenna offset, as the old elements show it: location -Qᵀ L
// with Q = ypr2mat(reference angles)ᵀ, and the angles of Q (old versions: of Q with its second
// and third columns negated). False when the chunk has no sensor or the offset is zero.
bool antennaOffset(const Chunk& chunk, bool oldAngles, vector3<double>& location,
                   vector3<double>& angles) {
    // Without a sensor there is no antenna to show. On false the two outputs stay untouched, so
    // callers may use them only after true.
    if (chunk.sensorCount() == 0) {
        return false;
    }
    // The elements filled from this hold one offset per chunk, so the first sensor speaks for all
    // of them; logAntennaLeftOut reports the sensors whose reference offset differs from it.
    const Antenna a = chunk.sensorAt(0)->antenna();
    const vector3<double>& L = a.location_ref;
    const vector3<double>& A = a.rotation_ref;
    // All six reference values must be zero for the offset to count as unset. A single non-zero
    // angle with a zero location is still an offset and gets its element.
    if (!(notZero(L.x) || notZero(L.y) || notZero(L.z) || notZero(A.x) || notZero(A.y) ||
          notZero(A.z))) {
        return false;
    }
    const Matrix3x3 R = ypr2mat(A);
    Matrix3x3 Q;
    transpose(R, Q);
    // Inverting p -> R p + L gives p -> Rᵀ p - Rᵀ L, so each component is the negated dot product
    // of L with one column of R. The indices run down the rows for that reason; swapping them
    // would apply R instead of its transpose.
    location = {-(R(0, 0) * L.x + R(1, 0) * L.y + R(2, 0) * L.z),
                -(R(0, 1) * L.x + R(1, 1) * L.y + R(2, 1) * L.z),
                -(R(0, 2) * L.x + R(1, 2) * L.y + R(2, 2) * L.z)};
    angles = mat2ypr(Q);
    // Ground control asks for this form, the "camera_shift" of "1.1.0" does not. Negating two
    // columns keeps the determinant at +1, so M is still a rotation that mat2ypr can turn into
    // angles; negating one alone would make it a reflection.
    if (oldAngles) {
        Matrix3x3 M = ypr2mat(angles);
        for (int r = 0; r < 3; ++r) {
            M(r, 1) = -M(r, 1);
            M(r, 2) = -M(r, 2);
        }
        angles = mat2ypr(M);
    }
    return true;
}

void setOffsetAttributes(XMLDocument::Node& node, const vector3<double>& location,
                         const vector3<double>& angles) {
    ProjectXmlElements::writeXyz(node, location);
    ProjectXmlElements::writeYpr(node, angles);
}

// The products no version of the archive has a place for, by slot; a chunk holding one cannot
// be saved whole as an archive.
struct Placeless {
    // A slot number of Frame, as slotNoLoad takes it.
    int slot;
    const char* kinds;  // plural, for the message
    const char* held;   // what the chunk holds of them
};
// The table order is the order of the checks: when a chunk holds several of these and they may not
// be left out, the message names the first match, elevation models before orthomosaics.
constexpr Placeless kPlaceless[] = {
    {Frame::kElevation, "elevation models", "one"},
    {Frame::kOrthomosaic, "orthomosaics", "one"},
    {Frame::kTiledModel, "tiled models", "one"},
    {Frame::kContours, "contours", "some"},
};

// Tests the slot alone, without asking for the component, so the check stays cheap and cannot fail
// on a component that cannot be read. Null frames count as holding nothing.
bool anyFrameHolds(const Chunk& chunk, int slot) {
    const auto frames = chunk.frames();
    return std::any_of(frames.begin(), frames.end(),
                       [slot](const auto& f) { return f && f->slotNoLoad(slot) != nullptr; });
}

// What the elements before "1.2.0" cannot carry of the sensors' antennas: they hold the first
// sensor's reference offset only, which the readers give every sensor, fixed. One line a
// sensor, naming what is left out; nothing when the elements say it all.
void logAntennaLeftOut(const Chunk& chunk, const std::string& version) {
    const auto sensors = chunk.sensors();
    // A default-constructed antenna is the yardstick for the accuracies: values equal to the
    // defaults are not reported, since nothing the user set is lost with them.
    const Antenna fresh;
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        const Antenna a = sensors[i]->antenna();
        std::vector<std::string> parts;
        if (a.hasLocation || a.hasRotation) {
            parts.emplace_back("estimated offset");
        }
        if (a.location_acc != fresh.location_acc || a.rotation_acc != fresh.rotation_acc) {
            parts.emplace_back("accuracies");
        }
        // Readers of the older elements treat the offset as fixed, so a sensor that is already
        // fixed loses nothing here and only the opposite setting is worth a word.
        if (!a.fixed) {
            parts.emplace_back("\"not fixed\" setting");
        }
        // The first sensor's reference offset is the one the older elements carry, so it is never
        // reported for sensor 0; a later sensor loses its own only where it differs from that one.
        if (i > 0) {
            const Antenna first = sensors[0]->antenna();
            if (a.location_ref != first.location_ref || a.rotation_ref != first.rotation_ref) {
                parts.emplace_back("reference offset");
            }
        }
        if (parts.empty()) {
            continue;
        }
        // Joins the parts as a sentence would: one stands alone, two become "estimated offset and
        // accuracies", three become "estimated offset, accuracies and reference offset".
        std::string what = parts[0];
        for (std::size_t k = 1; k < parts.size(); ++k) {
            what += (k + 1 == parts.size() ? " and " : ", ") + parts[k];
        }
        logOut() << "saving project: version " << version << " has no place for the antenna's "
                 << what << " of sensor \"" << sensors[i]->label() << "\" (chunk \""
                 << chunk.label() << "\"): left out" << std::endl;
    }
}

}  // namespace

// --- Chunks ---

void ProjectArchiveWriter::writeChunks(XMLDocument::Node& document, Workspace& workspace,
                                       const std::string& archivePath) {
    // Where the chunk elements go depends on the version: into a "chunks" element from "1.1.0" on,
    // straight under the document element before. chunksElement is declared outside the branch so
    // that the node stays held while container points at it.
    XMLDocument::Node* container = &document;
    NodePtr chunksElement;
    if (atLeast("1.1.0")) {
        chunksElement = document.addChild("chunks");
        chunksElement->setAttribute("next_id", internal::idText(workspace.nextChunkKey()));
        // A key of -1 means that no chunk is active; the attribute is then omitted rather than
        // written as -1.
        if (workspace.activeChunkKey() != -1) {
            chunksElement->setAttribute("active_id", internal::idText(workspace.activeChunkKey()));
        }
        container = chunksElement.get();
    }
    const auto chunks = chunkKeys.empty() ? workspace.chunks() : workspace.chunksByKeys(chunkKeys);
    for (const auto& chunk : chunks) {
        if (!chunk) {
            continue;
        }
        // The active flag is found by comparing pointers, and writeChunk puts it in the XML only
        // before "1.1.0"; later versions say it once, through "active_id" above.
        writeChunk(*container, chunk, workspace.activeChunk() == chunk, archivePath);
    }
    if (const auto meta = workspace.meta()) {
        writeMeta(document, *meta);
    }
}

void ProjectArchiveWriter::writeChunk(XMLDocument::Node& container,
                                      const std::shared_ptr<Chunk>& chunk, bool active,
                                      const std::string& archivePath) {
    const auto element = container.addChild("chunk");
    const bool current = atLeast("1.1.0");
    const bool oldest = version == "0.8.5";
    if (current) {
        element->setAttribute("id", internal::idText(chunk->key()));
    }
    element->setAttribute("label", chunk->label());
    if (!current) {
        element->setAttribute("active", oldest ? (active ? "yes" : "no") : toString(active));
    }
    element->setAttribute("enabled",
                          oldest ? (chunk->enabled() ? "yes" : "no") : toString(chunk->enabled()));

    // Must come before any element writer: they turn keys into written ids through idOf, which
    // throws for a key that is not in the maps. The maps describe one chunk at a time, so they are
    // refilled here for each chunk.
    numberObjects(*chunk);

    // The photo part of a chunk takes three shapes. "0.8.5" writes a photo set alone, "0.9.0"
    // writes cameras without a "sensors" element, and "0.9.1" and later write both, sensors first.
    if (atLeast("0.9.1")) {
        writeSensors(*element, *chunk);
    }
    if (atLeast("0.9.0")) {
        writeCameras(*element, *chunk, archivePath);
    }
    if (oldest) {
        writePhotoSet(*element, *chunk, archivePath);
    }
    if (writeMarkers && chunk->markerCount() > 0) {
        writeChunkMarkers(*element, *chunk);
    }
    if (writeMarkers && chunk->scalebarCount() > 0) {
        writeScalebars(*element, *chunk);
    }
    // May throw, which is harmless at this point because the XML exists only in memory and no file
    // has been made. It runs before the antenna log, so a refused chunk gets no antenna lines, and
    // before the point clouds, depth maps and models of the chunk are written.
    handleWhatHasNoPlace(*chunk);
    if (!atLeast("1.2.0")) {
        logAntennaLeftOut(*chunk, version);
    }
    // Two layouts: from "1.1.0" on everything that belongs to a frame is nested in that frame's
    // element; before, each kind has one chunk-level element, and reference data goes to
    // "ground_control". Depth maps and dense clouds have a chunk-level element in "1.0.0" alone.
    if (current) {
        writeFrames(*element, *chunk, archivePath);
    } else {
        writeLegacyPointCloud(*element, chunk);
        if (version == "1.0.0") {
            writeDepthMapsPerFrame(*element, *chunk);
            writeDenseCloudsPerFrame(*element, *chunk);
        }
        writeModelsPerFrame(*element, *chunk);
        writeGroundControl(*element, *chunk);
    }
    const auto& base = *chunk->frameBase();
    // The transform is written as soon as one of its parts is set. The newer form can name the
    // parts separately, the older one gives the combined matrix, with an empty class so that no
    // "class" attribute appears.
    const ChunkTransform transform = base.transform();
    if (transform.hasRotation || transform.hasTranslation || transform.hasScale) {
        if (current) {
            writeChunkTransform(*element, transform);
        } else {
            writeTransformMatrix(*element, transform.matrix(), "");
        }
    }
    // From "1.1.0" on a valid system is written whatever its kind. Earlier versions get it here
    // only when the chunk is fully georeferenced and the system is not local; a chunk with a
    // system but an incomplete transform still names it in "ground_control".
    const CoordinateSystem crs = base.crs();
    if (current) {
        if (crs.isValid()) {
            element->addChild("reference", crs.wkt());
        }
    } else if (transform.isComplete() && crs.isValid() && !crs.isLocal()) {
        if (oldest) {
            writeCrs(*element->addChild("reference"), crs);
        } else {
            element->addChild("reference", crs.wkt());
        }
    }
    // A region whose three sizes are all zero counts as not set and gets no element; one non-zero
    // size is enough to write it.
    const Region region = base.region();
    if (notZero(region.size.x) || notZero(region.size.y) || notZero(region.size.z)) {
        writeRegion(*element, region);
    }
    // From "1.1.0" on the settings are always written. "0.9.0" to "1.0.0" have them for the master
    // channel alone, so they are skipped when it is negative, and "0.8.5" never has them.
    if (current || (!oldest && base.masterChannel() >= 0)) {
        writeChunkSettings(*element, *chunk);
    }
    // Works on a copy, because the depth map keys added below belong in the written file and must
    // not end up in the chunk's own metadata.
    MetaData meta;
    if (const auto own = chunk->meta()) {
        meta = *own;
    }
    // These two versions have no element for depth maps, so two of the settings they were made
    // with are kept in the chunk's metadata. Frames are visited in order, so where several hold a
    // key, the last one's value is written.
    if (version == "0.9.0" || version == "0.9.1") {
        for (const auto& frame : chunk->frames()) {
            const auto depthMaps = frame ? frame->depthMaps() : nullptr;
            const auto depthMeta = depthMaps ? depthMaps->meta() : nullptr;
            if (!depthMeta) {
                continue;
            }
            for (const char* key : {"depth/depth_downscale", "depth/depth_filter_mode"}) {
                if (depthMeta->contains(key)) {
                    meta.setValue(key, depthMeta->value(key));
                }
            }
        }
    }
    writeMeta(*element, meta);
}

void ProjectArchiveWriter::handleWhatHasNoPlace(const Chunk& chunk) const {
    // The opening shared by the messages below; the bracket is closed by whatever text is added
    // after it.
    const std::string held = "(chunk \"" + chunk.label() + "\" holds ";
    // Saved without them, the dense clouds would be lost while the save reports success.
    if (!atLeast("1.0.0") && chunk.hasDenseCloud()) {
        throw std::runtime_error("Can't save project: version " + version +
                                 " has no place for dense clouds " + held +
                                 "one): save in version 1.0.0 or later");
    }
    // What has no place: refused, or where the caller agreed to lose it, left out and said.
    const auto noPlace = [&](const std::string& what, const char* amount, const char* instead) {
        // For shapes in version "1.1.0" and a chunk labelled A this gives: version 1.1.0 has no
        // place for shapes (chunk "A" holds some). A refusal adds what to do instead, the log adds
        // that it was left out.
        const std::string said = what + " " + held + amount + ")";
        if (!leaveOutWhatHasNoPlace) {
            throw std::runtime_error("Can't save project: " + said + ": " + instead);
        }
        logOut() << "saving project: " << said << ": left out" << std::endl;
    };
    if (!atLeast("1.2.0") && anyFrameHolds(chunk, Frame::kShapes)) {
        noPlace("version " + version + " has no place for shapes", "some", "save in version 1.2.0");
    }
    // When leaving out is allowed, the loop runs through all kinds and logs a line for each one
    // held; otherwise the first one found ends the save.
    for (const Placeless& p : kPlaceless) {
        if (anyFrameHolds(chunk, p.slot)) {
            noPlace(std::string("archives (.orz) have no place for ") + p.kinds, p.held,
                    "save the project as .orx");
        }
    }
}

// --- Settings and ground control ---

void ProjectArchiveWriter::writeChunkSettings(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const auto& base = *chunk.frameBase();
    const auto element = chunkElement.addChild("settings");
    const std::int32_t masterChannel = base.masterChannel();
    // Before "1.1.0" writeChunk calls this with a master channel of 0 or more only, so no test is
    // needed here. The accuracies of those versions are written by writeGroundControl.
    if (!atLeast("1.1.0")) {
        writeNamedValue(*element, "property", "master_channel", static_cast<int>(masterChannel));
        return;
    }
    // A negative channel means that none is chosen, which is expressed by leaving the property
    // out.
    if (masterChannel >= 0) {
        writeNamedValue(*element, "property", "master_channel", static_cast<int>(masterChannel));
    }
    const double brightness = base.imageBrightness();
    // 1.0 is the neutral brightness and is not written, so a missing property stands for it.
    if (differs(brightness, 1.0)) {
        writeNamedValue(*element, "property", "image_brightness", brightness);
    }
    const Accuracies a = base.accuracies();
    writeNamedValue(*element, "property", "accuracy_tiepoints", a.tiepoints);
    // Writes three numbers under as few names as their equality allows. With the stem
    // "accuracy_cameras", 10, 10, 10 becomes one property of that name; 10, 10, 20 becomes "_xy"
    // 10 and "_z" 20; 10, 20, 20 needs all of "_x", "_y" and "_z", as no name covers y and z
    // together.
    const auto triple = [&](const std::string& stem, const vector3<double>& v) {
        if (differs(v.x, v.y)) {
            writeNamedValue(*element, "property", stem + "_x", v.x);
            writeNamedValue(*element, "property", stem + "_y", v.y);
            writeNamedValue(*element, "property", stem + "_z", v.z);
        } else if (differs(v.y, v.z)) {
            writeNamedValue(*element, "property", stem + "_xy", v.x);
            writeNamedValue(*element, "property", stem + "_z", v.z);
        } else {
            writeNamedValue(*element, "property", stem, v.x);
        }
    };
    triple("accuracy_cameras", a.cameras);
    const vector3<double>& ypr = a.camerasYpr;
    // "_pr" stands for pitch and roll together, so it may only be written when they are equal
    // (tested on pitch and roll, not on pitch and yaw, or a pitch equal to the yaw is lost).
    if (differs(ypr.y, ypr.z)) {
        writeNamedValue(*element, "property", "accuracy_cameras_yaw", ypr.x);
        writeNamedValue(*element, "property", "accuracy_cameras_pitch", ypr.y);
        writeNamedValue(*element, "property", "accuracy_cameras_roll", ypr.z);
    } else if (differs(ypr.y, ypr.x)) {
        writeNamedValue(*element, "property", "accuracy_cameras_yaw", ypr.x);
        writeNamedValue(*element, "property", "accuracy_cameras_pr", ypr.z);
    } else {
        writeNamedValue(*element, "property", "accuracy_cameras_ypr", ypr.x);
    }
    triple("accuracy_markers", a.markers);
    writeNamedValue(*element, "property", "accuracy_scalebars", a.scalebars);
    writeNamedValue(*element, "property", "accuracy_projections", a.projections);
    vector3<double> location;
    vector3<double> angles;
    // Tied to exactly "1.1.0": earlier versions carry the offset in "ground_control", and "1.2.0"
    // writes the antenna with each sensor. A looser test would write it twice.
    if (version == "1.1.0" && antennaOffset(chunk, false, location, angles)) {
        setOffsetAttributes(*element->addChild("camera_shift"), location, angles);
    }
    ProjectXmlElements::writeColorSettings(*element, base);
}

void ProjectArchiveWriter::writeGroundControl(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const auto& base = *chunk.frameBase();
    const bool oldest = version == "0.8.5";
    const auto element = chunkElement.addChild("ground_control");
    const CoordinateSystem crs = base.crs();
    // A local system is not written here; its coordinates have no meaning outside the project for
    // these older elements.
    if (crs.isValid() && !crs.isLocal()) {
        if (oldest) {
            writeCrs(*element, crs);
        } else {
            element->addChild("reference", crs.wkt());
        }
    }
    // Serves camera, marker and scale bar records alike, so that the three kinds follow the
    // version's spelling together.
    const auto enabledText = [&](bool enabled) {
        return oldest ? std::string(enabled ? "1" : "0") : toString(enabled);
    };
    // Cameras without any reference get no record. One with only a location or only a rotation
    // gets a record with just those attributes.
    for (const auto& camera : chunk.cameras()) {
        const CameraReference r = camera->reference();
        if (!r.hasLocation && !r.hasRotation) {
            continue;
        }
        const auto record = element->addChild("record");
        // The id is the camera's position in the chunk's list, since this element exists only
        // before "1.1.0"; it has to match the id under which the camera or photo itself was
        // written.
        record->setAttribute(oldest ? "photo_id" : "camera_id",
                             internal::idText(idOf(cameraIds, camera->key)));
        record->setAttribute("enabled", enabledText(r.enabled));
        if (r.hasLocation) {
            ProjectXmlElements::writeCameraLocation(*record, r);
        }
        if (r.hasRotation) {
            ProjectXmlElements::writeYpr(*record, r.rotation);
        }
    }
    // Markers and scale bars are written as chunk elements under the same flag. A record without
    // it would refer to an id that the XML does not define.
    if (writeMarkers) {
        for (const auto& marker : chunk.markers()) {
            const MarkerReference r = marker->reference();
            if (!r.hasLocation) {
                continue;
            }
            const auto record = element->addChild("record");
            record->setAttribute("marker_id", internal::idText(idOf(markerIds, marker->key)));
            record->setAttribute("enabled", enabledText(r.enabled));
            ProjectXmlElements::writeXyz(*record, r.location);
        }
        for (const auto& scalebar : chunk.scalebars()) {
            const ScalebarReference r = scalebar->reference();
            if (!r.hasDistance) {
                continue;
            }
            const auto record = element->addChild("record");
            record->setAttribute("scalebar_id", internal::idText(idOf(scalebarIds, scalebar->key)));
            record->setAttribute("enabled", enabledText(r.enabled));
            record->setAttribute("d", toString(r.distance));
        }
    }
    vector3<double> location;
    vector3<double> angles;
    // The true asks for the older angle convention with negated columns; "camera_shift" in
    // writeChunkSettings passes false for the same offset.
    if (antennaOffset(chunk, true, location, angles)) {
        setOffsetAttributes(*element->addChild("camera"), location, angles);
    }
    const Accuracies a = base.accuracies();
    // "0.8.5" puts the accuracies directly into "ground_control" as "param" elements, later
    // versions into a "settings" child as "property" elements. Names and values are the same in
    // both.
    const NodePtr target = oldest ? element : element->addChild("settings");
    const char* kind = oldest ? "param" : "property";
    writeNamedValue(*target, kind, "accuracy_tiepoints", a.tiepoints);
    // One number is written for the cameras and one for the markers, the x component: accuracies
    // of 10, 10, 20 are written as 10.
    writeNamedValue(*target, kind, "accuracy_cameras", a.cameras.x);
    writeNamedValue(*target, kind, "accuracy_markers", a.markers.x);
    writeNamedValue(*target, kind, "accuracy_scalebars", a.scalebars);
    writeNamedValue(*target, kind, "accuracy_projections", a.projections);
}

// --- Frames ---

void ProjectArchiveWriter::writeFrames(XMLDocument::Node& chunkElement, const Chunk& chunk,
                                       const std::string& archivePath) {
    const auto frames = chunk.frames();
    if (frames.empty()) {
        return;
    }
    const auto element = chunkElement.addChild("frames");
    element->setAttribute("next_id", internal::idText(chunk.nextFrameKey()));
    for (const auto& frame : frames) {
        // Null frames can be passed over because each "frame" here carries its own id. The
        // chunk-level writers of older versions cannot do so, as there a frame is known by its
        // position alone.
        if (!frame) {
            continue;
        }
        const auto item = element->addChild("frame");
        item->setAttribute("id", internal::idText(idOf(frameIds, frame->key)));
        // The order of these calls fixes both the order of the children and the numbers drawn from
        // the shared counters, which run on from frame to frame and are not reset.
        writeFrameCameras(*item, *frame, archivePath);
        writeFrameMarkers(*item, *frame);
        if (frame->pointCloud()) {
            writeFramePointCloud(*item, frame);
        }
        if (const auto depthMaps = frame->depthMaps()) {
            writeDepthMaps(*item->addChild("depth_maps"), depthMaps);
        }
        if (const auto cloud = frame->denseCloud<DenseCloudSlot>()) {
            writeDenseCloud(*item->addChild("dense_cloud"), cloud);
        }
        if (frame->model()) {
            writeModel(*item->addChild("model"), frame);
        }
        // In "1.1.0" shapes have already been refused or logged as left out by
        // handleWhatHasNoPlace, so nothing is lost silently by this test.
        if (atLeast("1.2.0") && frame->hasShapes()) {
            writeShapes(*item, frame);
        }
    }
}

void ProjectArchiveWriter::writeShapes(XMLDocument::Node& frameElement,
                                       const std::shared_ptr<Frame>& frame) {
    const auto shapes = frame ? frame->shapes() : nullptr;
    if (!shapes) {
        return;
    }
    const std::string name = entryName("shapes", shapesCounter, ".xml");
    frameElement.addChild("shapes")->setAttribute("path", name);
    // The text is taken now, not when the entry is written, so shapes that cannot be read fail the
    // save while there is still no file.
    shapesEntries.emplace_back(name, shapes->documentText());
}

void ProjectArchiveWriter::writeDenseCloudsPerFrame(XMLDocument::Node& chunkElement,
                                                    const Chunk& chunk) {
    if (!chunk.hasDenseCloud()) {
        return;
    }
    const auto element = chunkElement.addChild("dense_cloud");
    for (const auto& frame : chunk.frames()) {
        // A frame without a cloud, or a null one, still gets its empty element, because readers
        // match frames by position. With clouds in frames 0 and 2 of three, the middle element is
        // empty; dropping it would hand the last cloud to frame 1.
        const auto item = element->addChild("frame");
        if (const auto cloud = frame ? frame->denseCloud<DenseCloudSlot>() : nullptr) {
            writeDenseCloud(*item, cloud);
        }
    }
}

void ProjectArchiveWriter::writeDenseCloud(XMLDocument::Node& element,
                                           const std::shared_ptr<DenseCloudSlot>& cloud) {
    if (!cloud) {
        throw null_dense_cloud();
    }
    // The functions are installed from outside this library, so any of them may be absent and has
    // to be tested before it is called.
    const DenseCloudEntryWriters& writers = denseCloudEntryWriters();
    const bool nodeFiles = atLeast("1.2.0");
    const char* const form =
        nodeFiles ? "node files (version 1.2.0)" : "octree stores (versions 1.0.0 and 1.1.0)";
    // Of the two file writers only the one for the target version has to be there. tileWeight is
    // not called in this method but is demanded along with the rest, so that a missing one stops
    // the save before a file is made.
    if (!writers.transform || !writers.tileCount || !writers.tileWeight ||
        !(nodeFiles ? writers.writeNodeFile != nullptr : writers.writeOctreeStore != nullptr)) {
        throw std::runtime_error(std::string("Can't save project: no writer of dense clouds as ") +
                                 form + " is installed");
    }
    // The counter is read here and advanced further down instead of going through entryName,
    // because all tiles of a cloud share one number. With the counter at 2, a cloud of three tiles
    // in "1.2.0" becomes dense_points2.oc3, dense_points2_1.oc3 and dense_points2_2.oc3.
    const std::string number = toString(static_cast<unsigned>(denseCloudCounter));
    const std::string extension = nodeFiles ? ".oc3" : ".oct";
    DenseCloudEntry entry;
    entry.cloud = cloud;
    // A cloud without points still names its entry, which the archive then lacks.
    entry.tileEntries.push_back("dense_points" + number + extension);
    const std::size_t tiles = writers.tileCount(*cloud);
    // Starts at 1 because the first tile's name is already in the list; a count of 0 or 1 adds
    // nothing.
    for (std::size_t k = 1; k < tiles; ++k) {
        entry.tileEntries.push_back("dense_points" + number + "_" +
                                    toString(static_cast<unsigned long long>(k)) + extension);
    }
    const auto points = element.addChild("points");
    points->setAttribute("path", entry.tileEntries.front());
    for (std::size_t k = 1; k < entry.tileEntries.size(); ++k) {
        points->addChild("tile")->setAttribute("path", entry.tileEntries[k]);
    }
    writeTransformMatrix(element, writers.transform(*cloud), "");
    ++denseCloudCounter;
    if (const auto meta = cloud->meta()) {
        writeMeta(element, *meta);
    }
    denseCloudEntries.push_back(std::move(entry));
}

void ProjectArchiveWriter::writeModelsPerFrame(XMLDocument::Node& chunkElement,
                                               const Chunk& chunk) {
    if (version == "0.8.5") {
        // This version has no "frame" level inside "model": the mesh and textures of the first
        // frame stand directly in it. A chunk without frames gets no element.
        const auto first = chunk.frameCount() > 0 ? chunk.frameAt(0) : nullptr;
        if (first && first->model()) {
            writeModel(*chunkElement.addChild("model"), first);
        }
        return;
    }
    const auto frames = chunk.frames();
    if (std::none_of(frames.begin(), frames.end(), [](const auto& f) { return f && f->model(); })) {
        return;
    }
    const auto element = chunkElement.addChild("model");
    for (const auto& frame : frames) {
        // Created before the test so that frames without a model keep their place in the sequence.
        const auto item = element->addChild("frame");
        if (frame && frame->model()) {
            writeModel(*item, frame);
        }
    }
}

void ProjectArchiveWriter::writeModel(XMLDocument::Node& parent,
                                      const std::shared_ptr<Frame>& frame) {
    if (!frame) {
        throw null_frame();
    }
    const auto model = frame->model();
    if (!model) {
        throw null_model();
    }
    // An empty mesh is saved as one; half of one would fail the save only once the archive was
    // half written.
    const auto mesh = model->mesh();
    // Passes when both lists are empty or both are filled. Three vertices and no faces, for
    // example, end the save here, during the building of the XML.
    if (mesh->vertices.empty() != mesh->faces.empty()) {
        const auto chunk = frame->chunk();
        throw std::runtime_error(
            "Can't save project: the model of chunk \"" + (chunk ? chunk->label() : "") +
            "\" has " + toString(static_cast<unsigned long long>(mesh->vertices.size())) +
            " vertices and " + toString(static_cast<unsigned long long>(mesh->faces.size())) +
            " faces: a model needs both or neither");
    }
    ModelEntry entry;
    entry.frame = frame;
    const std::string number = toString(static_cast<unsigned>(modelCounter));
    entry.modelEntry = "model" + number + ".ply";
    parent.addChild("mesh")->setAttribute("path", entry.modelEntry);
    const std::set<std::uint64_t> ids = model->textureIds();
    for (const std::uint64_t id : ids) {
        const auto texture = model->textureById(id);
        std::string extension;
        // A page without bytes of a known image format gets neither an element nor an entry. The
        // extension may be empty even on success, in which case the page is saved under a name
        // without one.
        if (!texture || !textureExtension(texture->imageData, extension)) {
            continue;  // no image to save
        }
        // A single page with id 0 needs no id: it becomes "model0.jpg" without the attribute.
        // Pages 0 and 1 become "model0_0.jpg" and "model0_1.jpg", and a single page 5 becomes
        // "model0_5.jpg", each with its id. Pages skipped for lack of an image count in ids.size()
        // too.
        const bool numbered = id != 0 || ids.size() > 1;
        const std::string textureId = toString(static_cast<unsigned long long>(id));
        const std::string name = "model" + number + (numbered ? "_" + textureId : "") + extension;
        entry.textureEntries[id] = name;
        const auto item = parent.addChild("texture");
        item->setAttribute("path", name);
        if (numbered) {
            item->setAttribute("id", textureId);
        }
    }
    // Advanced once per model, after its last name is built, since the mesh and its pages share
    // the number.
    ++modelCounter;
    if (const auto meta = model->meta()) {
        writeMeta(parent, *meta);
    }
    modelEntries.push_back(std::move(entry));
}

void ProjectArchiveWriter::writeDepthMapsPerFrame(XMLDocument::Node& chunkElement,
                                                  const Chunk& chunk) {
    const auto frames = chunk.frames();
    const bool any = std::any_of(frames.begin(), frames.end(),
                                 [](const auto& f) { return f && f->depthMaps(); });
    if (!any) {
        return;
    }
    const auto element = chunkElement.addChild("depth_maps");
    for (const auto& frame : frames) {
        // As with dense clouds, one element per frame whether or not it has depth maps, to keep
        // the positions.
        const auto item = element->addChild("frame");
        if (const auto depthMaps = frame ? frame->depthMaps() : nullptr) {
            writeDepthMaps(*item, depthMaps);
        }
    }
}

void ProjectArchiveWriter::writeFrameCameras(XMLDocument::Node& frameElement, const Frame& frame,
                                             const std::string& archivePath) {
    const auto cameras = frame.cameras();
    if (cameras.empty()) {
        return;
    }
    const auto thumbnails = frame.thumbnails();
    const auto masks = frame.masks();
    const auto element = frameElement.addChild("cameras");
    for (const auto& camera : cameras) {
        const auto item = element->addChild("camera");
        item->setAttribute("camera_id", internal::idText(idOf(cameraIds, camera->key)));
        // A camera without a base or sensor has no planes here: its element is written with its id
        // and no photos.
        const int planes =
            camera->base() && camera->base()->sensor() ? camera->base()->sensor()->planeCount() : 0;
        for (int p = 0; p < planes; ++p) {
            const auto photo = camera->photo(p);
            if (!photo) {
                continue;
            }
            const auto mask = masks ? camera->mask(p) : nullptr;
            const auto thumbnail = thumbnails ? thumbnails->thumbnail(camera->key, p) : nullptr;
            const auto photoElement = item->addChild("photo");
            // The plane is named only for sensors of several planes, and then on photo, mask and
            // thumbnail alike, as the three are siblings under "camera" and nothing else links
            // them.
            if (planes > 1) {
                photoElement->setAttribute("plane", toString(p));
            }
            photoElement->setAttribute("path", photoPath(photo->path(), archivePath));
            if (photo->layer > 0) {
                photoElement->setAttribute("layer", toString(photo->layer));
            }
            if (const auto meta = photo->meta()) {
                writeMeta(*photoElement, *meta);
            }
            if (mask) {
                // The name goes into the queue and into the XML from one variable, so the entry
                // later written and the path that refers to it cannot drift apart. Drawing it only
                // once a mask is present keeps the numbering free of gaps.
                const std::string name = entryName("mask", maskCounter, maskExtension(mask->data));
                maskEntries.emplace_back(mask, name);
                const auto maskElement = item->addChild("mask");
                if (planes > 1) {
                    maskElement->setAttribute("plane", toString(p));
                }
                maskElement->setAttribute("path", name);
            }
            if (thumbnail) {
                const std::string name =
                    entryName("thumb", thumbnailCounter, thumbnailExtension(thumbnail->data));
                thumbnailEntries.emplace_back(thumbnail, name);
                const auto thumbnailElement = item->addChild("thumbnail");
                if (planes > 1) {
                    thumbnailElement->setAttribute("plane", toString(p));
                }
                thumbnailElement->setAttribute("path", name);
            }
        }
    }
}

void ProjectArchiveWriter::writeDepthMaps(XMLDocument::Node& element,
                                          const std::shared_ptr<DepthMaps>& depthMaps) {
    if (!depthMaps) {
        throw null_depth_maps();
    }
    const auto frame = depthMaps->frame();
    if (!frame) {
        throw null_frame();
    }
    for (const EntityKey key : depthMaps->items()) {  // ascending keys
        // Depth maps of cameras the frame does not have are passed over. Without this test, a key
        // unknown to the chunk would make idOf throw and end the save.
        if (!frame->cameraByKey(key)) {
            continue;
        }
        const auto depth = depthMaps->depthMap(key);
        if (!depth) {
            continue;
        }
        const std::string name =
            entryName("depth", depthMapCounter, depthMapExtension(depth->imageData));
        depthMapEntries.emplace_back(depth, name);
        const auto item = element.addChild("depth_map");
        item->setAttribute("camera_id", internal::idText(idOf(cameraIds, key)));
        item->setAttribute("path", name);
        // Each depth map carries its own calibration beside its path, with no class.
        writeCalibration(*item, depth->calibration, "");
    }
    if (const auto meta = depthMaps->meta()) {
        writeMeta(element, *meta);
    }
}

// --- Tie points ---

void ProjectArchiveWriter::writeFramePointCloud(XMLDocument::Node& frameElement,
                                                const std::shared_ptr<Frame>& frame) {
    const auto cloud = frame ? frame->pointCloud() : nullptr;
    const auto tracks = cloud ? cloud->tracks() : nullptr;
    if (!tracks) {
        return;
    }
    const auto points = cloud->points();
    const auto element = frameElement.addChild("point_cloud");
    TiePointEntry entry;
    entry.frame = frame;
    entry.chunk = frame->chunk();
    // A set without elements gets no name and no element; the empty name left in the entry tells
    // that there is nothing to write for it.
    if (tracks->elementCount() > 0) {
        entry.tracksEntry = entryName("tracks", tracksCounter, ".ply");
        element->addChild("tracks")->setAttribute("path", entry.tracksEntry);
    }
    if (points && points->elementCount() > 0) {
        entry.pointsEntry = entryName("points", pointsCounter, ".ply");
        element->addChild("points")->setAttribute("path", entry.pointsEntry);
    }
    const auto keys = cloud->projectionKeys();
    // Decided once for the whole cloud: if any key has a plane other than 0, all projections name
    // their plane, plane 0 included; if none has, the attribute is left out.
    const bool usePlane =
        std::any_of(keys.begin(), keys.end(), [](const auto& k) { return k.second != 0; });
    for (const auto& [cameraKey, plane] : keys) {
        const auto projections = cloud->projections(cameraKey, plane);
        // Tested before a name is drawn, so empty sets use up no number.
        if (!projections || projections->elementCount() == 0) {
            continue;
        }
        const std::string name = entryName("projections", projectionsCounter, ".ply");
        const auto item = element->addChild("projections");
        item->setAttribute("camera_id", internal::idText(idOf(cameraIds, cameraKey)));
        if (usePlane) {
            item->setAttribute("plane", toString(plane));
        }
        item->setAttribute("path", name);
        entry.projectionEntries[{cameraKey, plane}] = name;
    }
    if (const auto meta = cloud->meta()) {
        writeMeta(*element, *meta);
    }
    tiePointEntries.push_back(std::move(entry));
}

void ProjectArchiveWriter::writeLegacyPointCloud(XMLDocument::Node& chunkElement,
                                                 const std::shared_ptr<Chunk>& chunk) {
    if (atLeast("1.1.0") || !chunk) {
        return;
    }
    const auto frames = chunk->frames();
    std::vector<std::shared_ptr<PointCloud>> clouds;
    for (const auto& frame : frames) {
        clouds.push_back(frame ? frame->pointCloud() : nullptr);
    }
    if (std::none_of(clouds.begin(), clouds.end(), [](const auto& c) { return c != nullptr; })) {
        return;
    }
    const auto element = chunkElement.addChild("point_cloud");
    TiePointEntry entry;
    // entry.frame stays empty on purpose: that is what marks the set as the merged clouds of all
    // frames.
    entry.chunk = chunk;
    for (const auto& cloud : clouds) {
        // Once a points entry is named, later clouds are passed over, as one entry serves the
        // whole chunk. Whether a cloud calls for it is decided by its tracks, not its points.
        if (!cloud || !entry.pointsEntry.empty()) {
            continue;
        }
        const auto tracks = cloud->tracks();
        if (tracks && tracks->elementCount() > 0) {
            entry.pointsEntry = entryName("points", pointsCounter, ".ply");
            element->addChild("points")->setAttribute("path", entry.pointsEntry);
        }
    }
    std::shared_ptr<MetaData> meta;
    for (const auto& cloud : clouds) {
        if (!cloud) {
            continue;
        }
        meta = cloud->meta();  // the last frame's wins
        for (const auto& key : cloud->projectionKeys()) {
            // The clouds of several frames can hold the same camera and plane. The first
            // occurrence creates the entry and its element, later ones are skipped, so camera 3
            // seen in frames 0 and 1 yields one "projections" element.
            if (entry.projectionEntries.count(key) != 0 ||
                !cloud->projections(key.first, key.second)) {
                continue;
            }
            const std::string name = entryName("projections", projectionsCounter, ".ply");
            entry.projectionEntries[key] = name;
            const auto item = element->addChild("projections");
            item->setAttribute(version == "0.8.5" ? "photo_id" : "camera_id",
                               internal::idText(idOf(cameraIds, key.first)));
            item->setAttribute("path", name);
        }
    }
    if (meta) {
        writeMeta(*element, *meta);
    }
    tiePointEntries.push_back(std::move(entry));
}

void ProjectArchiveWriter::numberObjects(const Chunk& chunk) {
    const bool current = atLeast("1.1.0");
    // Ids: the keys themselves from "1.1.0" on, positions in the lists before.
    sensorIds.clear();
    // Emptied first because keys left over from the previous chunk would let idOf accept an object
    // that is not in this one.
    cameraGroupIds.clear();
    cameraIds.clear();
    markerIds.clear();
    scalebarIds.clear();
    frameIds.clear();
    // Cameras with keys 4, 7 and 9 are written as 4, 7 and 9 from "1.1.0" on and as 0, 1 and 2
    // before. The items are dereferenced unchecked, so these lists must not hold null.
    const auto fill = [&](IdMap& map, const auto& list) {
        std::int32_t position = 0;
        for (const auto& item : list) {
            map[item->key] = current ? item->key : position;
            ++position;
        }
    };
    fill(sensorIds, chunk.sensors());
    fill(cameraGroupIds, chunk.cameraGroups());
    fill(cameraIds, chunk.cameras());
    fill(markerIds, chunk.markers());
    fill(scalebarIds, chunk.scalebars());
    {
        // Frames are numbered from the key list rather than from the frame objects, which this
        // class treats as possibly null.
        std::int32_t position = 0;
        for (const EntityKey key : chunk.frameKeyList()) {
            frameIds[key] = current ? key : position;
            ++position;
        }
    }
}

}  // namespace orb
