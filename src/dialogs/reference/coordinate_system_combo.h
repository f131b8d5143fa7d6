#pragma once

// The functions behind every coordinate system combo box (dialogs/progress's
// CoordinateSystemComboBox): populateCoordinateSystemCombo fills a short list (local systems
// first, then the others, each in name order, then "More..."): the caller's current system
// (always, eligible or not), the eligible recent systems, WGS 84 and the default local system
// when eligible. coordinateSystemFromCombo turns the chosen item into a system, running the full
// chooser (coordinate_system_dialog.h) for "More..." and putting a confirmed system first in the
// recent list, then fills the combo again around the result.
//
// Conventions: a system item's text is its name, followed by " (authority)" when it has an
// authority text; its Qt::UserRole data is its WKT; "More..." carries no data. The kind mask is
// that of recent_coordinate_systems.h.
//
// Threads: the interface thread. Fails: never; an item that gives no valid system and a
// cancelled chooser both give back the current system.

#include "crs/coordinate_system.h"

class QComboBox;

namespace orb {

void populateCoordinateSystemCombo(QComboBox* combo, const CoordinateSystem& current,
                                   const CoordinateSystem& reference, int allowedKinds);
CoordinateSystem coordinateSystemFromCombo(QComboBox* combo, const CoordinateSystem& current,
                                           const CoordinateSystem& reference, int allowedKinds);

// Registers the two functions as the combo box services of dialogs/progress (start-up).
void installCoordinateSystemCombo();

}  // namespace orb
