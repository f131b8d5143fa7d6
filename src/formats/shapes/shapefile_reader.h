#pragma once

// ESRI Shapefile reader: the geometry of ".shp", the attributes of the dBASE table ".dbf" and the
// coordinate system of ".prj" (all beside one another, one base name) into a ShapeFeatureSet.
// The index ".shx" is not read.
//
// Each part of a line or polygon record becomes a feature of its own (every polygon ring, outer or
// hole, an area), each point of a MultiPoint a point; table record j gives its values to every
// feature that main file record j made (every ring of a polygon with holes, every part of a
// multipart line or polygon, every point of a multipoint), so the table has one record per record
// of the main file, as every writer of the format writes it. A polygon ring read closed loses its
// repeated last vertex. Null, measured (M) and MultiPatch records make no feature (their table
// records are passed over); measures are never read.
//
// Damaged and hostile files: every count is checked against the bytes of its record, and every
// part index against the record's points, before anything is allocated for it; such a file fails
// with a message in `error()`. One thread at a time.

#include <iosfwd>
#include <string>
#include <vector>

#include "formats/shapes/shape_features.h"
#include "formats/shapes/shapefile_writer.h"

namespace orb {

class ShapefileReader {
  public:
    ShapefileReader() = default;

    // Reads `path` (the ".shp") and its ".dbf" and, when present and readable, its ".prj".
    // Fails: false, with the reason in error() (the path first), when the main file or the table
    // cannot be opened, ends early or is damaged (bad file code, a record longer than the file or
    // than the header states, counts or part indices beyond the record, a table whose record
    // count differs from the main file's, a deleted record), or the file brings in more than
    // `limits` allow (read up to that record only; each copy of a record's values counts). After
    // false `featureSet` must not be used. A missing or unreadable ".prj" is no failure: the set's
    // crs stays of kind None.
    [[nodiscard]] bool read(const std::string& path);

    // The two files, for tests and callers holding streams; false at once on a failed stream.
    // readDbf gives the values to the features of the records readShp read last.
    [[nodiscard]] bool readShp(std::istream& in);
    [[nodiscard]] bool readDbf(std::istream& in);

    const std::string& error() const { return error_; }

    ShapeFeatureSet featureSet;    // the result
    std::vector<DbfField> fields;  // the columns of the table read last
    ShapeLimits limits;  // the most features and vertices readShp takes, attributes readDbf

  private:
    [[nodiscard]] bool fail(const std::string& message);
    std::string error_;
    // For each record of the main file, the end of the features it made (its first is the
    // previous record's end).
    std::vector<std::size_t> recordEnds_;
};

}  // namespace orb
