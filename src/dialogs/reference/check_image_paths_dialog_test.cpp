#include "dialogs/reference/check_image_paths_dialog.h"

#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/check_image_paths_command.h"
#include "commands/processing/command_choosers.h"
#include "commands/processing/photo_relocation.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/reference/reference_command_dialogs.h"
#include "dialogs/reference/testing/reference_test_support.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/workspace.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The camera and frame chooser of Check Image Paths as a person uses it: radio buttons clicked, a
// range typed, OK pressed; then the whole road from the Photos pane's command through the real
// dialog, on photos moved in a scratch folder and relinked by the photo relocation.

namespace orb {
namespace check_image_paths_dialog_test {

namespace fs = std::filesystem;
using testing::ensureApplication;

// A chunk of `frames` frames with two cameras.
std::shared_ptr<Chunk> framedChunk(std::size_t frames) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    for (std::size_t i = 0; i < frames; ++i) {
        (void)chunk->addFrame();
    }
    for (int i = 0; i < 2; ++i) {
        chunk->addCamera()->setSensor(sensor);
    }
    return chunk;
}

void typeRange(CheckImagePathsDialog& dialog, const QString& text) {
    testing::click(dialog.frameGroup().radioRange);
    testing::typeInto(dialog.frameGroup().editRange, text);
}

TEST(CheckImagePathsDialog, OffersTheSelectionOnlyWhenThereIsOne) {
    ensureApplication();
    const auto chunk = framedChunk(3);
    {
        CheckImagePathsDialog dialog;
        dialog.chunk = chunk.get();
        dialog.hasSelectedCameras = false;
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), "Check Image Paths");
        EXPECT_FALSE(dialog.radioSelection()->isEnabled());
        EXPECT_TRUE(dialog.radioAll()->isChecked());
        testing::press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.applyTo, 1);
        EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0, 1, 2}));
    }
    {
        CheckImagePathsDialog dialog;
        dialog.chunk = chunk.get();
        dialog.hasSelectedCameras = true;
        dialog.show();
        EXPECT_TRUE(dialog.radioSelection()->isEnabled());
        EXPECT_TRUE(dialog.radioSelection()->isChecked());
        testing::press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(dialog.applyTo, 0);
    }
}

TEST(CheckImagePathsDialog, ChoosesFramesAndRefusesARangeThatNamesNone) {
    ensureApplication();
    auto chunk = framedChunk(5);
    chunk->setCurrentFrame(3);
    struct Case {
        const char* choice;  // "current", "all" or a range to type
        bool workspace;      // "Entire workspace" clicked too
        bool accepted;
        std::set<std::uint64_t> frames;
        int applyTo;
    };
    const Case cases[] = {
        {"current", false, true, {3}, 1},
        {"all", false, true, {0, 1, 2, 3, 4}, 1},
        {"2-3,5", false, true, {1, 2, 4}, 1},
        {"5", false, true, {4}, 1},  // the last frame
        {"6", false, false, {}, 1},  // one past it: nothing
        {"0", false, false, {}, 1},
        {"5-", false, false, {}, 1},  // a range with no end names nothing
        {"x", false, false, {}, 1},
        {"x", true, true, {}, 2},  // the entire workspace ignores the frames
        {"current", true, true, {3}, 2},
    };
    for (const Case& c : cases) {
        CheckImagePathsDialog dialog;
        dialog.chunk = chunk.get();
        dialog.show();
        ASSERT_TRUE(dialog.frameGroup().group->isVisible());
        EXPECT_FALSE(dialog.frameGroup().editRange->isEnabled());
        if (c.workspace) {
            testing::click(dialog.radioWorkspace());
        }
        const std::string choice = c.choice;
        if (choice == "current") {
            testing::click(dialog.frameGroup().radioCurrent);
        } else if (choice != "all") {
            typeRange(dialog, QString::fromStdString(choice));
            EXPECT_TRUE(dialog.frameGroup().editRange->isEnabled());
        }
        QString message;
        if (!c.accepted) {
            testing::answerNextMessageBox(QMessageBox::Ok, &message);
        }
        testing::press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.choice;
        if (c.accepted) {
            EXPECT_EQ(dialog.frames, c.frames) << c.choice;
            EXPECT_EQ(dialog.applyTo, c.applyTo) << c.choice;
        } else {
            EXPECT_EQ(message, "No frames in the custom range") << c.choice;
            EXPECT_TRUE(dialog.isVisible()) << c.choice;  // still open, nothing handed back
            EXPECT_TRUE(dialog.frames.empty()) << c.choice;
        }
    }
}

