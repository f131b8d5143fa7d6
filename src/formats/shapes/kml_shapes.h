#pragma once

// KML shape files: placemarks with points, line strings and polygons, in geographic coordinates
// of WGS 84 with heights above the EGM96 geoid ("EPSG::4326+5773": x longitude, y latitude in
// degrees, z metres).
//
// The writer puts each feature into a folder of its kind ("Point Features", "Line Features",
// "Area Features") with its layer name as the placemark's "description" and its name as "name";
// the reader takes them back the same way. Text: the writer's document declares UTF-8 and holds
// the labels as UTF-8 (XMLDocument::save); the reader takes a document in the encoding it declares
// or its byte order mark shows (UTF-8, UTF-16, ISO-8859-1...), so every text comes in as UTF-8.
// One thread at a time; the XML layer serialises the parsing itself.

#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "formats/shapes/shape_features.h"
#include "foundation/vector.h"

namespace orb {

class XMLDocument;

class KmlShapeWriter {
  public:
    // Writes every feature it can (a point of exactly one vertex, a line of two or more, an area
    // of three or more; others are left out) as one KML 2.2 document, carried from the set's
    // crs into "EPSG::4326+5773". A feature without heights that has "ELEVATION" is written at
    // that height. The file is written under a temporary name and renamed into place.
    // Fails: false, with the reason in `error` when given, when the file cannot be written.
    // Throws UnsupportedDatumTransform ("Unsupported
    // datum transformation") when the set's datum cannot be carried to WGS 84 (a system of kind
    // None or Local among them), and vertical_datum_missing / vertical_datum_range when the
    // EGM96 geoid (or the set's own geoid) is not registered or a vertex lies outside it; no
    // file is written then.
    [[nodiscard]] bool write(const ShapeFeatureSet& set, const std::string& path,
                             std::string* error = nullptr) const;

    // Whether features in `source` can be written: a system of a datum that carries to WGS 84
    // (not None, not Local). The vertical datum is checked only as the vertices are written.
    static bool takesSystem(const CoordinateSystem& source);
    // The vertices, in place, from `source` into "EPSG::4326+5773"; z is taken as 0 and written
    // as 0 when `withZ` is false. Throws as `write`.
    static void toGeographic(std::vector<vector3<double>>& vertices, const CoordinateSystem& source,
                             bool withZ);
    // "lon,lat[,height]" tuples separated by blanks: degrees with 10 decimals, heights with 9
    // significant digits.
    static std::string coordinatesText(const std::vector<vector3<double>>& vertices, bool withZ);
};

class KmlShapeReader {
  public:
    // Reads the placemarks under the root "kml"'s first "Document" and its folders (at any
    // depth) into `featureSet`, replacing what was there: each Point, LineString and polygon ring
    // (outer ones first, every ring an area of its own, stored without its closing vertex)
    // becomes a feature with the placemark's name as "NAME" and its description as "LAYER"
    // (unless that is the fallback name of the feature's kind). The placemarks directly in the
    // document come first, then those of its folders, the last folder first and each folder's
    // own folders after it, last first. The crs becomes "EPSG::4326+5773".
    // The file is read one placemark at a time (readXMLRecords, foundation/xml_document.h):
    // what it costs is the features it brings in, within the XML limits of one placemark and
    // the text limit of the whole file, and the text of the placemark being read (its own size;
    // a "coordinates" text is walked in place, its name and description each feature's
    // attributes, counted against `limits`).
    // Fails: false (no features, crs of kind None), with the reason in error() (the path
    // first), when the path is not a regular file, the file cannot be read, is not well-formed
    // XML within the XML layer's limits, has no "kml" root or "Document" or holds no placemark,
    // brings in more than `limits` allow (the message names the bound), or a placemark has a
    // coordinate that is not a finite number (the message names the placemark, counted from 1
    // in the order above, and its name).
    [[nodiscard]] bool read(const std::string& path);
    // Why the last read failed; "" otherwise.
    const std::string& error() const { return error_; }

    // The tuples of a "coordinates" text ("x,y[,z]" separated by white space; a tuple of fewer
    // than two parts is passed over); hasZ only when every tuple had a height.
    static void parseCoordinates(const std::string& text, ShapeFeature& feature);

    ShapeFeatureSet featureSet;
    // The most features, vertices and attributes a read takes.
    ShapeLimits limits;

  private:
    std::string error_;
};

}  // namespace orb
