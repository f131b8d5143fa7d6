// The PLY form of the model's mesh entry: round trips, an independent reader (numpy) as oracle
// for the binary layout, and hostile headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>

#include "document/components/mesh.h"
#include "document/components/mesh_ply.h"
#include "document/components/testing/mesh_fixtures.h"
#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/python.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"

namespace orb {
namespace mesh_ply_test {

using mesh_test::gridMesh;

// A failed write is reported through EXPECT_TRUE without stopping the caller, which then goes on
// with whatever bytes were produced. Only the colour option is set here. The texture options keep
// their defaults, under which a textured mesh gets its coordinates written.
std::string writePly(const Mesh& mesh, bool colors) {
    std::ostringstream out;
    PlyWriteOptions options;
    options.vertexColors = colors;
    EXPECT_TRUE(writeMeshPly(out, mesh, options, ProgressCallback()));
    return out.str();
}

// States the true length of the bytes as the entry's size. A test that needs a stated size
// different from the data has to call readMeshPly itself, as the death test does.
bool readPly(const std::string& bytes, Mesh& mesh) {
    std::istringstream in(bytes);
    return readMeshPly(in, bytes.size(), mesh, ProgressCallback());
}

TEST(MeshPly, RoundTripsPositionsColoursFacesAndPerCornerTexture) {
    auto mesh = gridMesh(3);
    mesh->faces[4].flags = 1;  // flags are not part of the file
    // The pages cycle through 0, 1, 2, so neighbouring faces differ and a page read back for the
    // wrong face shows up.
    mesh_test::addTexture(*mesh, [](std::size_t f) { return std::int32_t(f % 3); });
    const std::string bytes = writePly(*mesh, true);
    Mesh back;
    ASSERT_TRUE(readPly(bytes, back));
    EXPECT_EQ(back.vertices, mesh->vertices);
    // The loop below indexes both meshes by the same face number, so a size mismatch has to end
    // the test here.
    ASSERT_EQ(back.faces.size(), mesh->faces.size());
    for (std::size_t f = 0; f < back.faces.size(); ++f) {
        EXPECT_EQ(back.faces[f].v, mesh->faces[f].v);
        EXPECT_EQ(back.texFaces[f].page, mesh->texFaces[f].page);
        for (int k = 0; k < 3; ++k) {
            // The coordinates are compared through the indices, not the indices themselves. The
            // file holds a pair per corner, so the numbering of texture vertices that the reader
            // builds need not match the source mesh.
            EXPECT_EQ(back.texVertices[back.texFaces[f].t[k]],
                      mesh->texVertices[mesh->texFaces[f].t[k]]);
        }
    }
    EXPECT_TRUE(back.hasVertexColors);
}

TEST(MeshPly, LeavesOutWhatTheMeshDoesNotHave) {
    auto mesh = gridMesh(1);
    const std::string plain = writePly(*mesh, false);
    EXPECT_EQ(plain.find("red"), std::string::npos);
    EXPECT_EQ(plain.find("texcoord"), std::string::npos);
    mesh_test::addTexture(*mesh, [](std::size_t) { return 0; });
    const std::string page0 = writePly(*mesh, false);
    EXPECT_NE(page0.find("texcoord"), std::string::npos);
    EXPECT_EQ(page0.find("texnumber"), std::string::npos);  // every page is 0
    Mesh back;
    ASSERT_TRUE(readPly(plain, back));
    EXPECT_FALSE(back.hasVertexColors);
    EXPECT_TRUE(back.texFaces.empty());

    Mesh noFaces;
    noFaces.vertices.resize(3);
    std::ostringstream out;
    EXPECT_FALSE(writeMeshPly(out, noFaces, {}, ProgressCallback()));
    // The refusal has to come before the first byte is written, so the stream holds not even a
    // header.
    EXPECT_TRUE(out.str().empty());
}

// An empty mesh is one: a PLY of no elements that reads back empty (an empty model is saved so).
// Half of one is none and is refused: vertices without faces, faces without vertices.
TEST(MeshPly, AnEmptyMeshIsAPlyOfNoElementsAndHalfAMeshIsNone) {
    const Mesh empty;
    const std::string bytes = writePly(empty, false);
    EXPECT_NE(bytes.find("element vertex 0\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("element face 0\n"), std::string::npos) << bytes;
    // The marker with its newline is 11 characters long, so finding it at the very end shows that
    // no element data follows the header.
    EXPECT_EQ(bytes.substr(bytes.size() - 11), "end_header\n");
    const auto back = gridMesh(1);  // what the read replaces
    ASSERT_TRUE(readPly(bytes, *back));
    EXPECT_TRUE(back->vertices.empty());
    EXPECT_TRUE(back->faces.empty());

    const auto facesOnly = gridMesh(1);
    facesOnly->vertices.clear();
    std::ostringstream out;
    EXPECT_FALSE(writeMeshPly(out, *facesOnly, {}, ProgressCallback()));
    EXPECT_TRUE(out.str().empty());
}

// numpy reads the file by the layout its header declares and prints the element counts and
// checksums, which the test compares with sums over the mesh.
TEST(MeshPly, AnIndependentReaderAgrees) {
    const std::string python = testing::pythonWith("numpy");
    if (python.empty()) {
        GTEST_SKIP()
            << "python3 with numpy is not installed: the independent PLY reader is missing";
    }
    auto mesh = gridMesh(4);
    // The script reads the texnumber and red fields by name, so the mesh needs a page other than 0
    // and has to be written with colours. The pages here alternate between 0 and 1.
    mesh_test::addTexture(*mesh, [](std::size_t f) { return std::int32_t(f % 2); });
    ScratchDirectory dir;
    dir.write("mesh.ply", writePly(*mesh, true));
    // The script turns each element into a packed numpy record. A list property becomes a count
    // byte plus an array of fixed length, 3 for vertex indices and 6 for texture coordinates (u
    // and v for three corners), which works only while every face is a triangle. The position
    // check after the last element catches bytes left over behind the declared data.
    dir.write("check.py", R"(import sys, numpy as np
data = open(sys.argv[1], 'rb').read()
end = data.index(b'end_header\n') + len(b'end_header\n')
lines = data[:end].decode('ascii').split('\n')
assert lines[1] == 'format binary_little_endian 1.0'
types = {'float': '<f4', 'uchar': 'u1', 'uint': '<u4', 'int': '<i4'}
elements = []
for l in lines:
    w = l.split()
    if w and w[0] == 'element':
        elements.append((w[1], int(w[2]), []))
    elif w and w[0] == 'property' and w[1] == 'list':
        n = 3 if w[4] == 'vertex_indices' else 6
        elements[-1][2].append((w[4] + '_n', types[w[2]]))
        elements[-1][2].append((w[4], types[w[3]], (n,)))
    elif w and w[0] == 'property':
        elements[-1][2].append((w[2], types[w[1]]))
pos = end
out = {}
for name, count, fields in elements:
    arr = np.frombuffer(data, dtype=np.dtype(fields), count=count, offset=pos)
    pos += arr.nbytes
    out[name] = arr
assert pos == len(data)
v, f = out['vertex'], out['face']
print(len(v), len(f), int(v['x'].sum()), int(v['y'].sum()), int(v['red'].astype(int).sum()),
      int(f['vertex_indices'].astype(np.int64).sum()), int(round(f['texcoord'].sum() * 10)),
      int(f['texnumber'].sum()), int((f['vertex_indices_n'] == 3).all()))
)");
    const std::string result = dir / "result.txt";
    // A failed assert in the script ends Python with a non-zero status, so a layout error stops
    // the test here, before the result is read.
    ASSERT_EQ(mesh_test::run(python + " " + (dir / "check.py") + " " + (dir / "mesh.ply") + " > " +
                             result),
              0);
    std::ifstream in(result);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    long long sx = 0, sy = 0, red = 0, indices = 0, pages = 0;
    double uv = 0;
    for (const auto& vtx : mesh->vertices) {
        // Each coordinate is truncated before it is added, while the script truncates the finished
        // sum. The two agree for whole-number coordinates, but two vertices at 0.5 would give 0
        // here and 1 there.
        sx += (long long)vtx.position.x;
        sy += (long long)vtx.position.y;
        red += vtx.color[0];
    }
    for (std::size_t f = 0; f < mesh->faces.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            indices += mesh->faces[f].v[k];
            const auto& t = mesh->texVertices[mesh->texFaces[f].t[k]];
            uv += double(t.u) + double(t.v);
        }
        pages += mesh->texFaces[f].page;
    }
    // Rebuilds the line the script prints, in the same order. The texture sum is compared in
    // rounded tenths, so small differences between float and double summation don't matter. The
    // closing 1 is the script's flag that every face's list count is 3.
    std::ostringstream expected;
    expected << mesh->vertices.size() << " " << mesh->faces.size() << " " << sx << " " << sy << " "
             << red << " " << indices << " " << (long long)std::llround(uv * 10) << " " << pages
             << " 1\n";
    EXPECT_EQ(text, expected.str());
}

TEST(MeshPly, RefusesHostileOrForeignData) {
    const std::string header = "ply\nformat binary_little_endian 1.0\n";
    const std::string vertexProps = "property float x\nproperty float y\nproperty float z\n";
    const std::string good = writePly(*gridMesh(1), false);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Most cases are built so that one particular check has to refuse them. The trillion vertices
    // come with 24 bytes, enough for two. The larger decimal count exceeds 18446744073709551615,
    // the highest 64-bit value. The junk element has records of zero bytes, so its count can never
    // run out of data. The quadrangle is complete, with 48 bytes for four vertices, a count of 4
    // and 16 bytes of indices, which leaves the list length as the ground for refusal.
    const Case cases[] = {
        {"not a PLY", "OFF\n3 1 0\n"},
        {"ASCII format", "ply\nformat ascii 1.0\nelement vertex 0\nend_header\n"},
        {"a trillion vertices in a few bytes", header + "element vertex 1000000000000\n" +
                                                   vertexProps + "end_header\n" +
                                                   std::string(24, '\0')},
        {"a count past 64 bits",
         header + "element vertex 99999999999999999999\n" + vertexProps + "end_header\n"},
        {"an element without properties but with a huge count",
         header + "element junk 18446744073709551615\nelement vertex 0\n" + vertexProps +
             "end_header\n"},
        {"no end of header", header + std::string(70000, 'c')},
        {"a quadrangle",
         header + "element vertex 4\n" + vertexProps +
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n" +
             std::string(48, '\0') + std::string(1, '\4') + std::string(16, '\0')},
        {"cut short", good.substr(0, good.size() - 5)},
        {"vertices without x",
         header + "element vertex 1\nproperty float y\nend_header\n" + std::string(4, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        mesh.vertices.resize(2);  // replaced (emptied) by a failed read
        EXPECT_FALSE(readPly(c.bytes, mesh));
        EXPECT_TRUE(mesh.vertices.empty());
        EXPECT_TRUE(mesh.faces.empty());
    }
}

TEST(MeshPly, RefusesArraysPastTheDecodingBudgetAndReadsThemAtIt) {
    // The reader makes three texture vertices for each face, so the source gets texture arrays of
    // those same sizes and the need computed below can be taken from it.
    auto grid = gridMesh(3);
    grid->texFaces.resize(grid->faces.size());
    grid->texVertices.resize(3 * grid->faces.size());
    const std::string bytes = writePly(*grid, true);
    // What the arrays take: a vertex each, and a face with its three texture corners each.
    const uint64_t need = grid->vertices.size() * sizeof(Mesh::Vertex) +
                          grid->faces.size() * (sizeof(Mesh::Face) + sizeof(Mesh::TexFace) +
                                                3 * sizeof(Mesh::TexVertex));
    // One byte under the need has to fail and the exact need has to pass, which pins the limit as
    // inclusive and the reader's accounting as exact. If a reader array is added or a record type
    // grows in a way the formula misses, this test notices.
    for (const uint64_t budget : {need - 1, need}) {
        SCOPED_TRACE(budget);
        // The budget applies while this object lives, so it has to be created before the read and
        // renewed for each round.
        ScopedDecodeBudget scope(budget);
        Mesh mesh;
        EXPECT_EQ(readPly(bytes, mesh), budget == need);
        // A refused read leaves no faces behind, not a partly filled array.
        EXPECT_EQ(mesh.faces.size(), budget == need ? grid->faces.size() : 0u);
    }
}

#if !ORB_ADDRESS_SANITIZER
// An entry of 1 MB of real records whose header and stated size claim far more, as a crafted
// model member does: read in a child whose address space is capped 64 MiB above what it holds,
// it fails on the missing data (or the budget), never by running out of memory. Address
// Sanitizer's shadow memory needs more address space than the cap.
TEST(MeshPlyDeathTest, AnEntryStatingMoreThanItHoldsCostsOnlyWhatItHolds) {
    // In this style the child process starts the test binary afresh and runs this test up to the
    // death statement, instead of continuing from a bare fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string vertexProps = "property float x\nproperty float y\nproperty float z\n";
    const std::string faceProps =
        "property list uchar uint vertex_indices\n"
        "property list uchar float texcoord\n";
    struct Case {
        const char* what;
        std::string header;
        uint64_t stated;
    };
    // The claims are chosen to be plausible for the stated size. A vertex takes 12 bytes, so 87
    // million need 1,044,000,000 of the 1,048,576,000 bytes in 1000 MiB. Comparing count with
    // stated size therefore can't refuse the first case, and the reader must notice that the data
    // ends after one million bytes, about 83,333 vertices.
    const Case cases[] = {
        {"87 million vertices in 1000 MiB",
         "element vertex 87000000\n" + vertexProps + "element face 0\n" + faceProps,
         uint64_t{1000} << 20},
        {"50 billion textured faces in 1 TiB",
         "element vertex 87000000\n" + vertexProps + "element face 50000000000\n" + faceProps,
         uint64_t{1} << 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The exit code tells the outcomes apart: 0 for a refused read that left no vertices, 1
        // for a read that succeeded or left some, 2 for running out of memory, 3 when the cap
        // could not be set. std::_Exit leaves at once, without destructors or exit handlers.
        auto child = [&c] {
            // Built before the cap is set, so this string does not use up the 64 MiB allowed for
            // the read. The stream's own copy does count against it.
            std::string bytes = "ply\nformat binary_little_endian 1.0\n" + c.header +
                                "end_header\n" + std::string(1000000, '\0');
            if (!testing::capAddressSpace(std::uint64_t{64} << 20)) {
                std::_Exit(3);
            }
            try {
                std::istringstream in(bytes);
                Mesh mesh;
                const bool read = readMeshPly(in, c.stated, mesh, ProgressCallback());
                std::_Exit(!read && mesh.vertices.empty() ? 0 : 1);
            } catch (const std::bad_alloc&) {
                std::_Exit(2);
            }
        };
        // The lambda runs only in the child, so the address space cap never reaches the test
        // process itself. The empty pattern accepts whatever the child prints.
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
}
#endif

TEST(MeshPly, ReadsSignedIndicesAndSkipsUnknownProperties) {
    // A foreign file: a normal per vertex, int indices (one negative), an extra face property
    // and a trailing element.
    std::string bytes =
        "ply\nformat binary_little_endian 1.0\ncomment made by hand\nelement vertex 3\n"
        "property float x\nproperty float y\nproperty float z\nproperty float nx\n"
        "element face 1\nproperty list uchar int vertex_indices\nproperty uchar quality\n"
        "element edge 1\nproperty int a\nend_header\n";
    // Appends the raw bytes of host values, so the data matches the declared format on a
    // little-endian host.
    auto put = [&bytes](const void* p, std::size_t n) {
        bytes.append(static_cast<const char*>(p), n);
    };
    // The fourth value in each row is the normal, which the reader must step over. With a stride
    // of 12 bytes instead of 16, vertex 1 would come out as (9, 1, 0) rather than (1, 0, 0).
    const float xyz[3][4] = {{0, 0, 0, 9}, {1, 0, 0, 9}, {0, 1, 0, 9}};
    put(xyz, sizeof(xyz));
    const unsigned char three = 3;
    put(&three, 1);
    const int indices[3] = {0, 1, -1};
    put(indices, sizeof(indices));
    // The same byte serves here as the face's quality value. The next four bytes, the first index
    // again, fill the one property of the trailing edge element.
    put(&three, 1);
    put(indices, 4);
    Mesh mesh;
    ASSERT_TRUE(readPly(bytes, mesh));
    ASSERT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.vertices[1].position, vector3<float>(1, 0, 0));
    ASSERT_EQ(mesh.faces.size(), 1u);
    EXPECT_EQ(mesh.faces[0].v[1], 1u);
    // The -1 doesn't make the read fail. It arrives as an unsigned index beyond the three
    // vertices, and the check leaves open which one.
    EXPECT_GE(mesh.faces[0].v[2], 3u);  // out of range, for validation to repair
    // The capture has to exist before validate() runs, since that call prints the warning compared
    // below.
    testing::LogCapture log;
    mesh.validate();
    EXPECT_EQ(log.out(), "Warning: 1 invalid vertex indices fixed\n");
}

}  // namespace mesh_ply_test

}  // namespace orb
