// A save deletes the folders of the components a frame gave up, and never one that still holds
// an archive the document names (Frame::saveTo): whatever way a frame came to list such a folder
// as obsolete, the project reopens whole, with every component it refers to, byte for byte.
//
// The ways into that state (a folder on a frame's obsolete list that an archive still lies in):
//   way                                                        what lies in the obsolete folder
//   the masks' folder gone from disk (deleted by hand, a       the new masks, written into the
//     project copied without it), Remove Masks, a new mask      name the old ones left free
//   the same after a save of it failed at any operation        the same
//   the model named in the masks' folder, or a folder inside   that model
//     it, by a project (made by hand or by another tool)
//   another chunk's frame naming its model in this frame's     the other frame's model
//     masks folder, as a project may
// A component replaced and put back (a failed Build Texture, Align Photos' tie points put back),
// or a copy of a chunk (Duplicate Chunk, Save As: the copies go into new folders of their own,
// on the copy's list of unsaved folders) never reaches it: installing takes the folder off the
// obsolete list (document/model/frame_test.cpp). Nor does the frame's own archive: it lies
// directly in the frame's folder, which no obsolete folder deleted can hold.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "document/components/component_registry.h"
#include "document/components/masks.h"
#include "document/components/mesh_model.h"
#include "document/components/testing/mask_fixtures.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/project_storage.h"
#include "foundation/file_utils.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/archive/testing/save_faults.h"
#include "project/loading/workspace.h"

