// The reference XML file.
#include "formats/cameras/reference_xml.h"

#include <functional>
#include <istream>
#include <map>
#include <ostream>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "formats/cameras/calibration_xml.h"
#include "formats/cameras/internal/camera_xml_names.h"
#include "formats/cameras/internal/text_case.h"
#include "foundation/text_form.h"
#include "foundation/utf8_stream.h"

namespace orb {

namespace {

using internal::ExchangeElements;

// Objects by case-folded label; of several with one label, the last.
template <class T>
std::map<std::string, std::shared_ptr<T>> byLabel(const std::vector<std::shared_ptr<T>>& list) {
    std::map<std::string, std::shared_ptr<T>> table;
    for (const auto& object : list) {
        table[internal::foldCase(object->label())] = object;
    }
    return table;
}

template <class T>
std::shared_ptr<T> lookUp(const std::map<std::string, std::shared_ptr<T>>& table,
                          const std::string& label) {
    if (label.empty()) {
        return nullptr;
    }
    const auto found = table.find(internal::foldCase(label));
    return found == table.end() ? nullptr : found->second;
}

// The chunk-level objects of the current frame's cameras and markers.
std::vector<std::shared_ptr<CameraBase>> frameCameras(const Frame& frame) {
    std::vector<std::shared_ptr<CameraBase>> list;
    for (const auto& camera : frame.cameras()) {
        list.push_back(camera->base());
    }
    return list;
}

std::vector<std::shared_ptr<MarkerBase>> frameMarkers(const Frame& frame) {
    std::vector<std::shared_ptr<MarkerBase>> list;
    for (const auto& marker : frame.markers()) {
        list.push_back(marker->base());
    }
    return list;
}

void applySetting(const std::string& name, double v, Accuracies& a) {
    const std::map<std::string, std::function<void()>> setters = {
        {"accuracy_tiepoints", [&] { a.tiepoints = v; }},
        {"accuracy_cameras",
         [&] {
             a.cameras = {v, v, v};
         }},
        {"accuracy_cameras_xy", [&] { a.cameras.x = a.cameras.y = v; }},
        {"accuracy_cameras_x", [&] { a.cameras.x = v; }},
        {"accuracy_cameras_y", [&] { a.cameras.y = v; }},
        {"accuracy_cameras_z", [&] { a.cameras.z = v; }},
        {"accuracy_cameras_ypr",
         [&] {
             a.camerasYpr = {v, v, v};
         }},
        {"accuracy_cameras_pr", [&] { a.camerasYpr.y = a.camerasYpr.z = v; }},
        {"accuracy_cameras_yaw", [&] { a.camerasYpr.x = v; }},
        {"accuracy_cameras_pitch", [&] { a.camerasYpr.y = v; }},
        {"accuracy_cameras_roll", [&] { a.camerasYpr.z = v; }},
        {"accuracy_markers",
         [&] {
             a.markers = {v, v, v};
         }},
        {"accuracy_markers_xy", [&] { a.markers.x = a.markers.y = v; }},
        {"accuracy_markers_x", [&] { a.markers.x = v; }},
        {"accuracy_markers_y", [&] { a.markers.y = v; }},
        {"accuracy_markers_z", [&] { a.markers.z = v; }},
        {"accuracy_scalebars", [&] { a.scalebars = v; }},
        {"accuracy_projections", [&] { a.projections = v; }},
    };
    const auto found = setters.find(name);
    if (found != setters.end()) {
        found->second();
    }
}

void readCurrentForm(const XMLDocument::Node& root, Chunk& chunk) {
    const auto cameras = byLabel(chunk.cameras());
    const auto markers = byLabel(chunk.markers());
    const auto scalebars = byLabel(chunk.scalebars());
    Accuracies accuracies = chunk.frameBase()->accuracies();
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        const auto child = root.child(i);
        if (child->name == "cameras") {
            for (const auto& entry : child->children("camera")) {
                const auto camera = lookUp(cameras, entry->attribute("label"));
                const auto ref = entry->findChild("reference");
                if (!camera || !ref) {
                    continue;
                }
                CameraReference r;
                const auto present = ExchangeElements::readReferenceAttributes(
                    *ref, r.location, r.rotation, r.accuracy, r.accuracy_ypr);
                r.hasLocation = present.location;
                r.hasRotation = present.rotation;
                r.hasAccuracy = present.locationAccuracy;
                r.hasAccuracyYpr = present.rotationAccuracy;
                r.enabled = ExchangeElements::boolAttribute(*ref, "enabled", true);
                camera->setReference(r);
            }
        } else if (child->name == "markers") {
            for (const auto& entry : child->children("marker")) {
                const auto marker = lookUp(markers, entry->attribute("label"));
                const auto ref = entry->findChild("reference");
                if (!marker || !ref) {
                    continue;
                }
                MarkerReference r;
                vector3<double> rotation, rotationAccuracy;
                const auto present = ExchangeElements::readReferenceAttributes(
                    *ref, r.location, rotation, r.accuracy, rotationAccuracy);
                r.hasLocation = present.location;
                r.hasAccuracy = present.locationAccuracy;
                r.enabled = ExchangeElements::boolAttribute(*ref, "enabled", true);
                marker->setReference(r);
            }
        } else if (child->name == "scalebars") {
            for (const auto& entry : child->children("scalebar")) {
                const auto scalebar = lookUp(scalebars, entry->attribute("label"));
                const auto ref = entry->findChild("reference");
                if (!scalebar || !ref) {
                    continue;
                }
                ScalebarReference r;
                r.hasDistance = ref->hasAttribute("d");
                r.distance = ExchangeElements::doubleAttribute(*ref, "d", 0);
                r.hasAccuracy = ref->hasAttribute("accuracy");
                r.accuracy = ExchangeElements::doubleAttribute(*ref, "accuracy", 0);
                r.enabled = ExchangeElements::boolAttribute(*ref, "enabled", true);
                scalebar->setReference(r);
            }
        } else if (child->name == "reference") {
            CoordinateSystem crs;
            if (!child->text.empty() && crs.init(child->text)) {
                chunk.setCrs(crs);
            }
        } else if (child->name == "settings") {
            for (const auto& property : child->children("property")) {
                applySetting(property->attribute("name"),
                             fromString<double>(property->attribute("value")), accuracies);
            }
        }
    }
    chunk.setAccuracies(accuracies);
}

// The "ground_control" form. Nothing changes unless a record names a camera or marker.
bool readPhotoForm(const XMLDocument::Node& root, Chunk& chunk) {
    const auto frame = chunk.currentFrame();
    if (!frame) {
        return false;
    }
    const auto cameras = byLabel(frameCameras(*frame));
    const auto markers = byLabel(frameMarkers(*frame));
    CoordinateSystem crs("LOCAL");
    Accuracies accuracies = chunk.frameBase()->accuracies();
    std::vector<std::pair<std::shared_ptr<CameraBase>, CameraReference>> cameraReferences;
    std::vector<std::pair<std::shared_ptr<MarkerBase>, MarkerReference>> markerReferences;
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        const auto child = root.child(i);
        if (child->name == "param") {
            const std::string name = child->attribute("name");
            const std::string value = child->attribute("value");
            const double v = fromString<double>(value);
            CoordinateSystem parsed;
            if (name == "projectionWKT" && parsed.init(value)) {
                crs = parsed;
            } else if (name == "accuracy_cameras") {
                accuracies.cameras = {v, v, v};
            } else if (name == "accuracy_markers") {
                accuracies.markers = {v, v, v};
            } else if (name == "accuracy_projections") {
                accuracies.projections = v;
            }
        } else if (child->name == "crs") {
            std::string epsg, wkt;
            for (const auto& param : child->children("param")) {
                if (param->attribute("name") == "epsg_crs_code") {
                    epsg = param->attribute("value");
                } else if (param->attribute("name") == "wkt_crs_code") {
                    wkt = param->attribute("value");
                }
            }
            CoordinateSystem parsed;
            if (!(epsg.empty() ? wkt : epsg).empty() && parsed.init(epsg.empty() ? wkt : epsg)) {
                crs = parsed;
            }
        } else if (child->name == "record") {
            vector3<double> location, rotation, unused, unusedAngles;
            const auto present = ExchangeElements::readReferenceAttributes(
                *child, location, rotation, unused, unusedAngles);
            const bool enabled = ExchangeElements::boolAttribute(*child, "enabled", true);
            if (const auto marker = lookUp(markers, child->attribute("marker"))) {
                MarkerReference r;
                r.location = location;
                r.hasLocation = true;
                r.enabled = enabled;
                markerReferences.emplace_back(marker, r);
            }
            if (const auto camera = lookUp(cameras, child->attribute("photo"))) {
                CameraReference r;
                r.location = location;
                r.hasLocation = true;
                r.rotation = present.rotation ? rotation : vector3<double>();
                r.hasRotation = present.rotation;
                r.enabled = enabled;
                cameraReferences.emplace_back(camera, r);
            }
        }
    }
    if (cameraReferences.empty() && markerReferences.empty()) {
        return false;
    }
    chunk.setCrs(crs);
    chunk.setAccuracies(accuracies);
    for (const auto& [camera, r] : cameraReferences) {
        camera->setReference(r);
    }
    for (const auto& [marker, r] : markerReferences) {
        marker->setReference(r);
    }
    return true;
}

