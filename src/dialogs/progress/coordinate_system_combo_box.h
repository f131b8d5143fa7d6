#pragma once

// CoordinateSystemComboBox: the drop-down list through which dialogs choose a coordinate
// reference system: the systems that suit the dialog (the current one, recent ones, WGS 84 and
// local coordinates where allowed) and a last entry "More..." that opens the full chooser. A
// dialog calls setCoordinateSystem when shown, reads coordinateSystem() when accepted and follows
// coordinateSystemChanged().
//
// Filling the list and turning the picked entry into a system are services of the reference
// dialogs (their list of recent systems, their chooser), which register them at start-up with
// installCoordinateSystemComboServices. Until then the list offers the current system, WGS 84 and
// local coordinates as the filter allows, and "More..." keeps the current system.
//
// Conventions: filterFlags bit 1 allows local systems, bit 2 geographic ones, bit 4 projected
// ones (always allowed). Items carry the system's WKT under Qt::UserRole; "More..." carries none.
//
// Owns: copies of both systems. Threads: the interface thread. Fails: never; an entry whose text
// cannot be read keeps the current system.

#include "crs/coordinate_system.h"

#include <QComboBox>

#include <functional>

namespace orb {

struct CoordinateSystemComboServices {
    // Refills the combo for `system` (selected), `reference` and the filter flags.
    std::function<void(QComboBox* combo, const CoordinateSystem& system,
                       const CoordinateSystem& reference, int filterFlags)>
        populate;
    // The system the combo's current entry stands for; "More..." runs the chooser, and a
    // cancelled chooser gives `current`.
    std::function<CoordinateSystem(QComboBox* combo, const CoordinateSystem& current,
                                   const CoordinateSystem& reference, int filterFlags)>
        fromCombo;
};
// Installs the services (empty members: the built-in ones); returns those replaced.
CoordinateSystemComboServices installCoordinateSystemComboServices(
    CoordinateSystemComboServices services);

class CoordinateSystemComboBox : public QComboBox {
    Q_OBJECT

  public:
    explicit CoordinateSystemComboBox(QWidget* parent = nullptr);

    // Stores both systems, sets the filter (projected always; local and geographic as allowed)
    // and refills the list with `system` selected. Emits nothing.
    void setCoordinateSystem(const CoordinateSystem& system, const CoordinateSystem& reference,
                             bool allowLocal, bool allowGeographic);
    CoordinateSystem coordinateSystem() const { return currentSystem_; }
    int filterFlags() const { return filterFlags_; }

  Q_SIGNALS:
    // The user picked an entry (also the one shown, or "More..." then cancelled).
    void coordinateSystemChanged();

  private Q_SLOTS:
    void onCoordinatesChanged();

  private:
    void refill();

    CoordinateSystem currentSystem_;
    CoordinateSystem referenceSystem_;
    int filterFlags_ = 0;
};

}  // namespace orb
