/*
 * Drives the widgets with simulated keys, clicks and resizes and checks the values, texts and
 * geometry they end with. Each test first builds a CLocale, so the expected strings can rely on a
 * comma as separator and a point as decimal mark. The validator is checked twice, by direct calls
 * from a table and then through a line edit that feeds it key by key. The button row is tested on
 * a dialog that counts its own accept and reject calls.
 */
#include "dialogs/progress/small_widgets.h"

#include "dialogs/progress/testing/default_locale.h"
#include "dialogs/progress/testing/progress_test_support.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// The small widgets as a person uses them: arrows and keys on the spin box, clicks on the group
// box's check box, typing into a validated line edit.

namespace orb {
namespace small_widgets_test {

// Declare it before any widget in a test: it makes sure of the application that widgets need, and
// being first it is destroyed last. The member is constructed before the constructor's body runs,
// so the locale precedes ensureApplication.
struct CLocale {
    CLocale() { testing::ensureApplication(); }
    testing::DefaultLocale locale{QLocale::c()};  // as the programs make it at start-up
};

TEST(BrightnessSpinBox, StepsGeometricallyAndShowsSixDigits) {
    CLocale locale;
    BrightnessSpinBox box;
    box.setValue(1);
    box.show();
    QTest::keyClick(&box, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(box.value(), 1.2);
    QTest::keyClick(&box, Qt::Key_Up);
    // 1.2 * 1.2 is 1.44, so this step, unlike the first, shows the rounding to two digits.
    EXPECT_DOUBLE_EQ(box.value(), 1.4);
    box.setValue(1);
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_DOUBLE_EQ(box.value(), 0.83);
    box.setValue(0);
    QTest::keyClick(&box, Qt::Key_Up);
    EXPECT_EQ(box.value(), 0.0);
    // The value is still 0, the bottom of the range, where a plain QDoubleSpinBox would switch its
    // down arrow off.
    EXPECT_EQ(box.stepEnabled(),
              QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled);
    EXPECT_EQ(box.textFromValue(2500000).toStdString(), "2.5e+06");
    EXPECT_EQ(box.textFromValue(0.123456789).toStdString(), "0.123457");
    EXPECT_EQ(box.valueFromText("abc"), 0.0);
}

TEST(CollapsibleGroupBox, CollapsesToItsTitleAndRestores) {
    CLocale locale;
    CollapsibleGroupBox box;
    box.setTitle("Advanced");
    auto* layout = new QVBoxLayout(&box);
    auto* edit = new QLineEdit(&box);
    layout->addWidget(edit);
    box.resize(200, 120);
    // The box must be shown for the later checks: a child of a hidden parent is never visible, so
    // the expanded state could not be told from the collapsed one.
    box.show();
    EXPECT_TRUE(box.isChecked());
    box.setChecked(false);  // as a click on the arrow
    EXPECT_FALSE(edit->isVisible());
    EXPECT_EQ(box.maximumHeight(), 16);
    auto* late = new QLineEdit(&box);  // added while collapsed: stays hidden
    QCoreApplication::processEvents();
    EXPECT_FALSE(late->isVisible());
    box.setChecked(true);
    EXPECT_TRUE(edit->isVisible());
    EXPECT_EQ(box.maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(box.size(), QSize(200, 120));
}

TEST(ElidedLabel, ShortensWithAnEllipsisAndKeepsTheFullText) {
    CLocale locale;
    const QString text = "Ground, Low Vegetation, Medium Vegetation, High Vegetation, Building";
    ElidedLabel label(text);
    label.resize(80, 20);
    // Qt holds back the resize event of a hidden widget until it is shown, so the text is cut to
    // 80 pixels only from here on.
    label.show();
    EXPECT_EQ(label.fullText(), text);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026))) << label.text().toStdString();
    EXPECT_TRUE(text.startsWith(label.text().chopped(1)));
    label.resize(2000, 20);
    EXPECT_EQ(label.text(), text);
    EXPECT_EQ(label.minimumSizeHint().width(), -1);
}

TEST(IntValidator, GroupsDigitsAsTheUserTypes) {
    CLocale locale;
    struct Case {
        bool allowSign;
        const char* input;
        int position;
        QValidator::State state;
        const char* output;
        int outputPosition;
    };
    // Positions are cursor places before and after. For 1234567 the separators go in at 4 and then
    // at 1, the length grows from 7 to 9, and the cursor moves by the same 2, from 7 to 9. A
    // single refused character turns into 0, while a longer refused text is left as it was.
    const Case kCases[] = {
        {false, "1234567", 7, QValidator::Acceptable, "1,234,567", 9},
        {false, "1234", 4, QValidator::Acceptable, "1,234", 5},  // a fourth digit after 123
        {false, "12-34", 3, QValidator::Invalid, "12-34", 3},
        {false, "x", 1, QValidator::Acceptable, "0", 1},
        {false, "-", 1, QValidator::Acceptable, "0", 1},
        {true, "-1234", 5, QValidator::Acceptable, "-1,234", 6},
        {true, "-", 1, QValidator::Acceptable, "-", 1},
        {true, "+", 1, QValidator::Acceptable, "+", 1},
        {true, "", 0, QValidator::Acceptable, "", 0},
        {true, "-123", 4, QValidator::Acceptable, "-123", 4},  // no separator after the sign
    };
    for (const Case& c : kCases) {
        IntValidator validator(c.allowSign);
        QString input = c.input;
        int position = c.position;
        EXPECT_EQ(validator.validate(input, position), c.state) << c.input;
        EXPECT_EQ(input.toStdString(), c.output) << c.input;
        // The last column counts just for accepted results longer than one character; in the other
        // rows it is not compared.
        if (c.state == QValidator::Acceptable && input.size() > 1) {
            EXPECT_EQ(position, c.outputPosition) << c.input;
        }
    }
    QLineEdit edit;
    edit.setValidator(new IntValidator(false, &edit));
    edit.show();
    // The fourth key turns 9876 into 9,876 with the cursor at 5; the fifth makes 9,8765, which is
    // regrouped to 98,765 at the same length, so the cursor stays at 6.
    QTest::keyClicks(&edit, "98765");
    EXPECT_EQ(edit.text().toStdString(), "98,765");
    EXPECT_EQ(edit.cursorPosition(), 6);
}

TEST(LocaleNumbers, WriteGroupSeparators) {
    CLocale locale;
    EXPECT_EQ(localeToString(1234567).toStdString(), "1,234,567");
    EXPECT_EQ(localeToString(-2000000).toStdString(), "-2,000,000");
}

// A dialog that counts its own accept and reject, as the dialogs that check their entries do.
class CountingDialog : public QDialog {
  public:
    int accepted = 0;
    int rejected = 0;
    void accept() override {
        ++accepted;
        // The base call is what closes the dialog, and the final visibility check depends on it.
        QDialog::accept();
    }
    void reject() override {
        ++rejected;
        QDialog::reject();
    }
};

// The row ends the form at the bottom, its buttons centred, and a click reaches the dialog's own
// accept or reject.
TEST(CentredOkCancel, EndsTheFormCentredAndReachesTheDialogsOwnSlots) {
    CLocale locale;
    for (const QDialogButtonBox::StandardButton pressed :
         {QDialogButtonBox::Ok, QDialogButtonBox::Cancel}) {
        // Each pass needs a new dialog, since the click closes it and the counters must start at
        // 0.
        CountingDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new QLineEdit(&dialog));
        QDialogButtonBox* box = addCentredOkCancel(&dialog, layout);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->objectName(), "buttonBox");
        dialog.resize(400, 300);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QPushButton* ok = box->button(QDialogButtonBox::Ok);
        QPushButton* cancel = box->button(QDialogButtonBox::Cancel);
        ASSERT_TRUE(ok && cancel);
        // Button positions are relative to the button box, so both are mapped to the dialog first.
        // Uniting them makes the check independent of the order in which the platform places OK
        // and Cancel.
        const QRect both = QRect(ok->mapTo(&dialog, QPoint(0, 0)), ok->size())
                               .united(QRect(cancel->mapTo(&dialog, QPoint(0, 0)), cancel->size()));
        EXPECT_NEAR(both.center().x(), dialog.width() / 2, 3) << "the row is centred";
        EXPECT_GT(both.top(), dialog.height() / 2) << "the stretch keeps the row at the bottom";
        QTest::mouseClick(box->button(pressed), Qt::LeftButton);
        EXPECT_EQ(dialog.accepted, pressed == QDialogButtonBox::Ok ? 1 : 0);
        EXPECT_EQ(dialog.rejected, pressed == QDialogButtonBox::Cancel ? 1 : 0);
        EXPECT_FALSE(dialog.isVisible());
    }
}

}  // namespace small_widgets_test
}  // namespace orb
