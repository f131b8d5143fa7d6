#pragma once

// A combo box of coordinate systems, the stand-in for the progress dialogs' coordinate system
// combo box until that library lands: it offers the current system and WGS 84 (items carry
// their system as data) and emits coordinateSystemChanged() only when the user picks an item.
//
// Threads: the interface thread.

#include <QComboBox>

#include "crs/coordinate_system.h"

namespace orb::internal {

class CoordinateSystemChoice : public QComboBox {
    Q_OBJECT
  public:
    explicit CoordinateSystemChoice(QWidget* parent);
    // Refills the items: `crs` first (when valid), then WGS 84; emits nothing.
    void setCoordinateSystem(const CoordinateSystem& crs);
    CoordinateSystem coordinateSystem() const;

  Q_SIGNALS:
    void coordinateSystemChanged();
};

}  // namespace orb::internal
