#pragma once

// The simple exchange formats of elevation blocks that GIS programs read beside GeoTIFF: the
// ESRI ASCII grid, BIL (raw little-endian 32-bit floats with a ".hdr" text header), XYZ text
// (one line per cell centre holding a height) and the ".prj" of a coordinate system.
//
// Values: one float channel, row 0 the top row. topLeft (x0, y0) and bottomRight (x1, y1) are
// the outer corners of the block (for a north-up block x1 > x0 and y1 < y0). Text is written in
// the classic locale with "\n" line ends. Every file is written under a temporary name in its
// folder and renamed into place only when complete: false leaves any earlier file unchanged.
// Given a `set`, each writer stages its files there instead, and the set renames them with the
// other files of the output (StagedFileSet, foundation/staged_file.h).
//
// Threads: stateless; any thread.

#include <ostream>
#include <string>

#include "crs/coordinate_system.h"
#include "foundation/progress.h"
#include "foundation/staged_file.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

// ncols, nrows, xllcorner (x0), yllcorner (y1), cellsize (or dx and dy when the cells differ by
// more than 1e-5 of their mean), NODATA_value, then the rows with 3 decimals. Progress after
// each row. Fails: null_image for values without pixels; false when the file cannot be written.
[[nodiscard]] bool writeAsciiGrid(const typed_image<float>& values, const std::string& path,
                                  const vector2<double>& topLeft,
                                  const vector2<double>& bottomRight,
                                  const ProgressCallback& progress, float noData,
                                  StagedFileSet* set = nullptr);

// The data file at `path` and its header (byte order, layout, sizes, PIXELTYPE FLOAT, no-data,
// ULXMAP/ULYMAP at the centre of the upper-left cell, XDIM/YDIM) at the path without its extension
// + ".hdr" (the extension of the file name only), as one set: the header is renamed first.
// Fails: false for values without pixels or a failed write.
[[nodiscard]] bool writeBil(const typed_image<float>& values, const std::string& path,
                            const vector2<double>& topLeft, const vector2<double>& bottomRight,
                            float noData, StagedFileSet* set = nullptr);
void writeBilHeader(std::ostream& out, size_t columns, size_t rows, const vector2<double>& topLeft,
                    const vector2<double>& bottomRight, float noData);
void writeBilRows(std::ostream& out, const typed_image<float>& values);

// "x\ty\tz" for every cell centre whose value is not noData, rows top first; x and y in fixed
// notation with six significant digits of the smaller cell size (5 - floor(log10 s) decimals,
// 0 to 15: 0.5 m cells give 6 decimals, 100 m cells 3), so that every step between neighbouring
// coordinates is the same to a part in 10^5; z with 3 decimals. Fails: null_image for values
// without pixels; false when the file cannot be written.
[[nodiscard]] bool writeXyz(const typed_image<float>& values, const std::string& path,
                            const vector2<double>& topLeft, const vector2<double>& bottomRight,
                            const ProgressCallback& progress, float noData,
                            StagedFileSet* set = nullptr);

// The system's WKT, without a line end. Fails: false when the file cannot be written.
[[nodiscard]] bool writePrj(const std::string& path, const CoordinateSystem& crs,
                            StagedFileSet* set = nullptr);

// GDAL's auxiliary file of the raster at `rasterPath` ("<rasterPath>.aux.xml": a PAMDataset
// holding the system's WKT as its SRS), the only place GDAL looks for the coordinate system of
// a JPEG, PNG or XYZ file, which carry none themselves. Fails: false when the file cannot be
// written.
[[nodiscard]] bool writeAuxSrs(const std::string& rasterPath, const CoordinateSystem& crs,
                               StagedFileSet* set = nullptr);

// The path with the extension of its file name (its last '.' and what follows) replaced by
// `extension`; a '.' in a folder name never counts.
std::string replaceFileExtension(const std::string& path, const std::string& extension);

}  // namespace orb
