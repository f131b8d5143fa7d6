#pragma once

// DXF shape files (AutoCAD Release 12 text, "AC1009"): points as POINT entities, lines and areas
// as POLYLINE entities with VERTEX entities, the attributes of a feature other than "LAYER" and
// "ELEVATION" as the ATTRIB entities of an INSERT of the block "FEATURE" just before it; the
// coordinate system as WKT in a ".prj" beside the file.
//
// Text values that hold control characters (a line feed in a label would break the pairing of
// every later group) are written in DXF's caret notation ("^J" for a line feed, "^ " for a
// caret) and decoded on reading. Lines may end in CR LF, as CAD tools on Windows write them.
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
};

// Caret notation of DXF text values: control characters as "^" and the character plus 64, a
// caret as "^ ". decodeDxfText reverses it; a caret before anything else is kept as it stands.
std::string encodeDxfText(const std::string& text);
std::string decodeDxfText(const std::string& text);

}  // namespace orb
