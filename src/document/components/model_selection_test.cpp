// Face selection in the view. The view is an orthographic window matrix: window x = 10 x + 100,
// window y = 10 y + 50, depth = z, so that a vertex's window position is known by hand.
#include <gtest/gtest.h>

#include <set>

#include "document/components/mesh_model.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {
namespace model_selection_test {

using mesh_test::gridMesh;

Matrix4x4 windowMatrix() {
    Matrix4x4 m;
    m(0, 0) = 10;
    m(0, 3) = 100;
    m(1, 1) = 10;
    m(1, 3) = 50;
    m(2, 2) = 1;
    m(3, 3) = 1;
    return m;
}

// The 4 x 4 grid in the plane z (32 faces; vertex (i, j) at index 5 j + i).
std::shared_ptr<MeshModel> gridModel(float z = 0) {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(gridMesh(4, z));
    return model;
}

std::set<std::size_t> selected(const MeshModel& model) {
    std::set<std::size_t> s;
    const auto mesh = model.mesh();
    for (std::size_t f = 0; f < mesh->faces.size(); ++f) {
        if (mesh->faces[f].flags & Mesh::kSelected) {
            s.insert(f);
        }
    }
    return s;
}

// The faces using any of the vertices, by a scan of the indices.
std::set<std::size_t> facesUsing(const Mesh& mesh, const std::set<std::uint32_t>& vertices) {
    std::set<std::size_t> s;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        for (auto v : mesh.faces[f].v) {
            if (vertices.count(v)) {
                s.insert(f);
            }
        }
    }
    return s;
}

TEST(ModelSelection, RectangleInEitherDirectionSelectsFacesWithAVertexInside) {
    // Window x in [105, 125) and y in [55, 75) hold the vertices (1..2, 1..2): 6, 7, 11, 12.
    const std::set<std::uint32_t> inside = {6, 7, 11, 12};
    struct Case {
        vector2<double> a, b;
    };
    const Case cases[] = {{{105, 55}, {125, 75}},
                          {{125, 75}, {105, 55}},
                          {{125, 55}, {105, 75}},
                          {{105, 75}, {125, 55}}};
    for (const Case& c : cases) {
        auto model = gridModel();
        model->selectRectangle(windowMatrix(), c.a, c.b, 0);
        EXPECT_EQ(selected(*model), facesUsing(*model->mesh(), inside));
        EXPECT_EQ(model->selectedCount(), selected(*model).size());
    }
}

TEST(ModelSelection, CircleBoundaryIsOutside) {
    // Centre on vertex (2, 2) = 12; its four neighbours lie exactly 10 pixels away.
    auto model = gridModel();
    model->selectCircle(windowMatrix(), {120, 70}, 0, 10);
    EXPECT_EQ(selected(*model), facesUsing(*model->mesh(), {12}));
    EXPECT_EQ(model->selectedCount(), 6u);
    model->selectCircle(windowMatrix(), {120, 70}, 0, 10.001);
    EXPECT_EQ(selected(*model), facesUsing(*model->mesh(), {7, 11, 12, 13, 17}));
}

TEST(ModelSelection, ModesReplaceAddAndSubtract) {
    auto model = gridModel();
    model->selectCircle(windowMatrix(), {100, 50}, 0, 1);  // vertex 0
    model->selectCircle(windowMatrix(), {140, 90}, 1, 1);  // vertex 24, added
    EXPECT_EQ(selected(*model), facesUsing(*model->mesh(), {0, 24}));
    model->selectCircle(windowMatrix(), {100, 50}, 0, 1);  // replace
    EXPECT_EQ(selected(*model), facesUsing(*model->mesh(), {0}));
    model->invertSelection();
    model->selectCircle(windowMatrix(), {120, 70}, -1, 1);  // subtract around vertex 12
    std::set<std::size_t> expected;
    const auto removed = facesUsing(*model->mesh(), {12});
    const auto first = facesUsing(*model->mesh(), {0});
    for (std::size_t f = 0; f < 32; ++f) {
        if (!first.count(f) && !removed.count(f)) {
            expected.insert(f);
        }
    }
    EXPECT_EQ(selected(*model), expected);
    model->clearSelection();
    EXPECT_EQ(model->selectedCount(), 0u);
    EXPECT_TRUE(selected(*model).empty());
}

TEST(ModelSelection, VerticesOutsideTheDepthRangeSelectNothing) {
    for (const float z : {-1.5f, 2.0f}) {
        auto model = gridModel(z);
        model->selectRectangle(windowMatrix(), {0, 0}, {500, 500}, 0);
        EXPECT_TRUE(selected(*model).empty()) << z;
    }
    auto model = gridModel(1.0f);  // depth exactly 1 is inside
    model->selectRectangle(windowMatrix(), {0, 0}, {500, 500}, 0);
    EXPECT_EQ(selected(*model).size(), 32u);
}

