/*
 * Drives the dialog through its widgets, found by object name, with no 3D view, so no picture is
 * rendered. The fixture shows the dialog and sets a known size and ratio; the cases then type
 * sizes, click boxes or press OK and check the widgets, the message and whether the dialog stays
 * open.
 */
#include "dialogs/export/capture_view_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include "dialogs/export/export_dialogs.h"
#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"

namespace orb {
namespace capture_view_dialog_test {

struct CaptureShown {
    explicit CaptureShown(int w = 1000, int h = 500) {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // No 3D view here: the size is set as a person would, then the ratio taken.
        width()->setValue(w);
        testing::click(keep());  // off
        // Set while the ratio is off, as otherwise the width would follow: 1000 stays, and
        // switching back on takes 1000 / 500 = 2.0.
        height()->setValue(h);
        testing::click(keep());  // on again: the ratio of the current values
    }
    QSpinBox* width() { return testing::child<QSpinBox>(&dialog, "spinResolutionW"); }
    QSpinBox* height() { return testing::child<QSpinBox>(&dialog, "spinResolutionH"); }
    QCheckBox* keep() { return testing::child<QCheckBox>(&dialog, "checkKeepRatio"); }
    // Sends the digits one at a time, over the selected old number, so the dialog's slot also sees
    // the values in between.
    void typeValue(QSpinBox* box, int value) {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::number(value));
    }

    // Declared before the dialog, so it is constructed first and destroyed last; a widget needs an
    // application object.
    testing::ApplicationFirst application;
    CaptureViewDialog dialog;
};

TEST(CaptureViewDialog, KeepsTheRatioWithoutDrift) {
    CaptureShown s(1000, 500);
    EXPECT_DOUBLE_EQ(s.dialog.aspectRatio, 2.0);
    // The steps 1, 15 and 150 give heights 1, 7 and 75 on the way. Were the ratio recomputed from
    // those, the last step would not reach 750.
    s.typeValue(s.width(), 1500);
    EXPECT_EQ(s.height()->value(), 750);
    s.typeValue(s.height(), 333);
    EXPECT_EQ(s.width()->value(), 666);

    CaptureShown three(300, 100);
    three.typeValue(three.width(), 100);
    EXPECT_EQ(three.height()->value(), 33);  // truncated toward zero
    EXPECT_EQ(testing::layoutFaults(&three.dialog), QString());
}

TEST(CaptureViewDialog, CapturingLabelsTakesTheWindowSize) {
    CaptureShown s;
    testing::click(testing::child<QCheckBox>(&s.dialog, "checkCaptureLabels"));
    EXPECT_FALSE(s.width()->isEnabled());
    EXPECT_FALSE(s.keep()->isEnabled());
    EXPECT_FALSE(testing::child<QCheckBox>(&s.dialog, "checkTransparentBackground")->isEnabled());
}

TEST(CaptureViewDialog, RefusesPicturesTooLargeToRender) {
    struct Case {
        int width;
        int height;
        bool refused;
    };
    const Case kCases[] = {{100000, 100000, true},
                           {CaptureViewDialog::kMaxSide + 1, 10, true},
                           {CaptureViewDialog::kMaxSide, 8192, false},  // 2^27 exactly
                           {CaptureViewDialog::kMaxSide, 8193, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        CaptureShown s;
        // With the ratio off, setting the height leaves the width of the case as it is.
        testing::click(s.keep());  // free sizes
        s.width()->setValue(c.width);
        s.height()->setValue(c.height);
        // Nothing is written there: without a view accept returns before rendering.
        testing::typeInto(testing::child<QLineEdit>(&s.dialog, "editOutputFile"), "/tmp/x.png");
        const QString message = testing::pressOk(s.dialog);
        EXPECT_EQ(!message.isEmpty(), c.refused) << message.toStdString();
        // Without a 3D view an allowed size stays open silently.
        EXPECT_TRUE(s.dialog.isVisible());
    }
}

TEST(CaptureViewDialog, OkWithoutAFileAsksForOneAndStaysOpenWhenNoneIsGiven) {
    CaptureShown s;
    int asked = 0;
    // The lambda holds a reference to the local counter, so the previous chooser is put back
    // before the test ends. Its empty string stands for a cancelled file dialog.
    const OutputPlaceChooser old =
        setOutputPlaceChooser([&](QWidget*, bool folder, const QString&) {
            ++asked;
            EXPECT_FALSE(folder);
            return std::string();
        });
    EXPECT_EQ(testing::pressOk(s.dialog), QString());
    setOutputPlaceChooser(old);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(s.dialog.isVisible());
}

}  // namespace capture_view_dialog_test
}  // namespace orb
