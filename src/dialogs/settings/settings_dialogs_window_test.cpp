/*
 * Drives the dialogs through the installed command seam, as the running program reaches them,
 * instead of calling a dialogs object directly. The fixture installs a recorder first and the
 * settings dialogs on top of it, so whatever the latter do not handle shows up in the recorder's
 * counters. A test queues the person's actions, makes the command ask, and then reads the
 * command's fields. The tear-down puts back the dialogs that were there before both.
 */
#include "dialogs/settings/settings_dialogs.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <memory>

#include "commands/framework/command_rows.h"
#include "commands/import/import_commands.h"
#include "commands/import/marker_commands.h"
#include "commands/import/optimize_cameras_command.h"
#include "commands/processing/point_class_commands.h"
#include "commands/processing/processing_commands.h"
#include "commands/processing/processing_commands_more.h"
#include "commands/processing/run_script_command.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/settings/testing/settings_test_support.h"
#include "document/model/chunk.h"
#include "project/loading/workspace.h"

// The settings dialogs behind the command seam as a person meets them: the command asks, the
// dialog opens over the window, the person types and presses OK or Cancel, and the command's
// fields carry the answer; commands of other libraries reach the dialogs installed before.

namespace orb {
namespace settings_dialogs_window_test {

// What the dialogs installed before were asked.
struct RecordingDialogs : CommandDialogs {
    // Chunk and document questions are counted apart, so a test can tell which of the two routes
    // was passed on.
    int chunkCalls = 0;
    int documentCalls = 0;
    bool configureChunk(AbstractCommand&, const std::shared_ptr<Chunk>&) override {
        ++chunkCalls;
        return true;
    }
    bool configureDocument(AbstractCommand&, const std::shared_ptr<Workspace>&) override {
        ++documentCalls;
        return true;
    }
};

class SettingsDialogsTest : public ::testing::Test {
  protected:
    // The order matters: the application has to exist before the widget is created, and the
    // recorder has to be installed before the settings dialogs, because these take the dialogs
    // installed at that moment as their fallback.
    void SetUp() override {
        testing::ensureSettingsApplication();
        // Starts from empty settings, so that values stored by an earlier test do not show up in a
        // dialog's fields.
        testing::clearSettings();
        shellScope = std::make_unique<testing::ShellScope>();
        shell = shellScope->shell.get();
        registerProcessingCommands();
        registerMoreProcessingCommands();
        registerImportCommands();
        recording = std::make_shared<RecordingDialogs>();
        // Keeps what was installed before the recorder, which lets a single call in the tear-down
        // undo both installations.
        previous = installCommandDialogs(recording);
        window = std::make_unique<QWidget>();
        dialogs = installSettingsDialogs(window.get());
    }
    void TearDown() override {
        (void)installCommandDialogs(previous);
        shellScope.reset();
    }

