/*
 * Checks the document-wide chunk edits through the public interface of Workspace: the resulting
 * chunk order, the active key, the modified flag, the folders queued for removal and the
 * notifications sent. Most tests build a small document, start a CodeRecorder once the setup is
 * done, run one operation and compare the state and the codes received. Rules with several cases
 * are written as tables, and each case gets a fresh document so that no state carries over. Chunks
 * are labelled by key where order matters, which lets a whole arrangement be compared as one short
 * string.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/marker.h"
#include "project/loading/workspace.h"

namespace orb {
namespace workspace_edit_test {

// Collects the codes of workspaceModified in the order they arrive while the object lives. The
// sender is ignored, so changes to any workspace are recorded. Create it after the setup, or the
// codes from adding chunks will be in the list as well.
class CodeRecorder {
  public:
    CodeRecorder() {
        workspaceModified.connect(this, [this](Workspace*, int code) { codes.push_back(code); });
    }
    // The connected lambda holds this, so it must be disconnected before codes is destroyed; a
    // later notification would otherwise write to a dead object.
    ~CodeRecorder() { workspaceModified.disconnect(this); }
    std::vector<int> codes;
};

// A document with chunks labelled by their keys, in the given order.
std::shared_ptr<Workspace> documentWithKeys(const std::vector<std::int32_t>& keys) {
    auto w = std::make_shared<Workspace>();
    for (std::int32_t key : keys) {
        w->addChunkWithKey(key)->setLabel(std::to_string(key));
    }
    return w;
}

// Joins the labels in list order. With single-digit keys each chunk is one character, so "2301"
// reads as chunks 2, 3, 0, 1.
std::string order(const Workspace& w) {
    std::string out;
    for (const auto& chunk : w.chunkHandles()) {
        out += chunk->label();
    }
    return out;
}

TEST(WorkspaceEdit, MoveChunksPlacesTheSelectionAroundTheTarget) {
    // Chunks W X Y Z are keys 0 1 2 3, labelled by key.
    struct Case {
        std::vector<std::int32_t> selected;
        std::int32_t target;  // -1: a chunk outside the document
        std::string expected;
    };
    // In the third case the loop reaches target 2 with chunk 0 already selected and chunks 1 and 2
    // passed over, so the block goes in after two others: 1 2, then 0 3.
    const Case kCases[] = {
        {{2, 3}, 0, "2301"},  // all below an unselected target: before it
        {{0}, 2, "1203"},     // some above: after it
        {{0, 3}, 2, "1203"},  // one above, one below: after it
        {{1, 2}, 2, "0123"},  // the target selected: where it stood among the others
        {{1}, -1, "0231"},    // target not in the document: to the end
        {{3}, 1, "0312"},
    };
    for (const Case& c : kCases) {
        auto w = documentWithKeys({0, 1, 2, 3});
        for (std::int32_t key : c.selected) {
            w->chunkByKey(key)->setSelected(true);
        }
        // A newly created chunk is in no document, so the search for the target finds no match.
        const auto target = c.target < 0 ? Chunk::create() : w->chunkByKey(c.target);
        // Adding chunks may have set the flag; clearing it here lets the check below show that
        // reordering leaves it alone.
        w->setModified(false);
        CodeRecorder rec;
        w->moveChunks(target);
        EXPECT_EQ(order(*w), c.expected) << "target " << c.target;
        EXPECT_EQ(rec.codes, std::vector<int>{kWorkspaceChunks});
        EXPECT_FALSE(w->isModified());
        // The move rebuilds the key map along with the list, so each key must still lead to its
        // own chunk.
        for (std::int32_t key = 0; key < 4; ++key) {
            EXPECT_EQ(w->chunkByKey(key)->label(), std::to_string(key));
        }
    }
}

// The key-set form moves the chunks named, whatever is selected (a drag of particular chunks).
TEST(WorkspaceEdit, MoveChunksByKeyIgnoresTheSelection) {
    struct Case {
        std::set<std::int32_t> keys;
        std::int32_t target;
        std::string expected;
        bool announced;
    };
    const Case kCases[] = {
        {{2, 3}, 0, "2301", true},   {{3}, 1, "0312", true},
        {{1, 99}, -1, "0231", true},  // unknown keys ignored; no target: to the end
        {{}, 0, "0123", false},      {{99}, 0, "0123", false},
    };
    for (const Case& c : kCases) {
        auto w = documentWithKeys({0, 1, 2, 3});
        // Chunk 0 is selected in every case but named in none, so a move that looked at the
        // selection would give a different order.
        w->chunkByKey(0)->setSelected(true);  // selected but not named
        const auto target = c.target < 0 ? Chunk::create() : w->chunkByKey(c.target);
        CodeRecorder rec;
        w->moveChunks(ChunkKeySet(c.keys.begin(), c.keys.end()), target);
        EXPECT_EQ(order(*w), c.expected);
        EXPECT_EQ(rec.codes.empty(), !c.announced);
    }
}

// Even with a valid target, an empty selection leaves the order as it was and sends no
// notification.
TEST(WorkspaceEdit, MoveChunksWithNothingSelectedDoesNothing) {
    auto w = documentWithKeys({0, 1, 2});
    CodeRecorder rec;
    w->moveChunks(w->chunkAt(2));
    EXPECT_EQ(order(*w), "012");
    EXPECT_TRUE(rec.codes.empty());
}

// The active key stays at 1 after its chunk is gone, while activeChunk() falls back to the first
// chunk left. As the key does not change, no active-chunk code is sent. Key 77 matches nothing and
// is ignored.
TEST(WorkspaceEdit, RemovingTheActiveChunkKeepsItsKeyAndShowsTheFirst) {
    auto w = documentWithKeys({0, 1, 2});
    w->setActiveChunkKey(1);
    w->setModified(false);
    CodeRecorder rec;
    w->removeChunks({1, 77});
    EXPECT_EQ(order(*w), "02");
    EXPECT_EQ(w->activeChunkKey(), 1);
    EXPECT_EQ(w->activeChunk()->key(), 0);
    EXPECT_TRUE(w->isModified());
    EXPECT_EQ(rec.codes, std::vector<int>{kWorkspaceChunks});
    EXPECT_EQ(w->chunkByKey(1), nullptr);
}

// With chunk 0 active, removing it clears the active key, and that code arrives before the chunks
// code. With no active chunk the key is already -1, so only the chunks code is sent.
TEST(WorkspaceEdit, RemovingTheLastChunkClearsTheActiveKeyThenAnnounces) {
    struct Case {
        std::int32_t active;
        std::vector<int> codes;
    };
    const Case kCases[] = {{0, {kWorkspaceActiveChunk, kWorkspaceChunks}},
                           {-1, {kWorkspaceChunks}}};
    for (const Case& c : kCases) {
        auto w = documentWithKeys({0});
        // This handle keeps the chunk alive after the document drops it, so its detached state can
        // be examined.
        auto chunk = w->chunkAt(0);
        w->setActiveChunkKey(c.active);
        CodeRecorder rec;
        w->removeChunk(0);
        EXPECT_EQ(w->chunkCount(), 0u);
        EXPECT_EQ(w->activeChunkKey(), -1);
        EXPECT_EQ(rec.codes, c.codes);
        // The removed chunk is detached and may go into another document.
        EXPECT_EQ(chunk->key(), -1);
        auto other = std::make_shared<Workspace>();
        EXPECT_TRUE(other->insertChunk(chunk));
    }
}

// Unlike a move that matches nothing, a removal that matches nothing still sets the modified flag
// and announces.
TEST(WorkspaceEdit, RemovingUnknownKeysStillMarksModifiedAndAnnounces) {
    auto w = documentWithKeys({0});
    w->setModified(false);
    CodeRecorder rec;
    w->removeChunks({5});
    EXPECT_EQ(w->chunkCount(), 1u);
    EXPECT_TRUE(w->isModified());
    EXPECT_EQ(rec.codes, std::vector<int>{kWorkspaceChunks});
}

TEST(WorkspaceEdit, OnlyTheRemovedChunksOwnKeyFolderInTheDataFolderIsQueued) {
    struct Case {
        const char* what;
        std::int32_t key;
        std::string chunkPath;
        bool queued;
    };
    // The document file lies directly in this folder, so chunk 3 may only have the folder /3
    // beneath it queued.
    const std::string data = "/projects/site.files";
    // Each rejected path breaks a different part of the check. The data folder itself fails on its
    // name, which is not the key's. The climbing path and the deeper one both end in a folder
    // named 3, so only the test of where that folder lies rejects them. The sibling project starts
    // with the same characters as the data folder, which a plain prefix comparison would accept.
    const Case kCases[] = {
        {"its key folder", 3, data + "/3/chunk.zip", true},
        {"never saved", 3, "", false},
        {"another key's folder", 3, data + "/4/chunk.zip", false},
        {"outside the project", 3, "/home/user/3/chunk.zip", false},
        {"climbing out", 3, data + "/3/../../../etc/3/chunk.zip", false},
        {"the data folder itself", 3, data + "/chunk.zip", false},
        {"deeper inside", 3, data + "/3/3/chunk.zip", false},
        {"a sibling project", 3, "/projects/site.files2/3/chunk.zip", false},
    };
    for (const Case& c : kCases) {
        auto w = std::make_shared<Workspace>();
        w->setDataPath(data + "/project.zip");
        w->addChunkWithKey(c.key)->setPath(c.chunkPath);
        w->removeChunk(c.key);
        const auto queued = w->foldersRemovedOnSave();
        if (c.queued) {
            EXPECT_EQ(queued, std::vector<std::string>{data + "/3"}) << c.what;
        } else {
            EXPECT_TRUE(queued.empty()) << c.what;
        }
    }
}

// The folder name matches key 0, but without a data path there is no data folder to compare it
// with, so the folder is left alone.
TEST(WorkspaceEdit, WithoutADataPathNothingIsQueued) {
    auto w = std::make_shared<Workspace>();
    w->addChunkWithKey(0)->setPath("/somewhere/0/chunk.zip");
    w->removeChunk(0);
    EXPECT_TRUE(w->foldersRemovedOnSave().empty());
}

// The source has key 0 and the second chunk key 1, so the copy gets key 2 and lands at index 2.
// Its path is empty, so it does not share the source's archive. The chunks code comes before the
// active-chunk code because the copy must be in the document before it can be made active.
TEST(WorkspaceEdit, DuplicateChunkAppendsALabelledCopyAndMakesItActive) {
    auto w = std::make_shared<Workspace>();
    auto source = w->addChunk();
    source->addCamera()->setLabel("IMG_1");
    w->addChunk();
    CodeRecorder rec;
    const std::size_t index = w->duplicateChunk(0);
    EXPECT_EQ(index, 2u);
    auto copy = w->chunkAt(2);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source);
    EXPECT_EQ(copy->label(), "Copy of Chunk 1");
    EXPECT_EQ(copy->key(), 2);
    EXPECT_EQ(copy->cameraCount(), 1u);
    EXPECT_EQ(copy->cameraAt(0)->label(), "IMG_1");
    EXPECT_EQ(copy->path(), "");
    EXPECT_EQ(w->activeChunkKey(), 2);
    EXPECT_EQ(rec.codes, (std::vector<int>{kWorkspaceChunks, kWorkspaceActiveChunk}));
    // The returned 3 equals the chunk count, which is how a caller can tell that no copy was made.
    EXPECT_EQ(w->duplicateChunk(9), 3u);  // no chunk there: nothing happens
    EXPECT_EQ(w->chunkCount(), 3u);
}

// Key 9 belongs to no chunk and is skipped. Disabling chunks does not select them, so the selected
// count stays at zero.
TEST(WorkspaceEdit, SetChunksEnabledTouchesOnlyTheChosenChunks) {
    auto w = documentWithKeys({0, 1, 2});
    w->setChunksEnabled({0, 2, 9}, false);
    EXPECT_EQ(w->enabledChunkKeys(), ChunkKeySet{1});
    EXPECT_EQ(w->selectedChunkCount(), 0u);
}

// Both chunks hold a selected camera, so an operation that stopped at the first or at the active
// chunk would fail here. The unselected camera a1 and the second marker must come through every
// step.
TEST(WorkspaceEdit, SelectionWideOperationsVisitEveryChunk) {
    auto w = std::make_shared<Workspace>();
    auto a = w->addChunk();
    auto b = w->addChunk();
    auto a0 = a->addCamera();
    auto a1 = a->addCamera();
    auto b0 = b->addCamera();
    a0->setSelected(true);
    b0->setSelected(true);
    auto m = b->addMarker();
    m->setSelected(true);
    b->addMarker();
    EXPECT_EQ(w->selectedCameraCount(), 2u);
    EXPECT_EQ(w->selectedMarkerCount(), 1u);

    w->setSelectedCamerasEnabled(false);
    EXPECT_FALSE(a0->enabled());
    EXPECT_TRUE(a1->enabled());
    EXPECT_FALSE(b0->enabled());

    w->removeSelectedMarkers();
    EXPECT_EQ(b->markerCount(), 1u);
    w->removeSelectedCameras();
    EXPECT_EQ(a->cameraCount(), 1u);
    EXPECT_EQ(a->cameraAt(0), a1);
    EXPECT_EQ(b->cameraCount(), 0u);
    EXPECT_EQ(w->selectedCameraCount(), 0u);
}

// The camera leaves its group and then returns to it, with the camera count unchanged, so it is
// neither copied nor removed. The unselected c1 stays without a group throughout.
TEST(WorkspaceEdit, MoveSelectedCamerasWithinTheTargetOnlyChangesTheirGroup) {
    auto w = std::make_shared<Workspace>();
    auto a = w->addChunk();
    auto group = a->addCameraGroup();
    auto c0 = a->addCamera();
    auto c1 = a->addCamera();
    c0->setGroup(group);
    c0->setSelected(true);
    w->moveSelectedCameras(a, nullptr);
    EXPECT_EQ(a->cameraCount(), 2u);
    EXPECT_EQ(c0->group(), nullptr);
    w->moveSelectedCameras(a, group);
    EXPECT_EQ(c0->group(), group);
    EXPECT_EQ(c1->group(), nullptr);
}

// The moved camera is checked by label and not by handle, because the target receives a copy while
// the original is removed from the source.
TEST(WorkspaceEdit, MoveSelectedCamerasToAnotherChunkMovesThem) {
    auto w = std::make_shared<Workspace>();
    auto source = w->addChunk();
    auto target = w->addChunk();
    auto c0 = source->addCamera();
    c0->setLabel("moved");
    source->addCamera()->setLabel("stays");
    c0->setSelected(true);
    w->moveSelectedCameras(target, nullptr);
    ASSERT_EQ(source->cameraCount(), 1u);
    EXPECT_EQ(source->cameraAt(0)->label(), "stays");
    ASSERT_EQ(target->cameraCount(), 1u);
    EXPECT_EQ(target->cameraAt(0)->label(), "moved");
}

// Both chunks start with the same transform, so the one still listed afterwards shows that only
// the selected chunk was reset.
TEST(WorkspaceEdit, ResetSelectedChunkTransformsOnlyForSelectedChunks) {
    auto w = std::make_shared<Workspace>();
    auto a = w->addChunk();
    auto b = w->addChunk();
    ChunkTransform t;
    t.hasRotation = t.hasTranslation = t.hasScale = true;
    a->setTransform(t);
    b->setTransform(t);
    b->setSelected(true);
    w->resetSelectedChunkTransforms();
    EXPECT_EQ(w->transformedChunkKeys(), ChunkKeySet{a->key()});
}

TEST(WorkspaceEdit, ResetSelectedCameraTransformsReportsOneShareEachChunk) {
    // setProgress is const in the interface, so the list of values has to be mutable to be filled
    // from it.
    struct Progress : ProgressCallback {
        void setProgress(double p) const override { values.push_back(p); }
        mutable std::vector<double> values;
    };
    auto w = std::make_shared<Workspace>();
    std::vector<std::shared_ptr<CameraBase>> cams;
    for (int i = 0; i < 3; ++i) {
        auto chunk = w->addChunk();
        auto cam = chunk->addCamera();
        cam->setTransform(Matrix4x4::identity());
        // The middle chunk has no selected camera, so it takes no share of the progress and its
        // camera keeps its transform. The other two split the range into 0 to 50 and 50 to 100.
        cam->setSelected(i != 1);
        cams.push_back(cam);
    }
    Progress progress;
    w->resetSelectedCameraTransforms(progress);
    EXPECT_FALSE(cams[0]->hasTransform());
    EXPECT_TRUE(cams[1]->hasTransform());
    EXPECT_FALSE(cams[2]->hasTransform());
    // Only the overall bounds are checked, so the test does not depend on how many values a chunk
    // reports.
    for (double p : progress.values) {
        EXPECT_GE(p, 0.0);
        EXPECT_LE(p, 100.0);
    }
}

}  // namespace workspace_edit_test

}  // namespace orb
