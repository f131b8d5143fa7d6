/*
 * Tests the photo alignment dialog on two levels: alone, with tasks supplied by the test, and
 * opened by its command, where the settings store comes into play. The direct tests show the
 * dialog, type and click as a user would, press OK and compare the tasks. The command tests
 * register an answer for the next modal dialog and then call configureChunk, which opens it. They
 * share the process-wide dialog provider, the settings and the application name, so each test puts
 * back what it replaces.
 */
#include "dialogs/processing/align_photos_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QLocale>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include "commands/processing/align_photos_command.h"
#include "dialogs/processing/processing_dialogs.h"
#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/default_locale.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "project/loading/workspace.h"

namespace orb {
namespace align_photos_dialog_test {

using testing::press;

// A chunk of two cameras; the first has a reference location when `located`.
std::shared_ptr<Chunk> twoCameraChunk(const std::shared_ptr<Workspace>& w, bool located) {
    std::shared_ptr<Chunk> chunk = w->addChunk();
    chunk->addCamera();
    chunk->addCamera();
    // Only the flag is set and the coordinates keep their defaults, as the dialog asks whether
    // there is a location and not where it is. One located camera out of two is enough for it.
    if (located) {
        CameraReference ref;
        ref.hasLocation = true;
        chunk->cameras().front()->setReference(ref);
    }
    return chunk;
}

// The limits are shown with English digit grouping, whatever default another test left.
class AlignPhotosDialogTest : public ::testing::Test {
  protected:
    testing::DialogSettings settings;
    const testing::DefaultLocale locale{QLocale(QLocale::English, QLocale::UnitedStates)};
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    TaskMatchPhotos match;
    TaskAlignCameras align;
};

TEST_F(AlignPhotosDialogTest, OkWritesWhatWasTypedAndChosen) {
    AlignPhotosDialog dialog(nullptr);
    // The chunk and both tasks are set before show(), because the show event copies them into the
    // widgets and looks for locations and masks.
    dialog.chunk = twoCameraChunk(workspace, true);
    dialog.matchTask = &match;
    dialog.alignTask = &align;
    dialog.show();
    auto* accuracy = dialog.findChild<QComboBox*>("comboAccuracy");
    auto* preselection = dialog.findChild<QComboBox*>("comboPreselection");
    auto* keypoints = dialog.findChild<QLineEdit*>("editKeypointLimit");
    auto* tiepoints = dialog.findChild<QLineEdit*>("editTiepointLimit");
    auto* mask = dialog.findChild<QCheckBox*>("checkFilterMask");
    auto* fitting = dialog.findChild<QCheckBox*>("checkAdaptiveFitting");
    EXPECT_EQ(accuracy->currentText(), "High");
    EXPECT_EQ(keypoints->text(), QLocale().toString(40000));
    EXPECT_FALSE(mask->isEnabled());  // no masks in the chunk
    // The advanced group starts unticked, so it is opened before keys and clicks are sent to the
    // fields inside it.
    dialog.findChild<QGroupBox*>("groupAdvanced")->setChecked(true);
    QTest::keyClick(accuracy, Qt::Key_Down);      // Medium
    QTest::keyClick(preselection, Qt::Key_Down);  // Generic
    QTest::keyClick(preselection, Qt::Key_Down);  // Reference (the chunk has a location)
    testing::typeInto(keypoints, "12345");
    // The tie point field is cleared to cover the rule that an empty limit is read as 0.
    testing::typeInto(tiepoints, "");
    // The box starts ticked from the task's default, so a single click turns the fitting off.
    QTest::mouseClick(fitting, Qt::LeftButton);
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // These are item data, not positions: one step down from "High" (1) is "Medium" (2), and two
    // steps down from "Disabled" (0) is "Reference" (2).
    EXPECT_EQ(match.downscale, 2);
    EXPECT_EQ(match.preselection, 2);
    EXPECT_EQ(match.keypointLimit, 12345);
    EXPECT_EQ(match.tiepointLimit, 0);  // an emptied limit hands over 0
    EXPECT_FALSE(match.filterMask);
    EXPECT_FALSE(align.adaptiveFitting);
}

TEST_F(AlignPhotosDialogTest, RefusalsSayWhyAndKeepTheDialogOpen) {
    struct Case {
        const char* keypoints;
        int preselectionSteps;  // Key_Down presses from "Disabled"
        const char* message;
    };
    // Each case breaks one rule and keeps the other, so the message shows which check refused. Two
    // steps down select reference preselection in a chunk without locations; with no steps the
    // preselection is harmless and the limit alone is at fault.
    const Case cases[] = {
        {"40000", 2, "Camera coordinates are not available"},
        {"2147483648", 0, "Invalid key point limit"},  // one above the largest int
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case has its own matching task, so what one refusal leaves in it cannot reach the
        // next case.
        TaskMatchPhotos task;
        AlignPhotosDialog dialog(nullptr);
        dialog.chunk = twoCameraChunk(workspace, false);
        dialog.matchTask = &task;
        dialog.alignTask = &align;
        dialog.show();
        auto* preselection = dialog.findChild<QComboBox*>("comboPreselection");
        for (int i = 0; i < c.preselectionSteps; ++i) {
            QTest::keyClick(preselection, Qt::Key_Down);
        }
        dialog.findChild<QGroupBox*>("groupAdvanced")->setChecked(true);
        testing::typeInto(dialog.findChild<QLineEdit*>("editKeypointLimit"), c.keypoints);
        // The catcher is in place before OK is pressed, since the warning comes up during that
        // press.
        testing::WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        // The wait keeps the event loop running before the warnings are counted.
        QTest::qWait(50);
        ASSERT_EQ(warnings.texts.size(), 1);
        EXPECT_EQ(warnings.texts.front(), c.message);
        EXPECT_TRUE(dialog.isVisible());
        // In the overflow case this shows that nothing was written: the task still has its default
        // of 40000. In the preselection case 40000 is also the number typed.
        EXPECT_EQ(task.keypointLimit, 40000);
    }
    {  // just inside the limit: the largest int is taken
        TaskMatchPhotos task;
        AlignPhotosDialog dialog(nullptr);
        dialog.chunk = twoCameraChunk(workspace, false);
        dialog.matchTask = &task;
        dialog.alignTask = &align;
        dialog.show();
        dialog.findChild<QGroupBox*>("groupAdvanced")->setChecked(true);
        testing::typeInto(dialog.findChild<QLineEdit*>("editKeypointLimit"), "2147483647");
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(task.keypointLimit, 2147483647);
    }
}

TEST_F(AlignPhotosDialogTest, TheCommandStoresTheSettingsOnOkOnly) {
    // Makes the commands open the real processing dialogs. The provider installed before is kept
    // and put back at the end, because it is shared by the whole process.
    const std::shared_ptr<CommandDialogs> previous = installProcessingDialogs(nullptr);
    const std::shared_ptr<Chunk> chunk = twoCameraChunk(workspace, false);
    {
        CommandAlignPhotos command;
        // The answer is registered before configureChunk is called, since that call does not
        // return until the modal dialog has been closed.
        testing::onNextModal("AlignPhotosDialog", [](QDialog& d) {
            QTest::keyClick(d.findChild<QComboBox*>("comboAccuracy"), Qt::Key_Down);
            press(d, QDialogButtonBox::Cancel);
        });
        EXPECT_FALSE(command.configureChunk(chunk));
        // Cancel must leave no key behind at all. Comparing values would not be enough, as a
        // stored default would look the same as no entry.
        EXPECT_FALSE(QSettings().contains("main/match_downscale"));
    }
    {
        // A new command starts from the settings again, so the accuracy changed in the cancelled
        // dialog does not count: one step down from "High" gives 2, not 4.
        CommandAlignPhotos command;
        testing::onNextModal("AlignPhotosDialog", [](QDialog& d) {
            QTest::keyClick(d.findChild<QComboBox*>("comboAccuracy"), Qt::Key_Down);
            press(d, QDialogButtonBox::Ok);
        });
        EXPECT_TRUE(command.configureChunk(chunk));
        EXPECT_EQ(command.matching.downscale, 2);
        EXPECT_EQ(QSettings().value("main/match_downscale").toInt(), 2);
    }
    installCommandDialogs(previous);
}

// As a person sees it: a first dialog shows the defaults of an empty store, the next one what OK
// stored, and so does one after a restart (the store read afresh from its file, as text).
TEST_F(AlignPhotosDialogTest, TheNextDialogAndTheNextStartShowWhatOkStored) {
    const std::shared_ptr<CommandDialogs> previous = installProcessingDialogs(nullptr);
    const std::shared_ptr<Chunk> chunk = twoCameraChunk(workspace, false);
    // Holds what the user reads, as text, so the comparison covers the locale formatting as well
    // as the stored numbers.
    struct Shown {
        QString accuracy;
        QString keypoints;
        QString tiepoints;
        bool fitting = false;
    };
    // Opens the dialog through a new command each time and returns what it showed at first. The
    // widgets are read before any of them is changed, so with `change` set the result still
    // describes the dialog as it opened.
    auto showAndAnswer = [&](bool change) {
        Shown shown;
        CommandAlignPhotos command;
        // Capturing `shown` by reference works because the handler runs inside configureChunk,
        // while the local is still alive.
        testing::onNextModal("AlignPhotosDialog", [&](QDialog& d) {
            shown.accuracy = d.findChild<QComboBox*>("comboAccuracy")->currentText();
            shown.keypoints = d.findChild<QLineEdit*>("editKeypointLimit")->text();
            shown.tiepoints = d.findChild<QLineEdit*>("editTiepointLimit")->text();
            shown.fitting = d.findChild<QCheckBox*>("checkAdaptiveFitting")->isChecked();
            if (change) {
                d.findChild<QGroupBox*>("groupAdvanced")->setChecked(true);
                QTest::keyClick(d.findChild<QComboBox*>("comboAccuracy"), Qt::Key_Down);
                testing::typeInto(d.findChild<QLineEdit*>("editKeypointLimit"), "25000");
                testing::typeInto(d.findChild<QLineEdit*>("editTiepointLimit"), "3000");
                QTest::mouseClick(d.findChild<QCheckBox*>("checkAdaptiveFitting"), Qt::LeftButton);
                press(d, QDialogButtonBox::Ok);
            } else {
                press(d, QDialogButtonBox::Cancel);
            }
        });
        (void)command.configureChunk(chunk);
        return shown;
    };
    const Shown first = showAndAnswer(true);
    EXPECT_EQ(first.accuracy, "High");
    EXPECT_EQ(first.keypoints, QLocale().toString(40000));
    EXPECT_EQ(first.tiepoints, QLocale().toString(4000));
    EXPECT_TRUE(first.fitting);
    // This dialog is cancelled, so it only looks at what the first OK stored and leaves the store
    // unchanged for the restart step.
    const Shown next = showAndAnswer(false);
    EXPECT_EQ(next.accuracy, "Medium");
    EXPECT_EQ(next.keypoints, QLocale().toString(25000));
    EXPECT_EQ(next.tiepoints, QLocale().toString(3000));
    EXPECT_FALSE(next.fitting);

    // The next start: the file's text in a store this process has not read.
    QSettings().sync();
    // The file can be read directly because the sync above has written pending changes to it.
    QFile file(QSettings().fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The raw text pins the stored form: the fitting flag is written as 0 and not as "false".
    EXPECT_TRUE(text.contains("match_downscale=2\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("align_adaptive_fitting=0\n")) << text.toStdString();
    // A default QSettings takes its file from the application name, so the new name leads to
    // another store, and values that Qt holds in memory for the first one cannot answer for the
    // file.
    QCoreApplication::setApplicationName("ProcessingDialogsTestRestarted");
    {
        // The inner scope closes the copy, and so flushes it, before the next dialog reads the
        // settings.
        QFile restarted(QSettings().fileName());
        ASSERT_TRUE(restarted.open(QIODevice::WriteOnly));
        restarted.write(text);
    }
    const Shown afterRestart = showAndAnswer(false);
    EXPECT_EQ(afterRestart.accuracy, "Medium");
    EXPECT_EQ(afterRestart.keypoints, QLocale().toString(25000));
    EXPECT_FALSE(afterRestart.fitting);
    // Cleared while the second name is still set; after the name is restored, QSettings() would
    // mean the first store again.
    QSettings().clear();
    QCoreApplication::setApplicationName("ProcessingDialogsTest");
    installCommandDialogs(previous);
}

}  // namespace align_photos_dialog_test
}  // namespace orb
