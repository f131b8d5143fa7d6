#pragma once

// The names of the LAS point classes as the commands and dialogs show them (translation context
// "PointClasses"): one table for every list, choice and summary of classes.
//
// Threads: any (translation reads Qt's installed translators). Fails: never.

#include <QString>
#include <set>

namespace orb {

// The classes 0 to 18 have names.
inline constexpr int kNamedPointClasses = 19;

// The class's name, translated; empty for a class without one.
QString pointClassName(int pointClass);
// "All" for an empty set, otherwise the names (numbers for classes without one) in class order,
// joined by ", ".
QString pointClassesText(const std::set<int>& classes);

}  // namespace orb