namespace orb {
namespace frame_save_folders_test {

namespace fs = std::filesystem;

// What a reopened project names, by chunk key and slot ("1 model"): the archive's path inside
// the data folder with its size and a digest of its bytes; "unreadable" when the project or a
// component does not open.
using Named = std::map<std::string, std::string>;

std::string digestOf(const std::string& bytes) {
    return std::to_string(bytes.size()) + " bytes, digest " +
           std::to_string(std::hash<std::string>()(bytes));
}

Named namedComponents(const ScratchDirectory& dir, const std::string& projectFile) {
    Named out;
    const fs::path data = dir / "site.files";
    try {
        auto w = std::make_shared<Workspace>();
        if (!w->openProject(projectFile)) {
            return {{"project", "unreadable"}};
        }
        for (const auto& chunk : w->chunks()) {
            for (const auto& frame : chunk->frames()) {
                for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
                    const auto component = frame->slotNoLoad(slot);
                    if (!component) {
                        continue;
                    }
                    const std::string path = component->archivePath();
                    const std::string where = fs::relative(path, data).generic_string();
                    out[std::to_string(chunk->key()) + " " + Frame::slotName(slot)] =
                        component->load(ProgressCallback()) && fs::exists(path)
                            ? where + ": " + digestOf(slurp(path))
                            : where + ": unreadable";
                }
            }
        }
    } catch (const std::exception& e) {
        out["project"] = e.what();
    }
    return out;
}

// Every component but the first chunk's masks, which the tests replace, comes back as it was.
void expectAllButTheMasksAsBefore(Named after, Named before) {
    after.erase("0 masks");
    before.erase("0 masks");
    EXPECT_EQ(after, before);
}

// The value of the first camera's mask as the project reopens, -1 without one or when it cannot
// be read.
int reopenedMaskValue(const std::string& projectFile) {
    auto w = std::make_shared<Workspace>();
    try {
        if (!w->openProject(projectFile)) {
            return -1;
        }
        const auto chunk = w->chunks().at(0);
        const auto masks = chunk->frameAt(0)->masks();
        const auto mask = masks ? masks->mask(chunk->cameraAt(0)->key, 0) : nullptr;
        return mask ? int(mask->image().at(0, 0, 0)) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

class FrameSave : public ::testing::Test {
  protected:
    // The real components and the project XML storage, as the program installs them; what the
    // other tests of this binary installed comes back afterwards.
    void SetUp() override {
        factory_ = componentFactory();
        storage_ = projectStorage();
        registerDocumentComponents();
    }
    void TearDown() override {
        testing::failSaveOperation(0);
        setComponentFactory(factory_);
        setProjectStorage(storage_);
    }

    std::string project() const { return dir / "site.orx"; }
    std::string frameFolder() const { return dir / "site.files/0/0"; }

    // A saved project of one chunk, one frame and one camera, with masks of value 10 and a model,
    // in the folders the program gives them ("masks", "model").
    void saveProject() {
        auto w = std::make_shared<Workspace>();
        auto chunk = Chunk::create();
        chunk->addFrame();
        chunk->addCamera();
        chunk->frameAt(0)->cameraAt(0)->setMask(mask_test::uniformMask(10), 0);
        auto model = std::make_shared<MeshModel>();
        model->setMesh(mesh_test::gridMesh(2));
        chunk->frameAt(0)->setModel(model);
        ASSERT_TRUE(w->insertChunkWithKey(0, chunk));
        ASSERT_NE(w->saveAll(project(), ProgressCallback()), nullptr);
        ASSERT_TRUE(fs::exists(frameFolder() + "/masks/masks.zip"));
        ASSERT_TRUE(fs::exists(frameFolder() + "/model/model.zip"));
    }

    // Opens the project, lets `prepare` bring the frame where the way under test leaves it, then
    // replaces the masks as the user does (Remove Masks, then a new mask drawn or imported for
    // the camera) and saves.
    void replaceMasksAndSave(const std::function<void(Workspace&, Frame&)>& prepare) {
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->openProject(project()));
        const auto chunk = w->chunks().at(0);
        const auto frame = chunk->frameAt(0);
        prepare(*w, *frame);
        chunk->removeMasks();
        frame->cameraAt(0)->setMask(mask_test::uniformMask(20), 0);
        ASSERT_FALSE(frame->obsoleteFolders().empty());
        ASSERT_TRUE(w->saveData(ProgressCallback()));
    }

    ScratchDirectory dir;

  private:
    ComponentFactory factory_;
    std::shared_ptr<ProjectStorage> storage_;
};

// The masks folder is gone from disk; the new masks are first written into the free name, the
// very folder the old ones leave obsolete. So too after the same replacement saved once and
// stopped at any of the save's file operations: what a rolled back save gave up is the frame's
// again, and the next save meets the same state.
TEST_F(FrameSave, NewMasksInTheFolderOfMissingOnesSurviveTheSave) {
    // 0: saved at once; n: a save failing at its n-th operation first, until one succeeds.
    bool failed = true;
    for (std::uint64_t failAt = 0; failed; ++failAt) {
        ASSERT_LT(failAt, 100u) << "the save never succeeds";
        SCOPED_TRACE(failAt == 0 ? "saved at once"
                                 : "after a save failing at operation " + std::to_string(failAt));
        saveProject();
        const Named before = namedComponents(dir, project());
        fs::remove_all(frameFolder() + "/masks");
        testing::LogCapture quiet;
        failed = failAt == 0;
        replaceMasksAndSave([&](Workspace& w, Frame& frame) {
            if (failAt == 0) {
                return;
            }
            auto masks = std::make_shared<Masks>();
            masks->setMask(frame.cameraAt(0)->key, mask_test::uniformMask(30), 0);
            frame.setMasks(masks);
            testing::failSaveOperation(failAt);
            failed = !w.saveData(ProgressCallback());
            testing::failSaveOperation(0);
        });
        const Named after = namedComponents(dir, project());
        expectAllButTheMasksAsBefore(after, before);
        ASSERT_EQ(after.count("0 masks"), 1u);
        EXPECT_NE(after.at("0 masks").find("masks.zip: "), std::string::npos)
            << after.at("0 masks");
        EXPECT_EQ(after.at("0 masks").find("unreadable"), std::string::npos) << after.at("0 masks");
        EXPECT_EQ(reopenedMaskValue(project()), 20);
        fs::remove_all(dir / "site.files");
        fs::remove(project());
    }
}

// The project names the model in the masks' folder, or in a folder inside it; replacing the masks
// makes that folder obsolete while the model still lives there.
TEST_F(FrameSave, AModelInTheFolderOfReplacedMasksSurvivesTheSave) {
    for (const char* place : {"masks/model.zip", "masks/inner/model.zip"}) {
        SCOPED_TRACE(place);
        saveProject();
        {
            // The model written where such a project keeps it, and saved so that the project
            // names it there.
            auto w = std::make_shared<Workspace>();
            ASSERT_TRUE(w->openProject(project()));
            const auto frame = w->chunks().at(0)->frameAt(0);
            auto model = std::make_shared<MeshModel>();
            model->setMesh(mesh_test::gridMesh(3));
            ASSERT_TRUE(model->writeArchive(frameFolder() + "/" + place, ProgressCallback()));
            frame->setModel(model);
            ASSERT_TRUE(w->saveData(ProgressCallback()));
        }
        const Named before = namedComponents(dir, project());
        ASSERT_EQ(before.at("0 model").rfind(std::string("0/0/") + place + ": ", 0), 0u);
        replaceMasksAndSave([](Workspace&, Frame&) {});
        const Named after = namedComponents(dir, project());
        expectAllButTheMasksAsBefore(after, before);
        ASSERT_EQ(after.count("0 masks"), 1u);
        EXPECT_EQ(after.at("0 masks").rfind("0/0/masks.1/masks.zip: ", 0), 0u)
            << after.at("0 masks");
        EXPECT_EQ(reopenedMaskValue(project()), 20);
        fs::remove_all(dir / "site.files");
        fs::remove(project());
    }
}

// Another chunk's frame names its model in this frame's masks folder, as a project may (the
// leftover sweep of a save spares it too); replacing this frame's masks must not take it.
TEST_F(FrameSave, AnotherFramesModelInTheFolderOfReplacedMasksSurvivesTheSave) {
    {
        auto w = std::make_shared<Workspace>();
        for (std::int32_t key : {0, 1}) {
            auto chunk = Chunk::create();
            chunk->addFrame();
            chunk->addCamera();
            chunk->frameAt(0)->cameraAt(0)->setMask(mask_test::uniformMask(10), 0);
            ASSERT_TRUE(w->insertChunkWithKey(key, chunk));
        }
        ASSERT_NE(w->saveAll(project(), ProgressCallback()), nullptr);
    }
    {
        auto w = std::make_shared<Workspace>();
        ASSERT_TRUE(w->openProject(project()));
        const auto frame = w->chunkByKey(1)->frameAt(0);
        auto model = std::make_shared<MeshModel>();
        model->setMesh(mesh_test::gridMesh(3));
        ASSERT_TRUE(model->writeArchive(frameFolder() + "/masks/model.zip", ProgressCallback()));
        frame->setModel(model);
        ASSERT_TRUE(w->saveData(ProgressCallback()));
    }
    const Named before = namedComponents(dir, project());
    ASSERT_EQ(before.at("1 model").rfind("0/0/masks/model.zip: ", 0), 0u);
    replaceMasksAndSave([](Workspace&, Frame&) {});
    const Named after = namedComponents(dir, project());
    expectAllButTheMasksAsBefore(after, before);
    EXPECT_EQ(after.at("0 masks").rfind("0/0/masks.1/masks.zip: ", 0), 0u) << after.at("0 masks");
    EXPECT_EQ(reopenedMaskValue(project()), 20);
}

// While another chunk is not read, what it names is unknown and the frame's save deletes nothing;
// the workspace's save, once committed, reads it and takes the folder the replaced masks left.
TEST_F(FrameSave, TheReplacedMasksFolderGoesWhileAnotherChunkIsNotRead) {
    {
        auto w = std::make_shared<Workspace>();
        for (std::int32_t key : {0, 1}) {
            auto chunk = Chunk::create();
            chunk->addFrame();
            chunk->addCamera();
            chunk->frameAt(0)->cameraAt(0)->setMask(mask_test::uniformMask(10), 0);
            ASSERT_TRUE(w->insertChunkWithKey(key, chunk));
        }
        ASSERT_NE(w->saveAll(project(), ProgressCallback()), nullptr);
    }
    const Named before = namedComponents(dir, project());
    auto w = std::make_shared<Workspace>();
    ASSERT_TRUE(w->openProject(project()));
    const auto chunk = w->chunkByKey(0);
    ASSERT_FALSE(w->chunkHandles().at(1)->isLoaded());
    chunk->removeMasks();
    chunk->frameAt(0)->cameraAt(0)->setMask(mask_test::uniformMask(20), 0);
    ASSERT_TRUE(w->saveData(ProgressCallback()));
    EXPECT_FALSE(fs::exists(frameFolder() + "/masks"));
    const Named after = namedComponents(dir, project());
    expectAllButTheMasksAsBefore(after, before);
    EXPECT_EQ(after.at("0 masks").rfind("0/0/masks.1/masks.zip: ", 0), 0u) << after.at("0 masks");
    EXPECT_EQ(reopenedMaskValue(project()), 20);
}

}  // namespace frame_save_folders_test
}  // namespace orb
