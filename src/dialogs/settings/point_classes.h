#pragma once

// The names of the dense cloud's point classes for the whole interface, and the one-line text of
// a set of classes. Classes are the numbers 0 to 18 of the ASPRS LAS classification (8 and 12
// under their older LAS names); names are translated in the context "PointClasses".
//
// A set of classes is a std::set<int> in which the empty set means all classes; a set naming
// every class is a different value and is shown name by name.
//
// Threads: any thread that may translate (the application's translators). Fails: never.

#include <QString>

#include <set>

namespace orb {

// The highest point class number named.
inline constexpr int kLastPointClass = 18;

// The translated name of class 0 to 18; the number itself for any other.
QString pointClassName(int pointClass);

// "All" for the empty set; else the names of the members 0 to 18 in class order joined by ", "
// (members outside 0 to 18 are ignored, so {25} gives the empty text).
QString pointClassesText(const std::set<int>& classes);

}  // namespace orb