    // Members are destroyed in reverse order, so the window, declared first, goes after the
    // dialogs that were given it as parent.
    std::unique_ptr<QWidget> window;
    std::unique_ptr<testing::ShellScope> shellScope;
    // Borrowed from the shell scope, and no longer valid once the tear-down has reset that scope.
    testing::FakeShell* shell = nullptr;
    std::shared_ptr<RecordingDialogs> recording;
    std::shared_ptr<CommandDialogs> previous;
    std::shared_ptr<SettingsDialogs> dialogs;
};

// Installed, the dialogs are provided under the names their commands' rows give them.
TEST_F(SettingsDialogsTest, TheDialogsAreProvidedUnderTheirCommandsRowsNames) {
    const int optimize = CommandOptimizeCameras().type();
    const int reset = CommandResetPointClasses().type();
    // Among them (the chunk commands' dialogs are checked in settings_dialogs_test).
    for (const int type : {optimize, reset, int(CommandRunScript::kType)}) {
        EXPECT_TRUE(commandDialogProvided(findCommandRow(type)->dialog)) << type;
    }
    // The recorder is the direct fallback, which the forwarding checked in the last test depends
    // on.
    EXPECT_EQ(dialogs->next(), recording);
}

// One command goes through both rounds. Cancel comes first, while the path is still empty, so any
// write made by a cancelled dialog would show.
TEST_F(SettingsDialogsTest, RunScriptTakesThePathTypedAndACancelKeepsTheCommand) {
    CommandRunScript command;
    auto workspace = std::make_shared<Workspace>();
    testing::onNextModal("RunScriptDialog",
                         [](QDialog& d) { testing::press(d, QDialogButtonBox::Cancel); });
    EXPECT_FALSE(commandDialogs().configureDocument(command, workspace));
    EXPECT_TRUE(command.scriptPath().empty());
    testing::onNextModal("RunScriptDialog", [](QDialog& d) {
        d.findChild<QLineEdit*>("editPath")->setText("/scripts/job.py");
        d.findChild<QLineEdit*>("editArgs")->setText("--fast");
        testing::press(d, QDialogButtonBox::Ok);
    });
    EXPECT_TRUE(commandDialogs().configureDocument(command, workspace));
    EXPECT_EQ(command.scriptPath(), "/scripts/job.py");
    EXPECT_EQ(command.arguments(), "--fast");
    // Neither round may be passed on, not even the cancelled one.
    EXPECT_EQ(recording->documentCalls, 0);
}

// Two questions follow one another, the options and then the file, and a refusal of either makes
// configure() give false.
TEST_F(SettingsDialogsTest, PrintMarkersAsksTheOptionsThenTheFile) {
    struct Case {
        const char* named;
        QDialogButtonBox::StandardButton button;
        QString file;  // the save dialog's answer
        bool configured;
    };
    // The first case has a file ready although its dialog is cancelled, so an empty path shows
    // that the answer was not taken. The second uses a null string, which stands for a cancelled
    // save dialog.
    const Case cases[] = {
        {"cancelled dialog", QDialogButtonBox::Cancel, "/out/never.pdf", false},
        {"cancelled file", QDialogButtonBox::Ok, QString(), false},
        {"both answered", QDialogButtonBox::Ok, "/out/targets.pdf", true},
    };
    for (const Case& c : cases) {
        // A new command for each case, so the path starts out empty and no radius is carried over.
        CommandPrintMarkers command;
        shell->chosenFile = c.file;
        testing::onNextModal("PrintMarkersDialog", [&c](QDialog& d) {
            d.findChild<QLineEdit*>("editRadius")->setText("7.5");
            testing::press(d, c.button);
        });
        EXPECT_EQ(command.configure(), c.configured) << c.named;
        EXPECT_EQ(command.params.path, c.configured ? c.file.toStdString() : std::string())
            << c.named;
        // The radius is checked after a cancelled file too: options accepted in the first dialog
        // stay in the command even though nothing gets printed.
        if (c.button == QDialogButtonBox::Ok) {
            EXPECT_FLOAT_EQ(command.params.targetRadius, 7.5f) << c.named;
        }
    }
    EXPECT_EQ(recording->documentCalls, 0);
}

TEST_F(SettingsDialogsTest, ResetClassesAndOptimizeOpenTheirDialogsOthersGoOn) {
    // The workspace is only a temporary here; the test itself holds on to the chunk alone.
    auto chunk = std::make_shared<Workspace>()->addChunk();
    CommandResetPointClasses reset;
    reset.classes = {2};
    testing::onNextModal("ResetClassesDialog",
                         [](QDialog& d) { testing::press(d, QDialogButtonBox::Cancel); });
    EXPECT_FALSE(commandDialogs().configureChunk(reset, chunk));
    EXPECT_EQ(reset.classes, std::set<int>{2});
    CommandOptimizeCameras optimize;
    // Accepts without pressing a button or editing a field: the point is that the dialog opens and
    // its acceptance comes back as true.
    testing::onNextModal("OptimizeCamerasDialog", [](QDialog& d) { d.accept(); });
    EXPECT_TRUE(commandDialogs().configureChunk(optimize, chunk));
    CommandAssignPointClass other;  // its dialog lives elsewhere
    EXPECT_TRUE(commandDialogs().configureChunk(other, chunk));
    // Exactly one call, from the last command; the reset and the optimisation before it were
    // answered without the recorder.
    EXPECT_EQ(recording->chunkCalls, 1);
}

}  // namespace settings_dialogs_window_test
}  // namespace orb
