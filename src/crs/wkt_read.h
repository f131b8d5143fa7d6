#pragma once

// Element readers of WKT 1, one per record. Each takes an element node and fills the record in
// place; true on success. They prefer the built-in tables to the text: an AUTHORITY whose EPSG
// code a table row has replaces the whole record by that row; without one, units, prime
// meridians and spheroids are recognised by normalised name and value, vertical and local
// records by exact name (index only). A reader that fails may leave the fields it reached
// changed; CoordinateSystem::init reads into a scratch copy for that reason. None throws.
//
// Readers marked "caller" do not check the keyword: the caller picked the child by keyword.
//
// Threads: pure functions of the node and the record; any number of threads on different records.
// Fails: false, the record possibly half filled; nothing is thrown.

#include "crs/coordinate_system.h"
#include "crs/wkt_node.h"

namespace orb {

[[nodiscard]] bool readUnit(const WktNode& node, CrsUnit& unit);  // UNIT (caller)
[[nodiscard]] bool readPrimeMeridian(const WktNode& node,
                                     PrimeMeridian& meridian);             // PRIMEM (caller)
[[nodiscard]] bool readSpheroid(const WktNode& node, Spheroid& spheroid);  // SPHEROID (caller)
[[nodiscard]] bool readDatum(const WktNode& node, Datum& datum);           // DATUM
[[nodiscard]] bool readGeographicCs(const WktNode& node, GeographicCs& geographic);  // GEOGCS
[[nodiscard]] bool readProjectedCs(const WktNode& node,
                                   ProjectedCs& projected);  // GEOGCS or PROJCS
[[nodiscard]] bool readVerticalDatum(const WktNode& node, VerticalDatum& datum);  // VERT_DATUM
[[nodiscard]] bool readVerticalCs(const WktNode& node, VerticalCs& vertical);     // VERT_CS
[[nodiscard]] bool readLocalDatum(const WktNode& node, LocalDatum& datum);        // LOCAL_DATUM
[[nodiscard]] bool readLocalCs(const WktNode& node, LocalCs& local);              // LOCAL_CS

}  // namespace orb
