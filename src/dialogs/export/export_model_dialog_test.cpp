/*
 * Drives the model export dialog through its widgets, found by object name, and compares what it
 * shows with what it leaves in the task. Most cases build a Shown, which makes a chunk, a task and
 * a dialog and shows it; they then click or type, press OK or Cancel, and read the task and the
 * dialog's frames. The dialog fills its controls when shown, so task and chunk are set before
 * show() and edits come after it. The precision case builds its own dialogs, because several of
 * them share one georeferenced chunk.
 */
#include "dialogs/export/export_model_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/variant.h"
#include "tasks/export/model_export_task.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace export_model_dialog_test {

using testing::child;
using testing::ChunkSpec;

// Mesh format numbers of the cases.
constexpr int kObj = 1;
constexpr int k3ds = 2;
constexpr int kPly = 4;
constexpr int kPdf = 7;
constexpr int kFbx = 9;
constexpr int kStl = 12;

// A dialog shown over a chunk and a task of the given format, as the command sets it up.
struct Shown {
    // The default chunk has three frames, so the frame choice is on view and a range can name or
    // miss a frame. Without a system the task keeps the coordinates it was constructed with.
    explicit Shown(int format, const ChunkSpec& spec = {.frames = 3},
                   const char* system = nullptr) {
        chunk = testing::exportChunk(spec);
        task.format = format;
        if (system != nullptr) {
            // The call sits inside the expectation because it is also what sets the system. EXPECT
            // is used since the ASSERT macros return from the function, which a constructor does
            // not allow.
            EXPECT_TRUE(task.coordinates.init(system)) << system;  // as the command sets it
        }
        // A value a default task would not hold by chance, so that the cancel case can tell an
        // untouched comment from a cleared one.
        task.comment = "a comment";
        dialog.hasTexture = spec.textured;
        // Vertex colours are present whatever the spec says, so a disabled colour option in a case
        // comes from the format and not from the data.
        dialog.hasVertexColors = true;
        dialog.task = &task;
        dialog.chunk = chunk.get();
        dialog.show();
        // Clicks and visibility checks need a window that is really on screen; show() alone only
        // asks for one.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    // Finds a child widget by type and object name. A renamed or missing widget is reported by its
    // name here, ahead of whatever the caller does with the pointer.
    template <class W>
    W* get(const char* name) {
        W* w = child<W>(&dialog, name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QCheckBox* check(const char* name) { return get<QCheckBox>(name); }
    QLineEdit* edit(const char* name) { return get<QLineEdit>(name); }

    // Members are built in this order and destroyed in reverse: the application outlives every
    // widget, and the chunk and task outlive the dialog that borrows them. Reordering the four
    // members breaks this.
    testing::ApplicationFirst application;  // before any widget
    std::shared_ptr<Chunk> chunk;
    TaskExportModel task;
    ExportModelDialog dialog;
};

// One row for each combination of encodings. The task asks for binary throughout, so the OBJ row
// shows the format overruling it: the box is cleared and the precision becomes editable at 6.
TEST(ExportModelDialog, OffersTheEncodingTheWriterSupports) {
    struct Case {
        int format;
        bool binaryEnabled;
        bool binaryChecked;
        // An empty text means the writer has no text form, hence no precision to show.
        const char* precision;
        bool commentEnabled;
    };
    // The task holds binary on and precision 6 (its defaults).
    const Case kCases[] = {
        {kPly, true, true, "6", false},    // both encodings, no comment
        {kFbx, true, true, "6", true},     // both, with a comment
        {k3ds, false, true, "", false},    // binary only
        {kObj, false, false, "6", false},  // text only
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        Shown s(c.format);
        EXPECT_EQ(s.check("checkBinary")->isEnabled(), c.binaryEnabled);
        EXPECT_EQ(s.check("checkBinary")->isChecked(), c.binaryChecked);
        EXPECT_EQ(s.edit("editPrecision")->text(), c.precision);
        // The precision counts only for text output, so its edit is enabled exactly when binary is
        // off, including where the format fixes the box.
        EXPECT_EQ(s.edit("editPrecision")->isEnabled(), !c.binaryChecked);
        EXPECT_EQ(s.check("checkComment")->isEnabled(), c.commentEnabled);
        EXPECT_TRUE(
            s.dialog.windowTitle().endsWith(" - " + ExportModelDialog::formatName(c.format)));
    }
}

// Goes once through the whole path from widgets to task, with a value in each field that differs
// from its default.
TEST(ExportModelDialog, BinaryToggleEnablesPrecisionAndOkWritesTheTask) {
    Shown s(kFbx, {.frames = 3, .textured = true, .referenced = true});
    // Binary starts checked, so this click switches to text. It has to come before the typing,
    // since the precision edit is disabled until then.
    testing::click(s.check("checkBinary"));
    EXPECT_TRUE(s.edit("editPrecision")->isEnabled());
    testing::typeInto(s.edit("editPrecision"), "3");
    testing::typeInto(s.edit("editShiftX"), "10");
    testing::typeInto(s.edit("editShiftY"), "20");
    testing::typeInto(s.edit("editShiftZ"), "30.5");
    testing::typeInto(s.edit("editComment"), "mine");
    testing::click(s.get<QRadioButton>("radioTexturePNG"));
    testing::click(s.get<QRadioButton>("radioFrameRange"));
    // Frames are typed counting from 1 and delivered counting from 0: "1,3" gives places 0 and 2.
    testing::typeInto(s.edit("editFrameRange"), "1,3");
    EXPECT_EQ(testing::pressOk(s.dialog), QString());
    EXPECT_EQ(s.dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(s.task.binary);
    EXPECT_EQ(s.task.precision, 3);
    // The shift is stored with its sign turned: 10, 20 and 30.5 typed become -10, -20 and -30.5.
    EXPECT_EQ(s.task.shift, (std::vector<double>{-10, -20, -30.5}));
    EXPECT_EQ(s.task.comment, "mine");
    EXPECT_EQ(s.task.textureFormat, 3);
    // There is no separate control for texture coordinates in this case: they are expected to go
    // along with the texture.
    EXPECT_EQ(s.task.exportUV, s.task.exportTexture);
    // The chunk is referenced, but the task was given no system, so it stays local: the dialog
    // opens on the task's system, not on one it looks up itself.
    EXPECT_TRUE(s.task.coordinates.isLocal());
    EXPECT_EQ(s.dialog.frames, (std::set<int>{0, 2}));
}

// The options open on the system the command gives the task, the chunk's: a georeferenced
// chunk's model stays in its coordinates unless another is picked. PDF and KMZ, which place the
// model themselves, and a chunk that is not referenced open on local coordinates.
TEST(ExportModelDialog, OpensOnTheChunksSystemWhereTheChunkIsReferenced) {
    constexpr int kKmz = 10;
    struct Case {
        int format;
        bool referenced;
        const char* system;
        bool kept;  // else local coordinates
    };
    const Case kCases[] = {
        {kObj, true, "EPSG::32633", true},   {kPly, true, "EPSG::4326", true},
        {kPdf, true, "EPSG::32633", false},  {kKmz, true, "EPSG::4326", false},
        {kObj, false, "EPSG::32633", false},
    };
    for (const Case& c : kCases) {
        // The trace carries all three inputs, as the first and last rows differ only in whether
        // the chunk is referenced.
        SCOPED_TRACE(std::to_string(c.format) + " " + c.system +
                     (c.referenced ? " referenced" : " not referenced"));
        Shown s(c.format, {.frames = 1, .referenced = c.referenced}, c.system);
        // Copied before OK, because acceptance writes the task's coordinates and would leave
        // nothing to compare with.
        const CoordinateSystem given = s.task.coordinates;
        ASSERT_EQ(testing::pressOk(s.dialog), QString());
        if (c.kept) {
            EXPECT_TRUE(s.task.coordinates == given);
        } else {
            EXPECT_TRUE(s.task.coordinates.isLocal());
        }
    }
}

// A georeferenced chunk's model of 4 cm resolution: the precision opens on what it needs in the
// system shown (9 digits of a degree keep a hundredth of 4 cm, 6 of a metre more than that) and
// follows each system picked, until the user types one, which every later pick keeps.
TEST(ExportModelDialog, ThePrecisionFollowsTheSystemUntilOneIsTyped) {
    testing::ApplicationFirst application;
    const std::shared_ptr<Chunk> chunk = testing::exportChunk({.frames = 1});
    export_test::georeference(*chunk);
    // A hundredth of 0.04 m is 0.0004 m. In metres 4 decimals would do, so the task's own 6 stand.
    // A degree of latitude is about 111 km, so 0.0004 m is about 0.0000000036 degrees, which takes
    // 9 decimals.
    chunk->currentFrame()->model()->meta()->setValue("model/resolution", "0.04");
    // The list's entries as the combo's own services name them (the window's add the codes).
    const auto nameOf = [](const char* text) {
        CoordinateSystem crs;
        EXPECT_TRUE(crs.init(text)) << text;
        return QString::fromStdString(crs.name());
    };
    const QString wgs84 = nameOf("EPSG::4326");
    const QString local = nameOf("LOCAL");
    struct Case {
        const char* opening;
        QStringList picks;  // the systems picked in turn
        const char* typed;  // typed after the picks, or null
        QStringList later;  // picked after the typing
        // One number for the opening and one for each pick; the typing itself adds none. In the
        // third row "9 7 7" is the opening, then the two picks made after 7 was typed.
        const char* shown;  // the precision after the opening and each pick
        int precision;      // what the task takes
    };
    const Case cases[] = {
        {"EPSG::4326", {}, nullptr, {}, "9", 9},
        {"EPSG::32633", {wgs84, local, wgs84}, nullptr, {}, "6 9 6 9", 9},
        {"EPSG::4326", {}, "7", {local, wgs84}, "9 7 7", 7},
        {"EPSG::32633", {}, "12", {wgs84}, "6 12", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("opening on ") + c.opening + (c.typed ? ", typed" : ""));
        // A new task and dialog for each row: a precision typed in one row would otherwise be kept
        // in the next. The task's default precision of 6 is the floor the rows count on.
        TaskExportModel task;
        task.format = kObj;
        task.binary = false;
        ASSERT_TRUE(task.coordinates.init(c.opening));
        ExportModelDialog dialog;
        dialog.task = &task;
        dialog.chunk = chunk.get();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* combo = child<QComboBox>(&dialog, "comboCoordinates");
        auto* edit = child<QLineEdit>(&dialog, "editPrecision");
        // Read before any pick, so the first entry is what the dialog offered by itself on
        // opening.
        QStringList shown{edit->text()};
        for (const QString& system : c.picks) {
            testing::pickEntry(combo, system);
            shown << edit->text();
        }
        if (c.typed != nullptr) {
            testing::typeInto(edit, c.typed);
        }
        for (const QString& system : c.later) {
            testing::pickEntry(combo, system);
            shown << edit->text();
        }
        EXPECT_EQ(shown.join(" ").toStdString(), c.shown);
        ASSERT_EQ(testing::pressOk(dialog), QString());
        EXPECT_EQ(task.precision, c.precision);
    }
}

// Checks that what the dialog writes survives saving and loading, and that the task's own
// validation accepts it. The precision is 17, the highest the dialog takes, so the two limits are
// compared at their edge.
TEST(ExportModelDialog, TheTaskReceivesTheEntriesThroughItsParameterMap) {
    Shown s(kFbx, {.frames = 3, .textured = true, .referenced = true});
    testing::click(s.check("checkBinary"));
    testing::typeInto(s.edit("editPrecision"), "17");
    testing::typeInto(s.edit("editShiftZ"), "-4.5");
    testing::click(s.get<QRadioButton>("radioTexturePNG"));
    ASSERT_EQ(testing::pressOk(s.dialog), QString());
    // The path is not among the entries made in the dialog, so the case supplies one before the
    // parameters are saved and validated.
    s.task.path = "/tmp/model.fbx";
    ParamMap params;
    s.task.saveParams(params);
    // Starts from the defaults, so a value lost on the way would show: precision 6 in place of 17,
    // binary on in place of off.
    TaskExportModel received;  // as a batch job or network node would rebuild it
    received.loadParams(params);
    EXPECT_NO_THROW(received.validateParams());
    EXPECT_EQ(received.precision, 17);
    EXPECT_FALSE(received.binary);
    EXPECT_EQ(received.shift, (std::vector<double>{0, 0, 4.5}));
    EXPECT_EQ(received.textureFormat, 3);
    EXPECT_EQ(received.exportTexture, s.task.exportTexture);
    EXPECT_EQ(received.comment, s.task.comment);
}

// Each row makes a single entry in an otherwise valid dialog, so a refusal can only come from that
// entry. The rows sit on both sides of the limits: 17 passes and 18 does not, frame 3 passes and
// frame 4 does not.
TEST(ExportModelDialog, RefusesEntriesThatWouldWriteWrongFiles) {
    struct Case {
        const char* edit;
        const char* text;
        bool refused;
    };
    const Case kCases[] = {
        {"editPrecision", "abc", true},  // would become 0 decimals
        {"editPrecision", "", true},    {"editPrecision", "-1", true},
        {"editPrecision", "18", true},   // just outside the writers' range
        {"editPrecision", "17", false},  // its last value
        {"editPrecision", "0", false},  {"editShiftX", "nan", true},
        {"editShiftX", "inf", true},    {"editShiftX", "abc", true},  // once a shift of 0 unseen
        {"editFrameRange", "0", true},  // names no frame: would mean every frame
        {"editFrameRange", "5-", true}, {"editFrameRange", "4", true},  // past the last of 3 frames
        {"editFrameRange", "", true},   {"editFrameRange", "3", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.edit) + " = " + c.text);
        // OBJ is text only, so the precision edit is in use and its entry is checked; with binary
        // on it would not be.
        Shown s(kObj);
        // The range is read only while its radio button is chosen, so the button is clicked before
        // typing.
        if (std::string(c.edit) == "editFrameRange") {
            testing::click(s.get<QRadioButton>("radioFrameRange"));
        }
        testing::typeInto(s.edit(c.edit), c.text);
        const TaskExportModel before = s.task;
        const QString message = testing::pressOk(s.dialog);
        // A message and a dialog still open go together: both are expected on a refusal and
        // neither on an acceptance.
        EXPECT_EQ(!message.isEmpty(), c.refused) << message.toStdString();
        EXPECT_EQ(s.dialog.isVisible(), c.refused);
        // Fields other than the refused one are compared too, since a refusal must not leave the
        // task half written.
        if (c.refused) {
            EXPECT_EQ(s.task.precision, before.precision);
            EXPECT_EQ(s.task.comment, before.comment);
            EXPECT_EQ(s.task.shift, before.shift);
            EXPECT_TRUE(s.dialog.frames.empty());
        }
    }
}

TEST(ExportModelDialog, CancelChangesNothing) {
    Shown s(kPly);
    // PLY has both encodings, so the click really changes the box; the task still holding binary
    // afterwards shows that edits stay in the widgets until OK.
    testing::click(s.check("checkBinary"));
    testing::typeInto(s.edit("editPrecision"), "2");
    testing::typeInto(s.edit("editComment"), "other");
    testing::press(s.dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(s.dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(s.task.binary);
    EXPECT_EQ(s.task.precision, 6);
    EXPECT_EQ(s.task.comment, "a comment");
    EXPECT_TRUE(s.dialog.frames.empty());
}

TEST(ExportModelDialog, StlOffersNoVertexOptionsAndPdfKeepsTheLocalSystem) {
    // The chunk has texture, colours and a reference, so whatever is disabled here is disabled by
    // the STL format alone. The options must also be unchecked, or a disabled box could still
    // carry its value into the task.
    Shown stl(kStl, {.frames = 3, .textured = true, .referenced = true});
    for (const char* name : {"checkExportColors", "checkExportNormals", "checkExportCameras",
                             "checkExportTexture", "checkComment", "checkExportUDIM"}) {
        EXPECT_FALSE(stl.check(name)->isEnabled()) << name;
        EXPECT_FALSE(stl.check(name)->isChecked()) << name;
    }
    EXPECT_TRUE(stl.get<QComboBox>("comboCoordinates")->isEnabled());

    Shown pdf(kPdf, {.frames = 3, .textured = true, .referenced = true});
    EXPECT_FALSE(pdf.get<QComboBox>("comboCoordinates")->isEnabled());
    EXPECT_FALSE(pdf.edit("editShiftX")->isEnabled());
    EXPECT_FALSE(pdf.get<QRadioButton>("radioTextureTIFF")->isEnabled());
    EXPECT_FALSE(pdf.get<QRadioButton>("radioTextureEXR")->isEnabled());
    testing::pressOk(pdf.dialog);
    EXPECT_TRUE(pdf.task.coordinates.isLocal());
    EXPECT_EQ(pdf.task.shift, (std::vector<double>{0, 0, 0}));

    // The two conditions are separate: without a reference there is no system to choose, but a
    // shift can still be typed.
    Shown unreferenced(kPly);
    EXPECT_FALSE(unreferenced.get<QComboBox>("comboCoordinates")->isEnabled());
    EXPECT_TRUE(unreferenced.edit("editShiftX")->isEnabled());
    EXPECT_FALSE(unreferenced.check("checkExportTexture")->isEnabled());  // no texture
}

TEST(ExportModelDialog, OneFrameHidesTheFramesGroupAndYieldsFrameZero) {
    Shown s(kObj, {.frames = 1});
    // A widget also counts as not visible while its window is hidden; this check means something
    // because Shown has waited for the window.
    EXPECT_FALSE(s.get<QGroupBox>("groupFrames")->isVisible());
    testing::pressOk(s.dialog);
    EXPECT_EQ(s.dialog.frames, (std::set<int>{0}));
}

TEST(ExportModelDialog, CurrentFrameYieldsTheChunksCurrentFrame) {
    Shown s(kObj);
    // Set after the dialog has been filled, so the expected place 1 shows that the current frame
    // is looked up later than the first show.
    s.chunk->setCurrentFrame(1);
    testing::click(s.get<QRadioButton>("radioFrameCurrent"));
    testing::pressOk(s.dialog);
    EXPECT_EQ(s.dialog.frames, (std::set<int>{1}));
}

// Hiding and showing sends a second show event. A second fill would append the format to the title
// again, giving "Export Model - PLY - PLY", and would replace the typed 5.
TEST(ExportModelDialog, ASecondShowFillsNothingAgain) {
    Shown s(kPly);
    testing::typeInto(s.edit("editShiftX"), "5");
    s.dialog.hide();
    s.dialog.show();
    EXPECT_EQ(s.dialog.windowTitle(), "Export Model - PLY");
    EXPECT_EQ(s.edit("editShiftX")->text(), "5");
}

TEST(ExportModelDialog, EveryWidgetLiesInsideAndEveryLabelFits) {
    // Texture, reference and several frames bring as many controls as possible into view. The
    // helper returns a description of the faults, so a failure prints what does not fit.
    Shown s(kPly, {.frames = 3, .textured = true, .referenced = true});
    EXPECT_EQ(testing::layoutFaults(&s.dialog), QString());
}

}  // namespace export_model_dialog_test
}  // namespace orb
