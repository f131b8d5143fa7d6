/*
 * Checks that the values held in a dialog's members or its task reach the form in display terms,
 * and that OK either writes them back or refuses the text and leaves them alone. Tests with a
 * table of cases build a fresh dialog for each case, so no form state carries over. runAccepted
 * and runRefused share one sequence: show, wait, edit, press OK. Each test first makes a
 * ShellScope, whose list of warnings runRefused empties beforehand and returns afterwards.
 * Refusals are compared as whole lists, so a second warning fails a test just as a missing one
 * does.
 */
#include "dialogs/settings/small_option_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/settings/testing/settings_test_support.h"
#include "document/model/chunk.h"
#include "tasks/editing_tasks.h"

// The six option dialogs as a person uses them: shown from their members, edited with the
// keyboard and the mouse, accepted with OK; the members read back.

namespace orb {
namespace small_option_dialogs_test {

// Frames are added until the count is reached, so the result does not depend on how many a new
// chunk starts with. `current` is an index from 0: framesChunk(4, 2) makes the third of four
// frames current.
std::shared_ptr<Chunk> framesChunk(std::size_t frames, std::size_t current = 0) {
    auto chunk = Chunk::create();
    while (chunk->frameCount() < frames) {
        chunk->addFrame();
    }
    chunk->setCurrentFrame(current);
    return chunk;
}

// Finds a child by both type and object name, so a renamed widget and one of another class fail
// alike. ASSERT macros work only in functions returning void, so a miss is recorded with its name
// and null still goes back to the caller.
template <class T>
T* widget(QWidget* dialog, const char* name) {
    T* w = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Shows the dialog, lets `edit` act on it, presses OK; true when it closed accepted.
template <class D, class F>
bool runAccepted(D& dialog, F edit) {
    // show() returns at once, unlike exec(), which lets the test act on the open form from its own
    // code.
    dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    edit();
    testing::press(dialog, QDialogButtonBox::Ok);
    // Both halves matter: a refused OK leaves the dialog visible, and a dialog closed in another
    // way is hidden without the Accepted result.
    return dialog.result() == QDialog::Accepted && !dialog.isVisible();
}

// Shows the dialog, lets `edit` act on it, presses OK; the warnings it gave, the dialog still
// open (and then closed with Cancel).
template <class D, class F>
std::vector<QString> runRefused(testing::ShellScope& shell, D& dialog, F edit) {
    // The shell outlives the dialogs of a looping test, so warnings from an earlier case would
    // otherwise be counted against this one.
    shell.shell->warnings.clear();
    dialog.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    edit();
    testing::press(dialog, QDialogButtonBox::Ok);
    // Staying open is half of a refusal: the person keeps the typed text and can correct it. The
    // warnings returned below are the other half.
    EXPECT_TRUE(dialog.isVisible());
    // Cancel also puts the dialog through its closing path, so the callers' checks of unchanged
    // members cover both the refused OK and the Cancel after it.
    testing::press(dialog, QDialogButtonBox::Cancel);
    return shell.shell->warnings;
}

// Frame ranges are typed counting from 1 and come back as indexes from 0. With four frames,
// "1,3-5" gives 0, 2 and 3, and frame 5 is dropped because the chunk has no such frame. "0,9"
// names no existing frame and is still accepted, with an empty set.
TEST(SmoothModelDialog, PassesAndFramesComeBackFromTheForm) {
    testing::ShellScope shell;
    const struct {
        const char* radio;  // null: leave "All frames"
        QString range;
        std::set<std::size_t> frames;
    } cases[] = {
        {nullptr, "", {0, 1, 2, 3}},
        {"radioFrameCurrent", "", {2}},
        {"radioFrameRange", "1,3-5", {0, 2, 3}},
        {"radioFrameRange", "0,9", {}},
    };
    for (const auto& c : cases) {
        // The current frame is index 2, not the default 0, so "radioFrameCurrent" returning {2}
        // cannot be mistaken for a fallback to the first frame.
        auto chunk = framesChunk(4, 2);
        TaskSmoothModel task;
        task.passes = 7;
        SmoothModelDialog dialog;
        dialog.task = &task;
        dialog.chunk = chunk.get();
        ASSERT_TRUE(runAccepted(dialog, [&] {
            EXPECT_EQ(widget<QSpinBox>(&dialog, "spinSmoothPasses")->value(), 7);
            // The range edit is disabled until its radio button is chosen, so the click has to
            // come before the typing.
            EXPECT_FALSE(widget<QLineEdit>(&dialog, "editFrameRange")->isEnabled());
            if (c.radio != nullptr) {
                testing::click(dialog, c.radio);
            }
            if (!c.range.isEmpty()) {
                EXPECT_TRUE(widget<QLineEdit>(&dialog, "editFrameRange")->isEnabled());
                testing::typeInto(dialog, "editFrameRange", c.range);
            }
            auto* spin = widget<QSpinBox>(&dialog, "spinSmoothPasses");
            spin->setFocus();
            // One step up from the 7 loaded out of the task must give 8 after OK. This covers both
            // directions, since a form that ignored the stored 7 would end on another number.
            QTest::keyClick(spin, Qt::Key_Up);
        }));
        EXPECT_EQ(task.passes, 8);
        EXPECT_EQ(dialog.frames, c.frames) << c.range.toStdString();
    }
}

// With a single frame there is nothing to choose, so the box is hidden, yet the dialog must still
// report frame 0 rather than an empty set.
TEST(SmoothModelDialog, OneFrameHidesTheFramesBoxAndShrinks) {
    testing::ShellScope shell;
    auto chunk = framesChunk(1);
    TaskSmoothModel task;
    SmoothModelDialog dialog;
    dialog.task = &task;
    dialog.chunk = chunk.get();
    ASSERT_TRUE(runAccepted(dialog, [&] {
        EXPECT_FALSE(widget<QGroupBox>(&dialog, "groupFrames")->isVisible());
        // Hiding the box is not enough: its room has to go as well, which shows in the dialog's
        // height.
        EXPECT_LT(dialog.height(), 213);
    }));
    EXPECT_EQ(dialog.frames, (std::set<std::size_t>{0}));
}

// The members count frames from 0 and the form from 1, so 0 and 4 are shown as "1" and "5", and
// typing "2" and "3" stores 1 and 2. The untouched case proves that a plain OK does not shift the
// range.
TEST(SplitChunkDialog, FramesShownFromOneAndReadBackFromZero) {
    testing::ShellScope shell;
    const struct {
        QString start, end;
        std::int64_t frameStart, frameEnd;
    } cases[] = {
        {"", "", 0, 4},  // untouched: 1 and 5 shown
        {"2", "3", 1, 2},
        {"1", "2147483647", 0, 2147483646},  // the last frame number a task's index holds
    };
    for (const auto& c : cases) {
        SplitChunkDialog dialog;
        dialog.frameStart = 0;
        dialog.frameEnd = 4;
        ASSERT_TRUE(runAccepted(dialog, [&] {
            EXPECT_EQ(widget<QLineEdit>(&dialog, "editFrameStart")->text(), "1");
            EXPECT_EQ(widget<QLineEdit>(&dialog, "editFrameEnd")->text(), "5");
            // `end` alone decides whether anything is typed, so a case fills in both texts or
            // neither.
            if (!c.end.isEmpty()) {
                testing::typeInto(dialog, "editFrameStart", c.start);
                testing::typeInto(dialog, "editFrameEnd", c.end);
            }
        }));
        EXPECT_EQ(dialog.frameStart, c.frameStart);
        EXPECT_EQ(dialog.frameEnd, c.frameEnd);
    }
}

// A frame typed is a whole frame number or refused naming the field and the text: "x" once
// became frame 0 (-1 as an index), which Track Markers took for the first frame unseen.
TEST(FrameRangeDialogs, RefuseFrameTextThatIsNoFrameNumber) {
    testing::ShellScope shell;
    const QString range = " is not a whole number from 1 to 2147483647.";
    const struct {
        const char* edit;
        QString text;
        QString refusal;
    } cases[] = {
        {"editFrameStart", "", "Starting frame: \"\"" + range},
        {"editFrameStart", "x", "Starting frame: \"x\"" + range},
        {"editFrameStart", "0", "Starting frame: \"0\"" + range},
        {"editFrameStart", "2.5", "Starting frame: \"2.5\"" + range},
        {"editFrameEnd", "3rd", "Ending frame: \"3rd\"" + range},
        {"editFrameEnd", "2147483648", "Ending frame: \"2147483648\"" + range},
        {"editFrameEnd", "-1", "Ending frame: \"-1\"" + range},
    };
    // One table serves both dialogs because they share the edit names and the wording of the
    // refusal. Each case spoils one field and leaves the other with its valid stored number, so
    // exactly one warning is expected.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.edit) + " = \"" + c.text.toStdString() + "\"");
        SplitChunkDialog split;
        split.frameStart = 0;
        split.frameEnd = 4;
        EXPECT_EQ(runRefused(shell, split, [&] { testing::typeInto(split, c.edit, c.text); }),
                  std::vector<QString>{c.refusal});
        // A refused OK must not store half a range: the valid field stays unwritten too.
        EXPECT_EQ(split.frameStart, 0);
        EXPECT_EQ(split.frameEnd, 4);
        TaskTrackMarkers task;
        task.frameStart = 2;
        task.frameEnd = 9;
        TrackMarkersDialog track;
        track.task = &task;
        // This dialog writes to a task instead of its own members, so the unchanged values are
        // looked for there.
        EXPECT_EQ(runRefused(shell, track, [&] { testing::typeInto(track, c.edit, c.text); }),
                  std::vector<QString>{c.refusal});
        EXPECT_EQ(task.frameStart, 2);
        EXPECT_EQ(task.frameEnd, 9);
    }
}

TEST(TrackMarkersDialog, WritesTheTasksFrameRange) {
    testing::ShellScope shell;
    TaskTrackMarkers task;
    task.frameStart = 2;
    task.frameEnd = 9;
    TrackMarkersDialog dialog;
    dialog.task = &task;
    // Only the end is edited. The stored 2 is shown as "3" and returns as 2, while the typed "7"
    // is stored as 6.
    ASSERT_TRUE(runAccepted(dialog, [&] {
        EXPECT_EQ(widget<QLineEdit>(&dialog, "editFrameStart")->text(), "3");
        EXPECT_EQ(widget<QLineEdit>(&dialog, "editFrameEnd")->text(), "10");
        testing::typeInto(dialog, "editFrameEnd", "7");
    }));
    EXPECT_EQ(task.frameStart, 2);
    EXPECT_EQ(task.frameEnd, 6);
}

// The limit read whole: "many" once became 0 without a word.
TEST(ThinPointsDialog, LimitRoundTripsAndTextThatIsNoLimitIsRefused) {
    testing::ShellScope shell;
    const QString range = " is not a whole number from 0 to 2147483647.";
    const struct {
        QString typed;
        int limit;
        QString refusal;  // empty: taken
    } cases[] = {
        {"", 1000, ""},  // nothing typed
        {"250", 250, ""},
        {"0", 0, ""},
        {"2147483647", 2147483647, ""},
        {"many", 1000, "Tie point limit: \"many\"" + range},
        {"-1", 1000, "Tie point limit: \"-1\"" + range},
        {"2147483648", 1000, "Tie point limit: \"2147483648\"" + range},
        {"4k", 1000, "Tie point limit: \"4k\"" + range},
    };
    // The ends of the range, 0 and 2147483647, are taken, and the numbers just outside, -1 and
    // 2147483648, are refused. Refused cases expect the stored 1000 to survive. Unlike a frame
    // number, a limit may be 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        ThinPointsDialog dialog;
        dialog.tiepointLimit = 1000;
        // Both branches below run the same edit, so accepted and refused texts go through the same
        // keystrokes.
        const auto edit = [&] {
            EXPECT_EQ(widget<QLineEdit>(&dialog, "editTiepointLimit")->text(), "1000");
            if (!c.typed.isEmpty()) {
                testing::typeInto(dialog, "editTiepointLimit", c.typed);
            }
        };
        if (c.refusal.isEmpty()) {
            ASSERT_TRUE(runAccepted(dialog, edit));
        } else {
            EXPECT_EQ(runRefused(shell, dialog, edit), std::vector<QString>{c.refusal});
        }
        EXPECT_EQ(dialog.tiepointLimit, c.limit);
    }
}

// The slider has two scales. Positions 1 to 100 are whole rates, and positions -8 to 0 are tenths,
// rate = (position + 9) / 10, so -4 is 0.5 and 0 is 0.9. A typed rate is cut down to a step, not
// rounded: "99.9" gives 99 and "0.99" gives 0.9. Rates beyond an end stop there, as "500" does at
// 100 and "0.05" at 0.1.
TEST(TimelineSettingsDialog, TypedRatesMoveTheSliderWhoseRateIsTaken) {
    testing::ShellScope shell;
    const struct {
        float stored;
        QString typed;  // empty: nothing typed
        int position;
        float accepted;
    } cases[] = {
        {0.5f, "", -4, 0.5f},   {10, "2.5", 2, 2},  // the edit still reads 2.5
        {10, "500", 100, 100},  {10, "100", 100, 100}, {10, "99.9", 99, 99},
        {10, "0.05", -8, 0.1f},  // tenths below the slider's end
        {10, "0.1", -8, 0.1f},  {10, "0.99", 0, 0.9f}, {10, "1", 1, 1},
    };
    for (const auto& c : cases) {
        TimelineSettingsDialog dialog;
        dialog.frameRate = c.stored;
        auto* slider = widget<QSlider>(&dialog, "sliderFrameRate");
        ASSERT_TRUE(runAccepted(dialog, [&] {
            if (!c.typed.isEmpty()) {
                testing::typeInto(dialog, "editFrameRate", c.typed);
                // Typing moves the slider, and moving the slider writes the edit, so this guards
                // against the echo: the person's "2.5" must not turn into "2" under the cursor.
                EXPECT_EQ(widget<QLineEdit>(&dialog, "editFrameRate")->text(), c.typed);
            } else {
                EXPECT_EQ(widget<QLineEdit>(&dialog, "editFrameRate")->text(), "0.5");
            }
            // Read before OK is pressed, so the position must come from the typing itself and not
            // from the accept step.
            EXPECT_EQ(slider->value(), c.position) << c.typed.toStdString();
        }));
        EXPECT_FLOAT_EQ(dialog.frameRate, c.accepted) << c.typed.toStdString();
    }
}

// A typed text that is no rate leaves the slider where it was and is refused on OK naming the
// text: "none", "0" and "-3" once played at 1 frame per second without a word.
TEST(TimelineSettingsDialog, TextThatIsNoRateLeavesTheSliderAndIsRefused) {
    testing::ShellScope shell;
    // Here "" means a cleared edit, which is refused, whereas in the test above an empty text
    // means that nothing was typed. "nan" is worth its own case because number parsers commonly
    // take it, and NaN compares false with everything, so a bare check for rate <= 0 would let it
    // pass.
    for (const QString typed : {"none", "0", "-3", "", "nan", "fps"}) {
        SCOPED_TRACE(typed.toStdString());
        TimelineSettingsDialog dialog;
        dialog.frameRate = 25;
        auto* slider = widget<QSlider>(&dialog, "sliderFrameRate");
        EXPECT_EQ(runRefused(shell, dialog,
                             [&] {
                                 testing::typeInto(dialog, "editFrameRate", typed);
                                 EXPECT_EQ(slider->value(), 25);
                             }),
                  std::vector<QString>{"Frame rate: \"" + typed + "\" is not a number above 0."});
        EXPECT_FLOAT_EQ(dialog.frameRate, 25);
    }
}

TEST(TimelineSettingsDialog, SliderWritesItsRateIntoTheEdit) {
    testing::ShellScope shell;
    TimelineSettingsDialog dialog;
    dialog.show();
    auto* slider = widget<QSlider>(&dialog, "sliderFrameRate");
    auto* edit = widget<QLineEdit>(&dialog, "editFrameRate");
    slider->setFocus();
    // Home jumps to the slider's minimum, which ties the lowest position, -8, to the text "0.1".
    QTest::keyClick(slider, Qt::Key_Home);
    EXPECT_EQ(slider->value(), -8);
    EXPECT_EQ(edit->text(), "0.1");
    const struct {
        int position;
        QString text;
    } cases[] = {{0, "0.9"}, {1, "1"}, {25, "25"}, {100, "100"}};
    // Positions 0 and 1 lie on either side of the change from tenths to whole rates. Each position
    // differs from the one before it, which matters because QSlider signals only a real change of
    // value.
    for (const auto& c : cases) {
        slider->setValue(c.position);
        EXPECT_EQ(edit->text(), c.text);
    }
    // The last case already left the slider at 100, so End keeping it there shows that 100 is the
    // maximum.
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_EQ(slider->value(), 100);
}

TEST(TimelineSettingsDialog, EditorChangesTheRateOnlyWhenAccepted) {
    testing::ShellScope shell;
    for (const bool accept : {true, false}) {
        // The handler has to be in place before the call below, which opens the modal dialog and
        // returns only after it has closed. It is set again on each pass for that pass's dialog.
        testing::onNextModal([accept](QDialog& modal) {
            testing::typeInto(modal, "editFrameRate", "25");
            testing::press(modal, accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        });
        float rate = 10;
        EXPECT_EQ(editTimelineFrameRate(nullptr, rate), accept);
        // `rate` is both input and output: OK turns 10 into 25, and Cancel leaves the 10 although
        // 25 had been typed.
        EXPECT_FLOAT_EQ(rate, accept ? 25.0f : 10.0f);
    }
}

TEST(UndistortPhotosDialog, CameraChoiceFollowsWhatIsAvailable) {
    testing::ShellScope shell;
    const struct {
        bool current, selection;
        const char* checked;
        bool templateEnabled;
    } cases[] = {
        {false, false, "radioCamerasAll", true},
        {true, false, "radioCamerasCurrent", false},
        {false, true, "radioCamerasSelection", true},
        {true, true, "radioCamerasCurrent", false},
    };
    // The preselected choice goes by priority: the current photo if there is one, else the
    // selection, else all cameras. With both available the current photo wins. The template is
    // disabled in just the cases where the current photo is chosen.
    for (const auto& c : cases) {
        auto chunk = framesChunk(3, 1);
        TaskUndistortPhotos task;
        UndistortPhotosDialog dialog;
        dialog.task = &task;
        dialog.chunk = chunk.get();
        dialog.currentPhotoAvailable = c.current;
        dialog.selectionAvailable = c.selection;
        dialog.filenameTemplate = "{filename}_u.{fileext}";
        dialog.show();
        EXPECT_TRUE(widget<QRadioButton>(&dialog, c.checked)->isChecked()) << c.checked;
        EXPECT_EQ(widget<QRadioButton>(&dialog, "radioCamerasCurrent")->isEnabled(), c.current);
        EXPECT_EQ(widget<QRadioButton>(&dialog, "radioCamerasSelection")->isEnabled(), c.selection);
        EXPECT_EQ(widget<QLineEdit>(&dialog, "editTemplate")->isEnabled(), c.templateEnabled);
        auto* distortions = widget<QCheckBox>(&dialog, "checkDistortions");
        // Checked and disabled together: the option is shown as on, and the person cannot turn it
        // off.
        EXPECT_TRUE(distortions->isChecked());
        EXPECT_FALSE(distortions->isEnabled());
    }
}

TEST(UndistortPhotosDialog, AcceptWritesModeOptionsTemplateAndFrames) {
    testing::ShellScope shell;
    auto chunk = framesChunk(3, 1);
    TaskUndistortPhotos task;
    task.fixPrincipalPoint = true;
    task.fixPixelAspect = false;
    UndistortPhotosDialog dialog;
    dialog.task = &task;
    dialog.chunk = chunk.get();
    dialog.currentPhotoAvailable = true;
    dialog.filenameTemplate = "{filename}.{fileext}";
    ASSERT_TRUE(runAccepted(dialog, [&] {
        EXPECT_TRUE(widget<QCheckBox>(&dialog, "checkFixPrincipalPoint")->isChecked());
        EXPECT_FALSE(widget<QCheckBox>(&dialog, "checkSquarePixels")->isChecked());
        // With a current photo available the form opens with the template disabled, so another
        // camera choice must be made before the template can be typed.
        testing::click(dialog, "radioCamerasWorkspace");
        EXPECT_TRUE(widget<QLineEdit>(&dialog, "editTemplate")->isEnabled());
        // The two flags start opposite, true and false, and each is clicked once. Both must come
        // back flipped, which also catches the two boxes being swapped.
        testing::click(dialog, "checkFixPrincipalPoint");
        testing::click(dialog, "checkSquarePixels");
        // Typed keys are ASCII only; the accented letter is inserted as an input method would.
        testing::typeInto(dialog, "editTemplate", "{filename}_");
        // insert() puts the text at the cursor, which the typing left at the end. The letter must
        // come back as the two UTF-8 bytes c3 a9 in the std::string member.
        widget<QLineEdit>(&dialog, "editTemplate")->insert(QString::fromUtf8("\u00e9.tif"));
        testing::click(dialog, "radioFrameCurrent");
    }));
    // The workspace choice is mode 3. The second dialog below, accepted untouched, gives mode 2.
    EXPECT_EQ(dialog.cameraMode, 3);
    EXPECT_FALSE(task.fixPrincipalPoint);
    EXPECT_TRUE(task.fixPixelAspect);
    EXPECT_EQ(dialog.filenameTemplate, "{filename}_\xc3\xa9.tif");
    EXPECT_EQ(dialog.frames, (std::set<std::size_t>{1}));

    // A chunk with one frame hides the frames box here as well, and accepting must still yield
    // frame 0.
    auto single = framesChunk(1);
    UndistortPhotosDialog one;
    one.task = &task;
    one.chunk = single.get();
    ASSERT_TRUE(runAccepted(
        one, [&] { EXPECT_FALSE(widget<QGroupBox>(&one, "groupFrames")->isVisible()); }));
    EXPECT_EQ(one.cameraMode, 2);
    EXPECT_EQ(one.frames, (std::set<std::size_t>{0}));
}

}  // namespace small_option_dialogs_test
}  // namespace orb