TEST(CheckImagePathsDialog, AChunkOfOneFrameHidesTheFramesAndGivesThatFrame) {
    ensureApplication();
    const auto chunk = framedChunk(1);
    CheckImagePathsDialog dialog;
    dialog.chunk = chunk.get();
    dialog.show();
    const int withoutFrames = dialog.height();
    EXPECT_FALSE(dialog.frameGroup().group->isVisible());
    testing::press(dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.frames, (std::set<std::uint64_t>{0}));

    const auto several = framedChunk(2);
    CheckImagePathsDialog taller;
    taller.chunk = several.get();
    taller.show();
    EXPECT_GT(taller.height(), withoutFrames);
}

// --- The road from the command, on photos moved in a scratch folder ---

// Choosers that answer open-file from a list and check the images as the headless program does
// (each photo file present with its recorded size), recording what they found.
class MovedPhotoChoosers : public CommandChoosers {
  public:
    std::deque<std::string> files;
    std::vector<bool> checks;
    std::vector<std::string> informed;

    std::string openFile(const std::string&, const std::string&, const std::string&) override {
        if (files.empty()) {
            return {};
        }
        std::string f = files.front();
        files.pop_front();
        return f;
    }
    bool checkImages(const std::vector<std::shared_ptr<Camera>>& cameras) override {
        checks.push_back(CommandChoosers::checkImages(cameras));
        return checks.back();
    }
    void inform(const std::string& message) override { informed.push_back(message); }
};

// Four 16 x 12 photos: "old/shoot/day1/IMG_1.png", "old/shoot/day1/IMG_2.png",
// "old/shoot/day2/IMG_4.png" and "keep/IMG_3.png"; then the folder "old" is moved to "new".
struct MovedShoot {
    ScratchDirectory dir;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
    testing::ScopedReferenceSettings settings;
    std::shared_ptr<MovedPhotoChoosers> choosers = std::make_shared<MovedPhotoChoosers>();
    std::shared_ptr<testing::ScriptedDialogs> below = std::make_shared<testing::ScriptedDialogs>();
    std::shared_ptr<CommandChoosers> previousChoosers;
    std::shared_ptr<CommandDialogs> previousDialogs;

    MovedShoot() {
        ensureApplication();
        auto sensor = chunk->addSensor();
        sensor->setSize(16, 12, 0);
        for (const char* name : {"old/shoot/day1/IMG_1.png", "old/shoot/day1/IMG_2.png",
                                 "old/shoot/day2/IMG_4.png", "keep/IMG_3.png"}) {
            const std::string path = dir / name;
            fs::create_directories(fs::path(path).parent_path());
            QImage image(16, 12, QImage::Format_RGB888);
            image.fill(Qt::gray);
            EXPECT_TRUE(image.save(QString::fromStdString(path)));
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            auto photo = Photo::create();
            photo->setPath(path);
            chunk->currentFrame()->cameraByKey(base->key)->setPhoto(photo, 0);
        }
        fs::rename(dir / "old", dir / "new");
        previousChoosers = installCommandChoosers(choosers);
        previousDialogs =
            installCommandDialogs(std::make_shared<ReferenceCommandDialogs>(below, nullptr));
    }
    ~MovedShoot() {
        (void)installCommandDialogs(previousDialogs);
        (void)installCommandChoosers(previousChoosers);
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& camera : chunk->currentFrame()->cameras()) {
            out.push_back(camera->photo(0)->path().substr(dir.path().size() + 1));
        }
        return out;
    }
    // Every file below the scratch folder with its size and time of change.
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files() const {
        std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> out;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            if (entry.is_regular_file()) {
                out[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
            }
        }
        return out;
    }
};

