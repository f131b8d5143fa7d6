/*
 * Writes small image blocks with synthetic rasters through OrthoimageBlockWriter, loads them with
 * OrthoimageBlock and checks geometry, pixels and masks through its readers. Because each sample
 * value is a formula of photo, level, column, row and channel, a read from the wrong place or
 * raster shows up as a wrong number. Further tests read the archive with GDAL, span two blocks
 * with a store, feed the loader hand-written archives with faulty indexes, and give the writer
 * pyramids it must refuse. All files live in a scratch directory made by the test that uses them.
 */
#include "ortho/orthoimage_block.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "formats/raster/testing/gdal_raster_oracle.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace orthoimage_block_test {

namespace fs = std::filesystem;

// Sample k of level-L pixel (c, r) of photo `id`; the mask covers columns with c % 4 != 3.
unsigned short sample(int id, int level, std::size_t c, std::size_t r, int k) {
    // Photo 12, level 2, pixel (9, 7), channel 2 gives 12000 + 200 + 63 + 21 + 2 = 12286. The
    // largest 16-bit value the tests write is 12362, so nothing wraps there; 8-bit rasters keep
    // the value modulo 256, and no test compares their pixels.
    return static_cast<unsigned short>(1000 * id + 100 * level + 7 * c + 3 * r + k);
}

// Builds one photo's pyramid, level 0 first, as addImage expects it. Each level is filled from the
// formula rather than averaged from the finer one, so a reader that returns another level's raster
// cannot pass.
template <class T>
std::vector<OrthomosaicTileLevel> photoLevels(int id, std::size_t w0, std::size_t h0, int levels,
                                              int layout) {
    std::vector<OrthomosaicTileLevel> out;
    const ChannelLayout channels(layout);
    for (int level = 0; level < levels; ++level) {
        // Sizes halve rounding up: a width of 33 gives 33, (33 + 1) >> 1 = 17 and (33 + 3) >> 2 =
        // 9. The writer refuses a pyramid that rounds down.
        const std::size_t w = (w0 + (1u << level) - 1) >> level;
        const std::size_t h = (h0 + (1u << level) - 1) >> level;
        typed_image<T> image(w, h, channels.count);
        (void)image.setChannelLayout(channels);
        typed_image<unsigned char> mask(w, h, 1);
        for (std::size_t r = 0; r < h; ++r) {
            for (std::size_t c = 0; c < w; ++c) {
                for (int k = 0; k < channels.count; ++k) {
                    image.at(c, r, k) = static_cast<T>(sample(id, level, c, r, k));
                }
                // Columns 3, 7, 11 and so on are uncovered, so both mask values already occur in
                // the first four pixels of a row.
                mask.at(c, r, 0) = c % 4 != 3 ? 255 : 0;
            }
        }
        out.push_back({Image(image), mask});
    }
    return out;
}

// Level-0 pixels are 0.5 units wide and y falls with the row, so 40 x 30 pixels at (500000,
// 5000100) end at right 500020 and bottom 5000085. The centre offsets differ in size and sign so
// that swapped fields are noticed.
OrthoimageBlock::ImageInfo infoOf(int id, double left, double top, std::size_t w0, std::size_t h0) {
    OrthoimageBlock::ImageInfo info;
    info.id = id;
    info.left = left;
    info.top = top;
    info.right = left + 0.5 * static_cast<double>(w0);
    info.bottom = top - 0.5 * static_cast<double>(h0);
    info.centerX = left + 1.25;
    info.centerY = top - 2.5;
    return info;
}

OrthoimageBlockWriter::Settings utmSettings() {
    OrthoimageBlockWriter::Settings settings;
    // EXPECT rather than ASSERT, here and in the other helpers that return a value: a failing
    // ASSERT returns without one and compiles only in void functions.
    EXPECT_TRUE(settings.crs.init("EPSG::32633"));
    return settings;
}

