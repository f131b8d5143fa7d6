#include "dialogs/export/export_masks_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "tasks/export/mask_export_task.h"

namespace orb {
namespace export_masks_dialog_test {

struct MasksShown {
    MasksShown(bool current, bool selected, int fileType = 0, int frames = 3)
        : chunk(testing::exportChunk({.frames = frames})) {
        task.fileType = fileType;
        dialog.task = &task;
        dialog.chunk = chunk.get();
        dialog.hasCurrentPhoto = current;
        dialog.hasSelectedCameras = selected;
        dialog.filenameTemplate = "{filename}_mask.png";
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    QRadioButton* radio(const char* name) { return testing::child<QRadioButton>(&dialog, name); }
    QLineEdit* edit(const char* name) { return testing::child<QLineEdit>(&dialog, name); }

    testing::ApplicationFirst application;
    std::shared_ptr<Chunk> chunk;
    TaskExportMasks task;
    ExportMasksDialog dialog;
};

TEST(ExportMasksDialog, ACurrentPhotoNeedsNoTemplate) {
    MasksShown s(true, false);
    EXPECT_TRUE(s.radio("radioCamerasCurrent")->isChecked());
    EXPECT_FALSE(s.radio("radioCamerasSelection")->isEnabled());
    EXPECT_FALSE(s.edit("editTemplate")->isEnabled());
    testing::click(s.radio("radioCamerasAll"));
    EXPECT_TRUE(s.edit("editTemplate")->isEnabled());
    EXPECT_EQ(testing::layoutFaults(&s.dialog), QString());
}

TEST(ExportMasksDialog, OkWritesTheKindAndHandsBackTheChoice) {
    MasksShown s(false, true);
    EXPECT_TRUE(s.radio("radioCamerasSelection")->isChecked());
    auto* type = testing::child<QComboBox>(&s.dialog, "comboType");
    type->setFocus();
    QTest::keyClick(type, Qt::Key_Down);
    testing::typeInto(s.edit("editTemplate"), "masks/{filename}.png");
    testing::click(s.radio("radioFrameRange"));
    testing::typeInto(s.edit("editFrameRange"), "1-2");
    EXPECT_EQ(testing::pressOk(s.dialog), QString());
    EXPECT_EQ(s.task.fileType, 1);
    EXPECT_EQ(s.dialog.applyTo, 1);
    EXPECT_EQ(s.dialog.filenameTemplate, "masks/{filename}.png");
    EXPECT_EQ(s.dialog.frames, (std::set<int>{0, 1}));
}

TEST(ExportMasksDialog, RefusesTemplatesOutsideTheFolderAndEmptyRanges) {
    struct Case {
        const char* edit;
        const char* text;
        bool refused;
    };
    const Case kCases[] = {{"editTemplate", "", true},
                           {"editTemplate", "/tmp/{filename}.png", true},
                           {"editTemplate", "..\\{filename}.png", true},
                           {"editTemplate", "{filename}.png", false},
                           {"editFrameRange", "0", true},
                           {"editFrameRange", "3", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.edit) + " = " + c.text);
        MasksShown s(false, false);
        if (std::string(c.edit) == "editFrameRange") {
            testing::click(s.radio("radioFrameRange"));
        }
        testing::typeInto(s.edit(c.edit), c.text);
        const QString message = testing::pressOk(s.dialog);
        EXPECT_EQ(!message.isEmpty(), c.refused) << message.toStdString();
        EXPECT_EQ(s.dialog.isVisible(), c.refused);
        if (c.refused) {
            EXPECT_EQ(s.dialog.filenameTemplate, "{filename}_mask.png");
            EXPECT_EQ(s.dialog.applyTo, 2);
        }
    }
}

TEST(ExportMasksDialog, AnUnknownKindWritesZeroAndOneFrameHidesTheGroup) {
    MasksShown s(false, false, 7, 1);
    EXPECT_EQ(testing::child<QComboBox>(&s.dialog, "comboType")->currentIndex(), -1);
    EXPECT_FALSE(testing::child<QGroupBox>(&s.dialog, "groupFrames")->isVisible());
    testing::pressOk(s.dialog);
    EXPECT_EQ(s.task.fileType, 0);
    EXPECT_EQ(s.dialog.frames, (std::set<int>{0}));
}

TEST(ExportMasksDialog, CancelChangesNothing) {
    MasksShown s(false, false, 1);
    testing::typeInto(s.edit("editTemplate"), "x.png");
    testing::press(s.dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(s.task.fileType, 1);
    EXPECT_EQ(s.dialog.filenameTemplate, "{filename}_mask.png");
}

}  // namespace export_masks_dialog_test
}  // namespace orb
