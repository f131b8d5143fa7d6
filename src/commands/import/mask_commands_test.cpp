// The mask commands: the camera and frame choice (also "Entire workspace", on both roads), the
// settings road of the import, its batch properties, and a run on a small chunk.

#include "commands/import/mask_commands.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <fstream>

#include "commands/import/internal/command_support.h"
#include "commands/import/testing/import_test_support.h"
#include "document/components/masks.h"
#include "document/components/testing/mask_fixtures.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "project/loading/workspace.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace mask_commands_test {

using export_test::sceneChunk;

// A document of two chunks, of three and one frames.
struct TwoChunks {
    TwoChunks() {
        for (int i = 0; i < 2; ++i) {
            first->addFrame();
        }
    }
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> first = workspace->addChunk();
    std::shared_ptr<Chunk> second = workspace->addChunk();
};

TEST(MaskCommands, FramePositionsAndTheWholeWorkspace) {
    TwoChunks doc;
    const auto a = doc.first->frames();
    const auto b = doc.second->frames();
    struct Case {
        std::set<std::uint64_t> positions;
        bool whole;
        std::vector<std::shared_ptr<Frame>> frames;
    };
    const Case cases[] = {
        {{}, false, a},
        {{0, 5}, false, {a[0]}},
        {{5}, false, a},  // none exists here: every frame
        {{2}, true, {a[2], b[0]}},
        {{}, true, {a[0], a[1], a[2], b[0]}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(internal::chooseFrames(doc.first, c.positions, c.whole), c.frames)
            << c.positions.size() << c.whole;
    }
    EXPECT_THROW(internal::chooseFrames(nullptr, {}, false), null_chunk);
    EXPECT_THROW(internal::chooseFrames(Chunk::create(), {}, true), null_document);
}

// "Entire workspace" over the network sends every chunk's frames, not the one chunk's.
TEST(MaskCommands, EntireWorkspaceOverTheNetworkNamesEveryChunk) {
    TwoChunks doc;
    CommandInvertMasks command;
    command.wholeWorkspace = true;
    std::vector<NetworkTask> tasks;
    ASSERT_TRUE(command.createChunkTasks(tasks, {doc.first}));
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].name, "InvertMasks");
    EXPECT_EQ(tasks[0].frames.size(), 2u);
    EXPECT_EQ(tasks[0].frames.at(doc.first->key()).size(), 3u);
    EXPECT_EQ(tasks[0].frames.at(doc.second->key()).size(), 1u);
    command.wholeWorkspace = false;
    tasks.clear();
    ASSERT_TRUE(command.createChunkTasks(tasks, {doc.first}));
    EXPECT_EQ(tasks[0].frames.size(), 1u);
}

TEST(MaskCommands, TheDialogChoiceSetsTheCameras) {
    testing::ImportCommandScope scope;
    const auto doc = testing::inDocument(sceneChunk());
    const auto cameras = doc.chunk->cameras();
    struct Case {
        std::int64_t current;
        KeySet paneSelection;
        int applyTo;
        bool accepted;
        KeySet cameras;
        bool whole;
    };
    const Case cases[] = {
        {-1, {}, MaskCommandBase::AllCameras, true, {}, false},
        {1, {}, MaskCommandBase::CurrentPhoto, true, {1}, false},
        {-1, {}, MaskCommandBase::CurrentPhoto, false, {}, false},     // no current photo
        {-1, {}, MaskCommandBase::SelectedCameras, false, {}, false},  // nothing selected
        {-1, {0, 2}, MaskCommandBase::SelectedCameras, true, {0, 2}, false},
        {-1, {}, MaskCommandBase::EntireWorkspace, true, {}, true},
    };
    for (const Case& c : cases) {
        CommandInvertMasks command(c.paneSelection);
        command.currentCameraKey = c.current;
        int preselected = -1;
        scope.dialogs->onChunk = [&](AbstractCommand& cmd, const std::shared_ptr<Chunk>&) {
            auto& masks = dynamic_cast<CommandInvertMasks&>(cmd);
            preselected = masks.applyTo;
            masks.applyTo = c.applyTo;
            return true;
        };
        EXPECT_EQ(command.configureChunk(doc.chunk), c.accepted) << c.applyTo;
        if (c.accepted) {
            EXPECT_EQ(command.invertTask.cameras, c.cameras) << c.applyTo;
            EXPECT_EQ(command.wholeWorkspace, c.whole) << c.applyTo;
        }
        const int expected = c.current >= 0             ? MaskCommandBase::CurrentPhoto
                             : !c.paneSelection.empty() ? MaskCommandBase::SelectedCameras
                                                        : MaskCommandBase::AllCameras;
        EXPECT_EQ(preselected, expected) << c.applyTo;
    }
    EXPECT_FALSE(CommandInvertMasks().configureChunk(Chunk::create()));
}

