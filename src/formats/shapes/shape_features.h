#pragma once

// The feature list that every shape file passes through: points, lines and areas with named text
// attributes, in one coordinate system. The readers of shape files fill a ShapeFeatureSet, the
// writers write one. Plain values, used by one thread at a time; nothing here knows the document.
//
// Attribute keys with meaning in every format: "NAME" (the label), "LAYER" (the shape group) and
// "ELEVATION" (one height for the whole feature, as number text). Any other key is carried as is.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "foundation/vector.h"

namespace orb {

// One attribute value: text, with conversions to and from numbers in the classic locale whatever
// locale the program runs in.
class AttributeValue {
  public:
    AttributeValue() = default;
    // The text unchanged.
    AttributeValue(const std::string& text) : text(text) {}  // NOLINT: values convert freely
    AttributeValue(const char* text) : text(text) {}         // NOLINT
    // 17 significant digits in the general notation (%.17g): 100.0 gives "100", 0.1 gives
    // "0.10000000000000001", 1e21 gives "1e+21"; enough to give back the same double.
    explicit AttributeValue(double value);
    // Decimal digits, "-" first when negative.
    explicit AttributeValue(int value);

    // The number at the start of the text (leading white space skipped, then the longest prefix
    // forming a decimal number: sign, digits, one point, an exponent); 0 when there is none.
    double toDouble() const;
    // toDouble for a coordinate: false when the text names no finite number that toDouble would
    // give, as "nan", "inf" or "1e999" (which toDouble takes as 0); `value` is then NaN.
    [[nodiscard]] bool toCoordinate(double& value) const;
    // The same for a decimal integer (sign, digits): "42.9" gives 42; 0 when there is none.
    int toInt() const;

    bool operator==(const AttributeValue& other) const = default;

    std::string text;  // UTF-8 or whatever bytes the source file held
};

// One point, line or area.
struct ShapeFeature {
    // Values of `type`; any other value is carried unchanged and counts as no known kind (writers
    // write no geometry for it).
    enum Kind : std::int32_t { Point = 0, Line = 1, Area = 2 };

    std::vector<vector3<double>> vertices;  // in the set's crs
    std::int32_t type = Point;  // an area is a closed ring without its last vertex repeated
    bool hasZ = false;          // false: z carries no height and is not written
    std::map<std::string, AttributeValue> attributes;  // keys case-sensitive, byte-wise order

    // A copy of the value; empty when the key is absent (the key is not added).
    AttributeValue attribute(const std::string& key) const;
    // The text of "NAME"; empty when absent.
    std::string name() const;
    bool hasAttribute(const std::string& key) const;
    // "LAYER" when present (even empty); otherwise the fallback of the kind: "Unknown Point
    // Feature", "Unknown Line Type", "Unknown Area Type" or, for other types, "Unknown Feature".
    // Readers leave "LAYER" unset when a file's layer equals this fallback.
    std::string layerName() const;
    std::set<std::string> attributeNames() const;
    // Inserts the key or replaces its value.
    void setAttribute(const std::string& key, const AttributeValue& value);
};

// The fallback layer name of a feature type (see ShapeFeature::layerName).
std::string defaultLayerName(std::int32_t type);

// What a reader produces and a writer consumes.
struct ShapeFeatureSet {
    std::vector<ShapeFeature> features;  // file order for readers, the caller's for writers
    CoordinateSystem crs;                // the system of every vertex; kind None when unknown
};

// The most one shape file brings in: 1,000,000 features, 5,000,000 vertices and 512 MiB of
// attributes, each attribute counted as its key and value text and kShapeAttributeEntryBytes
// more (what it takes in memory besides its text). A frame's shapes archive holds that much and
// still reads back within the XML limits (at most 8 nodes a shape and some 75 bytes of text a
// vertex; foundation/xml_document.h), and in memory an imported shape costs some 120 bytes
// besides its vertices of 24 bytes each and its attributes, so one import stays under about
// 800 MB whatever the file holds: names of a few hundred bytes, or a description copied to every
// ring of a polygon, meet the attribute bound long before memory runs short. A reader stops at
// the first feature, vertex or attribute past a bound. A frame's shapes are held to the same
// bounds when they are read from a project and before they are written into it
// (document/components/shapes.h), so what an import brings in saves and opens again, and a
// project brings in no more.
inline constexpr std::uint64_t kMaxShapeFeatures = 1000000;
inline constexpr std::uint64_t kMaxShapeVertices = 5000000;
inline constexpr std::uint64_t kMaxShapeAttributeBytes = std::uint64_t{512} << 20;
inline constexpr std::uint64_t kShapeAttributeEntryBytes = 112;

// The bounds a reader applies; the defaults are the constants above.
struct ShapeLimits {
    std::uint64_t maxFeatures = kMaxShapeFeatures;
    std::uint64_t maxVertices = kMaxShapeVertices;
    std::uint64_t maxAttributeBytes = kMaxShapeAttributeBytes;
};

// The words of a ShapeBudget's refusal: what it counts and the bound it names.
struct ShapeBudgetWords {
    const char* items = "features";
    const char* attributes = "bytes of attributes";
    const char* bound = "the most one shape file brings in";
};

// What a reader has made so far, measured against its ShapeLimits before it allocates more.
// Threads: one thread.
class ShapeBudget {
  public:
    explicit ShapeBudget(const ShapeLimits& limits, const ShapeBudgetWords& words = {})
        : limits_(limits), words_(words) {}
    // One feature more. Fails: false, refusal() set, past maxFeatures.
    [[nodiscard]] bool takeFeature();
    // `count` vertices more. Fails: false, refusal() set, past maxVertices.
    [[nodiscard]] bool takeVertices(std::uint64_t count);
    // One attribute more, before it is made. Fails: false, refusal() set, past
    // maxAttributeBytes.
    [[nodiscard]] bool takeAttribute(const std::string& key, const std::string& value);
    // Vertices that may still come.
    std::uint64_t verticesLeft() const { return limits_.maxVertices - vertices_; }
    // Why the reading stopped: "more than 1000000 features, the most one shape file brings in"
    // (or vertices, or "bytes of attributes"; in the budget's own words); "" while within the
    // bounds.
    const std::string& refusal() const { return refusal_; }

  private:
    ShapeLimits limits_;
    ShapeBudgetWords words_;
    std::uint64_t features_ = 0;
    std::uint64_t vertices_ = 0;
    std::uint64_t attributeBytes_ = 0;
    std::string refusal_;
};

}  // namespace orb
