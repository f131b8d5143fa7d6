// The loading step of photo adding over files written in the test: natural order, progress,
// the page rule (multi-page TIFFs joined by tiffcp), files that are no photos or have damaged
// headers, empty groups and a cancel.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/framework/photo_groups.h"
#include "commands/framework/testing/photo_fixtures.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace photo_groups_test {

// Records what the loading reports; throws `aborted` at the report numbered `abortAt`.
class RecordingProgress : public ProgressCallback {
  public:
    // The overridden report methods are const, so the records must be mutable to be filled from
    // them.
    mutable std::vector<double> values;
    mutable std::vector<std::string> statuses;
    // The default -1 equals no count of reports, so the loading runs to its end.
    int abortAt = -1;

    void setProgress(double percent) const override {
        // Reports are numbered from 0 by the values already stored: abortAt 1 lets the first one
        // through and throws at the second, which is not recorded.
        if (static_cast<int>(values.size()) == abortAt) {
            throw aborted();
        }
        values.push_back(percent);
    }
    void setStatus(const char* text) const override { statuses.push_back(text); }
};

// Makes a group as a file list gives it: no folder path or name, and files with neither times nor
// pages, which the loading has to fill.
PhotoGroup listGroup(const std::vector<std::string>& paths) {
    PhotoGroup group;
    for (const std::string& path : paths) {
        group.files.push_back({path, {}, {}});
    }
    return group;
}

std::vector<std::string> pathsOf(const PhotoGroup& group) {
    std::vector<std::string> paths;
    for (const PhotoFile& file : group.files) {
        paths.push_back(file.path);
    }
    return paths;
}

TEST(PhotoGroups, ThreePhotosAndATextFileLoadInNaturalOrderWithProgressPerFile) {
    ScratchDirectory dir;
    for (const char* name : {"img10.jpg", "img9.jpg", "img1.jpg"}) {
        ASSERT_TRUE(testing::writeTestJpeg(dir / name, 24, 16));
    }
    const std::string text = dir.write("notes.txt", "not a photo\n");
    AddPhotosJob job;
    // The paths are given out of order, with the text file in between, so the order checked below
    // can only come from the loading. Plain text order would put img10.jpg before img9.jpg.
    job.groups = {listGroup({dir / "img10.jpg", text, dir / "img9.jpg", dir / "img1.jpg"})};
    RecordingProgress progress;
    loadPhotoGroups(job, progress);

    ASSERT_EQ(job.groups.size(), 1u);
    EXPECT_EQ(pathsOf(job.groups[0]),
              (std::vector<std::string>{dir / "img1.jpg", dir / "img9.jpg", dir / "img10.jpg"}));
    // The text file is dropped but still counts towards the total: four files give 0, 25, 50 and
    // 75, each reported before its file is read.
    EXPECT_EQ(progress.values, (std::vector<double>{0, 25, 50, 75}));
    EXPECT_EQ(progress.statuses, (std::vector<std::string>{"Loading photos..."}));
    for (const PhotoFile& file : job.groups[0].files) {
        ASSERT_EQ(file.pages.size(), 1u);
        EXPECT_EQ(file.pages[0].width, 24u);
        EXPECT_EQ(file.pages[0].height, 16u);
        // Size and modification time start out empty in listGroup, so these values show that the
        // loading filled them in.
        EXPECT_GT(file.times.size, 0);
        EXPECT_GT(file.times.modified.year, 2000);
    }
}

TEST(PhotoGroups, DamagedHeadersAndOtherKindsOfFilesAreDroppedQuietly) {
    ScratchDirectory dir;
    ASSERT_TRUE(testing::writeTestJpeg(dir / "good.jpg", 16, 16));
    // The length 11 is needed because the literal holds zero bytes; without it the string would
    // end at the first one, after four bytes. The two strings below pass their lengths for the
    // same reason.
    const std::string jpegStart = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + "junk";
    // A TIFF header whose first directory lies far past the end of the file.
    const std::string tiffFar("II*\0\xF0\xFF\xFF\x0F", 8);
    // A PNG signature cut inside its header chunk.
    const std::string pngCut("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00", 18);
    // Three damaged headers, an empty file, a path that does not exist and a folder: each fails in
    // another way, yet all must be dropped without stopping the run. The list is used again below
    // for a job with nothing readable.
    const std::vector<std::string> bad = {
        dir.write("start.jpg", jpegStart),
        dir.write("far.tif", tiffFar),
        dir.write("cut.png", pngCut),
        dir.write("empty.jpg", ""),
        dir / "missing.jpg",
        dir.path(),  // a folder
    };
    // A pipe would block the open for ever; it must be passed over.
    const std::string fifo = dir / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> all = bad;
    all.push_back(fifo);
    // The good file comes last in the list, so it is kept only if the failures do not end the
    // loading.
    all.push_back(dir / "good.jpg");
    AddPhotosJob job;
    job.groups = {listGroup(all)};
    loadPhotoGroups(job, ProgressCallback());
    ASSERT_EQ(job.groups.size(), 1u);
    EXPECT_EQ(pathsOf(job.groups[0]), (std::vector<std::string>{dir / "good.jpg"}));

    // Only unreadable files: no group at all.
    AddPhotosJob none;
    none.groups = {listGroup(bad)};
    loadPhotoGroups(none, ProgressCallback());
    EXPECT_TRUE(none.groups.empty());
}

