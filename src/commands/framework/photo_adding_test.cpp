// Add Folder over a tree of photos, other files and a link cycle; camera groups of the chunk.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "alignment/sfm/testing/rendered_scene.h"
#include "commands/framework/photo_adding.h"
#include "commands/framework/testing/command_doubles.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"

namespace orb {
namespace photo_adding_test {

namespace fs = std::filesystem;

// The scene is rendered on the first call and kept for the life of the process, so later calls
// return the same views instead of rendering again.
const testing::RenderedScene& photoScene() {
    static const testing::RenderedScene scene = testing::renderScene(testing::sharedRingSpec());
    return scene;
}

TEST(PhotoAdding, PhotoFilesByExtension) {
    struct Case {
        const char* path;
        bool photo;
    };
    // Case does not matter ("h.Nef"), and a dot in a folder name does not count ("dir.jpg/g"). A
    // ".bz2" ending is judged by the extension before it: "c.tif.bz2" passes, while "e.bz2" and
    // "j.bz2.bz2" have no photo extension underneath.
    const Case cases[] = {
        {"a/IMG_1.JPG", true}, {"b.tiff", true},     {"c.tif.bz2", true},  {"d.txt", false},
        {"e.bz2", false},      {"f", false},         {"dir.jpg/g", false}, {"h.Nef", true},
        {"i.xmp", false},      {"j.bz2.bz2", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPhotoFile(c.path), c.photo) << c.path;
    }
}

TEST(PhotoAdding, FolderWithOtherFilesAndALinkCycleAddsEachPhotoOnce) {
    ORB_REQUIRE_RENDERED_SCENE(photoScene());
    const testing::RenderedScene& scene = photoScene();
    // The process id keeps test processes running at the same time out of each other's folder; the
    // removal below clears what an earlier run with the same id left.
    const fs::path top =
        fs::temp_directory_path() / ("orb_addfolder_" + std::to_string(::getpid()));
    fs::remove_all(top);
    fs::create_directories(top / "sub");
    fs::copy_file(scene.views.at(0).path, top / "a.png");
    fs::copy_file(scene.views.at(1).path, top / "sub" / "b.png");
    fs::copy_file(scene.views.at(2).path, top / "sub" / "c.PNG");
    std::ofstream(top / "notes.txt") << "not a photo";
    // The link leads from sub back to top, so a walk that followed it would meet a.png again and
    // again. Three cameras in the end show that it was not followed.
    fs::create_directory_symlink(top, top / "sub" / "loop");

    testing::InstalledDoubles doubles;
    auto workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> other = workspace->addChunk();
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
    // A group of the other chunk whose key this chunk has no group for.
    std::shared_ptr<CameraGroup> foreign = other->addCameraGroupWithKey(7);
    ASSERT_TRUE(foreign);
    // Key 7 exists only in the other chunk. The photos must still be added, but without a group,
    // as a camera cannot use a group of another chunk.
    EXPECT_TRUE(addFolder(chunk, top.string(), 7));
    const auto cameras = chunk->frames().at(0)->cameras();
    EXPECT_EQ(cameras.size(), 3u);
    for (const auto& camera : cameras) {
        EXPECT_FALSE(camera->base()->group());
    }
    // The cycle said so; nothing else went wrong.
    ASSERT_EQ(doubles.dialogs->errors.size(), 1u);
    EXPECT_NE(doubles.dialogs->errors[0].find("link"), std::string::npos);

    // A group of the chunk itself is given.
    std::shared_ptr<CameraGroup> own = chunk->addCameraGroup();
    const fs::path more = top / "more";
    fs::create_directories(more);
    fs::copy_file(scene.views.at(3).path, more / "d.png");
    EXPECT_TRUE(
        addPhotoFiles(chunk, {(more / "d.png").string()}, static_cast<std::int32_t>(own->key)));
    const auto all = chunk->frames().at(0)->cameras();
    ASSERT_EQ(all.size(), 4u);
    // The new camera is expected last: d.png also sorts after a.png, b.png and c.PNG.
    EXPECT_EQ(all.back()->base()->group(), own);

    // A folder without photos.
    doubles.dialogs->errors.clear();
    // This path was never created. The recorded errors were cleared first, since the link message
    // from above would otherwise satisfy the next check.
    EXPECT_FALSE(addFolder(chunk, (top / "nothing").string()));
    EXPECT_FALSE(doubles.dialogs->errors.empty());
    std::error_code ec;
    // With an error code the removal does not throw, so a failed cleanup cannot fail the test.
    fs::remove_all(top, ec);
}

}  // namespace photo_adding_test
}  // namespace orb
