// Scene import through Assimp: our own COLLADA, 3DS and DXF files and an FBX file made from our
// OBJ by Assimp's exporter come back corner for corner; polygon sizes, pages and merged meshes;
// damaged and oversized files fail.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "document/components/mesh_model.h"
#include "document/photos/meta_data.h"
#include "formats/mesh/dae_meshes.h"
#include "formats/mesh/dxf_meshes.h"
#include "formats/mesh/fbx_import.h"
#include "formats/mesh/meshes_3ds.h"
#include "formats/mesh/obj_meshes.h"
#include "formats/mesh/testing/assimp_oracle.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"

namespace orb {
namespace fbx_import_test {

using mesh_format_test::cornersOf;
using mesh_format_test::FaceCorners;

// The faces as a multiset of their corner positions (rotated to start at the smallest corner,
// and reversed when `reverse`), so that face order and starting corner do not matter.
std::multiset<std::vector<float>> faceSet(const std::vector<FaceCorners>& faces, bool reverse) {
    std::multiset<std::vector<float>> out;
    for (const FaceCorners& f : faces) {
        std::array<std::array<float, 3>, 3> p = f.p;
        if (reverse) {
            std::swap(p[0], p[2]);
        }
        const auto smallest = std::min_element(p.begin(), p.end()) - p.begin();
        std::vector<float> key;
        for (int k = 0; k < 3; ++k) {
            const auto& c = p[(smallest + k) % 3];
            key.insert(key.end(), c.begin(), c.end());
        }
        out.insert(key);
    }
    return out;
}

bool importFile(const std::string& path, MeshModel& model, std::string* error = nullptr) {
    const auto reader = MeshReader::create(meshFormatFromPath(path));
    EXPECT_NE(dynamic_cast<MeshReaderFBX*>(reader.get()), nullptr) << path;
    const bool ok = reader->read(&model, path, ProgressCallback());
    if (error) {
        *error = reader->error();
    }
    return ok;
}

TEST(FbxImport, OurOwnFilesComeBackCornerForCorner) {
    auto model = mesh_format_test::texturedGrid(3, {0, 1});
    ScratchDirectory dir;
    MeshWriterDAE dae;
    dae.precision = 6;
    MeshWriter3DS tds;
    MeshWriterDXF dxf(true);
    dxf.precision = 6;
    const struct {
        MeshWriter* writer;
        const char* name;
        bool reversed;
        bool textured;
    } cases[] = {
        {&dae, "m.dae", false, true}, {&tds, "m.3ds", false, true}, {&dxf, "m.dxf", true, false}};
    const auto ours = cornersOf(*model->mesh());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.writer->write(model.get(), dir / c.name, ProgressCallback()));
        MeshModel back;
        std::string error;
        ASSERT_TRUE(importFile(dir / c.name, back, &error)) << error;
        EXPECT_EQ(faceSet(cornersOf(*back.mesh()), c.reversed), faceSet(ours, false));
        if (!c.textured) {
            continue;
        }
        // Faces of one page of ours share one page of theirs, and pages stay apart.
        const auto theirs = cornersOf(*back.mesh());
        std::map<std::vector<float>, std::int32_t> pageOf;
        for (const FaceCorners& f : theirs) {
            pageOf[*faceSet({f}, false).begin()] = f.page;
        }
        std::map<std::int32_t, std::set<std::int32_t>> mapped;
        for (const FaceCorners& f : ours) {
            mapped[f.page].insert(pageOf.at(*faceSet({f}, false).begin()));
        }
        ASSERT_EQ(mapped.size(), 2u);
        EXPECT_EQ(mapped[0].size(), 1u);
        EXPECT_EQ(mapped[1].size(), 1u);
        EXPECT_NE(*mapped[0].begin(), *mapped[1].begin());
    }
}

TEST(FbxImport, QuadsOfAnFbxFileRecordTheirSize) {
    auto model = mesh_format_test::quadGrid(2);
    model->meta()->setValue("model/mesh_face_size", "4");
    ScratchDirectory dir;
    MeshWriterOBJ obj;
    ASSERT_TRUE(obj.write(model.get(), dir / "q.obj", ProgressCallback()));
    // Assimp 5.2 cannot read its own binary FBX back; its ascii FBX it can.
    assimp_oracle::convert(dir / "q.obj", dir / "q.fbx", "fbxa");
    MeshModel back;
    std::string error;
    ASSERT_TRUE(importFile(dir / "q.fbx", back, &error)) << error;
    EXPECT_EQ(back.meta()->value("model/mesh_face_size"), "4");
    EXPECT_EQ(faceSet(cornersOf(*back.mesh()), false), faceSet(cornersOf(*model->mesh()), false));
    // Triangles and quads mixed: no size.
    ScratchDirectory other;
    other.write("mixed.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 2 0\nf 1 2 3 4\nf 3 5 4\n");
    assimp_oracle::convert(other / "mixed.obj", other / "mixed.fbx", "fbxa");
    MeshModel mixed;
    ASSERT_TRUE(importFile(other / "mixed.fbx", mixed, &error)) << error;
    EXPECT_EQ(mixed.mesh()->faces.size(), 3u);
    EXPECT_FALSE(mixed.meta()->contains("model/mesh_face_size"));
}

TEST(FbxImport, SeveralMeshesMerge) {
    ScratchDirectory dir;
    dir.write("two.obj",
              "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 5 5\nv 6 5 5\nv 5 6 5\nv 5 5 6\n"
              "o a\nf 1 2 3\no b\nf 4 5 6\nf 4 6 7\n");
    assimp_oracle::convert(dir / "two.obj", dir / "two.dae", "collada");
    MeshModel back;
    std::string error;
    ASSERT_TRUE(importFile(dir / "two.dae", back, &error)) << error;
    EXPECT_EQ(back.mesh()->faces.size(), 3u);
    EXPECT_GE(back.mesh()->vertices.size(), 7u);
    back.validate();
    for (const auto& f : back.mesh()->faces) {
        for (const std::uint32_t v : f.v) {
            EXPECT_LT(v, back.mesh()->vertices.size());
        }
    }
}

TEST(FbxImport, DamagedAndOversizedFilesFail) {
    ScratchDirectory dir;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"garbage.fbx", std::string(1000, 'x')},
        {"cut.dae", "<?xml version=\"1.0\"?><COLLADA><library_geometries><geometry>"},
        {"empty.fbx", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.bytes);
        MeshModel model;
        std::string error;
        EXPECT_FALSE(importFile(dir / c.name, model, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(model.mesh()->vertices.empty());
    }
    auto grid = mesh_format_test::quadGrid(2);
    MeshWriterDAE dae;
    ASSERT_TRUE(dae.write(grid.get(), dir / "g.dae", ProgressCallback()));
    const std::uint64_t size = std::filesystem::file_size(dir / "g.dae");
    for (const std::uint64_t budget : {size - 1, std::uint64_t(1) << 30}) {
        ScopedDecodeBudget scope(budget);
        MeshModel model;
        std::string error;
        EXPECT_EQ(importFile(dir / "g.dae", model, &error), budget != size - 1) << error;
    }
}

}  // namespace fbx_import_test
}  // namespace orb