// A block of photos 12 (40 x 30) and 7 (33 x 20), three levels of 16-bit RGB.
std::shared_ptr<OrthoimageBlock> writtenBlock(const std::string& path) {
    // Photo 12 is added before photo 7, so the ids do not ascend and an index that was sorted or
    // mistaken for an id would be noticed. 16-bit samples are used because the reading test
    // compares them exactly, while 8-bit rasters are expected to be JPEG.
    OrthoimageBlockWriter writer;
    EXPECT_TRUE(writer.open(path, utmSettings()));
    EXPECT_TRUE(writer.addImage(infoOf(12, 500000, 5000100, 40, 30),
                                photoLevels<unsigned short>(12, 40, 30, 3, ChannelLayout::kRGB)));
    EXPECT_TRUE(writer.addImage(infoOf(7, 500010, 5000090, 33, 20),
                                photoLevels<unsigned short>(7, 33, 20, 3, ChannelLayout::kRGB)));
    EXPECT_TRUE(writer.close());
    auto block = std::make_shared<OrthoimageBlock>();
    EXPECT_TRUE(block->load(path));
    return block;
}

TEST(OrthoimageBlock, PhotosComeBackAtEveryLevel) {
    ScratchDirectory dir;
    const auto block = writtenBlock(dir / "images0.zip");
    EXPECT_EQ(block->levelCount, 3);
    EXPECT_EQ(block->path, dir / "images0.zip");
    ASSERT_EQ(block->images.size(), 2u);
    EXPECT_EQ(block->images[1].id, 7);
    EXPECT_EQ(block->images[1].right, 500010 + 16.5);
    EXPECT_EQ(block->images[1].centerY, 5000090 - 2.5);
    // 2 photos x 3 levels x 2 rasters (image and mask) = 12.
    EXPECT_EQ(block->entries.size(), 12u);
    const auto reader = block->createReader();
    ASSERT_NE(reader, nullptr);
    for (int photo = 0; photo < 2; ++photo) {
        const int id = block->images[photo].id;
        const std::size_t w0 = photo == 0 ? 40 : 33, h0 = photo == 0 ? 30 : 20;
        for (int level = 0; level < 3; ++level) {
            SCOPED_TRACE(::testing::Message() << id << " " << level);
            const std::uint32_t w = (w0 + (1u << level) - 1) >> level;
            const std::uint32_t h = (h0 + (1u << level) - 1) >> level;
            ASSERT_TRUE(reader->openImage(photo, level));
            EXPECT_EQ(reader->width(), w);
            EXPECT_EQ(reader->height(), h);
            EXPECT_EQ(reader->channelCount(), 3);
            // Level L's corner lies (2^L - 1) / 2 level-0 pixels of 0.5 up and left.
            const double shift = 0.25 * ((1 << level) - 1);
            EXPECT_DOUBLE_EQ(reader->topLeft().x, block->images[photo].left - shift);
            EXPECT_DOUBLE_EQ(reader->topLeft().y, block->images[photo].top + shift);
            Image out;
            // The window starts off the origin, with different x and y, and ends at the raster's
            // last pixel. Window pixel (w - 2, h - 3) is therefore raster pixel (w - 1, h - 1).
            // The smallest raster, photo 7 at level 2, is 9 x 5 and still leaves an 8 x 3 window.
            ASSERT_TRUE(reader->readRegion(1, 2, w - 1, h - 2, out));
            const typed_image<unsigned short> px(out);
            EXPECT_EQ(px.at(w - 2, h - 3, 2), sample(id, level, w - 1, h - 1, 2));
            ASSERT_TRUE(reader->openMask(photo, level));
            // Columns 0 to 3 of the first row: 2 is covered and 3 is the first uncovered one.
            ASSERT_TRUE(reader->readRegion(0, 0, 4, 1, out));
            const typed_image<unsigned char> mask(out);
            EXPECT_EQ(mask.at(2, 0, 0), 255);
            EXPECT_EQ(mask.at(3, 0, 0), 0);
        }
    }
    // Levels and photos out of range.
    EXPECT_FALSE(reader->openImage(0, 3));
    EXPECT_FALSE(reader->openImage(0, -1));
    // Photo index 2 is one past the last of the two photos.
    EXPECT_FALSE(reader->openMask(2, 0));
    EXPECT_FALSE(reader->openImage(-1, 0));
    Image out;
    EXPECT_FALSE(reader->readRegion(0, 0, 1, 1, out));  // no current raster after a failure
}

