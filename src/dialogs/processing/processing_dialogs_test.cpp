/*
 * Tests the dialog layer through the installed command dialogs, with scripted dialogs lying below
 * it. One test drives a real dialog with clicks and checks what reaches the command; the other
 * checks that an unknown command, an error and a question pass through to the scripted dialogs.
 */
#include "dialogs/processing/processing_dialogs.h"

#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "commands/framework/command_types.h"
#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/analyze_photos_command.h"
#include "commands/processing/processing_commands.h"
#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "project/loading/workspace.h"

namespace orb {
namespace processing_dialogs_test {

using testing::press;

// Installs ProcessingDialogs over scripted dialogs for one test.
class ProcessingDialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        registerProcessingCommands();
        // The scripted dialogs go in first so that they become the layer's fallback, and the ones
        // they replace are kept for TearDown.
        previous = installCommandDialogs(scripted);
        EXPECT_EQ(installProcessingDialogs(nullptr), scripted);
        chunk = workspace->addChunk();
        chunk->addCamera();
        chunk->addCamera();
    }
    // Reinstalling the earlier dialogs takes away the tested layer and the scripted one together,
    // so neither reaches the next test.
    void TearDown() override { installCommandDialogs(previous); }

    // Declared first, so the scratch settings exist before the other members and are cleared after
    // those are gone.
    testing::DialogSettings settings;
    std::shared_ptr<testing::ScriptedDialogs> scripted =
        std::make_shared<testing::ScriptedDialogs>();
    std::shared_ptr<CommandDialogs> previous;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk;
};

TEST_F(ProcessingDialogsTest, AnalyzePhotosTakesTheScopeAndFramesOfItsDialog) {
    while (chunk->frameCount() < 3) {
        chunk->addFrame();
    }
    chunk->setCurrentFrame(1);
    CommandAnalyzePhotos command(KeySet{chunk->cameras().front()->key});
    // The steps are registered before configureChunk, because that call blocks in the modal dialog
    // until they have pressed Ok.
    testing::onNextModal("AnalyzePhotosDialog", [](QDialog& d) {
        auto* selection = d.findChild<QRadioButton*>("radioCamerasSelection");
        EXPECT_TRUE(selection->isChecked());  // the command was made for selected cameras
        QTest::mouseClick(d.findChild<QRadioButton*>("radioCamerasWorkspace"), Qt::LeftButton);
        QTest::mouseClick(d.findChild<QRadioButton*>("radioFrameCurrent"), Qt::LeftButton);
        press(d, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(command.configureChunk(chunk));
    EXPECT_TRUE(command.wholeWorkspace);
    EXPECT_TRUE(command.embeddedTask.cameras.empty());
    // Position 1 is the frame made current above; three frames make it differ from both the first
    // and the last.
    EXPECT_EQ(command.framePositions(), (std::set<std::uint64_t>{1}));
}

// A command no dialog of this library configures.
class UnhandledCommand : public AbstractCommand {};

TEST_F(ProcessingDialogsTest, OtherCommandsAndQuestionsGoToTheDialogsInstalledBefore) {
    UnhandledCommand other;
    // Asking with both answers shows that the result comes from the scripted dialogs and is not a
    // constant of the layer.
    scripted->acceptConfiguration = false;
    EXPECT_FALSE(commandDialogs().configureChunk(other, chunk));
    scripted->acceptConfiguration = true;
    EXPECT_TRUE(commandDialogs().configureChunk(other, chunk));
    commandDialogs().showError("boom");
    scripted->answers = {CommandDialogs::Yes};
    EXPECT_EQ(commandDialogs().ask("Sure?", false), CommandDialogs::Yes);
    EXPECT_EQ(scripted->errors, std::vector<std::string>{"boom"});
    EXPECT_EQ(scripted->questions, std::vector<std::string>{"Sure?"});
}

}  // namespace processing_dialogs_test
}  // namespace orb
