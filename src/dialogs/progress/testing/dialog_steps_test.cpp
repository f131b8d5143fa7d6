#include "dialogs/progress/testing/dialog_steps.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>

#include "dialogs/progress/testing/progress_test_support.h"

// The steps every dialog test takes, on plain Qt dialogs run modally as the code under test runs
// them: which dialogs a watcher meets and how often, what the box answerers leave alone, and that
// the clicks and keys land where a person's would.

namespace orb {
namespace dialog_steps_test {

using testing::WhenShown;

// Runs a fresh dialog of that object name modally; its result.
int execNamed(const char* name) {
    QDialog dialog;
    dialog.setObjectName(name);
    return dialog.exec();
}

TEST(DialogSteps, WhenShownActsOnceOnEachDialogOfItsNameAndOnNoOther) {
    testing::ensureApplication();
    int acted = 0;
    WhenShown<> named("stepsDialog", [&](QDialog& d) {
        ++acted;
        d.reject();
    });
    WhenShown<> other("otherDialog", [](QDialog& d) { d.accept(); });
    EXPECT_EQ(execNamed("stepsDialog"), QDialog::Rejected);
    EXPECT_EQ(execNamed("otherDialog"), QDialog::Accepted);
    EXPECT_EQ(execNamed("stepsDialog"), QDialog::Rejected);  // perhaps at the same address
    EXPECT_EQ(named.seen, 2);
    EXPECT_EQ(acted, 2);
    EXPECT_EQ(other.seen, 1);
}

// A test that watches for the next dialog of a kind while its watch of the last one still lives:
// the newer watch answers it, whichever of the two polls first (the older's timer, started
// first, fires first), and the older one again once the newer is gone.
TEST(DialogSteps, TheNewestWatchOfADialogActsOnIt) {
    testing::ensureApplication();
    int older = 0;
    int newer = 0;
    WhenShown<> first("stepsDialog", [&](QDialog& d) {
        ++older;
        d.reject();
    });
    EXPECT_EQ(execNamed("stepsDialog"), QDialog::Rejected);
    {
        WhenShown<> second("stepsDialog", [&](QDialog& d) {
            ++newer;
            d.accept();
        });
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(execNamed("stepsDialog"), QDialog::Accepted);
        }
        EXPECT_EQ(second.seen, 3);
    }
    EXPECT_EQ(execNamed("stepsDialog"), QDialog::Rejected);
    EXPECT_EQ(older, 2);
    EXPECT_EQ(newer, 3);
    EXPECT_EQ(first.seen, 2);
}

TEST(DialogSteps, ADialogStillUpIsNotMetAgain) {
    testing::ensureApplication();
    QDialog dialog;
    dialog.setObjectName("stepsDialog");
    int acted = 0;
    WhenShown<> named("stepsDialog", [&](QDialog&) { ++acted; });  // leaves it open
    QTimer::singleShot(200, &dialog, &QDialog::reject);            // twenty polls later
    dialog.exec();
    EXPECT_EQ(acted, 1);
}

TEST(DialogSteps, ADialogMetByItsTypeAndLeftOpenFailsAndIsRejected) {
    testing::ensureApplication();
    WhenShown<QInputDialog> idle([](QInputDialog&) {});
    QInputDialog input;
    int result = -1;
    EXPECT_NONFATAL_FAILURE(result = input.exec(), "QInputDialog was left open");
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(idle.seen, 1);
}

TEST(DialogSteps, OnNextModalActsOnlyOnTheFirstDialogItMeets) {
    testing::ensureApplication();
    int acted = 0;
    bool seen = false;
    testing::onNextModal<QDialog>(
        [&](QDialog& d) {
            ++acted;
            d.accept();
        },
        &seen);
    EXPECT_EQ(execNamed("first"), QDialog::Accepted);
    EXPECT_TRUE(seen);
    WhenShown<> closer("second", [](QDialog& d) { d.reject(); });
    EXPECT_EQ(execNamed("second"), QDialog::Rejected);
    EXPECT_EQ(acted, 1);
}

TEST(DialogSteps, WarningCatcherAnswersOkBoxesAndLeavesQuestionsToTheirAnswerer) {
    testing::ensureApplication();
    testing::WarningCatcher boxes;
    EXPECT_EQ(QMessageBox::warning(nullptr, "Title", "Refused"), QMessageBox::Ok);
    testing::answerNextMessageBox(QMessageBox::No);
    EXPECT_EQ(QMessageBox::question(nullptr, "Title", "Go on?"), QMessageBox::No);
    EXPECT_EQ(boxes.texts, QStringList{"Refused"});
    EXPECT_EQ(boxes.titles, QStringList{"Title"});
    EXPECT_EQ(boxes.take(), std::vector<std::string>{"Refused"});
    EXPECT_TRUE(boxes.take().empty());
}

TEST(DialogSteps, PressOkGivesTheRefusalOfTheNamedButtonBox) {
    testing::ensureApplication();
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    // A box of a widget inside the dialog, before the dialog's own: press finds the named one.
    auto* inner = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    layout->addWidget(inner);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->setObjectName("buttonBox");
    layout->addWidget(buttons);
    int innerClicks = 0;
    QObject::connect(inner, &QDialogButtonBox::accepted, [&] { ++innerClicks; });
    bool refuse = true;
    QObject::connect(buttons, &QDialogButtonBox::accepted, [&] {
        if (refuse) {
            QMessageBox::warning(&dialog, "Title", "Please type a name");
        } else {
            dialog.accept();
        }
    });
    dialog.show();
    EXPECT_EQ(testing::pressOk(dialog), "Please type a name");
    EXPECT_TRUE(dialog.isVisible());
    refuse = false;
    EXPECT_EQ(testing::pressOk(dialog), "");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(innerClicks, 0);
}

TEST(DialogSteps, ClickHitsTheMarkOfACheckBoxWiderThanItsText) {
    testing::ensureApplication();
    QCheckBox box("Keep");
    box.resize(400, box.sizeHint().height());
    box.show();
    QTest::mouseClick(&box, Qt::LeftButton, {}, box.rect().center());
    ASSERT_FALSE(box.isChecked()) << "the middle of a wide box takes no click";
    testing::click(&box);
    EXPECT_TRUE(box.isChecked());
}

TEST(DialogSteps, TypeIntoReplacesWhatAFieldHeldAndTypesBeyondAscii) {
    testing::ensureApplication();
    QWidget parent;
    auto* layout = new QVBoxLayout(&parent);
    auto* edit = new QLineEdit("old text", &parent);
    edit->setObjectName("editName");
    layout->addWidget(edit);
    auto* spin = new QSpinBox(&parent);
    spin->setRange(0, 1000);
    spin->setValue(12);
    layout->addWidget(spin);
    parent.show();
    const QString bela = QString::fromUtf8("b\xc3\xa9la");
    testing::typeInto(parent, "editName", bela);
    EXPECT_EQ(edit->text(), bela);
    testing::typeInto(edit, "");
    EXPECT_EQ(edit->text(), "");
    testing::typeInto(spin, "345");
    EXPECT_EQ(spin->value(), 345);
}

TEST(DialogSteps, ChoosePicksTheEntryOfThatText) {
    testing::ensureApplication();
    QWidget parent;
    auto* combo = new QComboBox(&parent);
    combo->setObjectName("comboQuality");
    combo->addItems({"High", "Medium", "Low"});
    testing::choose(parent, "comboQuality", "Low");
    EXPECT_EQ(combo->currentIndex(), 2);
}

}  // namespace dialog_steps_test
}  // namespace orb
