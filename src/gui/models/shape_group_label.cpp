/*
 * Joins a group's label and its formatted shape counts with a space, or returns the label alone
 * when the formatter gives nothing.
 */
#include "gui/models/shape_group_label.h"

#include "gui/models/internal/workspace_texts.h"

namespace orb {

QString shapeGroupLabel(const ShapeGroup& group, const Shapes::Counts& counts) {
    QString text = QString::fromStdString(group.label());
    const QString c = internal::formatShapeCounts(counts[0], counts[1], counts[2]);
    if (!c.isEmpty()) {
        text += " " + c;
    }
    return text;
}

}  // namespace orb