// The "keypoints" form. Nothing changes unless an entry names a camera or marker.
bool readKeypointForm(const XMLDocument::Node& root, Chunk& chunk) {
    const auto frame = chunk.currentFrame();
    if (!frame) {
        return false;
    }
    const auto cameras = byLabel(frameCameras(*frame));
    const auto markers = byLabel(frameMarkers(*frame));
    std::vector<std::function<void()>> changes;
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        const auto entry = root.child(i);
        if (entry->name != "camera" && entry->name != "marker") {
            continue;
        }
        vector3<double> location;
        for (std::size_t k = 0; k < entry->childCount(); ++k) {
            const auto value = entry->child(k);
            if (value->text.empty()) {
                continue;
            }
            const double v = fromString<double>(value->text);
            const std::string& n = value->name;
            if (n == "x" || n == "lon" || n == "east") {
                location.x = v;
            } else if (n == "y" || n == "lat" || n == "north") {
                location.y = v;
            } else if (n == "z" || n == "alt") {
                location.z = v;
            }
        }
        const bool enabled = ExchangeElements::boolAttribute(*entry, "enabled", true);
        const std::string name = entry->attribute("name");
        if (entry->name == "marker") {
            if (const auto marker = lookUp(markers, name)) {
                MarkerReference r;
                r.location = location;
                r.hasLocation = true;
                r.enabled = enabled;
                changes.push_back([marker, r] { marker->setReference(r); });
            }
        } else if (const auto camera = lookUp(cameras, name)) {
            CameraReference r;
            r.location = location;
            r.hasLocation = true;
            r.enabled = enabled;
            changes.push_back([camera, r] { camera->setReference(r); });
        }
    }
    if (changes.empty()) {
        return false;
    }
    chunk.setCrs(
        CoordinateSystem(root.attribute("coordinates") == "geographic" ? "EPSG::4326" : "LOCAL"));
    for (const auto& change : changes) {
        change();
    }
    return true;
}

}  // namespace

