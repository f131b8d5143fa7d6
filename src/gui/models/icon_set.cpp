/*
 * Keeps the icons in one function-local map that the getter and the setter share, created on first
 * use.
 */
#include "gui/models/icon_set.h"

#include <QHash>

namespace orb {

namespace {

QHash<QString, QIcon>& icons() {
    static QHash<QString, QIcon> all;
    return all;
}

}  // namespace

QIcon modelIcon(const QString& fileName) {
    return icons().value(fileName);
}

void setModelIcon(const QString& fileName, const QIcon& icon) {
    icons().insert(fileName, icon);
}

}  // namespace orb
