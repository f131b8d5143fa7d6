/*
 * Turns point class numbers into translated names, and a set of classes into one line by asking
 * for the name of each member in turn.
 */
#include "dialogs/settings/point_classes.h"

#include <QCoreApplication>
#include <QStringList>

namespace orb {

namespace {

// The index is the class number. A name added at the end needs kLastPointClass raised with it, and
// a raised constant without a name leaves a null entry.
constexpr const char* kPointClassNames[kLastPointClass + 1] = {
    "Created (never classified)",
    "Unclassified",
    "Ground",
    "Low Vegetation",
    "Medium Vegetation",
    "High Vegetation",
    "Building",
    "Low Point (noise)",
    "Model Key-point (mass point)",
    "Water",
    "Rail",
    "Road Surface",
    "Overlap Points",
    "Wire - Guard (Shield)",
    "Wire - Conductor (Phase)",
    "Transmission Tower",
    "Wire-structure Connector",
    "Bridge Deck",
    "High Noise",
};

}  // namespace

QString pointClassName(int pointClass) {
    if (pointClass < 0 || pointClass > kLastPointClass) {
        return QString::number(pointClass);
    }
    return QCoreApplication::translate("PointClasses", kPointClassNames[pointClass]);
}

QString pointClassesText(const std::set<int>& classes) {
    if (classes.empty()) {
        return QCoreApplication::translate("PointClasses", "All");
    }
    QStringList names;
    // Counting through the known classes, not the set, drops members such as -1 or 25.
    for (int c = 0; c <= kLastPointClass; ++c) {
        if (classes.count(c) != 0) {
            names.append(pointClassName(c));
        }
    }
    return names.join(QStringLiteral(", "));
}

}  // namespace orb
