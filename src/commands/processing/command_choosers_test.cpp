// The headless choosers: every chooser is a cancel, and the image check finds photos that are
// missing or whose size differs from the recorded one.

#include "commands/processing/command_choosers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace command_choosers_test {

TEST(CommandChoosers, HeadlessChoosersCancelAndTheImageCheckComparesSizes) {
    installCommandChoosers(nullptr);
    CommandChoosers& headless = commandChoosers();
    EXPECT_EQ(headless.openFile("", "", ""), "");
    std::string selected = "B (*.b)";
    EXPECT_EQ(headless.openFileChoosingFilter("", "A (*.a);;B (*.b)", "", selected), "");
    EXPECT_EQ(selected, "B (*.b)");
    EXPECT_TRUE(headless.openFiles("", "", "").empty());
    EXPECT_TRUE(headless.openFilesChoosingFilter("", "A (*.a);;B (*.b)", "", selected).empty());
    EXPECT_EQ(selected, "B (*.b)");
    EXPECT_EQ(headless.saveFile("", "", ""), "");
    EXPECT_EQ(headless.folder("", ""), "");

    ScratchDirectory dir;
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    for (int i = 0; i < 2; ++i) {
        chunk->addCamera();
    }
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
    const std::string a = dir.write("a.jpg", "12345");
    const std::string b = dir.write("b.jpg", "123");
    for (std::size_t i = 0; i < 2; ++i) {
        auto photo = Photo::create();
        photo->setPath(i == 0 ? a : b);
        cameras[i]->setPhoto(photo, 0);
    }
    testing::LogCapture log;
    EXPECT_TRUE(headless.checkImages(cameras));
    cameras[0]->photo(0)->meta()->setValue("System/FileSize", "5");
    EXPECT_TRUE(headless.checkImages(cameras));
    cameras[1]->photo(0)->meta()->setValue("System/FileSize", "4");  // one byte off
    EXPECT_FALSE(headless.checkImages(cameras));
    EXPECT_NE(log.err().find("Changed image: " + b), std::string::npos);
    std::filesystem::remove(a);
    EXPECT_FALSE(headless.checkImages({cameras[0]}));
    EXPECT_NE(log.err().find("Missing image: " + a), std::string::npos);
    EXPECT_TRUE(headless.checkImages({}));
    // A photo whose bytes are held in memory is decoded from them: its file does not matter.
    cameras[0]->photo(0)->setData("bytes");
    EXPECT_TRUE(headless.checkImages({cameras[0]}));
}

}  // namespace command_choosers_test
}  // namespace orb