TEST(ModelSelection, PointPicksTheNearestFaceAheadOfDepthZero) {
    // Two copies of the 1 x 1 grid: at z = -0.5 (faces 0, 1), before the depth-0 point of the
    // ray, and at z = 0.5 (faces 2, 3). The click at window (103, 57) is x = 0.3, y = 0.7, above
    // the diagonal: face 1 of each copy.
    auto model = std::make_shared<MeshModel>();
    auto mesh = gridMesh(1, -0.5f);
    auto upper = gridMesh(1, 0.5f);
    for (auto f : upper->faces) {
        for (auto& v : f.v) {
            v += 4;
        }
        mesh->faces.push_back(f);
    }
    mesh->vertices.insert(mesh->vertices.end(), upper->vertices.begin(), upper->vertices.end());
    model->setMesh(mesh);
    model->selectPoint(windowMatrix(), {103, 57}, 0);
    EXPECT_EQ(selected(*model), std::set<std::size_t>{3});
    // A click on empty background selects nothing, and mode 0 still clears.
    model->selectPoint(windowMatrix(), {10, 10}, 0);
    EXPECT_TRUE(selected(*model).empty());
    // A singular view hits nothing.
    model->selectPoint(Matrix4x4(), {103, 57}, 1);
    EXPECT_TRUE(selected(*model).empty());
}

TEST(ModelSelection, FreeformMarksVerticesOnSetMaskPixels) {
    auto model = gridModel();
    typed_image<unsigned char> mask(200, 150, 1);
    mask.clear();
    for (std::size_t y = 60; y <= 70; ++y) {
        for (std::size_t x = 110; x <= 120; ++x) {
            mask.at(x, y, 0) = 255;  // window (110..120, 60..70): vertices 6, 7, 11, 12
        }
    }
    model->selectFreeform(windowMatrix(), mask, 0);
    EXPECT_EQ(selected(*model), facesUsing(*model->mesh(), {6, 7, 11, 12}));
    EXPECT_EQ(model->selectedCount(), selected(*model).size());

    int heard = 0;
    modelSelectionSignal.connect(&heard, [&heard](MeshModel*) { ++heard; });
    model->selectFreeform(windowMatrix(), typed_image<unsigned char>(), 1);
    EXPECT_EQ(heard, 0);  // nothing to mark: nothing counted or announced
    model->selectFreeform(windowMatrix(), typed_image<unsigned char>(), 0);
    EXPECT_EQ(heard, 1);  // only the clearing
    EXPECT_TRUE(selected(*model).empty());
    modelSelectionSignal.disconnect(&heard);
}

TEST(ModelSelection, TheChunkTransformTakesTheMeshIntoTheScene) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    ASSERT_NE(frame, nullptr);
    ChunkTransform t;
    t.scale_ = 2;
    t.hasScale = true;
    chunk->setTransform(t);
    auto model = gridModel();
    frame->setModel(model);
    // Window (120, 70) is scene (2, 2), which is mesh vertex (1, 1) = 6 at scale 2.
    model->selectCircle(windowMatrix(), {120, 70}, 0, 1);
    EXPECT_EQ(selected(*model), facesUsing(*model->mesh(), {6}));
}

TEST(ModelSelection, GrowShrinkAndPickThroughTheModel) {
    // The 6 x 6 grid, so that two rings around its centre vertex (3, 3) = 24 stay off the border
    // (border vertices touch no unselected face, so shrinking keeps faces there).
    auto model = std::make_shared<MeshModel>();
    model->setMesh(gridMesh(6));
    int heard = 0;
    modelSelectionSignal.connect(&heard, [&heard](MeshModel*) { ++heard; });
    model->selectCircle(windowMatrix(), {130, 80}, 0, 1);
    heard = 0;
    ASSERT_TRUE(model->growSelection(1));
    EXPECT_EQ(heard, 1);
    EXPECT_GT(model->selectedCount(), 6u);
    ASSERT_TRUE(model->shrinkSelection(1));
    EXPECT_EQ(selected(*model), facesUsing(*model->mesh(), {24}));
    auto empty = std::make_shared<MeshModel>();
    EXPECT_FALSE(empty->growSelection(1));
    vector3<float> hit;
    EXPECT_GE(model->pick({0.3f, 0.7f, -1}, {0.3f, 0.7f, 1}, hit), 0);
    EXPECT_NEAR(hit.z, 0, 1e-6);
    modelSelectionSignal.disconnect(&heard);
}

}  // namespace model_selection_test

}  // namespace orb
