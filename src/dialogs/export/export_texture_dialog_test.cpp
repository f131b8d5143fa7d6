#include "dialogs/export/export_texture_dialog.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"

namespace orb {
namespace export_texture_dialog_test {

struct TextureShown {
    explicit TextureShown(int frames, std::size_t current = 0)
        : chunk(testing::exportChunk({.frames = frames, .textured = true})) {
        chunk->setCurrentFrame(current);
        dialog.chunk = chunk.get();
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    QRadioButton* radio(const char* name) { return testing::child<QRadioButton>(&dialog, name); }
    QLineEdit* range() { return testing::child<QLineEdit>(&dialog, "editFrameRange"); }

    testing::ApplicationFirst application;
    std::shared_ptr<Chunk> chunk;
    ExportTextureDialog dialog;
};

// Four frames, the third current: each choice gives its frames, "All frames" and "1" each time
// the dialog opens; the range is typed as 1-based numbers.
TEST(ExportTextureDialog, EachFrameChoiceGivesItsFrames) {
    struct Case {
        const char* radio;
        const char* typed;  // into the range, "" types nothing
        std::set<int> frames;
    };
    const Case cases[] = {{"radioFrameAll", "", {0, 1, 2, 3}},
                          {"radioFrameCurrent", "", {2}},
                          {"radioFrameRange", "1,3-9", {0, 2, 3}},
                          {"radioFrameRange", "", {0}}};
    for (const Case& c : cases) {
        TextureShown s(4, 2);
        EXPECT_EQ(s.dialog.windowTitle(), QStringLiteral("Export Texture"));
        EXPECT_TRUE(s.radio("radioFrameAll")->isChecked());
        EXPECT_EQ(s.range()->text(), QStringLiteral("1"));
        EXPECT_FALSE(s.range()->isEnabled());
        testing::click(s.radio(c.radio));
        if (*c.typed != 0) {
            testing::typeInto(s.range(), c.typed);
        }
        EXPECT_EQ(testing::pressOk(s.dialog), QString()) << c.radio << " " << c.typed;
        EXPECT_EQ(s.dialog.frames, c.frames) << c.radio << " " << c.typed;
        EXPECT_EQ(s.dialog.result(), QDialog::Accepted);
    }
}

// A range that names no frame would mean every frame to the command: refused, the dialog stays
// open and a range typed again is taken.
TEST(ExportTextureDialog, ARangeNamingNoFrameIsRefused) {
    for (const char* typed : {"", "0", "5-9"}) {
        TextureShown s(4);
        testing::click(s.radio("radioFrameRange"));
        EXPECT_TRUE(s.range()->isEnabled());
        testing::typeInto(s.range(), typed);
        EXPECT_FALSE(testing::pressOk(s.dialog).isEmpty()) << typed;
        EXPECT_TRUE(s.dialog.isVisible()) << typed;
        EXPECT_TRUE(s.dialog.frames.empty());
        testing::typeInto(s.range(), "4");
        EXPECT_EQ(testing::pressOk(s.dialog), QString());
        EXPECT_EQ(s.dialog.frames, std::set<int>{3});
    }
}

// One frame: the group is hidden and the frame itself comes back; Cancel hands back nothing.
TEST(ExportTextureDialog, OneFrameHidesTheGroupAndCancelGivesNothing) {
    TextureShown one(1);
    EXPECT_FALSE(testing::child<QGroupBox>(&one.dialog, "groupFrames")->isVisible());
    EXPECT_EQ(testing::pressOk(one.dialog), QString());
    EXPECT_EQ(one.dialog.frames, std::set<int>{0});
    TextureShown two(2);
    EXPECT_EQ(testing::layoutFaults(&two.dialog), QString());
    testing::click(two.radio("radioFrameCurrent"));
    testing::press(two.dialog, QDialogButtonBox::Cancel);
    EXPECT_TRUE(two.dialog.frames.empty());
    EXPECT_EQ(two.dialog.result(), QDialog::Rejected);
}

}  // namespace export_texture_dialog_test
}  // namespace orb
