/*
 * Exercises the mesh removal record through its cycle: removeFacesByMask fills a record without
 * touching the arrays, shrinkByRecord applies it and growByRecord undoes it. The record fits only
 * arrays in the state it was made from, so the tests pass the same vectors through the steps in
 * that order. Small meshes pin exact indices and the edge cases of mask and range, and random ones
 * check that the round trip restores vertices and faces exactly.
 */
#include "document/model/edit_records.h"

#include <gtest/gtest.h>

#include <random>

namespace orb {
namespace edit_records_test {

// Exact float comparison is sound here because vertices are only copied and moved, never
// recomputed.
struct Vertex {
    float x = 0, y = 0, z = 0;
    bool operator==(const Vertex&) const = default;
};

// The flags are no vertex index, so they must come through re-indexing unchanged; comparing them
// shows that a face is carried whole.
struct Face {
    std::uint32_t v[3] = {0, 0, 0};
    std::uint32_t flags = 0;
    bool operator==(const Face&) const = default;
};

// Returns a reference because shrinking and growing write the new index through it.
const auto kIndexOf = [](Face& f, int k) -> std::uint32_t& { return f.v[k]; };

using Record = MeshRemovalRecord<Vertex, Face>;

TEST(MeshRemovalRecord, RemovingAFaceDropsItsOwnVertexAndUndoRestoresEverything) {
    std::vector<Vertex> items = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    std::vector<Face> faces = {{{0, 1, 2}, 7}, {{1, 3, 2}, 9}};
    const auto itemsBefore = items;
    const auto facesBefore = faces;
    Record r;
    ASSERT_TRUE(removeFacesByMask(r, faces, items, {1, 0}, false, kIndexOf));
    ASSERT_EQ(r.removedFaces.size(), 1u);
    ASSERT_EQ(r.removedItems.size(), 1u);
    EXPECT_EQ(r.removedItems[0].second, 0);
    ASSERT_TRUE(shrinkByRecord(r, faces, items, kIndexOf));
    ASSERT_EQ(items.size(), 3u);
    ASSERT_EQ(faces.size(), 1u);
    // Without vertex 0, old vertices 1, 2 and 3 become 0, 1 and 2, so {1, 3, 2} turns into {0, 2,
    // 1}.
    EXPECT_EQ(faces[0], (Face{{0, 2, 1}, 9}));
    EXPECT_FALSE(shrinkByRecord(r, faces, items, kIndexOf));  // already in the after-state
    ASSERT_TRUE(growByRecord(r, faces, items, kIndexOf));
    EXPECT_EQ(items, itemsBefore);
    EXPECT_EQ(faces, facesBefore);
}

TEST(MeshRemovalRecord, AllZeroMaskRemovesOnlyIsolatedVerticesAndInvertFlips) {
    std::vector<Vertex> items = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
    std::vector<Face> faces = {{{0, 1, 2}, 0}};
    Record r;
    ASSERT_TRUE(removeFacesByMask(r, faces, items, {0}, false, kIndexOf));
    EXPECT_TRUE(r.removedFaces.empty());
    ASSERT_EQ(r.removedItems.size(), 1u);
    EXPECT_EQ(r.removedItems[0].second, 3);
    Record inv;
    // With invert the zero byte now removes the face, which leaves all four vertices unused.
    ASSERT_TRUE(removeFacesByMask(inv, faces, items, {0}, true, kIndexOf));
    EXPECT_EQ(inv.facesAfter, 0u);
    EXPECT_EQ(inv.itemsAfter, 0u);
    Record none;
    std::vector<Face> noFaces;
    // A mesh without faces returns before the search for unused vertices, so all four stay, unlike
    // above, where the last face was removed.
    ASSERT_TRUE(removeFacesByMask(none, noFaces, items, {}, false, kIndexOf));
    EXPECT_EQ(none.itemsAfter, 4u);
    EXPECT_TRUE(none.removedItems.empty());
}

TEST(MeshRemovalRecord, RejectsMasksThatAreTooShortAndFacesOutOfRange) {
    std::vector<Vertex> items(3);
    std::vector<Face> faces = {{{0, 1, 2}, 0}, {{0, 1, 2}, 0}};
    Record r;
    EXPECT_FALSE(removeFacesByMask(r, faces, items, {1}, false, kIndexOf));
    // Index 3 is the first one past three vertices.
    faces[1].v[2] = 3;
    // Both faces are marked for removal, yet the range check still covers them.
    EXPECT_FALSE(removeFacesByMask(r, faces, items, {1, 1}, false, kIndexOf));
}

TEST(MeshRemovalRecord, RandomMeshesRoundTripExactly) {
    // The fixed seed repeats the same meshes on each run, so a failure can be reproduced.
    std::mt19937 rng(9);
    for (int trial = 0; trial < 20; ++trial) {
        const std::uint32_t nv = 50 + rng() % 200;
        std::vector<Vertex> items(nv);
        for (std::uint32_t i = 0; i < nv; ++i) {
            // x is the vertex's own index, so no two vertices compare equal and a wrong remap
            // shows.
            items[i] = {float(i), float(rng() % 100), float(trial)};
        }
        std::vector<Face> faces(100 + rng() % 300);
        std::vector<std::uint8_t> mask(faces.size());
        for (std::size_t f = 0; f < faces.size(); ++f) {
            // The flags store the face's original index, which finds its counterpart after
            // compaction.
            faces[f] = {
                {std::uint32_t(rng() % nv), std::uint32_t(rng() % nv), std::uint32_t(rng() % nv)},
                std::uint32_t(f)};
            mask[f] = rng() % 3 == 0;
        }
        const auto itemsBefore = items;
        const auto facesBefore = faces;
        Record r;
        ASSERT_TRUE(removeFacesByMask(r, faces, items, mask, trial % 2 == 1, kIndexOf));
        ASSERT_TRUE(shrinkByRecord(r, faces, items, kIndexOf));
        // Every remaining face still names the same positions as before.
        for (const Face& f : faces) {
            const Face& orig = facesBefore[f.flags];
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(items[f.v[k]], itemsBefore[orig.v[k]]);
            }
        }
        ASSERT_TRUE(growByRecord(r, faces, items, kIndexOf));
        EXPECT_EQ(items, itemsBefore);
        EXPECT_EQ(faces, facesBefore);
    }
}

}  // namespace edit_records_test

}  // namespace orb
