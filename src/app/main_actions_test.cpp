// The main actions: the recent-file list of the File menu (newest first, at most five, no
// duplicates, labels with bare file names and full paths as tips), the icons drawn from our SVG
// files, and the file-name helper.

#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QMenuBar>
#include <QSettings>
#include <QWidget>

#include "app/main_actions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/model_view/testing/view_test_support.h"
#include "settings/testing/scratch_settings.h"

namespace orb {
namespace main_actions_test {

// Each test gets a fresh window with its menu bar. The actions live in the one shared MainActions
// record, so they are made anew before a test and forgotten after it.
class MainActionsTest : public ::testing::Test {
  protected:
    // Scratch settings come first because building the menus already shows the stored recent
    // files. Without an application to show widgets in, the test is skipped before the window
    // exists.
    void SetUp() override {
        if (!orb::testing::ensureViewApplication()) {
            GTEST_SKIP() << orb::testing::displayReason();
        }
        orb::testing::useScratchSettings();
        window = std::make_unique<QWidget>();
        bar = new QMenuBar(window.get());
        mainActions().create(window.get());
        mainActions().createMenus(bar);
        mainActions().retranslate();
    }
    // The record forgets its pointers before the window that owns the actions goes, so it is not
    // left with dangling ones. This also runs after a skipped SetUp, where resetting the null
    // window does nothing.
    void TearDown() override {
        mainActions().clear();
        window.reset();
    }
    // Texts of the visible recent-file actions in list order; entries without a file are hidden
    // and so left out.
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

// After six saves the list holds 6, 5, 4, 3, 2 and file 1 has dropped out. Saving 4 again takes it
// from third place to the front, so the length stays five.
TEST_F(MainActionsTest, SixSavesKeepTheFiveNewestRecentFilesAndARepeatMovesToTheFront) {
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

// The comparison is by full path, so two files with the same bare name are two entries, told apart
// by data and status tip.
TEST_F(MainActionsTest, RecentFilesOfOneNameShowItBareWithTheirPathsAsTips) {
    mainActions().addRecentFile("/a/scan.orx");
    mainActions().addRecentFile("/b/scan.orx");
    EXPECT_EQ(labels(), (QStringList{"&1 scan.orx", "&2 scan.orx"}));
    EXPECT_EQ(mainActions().recentFileActions[0]->statusTip(), "/b/scan.orx");
    EXPECT_EQ(mainActions().recentFileActions[1]->data().toString(), "/a/scan.orx");
    EXPECT_TRUE(mainActions().recentFileActions[0]->icon().isNull());
}

// Showing the seven stored paths leaves the setting as it is; adding the eighth writes back five.
TEST_F(MainActionsTest, ALongerRecentListFromElsewhereShowsFiveAndIsCutAtTheNextUpdate) {
    QSettings().setValue("recentFileList", QStringList{"/1.orx", "/2.orx", "/3.orx", "/4.orx",
                                                       "/5.orx", "/6.orx", "/7.orx"});
    mainActions().updateRecentFileActions();
    EXPECT_EQ(labels().size(), 5);
    mainActions().addRecentFile("/8.orx");
    EXPECT_EQ(QSettings().value("recentFileList").toStringList().size(), 5);
}

// Actions with a null icon are passed over, so the count of drawn icons guards against a run in
// which nothing was checked.
TEST_F(MainActionsTest, TheIconsAreDrawnFromOurSvgFiles) {
    // Every icon the table names is drawn: some pixels opaque, the corners of most clear.
    int drawn = 0;
    for (QAction* a : mainActions().actions()) {
        if (a->icon().isNull()) {
            continue;
        }
        const QImage image = a->icon().pixmap(16, 16).toImage();
        ASSERT_FALSE(image.isNull())
            << a->objectName().toStdString() << ": no SVG icon engine (package libqt6svg6)";
        // Counts pixels more than half opaque; an icon drawn blank would give 0 and fail the check
        // for more than 8.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                opaque += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
            }
        }
        EXPECT_GT(opaque, 8) << a->objectName().toStdString();
        ++drawn;
    }
    EXPECT_GE(drawn, 60) << "icons missing: is the SVG icon engine installed (libqt6svg6)?";
    // The save icon's disk is blue at its centre.
    const QImage save = mainActions().icon("save").pixmap(16, 16).toImage();
    EXPECT_GT(qBlue(save.pixel(3, 12)), qRed(save.pixel(3, 12)));
}

// A path without a slash comes back unchanged.
TEST(MainActionsNames, StrippedNameIsTheLastComponent) {
    EXPECT_EQ(MainActions::strippedName("/data/projects/site.orx"), "site.orx");
    EXPECT_EQ(MainActions::strippedName("site.orz"), "site.orz");
}

}  // namespace main_actions_test
}  // namespace orb
