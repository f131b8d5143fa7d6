// What one shape file may bring in: every reader stops at the first feature or vertex past its
// bounds and says which bound, whatever the file's format; one within them is read whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "formats/shapes/dxf_shapes.h"
#include "formats/shapes/kml_shapes.h"
#include "formats/shapes/shapefile_reader.h"
#include "formats/shapes/shapefile_writer.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace shape_reader_limits_test {

// `points` point features, or one line of `vertices` vertices when `points` is 0.
ShapeFeatureSet featureSet(std::uint64_t points, std::uint64_t vertices) {
    ShapeFeatureSet set;
    if (points == 0) {
        ShapeFeature line;
        line.type = ShapeFeature::Line;
        for (std::uint64_t i = 0; i < vertices; ++i) {
            line.vertices.push_back({double(i), double(i % 7), 0.0});
        }
        set.features.push_back(line);
    }
    for (std::uint64_t i = 0; i < points; ++i) {
        ShapeFeature point;
        point.vertices.push_back({double(i), 1.0, 0.0});
        set.features.push_back(point);
    }
    return set;
}

std::string kmlText(const ShapeFeatureSet& set) {
    std::string text = "<kml><Document>";
    for (const ShapeFeature& f : set.features) {
        text += f.type == ShapeFeature::Line ? "<Placemark><LineString><coordinates>"
                                             : "<Placemark><Point><coordinates>";
        for (const auto& v : f.vertices) {
            text += std::to_string(int(v.x)) + "," + std::to_string(int(v.y)) + " ";
        }
        text += f.type == ShapeFeature::Line ? "</coordinates></LineString></Placemark>"
                                             : "</coordinates></Point></Placemark>";
    }
    return text + "</Document></kml>";
}

struct Format {
    const char* name;
    // Writes the set as a file of the format in `dir`; its path.
    std::function<std::string(const ScratchDirectory&, const ShapeFeatureSet&)> write;
    // Reads the file within the limits: whether it took it, with its features and error.
    std::function<bool(const std::string&, const ShapeLimits&, std::size_t&, std::string&)> read;
};

template <class Reader>
bool readWith(const std::string& path, const ShapeLimits& limits, std::size_t& features,
              std::string& error) {
    Reader reader;
    reader.limits = limits;
    const bool read = reader.read(path);
    features = reader.featureSet.features.size();
    error = reader.error();
    return read;
}

const Format kFormats[] = {
    {"DXF",
     [](const ScratchDirectory& dir, const ShapeFeatureSet& set) {
         return dir.write("shapes.dxf", DxfShapeWriter::dxfText(set));
     },
     readWith<DxfShapeReader>},
    {"KML",
     [](const ScratchDirectory& dir, const ShapeFeatureSet& set) {
         return dir.write("shapes.kml", kmlText(set));
     },
     readWith<KmlShapeReader>},
    {"Shapefile",
     [](const ScratchDirectory& dir, const ShapeFeatureSet& set) {
         ShapefileWriter writer;
         writer.exportPoints = writer.exportPolylines = true;
         const std::string path = dir / "shapes.shp";
         return writer.write(set, path) ? path : std::string();
     },
     readWith<ShapefileReader>},
};

TEST(ShapeReaderLimits, EachReaderTakesUpToItsBoundsAndRefusesOnePast) {
    ShapeLimits limits;
    limits.maxFeatures = 3;
    limits.maxVertices = 10;
    struct Case {
        const char* what;
        std::uint64_t points, vertices;
        const char* refusal;  // "" when read whole
    };
    const Case cases[] = {
        {"features at the bound", 3, 0, ""},
        {"one feature past it", 4, 0, "more than 3 features, the most one shape file brings in"},
        {"vertices at the bound", 0, 10, ""},
        {"one vertex past it", 0, 11, "more than 10 vertices, the most one shape file brings in"},
    };
    for (const Format& format : kFormats) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(format.name) + ": " + c.what);
            ScratchDirectory dir;
            const std::string path = format.write(dir, featureSet(c.points, c.vertices));
            ASSERT_FALSE(path.empty());
            std::size_t features = 0;
            std::string error;
            const bool read = format.read(path, limits, features, error);
            if (*c.refusal == '\0') {
                EXPECT_TRUE(read) << error;
                EXPECT_EQ(features, c.points == 0 ? 1u : c.points);
            } else {
                EXPECT_FALSE(read);
                EXPECT_EQ(error, path + ": " + c.refusal);
            }
        }
    }
}