TEST(PhotoGroups, SecondPageDecidesWhetherLaterPagesAreKept) {
    // A missing tool fails the test instead of skipping it, so the page rule cannot go unchecked
    // unnoticed.
    if (!testing::haveTiffcp()) {
        GTEST_FAIL() << "tiffcp (Debian package libtiff-tools) is needed to join TIFF pages";
    }
    ScratchDirectory dir;
    struct Case {
        const char* name;
        // Width and height of each page in file order; `kept` is the number of headers expected
        // after loading.
        std::vector<std::pair<std::size_t, std::size_t>> pages;
        std::size_t kept;
    };
    // One pixel of difference in either direction is enough to drop the later pages: 33 against 32
    // in width, 25 against 24 in height. In third.tif the second page matches, so the 8 by 8 page
    // stays as well.
    const Case cases[] = {
        {"stack.tif", {{32, 24}, {32, 24}, {32, 24}}, 3},
        {"preview.tif", {{32, 24}, {16, 12}}, 1},
        {"wider.tif", {{32, 24}, {33, 24}}, 1},
        {"taller.tif", {{32, 24}, {32, 25}}, 1},
        // Only the second page is compared with the first.
        {"third.tif", {{32, 24}, {32, 24}, {8, 8}}, 3},
        {"single.tif", {{32, 24}}, 1},
    };
    AddPhotosJob job;
    PhotoGroup group;
    for (const Case& c : cases) {
        ASSERT_TRUE(testing::writeMultiPageTiff(dir / c.name, c.pages)) << c.name;
        group.files.push_back({dir / c.name, {}, {}});
    }
    job.groups = {group};
    loadPhotoGroups(job, ProgressCallback());
    ASSERT_EQ(job.groups.size(), 1u);
    // Dropping later pages must not drop the file: all six remain, whatever their page count.
    ASSERT_EQ(job.groups[0].files.size(), std::size(cases));
    for (const Case& c : cases) {
        // The loading has sorted the files by path, so preview.tif now comes before stack.tif.
        // Each case therefore looks up its file by path and not by position.
        for (const PhotoFile& file : job.groups[0].files) {
            if (file.path == dir / c.name) {
                EXPECT_EQ(file.pages.size(), c.kept) << c.name;
            }
        }
    }
}

TEST(PhotoGroups, GroupsKeepTheirOrderAndAnEmptyOneDisappears) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "b");
    std::filesystem::create_directories(dir / "a");
    ASSERT_TRUE(testing::writeTestJpeg(dir / "b/x.jpg", 8, 8));
    ASSERT_TRUE(testing::writeTestJpeg(dir / "a/y.jpg", 8, 8));
    AddPhotosJob job;
    // c/gone.jpg is never written, so the middle group loses its only file and must disappear
    // between the two that stay.
    job.groups = {{dir / "b", "b", {{dir / "b/x.jpg", {}, {}}}},
                  {dir / "c", "c", {{dir / "c/gone.jpg", {}, {}}}},
                  {dir / "a", "a", {{dir / "a/y.jpg", {}, {}}}}};
    loadPhotoGroups(job, ProgressCallback());
    ASSERT_EQ(job.groups.size(), 2u);
    // Only the files within a group are sorted. The groups stay as given, with "b" before "a".
    EXPECT_EQ(job.groups[0].folderName, "b");
    EXPECT_EQ(job.groups[0].folderPath, dir / "b");
    EXPECT_EQ(job.groups[1].folderName, "a");
}

TEST(PhotoGroups, ACancelLeavesTheGatheredGroupsAsTheyWere) {
    ScratchDirectory dir;
    for (const char* name : {"b.jpg", "a.jpg"}) {
        ASSERT_TRUE(testing::writeTestJpeg(dir / name, 8, 8));
    }
    AddPhotosJob job;
    job.groups = {listGroup({dir / "b.jpg", dir / "a.jpg"})};
    RecordingProgress progress;
    // The first file in sorted order, a.jpg, is read before the second report throws, so the
    // cancel comes when part of the work is done.
    progress.abortAt = 1;
    EXPECT_THROW(loadPhotoGroups(job, progress), aborted);
    ASSERT_EQ(job.groups.size(), 1u);
    // The order is still b.jpg, a.jpg: the sorting was done on a copy as well.
    EXPECT_EQ(pathsOf(job.groups[0]), (std::vector<std::string>{dir / "b.jpg", dir / "a.jpg"}));
    EXPECT_TRUE(job.groups[0].files[0].pages.empty());
}

TEST(PhotoGroups, FileLabelsNameTheFileAndItsPageFromOne) {
    struct Case {
        const char* path;
        int page;
        const char* label;
    };
    // The page number is shown from one, so page 2 gives "[3]", and page 0 adds nothing. The last
    // separator of either kind ends the folder part, as in "mixed\dir/b.png"; a path that ends in
    // one leaves an empty label.
    const Case cases[] = {
        {"/data/flight1/IMG_0001.JPG", 0, "IMG_0001.JPG"},
        {"/data/flight1/IMG_0001.JPG", 2, "IMG_0001.JPG [3]"},
        {"C:\\photos\\a.tif", 1, "a.tif [2]"},
        {"plain.jpg", 0, "plain.jpg"},
        {"mixed\\dir/b.png", 0, "b.png"},
        {"folder/", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileLabel(c.path, c.page), c.label) << c.path << " " << c.page;
    }
}

TEST(PhotoGroups, APlaneIsAPageOfALoadedFile) {
    // The fixture file has two pages, so page 1 is the last valid one, and 2 and -1 test both
    // sides of the range.
    const PhotoFile file = testing::loadedPhotoFile("/p/a.tif", 2);
    const PhotoPlane plane = makePhotoPlane(file, 1);
    EXPECT_EQ(plane.path, "/p/a.tif");
    EXPECT_EQ(plane.page, 1);
    EXPECT_EQ(plane.header().width, 64u);
    EXPECT_THROW((void)makePhotoPlane(file, 2), std::out_of_range);
    EXPECT_THROW((void)makePhotoPlane(file, -1), std::out_of_range);
}

}  // namespace photo_groups_test
}  // namespace orb
