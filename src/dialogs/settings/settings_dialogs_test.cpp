/*
 * Runs the settings dialogs for real against a chunk of four frames and checks what comes back.
 * Each test builds its own Dispatch, queues a script with onNextModal and then calls a configure
 * step, which blocks in the modal dialog while the script types and presses a button. After the
 * call the test reads the command's fields, and where it matters the counters of the recording
 * fallback. The script has to be queued before the call, since nothing after the call runs until
 * the dialog has closed. Several tests open the dialog twice on one command, so the second round
 * starts from the answers of the first.
 */
#include "dialogs/settings/settings_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "commands/framework/command_rows.h"
#include "commands/framework/command_types.h"
#include "commands/import/import_commands.h"
#include "commands/import/optimize_cameras_command.h"
#include "commands/import/shapes_import_command.h"
#include "commands/processing/chunk_commands.h"
#include "commands/processing/marker_commands.h"
#include "commands/processing/model_edit_commands.h"
#include "commands/processing/photo_relocation.h"
#include "commands/processing/point_class_commands.h"
#include "commands/processing/point_selection_commands.h"
#include "commands/processing/processing_commands.h"
#include "commands/processing/processing_commands_more.h"
#include "commands/processing/reset_masks_command.h"
#include "commands/processing/run_script_command.h"
#include "commands/processing/undistort_photos_command.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/settings/color_edit.h"
#include "dialogs/settings/testing/settings_test_support.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/test_scratch_directory.h"

// The dispatch of the settings dialogs: a command's configure step reaches its real dialog,
// which is answered as a person would (fields typed, OK or Cancel), and the command's fields
// carry the answer; what these dialogs do not handle goes to the dialogs installed before.

