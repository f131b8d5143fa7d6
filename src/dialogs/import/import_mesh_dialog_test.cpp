// The mesh import dialog: the shift typed and stored negated, every run opening at 0, the system
// choice only in a referenced chunk, a shift that is no number refused, Cancel writing nothing.

#include "dialogs/import/import_mesh_dialog.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLineEdit>

#include "crs/coordinate_system.h"
#include "dialogs/progress/coordinate_system_combo_box.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "gui/models/testing/gui_test_support.h"
#include "tasks/export/model_import_task.h"

namespace orb {
namespace import_mesh_dialog_test {

using testing::press;
using testing::WarningCatcher;

TEST(ImportMeshDialog, TheTypedShiftIsStoredNegated) {
    testing::ensureApplication();
    TaskImportModel task;
    ImportMeshDialog dialog;
    dialog.task = &task;
    dialog.show();
    for (QLineEdit* edit : {dialog.editShiftX, dialog.editShiftY, dialog.editShiftZ}) {
        EXPECT_EQ(edit->text(), "0");
    }
    EXPECT_FALSE(dialog.comboCoordinates->isEnabled());  // no chunk: local only
    // A plain, a negative and an exponent form, so that one run covers the parsing as well as the
    // change of sign: 3e2 is read as 300 and stored as -300.
    testing::typeInto(dialog.editShiftX, "1000");
    testing::typeInto(dialog.editShiftY, "-20.5");
    testing::typeInto(dialog.editShiftZ, "3e2");
    press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(task.shift, (std::vector<double>{-1000, 20.5, -300}));
    EXPECT_EQ(task.coordinates.wkt(), CoordinateSystem("LOCAL").wkt());
}

TEST(ImportMeshDialog, AShiftThatIsNoNumberIsRefused) {
    testing::ensureApplication();
    // The values fail in different ways: "abc" and the empty text do not parse, "1e999" is beyond
    // the range of a double, and "nan" parses but is not finite.
    for (const QString bad : {"abc", "", "1e999", "nan"}) {
        TaskImportModel task;
        // Starts at values other than 0, so that a refused OK that still wrote something would
        // show.
        task.shift = {1, 2, 3};
        ImportMeshDialog dialog;
        dialog.task = &task;
        dialog.show();
        // Only the middle box is bad. X is still a valid 0, so a shift written box by box would
        // change the first element and fail the last check.
        testing::typeInto(dialog.editShiftY, bad);
        WarningCatcher warnings;
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(warnings.texts, QStringList{"The shift must be a number"}) << bad.toStdString();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(task.shift, (std::vector<double>{1, 2, 3}));
    }
}

TEST(ImportMeshDialog, TheSystemIsChosenOnlyInAReferencedChunk) {
    testing::ensureApplication();
    auto chunk = Chunk::create();
    chunk->addFrame();
    struct Case {
        bool translation, rotation, scale;
        bool enabled;
    };
    // The first case has all three parts of the transform; the others lack exactly one each, which
    // is enough to lock the choice.
    const Case cases[] = {{true, true, true, true},
                          {false, true, true, false},
                          {true, false, true, false},
                          {true, true, false, false}};
    for (const Case& c : cases) {
        ChunkTransform t;
        t.hasTranslation = c.translation;
        t.hasRotation = c.rotation;
        t.hasScale = c.scale;
        chunk->frameBase()->setTransform(t);
        TaskImportModel task;
        task.shift = {5, 5, 5};
        ImportMeshDialog dialog;
        dialog.task = &task;
        // The dialog gets a plain pointer; the shared pointer outside the loop keeps the chunk
        // alive through all runs.
        dialog.chunk = chunk.get();
        dialog.show();
        EXPECT_EQ(dialog.comboCoordinates->isEnabled(), c.enabled);
        // Even where the choice is open, the box starts on local coordinates, so a referenced
        // chunk has to be chosen deliberately.
        EXPECT_EQ(dialog.comboCoordinates->coordinateSystem().wkt(),
                  CoordinateSystem("LOCAL").wkt());
        press(dialog, QDialogButtonBox::Cancel);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // An unchanged 5, 5, 5 shows that Cancel does not pass through accept, which would have
        // stored zeros.
        EXPECT_EQ(task.shift, (std::vector<double>{5, 5, 5}));
    }
}

}  // namespace import_mesh_dialog_test
}  // namespace orb
