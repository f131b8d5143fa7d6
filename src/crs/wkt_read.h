#pragma once

#include "crs/coordinate_system.h"
#include "crs/wkt_node.h"

namespace orb {

// Element readers of WKT 1, one per record. Each takes an element node and fills the record in
// place; true on success. They prefer the built-in tables to the text: an AUTHORITY whose EPSG
// code a table row has replaces the whole record by that row; without one, units, prime
// meridians and spheroids are recognised by normalised name and value, vertical and local
// records by exact name (index only). A reader that fails may leave the fields it reached
// changed; CoordinateSystem::init reads into a scratch copy for that reason. None throws.
//
// Readers marked "caller" do not check the keyword: the caller picked the child by keyword.

bool readUnit(const WktNode& node, CrsUnit& unit);                     // UNIT (caller)
bool readPrimeMeridian(const WktNode& node, PrimeMeridian& meridian);  // PRIMEM (caller)
bool readSpheroid(const WktNode& node, Spheroid& spheroid);            // SPHEROID (caller)
bool readDatum(const WktNode& node, Datum& datum);                     // DATUM
bool readGeographicCs(const WktNode& node, GeographicCs& geographic);  // GEOGCS
bool readProjectedCs(const WktNode& node, ProjectedCs& projected);     // GEOGCS or PROJCS
bool readVerticalDatum(const WktNode& node, VerticalDatum& datum);     // VERT_DATUM
bool readVerticalCs(const WktNode& node, VerticalCs& vertical);        // VERT_CS
bool readLocalDatum(const WktNode& node, LocalDatum& datum);           // LOCAL_DATUM
bool readLocalCs(const WktNode& node, LocalCs& local);                 // LOCAL_CS

}  // namespace orb
