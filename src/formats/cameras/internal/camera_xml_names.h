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

#include "project/archive/project_xml_elements.h"

namespace orb::internal {

// The element readers and writers the exchange file shares with the project XML (transforms,
// region, metadata, reference attributes, calibration children).
using ExchangeElements = ProjectXmlElements;

}  // namespace orb::internal
