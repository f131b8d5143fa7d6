// Photo relocation: the replaced leading part of the paths, worked out from one photo's old and
// new paths, applied to the cameras in scope; files of the wrong size or format change nothing.

#include "commands/processing/photo_relocation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/processing/testing/processing_doubles.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "image/core/image.h"
#include "image/core/image_format.h"
#include "image/formats/image_io.h"
#include "project/loading/workspace.h"

namespace orb {
namespace photo_relocation_test {

namespace fs = std::filesystem;

// Both results are checked as text, so the slash that ends a prefix matters. In the first case the
// paths share the trailing "photos/IMG_1.JPG", which leaves "/a/b/" and "/x/y/".
TEST(PhotoRelocation, TheReplacedPrefixDropsTheCommonTrailingComponents) {
    struct Case {
        const char* oldPath;
        const char* newPath;
        const char* from;
        const char* to;
    };
    // The edge cases: a changed file name shares no trailing component, so both paths stay whole.
    // Equal paths reduce to the root "/" on both sides. When the old path is one component longer
    // at its end than nothing but the root, as in the fourth case, "/a/IMG_1.JPG" gives "/"
    // against "/q/r/s/". A bare file name is kept although the names match, since dropping it
    // would leave an empty prefix, and an empty old path stays empty while the new one stays
    // whole.
    const Case cases[] = {
        {"/a/b/photos/IMG_1.JPG", "/x/y/photos/IMG_1.JPG", "/a/b/", "/x/y/"},
        {"/a/b/IMG_1.JPG", "/a/b/IMG_1_copy.JPG", "/a/b/IMG_1.JPG", "/a/b/IMG_1_copy.JPG"},
        {"/a/b/IMG_1.JPG", "/a/b/IMG_1.JPG", "/", "/"},
        {"/a/IMG_1.JPG", "/q/r/s/a/IMG_1.JPG", "/", "/q/r/s/"},
        {"IMG_1.JPG", "/x/IMG_1.JPG", "IMG_1.JPG", "/x/IMG_1.JPG"},
        {"", "/x/IMG_1.JPG", "", "/x/IMG_1.JPG"},
    };
    for (const Case& c : cases) {
        const auto [from, to] = replacedPrefix(c.oldPath, c.newPath);
        EXPECT_EQ(from, c.from) << c.oldPath << " -> " << c.newPath;
        EXPECT_EQ(to, c.to) << c.oldPath << " -> " << c.newPath;
    }
}

// A chunk of one frame whose cameras' 16 x 12 photos lie at the given paths below the scratch
// folder (written there), plus a 16 x 12 copy "x/y/photos/IMG_1.png", a 20 x 12 image
// "wrong.png" and a text file "text.png".
struct MovedPhotos {
    explicit MovedPhotos(const std::vector<std::string>& paths) {
        auto sensor = chunk->addSensor();
        // The sensor has the size of the files written below with width 16, so "wrong.png" differs
        // from it in width alone.
        sensor->setSize(16, 12, 0);
        for (const std::string& p : paths) {
            auto base = chunk->addCamera();
            base->setSensor(sensor);
            const std::string full = dir / p;
            write(full, 16);
            auto photo = Photo::create();
            photo->setPath(full);
            // addCamera gives the chunk's entry; the photo belongs to the frame's camera with the
            // same key, so it is looked up there.
            chunk->frames().front()->cameraByKey(base->key)->setPhoto(photo, 0);
        }
        write(dir / "x/y/photos/IMG_1.png", 16);
        write(dir / "wrong.png", 20);
        dir.write("text.png", "not an image");
    }
    // Writes a blank image 12 pixels high, first making the folders of a nested path such as
    // "x/y/photos".
    static void write(const std::string& path, std::size_t width) {
        fs::create_directories(fs::path(path).parent_path());
        typed_image<unsigned char> image(width, 12, 1);
        EXPECT_TRUE(writeImageFile(path, ImageFormat::None, Image(image), TagMap()));
    }
    // The cameras' current paths in the frame's order, with the scratch folder cut off so that
    // expected values don't depend on where it lies. The separator stays, hence
    // "/a/b/photos/IMG_1.png"; a path outside the folder comes back whole.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& camera : chunk->frames().front()->cameras()) {
            std::string p = camera->photo(0)->path();
            out.push_back(
                p.compare(0, dir.path().size(), dir.path()) == 0 ? p.substr(dir.path().size()) : p);
        }
        return out;
    }
    std::shared_ptr<Camera> camera(std::size_t i) const {
        return chunk->frames().front()->cameras().at(i);
    }
    ScratchDirectory dir;
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    // Members are initialised in the order of their declaration, so workspace must stand above
    // chunk; both exist before the constructor's body adds cameras.
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
};

