#pragma once

// The coordinate systems a dialog may offer: the eligibility rule by kind and datum, the list of
// recently used systems kept in the settings under "recentCRS", and the lookup of a system in a
// list of offered entries. The chooser (coordinate_system_dialog.h) and the combo box functions
// (coordinate_system_combo.h) share them.
//
// Conventions: the kind mask `allowedKinds` has bit 1 for local systems, bit 2 for geographic
// ones and bit 4 for projected ones; 0 accepts every kind. Vertical systems are never eligible.
// "recentCRS" is a string list of WKT texts (CoordinateSystem::wkt), most recent first, no two
// equal as texts, at most kMaxRecentCoordinateSystems long; entries in the forms "LOCAL" and
// "EPSG::<code>" are read as well.
//
// Threads: the interface thread; the settings are read afresh by every call, nothing is cached.
// Fails: never; unreadable entries are skipped when reading (and kept in the store), and
// settings that cannot be written are not reported.

#include "crs/coordinate_system.h"

#include <vector>

namespace orb {

constexpr int kLocalKind = 1;
constexpr int kGeographicKind = 2;
constexpr int kProjectedKind = 4;
constexpr int kMaxRecentCoordinateSystems = 5;

// One offered system; `selected` marks the one standing for the caller's current system.
struct CoordinateSystemEntry {
    CoordinateSystem system;
    bool selected = false;
};

// Valid, not vertical, of a kind the mask allows, and (unless the reference is of kind none or
// the system is local) with a datum that can be transformed to the reference's datum.
bool isCoordinateSystemAllowed(const CoordinateSystem& system, const CoordinateSystem& reference,
                               int allowedKinds);
// Index of the first entry equal to `system` (CoordinateSystem equality), -1 when none.
int findCoordinateSystem(const std::vector<CoordinateSystemEntry>& entries,
                         const CoordinateSystem& system);
// The eligible recent systems in stored order, none selected (duplicates kept).
std::vector<CoordinateSystemEntry> readRecentCoordinateSystems(const CoordinateSystem& reference,
                                                               int allowedKinds);
// Makes `system` the most recent entry (dropping the oldest beyond the limit); a system of kind
// none or without WKT changes nothing.
void addRecentCoordinateSystem(const CoordinateSystem& system);
// Removes the entries whose text equals the system's WKT; kind none changes nothing.
void removeRecentCoordinateSystem(const CoordinateSystem& system);

}  // namespace orb
