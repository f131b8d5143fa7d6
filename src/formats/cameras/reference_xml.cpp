// The reference XML file.
#include "formats/cameras/reference_xml.h"

#include <functional>
#include <istream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "formats/cameras/calibration_xml.h"
#include "formats/cameras/internal/camera_xml_names.h"
#include "formats/cameras/internal/reference_attributes.h"
#include "formats/cameras/internal/text_case.h"
#include "formats/cameras/reference_csv.h"
#include "formats/cameras/reference_numbers.h"
#include "formats/cameras/reference_update.h"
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

// Finds an object by label under the same folding byLabel used for its keys, so "img_1.jpg" finds
// "IMG_1.JPG". An empty label finds nothing, even if an unlabelled object is in the table;
// otherwise an entry without a label would be given to that object.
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

// Goes through base() because references are set on the chunk-level object, not on the frame's own
// marker.
std::vector<std::shared_ptr<MarkerBase>> frameMarkers(const Frame& frame) {
    std::vector<std::shared_ptr<MarkerBase>> list;
    for (const auto& marker : frame.markers()) {
        list.push_back(marker->base());
    }
    return list;
}

using SettingSetter = void (*)(Accuracies&, double);

// The setter of the reference setting `name`; null for a name that is none.
SettingSetter settingSetter(const std::string& name) {
    // Each setter overwrites just its own components, so the order of properties in the file
    // matters. With accuracy_cameras 10 and then accuracy_cameras_z 20 the result is {10, 10, 20};
    // the other way round it is {10, 10, 10}.
    static const std::map<std::string, SettingSetter> setters = {
        {"accuracy_tiepoints", [](Accuracies& a, double v) { a.tiepoints = v; }},
        {"accuracy_cameras",
         [](Accuracies& a, double v) {
             a.cameras = {v, v, v};
         }},
        {"accuracy_cameras_xy", [](Accuracies& a, double v) { a.cameras.x = a.cameras.y = v; }},
        {"accuracy_cameras_x", [](Accuracies& a, double v) { a.cameras.x = v; }},
        {"accuracy_cameras_y", [](Accuracies& a, double v) { a.cameras.y = v; }},
        {"accuracy_cameras_z", [](Accuracies& a, double v) { a.cameras.z = v; }},
        {"accuracy_cameras_ypr",
         [](Accuracies& a, double v) {
             a.camerasYpr = {v, v, v};
         }},
        {"accuracy_cameras_pr",
         [](Accuracies& a, double v) { a.camerasYpr.y = a.camerasYpr.z = v; }},
        {"accuracy_cameras_yaw", [](Accuracies& a, double v) { a.camerasYpr.x = v; }},
        {"accuracy_cameras_pitch", [](Accuracies& a, double v) { a.camerasYpr.y = v; }},
        {"accuracy_cameras_roll", [](Accuracies& a, double v) { a.camerasYpr.z = v; }},
        {"accuracy_markers",
         [](Accuracies& a, double v) {
             a.markers = {v, v, v};
         }},
        {"accuracy_markers_xy", [](Accuracies& a, double v) { a.markers.x = a.markers.y = v; }},
        {"accuracy_markers_x", [](Accuracies& a, double v) { a.markers.x = v; }},
        {"accuracy_markers_y", [](Accuracies& a, double v) { a.markers.y = v; }},
        {"accuracy_markers_z", [](Accuracies& a, double v) { a.markers.z = v; }},
        {"accuracy_scalebars", [](Accuracies& a, double v) { a.scalebars = v; }},
        {"accuracy_projections", [](Accuracies& a, double v) { a.projections = v; }},
    };
    const auto found = setters.find(name);
    return found == setters.end() ? nullptr : found->second;
}

// The place of an entry in a message: its element and label.
std::string entryPlace(const std::string& element, const std::string& label) {
    return element + " \"" + label + "\"";
}

// A setting's value read whole: blank or absent is 0 (a property without a value always set 0);
// false, counted, for a value that is no number.
bool readSettingValue(const XMLDocument::Node& property, const std::string& element,
                      const std::string& name, UnreadableNumbers& unreadable, double& value) {
    value = 0;
    return internal::readNumberAttribute(property, "value", entryPlace(element, name), unreadable,
                                         value) != FieldReading::NotANumber;
}

