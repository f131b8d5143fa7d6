#pragma once

// Element writers of WKT 1 (OGC / ESRI projection file dialect). Each builds one element of a
// record as a new tree; CoordinateSystem::wkt prints the tree of a whole system. Names are
// written as stored (a double quote inside a name is doubled, see WktNode::write); reals print
// with 16 significant digits; an AUTHORITY child is appended only for a non-empty authority.
// Every method writes every parameter slot it uses; the two methods without an OGC/ESRI name
// (Mercator (Spherical), Mercator (variant C)) are written as "Mercator_Spherical" and
// "Mercator_Variant_C" and identified on reading by their AUTHORITY. The rectified grid angle
// is written "rectified_grid_angle", the name GDAL and PROJ read. None of them fails.
//
// Threads: pure functions, safe on any number of threads. Fails: never.

#include <string>

#include "crs/coordinate_system.h"
#include "crs/wkt_node.h"

namespace orb {

// AUTHORITY["<name>","<code>"] from "<name>::<code>" (split at the first "::"; a text without
// "::" gives the whole text as name and an empty code).
WktNode writeAuthority(const std::string& authority);
// UNIT[name, factor, AUTHORITY].
WktNode writeUnit(const CrsUnit& unit);
// SPHEROID[name, semi-major axis, inverse flattening, AUTHORITY].
WktNode writeSpheroid(const Spheroid& spheroid);
// PRIMEM[name, longitude in degrees, AUTHORITY].
WktNode writePrimeMeridian(const PrimeMeridian& primeMeridian);
// DATUM[name, SPHEROID, TOWGS84 when hasTowgs84, AUTHORITY].
WktNode writeDatum(const Datum& datum);
// GEOGCS[name, DATUM, PRIMEM, UNIT, AUTHORITY].
WktNode writeGeographicCs(const GeographicCs& geographic);
// PROJECTION[name, AUTHORITY["EPSG", method code]] of a ProjectionMethod id.
WktNode writeProjection(int method);
// PARAMETER[name, value].
WktNode writeParameter(const std::string& name, double value);
// PROJCS[name, GEOGCS, PROJECTION, PARAMETER..., UNIT, AUTHORITY]; a bare GEOGCS of
// `geographic` when `method` is 0.
WktNode writeProjectedCs(const ProjectedCs& projected);
// LOCAL_DATUM[name, 0, AUTHORITY].
WktNode writeLocalDatum(const LocalDatum& datum);
// LOCAL_CS[name, LOCAL_DATUM, UNIT, AUTHORITY].
WktNode writeLocalCs(const LocalCs& local);
// VERT_DATUM[name, 2005, AUTHORITY].
WktNode writeVerticalDatum(const VerticalDatum& datum);
// VERT_CS[name, VERT_DATUM, UNIT, AUTHORITY].
WktNode writeVerticalCs(const VerticalCs& vertical);

}  // namespace orb
