// Georeferenced exports keep their millimetres: a mesh carried to UTM coordinates is written in
// every format whose positions float would round (PLY, STL, OBJ), read back by an independent
// reader (Open3D in double precision, Assimp for float files, plain parsing for text), and every
// position, with the shift the file states added back, lies within 1 mm of the output
// coordinate. The automatic shift of float-only files starts exactly where float32 stops
// holding 1 mm.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "formats/mesh/ctm_meshes.h"
#include "formats/mesh/meshes_3ds.h"
#include "formats/mesh/obj_meshes.h"
#include "formats/mesh/ply_meshes.h"
#include "formats/mesh/stl_meshes.h"
#include "formats/mesh/testing/assimp_oracle.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/mesh/testing/open3d_oracle.h"
#include "formats/mesh/u3d_meshes.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace georeferenced_precision_test {

constexpr double kMillimetre = 0.001;

// A UTM 33N position of a survey (easting, northing, height).
const vector3<double> kUtm(512345.678, 5234567.891, 312.345);

CoordinateTransform translation(const vector3<double>& t) {
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 3) = t.x;
    m(1, 3) = t.y;
    m(2, 3) = t.z;
    return CoordinateTransform(m);
}

// The output position of every vertex.
std::vector<vector3<double>> outputVertices(const MeshModel& model,
                                            const CoordinateTransform& transform) {
    std::vector<vector3<double>> out;
    for (const Mesh::Vertex& v : model.mesh()->vertices) {
        out.push_back(transform.transformPoint(
            vector3<double>(double(v.position.x), double(v.position.y), double(v.position.z))));
    }
    return out;
}

// The output position of every face corner, three a face.
std::vector<vector3<double>> outputCorners(const MeshModel& model,
                                           const CoordinateTransform& transform) {
    const std::vector<vector3<double>> v = outputVertices(model, transform);
    std::vector<vector3<double>> out;
    for (const Mesh::Face& f : model.mesh()->faces) {
        for (std::uint32_t i : f.v) {
            out.push_back(v[i]);
        }
    }
    return out;
}

// The numbers after "shift " in the text (0 0 0 without one).
vector3<double> statedShift(const std::string& text) {
    const std::size_t at = text.find("shift ");
    vector3<double> s;
    if (at != std::string::npos) {
        std::istringstream in(text.substr(at + 6));
        in >> s.x >> s.y >> s.z;
    }
    return s;
}

// The three numbers after each occurrence of `keyword` at the start of a line.
std::vector<vector3<double>> parseLines(const std::string& text, const std::string& keyword) {
    std::vector<vector3<double>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == keyword) {
            vector3<double> p;
            words >> p.x >> p.y >> p.z;
            out.push_back(p);
        }
    }
    return out;
}

void expectWithinAMillimetre(const std::vector<vector3<double>>& read,
                             const std::vector<vector3<double>>& expected,
                             const vector3<double>& shift) {
    ASSERT_EQ(read.size(), expected.size());
    double worst = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
        const vector3<double> p = read[i] + shift;
        worst = std::max({worst, std::fabs(p.x - expected[i].x), std::fabs(p.y - expected[i].y),
                          std::fabs(p.z - expected[i].z)});
    }
    EXPECT_LT(worst, kMillimetre) << "worst coordinate off by " << worst;
}

std::vector<vector3<double>> fromArrays(const std::vector<std::array<double, 3>>& a) {
    std::vector<vector3<double>> out;
    for (const auto& p : a) {
        out.emplace_back(p[0], p[1], p[2]);
    }
    return out;
}

TEST(GeoreferencedPrecision, PlyExportsKeepUtmCoordinatesInBothEncodings) {
    const std::string python = open3d_oracle::python();
    if (python.empty()) {
        GTEST_SKIP() << "python3-open3d is missing: no independent double-precision PLY reader";
    }
    const CoordinateTransform transform = translation(kUtm);
    auto model = mesh_format_test::quadGrid(6);
    ScratchDirectory dir;
    std::vector<std::string> paths;
    for (bool binary : {true, false}) {
        MeshWriterPLY writer;
        writer.transform = &transform;
        writer.binary = binary;
        paths.push_back(dir / (binary ? "binary.ply" : "ascii.ply"));
        ASSERT_TRUE(writer.write(model.get(), paths.back(), ProgressCallback())) << writer.error();
    }
    EXPECT_NE(slurp(paths[0]).find("property double x\nproperty double y\nproperty double z\n"),
              std::string::npos);
    const auto read = open3d_oracle::vertices(paths);
    const std::vector<vector3<double>> expected = outputVertices(*model, transform);
    for (std::size_t k = 0; k < paths.size(); ++k) {
        SCOPED_TRACE(paths[k]);
        expectWithinAMillimetre(fromArrays(read[k]), expected, vector3<double>());
    }
}

