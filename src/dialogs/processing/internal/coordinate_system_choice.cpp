/*
 * Fills a combo box with the current coordinate system and WGS 84, each stored as item data, and
 * reads the chosen one back from that data.
 */
#include "dialogs/processing/internal/coordinate_system_choice.h"

#include <QSignalBlocker>

#include "commands/framework/command_property.h"

namespace orb::internal {

CoordinateSystemChoice::CoordinateSystemChoice(QWidget* parent) : QComboBox(parent) {
    // activated() comes from the user's choice only, not from setCurrentIndex().
    connect(this, &QComboBox::activated, this, &CoordinateSystemChoice::coordinateSystemChanged);
}

void CoordinateSystemChoice::setCoordinateSystem(const CoordinateSystem& crs) {
    const QSignalBlocker quiet(this);
    clear();
    if (crs.isValid()) {
        addItem(QString::fromStdString(crs.name()), coordinateSystemVariant(crs));
    }
    const CoordinateSystem wgs84("EPSG::4326");
    // Compared by name, so WGS 84 is not listed twice.
    if (!crs.isValid() || crs.name() != wgs84.name()) {
        addItem(QString::fromStdString(wgs84.name()), coordinateSystemVariant(wgs84));
    }
    setCurrentIndex(0);
}

CoordinateSystem CoordinateSystemChoice::coordinateSystem() const {
    return coordinateSystemOf(currentData());
}

}  // namespace orb::internal
