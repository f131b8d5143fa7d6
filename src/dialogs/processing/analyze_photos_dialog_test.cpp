/*
 * Checks the scope and the frames that the photo analysis dialog hands back. A table of cases runs
 * through one chunk of five frames, each with a new dialog, and covers default scopes, clicked
 * scopes, and ranges that are accepted, trimmed or refused. A separate test covers a chunk with a
 * single frame, where there is nothing to choose.
 */
#include "dialogs/processing/analyze_photos_dialog.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "project/loading/workspace.h"

namespace orb {
namespace analyze_photos_dialog_test {

using testing::press;

// A custom range that names no frame (a typo, "0", a number past the last frame) is refused
// with a warning: the dialog stays open and hands back nothing.
TEST(AnalyzePhotosDialog, ScopeAndFramesFollowTheClicks) {
    const testing::DialogSettings settings;
    auto workspace = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> chunk = workspace->addChunk();  // one frame
    // Fills the chunk up to five frames, so the valid indices are 0 to 4 and the numbers a user
    // can type are 1 to 5.
    while (chunk->frameCount() < 5) {
        chunk->addFrame();
    }
    // The index is 0-based, so the "current frame" case expects {2}, which a user would type as 3.
    chunk->setCurrentFrame(2);
    struct Case {
        const char* scope;  // radio button clicked, or "" for the default
        const char* frames;
        const char* range;
        bool selection;
        int applyTo;  // -1: refused, nothing handed back
        std::set<std::uint64_t> expected;
    };
    // Typed numbers are 1-based and the results 0-based: "1-3,5,9" gives 0, 1, 2 and 4, and the 9
    // is dropped because there is no ninth frame. A "6" on its own leaves nothing, so it is
    // refused.
    const Case cases[] = {
        {"", "radioFrameAll", "", false, AnalyzePhotosDialog::AllCameras, {0, 1, 2, 3, 4}},
        {"", "radioFrameCurrent", "", true, AnalyzePhotosDialog::SelectedCameras, {2}},
        {"radioCamerasWorkspace",
         "radioFrameRange",
         "1-3,5,9",
         false,
         AnalyzePhotosDialog::EntireWorkspace,
         {0, 1, 2, 4}},
        {"radioCamerasAll", "radioFrameRange", "5", true, AnalyzePhotosDialog::AllCameras, {4}},
        {"radioCamerasAll", "radioFrameRange", "6", true, -1, {}},
        {"radioCamerasAll", "radioFrameRange", "0", true, -1, {}},
        {"radioCamerasAll", "radioFrameRange", "x", true, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scope) + " " + c.frames + " " + c.range);
        testing::WarningCatcher warnings;
        AnalyzePhotosDialog dialog(nullptr);
        dialog.chunk = chunk;
        dialog.selectionAvailable = c.selection;
        // -1 is not a Scope value, so it can tell a refusal, which leaves it alone, from an OK
        // that wrote the default.
        dialog.applyTo = -1;
        dialog.show();
        // currentPhotoAvailable is left false in each case, so this button has to stay disabled
        // whatever the selection flag says.
        EXPECT_FALSE(dialog.findChild<QRadioButton*>("radioCamerasCurrent")->isEnabled());
        EXPECT_EQ(dialog.findChild<QRadioButton*>("radioCamerasSelection")->isEnabled(),
                  c.selection);
        // With no scope given, the default from the show event is tested: the selection if there
        // is one, otherwise all cameras.
        if (*c.scope) {
            QTest::mouseClick(dialog.findChild<QRadioButton*>(c.scope), Qt::LeftButton);
        }
        QTest::mouseClick(dialog.findChild<QRadioButton*>(c.frames), Qt::LeftButton);
        auto* range = dialog.findChild<QLineEdit*>("editFrameRange");
        EXPECT_EQ(range->isEnabled(), std::string(c.frames) == "radioFrameRange");
        if (*c.range) {
            // Selecting the text first makes the typed range replace whatever the field already
            // holds.
            range->selectAll();
            QTest::keyClicks(range, c.range);
        }
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(dialog.applyTo, c.applyTo);
        EXPECT_EQ(dialog.frames, c.expected);
        // The dialog stays visible exactly when the case is refused, and the warning checked next
        // appears in those cases alone.
        EXPECT_EQ(dialog.isVisible(), c.applyTo < 0);
        EXPECT_EQ(warnings.texts,
                  c.applyTo < 0 ? QStringList{"No frames in the custom range"} : QStringList{});
    }
}

TEST(AnalyzePhotosDialog, ASingleFrameChunkHidesTheFramesAndGivesFrameZero) {
    const testing::DialogSettings settings;
    auto workspace = std::make_shared<Workspace>();
    AnalyzePhotosDialog dialog(nullptr);
    dialog.chunk = workspace->addChunk();
    dialog.show();
    EXPECT_FALSE(dialog.findChild<QGroupBox*>("groupFrames")->isVisible());
    press(dialog, QDialogButtonBox::Ok);
    // Even with the frame group hidden the result names frame 0; an empty set would stand for
    // every frame.
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0}));
}

}  // namespace analyze_photos_dialog_test
}  // namespace orb
