/*
 * Turns point class numbers into translated text for display. A fixed table gives the name of a
 * single class, and the text for a set is built by asking for each class in turn, with the bare
 * number where no name exists. Nothing is cached, so a change of language shows at the next call.
 */
#include "commands/framework/point_classes.h"

#include <QCoreApplication>
#include <QStringList>

namespace orb {

namespace {

// The position in the table is the class number, so an entry put in the middle would rename all
// that follow. The macro only marks the text for translation; the lookup happens in
// pointClassName.
constexpr const char* kPointClassNames[kNamedPointClasses] = {
    QT_TRANSLATE_NOOP("PointClasses", "Created (never classified)"),
    QT_TRANSLATE_NOOP("PointClasses", "Unclassified"),
    QT_TRANSLATE_NOOP("PointClasses", "Ground"),
    QT_TRANSLATE_NOOP("PointClasses", "Low Vegetation"),
    QT_TRANSLATE_NOOP("PointClasses", "Medium Vegetation"),
    QT_TRANSLATE_NOOP("PointClasses", "High Vegetation"),
    QT_TRANSLATE_NOOP("PointClasses", "Building"),
    QT_TRANSLATE_NOOP("PointClasses", "Low Point (noise)"),
    QT_TRANSLATE_NOOP("PointClasses", "Model Key-point (mass point)"),
    QT_TRANSLATE_NOOP("PointClasses", "Water"),
    QT_TRANSLATE_NOOP("PointClasses", "Rail"),
    QT_TRANSLATE_NOOP("PointClasses", "Road Surface"),
    QT_TRANSLATE_NOOP("PointClasses", "Overlap Points"),
    QT_TRANSLATE_NOOP("PointClasses", "Wire - Guard (Shield)"),
    QT_TRANSLATE_NOOP("PointClasses", "Wire - Conductor (Phase)"),
    QT_TRANSLATE_NOOP("PointClasses", "Transmission Tower"),
    QT_TRANSLATE_NOOP("PointClasses", "Wire-structure Connector"),
    QT_TRANSLATE_NOOP("PointClasses", "Bridge Deck"),
    QT_TRANSLATE_NOOP("PointClasses", "High Noise")};

}  // namespace

QString pointClassName(int pointClass) {
    // The range is checked before the table is indexed, so -1 and 19 both give an empty string.
    return pointClass >= 0 && pointClass < kNamedPointClasses
               ? QCoreApplication::translate("PointClasses", kPointClassNames[pointClass])
               : QString();
}

QString pointClassesText(const std::set<int>& classes) {
    if (classes.empty()) {
        return QCoreApplication::translate("PointClasses", "All");
    }
    QStringList names;
    // A std::set runs in ascending order, so {2, 25, -1} reads "-1, Ground, 25".
    for (const int c : classes) {
        const QString name = pointClassName(c);
        names << (name.isEmpty() ? QString::number(c) : name);
    }
    return names.join(", ");
}

}  // namespace orb