// Installs what a file located, in its system `crs`, with every location it leaves out
// converted into that system (reference_update.h); then `after` (scale bars, settings, which no
// system changes). Nothing changes when a location cannot be converted (false, logged). A file
// that located nothing keeps the chunk's system.
bool installFileReferences(Chunk& chunk, const CoordinateSystem& crs, ReferenceUpdate update,
                           const std::vector<std::function<void()>>& after) {
    std::string why;
    // With no record to install, `crs` is dropped but `after` still runs: a file of settings or
    // scale bars alone takes effect, while one that merely names a system leaves the chunk's
    // system as it is.
    if (update.locatesNothing()) {
        // Nothing in the file's system: the chunk keeps its own.
    } else if (!installReferenceUpdate(chunk, crs, std::move(update), &why)) {
        logReferenceRefusal(why);
        return false;
    }
    // Reached after the references are in, so a refused conversion leaves scale bars and settings
    // untouched too.
    for (const auto& change : after) {
        change();
    }
    return true;
}

// Whether a file of the current form holds no entry, no system and no setting: such a file
// (an empty root) would change nothing and is refused with why, as an empty sheet is.
bool holdsNothing(const XMLDocument::Node& root) {
    // The sections and entry names that readCurrentForm understands. A section added there needs a
    // row here, or a file holding nothing else would be refused as empty.
    const std::pair<const char*, const char*> lists[] = {{"cameras", "camera"},
                                                         {"markers", "marker"},
                                                         {"scalebars", "scalebar"},
                                                         {"settings", "property"}};
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        const auto child = root.child(i);
        // Any text counts, whether or not it parses as a system.
        if (child->name == "reference" && !child->text.empty()) {
            return false;
        }
        for (const auto& [list, entry] : lists) {
            // An entry counts by being there, not by matching an object of the chunk; an empty
            // "cameras" element counts for nothing.
            if (child->name == list && !child->children(entry).empty()) {
                return false;
            }
        }
    }
    return true;
}