TEST(OrthoimageBlock, GdalReadsTheRastersInPlace) {
    const std::string missing = raster_test::gdalToolsMissing();
    // GDAL's tools are optional on the machine, so their absence skips the test instead of failing
    // it.
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    ScratchDirectory dir;
    OrthoimageBlockWriter writer;
    ASSERT_TRUE(writer.open(dir / "images0.zip", utmSettings()));
    ASSERT_TRUE(writer.addImage(infoOf(12, 500000, 5000100, 40, 30),
                                photoLevels<unsigned char>(12, 40, 30, 2, ChannelLayout::kRGB)));
    ASSERT_TRUE(writer.close());
    // GDAL reads stored zip entries in place through /vsizip/.
    const raster_test::GdalInfo info =
        raster_test::gdalInfo("/vsizip/" + (dir / "images0.zip") + "/0/c12.tif");
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 30);
    EXPECT_EQ(info.bands, 3);
    EXPECT_EQ(info.epsg, 32633);
    EXPECT_EQ(info.compression, "JPEG");
    // The six numbers are origin x, pixel width, row skew, origin y, column skew and pixel height,
    // the last negative because rows run downwards.
    EXPECT_EQ(info.geoTransform, (std::vector<double>{500000, 0.5, 0, 5000100, 0, -0.5}));
    const raster_test::GdalInfo coarse =
        raster_test::gdalInfo("/vsizip/" + (dir / "images0.zip") + "/1/m12.tif");
    ASSERT_TRUE(coarse.ok);
    EXPECT_EQ(coarse.width, 20);
    // Level 1 pixels are 2 * 0.5 = 1 unit wide, and the corner moves by (2 - 1) / 2 * 0.5 = 0.25
    // to the left and up. The mask must carry the same georeference as its image.
    EXPECT_EQ(coarse.geoTransform, (std::vector<double>{499999.75, 1, 0, 5000100.25, 0, -1}));
}

TEST(OrthoimageStore, RunningIndexSpansTheBlocks) {
    ScratchDirectory dir;
    auto store = std::make_shared<OrthoimageStore>();
    // Both blocks hold the same ids, 12 and 7, so only the running index tells their photos apart.
    store->addBlock(writtenBlock(dir / "images0.zip"));
    store->addBlock(writtenBlock(dir / "images1.zip"));
    const auto all = store->allImages();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[2].id, 12);
    const auto reader = store->createReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->openImage(2, 0));  // photo 0 of the second block
    EXPECT_EQ(reader->width(), 40u);
    // Index 3 is photo 7 of the second block; its level 1 is (33 + 1) / 2 = 17 pixels wide.
    ASSERT_TRUE(reader->openMask(3, 1));
    EXPECT_EQ(reader->width(), 17u);
    EXPECT_FALSE(reader->openImage(4, 0));
    EXPECT_FALSE(reader->openImage(-1, 0));
    // A store or block held by no shared pointer makes no reader.
    EXPECT_EQ(OrthoimageStore().createReader(), nullptr);
    OrthoimageBlock loose;
    ASSERT_TRUE(loose.load(dir / "images0.zip"));
    EXPECT_EQ(loose.createReader(), nullptr);
    // A block whose archive went away makes no reader, and the store's open fails.
    fs::remove(dir / "images1.zip");
    EXPECT_EQ(store->blocks[1]->createReader(), nullptr);
    // This open moves the reader to the first block, so the next one has to open the removed
    // archive anew. Without it, a reader still holding the second archive's file could go on
    // reading it, since an open file outlives its removal on POSIX systems.
    EXPECT_TRUE(reader->openImage(1, 0));
    EXPECT_FALSE(reader->openImage(2, 0));
}

// An archive of `entries` (name, bytes), stored or deflated.
void writeZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& entries,
              bool deflate = false) {
    ZipWriter zip;
    zip.setCompressionLevel(deflate ? 6 : 0);
    ASSERT_TRUE(zip.open(path));
    for (const auto& [name, bytes] : entries) {
        // The stream from beginEntry is written in full before the next entry begins. A failing
        // ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(writeString(zip.beginEntry(name, deflate), bytes));
    }
    ASSERT_TRUE(zip.close());
}

std::string entryOf(const std::string& archive, const std::string& name) {
    ZipReader zip;
    EXPECT_TRUE(zip.open(archive));
    std::string bytes;
    EXPECT_TRUE(zip.readEntry(name, bytes));
    return bytes;
}

