// The layout proposals over loaded photo files made in memory: the order and labels of the
// proposals, their chunks, cameras, frames and bands, the rig rule and the files each n-rule
// leaves out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/framework/photo_layouts.h"
#include "commands/framework/testing/photo_fixtures.h"

namespace orb {
namespace photo_layouts_test {

using testing::loadedPhotoFile;
using testing::rigTags;

// The number is joined without zero padding, so IMG_10.jpg comes before IMG_2.jpg as plain text
// but after IMG_9.jpg when counted. Tests that pick a camera by position rely on the counting
// order.
std::string numbered(const std::string& prefix, int i, const std::string& ext = ".jpg") {
    return prefix + std::to_string(i) + ext;
}

// A group of `count` single-page files prefix1.jpg... (in natural order, as loaded).
PhotoGroup folder(const std::string& path, const std::string& name, int count,
                  const std::string& prefix = "IMG_") {
    // The file list starts empty and is filled in counting order, which is the order the expected
    // cameras follow.
    PhotoGroup group{path, name, {}};
    for (int i = 1; i <= count; ++i) {
        // The slash goes in even when `path` is empty, so a group without a folder holds
        // "/IMG_1.jpg", "/IMG_2.jpg" and so on. The expected paths of the first test have that
        // leading slash for this reason.
        group.files.push_back(loadedPhotoFile(path + "/" + numbered(prefix, i)));
    }
    return group;
}

// Labels are translated text, so comparing them with the English strings holds while no
// translation is installed in the test process.
std::vector<std::string> labelsOf(const std::vector<PhotoLayout>& layouts) {
    std::vector<std::string> labels;
    for (const PhotoLayout& layout : layouts) {
        labels.push_back(layout.label.toStdString());
    }
    return labels;
}

// The shape of a proposal: per chunk, per camera, per frame its band count.
std::vector<std::vector<std::vector<std::size_t>>> shape(const PhotoLayout& layout) {
    // The result keeps only counts: three chunks of ten one-photo cameras become three lists of
    // ten {1} entries. Names and paths are left out, so tests that care which file went where look
    // into the layout as well.
    std::vector<std::vector<std::vector<std::size_t>>> out;
    for (const ChunkPlan& chunk : layout.chunks) {
        // `emplace_back` returns a reference to the new element. It stays good through the inner
        // loops because `out` itself grows only on the next pass, when a fresh reference is taken.
        auto& cameras = out.emplace_back();
        for (const CameraPlan& camera : chunk.cameras) {
            auto& frames = cameras.emplace_back();
            for (const FramePlan& frame : camera.frames) {
                // One number per frame: 1 for an ordinary photo, more for a multi-band one.
                frames.push_back(frame.planes.size());
            }
        }
    }
    return out;
}

// `cameras` cameras of `frames` frames of `bands` bands in each of `chunks` chunks.
std::vector<std::vector<std::vector<std::size_t>>> uniform(std::size_t chunks, std::size_t cameras,
                                                           std::size_t frames, std::size_t bands) {
    // The fill constructors need round brackets. uniform(1, 10, 1, 2) is one chunk of ten cameras,
    // each with the single frame {2}; with braces, the innermost (frames, bands) would be a list
    // of the two values 1 and 2.
    return std::vector<std::vector<std::vector<std::size_t>>>(
        chunks,
        std::vector<std::vector<std::size_t>>(cameras, std::vector<std::size_t>(frames, bands)));
}

// A group with neither path nor name stands for files that came from no folder, so none of the
// folder proposals may show up beside the plain one.
TEST(PhotoLayouts, TwentyPlainFilesGiveOneCameraEach) {
    AddPhotosJob job;
    job.groups = {folder("", "", 20)};
    const auto layouts = buildPhotoLayouts(job);
    // This stops the test on a mismatch, because the lines below index into `layouts` and would
    // read past its end if the proposal were absent.
    ASSERT_EQ(labelsOf(layouts), (std::vector<std::string>{"Create camera from each file"}));
    ASSERT_EQ(shape(layouts[0]), uniform(1, 20, 1, 1));
    EXPECT_EQ(layouts[0].chunks[0].name, "");
    // Index 9 is the tenth file. Had the files been put in text order, IMG_10.jpg would stand at
    // index 1 instead.
    EXPECT_EQ(layouts[0].chunks[0].cameras[9].name, "IMG_10.jpg");
    EXPECT_EQ(layouts[0].chunks[0].cameras[9].frames[0].planes[0].path, "/IMG_10.jpg");
}

// Twenty files in one group, ten for each of two rig cameras, must fold into ten cameras of two
// bands.
TEST(PhotoLayouts, RigTagsMakeBandsInRigIndexOrder) {
    AddPhotosJob job;
    PhotoGroup group;
    // Rig camera 1's files sort before rig camera 0's by path: the bands still follow the index.
    for (int i = 1; i <= 10; ++i) {
        group.files.push_back(loadedPhotoFile(numbered("/p/a_nir_", i), 1, rigTags(1)));
    }
    for (int i = 1; i <= 10; ++i) {
        group.files.push_back(loadedPhotoFile(numbered("/p/b_red_", i), 1, rigTags(0)));
    }
    job.groups = {group};
    const auto layouts = buildPhotoLayouts(job);
    ASSERT_EQ(labelsOf(layouts),
              (std::vector<std::string>{"Create camera from each file",
                                        "Create multispectral cameras from files as bands"}));
    ASSERT_EQ(shape(layouts[1]), uniform(1, 10, 1, 2));
    // Camera 1 takes the second file of each rig camera, here b_red_2.jpg and a_nir_2.jpg.
    const CameraPlan& camera = layouts[1].chunks[0].cameras[1];
    // The camera is named after its first band, and that is the file of rig index 0 although it
    // was added to the group after the file of index 1.
    EXPECT_EQ(camera.name, "b_red_2.jpg");
    EXPECT_EQ(camera.frames[0].planes[0].path, "/p/b_red_2.jpg");
    EXPECT_EQ(camera.frames[0].planes[1].path, "/p/a_nir_2.jpg");
}

// Each case builds one unnamed group of single-page files, so the rig layout is the one proposal
// that can join the plain one.
TEST(PhotoLayouts, RigLayoutOnlyWhenEveryFileIsTaggedAndRigCamerasAgreeInCount) {
    struct Case {
        const char* what;
        std::vector<int> filesPerRigCamera;  // index i: that many files tagged with index i
        int untagged;                        // files without rig tags
        bool proposed;
    };
    // The second case holds 20 files just as the first does, so an even total is not enough for
    // the rig layout. The last case shows that a single rig camera is accepted too, which gives
    // cameras of one band.
    const Case cases[] = {
        {"two full rig cameras", {10, 10}, 0, true},
        {"one untagged file", {10, 9}, 1, false},
        {"three equal", {10, 10, 10}, 0, true},
        {"the last one short", {10, 10, 9}, 0, false},
        {"one rig camera", {5}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PhotoGroup group;
        for (std::size_t r = 0; r < c.filesPerRigCamera.size(); ++r) {
            for (int i = 1; i <= c.filesPerRigCamera[r]; ++i) {
                // The rig index in front keeps the paths apart: file 1 of rig camera 0 is
                // "/r/0_1.jpg" and that of rig camera 2 is "/r/2_1.jpg".
                group.files.push_back(
                    loadedPhotoFile("/r/" + std::to_string(r) + "_" + numbered("", i), 1,
                                    rigTags(static_cast<int>(r))));
            }
        }
        for (int i = 1; i <= c.untagged; ++i) {
            // Without the third argument the file gets no rig tags.
            group.files.push_back(loadedPhotoFile(numbered("/r/plain_", i)));
        }
        AddPhotosJob job;
        job.groups = {group};
        const auto layouts = buildPhotoLayouts(job);
        // Two means the plain proposal and the rig layout, one means the plain proposal alone.
        EXPECT_EQ(layouts.size(), c.proposed ? 2u : 1u);
    }
}

// A rig name is enough to count as tagged. Such files form a rig camera of their own, which must
// still have as many files as the others.
TEST(PhotoLayouts, ARigNameWithoutIndexCountsAsRigCameraMinusOne) {
    PhotoGroup group;
    for (int i = 1; i <= 3; ++i) {
        // The index -1 asks for tags that carry the name only.
        group.files.push_back(loadedPhotoFile(numbered("/n/x", i), 1, rigTags(-1, "Sequoia")));
    }
    for (int i = 1; i <= 3; ++i) {
        group.files.push_back(loadedPhotoFile(numbered("/n/y", i), 1, rigTags(0)));
    }
    AddPhotosJob job;
    job.groups = {group};
    const auto layouts = buildPhotoLayouts(job);
    ASSERT_EQ(layouts.size(), 2u);
    // Three x files and three y files pair up as three cameras, each with one frame of two bands.
    ASSERT_EQ(shape(layouts[1]), uniform(1, 3, 1, 2));
    // Rig index -1 comes first, so its files name the cameras and are band 0.
    EXPECT_EQ(layouts[1].chunks[0].cameras[0].name, "x1.jpg");
    // Index 0 follows -1, so the y file is the second band.
    EXPECT_EQ(layouts[1].chunks[0].cameras[0].frames[0].planes[1].path, "/n/y1.jpg");
}

// Thirty files of one page in three named folders fit every proposal for single-page files except
// the rig layout, as no file has rig tags.
TEST(PhotoLayouts, ThreeBandFoldersGiveFiveProposals) {
    AddPhotosJob job;
    // The folders stand in the order green, nir, red, and the band, chunk and frame checks below
    // expect that order to be kept.
    job.groups = {folder("/m/green", "green", 10), folder("/m/nir", "nir", 10),
                  folder("/m/red", "red", 10)};
    const auto layouts = buildPhotoLayouts(job);
    ASSERT_EQ(
        labelsOf(layouts),
        (std::vector<std::string>{"Create camera from each file", "Create chunk from each folder",
                                  "Create multispectral cameras from folders as bands",
                                  "Create multiframe cameras from folders as cameras",
                                  "Create multiframe cameras from folders as frames"}));
    // All 3 x 10 files land in one chunk here, while the next proposal splits the same files into
    // three chunks of ten.
    EXPECT_EQ(shape(layouts[0]), uniform(1, 30, 1, 1));
    EXPECT_EQ(shape(layouts[1]), uniform(3, 10, 1, 1));
    EXPECT_EQ(layouts[1].chunks[1].name, "nir");
    EXPECT_EQ(shape(layouts[2]), uniform(1, 10, 1, 3));
    // Camera 4 collects the fifth file of each folder, hence IMG_5.jpg three times from different
    // folders.
    const auto& bands = layouts[2].chunks[0].cameras[4].frames[0].planes;
    EXPECT_EQ(bands[0].path, "/m/green/IMG_5.jpg");
    EXPECT_EQ(bands[1].path, "/m/nir/IMG_5.jpg");
    EXPECT_EQ(bands[2].path, "/m/red/IMG_5.jpg");
    // This proposal and the last one hold the same 30 photos with cameras and frames swapped: 3
    // cameras of 10 frames here, 10 cameras of 3 frames there.
    EXPECT_EQ(shape(layouts[3]), uniform(1, 3, 10, 1));
    EXPECT_EQ(layouts[3].chunks[0].cameras[2].name, "red");
    EXPECT_EQ(layouts[3].chunks[0].cameras[2].frames[9].planes[0].path, "/m/red/IMG_10.jpg");
    EXPECT_EQ(shape(layouts[4]), uniform(1, 10, 3, 1));
    // Frame 2 belongs to the third folder, so camera 0 shows the first file of red there.
    EXPECT_EQ(layouts[4].chunks[0].cameras[0].frames[2].planes[0].path, "/m/red/IMG_1.jpg");
}

// Folders a and b keep ten files each while c varies around that number, which moves the highest
// count and with it the folders that take part.
TEST(PhotoLayouts, AFolderWithFewerFilesIsLeftOutOfTheCrossFolderProposalsOnly) {
    struct Case {
        int lastCount;
        std::size_t folders;  // taking part in bands and frames
    };
    // Just below, at and above the others' count: the folders with the most files take part.
    const Case cases[] = {{9, 2}, {10, 3}, {11, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastCount);
        AddPhotosJob job;
        job.groups = {folder("/m/a", "a", 10), folder("/m/b", "b", 10),
                      folder("/m/c", "c", c.lastCount)};
        const auto layouts = buildPhotoLayouts(job);
        // The number of proposals stays at five even when a single folder is left for the bands
        // and frames.
        ASSERT_EQ(layouts.size(), 5u);
        // `n` is the highest file count of any folder. With 11 files in c, folders a and b both
        // fall short of it, so the result is 11 cameras with one band from c alone; with 9, c
        // drops out and ten cameras of two bands remain.
        const std::size_t n = c.lastCount > 10 ? 11 : 10;
        EXPECT_EQ(shape(layouts[2]), uniform(1, n, 1, c.folders));
        EXPECT_EQ(shape(layouts[4]), uniform(1, n, c.folders, 1));
        // The other proposals keep every file.
        EXPECT_EQ(layouts[1].chunks[2].cameras.size(), static_cast<std::size_t>(c.lastCount));
        // Ten files from a, ten from b and those of c: 29, 30 or 31 cameras.
        EXPECT_EQ(layouts[0].chunks[0].cameras.size(), static_cast<std::size_t>(20 + c.lastCount));
    }
}

// One folder is too few for the proposals that compare folders, but its files can still be the
// frames of one camera.
TEST(PhotoLayouts, OneWalkedFolderAddsTheFolderAsAMultiframeCamera) {
    AddPhotosJob job;
    // The group's path and name are what set this job apart from the one with twenty plain files,
    // where the same proposal is absent.
    job.groups = {folder("/w/series", "series", 4)};
    const auto layouts = buildPhotoLayouts(job);
    ASSERT_EQ(labelsOf(layouts),
              (std::vector<std::string>{"Create camera from each file",
                                        "Create multiframe cameras from folders as cameras"}));
    EXPECT_EQ(shape(layouts[1]), uniform(1, 1, 4, 1));
    // The chunk has no name, so the photos go to the target chunk; the folder's name goes to the
    // camera instead.
    EXPECT_EQ(layouts[1].chunks[0].name, "");
    EXPECT_EQ(layouts[1].chunks[0].cameras[0].name, "series");
}

// Twelve pages in three files of four. Every file has the same number of pages, so no proposal
// leaves one out.
TEST(PhotoLayouts, ThreeFourPageFilesInAListGiveFourMultiPageProposals) {
    AddPhotosJob job;
    PhotoGroup group;
    for (const char* name : {"/t/a.tif", "/t/b.tif", "/t/c.tif"}) {
        // The second argument is the number of pages.
        group.files.push_back(loadedPhotoFile(name, 4));
    }
    job.groups = {group};
    const auto layouts = buildPhotoLayouts(job);
    ASSERT_EQ(labelsOf(layouts),
              (std::vector<std::string>{"Create chunk from each multilayer file",
                                        "Create multispectral cameras from files as cameras",
                                        "Create multiframe cameras from files as cameras",
                                        "Create multiframe cameras from files as frames"}));
    // Here a file becomes a chunk and a page becomes a camera: three chunks of four cameras.
    ASSERT_EQ(shape(layouts[0]), uniform(3, 4, 1, 1));
    EXPECT_EQ(layouts[0].chunks[0].name, "a.tif");
    std::vector<std::string> names;
    for (const CameraPlan& camera : layouts[0].chunks[0].cameras) {
        names.push_back(camera.name);
    }
    // The first page keeps the bare file name and later pages add their number counted from 1.
    EXPECT_EQ(names, (std::vector<std::string>{"a.tif", "a.tif [2]", "a.tif [3]", "a.tif [4]"}));
    // Planes count pages from 0, so the camera labelled "a.tif [4]" reads page 3.
    EXPECT_EQ(layouts[0].chunks[0].cameras[3].frames[0].planes[0].page, 3);
    // Pages serve as bands here and as frames in the next proposal, so the counts 1 and 4 trade
    // places.
    EXPECT_EQ(shape(layouts[1]), uniform(1, 3, 1, 4));
    EXPECT_EQ(layouts[1].chunks[0].name, "");
    EXPECT_EQ(shape(layouts[2]), uniform(1, 3, 4, 1));
    EXPECT_EQ(shape(layouts[3]), uniform(1, 4, 3, 1));
    EXPECT_EQ(layouts[3].chunks[0].cameras[1].name, "a.tif [2]");
    // Camera 1 stands for the second page and frame 2 for the third file, so this plane is page 1
    // of c.tif.
    EXPECT_EQ(layouts[3].chunks[0].cameras[1].frames[2].planes[0].path, "/t/c.tif");
    EXPECT_EQ(layouts[3].chunks[0].cameras[1].frames[2].planes[0].page, 1);
}

// One file with several pages is enough to bring the multi-page proposals for the whole job, so
// the single-page d.tif takes part in them as well.
TEST(PhotoLayouts, MultiPageFilesInTwoFoldersUseTheFolderForms) {
    AddPhotosJob job;
    PhotoGroup first{"/f/one", "one", {}};
    first.files = {loadedPhotoFile("/f/one/a.tif", 3), loadedPhotoFile("/f/one/b.tif", 2),
                   loadedPhotoFile("/f/one/c.tif", 3)};
    PhotoGroup second{"/f/two", "two", {}};
    second.files = {loadedPhotoFile("/f/two/d.tif", 1)};
    job.groups = {first, second};
    const auto layouts = buildPhotoLayouts(job);
    // With two groups the proposal of a chunk for each multilayer file is not offered, and the
    // multiframe labels take their folder wording.
    ASSERT_EQ(labelsOf(layouts),
              (std::vector<std::string>{
                  "Create multispectral cameras from files as cameras",
                  "Create multiframe chunk from each folder with files as cameras",
                  "Create multiframe chunk from each folder with files as frames"}));
    EXPECT_EQ(layouts[0].chunks[0].name, "one");
    // Folder one gives cameras of 3, 2 and 3 frames, as many as each file has pages; folder two
    // gives one camera with one frame.
    EXPECT_EQ(shape(layouts[1]), (std::vector<std::vector<std::vector<std::size_t>>>{
                                     {{1, 1, 1}, {1, 1}, {1, 1, 1}}, {{1}}}));
    // The two-page file has fewer pages than the most of its folder: left out.
    EXPECT_EQ(shape(layouts[2]), (std::vector<std::vector<std::vector<std::size_t>>>{
                                     {{1, 1}, {1, 1}, {1, 1}}, {{1}}}));
    // With b.tif left out, the frames are a.tif and c.tif, so frame 1 is c.tif and not the second
    // file of the folder.
    EXPECT_EQ(layouts[2].chunks[0].cameras[2].frames[1].planes[0].path, "/f/one/c.tif");
}

// Both an empty list of groups and a group whose file was not loaded must give an empty result.
TEST(PhotoLayouts, AJobWithoutLoadedFilesHasNoProposal) {
    AddPhotosJob empty;
    EXPECT_TRUE(buildPhotoLayouts(empty).empty());
    AddPhotosJob unloaded;
    // The file has a path and nothing else: its other two members are empty, which is how an entry
    // looks when nothing has been read for it.
    unloaded.groups = {{"", "", {{"/x.jpg", {}, {}}}}};
    EXPECT_TRUE(buildPhotoLayouts(unloaded).empty());
}

}  // namespace photo_layouts_test
}  // namespace orb
