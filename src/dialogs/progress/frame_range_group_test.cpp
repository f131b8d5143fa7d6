/*
 * Shows a real window around the group, sends it mouse clicks and key presses, and compares the
 * result of choose and chosen with a chunk of known frame count and current frame. Window finds
 * the radio buttons and the edit by object name, so these tests also pin those names. A table
 * drives the accepted and refused choices; the remaining tests cover a null chunk, visibility,
 * checkAll, a custom refusal and the two kinds of box. Each case starts from a fresh window,
 * because clicks and typed text stay in the widgets.
 */
#include "dialogs/progress/frame_range_group.h"

#include "dialogs/progress/small_widgets.h"
#include "dialogs/progress/testing/progress_test_support.h"
#include "document/model/chunk.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

// The frame group as a person uses it: a click on a radio button, a range typed into the edit,
// then the frames read back or refused.

namespace orb {
namespace frame_range_group_test {

// Adds frames only until the count is reached, so frames that a new chunk may already hold are
// counted in. `current` is 0-based and is set last, once the frame it names exists: chunkWith(4,
// 2) gives four frames with the third one current.
std::shared_ptr<Chunk> chunkWith(std::size_t frames, std::size_t current) {
    auto chunk = Chunk::create();
    while (chunk->frameCount() < frames) {
        chunk->addFrame();
    }
    chunk->setCurrentFrame(current);
    return chunk;
}

using testing::ApplicationFirst;

// A window holding the group, as a dialog holds it.
struct Window {
    // Members are built in the order they are declared, so `widget` exists before `frames` takes
    // its address as parent.
    explicit Window(FrameBox box = FrameBox::plain) : frames(&widget, "FrameRangeGroupTest", box) {
        auto* layout = new QVBoxLayout(&widget);
        layout->addWidget(frames.group);
    }
    // A missing widget records a failure without ending the test, and the caller then gets null.
    template <class T>
    T* child(const char* name) {
        T* w = widget.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void click(const char* name) {
        // Clicks near the top-left corner, where the button's indicator is: a radio button reacts
        // only on its indicator and label, and the default click at the centre of a wide one could
        // miss both.
        QTest::mouseClick(child<QRadioButton>(name), Qt::LeftButton, {}, QPoint(6, 6));
    }
    void type(const QString& text) {
        auto* edit = child<QLineEdit>("editFrameRange");
        edit->setFocus();
        // Clears the initial "1" before typing; a "0" appended to it would read "10".
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }
    ApplicationFirst application;  // first: the widgets need it
    QWidget widget;
    FrameRangeGroup frames;
};

TEST(FrameRangeGroup, ChoosesTheClickedFramesAndRefusesARangeNamingNone) {
    testing::ensureApplication();
    // One row of the table. `frames` holds 0-based indices while `range` is typed 1-based, so
    // "1,3-5" on four frames expects {0, 2, 3}, the 5 being dropped. It is not compared in refused
    // rows.
    struct Case {
        const char* what;
        std::size_t frameCount;
        const char* radio;  // clicked, or null to keep "All frames"
        const char* range;  // typed, or null
        bool accepted;
        std::set<std::uint64_t> frames;
    };
    const Case cases[] = {
        {"all", 4, nullptr, nullptr, true, {0, 1, 2, 3}},
        {"current", 4, "radioFrameCurrent", nullptr, true, {2}},
        {"range", 4, "radioFrameRange", "1,3-5", true, {0, 2, 3}},
        {"the last frame", 4, "radioFrameRange", "4", true, {3}},
        {"one past the last frame", 4, "radioFrameRange", "5", false, {}},
        {"frame 0", 4, "radioFrameRange", "0", false, {}},
        {"an open range", 4, "radioFrameRange", "5-", false, {}},
        {"a typo", 4, "radioFrameRange", "x", false, {}},
        {"one frame: the group's choice does not count", 1, "radioFrameRange", "7", true, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Frame index 2 is current where it exists, so the "current" row cannot pass by giving the
        // first frame.
        auto chunk = chunkWith(c.frameCount, c.frameCount > 2 ? 2 : 0);
        Window window;
        window.frames.adaptTo(chunk.get());
        window.widget.show();
        EXPECT_FALSE(window.child<QLineEdit>("editFrameRange")->isEnabled());
        if (c.radio) {
            window.frames.group->setVisible(true);  // clickable even for one frame
            window.click(c.radio);
        }
        if (c.range) {
            EXPECT_TRUE(window.child<QLineEdit>("editFrameRange")->isEnabled());
            window.type(QString::fromLatin1(c.range));
        }
        // A marker that no row expects: it shows whether choose replaced the set or left it alone.
        std::set<std::uint64_t> frames{99};
        QString why;
        EXPECT_EQ(window.frames.choose(chunk.get(), frames, why), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(frames, c.frames);
            EXPECT_TRUE(why.isEmpty());
        } else {
            EXPECT_EQ(frames, (std::set<std::uint64_t>{99}));  // untouched
            EXPECT_EQ(why, "No frames in the custom range");
            // chosen reports the same refused range as a bare empty set.
            EXPECT_TRUE(window.frames.chosen(chunk.get()).empty());
        }
    }
}

// The typed "0" is refused for a chunk of four frames, but a null chunk makes choose succeed and
// replace {5} with the empty set.
TEST(FrameRangeGroup, WithoutAChunkNothingIsChosenAndNothingRefused) {
    Window window;
    window.widget.show();
    window.click("radioFrameRange");
    window.type("0");
    std::set<std::uint64_t> frames{5};
    QString why;
    EXPECT_TRUE(window.frames.choose(nullptr, frames, why));
    EXPECT_TRUE(frames.empty());
}

TEST(FrameRangeGroup, HiddenForOneFrameAndShownAgainForMore) {
    Window window;
    // The window must be shown first: isVisible is false for a child of a hidden window, whatever
    // adaptTo did.
    window.widget.show();
    auto one = chunkWith(1, 0);
    auto three = chunkWith(3, 0);
    window.frames.adaptTo(one.get());
    EXPECT_FALSE(window.frames.group->isVisible());
    window.frames.adaptTo(three.get());
    EXPECT_TRUE(window.frames.group->isVisible());
    window.frames.adaptTo(nullptr);
    EXPECT_TRUE(window.frames.group->isVisible());
}

TEST(FrameRangeGroup, CheckAllReturnsToEveryFrame) {
    Window window;
    window.widget.show();
    window.click("radioFrameRange");
    ASSERT_TRUE(window.child<QLineEdit>("editFrameRange")->isEnabled());
    window.frames.checkAll();
    EXPECT_TRUE(window.child<QRadioButton>("radioFrameAll")->isChecked());
    EXPECT_FALSE(window.child<QLineEdit>("editFrameRange")->isEnabled());
    // The current frame is 1, so a leftover "Current frame" choice would give {1} and not all
    // three.
    auto chunk = chunkWith(3, 1);
    EXPECT_EQ(window.frames.chosen(chunk.get()), (std::set<std::uint64_t>{0, 1, 2}));
}

TEST(FrameRangeGroup, ARefusalOfItsOwnNamesTheFrameCount) {
    Window window;
    window.frames.setRefusal("Errors", "Frames 1 to %1 only.");
    window.widget.show();
    window.click("radioFrameRange");
    // Past the last of three frames, so the range names none and the "%1" is filled with 3.
    window.type("9");
    auto chunk = chunkWith(3, 0);
    std::set<std::uint64_t> frames;
    QString why;
    EXPECT_FALSE(window.frames.choose(chunk.get(), frames, why));
    EXPECT_EQ(why, "Frames 1 to 3 only.");
}

TEST(FrameRangeGroup, CollapsibleOrPlainBox) {
    Window plain;
    EXPECT_EQ(qobject_cast<CollapsibleGroupBox*>(plain.frames.group), nullptr);
    Window folding(FrameBox::collapsible);
    auto* box = qobject_cast<CollapsibleGroupBox*>(folding.frames.group);
    // Ends the test here on null, since the lines below use `box`.
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), "groupFrames");
    EXPECT_EQ(box->title(), "Frames");
    folding.widget.show();
    EXPECT_TRUE(folding.child<QRadioButton>("radioFrameAll")->isVisible());  // expanded
    EXPECT_TRUE(folding.child<QRadioButton>("radioFrameAll")->isChecked());
}

}  // namespace frame_range_group_test
}  // namespace orb
