// Markers, marker projections and scale bars.
#include <algorithm>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/notification_block.h"
#include "document/model/scalebar.h"
#include "foundation/text_form.h"
#include "project/archive/internal/xml_values.h"
#include "project/archive/project_xml_elements.h"

namespace orb {

namespace {}  // namespace

// A chunk without markers leaves no element, and then its key counter is not written either.
void ProjectXmlElements::writeMarkers(XMLDocument::Node& parent, const Chunk& chunk) {
    const auto markers = chunk.markers();
    if (markers.empty()) {
        return;
    }
    const auto element = parent.addChild("markers");
    // The counter is stored beside the markers because it can lie above the largest key. With a
    // last marker 13 and a counter of 40, counting on from the keys alone would give 14 after a
    // reload and hand out keys that were already used.
    element->setAttribute("next_id", internal::keyText(chunk.nextMarkerKey()));
    for (const auto& marker : markers) {
        const auto item = element->addChild("marker");
        item->setAttribute("id", internal::keyText(marker->key));
        item->setAttribute("label", marker->label());
        if (const auto meta = marker->meta()) {
            writeMeta(*item, *meta);
        }
        const MarkerReference r = marker->reference();
        // Written whenever it differs from a new marker's, so that an accuracy or a cleared
        // enabled flag without a location survives.
        if (r.hasLocation || r.hasAccuracy || !r.enabled) {
            const auto reference = item->addChild("reference");
            if (r.hasLocation) {
                writeXyz(*reference, r.location);
            }
            if (r.hasAccuracy) {
                writeLocationAccuracy(*reference, r.accuracy);
            }
            // Written even when true, once there is a reference element; the reader takes a
            // missing flag as true, which is also why an enabled marker without location and
            // accuracy needs no element.
            reference->setAttribute("enabled", toString(r.enabled));
        }
    }
}

// A missing or negative counter fails before any marker is added. A bad marker further on stops
// the reading, but the markers read before it stay in the chunk, so a caller that gets false holds
// a partly filled chunk. Children with other names are passed over.
bool ProjectXmlElements::readMarkers(const XMLDocument::Node& node, Chunk& chunk) {
    const int next = intAttribute(node, "next_id", -1);
    if (next < 0) {
        return false;
    }
    for (const auto& child : node.children("marker")) {
        if (!readMarker(*child, chunk)) {
            return false;
        }
    }
    // Adding markers has already raised the chunk's counter, and a stated value may only raise it
    // further: 1 stated with a marker 6 leaves 7, while 9 stated with a marker 0 gives 9. Taking
    // the stated value as it is could offer a key that is in use.
    chunk.setNextMarkerKey(std::max<EntityKey>(next, chunk.nextMarkerKey()));
    return true;
}

// The key is checked before the chunk is touched, so an element without a usable id adds nothing.
bool ProjectXmlElements::readMarker(const XMLDocument::Node& node, Chunk& chunk) {
    const int id = intAttribute(node, "id", -1);
    const std::string label = node.attribute("label");
    if (id < 0) {
        return false;
    }
    const auto marker = chunk.addMarkerWithKey(id);
    if (!marker) {
        return false;  // duplicate key
    }
    // Lives until the function returns and so spans the label, the meta data and the reference set
    // below.
    NotificationBlock<MarkerBase> block(*marker);
    marker->setLabel(label);
    for (size_t i = 0; i < node.childCount(); ++i) {
        const auto child = node.child(i);
        if (child->name == "meta") {
            // Properties go into the meta data the marker already has, so several meta elements
            // add up; a new object is made only when there is none.
            if (const auto meta = marker->meta()) {
                readProperties(*child, *meta);
            } else {
                auto fresh = std::make_shared<MetaData>();
                readProperties(*child, *fresh);
                marker->setMeta(fresh);
            }
        } else if (child->name == "reference") {
            // Starts from a fresh reference each time, so that of several reference elements the
            // last one counts as a whole and nothing of an earlier one is mixed in.
            MarkerReference r;
            // The shared attribute reader also returns a rotation and its accuracy; both are
            // dropped here, as only the location parts go into the marker's reference.
            vector3<double> rotation;
            vector3<double> rotationAccuracy;
            const ReferencePresence presence =
                readReferenceAttributes(*child, r.location, rotation, r.accuracy, rotationAccuracy);
            r.hasLocation = presence.location;
            r.hasAccuracy = presence.locationAccuracy;
            r.enabled = boolAttribute(*child, "enabled", true);
            marker->setReference(r);
        }
    }
    return true;
}

// Each marker of the frame gets an element, even one without projections, which then holds nothing
// but its marker_id.
void ProjectXmlElements::writeMarkerProjections(XMLDocument::Node& parent, const Frame& frame) {
    const auto markers = frame.markers();
    if (markers.empty()) {
        return;
    }
    const auto element = parent.addChild("markers");
    for (const auto& marker : markers) {
        const auto item = element->addChild("marker");
        item->setAttribute("marker_id", internal::keyText(marker->key));
        const auto entries = marker->projectionMap();
        // The plane is stated for all locations of a marker or for none. If a marker has entries
        // on planes 0 and 1, both carry the attribute; if its entries are all on plane 0, none
        // does, and the reader fills in 0.
        const bool usePlane = std::any_of(entries.begin(), entries.end(),
                                          [](const auto& entry) { return entry.second != 0; });
        for (const auto& [cameraKey, plane] : entries) {
            const auto camera = frame.cameraByKey(cameraKey);
            if (!camera || !marker->hasProjection(*camera, plane)) {
                continue;  // removed meanwhile
            }
            const MarkerProjection projection = marker->projection(*camera, plane);
            const auto location = item->addChild("location");
            location->setAttribute("camera_id", internal::keyText(cameraKey));
            if (usePlane) {
                location->setAttribute("plane", toString(static_cast<int>(plane)));
            }
            location->setAttribute("pinned", toString(projection.pinned));
            location->setAttribute("x", toString(projection.coord.x));
            location->setAttribute("y", toString(projection.coord.y));
        }
    }
}

// Markers and cameras are looked up by key and not created, so they must exist in the frame before
// this runs. An unknown key fails the whole element, and projections set before that point stay.
bool ProjectXmlElements::readMarkerProjections(const XMLDocument::Node& node, Frame& frame) {
    for (const auto& markerElement : node.children("marker")) {
        const int key = intAttribute(*markerElement, "marker_id", -1);
        if (key < 0) {
            return false;
        }
        const auto marker = frame.markerByKey(key);
        if (!marker) {
            return false;
        }
        for (const auto& location : markerElement->children("location")) {
            int cameraKey = -1;
            // photo_id decides as soon as it is present, whatever camera_id says. With photo_id 1
            // and camera_id 9 the projection goes to camera 1; with photo_id 9 and no such camera
            // the reading fails, even if camera_id names one that exists.
            if (location->hasAttribute("photo_id")) {
                cameraKey = intAttribute(*location, "photo_id", -1);
            } else {
                cameraKey = intAttribute(*location, "camera_id", -1);
            }
            if (cameraKey < 0) {
                return false;
            }
            const auto camera = frame.cameraByKey(cameraKey);
            if (!camera) {
                return false;
            }
            MarkerProjection projection;
            // A coordinate that is missing or no number becomes 0 and is no error: x='no' y='2.5'
            // gives (0, 2.5).
            projection.coord = {floatAttribute(*location, "x", 0.0f),
                                floatAttribute(*location, "y", 0.0f)};
            projection.pinned = boolAttribute(*location, "pinned", false);
            marker->setProjection(*camera, projection, intAttribute(*location, "plane", 0));
        }
    }
    return true;
}

// The element and its counter are written as soon as the chunk has a scale bar, even if each bar
// is then skipped for a lost end point.
void ProjectXmlElements::writeScalebars(XMLDocument::Node& parent, const Chunk& chunk) {
    const auto scalebars = chunk.scalebars();
    if (scalebars.empty()) {
        return;
    }
    const auto element = parent.addChild("scalebars");
    element->setAttribute("next_id", internal::keyText(chunk.nextScalebarKey()));
    for (const auto& scalebar : scalebars) {
        const auto camera0 = scalebar->point0Camera();
        const auto marker0 = scalebar->point0Marker();
        const auto camera1 = scalebar->point1Camera();
        const auto marker1 = scalebar->point1Marker();
        if ((!camera0 && !marker0) || (!camera1 && !marker1)) {
            continue;  // an end point is gone
        }
        const auto item = element->addChild("scalebar");
        item->setAttribute("id", internal::keyText(scalebar->key));
        item->setAttribute("label", scalebar->label());
        // The first end is written before the second, and this order must stay: the elements carry
        // no index, and the reader takes the first key it meets as point 0.
        if (camera0) {
            item->addChild("endpoint")->setAttribute("camera_id", internal::keyText(camera0->key));
        }
        if (marker0) {
            item->addChild("endpoint")->setAttribute("marker_id", internal::keyText(marker0->key));
        }
        if (camera1) {
            item->addChild("endpoint")->setAttribute("camera_id", internal::keyText(camera1->key));
        }
        if (marker1) {
            item->addChild("endpoint")->setAttribute("marker_id", internal::keyText(marker1->key));
        }
        if (const auto meta = scalebar->meta()) {
            writeMeta(*item, *meta);
        }
        const ScalebarReference r = scalebar->reference();
        // Written whenever it differs from a new scale bar's: an accuracy or a cleared enabled
        // flag without a distance survives too.
        if (r.hasDistance || r.hasAccuracy || !r.enabled) {
            const auto reference = item->addChild("reference");
            if (r.hasDistance) {
                reference->setAttribute("d", toString(r.distance));
            }
            if (r.hasAccuracy) {
                reference->setAttribute("accuracy", toString(r.accuracy));
            }
            reference->setAttribute("enabled", toString(r.enabled));
        }
    }
}

// Cameras and markers must have been read into the chunk before, since end points are found by
// key. As with markers, bars read before a failing one stay in the chunk.
bool ProjectXmlElements::readScalebars(const XMLDocument::Node& node, Chunk& chunk) {
    const int next = intAttribute(node, "next_id", -1);
    if (next < 0) {
        return false;
    }
    for (const auto& child : node.children("scalebar")) {
        if (!readScalebar(*child, chunk)) {
            return false;
        }
    }
    // The same rule as for markers: a stated 1 with a bar 4 leaves the counter at 5.
    chunk.setNextScalebarKey(std::max<EntityKey>(next, chunk.nextScalebarKey()));
    return true;
}

// Everything is collected first and the bar is added last, because the chunk needs both end points
// to make it. A bar refused for its keys or end points therefore leaves nothing behind.
bool ProjectXmlElements::readScalebar(const XMLDocument::Node& node, Chunk& chunk) {
    const int id = intAttribute(node, "id", -1);
    const std::string label = node.attribute("label");
    if (id < 0) {
        return false;
    }
    std::vector<int> markerKeys;
    std::vector<int> cameraKeys;
    auto meta = std::make_shared<MetaData>();
    ScalebarReference reference;
    for (size_t i = 0; i < node.childCount(); ++i) {
        const auto child = node.child(i);
        if (child->name == "endpoint") {
            // One endpoint element may name a marker and a camera at once; each key then goes into
            // its own list. An element with neither is ignored here and is missed only when the
            // lists are counted below.
            const int markerKey = intAttribute(*child, "marker_id", -1);
            const int cameraKey = intAttribute(*child, "camera_id", -1);
            if (markerKey >= 0) {
                markerKeys.push_back(markerKey);
            }
            if (cameraKey >= 0) {
                cameraKeys.push_back(cameraKey);
            }
            if (markerKeys.size() > 2 && cameraKeys.size() > 2) {
                return false;  // neither list can still hold exactly two
            }
        } else if (child->name == "meta") {
            readProperties(*child, *meta);
        } else if (child->name == "reference") {
            ScalebarReference r;
            // The flags follow from the attribute being there and not from its value, so an
            // unreadable distance still counts as given, with the value 0.
            if (child->hasAttribute("d")) {
                r.distance = doubleAttribute(*child, "d", 0.0);
                r.hasDistance = true;
            }
            if (child->hasAttribute("accuracy")) {
                r.accuracy = doubleAttribute(*child, "accuracy", 0.0);
                r.hasAccuracy = true;
            }
            r.enabled = boolAttribute(*child, "enabled", true);
            reference = r;
        }
    }
    std::shared_ptr<ScalebarBase> scalebar;
    // A list counts only with exactly two keys, and markers go first. Two markers and two cameras
    // make a marker bar, three markers and two cameras a camera bar, and one of each is refused.
    if (markerKeys.size() == 2) {
        const auto first = chunk.markerByKey(markerKeys[0]);
        const auto second = chunk.markerByKey(markerKeys[1]);
        if (!first || !second) {
            return false;  // an end point names no marker
        }
        scalebar = chunk.addMarkerScalebarWithKey(id, first, second);
    } else if (cameraKeys.size() == 2) {
        const auto first = chunk.cameraByKey(cameraKeys[0]);
        const auto second = chunk.cameraByKey(cameraKeys[1]);
        if (!first || !second) {
            return false;  // an end point names no camera
        }
        scalebar = chunk.addCameraScalebarWithKey(id, first, second);
    } else {
        return false;
    }
    if (!scalebar) {
        return false;  // duplicate key
    }
    NotificationBlock<ScalebarBase> block(*scalebar);
    scalebar->setLabel(label);
    // Replaces the bar's meta data with the collected object, which is empty when the element had
    // no meta child.
    scalebar->setMeta(meta);
    scalebar->setReference(reference);
    return true;
}

}  // namespace orb