// The parts are pasted in unescaped, so a case can supply any count or markup. The version is one
// the loader has no special knowledge of.
std::string indexXml(const std::string& levelCount, const std::string& images) {
    return "<?xml version=\"1.0\"?>\n<orthomosaic version=\"9.9\"><images level_count=\"" +
           levelCount + "\">" + images + "</images></orthomosaic>";
}

TEST(OrthoimageBlock, DamagedIndexesAndEntries) {
    ScratchDirectory dir;
    const std::string good = dir / "good.zip";
    // Only the archive is wanted here; its rasters are copied into the hand-written archives
    // below.
    writtenBlock(good);
    const std::string image0 = entryOf(good, "0/c12.tif");
    const std::string mask0 = entryOf(good, "0/m12.tif");
    const std::string image1 = entryOf(good, "1/c12.tif");
    // Three traps in one pyramid: a mask name in another case, a level 1 whose mask the archives
    // below lack, and a level 2 that names present files but lies beyond the declared count.
    const std::string pyramid =
        "<pyramid><level index=\"0\" path=\"0/c12.tif\" mask=\"0/M12.TIF\"/>"
        "<level index=\"1\" path=\"1/c12.tif\" mask=\"1/m12.tif\"/>"
        "<level index=\"2\" path=\"0/c12.tif\" mask=\"0/m12.tif\"/></pyramid>";
    const std::vector<std::pair<std::string, std::string>> rasters = {
        {"0/c12.tif", image0}, {"0/m12.tif", mask0}, {"1/c12.tif", image1}};

    // No id: -1. The mask of level 1 is absent: only that level stays unset. Level 2 is beyond
    // the level count. Names are found without regard to case; another version loads.
    auto block = std::make_shared<OrthoimageBlock>();
    writeZip(dir / "a.zip", {rasters[0],
                             rasters[1],
                             rasters[2],
                             {"doc.xml", indexXml("2", "<image>" + pyramid + "</image>")}});
    ASSERT_TRUE(block->load(dir / "a.zip"));
    ASSERT_EQ(block->images.size(), 1u);
    EXPECT_EQ(block->images[0].id, -1);
    const auto reader = block->createReader();
    EXPECT_TRUE(reader->openImage(0, 0));
    EXPECT_TRUE(reader->openMask(0, 0));
    EXPECT_FALSE(reader->openImage(0, 1));
    // Entry (level 1 + photo 0 * 2 levels) * 2 = 2 is the level's image. That file is in the
    // archive, yet its entry stays zero because the mask is missing: a level is set as a pair or
    // not at all.
    EXPECT_EQ(block->entries[2].size, 0u);

    // Deflated rasters: the index loads, no raster opens.
    writeZip(dir / "deflated.zip",
             {rasters[0],
              rasters[1],
              {"doc.xml", indexXml("1", "<image id=\"12\">" + pyramid + "</image>")}},
             true);
    ASSERT_TRUE(block->load(dir / "deflated.zip"));
    EXPECT_FALSE(block->createReader()->openImage(0, 0));

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
        bool loads;
    };
    // No pyramid is named, yet such a photo still counts as level_count * 2 rasters against the
    // limit. Two photos with the same id are accepted by the loader, as "claims within the
    // archive" shows.
    const std::string one = "<image id=\"1\"/>";
    const Case cases[] = {
        {"no index", {rasters[0]}, false},
        {"other root", {{"doc.xml", "<elevation><images level_count=\"1\"/></elevation>"}}, false},
        {"no images", {{"doc.xml", "<orthomosaic/>"}}, false},
        {"not xml", {{"doc.xml", "<orthomosaic"}}, false},
        // The level count: 63 levels fit 64-bit pixel arithmetic, 64 do not.
        {"63 levels", {{"doc.xml", indexXml("63", "")}}, true},
        {"64 levels", {{"doc.xml", indexXml("64", "")}}, false},
        {"negative levels", {{"doc.xml", indexXml("-1", "")}}, false},
        // Rasters claimed against entries present: 2 photos of 1 level need 4 entries; 2 of
        // the archive's 2 entries, doubled, allow exactly that, 3 photos are too many.
        {"claims within the archive", {rasters[0], {"doc.xml", indexXml("1", one + one)}}, true},
        {"claims beyond the archive",
         {rasters[0], {"doc.xml", indexXml("1", one + one + one)}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / (std::string(c.what) + ".zip");
        writeZip(path, c.entries);
        OrthoimageBlock b;
        EXPECT_EQ(b.load(path), c.loads);
        // A failed load must leave no half-read photos or path behind.
        if (!c.loads) {
            EXPECT_TRUE(b.images.empty());
            EXPECT_TRUE(b.path.empty());
        }
    }
    OrthoimageBlock none;
    EXPECT_FALSE(none.load(dir / "missing.zip"));
}

TEST(OrthoimageBlock, HostileIndexStaysWithinMemory) {
    ScratchDirectory dir;
    // 200000 photos of 63 levels in an index of 1.6 MB: 400 MB of entries if believed.
    std::string images;
    // The claim is 200000 * 63 * 2 = 25.2 million rasters against one entry in the archive, which
    // allows two. The check has to come before the entry table is allocated.
    for (int i = 0; i < 200000; ++i) {
        images += "<image/>";
    }
    const std::string path = dir / "hostile.zip";
    writeZip(path, {{"doc.xml", indexXml("63", images)}});
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a child process because the address space limit would otherwise hold for the rest of
    // the test program. Exit codes: 0 refused as wanted, 2 out of memory, 3 limit not set, 4 index
    // accepted. The alarm ends a hanging child by a signal, which is not an exit with code 0
    // either.
    auto child = [&] {
        alarm(60);
        if (!testing::capAddressSpace(std::uint64_t{128} << 20)) {
            std::_Exit(3);
        }
        try {
            OrthoimageBlock block;
            std::_Exit(block.load(path) ? 4 : 0);
        } catch (const std::bad_alloc&) {
            std::_Exit(2);
        }
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(OrthoimageBlockWriter, RefusesPyramidsThatDoNotHalve) {
    ScratchDirectory dir;
    OrthoimageBlockWriter writer;
    // Adding to a writer that was never opened fails instead of crashing.
    EXPECT_FALSE(writer.addImage(infoOf(1, 0, 0, 8, 8),
                                 photoLevels<unsigned char>(1, 8, 8, 1, ChannelLayout::kRGB)));
    ASSERT_TRUE(writer.open(dir / "b.zip", utmSettings()));
    auto levels = photoLevels<unsigned char>(1, 9, 8, 2, ChannelLayout::kRGB);
    EXPECT_TRUE(writer.addImage(infoOf(1, 0, 0, 9, 8), levels));  // 9 x 8, then 5 x 4
    // Level 1 is taken from an 8 x 8 photo; under a 9-pixel-wide level 0 it would have to be 5
    // wide.
    levels[1] = photoLevels<unsigned char>(1, 8, 8, 2, ChannelLayout::kRGB)[1];  // 4 x 4
    EXPECT_FALSE(writer.addImage(infoOf(2, 0, 0, 9, 8), levels));
    // The first photo fixed the block at two levels, so three are refused even though they halve
    // correctly.
    EXPECT_FALSE(writer.addImage(infoOf(3, 0, 0, 9, 8),
                                 photoLevels<unsigned char>(3, 9, 8, 3, ChannelLayout::kRGB)));
    EXPECT_FALSE(writer.addImage(infoOf(4, 0, 0, 9, 8), {}));
    // The same id again would overwrite the first photo's entries.
    EXPECT_FALSE(writer.addImage(infoOf(1, 0, 0, 9, 8),
                                 photoLevels<unsigned char>(1, 9, 8, 2, ChannelLayout::kRGB)));
    // A refused photo leaves the writer usable: photos 1 and 5 are the two the index holds at the
    // end.
    EXPECT_TRUE(writer.addImage(infoOf(5, 0, 0, 9, 8),
                                photoLevels<unsigned char>(5, 9, 8, 2, ChannelLayout::kRGB)));
    ASSERT_TRUE(writer.close());
    OrthoimageBlock block;
    ASSERT_TRUE(block.load(dir / "b.zip"));
    EXPECT_EQ(block.images.size(), 2u);
    EXPECT_FALSE(fs::exists(dir / "b.zip.tmp"));
}

}  // namespace orthoimage_block_test
}  // namespace orb