namespace orb {
namespace settings_dialogs_test {

// The dialogs installed before: records what reaches them.
class RecordingDialogs : public CommandDialogs {
  public:
    // Answers true like an accepted dialog, so the return value alone does not show who answered;
    // the counter does. Tests that expect no forwarding check that it is still 0.
    bool configureChunk(AbstractCommand&, const std::shared_ptr<Chunk>&) override {
        ++configured;
        return true;
    }
    // Errors are kept rather than shown, so that a test can demand that none were raised.
    void showError(const std::string& message) override { errors.push_back(message); }
    int configured = 0;
    std::vector<std::string> errors;
};

// What the tests work on: settings dialogs with no parent window over a recording fallback, and a
// chunk. The member order matters, since C++ initialises members in the order they are declared:
// `fallback` has to exist before it is handed to `dialogs`, and the shell scope is in place before
// both.
struct Dispatch {
    Dispatch() : fallback(std::make_shared<RecordingDialogs>()), dialogs(nullptr, fallback) {
        chunk = Chunk::create();
        // Counts up to four instead of adding four, so the total is right whatever number of
        // frames a fresh chunk starts with. The frame numbers typed in the tests depend on it: 1
        // to 4 exist, 0 and 9 do not.
        while (chunk->frameCount() < 4) {
            chunk->addFrame();
        }
    }
    testing::ShellScope shell;
    std::shared_ptr<RecordingDialogs> fallback;
    SettingsDialogs dialogs;
    std::shared_ptr<Chunk> chunk;
};

// Checks both sides of the dispatch: nine commands are claimed under the dialog name of their row,
// and a tenth falls through to the fallback.
TEST(SettingsDialogs, HandlesItsChunkCommandsAndPassesOthersOn) {
    Dispatch d;
    // The rows looked up below come from these registrations; without them findCommandRow would
    // have nothing to find for these commands.
    registerProcessingCommands();
    registerMoreProcessingCommands();
    registerImportCommands();
    CommandResetMasks masks;
    CommandSelectPointsMasks byMasks;
    CommandSelectPointsColor byColor;
    CommandSmoothModel smooth;
    CommandSplitChunk split;
    CommandThinPoints thin;
    CommandTrackMarkers track;
    CommandUndistortPhotos undistort;
    CommandOptimizeCameras optimize;
    // The list is spelled out as base class pointers because the nine commands have different
    // types, from which no common element type could be deduced.
    for (const AbstractCommand* c : std::initializer_list<const AbstractCommand*>{
             &masks, &byMasks, &byColor, &smooth, &split, &thin, &track, &undistort, &optimize}) {
        EXPECT_TRUE(d.dialogs.handles(*c)) << c->type();
        // Each under the name its command's row gives it.
        const CommandRow* row = findCommandRow(c->type());
        // An assertion rather than an expectation, since the row is dereferenced in the next
        // check.
        ASSERT_NE(row, nullptr) << c->type();
        const std::vector<std::string> names = d.dialogs.dialogNames();
        EXPECT_NE(std::find(names.begin(), names.end(), row->dialog), names.end()) << row->dialog;
    }
    CommandResetRegion other;
    EXPECT_FALSE(d.dialogs.handles(other));
    // Calling configure on an unclaimed command shows the forwarding itself: the true comes from
    // the fallback, whose counter goes from 0 to 1.
    EXPECT_TRUE(d.dialogs.configureChunk(other, d.chunk));
    EXPECT_EQ(d.fallback->configured, 1);
}

// Frames are typed counting from 1 and stored counting from 0, so 2 and 3 become 1 and 2. The
// second round sends an empty start, which has to leave those stored values alone.
TEST(SettingsDialogs, SplitTakesTypedFramesAndRefusesOnesThatAreNoNumber) {
    Dispatch d;
    CommandSplitChunk split;
    // Start values that differ from the expected answer, so the checks cannot pass on fields that
    // were never written.
    split.firstFrame = 0;
    split.lastFrame = 3;
    testing::onNextModal([](QDialog& dialog) {
        testing::typeInto(dialog, "editFrameStart", "2");
        testing::typeInto(dialog, "editFrameEnd", "3");
        testing::press(dialog, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(d.dialogs.configureChunk(split, d.chunk));
    EXPECT_EQ(split.firstFrame, 1u);
    EXPECT_EQ(split.lastFrame, 2u);

    // Refused in the dialog, naming the field and the text; cancelled, nothing changes.
    testing::onNextModal([](QDialog& dialog) {
        testing::typeInto(dialog, "editFrameStart", "");
        testing::press(dialog, QDialogButtonBox::Ok);
        // OK on a bad field must not close the dialog. The Cancel that follows is what ends the
        // modal call, which would otherwise go on waiting.
        EXPECT_TRUE(dialog.isVisible());
        testing::press(dialog, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(d.dialogs.configureChunk(split, d.chunk));
    // Compares the whole list, so it also shows that the accepted first round raised no warning
    // and that the refused one raised exactly one.
    EXPECT_EQ(
        d.shell.shell->warnings,
        std::vector<QString>{"Starting frame: \"\" is not a whole number from 1 to 2147483647."});
    EXPECT_EQ(split.firstFrame, 1u);  // unchanged
}

// Shapes from a file that names no system: the projection dialog opens on the chunk's system
// with local systems offered; Cancel imports nothing, OK gives the shapes the system chosen.
TEST(SettingsDialogs, ShapesWithoutASystemAskItInTheProjectionDialog) {
    Dispatch d;
    // The command finds its dialogs by itself when it runs, so these have to be installed rather
    // than called directly. The dialogs that were installed are kept and put back at the end of
    // the test.
    const std::shared_ptr<CommandDialogs> before =
        installCommandDialogs(std::make_shared<SettingsDialogs>(nullptr, d.fallback));
    ScratchDirectory dir;
    CommandImportShapes command;
    // A minimal DXF drawing with a single point at 1, 2, 3 on layer 0. It has no header section
    // and nothing in it names a coordinate system, which is what makes the import ask.
    command.importTask.path =
        dir.write("point.dxf",
                  "0\nSECTION\n2\nENTITIES\n0\nPOINT\n8\n0\n10\n1.0\n20\n2.0\n30\n3.0\n"
                  "0\nENDSEC\n0\nEOF\n");
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    // The chunk's system has to be set before the import runs, because the dialog is expected to
    // open on it.
    d.chunk->setCrs(utm);
    struct Case {
        QDialogButtonBox::StandardButton button;
        bool imported;
    };
    // Cancel goes first on purpose: the frame has no shapes yet, so finding none afterwards proves
    // that nothing was imported. After an accepted import the same check would say nothing.
    for (const Case& c :
         {Case{QDialogButtonBox::Cancel, false}, Case{QDialogButtonBox::Ok, true}}) {
        QString shown;
        bool offersLocal = false;
        // The script captures by reference to carry the dialog's name and the local system flag
        // out to the checks below. Both are declared inside the loop, so each round has to find
        // them anew.
        testing::onNextModal([&](QDialog& dialog) {
            shown = dialog.objectName();
            auto* combo = dialog.findChild<QComboBox*>("comboCoordinates");
            ASSERT_NE(combo, nullptr);
            for (int i = 0; i < combo->count(); ++i) {
                offersLocal = offersLocal || combo->itemText(i).contains("Local");
            }
            EXPECT_EQ(combo->currentText(), "WGS 84 / UTM zone 33N");
            testing::press(dialog, c.button);
        });
        EXPECT_EQ(command.runLocalChunk(d.chunk), c.imported);
        EXPECT_EQ(shown, "ProjectionDialog");
        EXPECT_TRUE(offersLocal);
        EXPECT_EQ(d.chunk->currentFrame()->hasShapes(), c.imported);
    }
    ASSERT_TRUE(d.chunk->currentFrame()->shapes());
    // OK was pressed without touching the combo box, so the shapes must carry the system it opened
    // on, the chunk's own.
    EXPECT_EQ(d.chunk->currentFrame()->shapes()->crs().horizontal.authority,
              utm.horizontal.authority);
    // Neither the cancelled nor the accepted import may reach the fallback, be it as a question or
    // as an error message.
    EXPECT_EQ(d.fallback->configured, 0);
    EXPECT_TRUE(d.fallback->errors.empty());
    (void)installCommandDialogs(before);
}

TEST(SettingsDialogs, SmoothingFramesComeBackAndAnEmptyChoiceCancels) {
    Dispatch d;
    CommandSmoothModel smooth;
    testing::onNextModal([](QDialog& dialog) {
        // Clicks near the top left corner, where the radio button draws its indicator. The default
        // is the middle of the widget, which can lie beyond the label when the layout stretches
        // the button, and a click there would not check it.
        QTest::mouseClick(dialog.findChild<QRadioButton*>("radioFrameRange"), Qt::LeftButton, {},
                          QPoint(6, 6));
        testing::typeInto(dialog, "editFrameRange", "2,4");
        testing::press(dialog, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(d.dialogs.configureChunk(smooth, d.chunk));
    // The typed 2 and 4 are stored as 1 and 3, counted from 0.
    EXPECT_EQ(smooth.framesChosen, (std::set<std::uint64_t>{1, 3}));

    // Frames outside the chunk leave nothing: an empty set would mean every frame.
    testing::onNextModal([](QDialog& dialog) {
        QTest::mouseClick(dialog.findChild<QRadioButton*>("radioFrameRange"), Qt::LeftButton, {},
                          QPoint(6, 6));
        testing::typeInto(dialog, "editFrameRange", "0,9");
        testing::press(dialog, QDialogButtonBox::Ok);
    });
    EXPECT_FALSE(d.dialogs.configureChunk(smooth, d.chunk));
    // The refused round keeps the set of the accepted one; an emptied set here would turn the
    // cancel into a choice of all frames.
    EXPECT_EQ(smooth.framesChosen, (std::set<std::uint64_t>{1, 3}));
}

// Picks the same colour twice, first with Cancel and then with OK, to show that the pick reaches
// the command only with OK.
TEST(SettingsDialogs, CancelledColourDialogTakesThePickedColourBack) {
    Dispatch d;
    // Replaces the colour picker by a function that answers at once, so no second modal dialog
    // opens inside the first. It is set on the class and not on one widget, hence the reset at the
    // end of the test.
    ColorEdit::setChooser([](const QColor&) { return QColor(10, 20, 30); });
    CommandSelectPointsColor color;
    color.select().color = 0x0000ff;
    testing::onNextModal([](QDialog& dialog) {
        QTest::mouseClick(dialog.findChild<QPushButton*>("buttonColor"), Qt::LeftButton);
        testing::press(dialog, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(d.dialogs.configureChunk(color, d.chunk));
    EXPECT_EQ(color.select().color, 0x0000ff);
    testing::onNextModal([](QDialog& dialog) {
        QTest::mouseClick(dialog.findChild<QPushButton*>("buttonColor"), Qt::LeftButton);
        testing::press(dialog, QDialogButtonBox::Ok);
    });
    EXPECT_TRUE(d.dialogs.configureChunk(color, d.chunk));
    // The colour is packed with red in the lowest byte: 10, 20, 30 are 0x0a, 0x14, 0x1e, which
    // gives 0x1e140a. By the same rule the starting 0x0000ff is pure red.
    EXPECT_EQ(color.select().color, 0x1e140a);
    ColorEdit::setChooser(nullptr);
}

// Three commands in a row on one chunk: a typed limit, a cancelled frame range and a photo scope
// with a file name template.
TEST(SettingsDialogs, ThinTrackAndUndistortCarryTheirAnswers) {
    Dispatch d;
    CommandThinPoints thin;
    testing::onNextModal([](QDialog& dialog) {
        testing::typeInto(dialog, "editTiepointLimit", "400");
        testing::press(dialog, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(d.dialogs.configureChunk(thin, d.chunk));
    EXPECT_EQ(thin.tiepointLimit, 400);

    CommandTrackMarkers track;
    track.track().frameStart = 1;
    track.track().frameEnd = 3;
    testing::onNextModal([](QDialog& dialog) {
        testing::typeInto(dialog, "editFrameEnd", "3");
        testing::press(dialog, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(d.dialogs.configureChunk(track, d.chunk));
    // The range set before the dialog opened survives Cancel, although its end field was edited.
    EXPECT_EQ(track.track().frameEnd, 3);

    CommandUndistortPhotos undistort;
    undistort.fileTemplate = "{filename}.{fileext}";
    testing::onNextModal([](QDialog& dialog) {
        QTest::mouseClick(dialog.findChild<QRadioButton*>("radioCamerasWorkspace"), Qt::LeftButton,
                          {}, QPoint(6, 6));
        testing::typeInto(dialog, "editTemplate", "{filename}_u.tif");
        testing::press(dialog, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(d.dialogs.configureChunk(undistort, d.chunk));
    EXPECT_EQ(undistort.applyTo, EntireWorkspacePhotos);
    EXPECT_EQ(undistort.fileTemplate, "{filename}_u.tif");
    // With no frame choice made in the dialog the set still comes back filled, with the four
    // frames of the chunk spelled out as 0 to 3 rather than left empty.
    EXPECT_EQ(undistort.framesChosen, (std::set<std::uint64_t>{0, 1, 2, 3}));
}

// The photo relocation's dialog: its camera scope and frames come back into the relocation; a
// selection makes "Selected cameras" the offer, and a cancel leaves the relocation as it was.
TEST(SettingsDialogs, RelocationTakesTheScopeAndFramesOfItsDialog) {
    Dispatch d;
    PhotoRelocation relocation(nullptr);
    EXPECT_TRUE(Dispatch().dialogs.handles(relocation));
    // One selected camera is enough for the dialog to open on the selection scope, so the first
    // round only has to press OK.
    relocation.selection = {4};
    testing::onNextModal([](QDialog& dialog) {
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("radioCamerasSelection")->isChecked());
        testing::press(dialog, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(d.dialogs.configureChunk(relocation, d.chunk));
    EXPECT_EQ(relocation.applyTo, PhotoRelocation::SelectedCameras);

    testing::onNextModal([](QDialog& dialog) {
        QTest::mouseClick(dialog.findChild<QRadioButton*>("radioCamerasAll"), Qt::LeftButton, {},
                          QPoint(6, 6));
        QTest::mouseClick(dialog.findChild<QRadioButton*>("radioFrameRange"), Qt::LeftButton, {},
                          QPoint(6, 6));
        testing::typeInto(dialog, "editFrameRange", "2,4");
        testing::press(dialog, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(d.dialogs.configureChunk(relocation, d.chunk));
    EXPECT_EQ(relocation.applyTo, PhotoRelocation::AllCameras);
    EXPECT_EQ(relocation.framesChosen, (std::set<std::uint64_t>{1, 3}));

    testing::onNextModal([](QDialog& dialog) {
        QTest::mouseClick(dialog.findChild<QRadioButton*>("radioCamerasWorkspace"), Qt::LeftButton,
                          {}, QPoint(6, 6));
        testing::press(dialog, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(d.dialogs.configureChunk(relocation, d.chunk));
    // Compared with the answers of the second round, not with defaults: the cancelled switch to
    // the workspace scope must not disturb what was accepted before.
    EXPECT_EQ(relocation.applyTo, PhotoRelocation::AllCameras);
    EXPECT_EQ(relocation.framesChosen, (std::set<std::uint64_t>{1, 3}));
    EXPECT_EQ(d.fallback->configured, 0);
}

}  // namespace settings_dialogs_test
}  // namespace orb
