#pragma once

// The reference numbers of the XML files (the reference XML file and the camera exchange file)
// read whole (reference_numbers.h): the attributes of a reference element ("x", "y", "z", "yaw",
// "pitch", "roll" and the accuracies, as ProjectXmlElements::readReferenceAttributes names them),
// a scale bar's "d" and "accuracy", a setting's value, a coordinate's element text.
//
// An attribute that is absent, or present with blanks only, reads as it did (a location's missing
// component 0, a missing accuracy not set); one whose text is no number is counted in the
// import's UnreadableNumbers, named by `place` (such as camera "IMG_1.JPG") and the attribute. A
// location that holds one makes the entry no entry (counted as a row left out); a rotation or an
// accuracy that holds one is left unset, and the location stands.
//
// Threads: the caller's. Fails: by result.

#include <string>

#include "formats/cameras/reference_numbers.h"
#include "foundation/vector.h"
#include "foundation/xml_document.h"

namespace orb::internal {

// What a reference element held, read whole.
struct ReferenceNumbers {
    vector3<double> location;
    vector3<double> rotation;
    vector3<double> locationAccuracy;
    vector3<double> rotationAccuracy;
    bool hasLocation = false;
    bool hasAltitude = false;  // a location with its "z" (a camera position without one has none)
    bool hasRotation = false;
    bool hasLocationAccuracy = false;
    bool hasRotationAccuracy = false;
};

// The place of a field in a message: `place`, attribute "name".
std::string attributePlace(const std::string& place, const std::string& name);

// The attribute `name` read whole into `value`: Empty when it is absent or blank (`value`
// untouched); NotANumber counted in `unreadable` (`value` untouched).
[[nodiscard]] FieldReading readNumberAttribute(const XMLDocument::Node& node,
                                               const std::string& name, const std::string& place,
                                               UnreadableNumbers& unreadable, double& value);

// The reference attributes of `node`, each read whole: location and rotation when one of their
// attributes is present (a missing or blank one 0), the accuracies in the order accuracy, sxyz,
// sxy, sx, sy, sz and sypr, spr, syaw, spitch, sroll, each setting only the values it names
// (`numbers` gives the others). A rotation or an accuracy with an attribute that is no number is
// left absent (its values as given). Fails: false, counted as a row left out, when the location
// has an attribute that is no number.
[[nodiscard]] bool readReferenceNumbers(const XMLDocument::Node& node, const std::string& place,
                                        UnreadableNumbers& unreadable, ReferenceNumbers& numbers);

}  // namespace orb::internal
