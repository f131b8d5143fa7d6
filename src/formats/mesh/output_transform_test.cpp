// Every mesh format that writes normals carries them through a rotated, scaled and shifted
// output transform as the positions go: rotated, never by the transpose (which agrees with the
// rotation only about its own axis), and of unit length. Assimp reads the files back.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "crs/coordinate_transform.h"
#include "document/components/mesh.h"
#include "formats/mesh/mesh_writer.h"
#include "formats/mesh/testing/assimp_oracle.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "foundation/matrix.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace output_transform_test {

// Two triangles in the plane z = 1 (normal +z), corners away from 0.
std::shared_ptr<MeshModel> flatSquare() {
    return mesh_format_test::modelOf(*mesh_test::makeMesh(
        {{0.5f, 0.25f, 1}, {2.5f, 0.25f, 1}, {2.5f, 1.75f, 1}, {0.5f, 1.75f, 1}},
        {{0, 1, 2}, {0, 2, 3}}));
}

// A quarter turn about x (y to z, z to -y), scaled by 2 and shifted: +z normals become -y,
// where the transpose would give +y.
Matrix4x4 rotatedScaledShifted() {
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 0) = 2;
    m(1, 1) = 0;
    m(1, 2) = -2;
    m(2, 1) = 2;
    m(2, 2) = 0;
    m(0, 3) = 100;
    m(1, 3) = 200;
    m(2, 3) = 300;
    return m;
}

TEST(OutputTransform, NormalsTurnWithThePositionsInEveryFormatThatWritesThem) {
    if (!assimp_oracle::available()) {
        GTEST_SKIP() << "Assimp (libassimp-dev) was not found when the tests were built";
    }
    struct Case {
        MeshFormat format;
        const char* name;
        bool binary;
    };
    const Case kCases[] = {
        {kMeshFormatOBJ, "square.obj", false}, {kMeshFormatPLY, "square.ply", false},
        {kMeshFormatPLY, "binary.ply", true},  {kMeshFormatDAE, "square.dae", false},
        {kMeshFormatFBX, "square.fbx", true},  {kMeshFormatFBX, "ascii.fbx", false},
    };
    const Matrix4x4 m = rotatedScaledShifted();
    const CoordinateTransform transform(m);
    ScratchDirectory dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto model = flatSquare();
        std::unique_ptr<MeshWriter> writer = MeshWriter::create(c.format);
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(writer->capabilities() & MeshWriter::kCanNormals);
        writer->transform = &transform;
        writer->exportNormals = true;
        writer->exportColors = false;
        writer->exportTexture = false;
        writer->binary = c.binary;
        ASSERT_TRUE(writer->write(model.get(), dir / c.name, ProgressCallback()))
            << writer->error();
        const assimp_oracle::Scene scene = assimp_oracle::readScene(dir / c.name);
        ASSERT_EQ(scene.polygons.size(), 2u);
        for (const auto& polygon : scene.polygons) {
            ASSERT_EQ(polygon.normals.size(), polygon.positions.size());
            for (size_t k = 0; k < polygon.positions.size(); ++k) {
                // Every corner of the square lies in the plane y = 200 - 2 after the transform.
                EXPECT_NEAR(polygon.positions[k][1], 198, 1e-4);
                EXPECT_NEAR(polygon.normals[k][0], 0, 1e-5);
                EXPECT_NEAR(polygon.normals[k][1], -1, 1e-5) << "normal " << k;
                EXPECT_NEAR(polygon.normals[k][2], 0, 1e-5);
            }
        }
    }
}

}  // namespace output_transform_test
}  // namespace orb
