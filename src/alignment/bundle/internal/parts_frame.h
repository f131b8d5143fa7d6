#pragma once

#include <cstddef>
#include <vector>

#include "alignment/bundle/parts_alignment.h"

namespace orb::internal {

// Replaces every part's matrix M by R^-1 M, R the reference part's matrix, so the reference maps
// to the identity. Returns false and changes nothing when R is singular or its inverse is not
// finite: a zero "inverse" would wipe every matrix.
bool changeToReferenceFrame(std::vector<PartsAlignment::Part>& parts, std::size_t reference);

}  // namespace orb::internal