// Reads the "reference" form in one pass that changes nothing in the chunk: records go into
// `update`, other changes into `after`, and both are installed at the end. The sections may
// therefore stand in any order, and a system named after the cameras still applies to them.
// Entries whose label matches nothing are passed over, and the result can be true even if none
// matched.
bool readCurrentForm(const XMLDocument::Node& root, Chunk& chunk, UnreadableNumbers& unreadable) {
    if (holdsNothing(root)) {
        logReferenceRefusal(
            "it holds no camera, marker or scale bar entry, no coordinate system "
            "and no setting");
        return false;
    }
    // These tables cover the chunk's whole lists, while the two other forms look in the current
    // frame.
    const auto cameras = byLabel(chunk.cameras());
    const auto markers = byLabel(chunk.markers());
    const auto scalebars = byLabel(chunk.scalebars());
    // Starts from the chunk's present values, so a setting the file does not mention keeps its
    // value when the whole struct is written back.
    Accuracies accuracies = chunk.frameBase()->accuracies();
    // The file's numbers are in the system it names, else in the chunk's.
    CoordinateSystem system = chunk.frameBase()->crs();
    ReferenceUpdate update;
    std::vector<std::function<void()>> after;
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        const auto child = root.child(i);
        if (child->name == "cameras") {
            for (const auto& entry : child->children("camera")) {
                const std::string label = entry->attribute("label");
                const auto camera = lookUp(cameras, label);
                const auto ref = entry->findChild("reference");
                internal::ReferenceNumbers n;
                // The numbers are read last, once the camera and its reference element are found,
                // so an unreadable number of an unknown camera is not counted.
                if (!camera || !ref ||
                    !internal::readReferenceNumbers(*ref, entryPlace("camera", label), unreadable,
                                                    n)) {
                    continue;
                }
                CameraReference r;
                r.location = n.location;
                r.rotation = n.rotation;
                r.accuracy = n.locationAccuracy;
                r.accuracy_ypr = n.rotationAccuracy;
                r.hasLocation = n.hasLocation;
                // Cleared just for a location that came without an altitude. An entry with x and y
                // but no z gives false; one with angles alone gives true, since there is no
                // position to qualify.
                r.hasAltitude = !n.hasLocation || n.hasAltitude;
                r.hasRotation = n.hasRotation;
                r.hasAccuracy = n.hasLocationAccuracy;
                r.hasAccuracyYpr = n.hasRotationAccuracy;
                // An entry that does not say is taken as enabled.
                r.enabled = ExchangeElements::boolAttribute(*ref, "enabled", true);
                // Two entries for one camera are both added. They are installed in this order, so
                // the later one stands.
                update.cameras.emplace_back(camera, r);
            }
        } else if (child->name == "markers") {
            for (const auto& entry : child->children("marker")) {
                const std::string label = entry->attribute("label");
                const auto marker = lookUp(markers, label);
                const auto ref = entry->findChild("reference");
                internal::ReferenceNumbers n;
                if (!marker || !ref ||
                    !internal::readReferenceNumbers(*ref, entryPlace("marker", label), unreadable,
                                                    n)) {
                    continue;
                }
                // A marker takes location and accuracy; angles that readReferenceNumbers may have
                // found are not carried over.
                MarkerReference r;
                r.location = n.location;
                r.accuracy = n.locationAccuracy;
                r.hasLocation = n.hasLocation;
                r.hasAccuracy = n.hasLocationAccuracy;
                r.enabled = ExchangeElements::boolAttribute(*ref, "enabled", true);
                update.markers.emplace_back(marker, r);
            }
        } else if (child->name == "scalebars") {
            for (const auto& entry : child->children("scalebar")) {
                const std::string label = entry->attribute("label");
                const auto scalebar = lookUp(scalebars, label);
                const auto ref = entry->findChild("reference");
                if (!scalebar || !ref) {
                    continue;
                }
                // The distance is the scale bar's location: one that is no number leaves the
                // entry out; an accuracy that is none is left unset.
                const std::string place = entryPlace("scalebar", label);
                ScalebarReference r;
                // Distance and accuracy are both read before either is judged, so an entry with
                // two bad values has both counted.
                const FieldReading d =
                    internal::readNumberAttribute(*ref, "d", place, unreadable, r.distance);
                const FieldReading accuracy =
                    internal::readNumberAttribute(*ref, "accuracy", place, unreadable, r.accuracy);
                if (d == FieldReading::NotANumber) {
                    // Counts the entry as left out, apart from the count of its unreadable fields.
                    ++unreadable.rows;
                    continue;
                }
                r.hasDistance = ref->hasAttribute("d");
                r.hasAccuracy =
                    ref->hasAttribute("accuracy") && accuracy != FieldReading::NotANumber;
                // An accuracy marked as unset is stored as 0, not as whatever the read left
                // behind.
                if (!r.hasAccuracy) {
                    r.accuracy = 0;
                }
                r.enabled = ExchangeElements::boolAttribute(*ref, "enabled", true);
                // Put off until the locations have converted, because that can still fail. The
                // lambda holds its own copies of the pointer and the record, as both loop
                // variables are gone when it runs.
                after.push_back([scalebar, r] { scalebar->setReference(r); });
            }
        } else if (child->name == "reference") {
            // Parsed into a scratch object, so that text init refuses leaves `system` as it was.
            // Of several that parse, the last applies.
            CoordinateSystem crs;
            if (!child->text.empty() && crs.init(child->text)) {
                system = crs;
            }
        } else if (child->name == "settings") {
            for (const auto& property : child->children("property")) {
                const std::string name = property->attribute("name");
                const SettingSetter set = settingSetter(name);
                double v = 0;
                // The name is checked first, so the value of an unknown property is neither read
                // nor counted as unreadable.
                if (set != nullptr &&
                    readSettingValue(*property, "property", name, unreadable, v)) {
                    set(accuracies, v);
                }
            }
        }
    }
    // Added once the loop is over, when `accuracies` holds the last value of each setting. It is
    // copied, while the chunk is held by reference, which is enough because the list is run before
    // this function returns.
    after.push_back([&chunk, accuracies] { chunk.setAccuracies(accuracies); });
    return installFileReferences(chunk, system, std::move(update), after);
}

