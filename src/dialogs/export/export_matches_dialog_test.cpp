#include "dialogs/export/export_matches_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "dialogs/export/export_dialogs.h"
#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "tasks/export/match_export_task.h"

namespace orb {
namespace export_matches_dialog_test {

struct MatchesShown {
    explicit MatchesShown(int format) {
        task.format = format;
        task.path = "/work/out/matches.txt";
        dialog.task = &task;
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    QLineEdit* edit(const char* name) { return testing::child<QLineEdit>(&dialog, name); }
    QCheckBox* check(const char* name) { return testing::child<QCheckBox>(&dialog, name); }

    testing::ApplicationFirst application;
    TaskExportMatches task;
    ExportMatchesDialog dialog;
};

TEST(ExportMatchesDialog, BingoCompanionsAreKeptRelativeToTheOutput) {
    MatchesShown s(TaskExportMatches::Bingo);
    EXPECT_EQ(s.dialog.windowTitle(), "Export Matches - BINGO");
    EXPECT_TRUE(testing::child<QGroupBox>(&s.dialog, "groupBingo")->isVisible());
    EXPECT_FALSE(s.edit("editPathGps")->isEnabled());
    std::string answer = "/work/out/cams.dat";
    const OutputPlaceChooser old =
        setOutputPlaceChooser([&](QWidget*, bool, const QString&) { return answer; });
    testing::click(testing::child<QToolButton>(&s.dialog, "buttonBrowseCameras"));
    EXPECT_EQ(s.edit("editPathCameras")->text(), "cams.dat");
    answer = "/work/other/cams.dat";
    testing::click(testing::child<QToolButton>(&s.dialog, "buttonBrowseCameras"));
    setOutputPlaceChooser(old);
    EXPECT_EQ(s.edit("editPathCameras")->text(), "../other/cams.dat");
    testing::typeInto(s.edit("editPrecision"), "5");
    testing::click(s.check("checkExportMarkers"));
    EXPECT_EQ(testing::pressOk(s.dialog), QString());
    EXPECT_EQ(s.task.precision, 5);
    EXPECT_TRUE(s.task.exportMarkers);
    EXPECT_EQ(s.task.bingoPathGeoin, "../other/cams.dat");
    EXPECT_EQ(testing::layoutFaults(&s.dialog), QString());
}

TEST(ExportMatchesDialog, OtherFormatsHideBingoAndKeepItsValues) {
    MatchesShown s(TaskExportMatches::Patb);
    EXPECT_EQ(s.dialog.windowTitle(), "Export Matches - PATB");
    EXPECT_FALSE(testing::child<QGroupBox>(&s.dialog, "groupBingo")->isVisible());
    testing::pressOk(s.dialog);
    EXPECT_TRUE(s.task.bingoExportGeoin);
    EXPECT_EQ(s.task.bingoPathGeoin, "geoin.dat");
}

TEST(ExportMatchesDialog, RefusesPrecisionsThatAreNoNumber) {
    struct Case {
        const char* text;
        bool refused;
    };
    const Case kCases[] = {{"abc", true}, {"", true},   {"-1", true},
                           {"18", true},  {"0", false}, {"17", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        MatchesShown s(TaskExportMatches::Orima);
        testing::typeInto(s.edit("editPrecision"), c.text);
        const QString message = testing::pressOk(s.dialog);
        EXPECT_EQ(!message.isEmpty(), c.refused);
        EXPECT_EQ(s.dialog.isVisible(), c.refused);
        if (c.refused) {
            EXPECT_EQ(s.task.precision, 3);
        }
    }
}

TEST(ExportMatchesDialog, CancelLeavesTheTask) {
    MatchesShown s(TaskExportMatches::Bingo);
    testing::click(s.check("checkExportPoints"));
    testing::press(s.dialog, QDialogButtonBox::Cancel);
    EXPECT_TRUE(s.task.exportPoints);
}

}  // namespace export_matches_dialog_test
}  // namespace orb
