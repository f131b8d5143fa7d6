#include "foundation/output_path_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace output_path_guard_test {

namespace fs = std::filesystem;

TEST(OutputPathGuard, RefusesOutputsOnAnInputOrOnAnEarlierOutput) {
    ScratchDirectory dir;
    fs::create_directories(dir / "photos");
    fs::create_directories(dir / "out");
    const std::string photo = dir.write("photos/IMG_1.tif", "photo");
    dir.write("photos/other.tif", "not an input");
    fs::create_symlink(photo, dir / "out/link.tif");
    fs::create_hard_link(photo, dir / "out/hard.tif");
    fs::create_directory_symlink(dir / "photos", dir / "out/photos");
    using Clash = OutputPathGuard::Clash;
    struct Case {
        std::string output;
        Clash clash;
    };
    const Case cases[] = {
        {photo, Clash::Input},
        {dir / "out/../photos/IMG_1.tif", Clash::Input},
        {dir / "out/link.tif", Clash::Input},
        {dir / "out/hard.tif", Clash::Input},
        {dir / "out/photos/IMG_1.tif", Clash::Input},
        {dir / "photos/IMG_1.tiff", Clash::None},  // just beside the photo: a new file
        {dir / "photos/other.tif", Clash::None},   // an existing file that is no input
        {dir / "out/IMG_1.tif", Clash::None},
        {dir / "out/IMG_1.tif", Clash::Output},           // the same output twice
        {dir / "out/./sub/../IMG_1.tif", Clash::Output},  // by another path
        {dir / "photos/other.tif", Clash::Output},
    };
    OutputPathGuard guard({photo, ""});
    for (const Case& c : cases) {
        std::string other;
        EXPECT_EQ(guard.claim(c.output, other), c.clash) << c.output;
        if (c.clash == Clash::Input) {
            EXPECT_EQ(other, photo) << c.output;
        }
        if (c.clash == Clash::Output) {
            EXPECT_NE(other, "") << c.output;
        }
    }
    // Two names of one existing file are one output.
    OutputPathGuard outputs(std::vector<std::string>{});
    std::string other;
    EXPECT_EQ(outputs.claim(dir / "out/hard.tif", other), Clash::None);
    EXPECT_EQ(outputs.claim(photo, other), Clash::Output);
    EXPECT_EQ(other, dir / "out/hard.tif");
}

}  // namespace output_path_guard_test
}  // namespace orb
