#pragma once

// The words of the projection types in the exchange and calibration files.

#include <string>

#include "camera/calibration.h"

namespace orb::internal {

// "frame", "fisheye", "spherical", "transverse_spherical", "cylindrical",
// "transverse_cylindrical" for the types 1, 2, 4, 5, 6, 7; empty for 0 and 3, which have no word.
std::string cameraTypeWord(Calibration::Type type);
// The type of one of those words; frame for any other text.
Calibration::Type cameraTypeFromWord(const std::string& word);

}  // namespace orb::internal

#include "document/model/frame_base.h"
#include "foundation/xml_document.h"
#include "project/archive/project_xml_elements.h"

namespace orb::internal {

// The element readers and writers the exchange file shares with the project XML (transforms,
// region, metadata, reference attributes, calibration children).
using ExchangeElements = ProjectXmlElements;

// Appends the accuracy settings as "property" elements (name, value): accuracy_tiepoints; the
// camera location accuracy as accuracy_cameras, or _xy and _z, or _x, _y and _z (one name for
// equal values, x = y with z apart, else each); the rotation accuracy as accuracy_cameras_ypr,
// or _yaw and _pr, or _yaw, _pitch and _roll; the marker accuracy as the camera location's;
// accuracy_scalebars; accuracy_projections. A NaN differs from every value.
void writeAccuracyProperties(XMLDocument::Node& settings, const Accuracies& accuracies);

// Puts the reason into *message when the caller asked for one; always false, so a reader can
// return it.
bool reportFailure(std::string* message, const std::string& why);

}  // namespace orb::internal
