#include "gui/panes/workspace_action_sets.h"

#include <QPixmap>

#include <gtest/gtest.h>

#include "commands/framework/command_rows.h"
#include "gui/models/icon_set.h"
#include "gui/models/object_actions.h"
#include "gui/panes/testing/panes_test_support.h"

// A pane's action set takes icons, checkable flags and status tips from the object action
// catalogue: icons copied when the set is made, tips set by retranslate in the catalogue's
// context, texts outside the catalogue left as they were.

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

// The command rows' tree entries are the catalogue's where the catalogue lists them: the same
// status tip in the same translation context, under the member of the row's own action where
// the entry shows the row's label. An entry the catalogue lacks shows what its row says.
TEST_F(WorkspaceActionSets, TheCatalogueAgreesWithTheCommandRowsEntries) {
    int listed = 0;
    for (const CommandRow& row : commandRows()) {
        for (const CommandTreeEntry& entry : row.tree) {
            const std::string text = entry.shownText(row);
            ASSERT_NE(findObjectActionSet(entry.set), nullptr) << entry.set;
            const ObjectActionRow* listing = findObjectAction(entry.set, text.c_str());
            if (listing == nullptr) {
                continue;
            }
            ++listed;
            EXPECT_STREQ(listing->statusTip, entry.shownTip(row)) << entry.set << " " << text;
            EXPECT_STREQ(listing->context, entry.translation) << entry.set << " " << text;
            if (entry.text == nullptr && row.action != nullptr) {
                EXPECT_STREQ(listing->member, row.action) << entry.set << " " << text;
            }
        }
    }
    EXPECT_GT(listed, 0);
    QObject owner;
    WorkspaceActionSet chunks("ChunkActions", {"Set Active"}, &owner);
    chunks.addEntry("Export Points...", "Own tip", "Actions");
    chunks.addEntry("Not Listed...", "Its row's tip", "Actions");
    chunks.addEntry("Set Active", "Ignored", "Actions");
    chunks.retranslate();
    EXPECT_EQ(chunks.action("Export Points...")->statusTip(), "Own tip");
    EXPECT_EQ(chunks.action("Not Listed...")->statusTip(), "Its row's tip");
    EXPECT_EQ(chunks.action("Set Active")->statusTip(), "Set chunk as active");
}

}  // namespace workspace_action_sets_test
}  // namespace orb
