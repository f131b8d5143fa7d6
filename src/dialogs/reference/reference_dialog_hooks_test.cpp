#include "dialogs/reference/reference_dialog_hooks.h"

#include "commands/processing/command_choosers.h"
#include "dialogs/reference/testing/reference_test_support.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

// The Reference pane's hooks once the dialogs are installed: what a person types in the dialog
// that comes up reaches the pane's values, Import's file comes from the program's chooser, and
// the hooks these dialogs do not serve still reach the ones installed before.

namespace orb {
namespace reference_dialog_hooks_test {

using testing::onNextModal;
using testing::ScopedReferenceSettings;

class RecordingHooks : public ReferenceHooks {
  public:
    int questions = 0;
    int modified = 0;
    ListAnswer askList(const QString&, QWidget*) override {
        ++questions;
        return ListAnswer::YesToAll;
    }
    void setDocumentModified() override { ++modified; }
};

class Installed : public ::testing::Test {
  protected:
    void SetUp() override {
        recording = std::make_shared<RecordingHooks>();
        previous = installReferenceHooks(recording);
        installReferenceDialogs();
    }
    void TearDown() override { installReferenceHooks(previous); }

    ScopedReferenceSettings settings;
    std::shared_ptr<RecordingHooks> recording;
    std::shared_ptr<ReferenceHooks> previous;
};

void pressInModal(QWidget* modal, QDialogButtonBox::StandardButton which) {
    QTest::mouseClick(modal->findChild<QDialogButtonBox*>("buttonBox")->button(which),
                      Qt::LeftButton);
}

TEST_F(Installed, AccuracyTypedReachesTheChoiceAndCancelLeavesIt) {
    AccuracyChoice choice{{1, 1, 1}, {2, 2, 2}, false};
    onNextModal([](QWidget* modal) {
        auto* location = modal->findChild<QLineEdit*>("editLocation");
        location->selectAll();
        QTest::keyClicks(location, "0.5/3");
        pressInModal(modal, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(referenceHooks().editAccuracy(choice, true, nullptr));
    EXPECT_EQ(choice.location.x, 0.5);
    EXPECT_EQ(choice.location.z, 3);
    EXPECT_EQ(choice.rotation.x, 2);
    EXPECT_FALSE(choice.reset);

    onNextModal([](QWidget* modal) {
        auto* location = modal->findChild<QLineEdit*>("editLocation");
        location->selectAll();
        QTest::keyClicks(location, "9");
        pressInModal(modal, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(referenceHooks().editAccuracy(choice, false, nullptr));
    EXPECT_EQ(choice.location.x, 0.5);

    onNextModal([](QWidget* modal) { pressInModal(modal, QDialogButtonBox::Reset); });
    EXPECT_TRUE(referenceHooks().editAccuracy(choice, false, nullptr));
    EXPECT_TRUE(choice.reset);
    EXPECT_EQ(choice.location.x, 0.5);
}

TEST_F(Installed, ConvertChooserReturnsTheSystemFoundByItsCode) {
    CoordinateSystem crs("EPSG::4326");
    onNextModal([](QWidget* modal) {
        QTest::keyClicks(modal->findChild<QLineEdit*>("editFilter"), "32633");
        auto* tree = modal->findChild<QTreeWidget*>("treeCoordinates");
        tree->setCurrentItem(tree->topLevelItem(0)->child(0)->child(0));
        pressInModal(modal, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(referenceHooks().chooseCoordinateSystem(crs, nullptr));
    EXPECT_EQ(crs.authority(), "EPSG::32633");

    onNextModal([](QWidget* modal) { pressInModal(modal, QDialogButtonBox::Cancel); });
    EXPECT_FALSE(referenceHooks().chooseCoordinateSystem(crs, nullptr));
    EXPECT_EQ(crs.authority(), "EPSG::32633");
}

// Import's file is the program's open-file chooser: no caption, no folder key, the filters
// joined and the preselected one handed back as the person left it.
TEST_F(Installed, ImportAsksItsFileThroughTheProgramsChooser) {
    struct Recording : CommandChoosers {
        std::vector<std::string> asked;
        std::string openFileChoosingFilter(const std::string& caption, const std::string& filter,
                                           const std::string& key, std::string& selected) override {
            asked = {caption, filter, key, selected};
            selected = "B (*.b)";
            return "/d/ref.b";
        }
    };
    const auto recording = std::make_shared<Recording>();
    const std::shared_ptr<CommandChoosers> before = installCommandChoosers(recording);
    QString selected = "A (*.a)";
    EXPECT_EQ(referenceHooks().openFileName(nullptr, {"A (*.a)", "B (*.b)"}, selected), "/d/ref.b");
    (void)installCommandChoosers(before);
    EXPECT_EQ(recording->asked, (std::vector<std::string>{"", "A (*.a);;B (*.b)", "", "A (*.a)"}));
    EXPECT_EQ(selected, "B (*.b)");
}

TEST_F(Installed, OtherHooksReachTheOnesInstalledBefore) {
    EXPECT_EQ(referenceHooks().askList("Replace?", nullptr), ReferenceHooks::ListAnswer::YesToAll);
    referenceHooks().setDocumentModified();
    EXPECT_EQ(recording->questions, 1);
    EXPECT_EQ(recording->modified, 1);
}

}  // namespace reference_dialog_hooks_test
}  // namespace orb
