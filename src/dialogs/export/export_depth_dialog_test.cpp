/*
 * Runs the depth export dialog over a small chunk and a fresh task and checks what reaches the
 * task, applyTo and frames after OK, a refusal or Cancel. DepthShown supplies the shown dialog;
 * the tests then work its widgets by object name.
 */
#include "dialogs/export/export_depth_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include "dialogs/export/export_dialogs.h"
#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "tasks/export/depth_export_task.h"

namespace orb {
namespace export_depth_dialog_test {

// The borrowed pointers and the photo flag are set before show(), because showEvent reads them.
// The chunk and the task are declared before the dialog, so they are destroyed after it and its
// pointers stay valid for its whole life.
struct DepthShown {
    explicit DepthShown(bool current = false, int frames = 3)
        : chunk(testing::exportChunk({.frames = frames})) {
        dialog.task = &task;
        dialog.chunk = chunk.get();
        dialog.hasCurrentPhoto = current;
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    QCheckBox* check(const char* name) { return testing::child<QCheckBox>(&dialog, name); }
    QLineEdit* edit(const char* name) { return testing::child<QLineEdit>(&dialog, name); }

    testing::ApplicationFirst application;
    std::shared_ptr<Chunk> chunk;
    TaskExportDepth task;
    ExportDepthDialog dialog;
};

TEST(ExportDepthDialog, RowsFollowTheirCheckBoxesAndOkWritesTheTask) {
    DepthShown s(true);
    EXPECT_TRUE(testing::child<QRadioButton>(&s.dialog, "radioCamerasCurrent")->isChecked());
    // The box starts checked from the fresh task's flag, so the click switches the normal map off.
    testing::click(s.check("checkExportNormals"));
    EXPECT_FALSE(s.edit("editPathNormals")->isEnabled());
    EXPECT_FALSE(testing::child<QToolButton>(&s.dialog, "buttonBrowseNormals")->isEnabled());
    testing::typeInto(s.edit("editPathDepth"), "{filename}_z.png");
    EXPECT_EQ(testing::pressOk(s.dialog), QString());
    EXPECT_TRUE(s.task.exportDiffuse);
    EXPECT_FALSE(s.task.exportNormals);
    EXPECT_EQ(s.task.pathDepth, "{filename}_z.png");
    // The 0 is the current photo, preselected because the fixture was told there is one. The
    // frames, left untouched, are all three of the chunk, counted from 0.
    EXPECT_EQ(s.dialog.applyTo, 0);
    EXPECT_EQ(s.dialog.frames, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(testing::layoutFaults(&s.dialog), QString());
}

TEST(ExportDepthDialog, BrowsePutsOnlyTheFileNameIntoTheTemplate) {
    DepthShown s;
    // The chooser is shared by the whole process, so the previous one is put back right after the
    // click, before the check.
    const OutputPlaceChooser old = setOutputPlaceChooser(
        [](QWidget*, bool, const QString&) { return std::string("/home/me/out/diffuse.jpg"); });
    testing::click(testing::child<QToolButton>(&s.dialog, "buttonBrowseDiffuse"));
    setOutputPlaceChooser(old);
    EXPECT_EQ(s.edit("editPathDiffuse")->text(), "diffuse.jpg");
}

TEST(ExportDepthDialog, RefusesTemplatesOfWrittenImagesOutsideTheFolder) {
    struct Case {
        const char* text;
        bool written;
        bool refused;
    };
    const Case kCases[] = {{"", true, true},
                           {"/abs/{filename}.png", true, true},
                           {"../{filename}.png", true, true},
                           {"", false, false},  // not written: not used
                           {"{filename}_d.png", true, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text) + (c.written ? " written" : ""));
        DepthShown s;
        // The text is typed while the row is still enabled; unchecking the box first would grey
        // the field and it would take no input.
        testing::typeInto(s.edit("editPathDepth"), c.text);
        if (!c.written) {
            testing::click(s.check("checkExportDepth"));
        }
        const QString message = testing::pressOk(s.dialog);
        EXPECT_EQ(!message.isEmpty(), c.refused) << message.toStdString();
        EXPECT_EQ(s.dialog.isVisible(), c.refused);
        if (c.refused) {
            // A refused dialog must leave the fresh task's own template in place.
            EXPECT_EQ(s.task.pathDepth, "{filename}_depth.png");
        }
    }
}

TEST(ExportDepthDialog, CancelLeavesTheTask) {
    DepthShown s;
    // The box is now unchecked, but the task is written only in accept, so its flag stays true.
    testing::click(s.check("checkExportDiffuse"));
    testing::press(s.dialog, QDialogButtonBox::Cancel);
    EXPECT_TRUE(s.task.exportDiffuse);
}

}  // namespace export_depth_dialog_test
}  // namespace orb
