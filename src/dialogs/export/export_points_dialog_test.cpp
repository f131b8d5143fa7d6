/*
 * Drives the points export dialog through its real widgets and checks what it shows and what it
 * writes to the task. Most cases build a Shown, which prepares a chunk and a task, shows the
 * dialog and finds widgets by object name, then click or type and press Ok or Cancel. The
 * precision case sets up its own chunk and dialog, because it needs camera geometry and a dense
 * cloud of known resolution. The last case checks the class list text without a dialog.
 */
#include "dialogs/export/export_points_dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "dense/storage/dense_cloud.h"
#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/coordinate_system_combo_box.h"
#include "dialogs/progress/small_widgets.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "tasks/export/points_export_task.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace export_points_dialog_test {

using testing::ChunkSpec;

// Point format numbers of the cases.
constexpr int kPly = 2;
constexpr int kXyz = 4;
constexpr int kLas = 5;
constexpr int kPdf = 8;
constexpr int kPotree = 11;

// One dialog on screen with all it borrows. Members are destroyed in reverse order, so the dialog
// goes first, while its task and chunk still live, and the application goes last; keep this order
// when adding members.
struct Shown {
    explicit Shown(int format, const ChunkSpec& spec = {.frames = 3, .referenced = true},
                   std::set<std::int32_t> classes = {}, const char* system = nullptr) {
        chunk = testing::exportChunk(spec);
        task.format = format;
        if (system != nullptr) {
            EXPECT_TRUE(task.coordinates.init(system)) << system;  // as the command sets it
        }
        task.classes = std::move(classes);
        task.comment = "a comment";
        dialog.task = &task;
        dialog.chunk = chunk.get();
        // The controls are filled in the show event, so the format, system, classes and chunk must
        // all be in place before this call. A field of the task set later would not reach the
        // widgets.
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    template <class W>
    W* get(const char* name) {
        W* w = testing::child<W>(&dialog, name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QCheckBox* check(const char* name) { return get<QCheckBox>(name); }
    QLineEdit* edit(const char* name) { return get<QLineEdit>(name); }
    // Reads the full text rather than what is painted, so the checks on class names do not depend
    // on the width of the label.
    QString classesShown() { return get<ElidedLabel>("labelClasses")->fullText(); }

    testing::ApplicationFirst application;  // before any widget
    std::shared_ptr<Chunk> chunk;
    TaskExportPoints task;
    ExportPointsDialog dialog;
};

TEST(ExportPointsDialog, OffersTheEncodingTheWriterSupports) {
    struct Case {
        int format;
        bool binaryEnabled;
        bool binaryChecked;
        const char* precision;
        bool commentEnabled;
    };
    // The task holds binary on and precision 6 (its defaults).
    const Case kCases[] = {
        {kPly, true, true, "6", false},    // both encodings
        {kLas, false, true, "", false},    // binary only
        {kXyz, false, false, "6", false},  // text only
        {kPdf, false, true, "", true},     // binary with a comment
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format);
        Shown s(c.format);
        EXPECT_EQ(s.check("checkBinary")->isEnabled(), c.binaryEnabled);
        EXPECT_EQ(s.check("checkBinary")->isChecked(), c.binaryChecked);
        EXPECT_EQ(s.edit("editPrecision")->text(), c.precision);
        // The precision matters to text output alone, so its edit is enabled exactly when binary
        // is off. Of these four formats only XYZ opens with it enabled.
        EXPECT_EQ(s.edit("editPrecision")->isEnabled(), !c.binaryChecked);
        EXPECT_EQ(s.check("checkComment")->isEnabled(), c.commentEnabled);
        EXPECT_TRUE(
            s.dialog.windowTitle().endsWith(" - " + ExportPointsDialog::formatName(c.format)));
    }
}

TEST(ExportPointsDialog, WithoutADenseCloudOnlyTiePointsAreOffered) {
    // The default spec sets no dense cloud, so the source box is locked on the tie points. Tie
    // points are exported whole here, hence "All" and no class button.
    Shown s(kPly);
    EXPECT_FALSE(s.get<QComboBox>("comboSourceData")->isEnabled());
    EXPECT_EQ(s.get<QComboBox>("comboSourceData")->currentText(), "Sparse cloud");
    EXPECT_EQ(s.classesShown(), "All");
    EXPECT_FALSE(s.get<QPushButton>("buttonSelectClasses")->isEnabled());
    testing::pressOk(s.dialog);
    EXPECT_FALSE(s.task.densePoints);
}

// Finds a row of the class chooser by the class number stored in its user data, not by its text or
// position. Returns null when the dialog has no such tree or the tree has no such class.
QTreeWidgetItem* classItem(QDialog& d, int pointClass) {
    auto* tree = testing::child<QTreeWidget>(&d, "treeClasses");
    for (int row = 0; tree != nullptr && row < tree->topLevelItemCount(); ++row) {
        if (tree->topLevelItem(row)->data(0, Qt::UserRole).toInt() == pointClass) {
            return tree->topLevelItem(row);
        }
    }
    return nullptr;
}

// Collects the ticked classes among the numbers 0 to 18. A number without a row is passed over, so
// the result holds only classes that the chooser lists and shows ticked.
std::set<int> checkedClasses(QDialog& d) {
    std::set<int> out;
    for (int c = 0; c <= 18; ++c) {
        if (QTreeWidgetItem* item = classItem(d, c); item && item->checkState(0) == Qt::Checked) {
            out.insert(c);
        }
    }
    return out;
}

// ASSERT_NE leaves only this helper, which is why it returns void. A missing class is recorded as
// a failure, and the calling test carries on with its next step.
void setClassChecked(QDialog& d, int pointClass, bool checked) {
    QTreeWidgetItem* item = classItem(d, pointClass);
    ASSERT_NE(item, nullptr) << pointClass;
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

TEST(ExportPointsDialog, ClassesFollowTheSourceAndTheChooser) {
    Shown s(kPly, {.frames = 3, .referenced = true, .denseCloud = true}, {2, 6});
    auto* source = s.get<QComboBox>("comboSourceData");
    EXPECT_TRUE(source->isEnabled());
    EXPECT_EQ(source->currentText(), "Dense cloud");
    EXPECT_EQ(s.classesShown(), "Ground, Building");

    // Arrow keys change the entry as a user would. "Sparse cloud" stands just above "Dense cloud",
    // so Up leaves the dense cloud and Down returns to it, and the stored choice of classes must
    // survive the round trip.
    source->setFocus();
    QTest::keyClick(source, Qt::Key_Up);  // to "Sparse cloud"
    EXPECT_EQ(s.classesShown(), "All");
    EXPECT_FALSE(s.get<QPushButton>("buttonSelectClasses")->isEnabled());
    EXPECT_EQ(s.task.classes, (std::set<std::int32_t>{2, 6}));  // kept for a way back
    QTest::keyClick(source, Qt::Key_Down);

    // The point class dialog, cancelled: nothing changes.
    testing::onNextModal("SelectClassesDialog", [](QDialog& d) {
        EXPECT_EQ(checkedClasses(d), (std::set<int>{2, 6}));
        testing::press(d, QDialogButtonBox::Cancel);
    });
    // The handler is registered before this click because the chooser is modal: it has to be
    // answered while the click is still being handled. The check that follows relies on the
    // chooser being closed again.
    testing::click(s.get<QPushButton>("buttonSelectClasses"));
    EXPECT_EQ(s.task.classes, (std::set<std::int32_t>{2, 6}));
    // Ground and Building unticked, Water ticked.
    testing::onNextModal("SelectClassesDialog", [](QDialog& d) {
        setClassChecked(d, 2, false);
        setClassChecked(d, 6, false);
        setClassChecked(d, 9, true);
        EXPECT_EQ(testing::pressOk(d), QString());
    });
    testing::click(s.get<QPushButton>("buttonSelectClasses"));
    EXPECT_EQ(s.classesShown(), "Water");
    // The chosen classes are in the task already, before the export dialog itself is accepted. The
    // other options are written on Ok only, as the blocks, shift and frames of the next case are.
    EXPECT_EQ(s.task.classes, (std::set<std::int32_t>{9}));
    testing::pressOk(s.dialog);
    EXPECT_TRUE(s.task.densePoints);
}

TEST(ExportPointsDialog, OkWritesBlocksShiftAndFrames) {
    Shown s(kPly);
    testing::click(s.check("checkWriteTiles"));
    testing::typeInto(s.edit("editTileWidth"), "100");
    testing::typeInto(s.edit("editTileHeight"), "50");
    testing::typeInto(s.edit("editShiftX"), "10");
    testing::typeInto(s.edit("editShiftY"), "20");
    testing::typeInto(s.edit("editShiftZ"), "30");
    // Binary is on by default, so this click turns it off. That puts the precision edit in use,
    // and the 4 typed next can then be written to the task.
    testing::click(s.check("checkBinary"));
    testing::typeInto(s.edit("editPrecision"), "4");
    testing::click(s.get<QRadioButton>("radioFrameRange"));
    testing::typeInto(s.edit("editFrameRange"), "2-3");
    EXPECT_EQ(testing::pressOk(s.dialog), QString());
    EXPECT_EQ(s.dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(s.task.writeTiles);
    EXPECT_EQ(s.task.tileWidth, 100);
    EXPECT_EQ(s.task.tileHeight, 50);
    // The shift is stored with its sign turned: 10, 20 and 30 typed become -10, -20 and -30 in the
    // task.
    EXPECT_EQ(s.task.shift, (std::vector<double>{-10, -20, -30}));
    EXPECT_FALSE(s.task.binary);
    EXPECT_EQ(s.task.precision, 4);
    // The range is typed from 1 and both ends count, while the set holds places from 0: "2-3"
    // gives 1 and 2 of the three frames.
    EXPECT_EQ(s.dialog.frames, (std::set<int>{1, 2}));
}

TEST(ExportPointsDialog, RefusesBlocksOfNoSizeOnlyWhileSplitting) {
    struct Case {
        const char* width;
        bool split;
        bool refused;
    };
    // Zero, a negative number, a word, "nan" and "inf" are all refused, while 0.001 passes, so a
    // block size may be a fraction but has to be finite and above zero. The last row shows that a
    // bad size does not matter while splitting is off.
    const Case kCases[] = {
        {"0", true, true},   {"-5", true, true},     {"abc", true, true}, {"nan", true, true},
        {"inf", true, true}, {"0.001", true, false}, {"0", false, false},  // not splitting: the
                                                                           // sizes are not used
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.width) + (c.split ? " split" : ""));
        Shown s(kPly);
        if (c.split) {
            testing::click(s.check("checkWriteTiles"));
        }
        testing::typeInto(s.edit("editTileWidth"), c.width);
        const QString message = testing::pressOk(s.dialog);
        // pressOk returns the text of the refusal, empty when there was none. A refused dialog
        // must also stay visible, and an accepted one must be hidden.
        EXPECT_EQ(!message.isEmpty(), c.refused) << message.toStdString();
        EXPECT_EQ(s.dialog.isVisible(), c.refused);
        if (c.refused) {
            EXPECT_FALSE(s.task.writeTiles);
            // 1000 is the width the task starts with. Finding it unchanged shows that a refusal
            // wrote nothing, neither the split flag nor the size.
            EXPECT_EQ(s.task.tileWidth, 1000);
        }
    }
}

TEST(ExportPointsDialog, UnreferencedChunksCannotSplitAndKeepTheLocalSystem) {
    Shown s(kPly, {.frames = 3});
    EXPECT_FALSE(s.check("checkWriteTiles")->isEnabled());
    EXPECT_FALSE(s.get<QComboBox>("comboCoordinates")->isEnabled());
    EXPECT_TRUE(s.edit("editShiftX")->isEnabled());

    // This chunk is referenced, by the default spec, so the locked system comes from the PDF
    // format alone. The shift is locked too, unlike for the unreferenced PLY above, which still
    // takes one.
    Shown pdf(kPdf);
    EXPECT_FALSE(pdf.get<QComboBox>("comboCoordinates")->isEnabled());
    EXPECT_FALSE(pdf.edit("editShiftZ")->isEnabled());

    // The bit in the combo's filter flags that lets geographic systems be listed. It must be clear
    // for potree and set for PLY.
    constexpr int kGeographicAllowed = 2;
    Shown potree(kPotree);
    EXPECT_EQ(potree.get<CoordinateSystemComboBox>("comboCoordinates")->filterFlags() &
                  kGeographicAllowed,
              0);
    EXPECT_NE(
        s.get<CoordinateSystemComboBox>("comboCoordinates")->filterFlags() & kGeographicAllowed, 0);
}

// The options open on the system the command gives the task, the chunk's: the points of a
// georeferenced chunk stay in its coordinates unless another is picked. A PDF, a potree archive
// of a geographic system and a chunk that is not referenced open on local coordinates.
TEST(ExportPointsDialog, OpensOnTheChunksSystemWhereTheChunkIsReferenced) {
    struct Case {
        int format;
        bool referenced;
        const char* system;
        bool kept;  // else local coordinates
    };
    const Case kCases[] = {
        {kLas, true, "EPSG::32633", true},    {kLas, true, "EPSG::4326", true},
        {kXyz, true, "EPSG::4326", true},     {kPotree, true, "EPSG::32633", true},
        {kPotree, true, "EPSG::4326", false}, {kPdf, true, "EPSG::32633", false},
        {kLas, false, "EPSG::32633", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + c.system +
                     (c.referenced ? " referenced" : " not referenced"));
        Shown s(c.format, {.frames = 1, .referenced = c.referenced}, {}, c.system);
        // Copied before Ok is pressed, because accepting writes the chosen system back to the
        // task. Without the copy the later comparison would test the task against itself.
        const CoordinateSystem given = s.task.coordinates;
        EXPECT_EQ(s.get<CoordinateSystemComboBox>("comboCoordinates")->coordinateSystem() == given,
                  c.kept);
        ASSERT_EQ(testing::pressOk(s.dialog), QString());
        if (c.kept) {
            EXPECT_TRUE(s.task.coordinates == given);
        } else {
            EXPECT_TRUE(s.task.coordinates.isLocal());
        }
    }
}

// A georeferenced chunk's points: the precision opens on what the source chosen needs in the
// system shown, for the dense cloud of 20 cm resolution 8 digits of a degree, for the tie points
// (the ground size of a pixel of cameras 10 m up with a focal length of 350 pixels, 2.9 cm) 9, and
// 6 of a metre for either; it follows each source and system picked until the user types one.
TEST(ExportPointsDialog, ThePrecisionFollowsTheSourceAndTheSystemUntilOneIsTyped) {
    testing::ApplicationFirst application;
    const std::shared_ptr<Chunk> chunk = export_test::sceneChunk();
    export_test::georeference(*chunk);
    auto dense = std::make_shared<DenseCloud>();
    // Worked through in degrees of about 111 km: 0.2 m over 100 is 0.002 m, or 1.8e-8 degrees,
    // which takes 8 decimals. For the tie points 10 m / 350 is 0.0286 m, over 100 about 2.6e-9
    // degrees, which takes 9.
    dense->meta()->setValue("dense_cloud/resolution", "0.2");
    chunk->currentFrame()->setDenseCloud(dense);
    // Systems are picked by the name they show in the list, so the name is taken from a system
    // built from the same definition rather than written out here.
    const auto nameOf = [](const char* text) {
        CoordinateSystem crs;
        EXPECT_TRUE(crs.init(text)) << text;
        return QString::fromStdString(crs.name());
    };
    TaskExportPoints task;
    task.format = kXyz;
    task.densePoints = true;
    ASSERT_TRUE(task.coordinates.init("EPSG::4326"));
    ExportPointsDialog dialog;
    dialog.task = &task;
    dialog.chunk = chunk.get();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* source = testing::child<QComboBox>(&dialog, "comboSourceData");
    auto* system = testing::child<QComboBox>(&dialog, "comboCoordinates");
    auto* edit = testing::child<QLineEdit>(&dialog, "editPrecision");
    QStringList shown{edit->text()};
    testing::pickEntry(source, "Sparse cloud");
    shown << edit->text();
    testing::pickEntry(system, nameOf("LOCAL"));
    shown << edit->text();
    testing::pickEntry(system, nameOf("EPSG::4326"));
    shown << edit->text();
    // The typed 5 lies below the task's own 6, which is the least the dialog offers by itself. It
    // must still stay through the change of source and of system that follow.
    testing::typeInto(edit, "5");
    testing::pickEntry(source, "Dense cloud");
    shown << edit->text();
    testing::pickEntry(system, nameOf("LOCAL"));
    shown << edit->text();
    // In order: dense cloud in degrees, tie points in degrees, tie points in metres, tie points in
    // degrees again, then the typed 5 after a new source and after a new system.
    EXPECT_EQ(shown.join(" ").toStdString(), "8 9 6 9 5 5");
    ASSERT_EQ(testing::pressOk(dialog), QString());
    EXPECT_EQ(task.precision, 5);
}

TEST(ExportPointsDialog, CancelChangesNothing) {
    Shown s(kPly);
    testing::click(s.check("checkWriteTiles"));
    testing::typeInto(s.edit("editTileWidth"), "5");
    testing::typeInto(s.edit("editShiftX"), "7");
    // The edits made above live only in the widgets, so rejecting the dialog leaves the task at
    // its starting values and the set of frames empty.
    testing::press(s.dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(s.dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(s.task.writeTiles);
    EXPECT_EQ(s.task.tileWidth, 1000);
    EXPECT_EQ(s.task.shift, (std::vector<double>{0, 0, 0}));
    EXPECT_TRUE(s.dialog.frames.empty());
}

TEST(ExportPointsDialog, EveryWidgetLiesInsideAndEveryLabelFits) {
    Shown s(kPly, {.frames = 3, .referenced = true, .denseCloud = true}, {2});
    EXPECT_EQ(testing::layoutFaults(&s.dialog), QString());
}

TEST(PointClassesText, NamesTheClassesInOrder) {
    EXPECT_EQ(pointClassesText({}), "All");
    // The names come out by ascending class number, whatever order they are given in: 0 stands
    // before 18. A class without a name, such as 19, is shown as its number.
    EXPECT_EQ(pointClassesText({18, 0}), "Created (never classified), High Noise");
    EXPECT_EQ(pointClassesText({19}), "19");
}

}  // namespace export_points_dialog_test
}  // namespace orb
