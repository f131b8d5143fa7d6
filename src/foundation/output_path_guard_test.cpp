#include "foundation/output_path_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/testing/file_edits.h"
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

// The project's own files and everything in its data folder, by any path, are refused; a file
// just beside them (a name that only begins like the folder's, the folder's parent) is not.
TEST(OutputPathGuard, RefusesTheProjectFileAndAnythingInTheDataFolder) {
    ScratchDirectory dir;
    fs::create_directories(dir / "site.files/0/0");
    const std::string project = dir.write("site.orx", "project");
    const std::string archive = dir.write("site.files/project.zip", "archive");
    fs::create_directory_symlink(dir / "site.files/0", dir / "frames");
    fs::create_hard_link(project, dir / "copy.orx");
    using Clash = OutputPathGuard::Clash;
    struct Case {
        std::string output;
        Clash clash;
        std::string other;
    };
    const Case cases[] = {
        {project, Clash::Project, project},
        {dir / "copy.orx", Clash::Project, project},  // the project file by a hard link
        {archive, Clash::Project, archive},
        {dir / "site.files", Clash::Project, dir / "site.files"},
        {dir / "site.files/0/0/new.tif", Clash::Project, dir / "site.files"},
        {dir / "site.files/new/deeper/new.tif", Clash::Project, dir / "site.files"},
        {dir / "frames/0/new.tif", Clash::Project, dir / "site.files"},  // through a link
        {dir / "site.files/../site.files/x.tif", Clash::Project, dir / "site.files"},
        {dir / "site.files-old/x.tif", Clash::None, ""},
        {dir / "site.filesx", Clash::None, ""},
        {dir / "site.tif", Clash::None, ""},
        {dir / "site.orx.tif", Clash::None, ""},
    };
    OutputPathGuard guard(GuardedPaths{{}, {project, archive}, {dir / "site.files"}, {}});
    for (const Case& c : cases) {
        std::string other;
        EXPECT_EQ(guard.claim(c.output, other), c.clash) << c.output;
        EXPECT_EQ(other, c.other) << c.output;
    }
}

// A guard outlives renames: once a save has put a new project file in place, the old file's
// other name (and whatever file takes its inode) is no longer the project's, while the project
// file's own name stays refused.
TEST(OutputPathGuard, AProjectFileReplacedSinceNoLongerGuardsItsOldInode) {
    ScratchDirectory dir;
    const std::string project = dir.write("site.orx", "project");
    fs::create_hard_link(project, dir / "old.orx");
    using Clash = OutputPathGuard::Clash;
    OutputPathGuard guard(GuardedPaths{{}, {project}, {}, {}});
    std::string other;
    ASSERT_EQ(guard.check(dir / "old.orx", other), Clash::Project);
    (void)dir.write("site.orx.tmp", "saved again");
    fs::rename(dir / "site.orx.tmp", project);
    other.clear();
    EXPECT_EQ(guard.check(dir / "old.orx", other), Clash::None) << other;
    EXPECT_EQ(guard.check(project, other), Clash::Project);
}

// A photo keeps its identity through a rename: taken when the project opened, it is still the
// photo once its folder has a new name, by its new name and by a hard link, however it was edited
// in place before (touched, appended to, tagged: a new size and new times); a file that only took
// its inode (born later) is not, nor is a file beside it.
TEST(OutputPathGuard, APhotoReachedThroughItsFoldersNewNameIsStillThePhoto) {
    using Clash = OutputPathGuard::Clash;
    for (const testing::EditInPlace& edit : testing::editsInPlace()) {
        ScratchDirectory dir;
        fs::create_directories(dir / "photos");
        const std::string photo = dir.write("photos/IMG_1.tif", "photo");
        dir.write("photos/IMG_2.tif", "another photo, not taken");
        FileIdentity taken;
        ASSERT_TRUE(fileIdentity(photo, taken));
        FileIdentity later = taken;  // what a new file given the deleted photo's inode looks like
        later.born += 1;
        if (edit.apply) {
            edit.apply(photo);
        }
        fs::rename(dir / "photos", dir / "renamed");
        fs::create_hard_link(dir / "renamed/IMG_1.tif", dir / "linked.tif");
        struct Case {
            const char* name;
            FileIdentity identity;
            std::string output;
            Clash clash;
        };
        const Case cases[] = {
            {"moved", taken, dir / "renamed/IMG_1.tif", Clash::Input},
            {"moved, by a hard link", taken, dir / "linked.tif", Clash::Input},
            {"beside it", taken, dir / "renamed/IMG_2.tif", Clash::None},
            {"its inode taken by a later file", later, dir / "renamed/IMG_1.tif", Clash::None},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(edit.name) + ", " + c.name);
            if (taken.born == 0 && c.identity.born != 0) {
                // A file system without birth times has no later-born file to build: every file
                // there is born at 0, so one in the photo's inode is refused as the photo.
                continue;
            }
            GuardedPaths paths;
            paths.inputs = {photo};
            paths.knownInputs = {KnownFile{photo, c.identity}};
            const OutputPathGuard guard(paths);
            std::string other;
            EXPECT_EQ(guard.check(c.output, other), c.clash);
            if (c.clash == Clash::Input) {
                EXPECT_EQ(other, photo);
            }
        }
        // Without the identity taken before the rename, the old path names nothing to compare.
        const OutputPathGuard byName(std::vector<std::string>{photo});
        std::string other;
        EXPECT_EQ(byName.check(dir / "renamed/IMG_1.tif", other), Clash::None);
    }
}

}  // namespace output_path_guard_test
}  // namespace orb