// Inverting on a small chunk: the chosen camera's mask becomes its negative, the others stay.
TEST(CommandInvertMasks, InvertsTheChosenCamerasMask) {
    testing::ImportCommandScope scope;
    const auto doc = testing::inDocument(sceneChunk());
    doc.chunk->frameAt(0)->setMasks(std::make_shared<Masks>());
    const auto cameras = doc.chunk->frameAt(0)->cameras();
    cameras[0]->setMask(mask_test::uniformMask(255), 0);
    cameras[1]->setMask(mask_test::uniformMask(255), 0);
    scope.dialogs->onChunk = [&](AbstractCommand& cmd, const std::shared_ptr<Chunk>&) {
        dynamic_cast<CommandInvertMasks&>(cmd).applyTo = MaskCommandBase::SelectedCameras;
        return true;
    };
    CommandInvertMasks command(KeySet{cameras[0]->key});
    ASSERT_TRUE(command.executeChunk(doc.chunk)) << testing::joined(scope.dialogs->errors);
    ASSERT_TRUE(cameras[0]->mask(0) && cameras[1]->mask(0));
    EXPECT_EQ(cameras[0]->mask(0)->image().at(0, 0, 0), 0);
    EXPECT_EQ(cameras[1]->mask(0)->image().at(0, 0, 0), 255);
}

// The settings seed the dialog and are written only when it is accepted; From Alpha keeps the
// path.
TEST(CommandImportMasks, SettingsAreWrittenOnlyOnAcceptance) {
    testing::ImportCommandScope scope;
    const auto doc = testing::inDocument(sceneChunk());
    QSettings().setValue("mask/import_method", 3);
    QSettings().setValue("mask/import_template", "{filename}.png");
    int seenMethod = -1;
    std::string seenTemplate;
    scope.dialogs->onChunk = [&](AbstractCommand& cmd, const std::shared_ptr<Chunk>&) {
        auto& masks = dynamic_cast<CommandImportMasks&>(cmd);
        seenMethod = masks.importTask.method;
        seenTemplate = masks.fileTemplate;
        return false;
    };
    CommandImportMasks rejected;
    EXPECT_FALSE(rejected.configureChunk(doc.chunk));
    EXPECT_EQ(seenMethod, 3);
    EXPECT_EQ(seenTemplate, "{filename}.png");
    EXPECT_FALSE(QSettings().contains("mask/import_tolerance"));

    scope.dialogs->onChunk = [&](AbstractCommand& cmd, const std::shared_ptr<Chunk>&) {
        auto& masks = dynamic_cast<CommandImportMasks&>(cmd);
        masks.importTask.method = TaskImportMasks::Alpha;
        masks.importTask.tolerance = 30;
        masks.importTask.path = "/elsewhere/x.png";  // From Alpha reads no file
        return true;
    };
    CommandImportMasks accepted;
    ASSERT_TRUE(accepted.configureChunk(doc.chunk));
    EXPECT_EQ(accepted.importTask.path, "{filename}_mask.png");
    EXPECT_EQ(QSettings().value("mask/import_tolerance").toInt(), 30);
    EXPECT_EQ(QSettings().value("mask/import_method").toInt(), 0);

    // A file method without a chosen file or folder does not run.
    scope.dialogs->onChunk = [&](AbstractCommand& cmd, const std::shared_ptr<Chunk>&) {
        auto& masks = dynamic_cast<CommandImportMasks&>(cmd);
        masks.importTask.method = TaskImportMasks::File;
        masks.importTask.path.clear();
        return true;
    };
    CommandImportMasks noFile;
    EXPECT_FALSE(noFile.configureChunk(doc.chunk));
}