// The person's answer to the next scope dialog: `radio` clicked, then OK.
void answerScope(const char* radio, bool* seen) {
    testing::onNextModal(
        [radio](QDialog& modal) {
            auto* dialog = qobject_cast<CheckImagePathsDialog*>(&modal);
            ASSERT_NE(dialog, nullptr);
            testing::click(dialog->findChild<QRadioButton*>(radio));
            testing::press(*dialog, QDialogButtonBox::Ok);
        },
        seen);
}

TEST(CheckImagePathsDialog, FindsMovedPhotosAndTheRelocationRelinksOnlyTheMovedFolder) {
    MovedShoot shoot;
    const KeySet selected{shoot.chunk->cameras().front()->key};

    // The check, as the Photos pane starts it for one selected camera, widened to all cameras.
    bool seen = false;
    answerScope("radioCamerasAll", &seen);
    CommandCheckImagePaths check(selected);
    EXPECT_FALSE(check.executeChunk(shoot.chunk));
    EXPECT_TRUE(seen);
    EXPECT_EQ(check.cameraChoice, CommandCheckImagePaths::AllCameras);
    ASSERT_EQ(shoot.choosers->checks, std::vector<bool>{false});  // photos are missing
    EXPECT_EQ(check.camerasToCheck(shoot.chunk).size(), 4u);

    // Relocating: the person picks the moved IMG_1; the change applies to all cameras (no camera
    // is selected; the relocation's own dialog is answered below this library's dialogs).
    const auto before = shoot.files();
    shoot.choosers->files.push_back(shoot.dir / "new/shoot/day1/IMG_1.png");
    ASSERT_TRUE(relocatePhotos(shoot.chunk->currentFrame()->cameras().front()));
    // The old folder is replaced in every path below it, and only there.
    EXPECT_EQ(shoot.paths(),
              (std::vector<std::string>{"new/shoot/day1/IMG_1.png", "new/shoot/day1/IMG_2.png",
                                        "new/shoot/day2/IMG_4.png", "keep/IMG_3.png"}));
    // Only paths in the document changed: no file was written, moved or made.
    EXPECT_EQ(shoot.files(), before);
    EXPECT_TRUE(shoot.below->errors.empty());

    // Checked again: nothing is missing now.
    seen = false;
    answerScope("radioCamerasAll", &seen);
    CommandCheckImagePaths again(selected);
    EXPECT_TRUE(again.executeChunk(shoot.chunk));
    EXPECT_EQ(shoot.choosers->checks, (std::vector<bool>{false, true}));
    EXPECT_EQ(shoot.choosers->informed, std::vector<std::string>{"No missing images detected."});
}

TEST(CheckImagePathsDialog, ACancelledDialogRunsNoCheck) {
    MovedShoot shoot;
    testing::onNextModal([](QDialog& modal) { modal.reject(); });
    EXPECT_FALSE(CommandCheckImagePaths(KeySet{}).executeChunk(shoot.chunk));
    EXPECT_TRUE(shoot.choosers->checks.empty());
    // Other commands go on to the dialogs below.
    shoot.below->acceptConfiguration = false;
    PhotoRelocation other(shoot.chunk->currentFrame()->cameras().front());
    EXPECT_FALSE(commandDialogs().configureChunk(other, shoot.chunk));
    shoot.below->acceptConfiguration = true;
    EXPECT_TRUE(commandDialogs().configureChunk(other, shoot.chunk));
}

}  // namespace check_image_paths_dialog_test
}  // namespace orb