// What the attributes a file brings in take, counted as the budget counts them.
std::uint64_t attributeBytes(const ShapeFeatureSet& set) {
    std::uint64_t bytes = 0;
    for (const ShapeFeature& f : set.features) {
        for (const auto& [key, value] : f.attributes) {
            bytes += kShapeAttributeEntryBytes + key.size() + value.text.size();
        }
    }
    return bytes;
}

// Attributes are bounded too, in every format: names of 200 bytes on three points are read
// whole at the bytes they take, and refused one byte below, naming the bound.
TEST(ShapeReaderLimits, EachReaderTakesAttributesUpToTheirBoundAndRefusesPast) {
    ShapeFeatureSet set = featureSet(3, 0);
    for (std::size_t i = 0; i < set.features.size(); ++i) {
        set.features[i].setAttribute("NAME", AttributeValue(std::string(200, char('a' + i))));
        set.features[i].setAttribute("LAYER", AttributeValue("roads"));
    }
    const auto kml = [](const ShapeFeatureSet& features) {
        std::string text = "<kml><Document>";
        for (const ShapeFeature& f : features.features) {
            text += "<Placemark><name>" + f.name() + "</name><description>" + f.layerName() +
                    "</description><Point><coordinates>1,2</coordinates></Point></Placemark>";
        }
        return text + "</Document></kml>";
    };
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.name);
        ScratchDirectory dir;
        const std::string path = std::string(format.name) == "KML"
                                     ? dir.write("shapes.kml", kml(set))
                                     : format.write(dir, set);
        ASSERT_FALSE(path.empty());
        ShapeLimits limits;
        std::size_t features = 0;
        std::string error;
        ASSERT_TRUE(format.read(path, limits, features, error)) << error;
        // What this reader brings in of the set: NAME and LAYER at least, each point's own.
        std::uint64_t bytes = 0;
        {
            ShapeFeatureSet read;
            if (std::string(format.name) == "DXF") {
                DxfShapeReader r;
                ASSERT_TRUE(r.read(path));
                read = r.featureSet;
            } else if (std::string(format.name) == "KML") {
                KmlShapeReader r;
                ASSERT_TRUE(r.read(path));
                read = r.featureSet;
            } else {
                ShapefileReader r;
                ASSERT_TRUE(r.read(path));
                read = r.featureSet;
            }
            ASSERT_EQ(read.features.size(), 3u);
            EXPECT_EQ(read.features[2].name(), std::string(200, 'c'));
            bytes = attributeBytes(read);
        }
        ASSERT_GT(bytes, 3 * (200 + kShapeAttributeEntryBytes));
        limits.maxAttributeBytes = bytes;
        EXPECT_TRUE(format.read(path, limits, features, error)) << error;
        EXPECT_EQ(features, 3u);
        limits.maxAttributeBytes = bytes - 1;
        EXPECT_FALSE(format.read(path, limits, features, error));
        EXPECT_EQ(error, path + ": more than " + std::to_string(bytes - 1) +
                             " bytes of attributes, the most one shape file brings in");
    }
}

// The bounds a reader applies unless told otherwise are the stated ones: a DXF file of one
// point more than kMaxShapeFeatures is refused, naming the bound, and the reading stops there.
TEST(ShapeReaderLimits, TheStatedBoundsHoldByDefault) {
    ScratchDirectory dir;
    std::string text;
    text.reserve((kMaxShapeFeatures + 1) * 20);
    for (std::uint64_t i = 0; i <= kMaxShapeFeatures; ++i) {
        text += "0\nPOINT\n10\n1\n20\n2\n";
    }
    const std::string path = dir.write("points.dxf", text);
    DxfShapeReader reader;
    EXPECT_FALSE(reader.read(path));
    EXPECT_EQ(reader.error(), path + ": more than " + std::to_string(kMaxShapeFeatures) +
                                  " features, the most one shape file brings in");
    EXPECT_EQ(reader.featureSet.features.size(), kMaxShapeFeatures);
    EXPECT_EQ(ShapeLimits().maxVertices, kMaxShapeVertices);
    EXPECT_EQ(ShapeLimits().maxAttributeBytes, kMaxShapeAttributeBytes);
}

}  // namespace shape_reader_limits_test
}  // namespace orb