// The "ground_control" form. Nothing changes unless a record names a camera or marker.
bool readPhotoForm(const XMLDocument::Node& root, Chunk& chunk, UnreadableNumbers& unreadable) {
    // Labels are looked up in the current frame, so without one there is nothing to match and the
    // form is refused.
    const auto frame = chunk.currentFrame();
    if (!frame) {
        return false;
    }
    const auto cameras = byLabel(frameCameras(*frame));
    const auto markers = byLabel(frameMarkers(*frame));
    // Without a system in the file the coordinates count as local, unlike the current form, which
    // falls back on the chunk's system.
    CoordinateSystem crs("LOCAL");
    Accuracies accuracies = chunk.frameBase()->accuracies();
    std::vector<std::pair<std::shared_ptr<CameraBase>, CameraReference>> cameraReferences;
    std::vector<std::pair<std::shared_ptr<MarkerBase>, MarkerReference>> markerReferences;
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        const auto child = root.child(i);
        if (child->name == "param") {
            const std::string name = child->attribute("name");
            const std::string value = child->attribute("value");
            CoordinateSystem parsed;
            // The names that carry a number. Testing this before readSettingValue keeps the text
            // of other parameters from being counted as unreadable.
            const bool accuracy = name == "accuracy_cameras" || name == "accuracy_markers" ||
                                  name == "accuracy_projections";
            double v = 0;
            if (name == "projectionWKT" && parsed.init(value)) {
                // This condition also does the reading: once it is passed, `v` holds the value the
                // branches below store.
                crs = parsed;
            } else if (!accuracy || !readSettingValue(*child, "param", name, unreadable, v)) {
                continue;  // another name, or an accuracy that is no number: left as it was
            } else if (name == "accuracy_cameras") {
                accuracies.cameras = {v, v, v};
            } else if (name == "accuracy_markers") {
                accuracies.markers = {v, v, v};
            } else {
                // What is left here is accuracy_projections, as the two other accuracy names were
                // taken above and the remaining names have left through the continue.
                accuracies.projections = v;
            }
        } else if (child->name == "crs") {
            // Both codes are gathered before either is used, so the EPSG code is preferred
            // whichever comes first in the element; the WKT serves when there is no EPSG code.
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
            const std::string photo = child->attribute("photo");
            // A message names the record by its photo, or by its marker when it has no photo.
            const std::string place =
                entryPlace("record", photo.empty() ? child->attribute("marker") : photo);
            internal::ReferenceNumbers present;
            if (!internal::readReferenceNumbers(*child, place, unreadable, present)) {
                continue;  // a location that is no number: the record is none
            }
            const vector3<double> location = present.location;
            const vector3<double> rotation = present.rotation;
            const bool enabled = ExchangeElements::boolAttribute(*child, "enabled", true);
            // The marker and the photo are looked up independently, so a record that names both
            // gives its location to both. An attribute that is missing is an empty label, which
            // lookUp matches to nothing.
            if (const auto marker = lookUp(markers, child->attribute("marker"))) {
                MarkerReference r;
                r.location = location;
                r.hasLocation = true;
                r.enabled = enabled;
                // Neither record built here takes an accuracy from the file's record. As a record
                // replaces the old reference whole, an accuracy the marker or camera had of its
                // own does not survive the import.
                markerReferences.emplace_back(marker, r);
            }
            if (const auto camera = lookUp(cameras, photo)) {
                CameraReference r;
                r.location = location;
                r.hasLocation = true;
                // As in the current form, the flag is cleared for a position that has no altitude
                // with it.
                r.hasAltitude = !present.hasLocation || present.hasAltitude;
                r.rotation = present.hasRotation ? rotation : vector3<double>();
                r.hasRotation = present.hasRotation;
                r.enabled = enabled;
                cameraReferences.emplace_back(camera, r);
            }
        }
    }
    // Returning here also drops the accuracies read from the parameters: they are applied along
    // with references or not at all.
    if (cameraReferences.empty() && markerReferences.empty()) {
        return false;
    }
    ReferenceUpdate update;
    update.cameras = std::move(cameraReferences);
    update.markers = std::move(markerReferences);
    // The accuracies are set after the references are in, so a failed conversion keeps the old
    // ones.
    return installFileReferences(chunk, crs, std::move(update),
                                 {[&chunk, accuracies] { chunk.setAccuracies(accuracies); }});
}