TEST(GeoreferencedPrecision, ADefaultPlyExportNamesNoTextureItCannotMap) {
    if (!assimp_oracle::available()) {
        GTEST_SKIP() << "Assimp is missing";
    }
    auto model = mesh_format_test::texturedGrid(2, {0});
    ScratchDirectory dir;
    MeshWriterPLY writer;
    writer.textureFormat = 1;
    ASSERT_TRUE(writer.write(model.get(), dir / "m.ply", ProgressCallback())) << writer.error();
    const assimp_oracle::Corners plain = assimp_oracle::read(dir / "m.ply");
    EXPECT_TRUE(plain.uv.empty());
    EXPECT_TRUE(plain.textureFiles.empty());
    writer.exportTexture = true;
    ASSERT_TRUE(writer.write(model.get(), dir / "t.ply", ProgressCallback())) << writer.error();
    const assimp_oracle::Corners textured = assimp_oracle::read(dir / "t.ply");
    EXPECT_FALSE(textured.uv.empty());
    EXPECT_EQ(textured.textureFiles, std::vector<std::string>{"t.jpg"});
}

// Binary STL holds floats: the corners go out less the stated shift and Assimp (a float reader,
// which is all the format needs) gives them back; ascii STL and OBJ are text with digits enough.
TEST(GeoreferencedPrecision, StlAndObjKeepUtmCoordinatesThroughIndependentReaders) {
    if (!assimp_oracle::available()) {
        GTEST_SKIP() << "Assimp is missing";
    }
    const CoordinateTransform transform = translation(kUtm);
    auto model = mesh_format_test::quadGrid(6);
    const std::vector<vector3<double>> corners = outputCorners(*model, transform);
    ScratchDirectory dir;
    const struct {
        const char* name;
        bool binary;
        std::array<double, 3> shift;  // the caller's; zero: automatic
    } cases[] = {
        {"binary, automatic shift", true, {0, 0, 0}},
        {"binary, the caller's shift", true, {512000.5, 5234000.25, 300}},
        {"ascii", false, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MeshWriterSTL writer;
        writer.transform = &transform;
        writer.binary = c.binary;
        writer.setShift(c.shift[0], c.shift[1], c.shift[2]);
        const std::string path = dir / "m.stl";
        ASSERT_TRUE(writer.write(model.get(), path, ProgressCallback())) << writer.error();
        const std::string bytes = slurp(path);
        if (c.binary) {
            const vector3<double> shift = statedShift(bytes.substr(0, 80));
            if (c.shift[0] != 0) {
                EXPECT_EQ(shift, vector3<double>(c.shift[0], c.shift[1], c.shift[2]));
            } else {
                // Round thousands near the centre; the height needs none.
                EXPECT_EQ(shift, vector3<double>(512000, 5235000, 0));
            }
            expectWithinAMillimetre(fromArrays(assimp_oracle::read(path).positions), corners,
                                    shift);
        } else {
            EXPECT_EQ(bytes.find("shift"), std::string::npos);
            expectWithinAMillimetre(parseLines(bytes, "vertex"), corners, vector3<double>());
        }
    }
    MeshWriterOBJ obj;
    obj.transform = &transform;
    ASSERT_TRUE(obj.write(model.get(), dir / "m.obj", ProgressCallback())) << obj.error();
    expectWithinAMillimetre(parseLines(slurp(dir / "m.obj"), "v"),
                            outputVertices(*model, transform), vector3<double>());
}

// Our own reader takes the shift back: a georeferenced binary STL imported through the same
// transform lands where the mesh was; a header of another program that mentions a shift
// somewhere is free text.
TEST(GeoreferencedPrecision, StlImportAddsTheStatedShiftBack) {
    const CoordinateTransform transform = translation(kUtm);
    auto model = mesh_format_test::quadGrid(3);
    MeshWriterSTL writer;
    writer.transform = &transform;
    std::ostringstream out;
    ASSERT_TRUE(writer.writeStream(model.get(), out, ProgressCallback())) << writer.error();
    const std::string bytes = out.str();
    MeshReaderSTL reader;
    reader.transform = &transform;
    MeshModel back;
    std::istringstream in(bytes);
    ASSERT_TRUE(reader.readStream(&back, in, bytes.size(), ProgressCallback())) << reader.error();
    const CoordinateTransform identity;
    expectWithinAMillimetre(outputCorners(back, identity), outputCorners(*model, identity),
                            vector3<double>());

    std::string foreign = bytes;
    const std::string text = "made elsewhere, shift 1 2 3";
    std::fill(foreign.begin(), foreign.begin() + 80, '\0');
    std::copy(text.begin(), text.end(), foreign.begin());
    MeshReaderSTL plain;
    MeshModel asWritten;
    std::istringstream foreignIn(foreign);
    ASSERT_TRUE(plain.readStream(&asWritten, foreignIn, foreign.size(), ProgressCallback()));
    // Read as the floats the file holds: the corners less the automatic shift, nothing added.
    expectWithinAMillimetre(outputCorners(asWritten, identity), outputCorners(*model, transform),
                            vector3<double>(512000, 5235000, 0));
}

// The other float-only formats shift too and say by how much: CTM in its comment (read back by
// OpenCTM's own ctmconv into a binary STL that Assimp reads), 3DS in the log (Assimp), U3D in the
// log (no independent U3D reader exists here: our own, whose float positions are then small).
TEST(GeoreferencedPrecision, FloatOnlyFormatsWriteLessAShiftTheyStateOrLog) {
    if (!assimp_oracle::available()) {
        GTEST_SKIP() << "Assimp is missing";
    }
    const CoordinateTransform transform = translation(kUtm);
    auto model = mesh_format_test::quadGrid(6);
    const vector3<double> automatic(512000, 5235000, 0);
    ScratchDirectory dir;
    {
        SCOPED_TRACE("3DS");
        testing::LogCapture log;
        MeshWriter3DS writer;
        writer.transform = &transform;
        ASSERT_TRUE(writer.write(model.get(), dir / "m.3ds", ProgressCallback())) << writer.error();
        EXPECT_EQ(statedShift(log.out()), automatic) << log.out();
        // Assimp gives the faces back as the writer sorted them: compare as sets of corners.
        std::vector<vector3<double>> read =
            fromArrays(assimp_oracle::read(dir / "m.3ds").positions);
        std::vector<vector3<double>> expected = outputCorners(*model, transform);
        const auto byPosition = [](const vector3<double>& a, const vector3<double>& b) {
            return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
        };
        for (auto& p : read) {
            p = p + automatic;
        }
        std::sort(read.begin(), read.end(), byPosition);
        std::sort(expected.begin(), expected.end(), byPosition);
        expectWithinAMillimetre(read, expected, vector3<double>());
    }
    {
        SCOPED_TRACE("U3D");
        testing::LogCapture log;
        MeshWriterU3D writer;
        writer.transform = &transform;
        ASSERT_TRUE(writer.write(model.get(), dir / "m.u3d", ProgressCallback())) << writer.error();
        EXPECT_EQ(statedShift(log.out()), automatic) << log.out();
        MeshModel back;
        MeshReaderU3D reader;
        ASSERT_TRUE(reader.read(&back, dir / "m.u3d", ProgressCallback())) << reader.error();
        expectWithinAMillimetre(outputCorners(back, CoordinateTransform()),
                                outputCorners(*model, transform), automatic);
    }
    if (std::system("command -v ctmconv > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ctmconv (openctm-tools) is missing: the independent CTM tool";
    }
    SCOPED_TRACE("CTM");
    MeshWriterCTM writer;
    writer.transform = &transform;
    writer.comment = "survey";
    ASSERT_TRUE(writer.write(model.get(), dir / "m.ctm", ProgressCallback())) << writer.error();
    const std::string bytes = slurp(dir / "m.ctm");
    EXPECT_NE(bytes.find("survey\nshift 512000 5235000 0"), std::string::npos);
    ASSERT_EQ(
        std::system(
            ("ctmconv " + (dir / "m.ctm") + " " + (dir / "c.stl") + " > /dev/null 2>&1").c_str()),
        0);
    // ctmconv keeps the vertices and triangles in order.
    expectWithinAMillimetre(fromArrays(assimp_oracle::read(dir / "c.stl").positions),
                            outputCorners(*model, transform), statedShift(bytes));
}

// float32 keeps 1 mm below 2^15 units (its rounding there is at most 0.98 mm) and not at it
// (1.95 mm): an export whose largest coordinate is just below stays unshifted and within 1 mm,
// one just above is shifted.
TEST(GeoreferencedPrecision, TheAutomaticShiftStartsWhereFloatStopsHoldingAMillimetre) {
    if (!assimp_oracle::available()) {
        GTEST_SKIP() << "Assimp is missing";
    }
    auto model = mesh_format_test::quadGrid(2);  // x from 0.25 to 2.25
    const struct {
        const char* name;
        double largestX;
        bool shifted;
    } cases[] = {
        {"just inside", 32767.987, false},
        {"just outside", 32768.013, true},
    };
    ScratchDirectory dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CoordinateTransform transform =
            translation(vector3<double>(c.largestX - 2.25, 0.0013, 0));
        MeshWriterSTL writer;
        writer.transform = &transform;
        const std::string path = dir / "m.stl";
        ASSERT_TRUE(writer.write(model.get(), path, ProgressCallback())) << writer.error();
        const vector3<double> shift = statedShift(slurp(path).substr(0, 80));
        EXPECT_EQ(shift, c.shifted ? vector3<double>(33000, 0, 0) : vector3<double>());
        expectWithinAMillimetre(fromArrays(assimp_oracle::read(path).positions),
                                outputCorners(*model, transform), shift);
    }
    // The same coordinates as plain floats: 1 mm is lost just outside, which is why it shifts.
    const double outside = 32768.013;
    EXPECT_GT(std::fabs(double(float(outside)) - outside), kMillimetre);
}

}  // namespace georeferenced_precision_test
}  // namespace orb
