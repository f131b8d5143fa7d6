// Every mesh import refuses a vertex that is NaN, infinite or past the range of float, naming the
// line or the element; a vertex just inside that range is taken.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "formats/mesh/mesh_reader.h"
#include "formats/mesh/obj_meshes.h"
#include "formats/mesh/ply_meshes.h"
#include "formats/mesh/stl_meshes.h"

namespace orb {
namespace non_finite_vertices_test {

// A text triangle whose first vertex has `x` as its x coordinate.
std::string objText(const std::string& x) {
    return "# a triangle\nv " + x + " 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
}
std::string asciiPly(const std::string& x) {
    // `x` goes into the second vertex, which the message calls vertex 1 because elements are
    // counted from 0.
    return "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
           "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
           "end_header\n0 0 0\n" +
           x + " 0 0\n0 1 0\n3 0 1 2\n";
}
std::string asciiStl(const std::string& x) {
    // The first facet is sound and `x` is in the second, so a message naming triangle 1 shows that
    // the index follows the facets.
    return "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
           "endloop\nendfacet\nfacet normal 0 0 1\nouter loop\nvertex " +
           x + " 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid t\n";
}
// Appends the native bytes of each float to whatever has been built so far. `header` can therefore
// be any prefix, and the STL builders pass their own partial output back in to add facet after
// facet.
std::string binaryFloats(const std::string& header, const std::vector<float>& values) {
    std::string out = header;
    for (float v : values) {
        char bytes[4];
        std::memcpy(bytes, &v, 4);
        out.append(bytes, 4);
    }
    return out;
}
std::string binaryPly(float x) {
    // Here `x` is the z of the last vertex, unlike in the ascii variant, so the expected message
    // names vertex 2.
    std::string out = binaryFloats(
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
        "property float y\nproperty float z\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n",
        {0, 0, 0, 1, 0, 0, 0, 1, x});
    // One byte for the number of corners, then three 4-byte indices, as the header's "list uchar
    // int" declares.
    out += '\3';
    for (std::int32_t i : {0, 1, 2}) {
        out.append(reinterpret_cast<const char*>(&i), 4);
    }
    return out;
}
std::string binaryStl(float x) {
    // An 80-byte header, a 4-byte facet count and 50 bytes per facet, 184 bytes for the two
    // facets. The header is blank, so it does not begin with "solid", the word that opens an ascii
    // STL.
    std::string out(80, ' ');
    const std::uint32_t count = 2;
    out.append(reinterpret_cast<const char*>(&count), 4);
    for (int t = 0; t < 2; ++t) {
        // Three floats of normal, then three corners. `x` is the first coordinate of the third
        // corner, and the first facet gets 0 in that place.
        out = binaryFloats(out, {0, 0, 1, 0, 0, 0, 1, 0, 0, t == 1 ? x : 0.0f, 1, 0});
        // Each facet ends with a 2-byte attribute field. Without it the next facet would be read
        // two bytes off.
        out.append(2, '\0');
    }
    return out;
}

// Keeps its own copy of the message, because the reader that produced it is gone when readWith
// returns.
struct Reading {
    bool read;
    std::string error;
};

// Each call builds a new reader and model, so no error text or vertices carry over from one file
// to the next. The callable hides that the PLY reader is entered through readModel and the other
// two through readStream.
template <class Reader, class Read>
Reading readWith(const std::string& bytes, Read read) {
    Reader reader;
    MeshModel model;
    std::istringstream in(bytes);
    const bool ok = read(reader, &model, in, bytes.size());
    return {ok, reader.error()};
}

Reading readObj(const std::string& bytes) {
    return readWith<MeshReaderOBJ>(bytes, [](auto& r, MeshModel* m, std::istream& in, auto size) {
        return r.readStream(m, in, size, ProgressCallback());
    });
}
Reading readPly(const std::string& bytes) {
    return readWith<MeshReaderPLY>(bytes, [](auto& r, MeshModel* m, std::istream& in, auto size) {
        return r.readModel(m, in, size, ProgressCallback());
    });
}
Reading readStl(const std::string& bytes) {
    return readWith<MeshReaderSTL>(bytes, [](auto& r, MeshModel* m, std::istream& in, auto size) {
        return r.readStream(m, in, size, ProgressCallback());
    });
}

TEST(MeshImports, RefuseVerticesThatAreNotFiniteNamingTheLineOrElement) {
    const float kInf = std::numeric_limits<float>::infinity();
    const float kNan = std::numeric_limits<float>::quiet_NaN();
    // The largest float is about 3.4028e38, so 3.4e38 is just inside the range and 3.5e38 just
    // outside. No float can hold the latter, so its binary counterpart is infinity.
    const struct {
        const char* text;  // the coordinate as text
        float value;       // the same as a binary float
        bool taken;
    } kCoordinates[] = {{"3.4e38", 3.4e38f, true}, {"-3.4e38", -3.4e38f, true},
                        {"3.5e38", kInf, false},   {"nan", kNan, false},
                        {"inf", kInf, false},      {"-inf", -kInf, false}};
    for (const auto& c : kCoordinates) {
        // Building this table does the reading: all five formats are read for the current
        // coordinate before the first check runs.
        const struct {
            const char* format;
            Reading reading;
            const char* where;  // what the message names
        } kFormats[] = {
            {"OBJ", readObj(objText(c.text)), "line 2: a vertex coordinate is not a finite number"},
            {"ascii PLY", readPly(asciiPly(c.text)),
             "vertex 1 has a coordinate that is not finite"},
            {"binary PLY", readPly(binaryPly(c.value)),
             "vertex 2 has a coordinate that is not finite"},
            // Its numbers are read as floats: one past their range is no number at all.
            {"ascii STL", readStl(asciiStl(c.text)),
             std::string(c.text) == "3.5e38"
                 ? "a vertex is not three numbers"
                 : "triangle 1 has a vertex coordinate that is not a finite number"},
            {"binary STL", readStl(binaryStl(c.value)),
             "triangle 1 has a vertex coordinate that is not a finite number"},
        };
        for (const auto& f : kFormats) {
            EXPECT_EQ(f.reading.read, c.taken)
                << f.format << " " << c.text << ": " << f.reading.error;
            if (!c.taken) {
                // Searches for the text instead of comparing the whole message, so the reader may
                // put more around it.
                EXPECT_NE(f.reading.error.find(f.where), std::string::npos)
                    << f.format << " " << c.text << ": " << f.reading.error;
            }
        }
    }
}

// Two facets, the second with NaN as coordinate `axis` of corner `corner` (0 is the first
// vertex after the facet's normal).
std::string binaryStlNanAt(int corner, int axis) {
    std::vector<float> second = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Skips the three floats of the normal, then three per corner: corner 2, axis 1 is float 10 of
    // the 12.
    second[std::size_t(3 + 3 * corner + axis)] = std::numeric_limits<float>::quiet_NaN();
    std::string out(80, ' ');
    const std::uint32_t count = 2;
    out.append(reinterpret_cast<const char*>(&count), 4);
    out = binaryFloats(out, {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0});
    out.append(2, '\0');
    out = binaryFloats(out, second);
    out.append(2, '\0');
    return out;
}
std::string asciiStlNanAt(int corner, int axis) {
    std::string text =
        "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
        "vertex 0 1 0\nendloop\nendfacet\nfacet normal 0 0 1\nouter loop\n";
    for (int k = 0; k < 3; ++k) {
        // Gives the corners (0,0,0), (1,0,0) and (0,1,0), the same triangle as in the binary
        // variant, before one coordinate is replaced.
        std::string xyz[3] = {k == 1 ? "1" : "0", k == 2 ? "1" : "0", "0"};
        if (k == corner) {
            xyz[axis] = "nan";
        }
        text += "vertex " + xyz[0] + " " + xyz[1] + " " + xyz[2] + "\n";
    }
    return text + "endloop\nendfacet\nendsolid t\n";
}

// The facet check covers each of its three corners and each axis: a check that started at the
// second corner, or read two axes, would take these files.
TEST(MeshImports, StlRefusesANanInAnyCornerAndAxisOfAFacet) {
    for (int corner = 0; corner < 3; ++corner) {
        for (int axis = 0; axis < 3; ++axis) {
            // Both encodings of the same triangle go through the same checks, 18 files over the
            // three loops.
            for (const Reading& r :
                 {readStl(binaryStlNanAt(corner, axis)), readStl(asciiStlNanAt(corner, axis))}) {
                EXPECT_FALSE(r.read) << "corner " << corner << " axis " << axis;
                EXPECT_NE(
                    r.error.find("triangle 1 has a vertex coordinate that is not a finite number"),
                    std::string::npos)
                    << "corner " << corner << " axis " << axis << ": " << r.error;
            }
        }
    }
}

TEST(MeshImports, TheCheckAfterEveryReaderNamesTheFirstVertexThatIsNotFinite) {
    MeshModel model;
    // A model without vertices has nothing to report, and the empty string stands for that.
    EXPECT_EQ(nonFiniteVertexMessage(&model), "");
    for (float x : {0.0f, 3.4e38f, std::numeric_limits<float>::quiet_NaN()}) {
        Mesh::Vertex v;
        // The value is placed in y, so a check that looked at x alone would miss it.
        v.position = vector3<float>(0, x, 0);
        model.mesh()->vertices.push_back(v);
    }
    // Vertex 1 holds 3.4e38, which is large but finite, so the first one named is the NaN at index
    // 2.
    EXPECT_EQ(nonFiniteVertexMessage(&model), "vertex 2 has a coordinate that is not finite");
    // A null model is accepted and gives the empty message as well.
    EXPECT_EQ(nonFiniteVertexMessage(nullptr), "");
}

}  // namespace non_finite_vertices_test
}  // namespace orb
