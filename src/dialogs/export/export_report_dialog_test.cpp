#include "dialogs/export/export_report_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QTextEdit>

#include <vector>

#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "settings/testing/scratch_settings.h"
#include "tasks/export/report_export_task.h"

namespace orb {
namespace export_report_dialog_test {

// The dialog over a chunk of `frames` frames, shown as the command shows it, with its settings
// in the process's scratch folder, cleared.
struct ReportShown {
    explicit ReportShown(int frames = 1, bool referenced = false)
        : chunk(testing::exportChunk({.frames = frames, .referenced = referenced})) {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        testing::useScratchSettings();
    }
    void show() {
        dialog.report = &task;
        dialog.chunk = chunk.get();
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    template <class W>
    W* get(const char* name) {
        W* w = testing::child<W>(&dialog, name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void chooseProjection(const QString& text) { testing::choose(dialog, "comboProjection", text); }
    // The first three rows of the task's transform, as x, y, z axes.
    std::vector<double> axes() const {
        return {task.transform.begin(), task.transform.begin() + 12};
    }

    testing::ApplicationFirst application;
    std::shared_ptr<Chunk> chunk;
    TaskExportReport task;
    ExportReportDialog dialog;
};

TEST(ExportReportDialog, AnEmptyStoreAndTaskShowTheProgramsNameAndProcessingReport) {
    ReportShown shown;
    shown.show();
    EXPECT_EQ(shown.get<QLineEdit>("editTitle")->text(), QStringLiteral("Kestrin Orbisculp"));
    EXPECT_EQ(shown.get<QTextEdit>("editDescription")->toPlainText(),
              QStringLiteral("Processing Report"));
    EXPECT_EQ(shown.get<QComboBox>("comboProjection")->currentText(), QStringLiteral("Top XY"));
    EXPECT_EQ(shown.dialog.windowTitle(), QStringLiteral("Generate Report"));
}

// What was typed reaches the task and the settings exactly; an empty title is stored empty and
// the next showing offers the default again; every showing starts at "Top XY".
TEST(ExportReportDialog, OkWritesTheTextsAsTypedAndTheNextShowingStartsAfresh) {
    ReportShown shown;
    shown.show();
    testing::typeInto(shown.get<QLineEdit>("editTitle"), " Yard ");
    shown.get<QTextEdit>("editDescription")->setPlainText("line one\nline two");
    shown.chooseProjection("Front XZ");
    EXPECT_EQ(testing::pressOk(shown.dialog), QString());
    EXPECT_EQ(shown.task.title, " Yard ");
    EXPECT_EQ(shown.task.description, "line one\nline two");
    QSettings settings;
    EXPECT_EQ(settings.value("main/report_title").toString(), QStringLiteral(" Yard "));

    ReportShown again;
    again.task.title = "from the task";
    again.show();
    EXPECT_EQ(again.get<QLineEdit>("editTitle")->text(), QStringLiteral("from the task"));
    testing::typeInto(again.get<QLineEdit>("editTitle"), "");
    EXPECT_EQ(testing::pressOk(again.dialog), QString());
    EXPECT_EQ(again.task.title, "");
    EXPECT_EQ(QSettings().value("main/report_title").toString(), QString());
    again.dialog.show();
    EXPECT_EQ(again.get<QLineEdit>("editTitle")->text(), QStringLiteral("Kestrin Orbisculp"));
    EXPECT_EQ(again.get<QComboBox>("comboProjection")->currentText(), QStringLiteral("Top XY"));
}

// Each preset's rows x, y and z = x × y, written as the view transform; "Current View" without a
// view takes a default view's axes, and on a chunk without a complete transform the view's own.
TEST(ExportReportDialog, EachProjectionWritesItsAxes) {
    struct Case {
        const char* item;
        std::vector<double> rows;  // x, y, z with a 0 after each
    };
    const Case cases[] = {
        {"Top XY", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}},
        {"Bottom XY", {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0}},
        {"Front XZ", {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0}},
        {"Back XZ", {-1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0}},
        {"Right YZ", {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0}},
        {"Left YZ", {0, -1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0}},
        {"Current View", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        ReportShown shown;
        shown.show();
        shown.chooseProjection(c.item);
        EXPECT_EQ(testing::pressOk(shown.dialog), QString());
        EXPECT_EQ(shown.axes(), c.rows) << c.item;
        EXPECT_EQ(
            std::vector<double>(shown.task.transform.begin() + 12, shown.task.transform.end()),
            (std::vector<double>{0, 0, 0, 1}))
            << c.item;
    }
    // A view looking along -y with x to the right: its screen axes, as they are.
    ReportShown viewed;
    Viewpoint view;
    view.rot = Matrix3x3::identity();
    view.rot(1, 1) = 0;
    view.rot(2, 1) = 1;
    view.rot(1, 2) = -1;
    view.rot(2, 2) = 0;
    viewed.dialog.currentView = view;
    viewed.show();
    viewed.chooseProjection("Current View");
    EXPECT_EQ(testing::pressOk(viewed.dialog), QString());
    EXPECT_EQ(viewed.axes(), (std::vector<double>{1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0}));
}

// One frame: no "Frames" group, the frame {0}; several: the current frame alone, or a typed
// range; a range that names no frame is refused and leaves the task as it was.
TEST(ExportReportDialog, FramesAreChosenAndARangeOfNoFrameIsRefused) {
    ReportShown one;
    one.show();
    EXPECT_FALSE(one.get<QGroupBox>("groupFrames")->isVisible());
    EXPECT_EQ(testing::pressOk(one.dialog), QString());
    EXPECT_EQ(one.dialog.frames, (std::set<int>{0}));

    ReportShown three(3);
    three.show();
    EXPECT_TRUE(three.get<QGroupBox>("groupFrames")->isVisible());
    testing::click(three.get<QRadioButton>("radioFrameRange"));
    testing::typeInto(three.get<QLineEdit>("editFrameRange"), "2-3");
    EXPECT_EQ(testing::pressOk(three.dialog), QString());
    EXPECT_EQ(three.dialog.frames, (std::set<int>{1, 2}));

    ReportShown refused(3);
    refused.show();
    testing::typeInto(refused.get<QLineEdit>("editTitle"), "not taken");
    testing::click(refused.get<QRadioButton>("radioFrameRange"));
    testing::typeInto(refused.get<QLineEdit>("editFrameRange"), "7");
    EXPECT_NE(testing::pressOk(refused.dialog), QString());
    EXPECT_TRUE(refused.dialog.isVisible());
    EXPECT_EQ(refused.task.title, "");
    EXPECT_FALSE(QSettings().contains("main/report_title"));
}

}  // namespace export_report_dialog_test
}  // namespace orb
