#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthoimage_block.h"
#include "ortho/orthomosaic_editor.h"

namespace orb {
namespace orthomosaic_partition_test {

// A photo of the test mosaic: id, pixel rectangle (column, row, width, height), nadir in
// pixels, and its mask (255 everywhere unless `hole` marks a rectangle of 0).
struct Photo {
    int id;
    int column, row, width, height;
    double nadirX, nadirY;
    int holeX0 = 0, holeY0 = 0, holeX1 = 0, holeY1 = 0;
    int maskWidth = 0;  // 0: the rectangle's width
};

// The test mosaic: 100 x 60 pixels of one map unit, y up (map y = 60 - row).
std::shared_ptr<Orthomosaic> mosaic() {
    auto m = std::make_shared<Orthomosaic>();
    m->setSize(100, 60);
    m->setTileSize(64, 64);
    m->setLevelCount(1);
    m->setExtent({0, 60}, {100, 0});
    return m;
}

// A store of one block holding the photos.
std::shared_ptr<OrthoimageStore> storeOf(const ScratchDirectory& dir,
                                         const std::vector<Photo>& photos) {
    OrthoimageBlockWriter writer;
    EXPECT_TRUE(writer.open(dir / "images0.zip", OrthoimageBlockWriter::Settings()));
    for (const Photo& p : photos) {
        const int mw = p.maskWidth == 0 ? p.width : p.maskWidth;
        typed_image<unsigned char> image(mw, p.height, 1);
        typed_image<unsigned char> mask(mw, p.height, 1);
        image.clear();
        for (int r = 0; r < p.height; ++r) {
            for (int c = 0; c < mw; ++c) {
                const bool hole = c >= p.holeX0 && c < p.holeX1 && r >= p.holeY0 && r < p.holeY1;
                mask.at(c, r, 0) = hole ? 0 : 255;
            }
        }
        OrthoimageBlock::ImageInfo info;
        info.id = p.id;
        info.left = p.column;
        info.right = p.column + p.width;
        info.top = 60 - p.row;
        info.bottom = 60 - p.row - p.height;
        info.centerX = p.nadirX;
        info.centerY = 60 - p.nadirY;
        EXPECT_TRUE(writer.addImage(info, {{Image(image), mask}}));
    }
    EXPECT_TRUE(writer.close());
    auto block = std::make_shared<OrthoimageBlock>();
    EXPECT_TRUE(block->load(dir / "images0.zip"));
    auto store = std::make_shared<OrthoimageStore>();
    store->addBlock(block);
    return store;
}

typed_image<unsigned int> run(const OrthomosaicEditor& editor, std::int64_t x, std::int64_t y,
                              std::size_t w, std::size_t h,
                              const std::set<std::uint32_t>& include = {},
                              const std::set<std::uint32_t>& exclude = {},
                              const typed_image<unsigned char>& regionMask = {}) {
    typed_image<unsigned int> partition(w, h, 1);
    for (std::size_t r = 0; r < h; ++r) {
        for (std::size_t c = 0; c < w; ++c) {
            partition.at(c, r, 0) = 77;  // what an earlier computation left
        }
    }
    editor.computePartition(x, y, partition, include, exclude, regionMask, ProgressCallback());
    return partition;
}

TEST(SeamlinePartition, FeatheredCoverageRisesOverTenPixels) {
    ScratchDirectory dir;
    // Column 0 uncovered, every other column covered.
    const auto store = storeOf(dir, {{1, 0, 0, 40, 12, 20, 6, 0, 0, 1, 12}});
    const auto reader = store->createReader();
    ASSERT_TRUE(reader->openMask(0, 0));
    typed_image<unsigned char> out(20, 1, 1);
    OrthomosaicEditor::readFeatheredMask(*reader, 0, 5, out);
    EXPECT_EQ(out.at(0, 0, 0), 0);
    EXPECT_EQ(out.at(1, 0, 0), 25);    // 1 pixel inside: 0.1 of 255
    EXPECT_EQ(out.at(5, 0, 0), 127);   // 5 pixels: 127.5 truncated
    EXPECT_EQ(out.at(10, 0, 0), 255);  // 10 pixels: exactly full
    EXPECT_EQ(out.at(11, 0, 0), 255);
    // A window further in still sees the edge through its 10-pixel margin, not beyond.
    typed_image<unsigned char> inner(3, 1, 1);
    OrthomosaicEditor::readFeatheredMask(*reader, 9, 5, inner);
    EXPECT_EQ(inner.at(0, 0, 0), 229);  // 9 pixels from the edge
    EXPECT_EQ(inner.at(2, 0, 0), 255);
}

TEST(SeamlinePartition, NearestNadirWinsWhereCoverageIsEqual) {
    ScratchDirectory dir;
    // Both photos cover the whole mosaic; nadirs at columns 30 and 70 of row 30.
    const auto store = storeOf(dir, {{5, 0, 0, 100, 60, 30, 30}, {9, 0, 0, 100, 60, 70, 30}});
    const OrthomosaicEditor editor(mosaic(), store);
    EXPECT_NEAR(editor.maxFootprintRadius(), std::hypot(70.0, 30.0), 1e-9);
    const auto p = run(editor, 0, 0, 100, 60);
    int wrong = 0;
    for (int r = 0; r < 60; ++r) {
        for (int c = 0; c < 100; ++c) {
            // Centres left of column 50 are nearer photo 5; column 49.5 and 50.5 are equally far
            // from no nadir, so no tie arises here.
            wrong += p.at(c, r, 0) != (c + 0.5 < 50 ? 5u : 9u);
        }
    }
    EXPECT_EQ(wrong, 0);
    // A region in the right half, placed by its offset.
    const auto right = run(editor, 60, 10, 5, 5);
    EXPECT_EQ(right.at(0, 0, 0), 9u);
}

TEST(SeamlinePartition, EqualWeightsKeepTheFirstCandidate) {
    ScratchDirectory dir;
    // Nadirs at columns 40.5 and 60.5: the centre of column 50 is 10 from both. The region
    // centre (50, 30) is equally far from both too: the earlier record (id 9) comes first.
    const auto store =
        storeOf(dir, {{9, 0, 0, 100, 60, 60.5, 30.5}, {5, 0, 0, 100, 60, 40.5, 30.5}});
    const OrthomosaicEditor editor(mosaic(), store);
    const auto p = run(editor, 0, 0, 100, 60);
    EXPECT_EQ(p.at(50, 30, 0), 9u);
    EXPECT_EQ(p.at(49, 30, 0), 5u);
    EXPECT_EQ(p.at(51, 30, 0), 9u);
}

TEST(SeamlinePartition, UncoveredPixelsAndChoicesOfPhotos) {
    ScratchDirectory dir;
    // Photo 5 covers the left 60 columns with a hole at columns 10..19, rows 10..19 (of the
    // photo); photo 9 covers all. Photo 3 lies outside the mosaic.
    const auto store = storeOf(dir, {{5, 0, 0, 60, 60, 20, 30, 10, 10, 20, 20},
                                     {9, 0, 0, 100, 60, 80, 30},
                                     {3, 200, 0, 10, 10, 205, 5}});
    const OrthomosaicEditor editor(mosaic(), store);
    const auto p = run(editor, 0, 0, 100, 60);
    EXPECT_EQ(p.at(5, 30, 0), 5u);
    EXPECT_EQ(p.at(15, 15, 0), 9u);  // in photo 5's hole, however close its nadir
    EXPECT_EQ(p.at(90, 30, 0), 9u);
    // Excluding 9 leaves the hole uncovered; including only 3 (which misses) leaves all.
    const auto without9 = run(editor, 0, 0, 100, 60, {}, {9});
    EXPECT_EQ(without9.at(15, 15, 0), OrthomosaicEditor::kNoPhoto);
    EXPECT_EQ(without9.at(5, 30, 0), 5u);
    EXPECT_EQ(without9.at(90, 30, 0), OrthomosaicEditor::kNoPhoto);
    const auto only3 = run(editor, 0, 0, 100, 60, {3});
    EXPECT_EQ(only3.at(5, 30, 0), OrthomosaicEditor::kNoPhoto);
    EXPECT_EQ(only3.at(90, 30, 0), OrthomosaicEditor::kNoPhoto);
    // A region no photo reaches.
    const auto beyond = run(editor, 300, 300, 4, 4);
    EXPECT_EQ(beyond.at(3, 3, 0), OrthomosaicEditor::kNoPhoto);
    // A region mask: pixels where it is 0 keep their earlier value.
    typed_image<unsigned char> regionMask(100, 60, 1);
    regionMask.clear();
    regionMask.at(5, 30, 0) = 1;
    const auto masked = run(editor, 0, 0, 100, 60, {}, {}, regionMask);
    EXPECT_EQ(masked.at(5, 30, 0), 5u);
    EXPECT_EQ(masked.at(90, 30, 0), 77u);
    EXPECT_THROW(run(editor, 0, 0, 10, 10, {}, {}, regionMask), std::runtime_error);
}

TEST(SeamlinePartition, DamagedRecordsTakeNoPart) {
    ScratchDirectory dir;
    // Photo 4's mask is narrower than its rectangle says; photo 6's nadir is not a number and
    // photo 8 claims a rectangle far beyond any integer.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Photo narrow{4, 0, 0, 100, 60, 50, 30};
    narrow.maskWidth = 90;
    const auto store = storeOf(dir, {narrow, {6, 0, 0, 100, 60, 50, 30}});
    store->blocks[0]->images[1].centerX = nan;  // as a damaged index might give
    const OrthomosaicEditor editor(mosaic(), store);
    const auto p = run(editor, 0, 0, 100, 60);
    EXPECT_EQ(p.at(50, 30, 0), OrthomosaicEditor::kNoPhoto);
    store->blocks[0]->images[1].left = -1e300;
    store->blocks[0]->images[1].right = 1e300;
    store->blocks[0]->images[1].centerX = 50;
    EXPECT_EQ(run(editor, 0, 0, 100, 60).at(50, 30, 0), OrthomosaicEditor::kNoPhoto);
    // A store whose block file went away: the mask cannot be opened.
    store->blocks[0]->images[1] = store->blocks[0]->images[0];
    store->blocks[0]->images[0].right = 90;
    std::filesystem::remove(dir / "images0.zip");
    try {
        run(editor, 0, 0, 100, 60);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't open mask: 4");
    }
}

}  // namespace orthomosaic_partition_test
}  // namespace orb