// A loaded job keeps its own method, tolerance and template however the settings stand; a new
// one starts from the settings. Folder and template split and join back.
TEST(CommandImportMasks, ALoadedJobKeepsItsValues) {
    testing::ImportCommandScope scope;
    QSettings().setValue("mask/import_method", 0);
    QSettings().setValue("mask/import_tolerance", 99);
    QSettings().setValue("mask/import_template", "{filename}.jpg");

    CommandImportMasks loaded;
    loaded.setParameters({{"method", Variant(std::int32_t{2})},
                          {"tolerance", Variant(std::int32_t{7})},
                          {"path", Variant(std::string("/data/masks/{filename}_mask.png"))}});
    std::vector<CommandProperty*> list = loaded.properties();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0]->name, "Method");
    EXPECT_EQ(list[0]->value.toInt(), 2);
    EXPECT_EQ(list[2]->value.toInt(), 7);
    EXPECT_EQ(list[3]->value.toString(), "{filename}_mask.png");
    EXPECT_EQ(list[4]->value.toString(), "/data/masks");
    EXPECT_EQ(list[1]->choiceValues.size(), 4);
    loaded.properties();
    EXPECT_EQ(list[1]->choiceValues.size(), 4);
    loaded.applyProperties();
    EXPECT_EQ(loaded.importTask.method, 2);
    EXPECT_EQ(loaded.importTask.tolerance, 7);
    EXPECT_EQ(loaded.importTask.path, "/data/masks/{filename}_mask.png");

    CommandImportMasks fresh;
    list = fresh.properties();
    EXPECT_EQ(list[2]->value.toInt(), 99);
    EXPECT_EQ(list[3]->value.toString(), "{filename}.jpg");
    EXPECT_EQ(list[4]->value.toString(), "");
    fresh.applyProperties();
    EXPECT_EQ(fresh.importTask.path, "{filename}.jpg");
}

// A job whose method reads mask files needs their path: emptied, the job could not run and Batch
// Process refuses it; From Alpha and From Model read none and need none.
TEST(CommandImportMasks, OnlyTheFileMethodsNeedAPath) {
    for (const std::int32_t method : {TaskImportMasks::Alpha, TaskImportMasks::File,
                                      TaskImportMasks::Background, TaskImportMasks::Model}) {
        CommandImportMasks job;
        job.importTask.method = method;
        EXPECT_NO_THROW(job.checkNeededParams()) << method;  // the default template
        job.importTask.path.clear();
        const bool needed =
            method == TaskImportMasks::File || method == TaskImportMasks::Background;
        if (needed) {
            EXPECT_THROW(job.checkNeededParams(), task_parameter_error) << method;
        } else {
            EXPECT_NO_THROW(job.checkNeededParams()) << method;
        }
    }
}

// Mask files on a small chunk: a readable one sets its camera's mask; a damaged one keeps the
// old mask of its camera and the run reports the failure.
TEST(CommandImportMasks, ADamagedMaskFileKeepsTheOldMask) {
    testing::ImportCommandScope scope;
    ScratchDirectory dir;
    const auto doc = testing::inDocument(sceneChunk());
    doc.chunk->frameAt(0)->setMasks(std::make_shared<Masks>());
    const auto camera = doc.chunk->frameAt(0)->cameras()[0];
    camera->setMask(mask_test::uniformMask(255), 0);
    const auto before = camera->mask(0);
    {
        std::ofstream out(dir / "damaged.png", std::ios::binary);
        out << "\x89PNG\r\n\x1a\n broken";
    }
    scope.dialogs->onChunk = [&](AbstractCommand& cmd, const std::shared_ptr<Chunk>&) {
        auto& masks = dynamic_cast<CommandImportMasks&>(cmd);
        masks.applyTo = MaskCommandBase::CurrentPhoto;
        masks.importTask.method = TaskImportMasks::File;
        masks.importTask.path = dir / "damaged.png";
        return true;
    };
    CommandImportMasks command(doc.chunk->cameras()[0]);
    EXPECT_FALSE(command.executeChunk(doc.chunk));
    ASSERT_EQ(scope.dialogs->errors.size(), 1u);
    EXPECT_NE(scope.dialogs->errors[0].find("Can't load image"), std::string::npos);
    EXPECT_EQ(camera->mask(0), before);
}

}  // namespace mask_commands_test
}  // namespace orb
