/*
 * Parses an XMP packet into an XML tree and copies the properties named in a fixed table into the
 * metadata map. readXmpMetadata strips and checks the packet, finds the RDF element and walks its
 * Descriptions. Child elements go through readPropertyElement, attributes go straight on, and both
 * end in collectProperty, which asks vendorGroup whether the property is listed. Nothing is
 * written until parsing has succeeded.
 */
#include "document/photos/xmp_metadata.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "foundation/xml_document.h"

namespace orb {

namespace {

// The group ends in its slash, so a key is simply group + name. The names are not owned: the array
// behind the list lives as long as the table it is initialised in, and a copy of the list must not
// outlive that.
struct VendorNamespace {
    const char* uri;
    const char* group;
    std::initializer_list<const char*> names;
};

// Rows that share a group write the same keys, so for one name the property applied last wins
// whatever its URI. A new group must also be added to the prefixes that the fuzz target accepts,
// which aborts on others.
const VendorNamespace kVendorNamespaces[] = {
    {"http://pix4d.com",
     "Pix4D/",
     {"GPSXYAccuracy", "GPSZAccuracy", "CentralWavelength", "BandName", "WavelengthFWHM", "RigName",
      "RigCameraIndex", "Yaw", "Pitch", "Roll"}},
    {"http://pix4d.com/1.0",
     "Pix4D/",
     {"GPSXYAccuracy", "GPSZAccuracy", "CentralWavelength", "BandName", "WavelengthFWHM", "RigName",
      "RigCameraIndex", "Yaw", "Pitch", "Roll"}},
    {"http://pix4d.com/camera/1.0/",
     "Pix4D/",
     {"GPSXYAccuracy", "GPSZAccuracy", "CentralWavelength", "BandName", "WavelengthFWHM", "RigName",
      "RigCameraIndex", "Yaw", "Pitch", "Roll"}},
    {"http://www.sensefly.com/Camera/1.0/",
     "Sensefly/",
     {"GPSXYAccuracy", "GPSZAccuracy", "Yaw", "Pitch", "Roll"}},
    {"http://www.sensefly.com/sensefly/1.0/", "Sensefly/", {"PitchAngle", "RollAngle", "Heading"}},
    {"http://www.dji.com/drone-dji/1.0/",
     "DJI/",
     {"AbsoluteAltitude", "RelativeAltitude", "GimbalRollDegree", "GimbalYawDegree",
      "GimbalPitchDegree", "FlightRollDegree", "FlightYawDegree", "FlightPitchDegree"}},
    {"http://www.gamaya.com/camera/1.0/", "Gamaya/", {"Yaw", "Pitch", "Roll"}},
    {"http://www.phaseone.com/aerialgps/",
     "PhaseOne/",
     {"GPSIMUYawRef", "GPSIMUYaw", "GPSIMURoll", "GPSIMUPitch"}},
};

// The metadata key of a property, or null when its namespace and name are not in the table.
const char* vendorGroup(const std::string& namespaceUri, const std::string& name) {
    for (const VendorNamespace& ns : kVendorNamespaces) {
        if (namespaceUri != ns.uri) {
            continue;
        }
        for (const char* listed : ns.names) {
            if (name == listed) {
                // Only the prefix is returned, such as "DJI/"; collectProperty appends the name.
                return ns.group;
            }
        }
    }
    return nullptr;
}

// The one place that writes to the map. All three texts have the same type, so swapped arguments
// would compile: the text comes before the namespace.
void collectProperty(MetaData& meta, const std::string& name, const std::string& text,
                     const std::string& namespaceUri) {
    if (const char* group = vendorGroup(namespaceUri, name)) {
        meta.setValue(std::string(group) + name, text);
    }
}

// A property element: its text when it has no element children, the ";"-joined items of an
// rdf:Seq, or nothing.
void readPropertyElement(MetaData& meta, const XMLDocument::Node& property) {
    if (property.childCount() == 0) {
        collectProperty(meta, property.name, property.text, property.namespaceUri);
        return;
    }
    const std::shared_ptr<XMLDocument::Node> seq = property.findChild("Seq");
    if (!seq) {
        return;
    }
    const std::vector<std::shared_ptr<XMLDocument::Node>> items = seq->children("li");
    // Going on would store an empty text, which counts as a present key and would replace an
    // earlier value.
    if (items.empty()) {
        return;
    }
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            joined += ';';
        }
        joined += items[i]->text;
    }
    collectProperty(meta, property.name, joined, property.namespaceUri);
}

}  // namespace

void readXmpMetadata(MetaData& meta, const std::string& packet) {
    size_t length = packet.size();
    // NUL is not a legal XML character, so padding would make the parse fail. It is dropped before
    // the size check and does not count towards the cap.
    while (length > 0 && packet[length - 1] == '\0') {
        --length;
    }
    if (length == 0 || length > kMaxXmpPacketBytes) {
        return;
    }
    XMLDocument document("");
    if (!document.fromString(length == packet.size() ? packet : packet.substr(0, length)) ||
        !document.root) {
        return;
    }
    const std::shared_ptr<XMLDocument::Node> rdf = document.root->findChild("RDF");
    if (!rdf) {
        return;
    }
    // The properties are applied in document order straight into the map, which gives the same
    // result as collecting them first: a later property of the same key replaces an earlier one.
    for (const std::shared_ptr<XMLDocument::Node>& description : rdf->children("Description")) {
        // Elements go first so that an attribute of the same key replaces them; swapping the two
        // loops would change which value wins.
        for (size_t i = 0; i < description->childCount(); ++i) {
            readPropertyElement(meta, *description->child(i));
        }
        for (const XMLDocument::Attribute& attribute : description->attributes()) {
            collectProperty(meta, attribute.name, attribute.value, attribute.namespaceUri);
        }
    }
}

}  // namespace orb
