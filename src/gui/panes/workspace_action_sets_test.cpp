#include "gui/panes/workspace_action_sets.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QTranslator>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "commands/framework/command_rows.h"
#include "gui/models/icon_set.h"
#include "gui/models/object_actions.h"
#include "gui/panes/testing/panes_test_support.h"

// A pane's action set takes icons, checkable flags and status tips from the one place that
// declares each text: the object action catalogue, or the command rows for the entries that
// launch a command. Icons are copied when the action is made, tips set by retranslate in the
// declaring context, texts neither declares left as they were.

namespace orb {
namespace workspace_action_sets_test {

class WorkspaceActionSets : public testing::PanesFixture {};

QIcon filled(Qt::GlobalColor colour) {
    QPixmap pixmap(8, 8);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

TEST_F(WorkspaceActionSets, TakeIconsTipsAndCheckableFlagsFromTheCatalogue) {
    setModelIcon("delete.png", filled(Qt::red));
    setModelIcon("add_marker.png", QIcon());
    QObject owner;
    WorkspaceActionSet markers("MarkerActions",
                               {"Remove Marker", "Remove Markers", "Invert Selection",
                                "Create Marker", "Not In The Catalogue"},
                               &owner);
    // An icon registered after the set was made does not reach it.
    setModelIcon("add_marker.png", filled(Qt::green));
    markers.retranslate();
    struct Case {
        const char* text;
        bool icon;
        const char* tip;
    };
    const Case cases[] = {
        {"Remove Marker", true, "Remove selected marker"},
        {"Remove Markers", true, "Remove selected markers"},
        {"Invert Selection", false, "Invert selection for markers"},
        {"Create Marker", false, "Create marker"},
        {"Not In The Catalogue", false, ""},
    };
    for (const Case& c : cases) {
        QAction* a = markers.action(c.text);
        EXPECT_EQ(a->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(!a->icon().isNull(), c.icon) << c.text;
        EXPECT_EQ(a->statusTip(), QString::fromLatin1(c.tip)) << c.text;
        EXPECT_FALSE(a->isCheckable()) << c.text;
    }
    WorkspaceActionSet groups("CameraGroupActions", {"Folder", "Station", "Rename..."}, &owner);
    groups.retranslate();
    EXPECT_TRUE(groups.action("Folder")->isCheckable());
    EXPECT_TRUE(groups.action("Station")->isCheckable());
    EXPECT_FALSE(groups.action("Rename...")->isCheckable());
    EXPECT_EQ(groups.action("Rename...")->statusTip(), "Rename camera group");
    // Both may be checked at once as far as the set is concerned.
    groups.action("Folder")->setChecked(true);
    groups.action("Station")->setChecked(true);
    EXPECT_TRUE(groups.action("Folder")->isChecked());
    setModelIcon("delete.png", QIcon());
    setModelIcon("add_marker.png", QIcon());
}

// The sixteen sets as the panes have them: the catalogue's own entries and the command rows'
// tree entries, 161 actions in all, each text declared in one of the two only.
TEST_F(WorkspaceActionSets, HoldTheirActionsFromOneDeclarationEach) {
    struct Size {
        const char* set;
        std::size_t count;
    };
    const Size sizes[] = {
        {"ChunkActions", 48},       {"CameraGroupActions", 6}, {"CameraActions", 29},
        {"MarkerActions", 15},      {"ScalebarActions", 7},    {"FilterActions", 6},
        {"PointCloudActions", 1},   {"DenseCloudActions", 4},  {"DepthMapsActions", 1},
        {"ModelActions", 4},        {"TiledModelActions", 2},  {"ElevationActions", 4},
        {"OrthomosaicActions", 11}, {"ShapesActions", 13},     {"ShapeGroupActions", 8},
        {"ContoursActions", 2},
    };
    std::map<std::string, std::set<std::string>> ofRows;
    for (const CommandRow& row : commandRows()) {
        for (const CommandTreeEntry& entry : row.tree) {
            ASSERT_NE(findObjectActionSet(entry.set), nullptr) << entry.set;
            ofRows[entry.set].insert(entry.shownText(row));
        }
    }
    std::size_t total = 0;
    for (const Size& size : sizes) {
        const ObjectActionSetRows* own = findObjectActionSet(size.set);
        ASSERT_NE(own, nullptr) << size.set;
        const std::set<std::string>& launching = ofRows[size.set];
        for (std::size_t r = 0; r < own->count; ++r) {
            EXPECT_EQ(launching.count(own->rows[r].text), 0u)
                << size.set << ": \"" << own->rows[r].text << "\" is declared twice";
        }
        EXPECT_EQ(own->count + launching.size(), size.count) << size.set;
        total += own->count + launching.size();
    }
    EXPECT_EQ(total, 161u);
}

// An entry that launches a command takes its tip, translation context and icon from its row;
// the catalogue's entries and texts neither declares stay as they were.
TEST_F(WorkspaceActionSets, TakeTheCommandEntriesFromTheirRows) {
    const QIcon pageCopy = modelIcon("page_copy.png"), tick = modelIcon("tick.png");
    setModelIcon("page_copy.png", filled(Qt::blue));
    setModelIcon("tick.png", filled(Qt::green));
    struct Translator : QTranslator {
        bool isEmpty() const override { return false; }
        QString translate(const char* context, const char* source, const char*,
                          int) const override {
            return QString::fromLatin1(context) + ":" + QString::fromLatin1(source);
        }
    } translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    QObject owner;
    WorkspaceActionSet chunks("ChunkActions", {"Set Active", "Duplicate..."}, &owner);
    chunks.addEntry("Export Points...");
    chunks.addEntry("Not Declared");
    chunks.addEntry("Set Active");
    chunks.retranslate();
    QCoreApplication::removeTranslator(&translator);
    setModelIcon("page_copy.png", pageCopy);
    setModelIcon("tick.png", tick);
    const CommandRow& points = *findCommandRowByClass("CommandExportPoints");
    struct Case {
        const char* text;
        QString shown, tip;
        bool icon;
    };
    const Case cases[] = {
        {"Set Active", "ChunkActions:Set Active", "ChunkActions:Set chunk as active", true},
        {"Duplicate...", "ChunkActions:Duplicate...", "ChunkActions:Duplicate chunk", true},
        {"Export Points...", "Actions:Export Points...",
         QString("Actions:") + QString::fromLatin1(points.tip), false},
        {"Not Declared", "ChunkActions:Not Declared", "", false},
    };
    for (const Case& c : cases) {
        QAction* a = chunks.action(c.text);
        EXPECT_EQ(a->text(), c.shown) << c.text;
        EXPECT_EQ(a->statusTip(), c.tip) << c.text;
        EXPECT_EQ(!a->icon().isNull(), c.icon) << c.text;
    }
}

}  // namespace workspace_action_sets_test
}  // namespace orb