// The "keypoints" form. Nothing changes unless an entry names a camera or marker.
bool readKeypointForm(const XMLDocument::Node& root, Chunk& chunk, UnreadableNumbers& unreadable) {
    const auto frame = chunk.currentFrame();
    if (!frame) {
        return false;
    }
    const auto cameras = byLabel(frameCameras(*frame));
    const auto markers = byLabel(frameMarkers(*frame));
    ReferenceUpdate update;
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        // Entries stand directly under the root, with no list element around them, and other
        // elements are skipped.
        const auto entry = root.child(i);
        if (entry->name != "camera" && entry->name != "marker") {
            continue;
        }
        const std::string name = entry->attribute("name");
        vector3<double> location;
        // Cleared by a coordinate that cannot be read, not by one that is missing.
        bool located = true;
        for (std::size_t k = 0; k < entry->childCount(); ++k) {
            const auto value = entry->child(k);
            const std::string& n = value->name;
            // Three spellings share each axis: "x", "lon" and "east" give 0, "y", "lat" and
            // "north" give 1, "z" and "alt" give 2. An element such as "lat" is thus stored in
            // location[1], and an unknown name gives -1 and is skipped.
            const int axis = n == "x" || n == "lon" || n == "east"    ? 0
                             : n == "y" || n == "lat" || n == "north" ? 1
                             : n == "z" || n == "alt"                 ? 2
                                                                      : -1;
            // An element's text may stand on lines of its own.
            const std::size_t first = value->text.find_first_not_of(" \t\r\n");
            // A blank element is passed over without being counted as unreadable.
            if (axis < 0 || first == std::string::npos) {
                continue;
            }
            // Cuts the blanks at both ends. For a line break, a space, "12.5" and a line break,
            // the first character is at 2 and the last at 5, so 5 + 1 - 2 = 4 characters are kept.
            const std::string text =
                value->text.substr(first, value->text.find_last_not_of(" \t\r\n") + 1 - first);
            double v = 0;
            // The text is known not to be blank here, so anything other than Number is reported as
            // unreadable.
            if (readNumberField(text, v) != FieldReading::Number) {
                unreadable.add(entryPlace(entry->name, name) + ", element \"" + n + "\"", text);
                located = false;
                // Goes on to the next coordinate instead of leaving the entry, so that each bad
                // one is counted.
                continue;
            }
            location[axis] = v;
        }
        if (!located) {
            ++unreadable.rows;  // a location that is no number: the entry is none
            continue;
        }
        const bool enabled = ExchangeElements::boolAttribute(*entry, "enabled", true);
        // The element's name decides which table is searched: a "marker" whose name is unknown is
        // not tried as a camera.
        if (entry->name == "marker") {
            if (const auto marker = lookUp(markers, name)) {
                MarkerReference r;
                r.location = location;
                r.hasLocation = true;
                r.enabled = enabled;
                update.markers.emplace_back(marker, r);
            }
        } else if (const auto camera = lookUp(cameras, name)) {
            // This form gives a location and the enabled flag; the other parts of the record keep
            // their defaults.
            CameraReference r;
            r.location = location;
            r.hasLocation = true;
            r.enabled = enabled;
            update.cameras.emplace_back(camera, r);
        }
    }
    // No entry matched an object of the frame, so the file is refused before any system is chosen.
    if (update.locatesNothing()) {
        return false;
    }
    // The root's "coordinates" attribute picks the system: "geographic" means WGS 84, and any
    // other value or none means local. The form has no settings to apply afterwards, hence the
    // empty list.
    return installFileReferences(
        chunk,
        CoordinateSystem(root.attribute("coordinates") == "geographic" ? "EPSG::4326" : "LOCAL"),
        std::move(update), {});
}

}  // namespace

