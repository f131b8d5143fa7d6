// Sensors, cameras with their groups and per-frame photos, markers and scale bars of a chunk.
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <map>
#include <set>
#include <sstream>

#include "document/components/depth_maps.h"
#include "document/components/masks.h"
#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "foundation/exceptions.h"
#include "foundation/text_form.h"
#include "foundation/utf8.h"
#include "project/archive/project_xml_elements.h"
#include "project/saving/internal/id_text.h"
#include "project/saving/project_archive_writer.h"

namespace orb {

namespace {

// General notation with 15 significant digits in the classic locale (the old metadata form).
std::string fifteenDigits(double value) {
    // The classic locale keeps the decimal point a dot whatever the global locale is. General
    // notation drops trailing zeros: 1500.0 becomes "1500", and 3000 / 25.4 becomes
    // "118.110236220472".
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::setprecision(15) << value;
    return out.str();
}

// An empty result means that the type has no word in the file. Callers test for it and leave the
// type attribute out, so these two types must not reach ProjectXmlElements::typeWord through this
// function.
std::string typeWord(Calibration::Type type) {
    if (type == Calibration::Type(0) || type == Calibration::Type(3)) {
        return {};
    }
    return ProjectXmlElements::typeWord(type);
}

}  // namespace

// --- Sensors ---

void ProjectArchiveWriter::writeSensors(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const auto sensors = chunk.sensors();
    // Without sensors the whole element is missing, including next_id. writeCameras differs here:
    // it adds its element even for a chunk without cameras.
    if (sensors.empty()) {
        return;
    }
    const auto element = chunkElement.addChild("sensors");
    if (atLeast("1.1.0")) {
        element->setAttribute("next_id", internal::idText(chunk.nextSensorKey()));
    }
    for (const auto& sensor : sensors) {
        const auto item = element->addChild("sensor");
        // The id comes from the sensorIds table and is not the key itself. writeCameras uses the
        // same table for sensor_id, which is what keeps the references between the two lists
        // valid.
        item->setAttribute("id", internal::idText(idOf(sensorIds, sensor->key)));
        item->setAttribute("label", sensor->label());
        const int planes = sensor->planeCount();
        for (int p = 0; p < planes; ++p) {
            // A single plane is written straight into the sensor element. From two planes on each
            // gets its own "plane" child, in plane order, and the sensor element itself keeps just
            // id, label and the antenna.
            const NodePtr target = planes < 2 ? item : item->addChild("plane");
            const Calibration::Type type = sensor->type(p);
            const std::string word = typeWord(type);
            if (!word.empty()) {
                target->setAttribute("type", word);
            }
            const auto width = static_cast<unsigned long long>(sensor->width(p));
            const auto height = static_cast<unsigned long long>(sensor->height(p));
            // Both sizes have to be known: 400 x 0 gives no resolution element rather than one
            // with a zero in it.
            if (width != 0 && height != 0) {
                const auto resolution = target->addChild("resolution");
                resolution->setAttribute("width", toString(width));
                resolution->setAttribute("height", toString(height));
            }
            // Pixel size, focal length and the fixed flag are limited to frame and fisheye types.
            // A zero stands for an unset length and is left out, but "fixed" is written either
            // way, so such a sensor has at least this property.
            if (type == Calibration::frame || type == Calibration::fisheye) {
                const auto [pixelWidth, pixelHeight] = sensor->pixelSize(p);
                const double focalLength = sensor->focalLength(p);
                if (pixelWidth != 0.0) {
                    writeNamedValue(*target, "property", "pixel_width", pixelWidth);
                }
                if (pixelHeight != 0.0) {
                    writeNamedValue(*target, "property", "pixel_height", pixelHeight);
                }
                if (focalLength != 0.0) {
                    writeNamedValue(*target, "property", "focal_length", focalLength);
                }
                writeNamedValue(*target, "property", "fixed", sensor->isFixed(p));
            }
            const auto bands = sensor->bandNames(p);
            if (!bands.empty()) {
                const auto bandsElement = target->addChild("bands");
                for (const std::string& name : bands) {
                    const auto band = bandsElement->addChild("band");
                    // The band element is added before this test, so an unnamed band still takes
                    // its place. {"Red", ""} gives two bands, the second without a label.
                    if (!name.empty()) {
                        band->setAttribute("label", name);
                    }
                }
            }
            // A plane can have both calibrations. The class attribute keeps them apart: "initial"
            // for the user's values, "adjusted" for the other.
            if (sensor->hasUserCalibration(p)) {
                writeCalibration(*target, sensor->userCalibration(p), "initial");
            }
            if (sensor->hasCalibration(p)) {
                writeCalibration(*target, sensor->calibration(p), "adjusted");  // in effect
            }
            // A rotation relates one plane to the others, so it is left out for a single plane
            // even if one is set.
            if (planes > 1 && sensor->hasPlaneRotation(p)) {
                target->addChild("rotation", toString(sensor->planeRotation(p)));
            }
            if (sensor->hasCovariance(p)) {
                writeCovariance(*target, sensor->covariance(p));
            }
        }
        const Antenna antenna = sensor->antenna();
        // The antenna belongs to the sensor as a whole, so it goes to the sensor element after all
        // planes, even when there are several. writeAntenna itself leaves out an antenna that
        // differs in nothing from the initial one.
        if (version == "1.2.0") {
            ProjectXmlElements::writeAntenna(*item, antenna);
        }
    }
}

// --- Cameras ---

void ProjectArchiveWriter::writeCameras(XMLDocument::Node& chunkElement, const Chunk& chunk,
                                        const std::string& archivePath) {
    // Before "1.1.0" a camera element also holds its sizes and its images in all frames. From
    // "1.1.0" on it holds what is common to the frames, plus orientation and reference, and may
    // sit inside a group element.
    const auto element = chunkElement.addChild("cameras");
    const bool grouped = atLeast("1.1.0");
    // Maps the key of a group to its element. All groups are written before the first camera, so
    // the loop below can place each camera in its group, and a group without cameras is still
    // saved.
    std::map<std::int32_t, NodePtr> groupElements;
    if (grouped) {
        element->setAttribute("next_id", internal::idText(chunk.nextCameraKey()));
        element->setAttribute("next_group_id", internal::idText(chunk.nextCameraGroupKey()));
        for (const auto& group : chunk.cameraGroups()) {
            groupElements[group->key] = ProjectXmlElements::writeCameraGroup(
                *element, *group, internal::idText(idOf(cameraGroupIds, group->key)));
        }
    }
    const std::size_t frameCount = chunk.frameCount();
    for (const auto& camera : chunk.cameras()) {
        NodePtr parent = element;
        if (grouped) {
            if (const auto group = camera->group()) {
                const auto found = groupElements.find(group->key);
                // A camera whose group has no element stays directly under "cameras", so it is not
                // lost.
                if (found != groupElements.end()) {
                    parent = found->second;
                }
            }
        }
        const auto item = parent->addChild("camera");
        item->setAttribute("id", internal::idText(idOf(cameraIds, camera->key)));
        item->setAttribute("label", camera->label());
        const auto sensor = camera->sensor();
        // "0.9.0" has no reference from a camera to a sensor. Its camera elements carry the
        // projection type and copies of the calibrations instead.
        if (version != "0.9.0" && sensor) {
            item->setAttribute("sensor_id", internal::idText(idOf(sensorIds, sensor->key)));
        }
        item->setAttribute("enabled", toString(camera->enabled()));
        if (!grouped) {
            const auto width = static_cast<unsigned long long>(camera->width(0));
            const auto height = static_cast<unsigned long long>(camera->height(0));
            if (width != 0 && height != 0) {
                const auto resolution = item->addChild("resolution");
                resolution->setAttribute("width", toString(width));
                resolution->setAttribute("height", toString(height));
            }
            if (version == "0.9.0") {
                const auto projection = item->addChild("projection");
                const Calibration::Type type = camera->sensorType(0);
                // The projection element is added in any case, but fisheye gets no type word here,
                // just like the types for which typeWord returns nothing.
                if (type != Calibration::fisheye) {
                    const std::string word = typeWord(type);
                    if (!word.empty()) {
                        projection->setAttribute("type", word);
                    }
                }
            }
            if (frameCount > 0) {
                const auto frames = item->addChild("frames");
                // The position of a "frame" element is the index of the frame in the chunk. Each
                // pass must therefore add exactly one element, also when the camera has nothing to
                // show in that frame.
                for (std::size_t i = 0; i < frameCount; ++i) {
                    const auto frame = chunk.frameAt(i);
                    const auto frameCamera = frame ? frame->cameraByKey(camera->key) : nullptr;
                    if (!frameCamera) {
                        frames->addChild("frame");  // keeps the n-th frame at position n
                        continue;
                    }
                    writeCameraFrame(*frames, *frameCamera, i, archivePath);
                }
            }
            if (version == "0.9.0") {
                // Stands in for the sensor list: cameras that share a sensor each receive their
                // own copy of its calibrations.
                if (sensor && sensor->hasUserCalibration(0)) {
                    writeCalibration(*item, sensor->userCalibration(0), "user");
                }
                if (sensor && sensor->hasCalibration(0)) {
                    writeCalibration(*item, sensor->calibration(0), "refined");
                }
                // There is room for one depth calibration per camera, so the search stops at the
                // first frame whose depth maps contain the camera. With maps in frames 1 and 2,
                // the one of frame 1 is used.
                for (std::size_t i = 0; i < frameCount; ++i) {
                    const auto frame = chunk.frameAt(i);
                    const auto depthMaps = frame ? frame->depthMaps() : nullptr;
                    if (depthMaps && depthMaps->contains(camera->key)) {
                        if (const auto depth = depthMaps->depthMap(camera->key)) {
                            writeCalibration(*item, depth->calibration, "depth");
                        }
                        break;
                    }
                }
            }
        }
        if (const auto meta = camera->meta()) {
            writeMeta(*item, *meta);
        }
        if (camera->hasTransform(0)) {
            writeTransformMatrix(*item, camera->storedTransform(), "");
        }
        // Orientation and reference belong to the camera element from "1.1.0" on. The older
        // versions keep references as records under "ground_control". An orientation of 0 and a
        // reference with neither location nor rotation leave no element.
        if (grouped) {
            if (camera->orientation() != 0) {
                item->addChild("orientation", toString(static_cast<int>(camera->orientation())));
            }
            const CameraReference r = camera->reference();
            if (r.hasLocation || r.hasRotation) {
                ProjectXmlElements::writeCameraReference(*item, r);
            }
        }
    }
}

void ProjectArchiveWriter::writeCameraFrame(XMLDocument::Node& frames, const Camera& camera,
                                            std::size_t frameIndex,
                                            const std::string& archivePath) {
    // Added before the photo is looked at, so a camera without a photo still leaves an empty
    // "frame" and later frames keep their position.
    const auto element = frames.addChild("frame");
    const auto chunk = camera.base() ? camera.base()->chunk() : nullptr;
    if (!chunk) {
        throw null_chunk();
    }
    // Photo and mask come from the camera, but thumbnails and depth maps are held by the frame. It
    // is found through the chunk of the camera's base, so frameIndex must be the index of the
    // frame that this camera belongs to.
    const auto frame = chunk->frameAt(frameIndex);
    if (!frame) {
        throw null_frame();
    }
    const auto photo = camera.photo(0);
    const auto mask = camera.mask(0);
    const auto thumbnails = frame->thumbnails();
    const auto thumbnail = thumbnails ? thumbnails->thumbnail(camera.base()->key, 0) : nullptr;
    // Everything below hangs on the photo: without one, a mask, depth map or thumbnail of this
    // camera is not written either.
    if (!photo) {
        return;
    }
    const auto image = element->addChild("image");
    image->setAttribute("path", photoPath(photo->path(), archivePath));
    // Layer 0 is left out, so a missing attribute means the first layer.
    if (photo->layer > 0) {
        image->setAttribute("layer", toString(photo->layer));
    }
    const auto meta = photo->meta();
    if (meta) {
        // "0.9.1" uses the short names inside the image element and "1.0.0" the full keys. "0.9.0"
        // has the short names too, but under the frame element and after everything else, which is
        // why it is handled at the end.
        if (version == "0.9.1") {
            writeLegacyPhotoMeta(*image, *meta);
        } else if (version == "1.0.0") {
            writeMeta(*image, *meta);
        }
    }
    if (mask) {
        // The same name goes into the list of archive entries and into the XML. The two must
        // match, since the path in the XML is the only link to the stored mask. Depth maps and
        // thumbnails below follow the same pattern with their own counters and lists.
        const std::string name = entryName("mask", maskCounter, maskExtension(mask->data));
        maskEntries.emplace_back(mask, name);
        element->addChild("mask")->setAttribute("path", name);
    }
    if (version == "0.9.0" || version == "0.9.1") {
        const auto depthMaps = frame->depthMaps();
        if (depthMaps && depthMaps->contains(camera.base()->key)) {
            if (const auto depth = depthMaps->depthMap(camera.base()->key)) {
                const std::string name =
                    entryName("depth", depthMapCounter, depthMapExtension(depth->imageData));
                depthMapEntries.emplace_back(depth, name);
                const auto depthElement = element->addChild("depth");
                depthElement->setAttribute("path", name);
                // In "0.9.1" the calibration stands beside each depth map. In "0.9.0" writeCameras
                // writes one per camera instead, so it is left out here.
                if (version == "0.9.1") {
                    writeCalibration(*depthElement, depth->calibration, "");
                }
            }
        }
    }
    if (thumbnail) {
        const std::string name =
            entryName("thumb", thumbnailCounter, thumbnailExtension(thumbnail->data));
        thumbnailEntries.emplace_back(thumbnail, name);
        element->addChild("thumbnail")->setAttribute("path", name);
    }
    if (version == "0.9.0" && meta) {
        writeLegacyPhotoMeta(*element, *meta);
    }
}

void ProjectArchiveWriter::writeLegacyPhotoMeta(XMLDocument::Node& element, const MetaData& meta) {
    // Pairs of the full metadata key and its short name in the old versions. Keys that are not
    // listed are dropped, such as "File/ImageWidth". The focal plane resolutions are missing on
    // purpose, because they are converted and added separately.
    static const std::pair<const char*, const char*> kNames[] = {
        {"Exif/Make", "make"},
        {"Exif/Model", "model"},
        {"Exif/DateTime", "date"},
        {"Exif/ExposureTime", "exposure"},
        {"Exif/ShutterSpeedValue", "shutter"},
        {"Exif/ApertureValue", "aperture"},
        {"Exif/FNumber", "fnumber"},
        {"Exif/FocalLength", "flength"},
        {"Exif/Orientation", "orientation"},
        {"Exif/ISOSpeedRatings", "iso"},
        {"Exif/FocalLengthIn35mmFilm", "flength35mm"},
        {"MPF/ConvergenceAngle", "convergence_angle"},
        {"MPF/BaselineLength", "baseline_length"},
        {"MPF/VerticalDivergence", "vertical_divergence"},
        {"MPF/AxisDistanceX", "axis_distance_x"},
        {"MPF/AxisDistanceY", "axis_distance_y"},
        {"MPF/AxisDistanceZ", "axis_distance_z"},
        {"MPF/YawAngle", "yaw_angle"},
        {"MPF/PitchAngle", "pitch_angle"},
        {"MPF/RollAngle", "roll_angle"},
        {"Image/Quality", "quality_sharpness"}};
    // A rational "a/b" reads as a / b; absent or unreadable text as 0.
    const auto number = [&](const char* key) {
        if (!meta.contains(key)) {
            return 0.0;
        }
        const std::string text = meta.value(key);
        const auto slash = text.find('/');
        if (slash != std::string::npos) {
            // "3000/2" gives 3000 / 2 = 1500. A zero denominator does not stop the writing:
            // floating point division turns "5/0" into infinity and "0/0" into NaN, and both pass
            // the tests before the output.
            const double denominator = fromString<double>(text.substr(slash + 1));
            return fromString<double>(text.substr(0, slash)) / denominator;
        }
        return fromString<double>(text);
    };
    // The map sorts by short name, so the output order does not depend on the order of kNames, and
    // the two converted values fall into place among the others.
    std::map<std::string, std::string> table;
    double x = number("Exif/FocalPlaneXResolution");
    double y = number("Exif/FocalPlaneYResolution");
    const int unit = meta.contains("Exif/FocalPlaneResolutionUnit")
                         ? fromString<int>(meta.value("Exif/FocalPlaneResolutionUnit"))
                         : 0;
    // Exif counts unit 2 in pixels per inch and unit 3 in pixels per centimetre, while the old
    // form wants pixels per millimetre: 3000 / 25.4 is about 118.11, and 1000 / 10 is 100. With
    // any other unit, or none, the number is kept as it is.
    if (unit == 2) {
        x /= 25.4;
        y /= 25.4;
    } else if (unit == 3) {
        x /= 10;
        y /= 10;
    }
    for (const auto& [key, name] : kNames) {
        // Presence decides, not content: a key with empty text gives an entry with an empty value.
        if (meta.contains(key)) {
            table[name] = meta.value(key);
        }
    }
    // number() gives 0 for absent or unreadable text, so a zero writes nothing. A NaN is kept and
    // written.
    if (x != 0.0 || std::isnan(x)) {
        table["fplane_xres"] = fifteenDigits(x);
    }
    if (y != 0.0 || std::isnan(y)) {
        table["fplane_yres"] = fifteenDigits(y);
    }
    // "0.8.5" has no enclosing element and adds one "meta" per value directly. The other versions
    // that come here collect the values in one element, which is left out when the table is empty.
    if (version == "0.8.5") {
        for (const auto& [name, value] : table) {
            writeNamedValue(element, "meta", name, value);
        }
    } else {
        writeMetaMap(element, table);
    }
}

// --- The photo set of "0.8.5" ---

void ProjectArchiveWriter::writePhotoSet(XMLDocument::Node& chunkElement, const Chunk& chunk,
                                         const std::string& archivePath) {
    // The photo set has room for a single frame, so the first one is written and the rest are
    // ignored. A chunk without frames cannot be expressed and raises null_frame before any element
    // is added; callers need at least one frame in each chunk.
    const auto frame = chunk.frameCount() > 0 ? chunk.frameAt(0) : nullptr;
    if (!frame) {
        throw null_frame();
    }
    const auto element = chunkElement.addChild("photo_set");
    for (const auto& camera : frame->cameras()) {
        const auto photo = camera->photo(0);
        const auto base = camera->base();
        // A camera without a photo is skipped together with its mask. The ids come from the table
        // and are not counted here, so gaps remain: with the second of three cameras skipped, the
        // photos have the ids 0 and 2.
        if (!photo || !base) {
            continue;
        }
        const auto mask = camera->mask(0);
        const auto item = element->addChild("photo");
        item->setAttribute("id", internal::idText(idOf(cameraIds, camera->key)));
        // Spelled out because this version uses "yes" and "no", where later ones write "true" and
        // "false" through toString.
        item->setAttribute("enabled", base->enabled() ? "yes" : "no");
        // This version always holds paths relative to the archive.
        std::string path = utf8::relativePath(photo->path(), archivePath, 0);
        // Gives the same text on every platform: "img\a.jpg" becomes "img/a.jpg".
        std::replace(path.begin(), path.end(), '\\', '/');
        const auto location = item->addChild("location");
        location->setAttribute("path", path);
        if (photo->layer > 0) {
            location->setAttribute("image_index", toString(photo->layer));
        }
        if (mask) {
            // Masks are stored here as contour text and not as images. They still use the counter
            // and the entry list of the image masks, and the first one is named "photo0.contour".
            const std::string name = entryName("photo", maskCounter, ".contour");
            maskEntries.emplace_back(mask, name);
            const auto contour = item->addChild("contour");
            contour->setAttribute("path", name);
            contour->setAttribute("strip", "interior");
        }
        // Written without a test for zero, so every photo starts its metadata with these two
        // elements, even when the camera has no sensor.
        writeNamedValue(*item, "meta", "width", static_cast<int>(base->width(0)));
        writeNamedValue(*item, "meta", "height", static_cast<int>(base->height(0)));
        if (const auto meta = photo->meta()) {
            writeLegacyPhotoMeta(*item, *meta);
        }
        // The calibrations are stored with each photo, so photos taken with the same sensor repeat
        // them.
        if (const auto sensor = base->sensor()) {
            if (sensor->hasUserCalibration(0)) {
                writeCalibration(*item, sensor->userCalibration(0), "user");
            }
            if (sensor->hasCalibration(0)) {
                writeCalibration(*item, sensor->calibration(0), "refined");
            }
        }
        if (base->hasTransform(0)) {
            writeTransformMatrix(*item, base->storedTransform(), "refined");
        }
    }
}

// --- Markers and scale bars ---

void ProjectArchiveWriter::writeChunkMarkers(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const auto markers = chunk.markers();
    if (markers.empty()) {
        return;
    }
    const auto element = chunkElement.addChild("markers");
    const bool current = atLeast("1.1.0");
    if (current) {
        element->setAttribute("next_id", internal::idText(chunk.nextMarkerKey()));
    }
    // From "1.1.0" on the image positions of a marker are written per frame by writeFrameMarkers.
    // A count of 0 switches off the loop over frames below, so they are not written twice.
    const std::size_t frameCount = current ? 0 : chunk.frameCount();
    for (const auto& marker : markers) {
        const auto item = element->addChild("marker");
        item->setAttribute("id", internal::idText(idOf(markerIds, marker->key)));
        item->setAttribute("label", marker->label());
        for (std::size_t i = 0; i < frameCount; ++i) {
            const auto frame = chunk.frameAt(i);
            const auto frameMarker = frame ? frame->markerByKey(marker->key) : nullptr;
            if (!frameMarker) {
                continue;
            }
            for (const EntityKey cameraKey : frameMarker->projections()) {
                const auto camera = frame->cameraByKey(cameraKey);
                if (!camera || !frameMarker->hasProjection(*camera, 0)) {
                    continue;  // only plane 0 exists in these versions
                }
                const MarkerProjection projection = frameMarker->projection(*camera, 0);
                const auto location = item->addChild("location");
                // The attribute name follows the version, but the id comes from the same table as
                // the ids of the photo or camera elements, so both refer to the same number.
                location->setAttribute(version == "0.8.5" ? "photo_id" : "camera_id",
                                       internal::idText(idOf(cameraIds, cameraKey)));
                if (version != "0.8.5") {
                    // This index matches the position of the "frame" elements that writeCameras
                    // puts into each camera; both count the chunk's frames from 0.
                    location->setAttribute("frame", toString(static_cast<unsigned long long>(i)));
                    location->setAttribute("pinned", toString(projection.pinned));
                }
                location->setAttribute("x", toString(projection.coord.x));
                location->setAttribute("y", toString(projection.coord.y));
            }
        }
        if (const auto meta = marker->meta()) {
            writeMeta(*item, *meta);
        }
        const MarkerReference r = marker->reference();
        // The reference needs a location to be written, and the accuracy is added only if one is
        // set, so a missing accuracy can be told from a given one.
        if (current && r.hasLocation) {
            const auto reference = item->addChild("reference");
            ProjectXmlElements::writeXyz(*reference, r.location);
            if (r.hasAccuracy) {
                ProjectXmlElements::writeLocationAccuracy(*reference, r.accuracy);
            }
            reference->setAttribute("enabled", toString(r.enabled));
        }
    }
}

void ProjectArchiveWriter::writeFrameMarkers(XMLDocument::Node& frameElement, const Frame& frame) {
    const auto markers = frame.markers();
    if (markers.empty()) {
        return;
    }
    const auto element = frameElement.addChild("markers");
    for (const auto& marker : markers) {
        const auto item = element->addChild("marker");
        // Refers to the marker in the chunk's list by the id that writeChunkMarkers gave it; label
        // and reference are stored there and not repeated per frame. A marker without projections
        // still gets its element.
        item->setAttribute("marker_id", internal::idText(idOf(markerIds, marker->key)));
        const auto entries = marker->projectionMap();
        // Has to be settled before the first location is written. If a single entry lies on a
        // plane other than 0, all locations of this marker carry the plane attribute: planes 0 and
        // 1 give "0" and "1", while planes 0 and 0 give no attribute at all.
        bool usePlane = false;
        for (const auto& entry : entries) {
            usePlane = usePlane || entry.second != 0;
        }
        for (const auto& [cameraKey, plane] : entries) {
            const auto camera = frame.cameraByKey(cameraKey);
            // The map may name a camera that this frame does not have, or a plane without a
            // projection. Such entries are skipped, as there is no position to write.
            if (!camera || !marker->hasProjection(*camera, plane)) {
                continue;
            }
            const MarkerProjection projection = marker->projection(*camera, plane);
            const auto location = item->addChild("location");
            location->setAttribute("camera_id", internal::idText(idOf(cameraIds, cameraKey)));
            if (usePlane) {
                location->setAttribute("plane", toString(static_cast<int>(plane)));
            }
            location->setAttribute("pinned", toString(projection.pinned));
            location->setAttribute("x", toString(projection.coord.x));
            location->setAttribute("y", toString(projection.coord.y));
        }
    }
}

void ProjectArchiveWriter::writeScalebars(XMLDocument::Node& chunkElement, const Chunk& chunk) {
    const auto scalebars = chunk.scalebars();
    if (scalebars.empty()) {
        return;
    }
    // Added before the scale bars are filtered below, so the element can be present with no
    // "scalebar" inside it.
    const auto element = chunkElement.addChild("scalebars");
    const bool current = atLeast("1.1.0");
    if (current) {
        element->setAttribute("next_id", internal::idText(chunk.nextScalebarKey()));
    }
    for (const auto& scalebar : scalebars) {
        const auto c1 = scalebar->point0Camera();
        const auto m1 = scalebar->point0Marker();
        const auto c2 = scalebar->point1Camera();
        const auto m2 = scalebar->point1Marker();
        // Each end needs a camera or a marker. A scale bar with an open end is left out
        // completely, so no half-defined one gets into the file.
        if (!(c1 || m1) || !(c2 || m2)) {
            continue;
        }
        if ((c1 || c2) && !current) {
            continue;  // camera scale bars exist only from "1.1.0" on
        }
        const auto item = element->addChild("scalebar");
        item->setAttribute("id", internal::idText(idOf(scalebarIds, scalebar->key)));
        item->setAttribute("label", scalebar->label());
        // The endpoints have no attribute that says which end they are, so their order carries it:
        // point0 has to be written before point1. The attribute name shows whether the id belongs
        // to a camera or a marker.
        if (c1) {
            item->addChild("endpoint")
                ->setAttribute("camera_id", internal::idText(idOf(cameraIds, c1->key)));
        }
        if (m1) {
            item->addChild("endpoint")
                ->setAttribute("marker_id", internal::idText(idOf(markerIds, m1->key)));
        }
        if (c2) {
            item->addChild("endpoint")
                ->setAttribute("camera_id", internal::idText(idOf(cameraIds, c2->key)));
        }
        if (m2) {
            item->addChild("endpoint")
                ->setAttribute("marker_id", internal::idText(idOf(markerIds, m2->key)));
        }
        if (const auto meta = scalebar->meta()) {
            writeMeta(*item, *meta);
        }
        const ScalebarReference r = scalebar->reference();
        // Without a distance there is nothing to refer to, so accuracy and the enabled flag are
        // dropped along with it. Versions before "1.1.0" get no reference in this element.
        if (current && r.hasDistance) {
            const auto reference = item->addChild("reference");
            reference->setAttribute("d", toString(r.distance));
            if (r.hasAccuracy) {
                reference->setAttribute("accuracy", toString(r.accuracy));
            }
            reference->setAttribute("enabled", toString(r.enabled));
        }
    }
}

}  // namespace orb