bool writeReferenceXml(XMLDocument::Node& root, const Chunk* chunk) {
    if (chunk == nullptr) {
        return false;
    }
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (const auto& camera : chunk->cameras()) {
        const CameraReference r = camera->reference();
        if (r.hasLocation || r.hasRotation) {
            cameras.push_back(camera);
        }
    }
    std::vector<std::shared_ptr<MarkerBase>> markers;
    for (const auto& marker : chunk->markers()) {
        if (marker->reference().hasLocation) {
            markers.push_back(marker);
        }
    }
    std::vector<std::shared_ptr<ScalebarBase>> scalebars;
    for (const auto& scalebar : chunk->scalebars()) {
        if (scalebar->reference().hasDistance) {
            scalebars.push_back(scalebar);
        }
    }
    if (cameras.empty() && markers.empty() && scalebars.empty()) {
        return false;
    }
    if (!cameras.empty()) {
        const auto list = root.addChild("cameras");
        for (const auto& camera : cameras) {
            const auto node = list->addChild("camera");
            node->setAttribute("label", camera->label());
            ExchangeElements::writeCameraReference(*node, camera->reference());
        }
    }
    if (!markers.empty()) {
        const auto list = root.addChild("markers");
        for (const auto& marker : markers) {
            const auto node = list->addChild("marker");
            node->setAttribute("label", marker->label());
            const MarkerReference r = marker->reference();
            const auto ref = node->addChild("reference");
            ExchangeElements::writeXyz(*ref, r.location);
            if (r.hasAccuracy) {
                ExchangeElements::writeLocationAccuracy(*ref, r.accuracy);
            }
            ref->setAttribute("enabled", toString(r.enabled));
        }
    }
    if (!scalebars.empty()) {
        const auto list = root.addChild("scalebars");
        for (const auto& scalebar : scalebars) {
            const auto node = list->addChild("scalebar");
            node->setAttribute("label", scalebar->label());
            const ScalebarReference r = scalebar->reference();
            const auto ref = node->addChild("reference");
            ref->setAttribute("d", toString(r.distance));
            if (r.hasAccuracy) {
                ref->setAttribute("accuracy", toString(r.accuracy));
            }
            ref->setAttribute("enabled", toString(r.enabled));
        }
    }
    const CoordinateSystem crs = chunk->frameBase()->crs();
    if (crs.isValid()) {
        root.addChild("reference", crs.wkt());
    }
    internal::writeAccuracyProperties(*root.addChild("settings"), chunk->frameBase()->accuracies());
    return true;
}

