// Editing a model with undo and redo, and the models derived from it.
#include <gtest/gtest.h>

#include "document/components/mesh_model.h"
#include "document/components/model_edit.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/photos/meta_data.h"

namespace orb {
namespace model_edit_test {

using mesh_test::gridMesh;

// The four arrays of a mesh, compared whole.
struct Snapshot {
    std::vector<Mesh::Vertex> vertices;
    std::vector<Mesh::Face> faces;
    std::vector<Mesh::TexVertex> texVertices;
    std::vector<Mesh::TexFace> texFaces;
    // Copies the arrays, so later edits of the mesh do not reach the snapshot.
    explicit Snapshot(const Mesh& m)
        : vertices(m.vertices), faces(m.faces), texVertices(m.texVertices), texFaces(m.texFaces) {}
    // Compares element by element, so the order of faces and vertices has to match as well as
    // their contents.
    bool operator==(const Snapshot&) const = default;
};

// The 3 x 3 grid with texture (pages alternate), plus one vertex (index 16) no face uses.
std::shared_ptr<MeshModel> gridModel(bool textured) {
    // Nine squares of two triangles give 18 faces over vertices 0 to 15, which is why the extra
    // vertex gets index 16.
    auto mesh = gridMesh(3);
    if (textured) {
        mesh_test::addTexture(*mesh, [](std::size_t f) { return std::int32_t(f % 2); });
    }
    Mesh::Vertex lonely;
    lonely.position = {9, 9, 9};
    mesh->vertices.push_back(lonely);
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

// The faces that use a vertex, by an independent scan.
std::set<std::uint32_t> usedVertices(const Mesh& m) {
    // The set is ordered, so its last element is the highest index in use.
    std::set<std::uint32_t> used;
    for (const auto& f : m.faces) {
        used.insert(f.v.begin(), f.v.end());
    }
    return used;
}

TEST(ModelEdit, RemoveUndoRedoRestoreExactStates) {
    // All four combinations run, since the texture half of the record holds items only for
    // textured meshes.
    for (const bool crop : {false, true}) {
        for (const bool textured : {false, true}) {
            SCOPED_TRACE(std::string(crop ? "crop" : "delete") + (textured ? ", textured" : ""));
            auto model = gridModel(textured);
            const auto mesh = model->mesh();
            // Select the two faces of the corner square (0, 0) and one face of square (2, 2).
            for (const std::size_t f : {0, 1, 17}) {
                mesh->faces[f].flags |= Mesh::kSelected;
            }
            // The value 8 leaves bit 0 clear, so face 5 counts as unselected: a crop removes it
            // and a delete keeps it.
            mesh->faces[5].flags = 8;  // other bits travel with the face
            const Snapshot before(*mesh);
            model->removeSelection(crop);
            const Snapshot after(*mesh);
            // Three of the 18 faces are selected, so a crop keeps 3 and a delete keeps 15.
            const std::size_t kept = crop ? 3 : 15;
            EXPECT_EQ(mesh->faces.size(), kept);
            // A crop leaves selected faces only, a delete leaves none of them.
            EXPECT_EQ(model->selectedCount(), crop ? 3u : 0u);
            EXPECT_EQ(model->storedFaceCount(), kept);
            // Exactly the vertices the remaining faces use survive (the lonely one goes too).
            EXPECT_EQ(mesh->vertices.size(), usedVertices(*mesh).size());
            // Together with the count above, this shows that the vertices were renumbered without
            // gaps: the highest index used is the last one.
            EXPECT_EQ(*usedVertices(*mesh).rbegin() + 1, mesh->vertices.size());
            if (textured) {
                EXPECT_EQ(mesh->texFaces.size(), kept);
            }
            // The kept faces are the unselected (crop: selected) ones in order, same corners.
            std::vector<std::array<vector3<float>, 3>> expected;
            // Corners are compared by position, because vertex indices shift when unused vertices
            // go.
            for (const auto& f : before.faces) {
                if (((f.flags & Mesh::kSelected) != 0) == crop) {
                    expected.push_back({before.vertices[f.v[0]].position,
                                        before.vertices[f.v[1]].position,
                                        before.vertices[f.v[2]].position});
                }
            }
            // Has to stop the test on failure, as the loop below reads `expected` up to `kept`.
            ASSERT_EQ(expected.size(), kept);
            for (std::size_t f = 0; f < kept; ++f) {
                for (int k = 0; k < 3; ++k) {
                    EXPECT_EQ(mesh->vertices[mesh->faces[f].v[k]].position, expected[f][k]);
                }
            }
            EXPECT_TRUE(model->canUndo());
            ASSERT_TRUE(model->undo());
            EXPECT_EQ(Snapshot(*mesh), before);  // the lonely vertex back at index 16
            // The restored faces come back with their selection bit, and undo counts them again.
            EXPECT_EQ(model->selectedCount(), 3u);
            EXPECT_TRUE(model->canRedo());
            ASSERT_TRUE(model->redo());
            EXPECT_EQ(Snapshot(*mesh), after);
            // A second undo runs on the same record, so a redo that had used it up or altered it
            // would show here.
            ASSERT_TRUE(model->undo());
            EXPECT_EQ(Snapshot(*mesh), before);
        }
    }
}

TEST(ModelEdit, NothingSelectedRemovesNothing) {
    auto model = gridModel(false);
    const Snapshot before(*model->mesh());
    // A crop with an empty selection must not be taken as "remove everything".
    model->cropSelection();
    model->removeSelection(false);
    EXPECT_EQ(Snapshot(*model->mesh()), before);
    // No command was pushed, which is why undo and redo below have nothing to run.
    EXPECT_EQ(model->undoDepth(), 0u);
    EXPECT_FALSE(model->undo());
    EXPECT_FALSE(model->redo());
}

TEST(ModelEdit, ACommandThatNoLongerFitsRefusesButMoves) {
    auto model = gridModel(false);
    model->mesh()->faces[0].flags |= Mesh::kSelected;
    model->removeSelection(false);
    // Changed by other means: one face fewer.
    model->mesh()->faces.pop_back();
    // The removal left 17 faces and the pop leaves 16, while the record expects 17 before an undo.
    const Snapshot changed(*model->mesh());
    EXPECT_FALSE(model->canUndo());
    EXPECT_FALSE(model->undo());
    EXPECT_EQ(Snapshot(*model->mesh()), changed);
    // The refused command has still moved from one stack to the other.
    EXPECT_EQ(model->undoDepth(), 0u);
    EXPECT_EQ(model->redoDepth(), 1u);
}

TEST(ModelEdit, ANewCommandEmptiesTheRedoStack) {
    auto model = gridModel(false);
    model->mesh()->faces[0].flags |= Mesh::kSelected;
    model->removeSelection(false);
    ASSERT_TRUE(model->undo());
    EXPECT_EQ(model->redoDepth(), 1u);
    // Undo brought face 0 back with its selection bit set; without this the second removal would
    // take faces 0 and 3.
    model->mesh()->clearSelection();
    model->mesh()->faces[3].flags |= Mesh::kSelected;
    model->removeSelection(false);
    // Only the removal of face 3 is left, on the undo stack.
    EXPECT_EQ(model->redoDepth(), 0u);
    EXPECT_EQ(model->undoDepth(), 1u);
}

// A new mesh of the same sizes as the command's before-state: undo must not apply the old
// command to it.
TEST(ModelEdit, SetMeshClearsTheHistory) {
    auto model = gridModel(true);
    model->mesh()->faces[0].flags |= Mesh::kSelected;
    model->removeSelection(false);
    ASSERT_TRUE(model->undo());
    // The mesh is now in the command's after-state, with the command on the undo stack and nothing
    // to redo.
    ASSERT_TRUE(model->redo());
    auto replacement = gridModel(true)->mesh()->copy();
    // Same four sizes as the state the command would undo into... and as its after-state.
    auto shrunk = replacement->copy();
    // Taking over all four arrays gives the replacement the sizes that an undo expects, so the
    // size check alone would let the old command run. The refusals below therefore depend on the
    // emptied history.
    shrunk->faces = model->mesh()->faces;
    shrunk->vertices = model->mesh()->vertices;
    shrunk->texFaces = model->mesh()->texFaces;
    shrunk->texVertices = model->mesh()->texVertices;
    for (auto& v : shrunk->vertices) {
        v.position.z = 5;  // a different mesh of equal sizes
    }
    const Snapshot expected(*shrunk);
    model->setMesh(shrunk);
    EXPECT_FALSE(model->canUndo());
    EXPECT_FALSE(model->canRedo());
    EXPECT_FALSE(model->undo());
    EXPECT_EQ(Snapshot(*model->mesh()), expected);
}

TEST(ModelEdit, AppendFacesAddsTextureFacesOnTexturedMeshes) {
    for (const bool textured : {false, true}) {
        SCOPED_TRACE(textured ? "textured" : "plain");
        auto model = gridModel(textured);
        const auto mesh = model->mesh();
        const Snapshot before(*mesh);
        Mesh::Face a;
        // Uses vertex 16, which no face used so far; adding faces needs no new vertices.
        a.v = {16, 0, 1};
        a.flags = Mesh::kSelected;
        Mesh::Face b;
        b.v = {16, 1, 2};
        b.flags = Mesh::kSelected;
        ASSERT_TRUE(model->appendFaces({a, b}));
        EXPECT_EQ(mesh->faces.size(), before.faces.size() + 2);
        // The grid has 18 faces, so the added ones land at 18 and 19 in the order given.
        EXPECT_EQ(mesh->faces[18], a);
        EXPECT_EQ(mesh->faces[19], b);
        // An addition leaves the vertices alone, unlike a removal, which can drop some.
        EXPECT_EQ(mesh->vertices, before.vertices);
        // The grid starts unselected, so the count comes from the two added faces alone.
        EXPECT_EQ(model->selectedCount(), 2u);
        if (textured) {
            ASSERT_EQ(mesh->texVertices.size(), before.texVertices.size() + 1);
            EXPECT_EQ(mesh->texVertices.back(), (Mesh::TexVertex{0, 0}));
            // The old count is the index of the one coordinate added, shared by all corners of
            // both faces.
            const auto k = std::uint32_t(before.texVertices.size());
            for (std::size_t f : {18, 19}) {
                EXPECT_EQ(mesh->texFaces[f].t, (std::array<std::uint32_t, 3>{k, k, k}));
                EXPECT_EQ(mesh->texFaces[f].page, 0);
            }
        } else {
            // A plain mesh must not gain texture faces for the added faces only, as the two lists
            // would then differ in length.
            EXPECT_TRUE(mesh->texFaces.empty());
            EXPECT_TRUE(mesh->texVertices.empty());
        }
        ASSERT_TRUE(model->undo());
        EXPECT_EQ(Snapshot(*mesh), before);
        ASSERT_TRUE(model->redo());
        EXPECT_EQ(mesh->faces.size(), before.faces.size() + 2);
        // A face over a vertex that does not exist is refused whole.
        Mesh::Face bad;
        bad.v = {0, 1, 1000};
        // Face `a` is valid on its own, but one bad corner refuses the whole list, so the count
        // stays at 20.
        EXPECT_FALSE(model->appendFaces({a, bad}));
        EXPECT_EQ(mesh->faces.size(), before.faces.size() + 2);
    }
}

TEST(ModelEdit, RemoveFacesByMaskIsUndoable) {
    auto model = gridModel(false);
    const Snapshot before(*model->mesh());
    // One byte per face of the grid; a shorter mask is refused.
    std::vector<std::uint8_t> mask(18, 0);
    mask[2] = mask[3] = 1;
    ASSERT_TRUE(model->removeFaces(mask));
    EXPECT_EQ(model->mesh()->faces.size(), 16u);
    // The mesh has 16 faces by now, so three bytes are too few. Nothing is pushed, and the undo
    // below reverts the first removal.
    EXPECT_FALSE(model->removeFaces(std::vector<std::uint8_t>(3, 1)));  // mask too short
    ASSERT_TRUE(model->undo());
    EXPECT_EQ(Snapshot(*model->mesh()), before);
}

TEST(ModelEdit, ClearAndCropEmptyTheHistory) {
    auto model = gridModel(true);
    model->setTexture(0, Texture::fromData("BM"));
    model->mesh()->faces[0].flags |= Mesh::kSelected;
    model->removeSelection(false);
    // Resets the flag that the removal set, so the later check of isModified() shows the effect of
    // the crop alone.
    model->setModified(false, 0);
    Region region;
    // A box of side 1 around (1.5, 1.5) spans 1 to 2 in x and y, which is the middle square of the
    // grid. Its area is 1, and the removed face 0 lies in a corner square outside it.
    region.center = {1.5, 1.5, 0};
    region.size = {1, 1, 1};
    model->cropToRegion(region, 1e-6);
    EXPECT_EQ(model->undoDepth(), 0u);
    EXPECT_FALSE(model->hasTexture());
    EXPECT_NEAR(mesh_test::area(*model->mesh()), 1, 1e-6);
    EXPECT_TRUE(model->isModified());  // so that the crop is saved
    model->clearMesh();
    EXPECT_TRUE(model->mesh()->faces.empty());
    EXPECT_TRUE(model->mesh()->vertices.empty());
}

TEST(ModelEdit, DerivedModels) {
    auto model = gridModel(true);
    model->meta()->setValue("k", "v");
    model->setColor(0xFF010203u);
    // Only page 1 gets a texture, so page 0 can serve below as the case without one.
    model->setTexture(1, Texture::fromData("BM page one"));

    auto sub = model->subset({0, 1});
    EXPECT_EQ(sub->mesh()->faces.size(), 2u);
    EXPECT_EQ(sub->meta()->value("k"), "v");
    EXPECT_EQ(sub->color(), 0xFF010203u);
    // Textures stay behind although the mesh is taken from a textured model.
    EXPECT_FALSE(sub->hasTexture());
    EXPECT_EQ(sub->storedFaceCount(), 0u);  // not computed

    Region all;
    // The box reaches from -3.5 to 6.5 in x and y, well past the grid's 0 to 3, so all 18 faces
    // stay.
    all.center = {1.5, 1.5, 0};
    all.size = {10, 10, 10};
    auto crop = model->cropped(all, 1e-6);
    EXPECT_EQ(crop->mesh()->faces.size(), 18u);
    // Cropping drops the texture faces even when it cuts nothing away.
    EXPECT_TRUE(crop->mesh()->texFaces.empty());
    EXPECT_EQ(crop->meta()->value("k"), "v");

    auto page1 = model->withMesh(1);
    // Pages alternate over 18 faces, so each page has 9.
    EXPECT_EQ(page1->mesh()->faces.size(), 9u);
    ASSERT_TRUE(page1->hasTextureId(0));
    // The image stored under id 1 in the source is the only texture here, now under id 0.
    EXPECT_EQ(page1->textureCount(), 1u);
    EXPECT_EQ(page1->textureById(0)->imageData, "BM page one");
    // Unlike subset and cropped, a page model starts with empty meta data and the default colour.
    EXPECT_EQ(page1->meta()->size(), 0u);
    EXPECT_EQ(page1->color(), MeshModel::kDefaultColor);

    auto page0 = model->withMesh(0);  // a page without a texture
    EXPECT_FALSE(page0->hasTexture());
    for (const auto& t : page0->mesh()->texFaces) {
        EXPECT_EQ(t.page, 0);
    }
    EXPECT_EQ(page0->mesh()->faces.size(), 9u);
}

// A move swaps positions with the mesh both ways, counts nothing else, and refuses a mesh whose
// vertex count changed since.
TEST(ModelEdit, VertexMovesUndoAndRedoExactly) {
    auto model = gridModel(true);
    const Snapshot before(*model->mesh());
    // The test keeps its own pointer, so it can still question the command after the model has
    // taken it.
    auto move = std::make_shared<MeshModelCmd>(*model);
    EXPECT_FALSE(move->moveVertices({1, 2}, {{0.5f, 0.25f, 1}}));  // lengths differ
    // The mesh has 17 vertices, so index 99 is out of range and the whole move is refused.
    EXPECT_FALSE(move->moveVertices({1, 99}, {{0.5f, 0.25f, 1}, {0, 0, 0}}));
    ASSERT_TRUE(move->moveVertices({5, 16}, {{1.5f, 1.25f, 2}, {0, 0, 0}}));
    // A fresh recording is unapplied: it can be redone but not undone.
    EXPECT_TRUE(move->canRedo());
    EXPECT_FALSE(move->canUndo());
    EXPECT_EQ(Snapshot(*model->mesh()), before);  // recording changes nothing
    // Pushing applies the move through its redo.
    ASSERT_TRUE(model->pushCommand(move));
    // Starts from the old state and changes two positions, so any other difference in the four
    // arrays fails the comparison.
    Snapshot moved = before;
    moved.vertices[5].position = {1.5f, 1.25f, 2};
    moved.vertices[16].position = {0, 0, 0};
    EXPECT_EQ(Snapshot(*model->mesh()), moved);
    EXPECT_TRUE(model->isModified());
    ASSERT_TRUE(model->undo());
    EXPECT_EQ(Snapshot(*model->mesh()), before);
    ASSERT_TRUE(model->redo());
    EXPECT_EQ(Snapshot(*model->mesh()), moved);
    // The mesh now has 18 vertices against the 17 recorded, so the move refuses although its
    // indices are still in range.
    model->mesh()->vertices.push_back(Mesh::Vertex());
    EXPECT_FALSE(move->canUndo());
    EXPECT_FALSE(model->undo());
}

}  // namespace model_edit_test

}  // namespace orb
