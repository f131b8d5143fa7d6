#include "gui/panes/workspace_action_sets.h"

#include <QPixmap>

#include <gtest/gtest.h>

#include "gui/models/icon_set.h"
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

}  // namespace workspace_action_sets_test
}  // namespace orb