bool exportReferenceXml(std::ostream& out, const Chunk* chunk) {
    XMLDocument document("reference");
    document.root->setAttribute("version", "1.2.0");
    if (!out || !writeReferenceXml(*document.root, chunk)) {
        return false;
    }
    const std::string text = document.toString();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    return static_cast<bool>(out);
}

bool exportReferenceXml(const std::string& path, const Chunk* chunk) {
    XMLDocument document("reference");
    document.root->setAttribute("version", "1.2.0");
    return writeReferenceXml(*document.root, chunk) && document.save(path);
}

bool importReferenceXml(std::istream& in, Chunk* chunk) {
    if (chunk == nullptr || !in) {
        return false;
    }
    XMLDocument document("reference");
    std::string why;
    if (document.readStream(in, XMLLimits(), &why) != XMLReadStatus::Parsed) {
        logReferenceRefusal(why);
        return false;
    }
    const XMLDocument::Node& root = *document.root;
    if (root.name == "reference") {
        readCurrentForm(root, *chunk);
        return true;
    }
    if (root.name == "ground_control") {
        return readPhotoForm(root, *chunk);
    }
    if (root.name == "keypoints") {
        return readKeypointForm(root, *chunk);
    }
    return false;
}

bool importReferenceXml(const std::string& path, Chunk* chunk) {
    const ReferenceRefusals refusals;
    utf8::ifstream in;
    if (!openReferenceFile(path, in)) {
        refusals.raise();
        return false;
    }
    const bool read = importReferenceXml(in, chunk);
    // A text that begins as XML says why it is none; other bytes are simply no reference.
    if (beginsAsXml(path)) {
        refusals.raise();
    }
    return read;
}

}  // namespace orb