// Adds the chunk's references to `root` in the form readCurrentForm reads. What is worth writing
// is gathered first, so a chunk without any reference returns false with `root` still untouched,
// and the callers then write nothing.
bool writeReferenceXml(XMLDocument::Node& root, const Chunk* chunk) {
    if (chunk == nullptr) {
        return false;
    }
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (const auto& camera : chunk->cameras()) {
        const CameraReference r = camera->reference();
        // A camera with angles but no position is written too.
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
    // A coordinate system and settings alone do not make a file: at least one camera, marker or
    // scale bar must have a reference.
    if (cameras.empty() && markers.empty() && scalebars.empty()) {
        return false;
    }
    // A kind with nothing to write gets no list element at all.
    if (!cameras.empty()) {
        const auto list = root.addChild("cameras");
        for (const auto& camera : cameras) {
            const auto node = list->addChild("camera");
            // The label is the key by which an import finds the camera again, so cameras that
            // share one cannot be told apart on reading.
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
            // Left out when unset, so that it reads back as unset and not as a measured value.
            // Scale bars follow the same rule below.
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
    // It may stand after the lists because the reader waits for the end of the file before it uses
    // the system. Without a valid one the element is left out, and a reader then takes the numbers
    // in its own chunk's system.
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
    // The document is complete before the first byte goes out, so a chunk with nothing to export
    // leaves the stream without output.
    if (!out || !writeReferenceXml(*document.root, chunk)) {
        return false;
    }
    const std::string text = document.toString();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushed before the state is tested, so that an error in writing out the buffer shows in the
    // result.
    out.flush();
    return static_cast<bool>(out);
}

bool exportReferenceXml(const std::string& path, const Chunk* chunk) {
    XMLDocument document("reference");
    document.root->setAttribute("version", "1.2.0");
    // save is reached only when there is something to write, so no file is made or replaced for a
    // chunk without references.
    return writeReferenceXml(*document.root, chunk) && document.save(path);
}

// Reads the stream as XML and lets the name of the root element choose the form. False means that
// no form accepted the file.
bool importReferenceXml(std::istream& in, Chunk* chunk, UnreadableNumbers& unreadable) {
    // Reset before the first return, so counts from an earlier import never remain in the caller's
    // object.
    unreadable = UnreadableNumbers();
    unreadable.words = UnreadableNumbers::Words::Entries;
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
    // Stays false for a root of any other name.
    bool read = false;
    if (root.name == "reference") {
        read = readCurrentForm(root, *chunk, unreadable);
    } else if (root.name == "ground_control") {
        read = readPhotoForm(root, *chunk, unreadable);
    } else if (root.name == "keypoints") {
        read = readKeypointForm(root, *chunk, unreadable);
    }
    // Reported whether or not the form was accepted, since unreadable numbers may be what left it
    // without a usable entry.
    logUnreadableNumbers("reference XML file", unreadable);
    return read;
}

bool importReferenceXml(std::istream& in, Chunk* chunk) {
    UnreadableNumbers unreadable;
    return importReferenceXml(in, chunk, unreadable);
}

bool importReferenceXml(const std::string& path, Chunk* chunk, UnreadableNumbers& unreadable) {
    // Stands ahead of the open and the read, whose refusals the raise calls below are to report.
    const ReferenceRefusals refusals;
    utf8::ifstream in;
    if (!openReferenceFile(path, in)) {
        refusals.raise();
        return false;
    }
    // A null chunk skips these checks and is turned down by the stream overload below.
    if (chunk != nullptr) {
        // Said as an empty sheet says it; the XML layer would call either no XML at all.
        if (in.peek() == std::char_traits<char>::eof()) {
            throw std::runtime_error("the file is empty");
        }
        // Skips leading blanks to see whether anything follows them, and so moves the read
        // position.
        if ((in >> std::ws).peek() == std::char_traits<char>::eof()) {
            throw std::runtime_error("the file holds nothing but blanks");
        }
        // The blanks just skipped belong to the text, so reading starts again at the first byte.
        // The state is cleared before the seek, which would fail on a stream marked as failed.
        in.clear();
        in.seekg(0);
    }
    const bool read = importReferenceXml(in, chunk, unreadable);
    // A text that begins as XML says why it is none; other bytes are simply no reference.
    if (beginsAsXml(path)) {
        refusals.raise();
    }
    return read;
}

bool importReferenceXml(const std::string& path, Chunk* chunk) {
    UnreadableNumbers unreadable;
    return importReferenceXml(path, chunk, unreadable);
}

}  // namespace orb
