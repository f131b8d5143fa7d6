// The photo check before a local run: which photos count as missing, and a run that does not
// start when the user does not go on without them.

#include <gtest/gtest.h>

#include <fstream>

#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/build_points_command.h"
#include "commands/processing/photo_check.h"
#include "commands/processing/testing/processing_fixtures.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "document/model/photo.h"

namespace orb {
namespace photo_check_test {

using testing::InstalledDoubles;
using testing::ScratchSettings;

// A chunk of three cameras: a photo on disk, a missing one, and a missing one held in memory.
struct ThreePhotos {
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::string missing;
};

ThreePhotos threePhotos(const ScratchDirectory& dir) {
    ThreePhotos t;
    t.workspace = std::make_shared<Workspace>();
    t.chunk = t.workspace->addChunk();
    const std::shared_ptr<Frame> frame = t.chunk->frameAt(0);
    const std::string present = dir / "present.png";
    std::ofstream(present) << "x";
    t.missing = dir / "gone.png";
    const char* paths[] = {present.c_str(), t.missing.c_str(), "held.png"};
    for (const char* path : paths) {
        auto photo = std::make_shared<Photo>();
        photo->setPath(path);
        if (std::string(path) == "held.png") {
            photo->setData("bytes");
        }
        frame->addCamera()->setPhoto(photo, 0);
    }
    return t;
}

TEST(PhotoCheck, ListsOnlyPhotosThatAreNeitherOnDiskNorInMemory) {
    ScratchDirectory dir;
    const ThreePhotos t = threePhotos(dir);
    EXPECT_EQ(missingPhotos(t.chunk), std::vector<std::string>{t.missing});
    const auto cameras = t.chunk->frameAt(0)->cameras();
    EXPECT_TRUE(missingPhotos(t.chunk, {}, {cameras[0]->key}).empty());
    cameras[1]->base()->setEnabled(false);
    EXPECT_TRUE(missingPhotos(t.chunk).empty());  // a disabled camera is not processed
}

TEST(PhotoCheck, ARunDoesNotStartUnlessTheUserGoesOnWithoutThem) {
    const ScratchSettings settings;
    InstalledDoubles doubles;
    const ThreePhotos t = threePhotos(settings.dir());
    CommandBuildPoints points;
    doubles.dialogs->answers = {CommandDialogs::Cancel};
    EXPECT_FALSE(points.executeChunk(t.chunk));
    ASSERT_EQ(doubles.dialogs->questions.size(), 1u);
    EXPECT_EQ(doubles.dialogs->questions[0], missingPhotosQuestion(1));
    EXPECT_TRUE(doubles.dialogs->errors.empty());  // nothing ran, nothing failed
    EXPECT_FALSE(t.chunk->hasPointCloud());
}

}  // namespace photo_check_test
}  // namespace orb
