#pragma once

// DXF shape files (AutoCAD Release 12 text, "AC1009"): points as POINT entities, lines and areas
// as POLYLINE entities with VERTEX entities, the attributes of a feature other than "LAYER" and
// "ELEVATION" as the ATTRIB entities of an INSERT of the block "FEATURE" just before it; the
// coordinate system as WKT in a ".prj" beside the file.
//
// Text values that hold control characters (a line feed in a label would break the pairing of
// every later group) are written in DXF's caret notation ("^J" for a line feed, "^ " for a
// caret) and decoded on reading. Lines may end in CR LF, as CAD tools on Windows write them.
//
// Text encoding: a Release 12 drawing holds its text in the ANSI code page its header's
// $DWGCODEPAGE names. The writer declares the first of ANSI_1252, 1250, 1251, 1253, 1254, 1257
// that has a byte for every character of the file's texts (ANSI_1252 when none has), writes the
// texts in it, and writes a character the code page lacks as "\U+XXXX" (its UTF-16 code unit in
// hex; two for a character past U+FFFF), as AutoCAD does; a backslash that would begin such an
// escape is written as "\U+005C", and a Western European text whose bytes would read as UTF-8
// ("Ã©") is written as escapes, so that every text reads back as written. The reader decodes
// the texts (attribute values and tags, layer names) by the drawing's encoding: UTF-8 from
// AutoCAD 2007 ("AC1021") on, before that by $DWGCODEPAGE ("ANSI_nnnn", "DOSnnn"), CP1252 when
// there is none; text under CP1252 that is valid UTF-8 and not ASCII is taken as UTF-8 (GDAL
// writes UTF-8 under ANSI_1252, and so did our older versions with no $DWGCODEPAGE); then
// "\U+XXXX" escapes of either case. A code page this system does not know reads as UTF-8 where
// the text is valid UTF-8, else as ISO-8859-1, and the read logs a warning naming the file and
// the code page. Every text read is valid UTF-8.
//
// One thread at a time.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "formats/shapes/shape_features.h"

namespace orb {

class DxfShapeWriter {
  public:
    // Writes the DXF file and its ".prj" (directory, base name, ".prj"), each under a temporary
    // name, renamed into place once both were written completely.
    // Fails: false, with the reason in `error` when given, when either file cannot be created,
    // written or put in place; no temporary is left.
    [[nodiscard]] bool write(const ShapeFeatureSet& set, const std::string& path,
                             std::string* error = nullptr) const;

    // The DXF text of the set.
    static std::string dxfText(const ShapeFeatureSet& set);
    // A layer name safe for DXF: runs of bytes other than ASCII letters and digits become one
    // "_" between words ("Contour Line, Minor" gives "Contour_Line_Minor").
    static std::string dxfName(const std::string& text);
};

// The largest DXF shape file read: 2 GiB, tens of millions of vertices.
inline constexpr std::uint64_t kMaxDxfShapeFileBytes = std::uint64_t{2} << 30;

class DxfShapeReader {
  public:
    // Reads the POINT and POLYLINE entities (with their VERTEX entities) wherever they stand,
    // each named by the "NAME" attribute of an INSERT before it, and the ".prj" beside the file.
    // Fails: false, with the reason in error() (the path first), when the path is not a regular
    // file or cannot be opened (featureSet unchanged), the file passes maxFileBytes, a line
    // passes 8192 bytes, a coordinate is not a finite number (the message names its line), the
    // file brings in more than `limits` allow (read up to that point only) or it ends inside an
    // entity; a missing, unreadable or oversized ".prj" is no failure.
    [[nodiscard]] bool read(const std::string& path);
    // The same on a stream (no ".prj", no bound on the whole; error() without a path).
    [[nodiscard]] bool readStream(std::istream& in);
    // Why the last read failed.
    const std::string& error() const { return error_; }

    ShapeFeatureSet featureSet;
    // The largest file `read` takes.
    std::uint64_t maxFileBytes = kMaxDxfShapeFileBytes;
    // The most features and vertices a read takes.
    ShapeLimits limits;

  private:
    std::string error_;
    std::string unknownCodePage_;  // a $DWGCODEPAGE of the last read that iconv does not know
};

// Caret notation of DXF text values: control characters as "^" and the character plus 64, a
// caret as "^ ". decodeDxfText reverses it; a caret before anything else is kept as it stands.
std::string encodeDxfText(const std::string& text);
std::string decodeDxfText(const std::string& text);

}  // namespace orb