// The first photo's move replaces "a/b/" with "x/y/" below the scratch folder. IMG_3 follows
// although it lies in another subfolder, while "c/IMG_4.png" doesn't start with the old prefix and
// stays. Only IMG_1.png exists at the new place, so the other photos move without their files
// being there.
TEST(PhotoRelocation, ThePrefixOfOnePhotoMovesEveryPhotoInScope) {
    testing::ProcessingDoubles doubles;
    MovedPhotos scene(
        {"a/b/photos/IMG_1.png", "a/b/photos/IMG_2.png", "a/b/other/IMG_3.png", "c/IMG_4.png"});
    doubles.choosers->files.push_back(scene.dir / "x/y/photos/IMG_1.png");
    // Starts as true so that the check after the run also fails if the dialog was never shown.
    bool offered = true;
    doubles.dialogs->onConfigure = [&](AbstractCommand& a) {
        auto& r = dynamic_cast<PhotoRelocation&>(a);
        offered = r.hasSelection();
        EXPECT_EQ(r.applyTo, PhotoRelocation::AllCameras);
        return true;
    };
    ASSERT_TRUE(relocatePhotos(scene.camera(0)));
    EXPECT_FALSE(offered);
    EXPECT_EQ(scene.paths(),
              (std::vector<std::string>{"/x/y/photos/IMG_1.png", "/x/y/photos/IMG_2.png",
                                        "/x/y/other/IMG_3.png", "/c/IMG_4.png"}));
    ASSERT_EQ(doubles.choosers->asked.size(), 1u);
    // rfind with position 0 tests that the text starts this way: the filter's first entry is the
    // old photo's file name.
    EXPECT_EQ(doubles.choosers->asked[0].rfind("open IMG_1.png;;", 0), 0u);
    EXPECT_TRUE(doubles.dialogs->errors.empty());
}

TEST(PhotoRelocation, RefusalsChangeNoPath) {
    testing::ProcessingDoubles doubles;
    MovedPhotos scene({"a/b/photos/IMG 1.png", "a/b/photos/IMG_2.png"});
    const std::vector<std::string> before = scene.paths();
    struct Case {
        std::string chosen;  // "" cancels
        bool accept;
        std::string error;
    };
    // Each case stops the command at a different point: no file chosen, wrong size, unreadable
    // content, no such file, and a good file whose dialog is then declined. Only the three bad
    // files leave an error message.
    const Case cases[] = {
        {"", true, ""},
        {scene.dir / "wrong.png", true, "Image size mismatch"},
        {scene.dir / "text.png", true,
         "Can't load image: " + scene.dir / "text.png" + " (not an image file of a known format)"},
        {scene.dir / "missing.png", true,
         "Can't load image: " + scene.dir / "missing.png" + " (No such file or directory)"},
        {scene.dir / "x/y/photos/IMG_1.png", false, ""},  // the dialog cancelled
    };
    for (const Case& c : cases) {
        // The doubles gather records across runs, so they are emptied for each case; otherwise the
        // checks for one question and one error would count earlier cases.
        doubles.dialogs->errors.clear();
        doubles.choosers->asked.clear();
        doubles.dialogs->acceptConfiguration = c.accept;
        // With no file queued the chooser has nothing to give, which stands for the user
        // cancelling it.
        if (!c.chosen.empty()) {
            doubles.choosers->files.push_back(c.chosen);
        }
        EXPECT_FALSE(relocatePhotos(scene.camera(0))) << c.chosen;
        EXPECT_EQ(scene.paths(), before) << c.chosen;
        if (c.error.empty()) {
            EXPECT_TRUE(doubles.dialogs->errors.empty()) << c.chosen;
        } else {
            EXPECT_EQ(doubles.dialogs->errors, (std::vector<std::string>{c.error})) << c.chosen;
        }
        // A blank of the old file name is a '?' of the filter's first entry.
        ASSERT_EQ(doubles.choosers->asked.size(), 1u);
        EXPECT_EQ(doubles.choosers->asked[0].rfind("open IMG?1.png;;", 0), 0u);
    }
    // Without a camera there is no old path to start from, and the result is false as well.
    EXPECT_FALSE(relocatePhotos(nullptr));
}

// A selection and a frame choice that names no frame: nothing changes and the result is false;
// the selected cameras alone move when they are chosen.
TEST(PhotoRelocation, OnlyTheChosenCamerasAndFramesMove) {
    testing::ProcessingDoubles doubles;
    MovedPhotos scene({"a/b/photos/IMG_1.png", "a/b/photos/IMG_2.png"});
    // Only the second camera is selected, while the command is started from the first one.
    scene.chunk->cameraAt(1)->setSelected(true);
    const std::vector<std::string> before = scene.paths();
    doubles.choosers->files.push_back(scene.dir / "x/y/photos/IMG_1.png");
    doubles.dialogs->onConfigure = [](AbstractCommand& a) {
        auto& r = dynamic_cast<PhotoRelocation&>(a);
        EXPECT_TRUE(r.hasSelection());
        EXPECT_EQ(r.applyTo, PhotoRelocation::SelectedCameras);
        // The chunk has a single frame, so position 3 matches none and no camera is left to move,
        // even though the dialog was accepted.
        r.framesChosen = {3};
        return true;
    };
    EXPECT_FALSE(relocatePhotos(scene.camera(0)));
    EXPECT_EQ(scene.paths(), before);
    doubles.choosers->files.push_back(scene.dir / "x/y/photos/IMG_1.png");
    // This dialog leaves the frame choice alone; the success that follows shows that the {3} of
    // the earlier run was not kept.
    doubles.dialogs->onConfigure = [](AbstractCommand&) { return true; };
    // The first camera supplies the old path for the prefix but isn't selected, so its own path
    // stays and only IMG_2 moves.
    ASSERT_TRUE(relocatePhotos(scene.camera(0)));
    EXPECT_EQ(scene.paths(),
              (std::vector<std::string>{"/a/b/photos/IMG_1.png", "/x/y/photos/IMG_2.png"}));
}

}  // namespace photo_relocation_test
}  // namespace orb
