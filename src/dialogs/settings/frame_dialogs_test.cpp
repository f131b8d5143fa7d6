/*
 * Runs the three frame and camera choice dialogs through complete sessions and compares their
 * result members with tables of expected values. Every test opens a ShellScope first, then builds
 * a chunk of known size, sets the dialog's inputs, shows it, drives it by object name and presses
 * OK. RemoveFramesDialog gets its chunk through the Scene, so ActiveChunk must exist before that
 * dialog is built; the other two are handed a chunk from chunkOf. Typed ranges are one-based and
 * results zero-based, so expected indices are one less than the typed numbers.
 */
#include "dialogs/settings/frame_dialogs.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <memory>

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/settings/testing/settings_test_support.h"
#include "document/model/chunk.h"
#include "gui/models/scene.h"
#include "project/loading/workspace.h"

// The camera and frame choice dialogs as a person uses them: radio buttons clicked, a range
// typed, OK; the result members checked afterwards.

namespace orb {
namespace frame_dialogs_test {

// Adds frames until the count is reached, so it works whatever count a new chunk starts with.
// `current` is a zero-based index.
std::shared_ptr<Chunk> chunkOf(std::size_t frames, std::size_t current = 0) {
    auto chunk = Chunk::create();
    while (chunk->frameCount() < frames) {
        chunk->addFrame();
    }
    chunk->setCurrentFrame(current);
    return chunk;
}

// Finds a control by object name, which ties these tests to the names the dialogs give their
// widgets. A function returning a value cannot use ASSERT_NE, so a miss is recorded with the name
// and null is returned.
template <class T>
T* child(QWidget* dialog, const char* name) {
    T* w = dialog->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Installs a Scene whose workspace has one active chunk of the given size. It must be constructed
// before a RemoveFramesDialog and outlive it, since that dialog takes the active chunk in its
// constructor.
struct ActiveChunk {
    explicit ActiveChunk(std::size_t frames, std::size_t current = 0) {
        scene = std::make_unique<Scene>();
        Scene::setInstance(scene.get());
        workspace = std::make_shared<Workspace>();
        scene->setWorkspace(workspace);
        chunk = workspace->addChunk();
        while (chunk->frameCount() < frames) {
            chunk->addFrame();
        }
        chunk->setCurrentFrame(current);
        workspace->setActiveChunk(chunk);
    }
    // The global instance is cleared before the Scene is destroyed, so it never points at a dead
    // object. The workspace and chunk references are released only after this body, hence after
    // the Scene.
    ~ActiveChunk() {
        Scene::setInstance(nullptr);
        scene.reset();
    }
    std::unique_ptr<Scene> scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
};

TEST(RemoveFramesDialog, CurrentFrameOrTheTypedRangeOfTheActiveChunk) {
    testing::ShellScope shell;
    ActiveChunk active(5, 3);
    struct Case {
        const char* range;  // null: OK right after opening
        std::set<std::size_t> frames;
    };
    // Against five frames with index 3 current: "2,4-5" gives 1, 3 and 4; a backward "4-2" gives
    // nothing; the empty part in "1,,2" is skipped; "1-2-3" counts as 1-2; and the huge upper end
    // of the last case is cut to the five existing frames.
    const Case cases[] = {
        {nullptr, {3}},     {"2,4-5", {1, 3, 4}},
        {"4-2", {}},        {"0,6,9", {}},
        {"3-9", {2, 3, 4}}, {"1,,2", {0, 1}},
        {"1-2-3", {0, 1}},  {"abc", {}},
        {"", {}},           {"1-2147483647", {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "(current)");
        RemoveFramesDialog dialog;
        // Checked before show, because the pointer is already set by construction.
        EXPECT_EQ(dialog.chunk, active.chunk.get());
        dialog.show();
        EXPECT_TRUE(child<QRadioButton>(&dialog, "radioFrameCurrent")->isChecked());
        EXPECT_FALSE(child<QLineEdit>(&dialog, "editFrameRange")->isEnabled());
        if (c.range != nullptr) {
            testing::click(dialog, "radioFrameRange");
            EXPECT_TRUE(child<QLineEdit>(&dialog, "editFrameRange")->isEnabled());
            testing::typeInto(dialog, "editFrameRange", QString::fromLatin1(c.range));
        }
        testing::press(dialog, QDialogButtonBox::Ok);
        // OK is accepted for every row, including those whose range names no frame.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.frames, c.frames);
    }
}

// The default choice is the current frame, but index 7 is not below the count of 2, so the set
// stays empty instead of carrying 7 to the caller.
TEST(RemoveFramesDialog, ACurrentIndexPastTheFramesRemovesNothing) {
    testing::ShellScope shell;
    // The chunk stores a current index without a range check (a project file may hold any).
    ActiveChunk active(2, 7);
    RemoveFramesDialog dialog;
    dialog.show();
    testing::press(dialog, QDialogButtonBox::Ok);
    EXPECT_TRUE(dialog.frames.empty());
}

TEST(RelocatePhotosDialog, ScopeAndFramesFollowTheChoices) {
    testing::ShellScope shell;
    auto chunk = chunkOf(4, 2);
    struct Case {
        const char* what;
        bool selected;
        const char* scope;  // radio clicked, or null
        const char* frame;  // radio clicked, or null
        const char* range;
        int cameraScope;
        std::set<std::size_t> frames;
    };
    // A null radio or range leaves the dialog's default. Without a selection the scope starts at
    // 1, with one at 0, and frames start as all four. The last row shows the exception for the
    // entire workspace: range 7 names no frame of four, yet OK is accepted with an empty set.
    const Case cases[] = {
        {"no selection", false, nullptr, nullptr, nullptr, 1, {0, 1, 2, 3}},
        {"with a selection", true, nullptr, nullptr, nullptr, 0, {0, 1, 2, 3}},
        {"workspace, current frame",
         true,
         "radioCamerasWorkspace",
         "radioFrameCurrent",
         nullptr,
         2,
         {2}},
        {"range 2-3", false, nullptr, "radioFrameRange", "2-3", 1, {1, 2}},
        {"range 4, the last frame", false, nullptr, "radioFrameRange", "4", 1, {3}},
        {"workspace, range 7", false, "radioCamerasWorkspace", "radioFrameRange", "7", 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RelocatePhotosDialog dialog;
        // Inputs are set between construction and show, so the dialog can take them into account
        // only from the show onwards.
        dialog.chunk = chunk.get();
        dialog.hasSelectedCameras = c.selected;
        dialog.show();
        EXPECT_EQ(child<QRadioButton>(&dialog, "radioCamerasSelection")->isEnabled(), c.selected);
        EXPECT_TRUE(child<QGroupBox>(&dialog, "groupFrames")->isVisible());
        if (c.scope) {
            testing::click(dialog, c.scope);
        }
        if (c.frame) {
            testing::click(dialog, c.frame);
        }
        if (c.range) {
            testing::typeInto(dialog, "editFrameRange", QString::fromLatin1(c.range));
        }
        testing::press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(dialog.cameraScope, c.cameraScope);
        EXPECT_EQ(dialog.frames, c.frames);
    }
}

// Each text fails against four frames: 5 and 7 lie past the end, 0 is below the first one-based
// number, and "x" and the open-ended "4-" do not read as a range.
TEST(RelocatePhotosDialog, RefusesACustomRangeThatNamesNoFrame) {
    for (const char* range : {"5", "7", "0", "x", "4-"}) {
        SCOPED_TRACE(range);
        // A new scope for each range keeps the warning count of exactly 1 tied to this range's
        // single refusal.
        testing::ShellScope shell;
        auto chunk = chunkOf(4, 2);
        RelocatePhotosDialog dialog;
        dialog.chunk = chunk.get();
        dialog.show();
        testing::click(dialog, "radioFrameRange");
        testing::typeInto(dialog, "editFrameRange", QString::fromLatin1(range));
        testing::press(dialog, QDialogButtonBox::Ok);
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.isVisible());
        // ASSERT rather than EXPECT, since the next line indexes the first warning.
        ASSERT_EQ(shell.shell->warnings.size(), 1u);
        EXPECT_EQ(shell.shell->warnings[0], "No frames in the custom range");
        EXPECT_TRUE(dialog.frames.empty());
        // Corrected, the range is taken.
        testing::typeInto(dialog, "editFrameRange", QStringLiteral("4"));
        // The same dialog is pressed again, showing that a refusal leaves it usable; "4" is the
        // last frame, index 3.
        testing::press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.frames, (std::set<std::size_t>{3}));
    }
}

TEST(RelocatePhotosDialog, OneFrameHidesTheFramesBoxAndShrinks) {
    testing::ShellScope shell;
    auto chunk = chunkOf(1);
    RelocatePhotosDialog dialog;
    dialog.chunk = chunk.get();
    dialog.show();
    EXPECT_FALSE(child<QGroupBox>(&dialog, "groupFrames")->isVisible());
    EXPECT_LT(dialog.height(), 233);
    testing::press(dialog, QDialogButtonBox::Ok);
    // Hiding the box does not empty the result: the only frame is still reported, as index 0.
    EXPECT_EQ(dialog.frames, (std::set<std::size_t>{0}));
}

TEST(ResetMasksDialog, AvailabilityChoosesTheScopeAndOkReportsIt) {
    testing::ShellScope shell;
    auto chunk = chunkOf(3, 1);
    struct Case {
        bool current, selection;
        const char* clicked;
        int applyTo;
    };
    // The starting scope is the narrowest one available: current photo, then selection, then all
    // cameras. The last two rows click another radio and check that the click overrides that
    // default.
    const Case cases[] = {
        {true, true, nullptr, 0},           {false, true, nullptr, 1},
        {false, false, nullptr, 2},         {true, false, "radioCamerasWorkspace", 3},
        {true, true, "radioCamerasAll", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.applyTo);
        ResetMasksDialog dialog;
        dialog.chunk = chunk.get();
        dialog.hasCurrentPhoto = c.current;
        dialog.hasSelection = c.selection;
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), "Reset Masks");
        EXPECT_EQ(child<QRadioButton>(&dialog, "radioCamerasCurrent")->isEnabled(), c.current);
        if (c.clicked) {
            testing::click(dialog, c.clicked);
        }
        testing::click(dialog, "radioFrameRange");
        // With three frames, 3 becomes index 2 and 9 is dropped without refusing the entry.
        testing::typeInto(dialog, "editFrameRange", "3,9");
        testing::press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(dialog.applyTo, c.applyTo);
        EXPECT_EQ(dialog.frames, (std::set<std::size_t>{2}));
    }
}

}  // namespace frame_dialogs_test
}  // namespace orb
