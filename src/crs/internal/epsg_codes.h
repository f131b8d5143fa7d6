#pragma once

namespace orb::internal {

// EPSG codes of the defaults for elements that a text leaves out, and the prefix of an EPSG
// authority code in the tables' texts.
constexpr int kEpsgMetre = 9001;
constexpr int kEpsgDegree = 9102;
constexpr char kEpsgPrefix[] = "EPSG::";

}  // namespace orb::internal
