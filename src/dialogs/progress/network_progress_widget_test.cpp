/*
 * Checks the progress widget's texts and bar against a table of task records, then the two tables
 * that turn task names into titles. The table tests compare the desktop program's table with the
 * monitor's, both with the list of tasks, and both under a translator installed only while they
 * are filled.
 */
#include "dialogs/progress/network_progress_widget.h"

#include "dialogs/progress/task_names.h"
#include "dialogs/progress/testing/progress_test_support.h"
#include "tasks/task_registry.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orb {
namespace network_progress_widget_test {

TEST(NetworkProgressWidget, ShowsCountersBarAndTimes) {
    testing::ensureApplication();
    struct Case {
        const char* title;
        ControlClient::TaskProgress task;
        const char* header;
        bool bar;
        int barValue;
        const char* footer;
    };
    // The counters are the same for each record made here, so the headers share "12/40 completed,
    // 3/4 nodes active" (3 active plus 1 waiting makes 4) and a case varies only what setStatus
    // branches on.
    auto task = [](int status, double progress, double elapsed, double left, int failed) {
        ControlClient::TaskProgress t;
        t.name = "BuildDenseCloud";
        t.status = status;
        t.progress = progress;
        t.time_elapsed = elapsed;
        t.time_left = left;
        t.items_total = 40;
        t.items_done = 12;
        t.nodes_active = 3;
        t.nodes_waiting = 1;
        t.nodes_failed = failed;
        return t;
    };
    // Left at its defaults apart from the name: the expected "0/0" counters and "Waiting..."
    // depend on a fresh record being pending with zero counts.
    ControlClient::TaskProgress addPhotos;
    addPhotos.name = "AddPhotos";
    // The times are in seconds: 125 is 2 * 60 + 5, shown as 00:02:05, and 290 is 4 * 60 + 50,
    // shown as 00:04:50. The pending, completed and paused cases carry 50 seconds left, which must
    // not appear.
    const Case kCases[] = {
        {"Build Dense Cloud", task(InProgress, 30.7, 125, 290, 0),
         "Build Dense Cloud (12/40 completed, 3/4 nodes active)", true, 30,
         "00:02:05 elapsed, 00:04:50 left"},
        {"", addPhotos, "AddPhotos (0/0 completed, 0/0 nodes active)", false, 0, "Waiting..."},
        {"T", task(InProgress, 99.99, 10, 0, 2),
         "T (12/40 completed, 3/4 nodes active, 2 failures)", true, 99, "00:00:10 elapsed"},
        {"T", task(Pending, 0, 10, 50, 0), "T (12/40 completed, 3/4 nodes active)", false, 0,
         "Waiting..."},
        {"T", task(Completed, 100, 70, 50, 0), "T (12/40 completed, 3/4 nodes active)", false, 100,
         "00:01:10 elapsed"},
        {"T", task(Paused, 20, 70, 50, 0), "T (12/40 completed, 3/4 nodes active)", false, 20,
         "00:01:10 elapsed"},
    };
    // One widget takes the cases in turn, so anything left over from the previous record, such as
    // the failure count or a hidden bar, would fail the next case.
    NetworkProgressWidget widget;
    widget.show();
    for (const Case& c : kCases) {
        widget.setStatus(QString::fromUtf8(c.title), c.task);
        EXPECT_EQ(widget.headerText().toStdString(), c.header);
        EXPECT_EQ(widget.isBarVisible(), c.bar) << c.header;
        EXPECT_EQ(widget.barValue(), c.barValue) << c.header;
        EXPECT_EQ(widget.footerText().toStdString(), c.footer) << c.header;
    }
}

TEST(TaskNames, TablesOfBothProgramsDifferInTwoRows) {
    const TaskNameTable main = mainTaskNames();
    const TaskNameTable monitor = monitorTaskNames();
    EXPECT_EQ(main.size(), 54u);
    EXPECT_EQ(monitor.size(), 55u);
    // An empty title is the lookup's answer for a name the table doesn't have.
    EXPECT_EQ(lookupTaskName(main, "AddPhotos").toStdString(), "");
    EXPECT_EQ(lookupTaskName(monitor, "AddPhotos").toStdString(), "Add Photos");
    EXPECT_EQ(lookupTaskName(main, "ImportDem").toStdString(), "Import DEM");
    EXPECT_EQ(lookupTaskName(monitor, "ImportDem").toStdString(), "Import Dem");
    EXPECT_EQ(lookupTaskName(main, "AlignCameras").toStdString(), "Align Photos");
    EXPECT_EQ(lookupTaskName(monitor, "OptimizeCameras").toStdString(), "Optimize Alignment");
    // Names must match exactly: neither a different case nor an extra letter finds "BuildModel".
    for (const char* unknown : {"", "buildmodel", "BuildModels", "Nothing"}) {
        EXPECT_EQ(lookupTaskName(main, unknown).toStdString(), "") << unknown;
        EXPECT_EQ(lookupTaskName(monitor, unknown).toStdString(), "") << unknown;
    }
    int differing = 0;
    // Walks the monitor's table because it has the extra row. AddPhotos counts as differing since
    // its lookup in the other table gives an empty title; ImportDem counts for its spelling.
    for (const auto& [name, title] : monitor) {
        differing += lookupTaskName(main, name) != title ? 1 : 0;
    }
    EXPECT_EQ(differing, 2);
}

// Both programs title the tasks of the task table, every one in the monitor and all but
// AddPhotos in the desktop program, and nothing else.
TEST(TaskNames, TitleEveryTaskOfTheTaskTable) {
    const TaskNameTable main = mainTaskNames();
    const TaskNameTable monitor = monitorTaskNames();
    std::vector<std::string> mainNames, monitorNames;
    for (const auto& [name, title] : main) {
        EXPECT_FALSE(title.isEmpty()) << name;
        mainNames.push_back(name);
    }
    for (const auto& [name, title] : monitor) {
        EXPECT_FALSE(title.isEmpty()) << name;
        monitorNames.push_back(name);
    }
    std::vector<std::string> everyTask = taskNames();
    // Only the task list is sorted. The names collected from the tables are compared in the order
    // the tables yield them, so the test also requires both tables to iterate in ascending name
    // order.
    std::sort(everyTask.begin(), everyTask.end());
    EXPECT_EQ(monitorNames, everyTask);
    // Done after the monitor's comparison, which needs the full list. The erase relies on
    // AddPhotos being found, as erasing end() is undefined.
    everyTask.erase(std::find(everyTask.begin(), everyTask.end(), "AddPhotos"));
    EXPECT_EQ(mainNames, everyTask);
}

// A translator that knows one title in each program's context.
class TitleTranslator : public QTranslator {
  public:
    // A QTranslator with no loaded file counts as empty, and installTranslator() returns false for
    // an empty one.
    bool isEmpty() const override { return false; }
    // A null string means "not known here", and Qt then falls back to the source text; that is why
    // "Build Mesh" stays English in the test below.
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (std::string(source) != "Align Photos") {
            return QString();
        }
        if (std::string(context) == "BatchProcessDialog") {
            return "Fotos ausrichten";
        }
        return std::string(context) == "Monitor" ? "Fotos ausrichten (Monitor)" : QString();
    }
};

// The titles are translated in each program's context when the table is filled.
TEST(TaskNames, FollowTheTranslationLoadedWhenFilled) {
    testing::ensureApplication();
    TitleTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    const TaskNameTable main = mainTaskNames();
    const TaskNameTable monitor = monitorTaskNames();
    // Removed before the lookups: German titles found afterwards can only have been stored when
    // the tables were filled. The last check fills a new table without the translator and gets
    // English again.
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(lookupTaskName(main, "AlignCameras").toStdString(), "Fotos ausrichten");
    EXPECT_EQ(lookupTaskName(monitor, "AlignCameras").toStdString(), "Fotos ausrichten (Monitor)");
    EXPECT_EQ(lookupTaskName(main, "BuildModel").toStdString(), "Build Mesh");
    EXPECT_EQ(lookupTaskName(mainTaskNames(), "AlignCameras").toStdString(), "Align Photos");
}

}  // namespace network_progress_widget_test
}  // namespace orb
