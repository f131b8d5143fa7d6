// The recent-file list of the File menu: newest first, at most five, no duplicates, labels with
// bare file names and full paths as tips; and the file-name helper.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>
#include <QSettings>
#include <QWidget>

#include "app/main_actions.h"
#include "gui/model_view/testing/view_test_support.h"

namespace orb {
namespace main_actions_test {

class RecentFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!orb::testing::ensureViewApplication()) {
            GTEST_SKIP() << orb::testing::displayReason();
        }
        QSettings().clear();
        window = std::make_unique<QWidget>();
        bar = new QMenuBar(window.get());
        mainActions().create(window.get());
        mainActions().createMenus(bar);
        mainActions().retranslate();
    }
    void TearDown() override {
        mainActions().clear();
        window.reset();
    }
    QStringList labels() const {
        QStringList out;
        for (QAction* a : mainActions().recentFileActions) {
            if (a->isVisible()) {
                out << a->text();
            }
        }
        return out;
    }
    std::unique_ptr<QWidget> window;
    QMenuBar* bar = nullptr;
};

TEST_F(RecentFiles, SixSavesKeepTheFiveNewestAndARepeatMovesToTheFront) {
    EXPECT_TRUE(labels().isEmpty());
    EXPECT_FALSE(mainActions().recentFilesSeparator->isVisible());
    for (int i = 1; i <= 6; ++i) {
        mainActions().addRecentFile(QStringLiteral("/p/%1.orx").arg(i));
    }
    EXPECT_EQ(labels(), (QStringList{"&1 6.orx", "&2 5.orx", "&3 4.orx", "&4 3.orx", "&5 2.orx"}));
    EXPECT_TRUE(mainActions().recentFilesSeparator->isVisible());
    mainActions().addRecentFile("/p/4.orx");
    EXPECT_EQ(QSettings().value("recentFileList").toStringList(),
              (QStringList{"/p/4.orx", "/p/6.orx", "/p/5.orx", "/p/3.orx", "/p/2.orx"}));
}

TEST_F(RecentFiles, SameNamesShowBareAndTipsShowPaths) {
    mainActions().addRecentFile("/a/scan.orx");
    mainActions().addRecentFile("/b/scan.orx");
    EXPECT_EQ(labels(), (QStringList{"&1 scan.orx", "&2 scan.orx"}));
    EXPECT_EQ(mainActions().recentFileActions[0]->statusTip(), "/b/scan.orx");
    EXPECT_EQ(mainActions().recentFileActions[1]->data().toString(), "/a/scan.orx");
    EXPECT_TRUE(mainActions().recentFileActions[0]->icon().isNull());
}

TEST_F(RecentFiles, ALongerListFromElsewhereShowsFiveAndIsCutAtTheNextUpdate) {
    QSettings().setValue("recentFileList", QStringList{"/1.orx", "/2.orx", "/3.orx", "/4.orx",
                                                       "/5.orx", "/6.orx", "/7.orx"});
    mainActions().updateRecentFileActions();
    EXPECT_EQ(labels().size(), 5);
    mainActions().addRecentFile("/8.orx");
    EXPECT_EQ(QSettings().value("recentFileList").toStringList().size(), 5);
}

TEST(MainActionsNames, StrippedNameIsTheLastComponent) {
    EXPECT_EQ(MainActions::strippedName("/data/projects/site.orx"), "site.orx");
    EXPECT_EQ(MainActions::strippedName("site.orz"), "site.orz");
}

}  // namespace main_actions_test
}  // namespace orb
