#pragma once

// The text a shape layer is listed under outside the workspace tree (the shapes export's layer
// list): its label, then its shape counts in parentheses when it has shapes ("Roads (2 points,
// 1 polygons)"); a layer without shapes shows its bare label. The counts read as the tree's
// ("Strings" plural forms).
//
// Threads: any (the group's label is read under its lock). Fails: never.

#include <QString>

#include "document/components/shapes.h"

namespace orb {

QString shapeGroupLabel(const ShapeGroup& group, const Shapes::Counts& counts);

}  // namespace orb
