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
// Text: the table's text (field names and values) is decoded into UTF-8 by the code page its
// ".cpg" names when there is one (its first line: "UTF-8", "65001", "1252", "CP1251", "ANSI 1250",
// "ISO-8859-1", "LATIN1", "88591", "OEM" for CP437, or any name iconv knows, such as "KOI8-R"),
// else by the table's language driver byte as GDAL maps it (0x57 ISO-8859-1, 0x03 CP1252, 0x01
// CP437, 0x02 CP850, 0xC8 CP1250, 0xC9 CP1251, ...; 0 declares none). A value declared as
// ISO-8859-1 or CP1252 (GDAL's default files, with 0x57) that is valid UTF-8 and holds a byte of
// 0x80 or more is taken as UTF-8: so are the tables of our own older files, which hold UTF-8
// under 0x57 with no ".cpg", while Latin-1 text is never such a sequence in practice. Text of no
// declared code page is taken as UTF-8 where it is valid UTF-8, else as ISO-8859-1; so is text of
// a code page this system does not know, and the read logs a warning naming the table and the
// code page. A byte the code page has no character for becomes U+FFFD: every value read is valid
// UTF-8 (formats/shapes/internal/text_encoding.h).
//
// Damaged and hostile files: every count is checked against the bytes of its record, and every
// part index against the record's points, before anything is allocated for it; such a file fails
// with a message in `error()`. One thread at a time.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "formats/shapes/shape_features.h"
#include "formats/shapes/shapefile_writer.h"

namespace orb {

class ShapefileReader {
  public:
    ShapefileReader() = default;

    // Reads `path` (the ".shp") and its ".dbf" and, when present and readable, its ".cpg" and
    // its ".prj".
    // Fails: false, with the reason in error() (the path first), when the main file or the table
    // cannot be opened, ends early or is damaged (bad file code, a record longer than the file or
    // than the header states, counts or part indices beyond the record, a table whose record
    // count differs from the main file's, a deleted record), or the file brings in more than
    // `limits` allow (read up to that record only; each copy of a record's values counts). After
    // false `featureSet` must not be used. A missing or unreadable ".prj" is no failure: the set's
    // crs stays of kind None.
    [[nodiscard]] bool read(const std::string& path);

    // The two files, for tests and callers holding streams; false at once on a failed stream.
    // readDbf gives the values to the features of the records readShp read last, its text
    // decoded by the code page `cpgText` (what a ".cpg" holds; "" for none) names.
    [[nodiscard]] bool readShp(std::istream& in);
    [[nodiscard]] bool readDbf(std::istream& in, std::string_view cpgText = {});

    const std::string& error() const { return error_; }

    ShapeFeatureSet featureSet;    // the result
    std::vector<DbfField> fields;  // the columns of the table read last
    ShapeLimits limits;  // the most features and vertices readShp takes, attributes readDbf
    // The encoding the table read last declared (an iconv name such as "CP1251"; "" for none),
    // and whether this system knows it.
    std::string textEncoding;
    bool textEncodingKnown = true;

  private:
    [[nodiscard]] bool fail(const std::string& message);
    std::string error_;
    // For each record of the main file, the end of the features it made (its first is the
    // previous record's end).
    std::vector<std::size_t> recordEnds_;
};

}  // namespace orb
