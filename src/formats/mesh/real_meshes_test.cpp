// Real scanned meshes from Debian's opencv-doc (fetched by scripts/fetch-testdata): our PLY
// reader beside Open3D's and Assimp's, and each mesh carried through every writer and back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "document/components/mesh_model.h"
#include "formats/mesh/mesh_reader.h"
#include "formats/mesh/mesh_writer.h"
#include "formats/mesh/testing/assimp_oracle.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "formats/mesh/testing/open3d_oracle.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace real_meshes_test {

using mesh_format_test::cornersOf;
using mesh_format_test::FaceCorners;

// Finds a sample under ORB_TESTDATA_DIR, or under the default directory when that variable is
// unset or blank. A file that does not exist gives an empty path, which the tests turn into a
// skip, so a machine without the data does not fail.
std::string samplePath(const std::string& relative) {
    const char* env = std::getenv("ORB_TESTDATA_DIR");
    const std::string root = env && *env ? env : "/var/cache/orbisculp-testdata";
    const std::string path = root + "/opencv-doc/usr/share/doc/opencv-doc/examples/" + relative;
    return std::filesystem::exists(path) ? path : "";
}

// The two meshes: an ascii PLY with extra per-vertex properties (confidence, intensity) and one
// with normals.
const char* const kSamples[] = {"viz/data/bunny.ply",
                                "surface_matching/data/parasaurolophus_6700.ply"};

// Adds up coordinates per face corner, not per vertex: a vertex used by six faces counts six
// times, and an unused one not at all. The result is therefore unaffected by vertex numbering or
// by duplicated vertices, which lets it be compared with another reader's sums.
std::array<double, 3> cornerSums(const Mesh& mesh) {
    std::array<double, 3> sum{};
    for (const FaceCorners& f : cornersOf(mesh)) {
        for (const auto& p : f.p) {
            for (int c = 0; c < 3; ++c) {
                sum[c] += p[c];
            }
        }
    }
    return sum;
}

// Needs both samples and both oracles, and skips if one is absent. Open3D is compared by triangle
// count and sums, Assimp corner by corner, which also checks the order of faces.
TEST(RealMeshes, OurPlyReaderAgreesWithAssimpAndOpen3D) {
    std::vector<std::string> paths;
    for (const char* sample : kSamples) {
        const std::string path = samplePath(sample);
        if (path.empty()) {
            GTEST_SKIP() << sample << " is missing: run scripts/fetch-testdata (opencv-doc)";
        }
        paths.push_back(path);
    }
    if (!assimp_oracle::available() || open3d_oracle::python().empty()) {
        GTEST_SKIP() << "Assimp (libassimp-dev) or python3-open3d is missing";
    }
    // One call reads both files; the results are matched to `paths` by index.
    const auto open3d = open3d_oracle::read(paths);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        MeshModel model;
        const auto reader = MeshReader::create(meshFormatFromPath(paths[i]));
        ASSERT_TRUE(reader->read(&model, paths[i], ProgressCallback())) << reader->error();
        const Mesh& mesh = *model.mesh();
        // Keeps the comparison from passing on a mesh that every reader found nearly empty.
        EXPECT_GT(mesh.faces.size(), 1000u);
        EXPECT_EQ((long long)mesh.faces.size(), open3d[i].triangles);
        const auto sums = cornerSums(mesh);
        for (int c = 0; c < 3; ++c) {
            // The allowance grows with the size of the sum: about 1e-6 near zero, and 1e-6 * 501,
            // roughly 5e-4, for a sum of 500.
            EXPECT_NEAR(sums[c], open3d[i].sum[c], 1e-6 * (1 + std::abs(sums[c])));
        }
        const auto assimp = assimp_oracle::read(paths[i]);
        const auto ours = cornersOf(mesh);
        // Stops the test here on a mismatch, since the loops below index Assimp's list by our face
        // count.
        ASSERT_EQ(assimp.positions.size(), 3 * ours.size());
        for (std::size_t f = 0; f < ours.size(); ++f) {
            for (int k = 0; k < 3; ++k) {
                for (int c = 0; c < 3; ++c) {
                    // Assimp's own number parser may miss the nearest float by a bit.
                    ASSERT_NEAR(assimp.positions[3 * f + k][c], ours[f].p[k][c],
                                1e-6 * (1 + std::abs(ours[f].p[k][c])))
                        << f;
                }
            }
        }
    }
}

// Takes the first sample through each format in binary and in text mode. Positions are compared
// per corner because STL stores separate triangles without shared vertices, so vertex lists would
// not match even after a perfect round trip.
TEST(RealMeshes, EveryFormatCarriesTheMeshAndBringsItBack) {
    const std::string path = samplePath(kSamples[0]);
    if (path.empty()) {
        GTEST_SKIP() << kSamples[0] << " is missing: run scripts/fetch-testdata (opencv-doc)";
    }
    MeshModel source;
    ASSERT_TRUE(MeshReader::create(kMeshFormatPLY)->read(&source, path, ProgressCallback()));
    const auto expected = cornersOf(*source.mesh());
    ScratchDirectory dir;
    for (const char* name : {"b.ply", "b.obj", "b.stl"}) {
        SCOPED_TRACE(name);
        for (const bool binary : {true, false}) {
            const MeshFormat format = meshFormatFromPath(name);
            const auto writer = MeshWriter::create(format);
            writer->binary = binary;
            // Nine significant digits are enough to identify any 32-bit float, which is what makes
            // the exact comparison possible for text STL.
            writer->precision = 9;
            ASSERT_TRUE(writer->write(&source, dir / name, ProgressCallback())) << writer->error();
            MeshModel back;
            const auto reader = MeshReader::create(format);
            ASSERT_TRUE(reader->read(&back, dir / name, ProgressCallback())) << reader->error();
            const auto got = cornersOf(*back.mesh());
            ASSERT_EQ(got.size(), expected.size());
            // Binary floats and STL's scientific notation at 9 digits come back exactly; fixed
            // notation (ascii PLY, OBJ) keeps 9 digits after the point (the bunny is 0.2 wide).
            const bool exact = (binary && format != kMeshFormatOBJ) || format == kMeshFormatSTL;
            // STL is compared exactly in both modes, PLY in binary mode, and OBJ in neither.
            for (std::size_t f = 0; f < got.size(); ++f) {
                for (int k = 0; k < 3; ++k) {
                    for (int c = 0; c < 3; ++c) {
                        if (exact) {
                            ASSERT_EQ(got[f].p[k][c], expected[f].p[k][c]) << f;
                        } else {
                            // Nine decimals are off by at most 5e-10. Floats near 0.2 are about
                            // 1.5e-8 apart, so there 1e-8 still demands the same float; nearer to
                            // zero, where floats lie closer together, it leaves room for the lost
                            // digits.
                            ASSERT_NEAR(got[f].p[k][c], expected[f].p[k][c], 1e-8) << f;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace real_meshes_test
}  // namespace orb
