#pragma once

// ESRI Shapefile writer: a ShapeFeatureSet as the five files ".shp" (geometry), ".shx" (index),
// ".dbf" (dBASE III attribute table), ".cpg" (the table's code page) and ".prj" (the set's
// coordinate system as WKT), sharing one base name. Coordinates are written as the set holds
// them; nothing is transformed.
//
// Text: the table holds the values as the set does, in UTF-8, and the ".cpg" says so ("UTF-8"),
// which GDAL, QGIS and ArcGIS read before the language driver byte; that byte stays 0x57 (Windows
// ANSI), as readers of the byte alone have always found it in our files. A value cut to its
// column's width loses whole characters only.
//
// What other readers (GDAL/OGR, shapelib) need and the writer therefore guarantees: polygon
// rings are closed (the first vertex repeated at the end) and run clockwise, as outer rings must;
// a line of one vertex is written as two equal vertices (a line needs two); every text column is
// at least one byte wide.
//
// One object serves one `write`: construct it, set the kind switches, call `write`, drop it.
// One thread at a time.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "formats/shapes/shape_features.h"
#include "foundation/vector.h"

namespace orb {

// One column of a dBASE table.
struct DbfField {
    std::string name;       // at most 10 bytes are stored
    std::int32_t type = 0;  // 'N' numeric, 'C' character
    std::int32_t length = 0;
    std::int32_t decimals = 0;
};

// One geometry record of the main file.
struct ShpRecord {
    std::int32_t shapeType = 0;  // 1, 3, 5 (Point, PolyLine, Polygon) or 11, 13, 15 (with Z)
    double x = 0, y = 0, z = 0;  // point records
    std::vector<vector3<double>> points;  // line and polygon records, as written
    std::vector<std::string> values;      // by field index; missing values are written blank
};

class ShapefileWriter {
  public:
    ShapefileWriter() = default;

    // Writes the features whose kind is switched on to `path` (the ".shp") and its companions
    // beside it (directory, base name, ".shx"/".dbf"/".cpg"/".prj"). Each file is written under
    // a temporary name and all five are renamed into place once all were written completely;
    // the files other programs kept beside an earlier Shapefile of that name about its geometry
    // (".qix", ".sbn", ".sbx") go with them, and of two writers at once the later's whole set
    // stands (StagedFileSet).
    // A Shapefile holds one shape type: the features switched on and present must be of one
    // kind, and when any of them has heights all are written with heights (a feature without
    // them keeps the z its vertices hold).
    // Fails: false, with the reason in error(), when a file cannot be created, written or
    // renamed into place, or the records pass the format's 32-bit word offsets (4 GiB); no
    // temporary is left, and the main file is renamed last, so it is never newer than its
    // companions.
    // std::runtime_error "Can't write <path>: a Shapefile holds one shape type; ..." when
    // features of more than one kind are switched on and present (nothing is written).
    [[nodiscard]] bool write(const ShapeFeatureSet& set, const std::string& path);

    bool exportPoints = false;
    bool exportPolylines = false;
    bool exportPolygons = false;

    // Building blocks of `write`, public for the tests and for callers that build a table by hand.
    int addField(const std::string& name, char type, int length, int decimals);
    int addPoint(const vector3<double>& point, bool z);
    // A single vertex is doubled (see the top of this file).
    int addPolyline(const std::vector<vector3<double>>& points, bool z);
    // Closes the ring and turns it clockwise in x, y.
    int addPolygon(const std::vector<vector3<double>>& points, bool z);
    // Nothing happens for a record or field index out of range.
    void setValue(int record, int field, const std::string& text);
    // Right-aligned at the column's width; a double in fixed notation with the column's decimals.
    void setInt(int record, int field, int value);
    void setDouble(int record, int field, double value);
    [[nodiscard]] bool save(const std::string& path);
    // Why the last write or save failed.
    const std::string& error() const { return error_; }

    // The file images.
    std::string shpBytes() const;
    std::string shxBytes() const;
    std::string dbfBytes() const;
    // The words of a record's content (without its 8-byte header); 0 for an unknown type.
    static std::int64_t contentLength(const ShpRecord& record);

    CoordinateSystem crs;
    std::vector<ShpRecord> records;
    std::vector<DbfField> fields;

  private:
    std::string error_;
};

// The name of a companion file: the directory of `path`, "/", its base name, `extension`
// (".dbf"); without a directory part just the base name and the extension.
std::string shapefileCompanion(const std::string& path, const std::string& extension);

// What the ".cpg" beside our tables holds: the encoding of their text.
inline constexpr const char* kShapefileCodePage = "UTF-8";

// The largest ".prj" a reader takes beside a shape file: it holds one WKT; anything much longer
// is not one, and is not read whole.
inline constexpr std::uint64_t kMaxPrjTextBytes = std::uint64_t{1} << 20;

}  // namespace orb
