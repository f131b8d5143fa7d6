/*
 * Builds small zip archives of TIFF rasters on disk and checks which entry the reader opens, which
 * ones it refuses and why, and whether it still works afterwards. In the shared fixture a raster's
 * width is its entry number plus one, so a width tells which entry was opened. Archives are
 * assembled in memory, written out and indexed through ZipReader; damage is then applied to the
 * bytes, to the index or to both. Patched bytes reach the reader only once they are written to the
 * block's path again.
 */
#include "texture/orthoimage_block.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "crs/testing/geotiff_fixture.h"
#include "formats/zip/testing/zip_test_support.h"
#include "formats/zip/zip_reader.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"

namespace orb {
namespace {

// A U8 one-channel raster `width` x 2 whose samples are `fill`, georeferenced at (1000, 2000)
// with pixels of 0.5 x 0.25, as the bytes of a TIFF file.
std::string orthoBlockTiff(const ScratchDirectory& dir, uint32_t width, unsigned char fill) {
    geotiff_fixture::Page page;
    page.width = width;
    page.height = 2;
    page.bits = 8;
    page.sampleFormat = SAMPLEFORMAT_UINT;
    // The first three values are a raster position and the last three its model position, so the
    // outer corner of pixel (0, 0) lies at (1000, 2000).
    page.tiepoint = {0, 0, 0, 1000, 2000, 0};
    page.scale = {0.5, 0.25, 0};
    page.pixels.assign(static_cast<size_t>(width) * 2, fill);
    // Calls with the same directory overwrite this file; only the returned bytes are used further.
    const std::string path = dir / "raster.tif";
    EXPECT_TRUE(geotiff_fixture::write(path, {page}));
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces an existing file's contents, which lets a test shorten or restore an archive that a
// reader already has open. The stream closes on return, so the bytes are written out by then.
void orthoBlockWriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An archive of `photos` photos with `levels` levels: the raster of entry e is (e + 1) pixels
// wide and filled with e, its mask (entry e + 1) is (e + 2) wide. The block's entries come from
// the archive's central directory, as the block's index loading fills them.
struct OrthoBlockFixture {
    OrthoBlockFixture(int32_t photos, int32_t levels, bool compress = false) {
        std::vector<zip_test::Entry> files;
        for (int32_t e = 0; e < photos * levels * 2; ++e) {
            files.push_back(
                {"e" + std::to_string(e) + ".tif",
                 orthoBlockTiff(dir, static_cast<uint32_t>(e + 1), static_cast<unsigned char>(e)),
                 compress});
        }
        // Comes last and is no raster; the indexing loop below stops before it, so it never enters
        // the block.
        files.push_back({"index.xml", "<index/>", true});
        bytes = zip_test::buildArchive(files);
        EXPECT_FALSE(bytes.empty());
        block->path = dir / "block.zip";
        block->levelCount = levels;
        save();
        ZipReader zip;
        EXPECT_TRUE(zip.open(block->path));
        // Entries are added in file order, so position e in the index is raster e, as the reader's
        // numbering by photo and level expects.
        for (size_t e = 0; e + 1 < files.size(); ++e) {
            uint64_t size = 0, position = 0;
            EXPECT_TRUE(zip.locateEntry(files[e].name, size, position));
            block->entries.push_back({static_cast<int64_t>(position), size});
        }
    }
    // Writes the current bytes but leaves the index alone, so a patched archive is still read
    // through the entries located before the patch.
    void save() const { orthoBlockWriteFile(block->path, bytes); }

    ScratchDirectory dir;
    std::string bytes;
    // Held by a shared_ptr because createReader calls shared_from_this.
    std::shared_ptr<OrthoimageBlock> block = std::make_shared<OrthoimageBlock>();
};

TEST(OrthoimageBlockReader, SelectsRasterAndMaskByPhotoAndLevel) {
    // Four photos with two levels and two kinds make 16 entries, 1 to 16 pixels wide.
    OrthoBlockFixture f(4, 2);
    const auto reader = f.block->createReader();
    ASSERT_NE(reader, nullptr);
    // Photo 3, level 1 of two levels: raster entry 14, mask entry 15.
    ASSERT_TRUE(reader->openImage(3, 1)) << reader->error();
    EXPECT_EQ(reader->width(), 15);
    EXPECT_EQ(reader->height(), 2);
    EXPECT_EQ(reader->channelCount(), 1);
    EXPECT_EQ(reader->origin(), std::make_pair(1000.0, 2000.0));
    EXPECT_EQ(reader->pixelSize(), std::make_pair(0.5, 0.25));
    Image image;
    ASSERT_TRUE(reader->readRegion(2, 1, 3, 1, image));
    ASSERT_EQ(image.width, 3u);
    // The fill value is the entry number, so 14 shows that the pixels too come from the raster of
    // photo 3, level 1.
    EXPECT_EQ(static_cast<const unsigned char*>(image.data)[0], 14);
    ASSERT_TRUE(reader->openMask(3, 1));
    EXPECT_EQ(reader->width(), 16);
    // Every photo and level, both kinds, in any order.
    for (int32_t p = 3; p >= 0; --p) {
        // Photos run backwards and each mask is opened before its raster, so the opens jump back
        // in the archive as well as forward.
        for (int32_t l = 0; l < 2; ++l) {
            ASSERT_TRUE(reader->openMask(p, l));
            EXPECT_EQ(reader->width(), (l + p * 2) * 2 + 2);
            ASSERT_TRUE(reader->openImage(p, l));
            EXPECT_EQ(reader->width(), (l + p * 2) * 2 + 1);
        }
    }
    // The loop ended on photo 0, level 1, which is entry 2: 3 pixels wide and 2 high. The next
    // call therefore fails for its third row, not its width.
    EXPECT_FALSE(reader->readRegion(-1, 0, 1, 1, image));
    EXPECT_FALSE(reader->readRegion(0, 0, 2, 3, image));
}

TEST(OrthoimageBlockReader, RefusesPhotoAndLevelOutsideTheBlock) {
    OrthoBlockFixture f(2, 2);
    const auto reader = f.block->createReader();
    ASSERT_NE(reader, nullptr);
    struct Case {
        int32_t photo, level;
        bool ok;
    };
    // With two levels, photo 2 gives entry 8, one past the 8 entries. Photo 1 << 30 gives 2^32,
    // which 32-bit arithmetic would wrap to entry 0; its negative at level 1 gives 2 - 2^32, which
    // would wrap to entry 2.
    const Case cases[] = {{0, 0, true},        {1, 1, true},          {0, 2, false},
                          {0, -1, false},      {2, 0, false},         {-1, 1, false},
                          {1 << 30, 0, false}, {-(1 << 30), 1, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(reader->openImage(c.photo, c.level), c.ok) << c.photo << " " << c.level;
        EXPECT_EQ(reader->openMask(c.photo, c.level), c.ok) << c.photo << " " << c.level;
    }
    // Refusals by index leave the stream usable.
    EXPECT_TRUE(reader->openImage(1, 0));
    EXPECT_EQ(reader->width(), 5);
}

TEST(OrthoimageBlockReader, RefusesBlocksWithoutArchive) {
    auto block = std::make_shared<OrthoimageBlock>();
    block->path = "/nonexistent/block.zip";
    EXPECT_EQ(block->createReader(), nullptr);
    // Built directly, since createReader always passes a block.
    OrthoimageBlock::Reader orphan(nullptr);
    EXPECT_FALSE(orphan.open());
    // No shared_ptr owns this block, so shared_from_this throws before a file is touched.
    OrthoimageBlock onStack;
    EXPECT_THROW((void)onStack.createReader(), std::bad_weak_ptr);
}

TEST(OrthoimageBlockReader, RefusesCompressedEntries) {
    OrthoBlockFixture f(1, 1, true);
    const auto reader = f.block->createReader();
    // Creating the reader only opens the archive; an entry's header is not looked at until
    // openImage or openMask.
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->openImage(0, 0));
    EXPECT_EQ(reader->error(), "entry compressed");
}

// Crafted archives and indexes: each damage refused with its reason, the good entry still read.
TEST(OrthoimageBlockReader, RefusesDamagedEntries) {
    struct Case {
        const char* name;
        size_t headerField;  // byte of entry 0's local header to patch (SIZE_MAX: none)
        uint32_t value;
        bool patch32;
        int64_t offset;  // replaces entry 0's offset unless -2
        // Added to the indexed size only, so that the index and the local header disagree.
        int64_t sizeDelta;
        const char* error;
    };
    // Marks an offset to leave as it is; -1 and 0 cannot serve because they are tested values.
    const int64_t keep = -2;
    // The reader stops at the first failing check, so a row must pass the checks before the one it
    // aims at. The patched bytes are the signature at 0, the flags at 6, the method at 8 and the
    // name length at 26; a name length of 0xFFFF moves the data start 65535 bytes on, beyond this
    // small file.
    const Case cases[] = {
        {"signature", 0, 0x04034b51, true, keep, 0, "not a local file header"},
        {"data descriptor", 6, 0x0008, false, keep, 0, "entry sizes in a data descriptor"},
        {"deflate method", 8, 8, false, keep, 0, "entry compressed"},
        {"index size one more", SIZE_MAX, 0, false, keep, 1, "entry size differs from the index"},
        {"index size one less", SIZE_MAX, 0, false, keep, -1, "entry size differs from the index"},
        {"unfilled entry", SIZE_MAX, 0, false, 0, 0, "entry size differs from the index"},
        {"negative offset", SIZE_MAX, 0, false, -1, 0, "entry header outside the archive"},
        {"offset past the end", SIZE_MAX, 0, false, 1 << 30, 0, "entry header outside the archive"},
        {"huge name length", 26, 0xFFFF, false, keep, 0, "entry data past the end of the archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new archive for each case keeps one case's damage out of the next.
        OrthoBlockFixture f(1, 1);
        OrthoimageBlock::Entry& entry = f.block->entries[0];
        // The unfilled-entry case points at a header reporting the mask's size, not 0.
        if (c.offset == 0) {
            entry = f.block->entries[1];
            entry.offset = 0;
            entry.size = 0;
        }
        // Taken before the offset is replaced below, so a patch lands in the real header. Without
        // a patch the sum may wrap, but it is then unused.
        const size_t at = static_cast<size_t>(entry.offset) + c.headerField;
        if (c.headerField != SIZE_MAX) {
            if (c.patch32) {
                zip_test::set32(f.bytes, at, c.value);
            } else {
                zip_test::set16(f.bytes, at, static_cast<uint16_t>(c.value));
            }
            f.save();
        }
        if (c.offset != keep && c.offset != 0) {
            entry.offset = c.offset;
        }
        // Goes through a signed type so that a delta of -1 subtracts.
        entry.size = static_cast<uint64_t>(static_cast<int64_t>(entry.size) + c.sizeDelta);
        const auto reader = f.block->createReader();
        ASSERT_NE(reader, nullptr);
        EXPECT_FALSE(reader->openImage(0, 0));
        EXPECT_EQ(reader->error(), c.error);
        // The mask has its own header and index entry, both undamaged, so this shows that the
        // refusal left the stream usable.
        EXPECT_TRUE(reader->openMask(0, 0)) << reader->error();
    }
}

TEST(OrthoimageBlockReader, RefusesEntryWhoseDataRunsPastTheFile) {
    OrthoBlockFixture f(1, 1);
    // The local header and the index agree on a size far beyond the file.
    OrthoimageBlock::Entry& entry = f.block->entries[0];
    // Byte 22 holds the uncompressed size. With the index set to the same value the size
    // comparison passes, and only the file length is left to refuse the entry.
    zip_test::set32(f.bytes, static_cast<size_t>(entry.offset) + 22, 0x7FFFFFFF);
    entry.size = 0x7FFFFFFF;
    f.save();
    const auto reader = f.block->createReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->openImage(0, 0));
    EXPECT_EQ(reader->error(), "entry data past the end of the archive");
}

TEST(OrthoimageBlockReader, FailedHeaderReadFailsEveryLaterOpen) {
    OrthoBlockFixture f(1, 1);
    const auto reader = f.block->createReader();
    ASSERT_NE(reader, nullptr);
    // The archive shrinks after the reader measured it: the header read fails.
    orthoBlockWriteFile(f.block->path, f.bytes.substr(0, 10));
    // The offset still passes against the length measured at open, but only 10 of the 30 header
    // bytes can be read, which sets the stream's fail state.
    EXPECT_FALSE(reader->openImage(0, 0));
    // Restoring the file does not help: seekEntry refuses a failed stream and does not clear it.
    orthoBlockWriteFile(f.block->path, f.bytes);
    EXPECT_FALSE(reader->openImage(0, 0));
    EXPECT_EQ(reader->error(), "archive stream failed");
    EXPECT_FALSE(reader->openMask(0, 0));
}

TEST(OrthoimageBlockReader, DamagedRasterLeavesTheOthersReadable) {
    ScratchDirectory dir;
    auto block = std::make_shared<OrthoimageBlock>();
    block->path = dir / "damaged.zip";
    block->levelCount = 1;
    const std::string good = orthoBlockTiff(dir, 3, 9);
    const std::string cut = good.substr(0, 40);  // a TIFF header pointing past its bytes
    // All four are stored entries with valid headers, so the first two get through seekEntry and
    // fail only when the TIFF is opened.
    orthoBlockWriteFile(block->path,
                        zip_test::buildArchive({{"r0.tif", std::string(64, 'x'), false},
                                                {"m0.tif", cut, false},
                                                {"r1.tif", good, false},
                                                {"m1.tif", good, false}}));
    ZipReader zip;
    ASSERT_TRUE(zip.open(block->path));
    // The order of the names sets the index: raster and mask of photo 0, then those of photo 1.
    for (const char* name : {"r0.tif", "m0.tif", "r1.tif", "m1.tif"}) {
        uint64_t size = 0, position = 0;
        ASSERT_TRUE(zip.locateEntry(name, size, position));
        block->entries.push_back({static_cast<int64_t>(position), size});
    }
    const auto reader = block->createReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_FALSE(reader->openImage(0, 0));
    EXPECT_FALSE(reader->openMask(0, 0));
    // Works because openEntry clears the stream after a TIFF that does not open.
    ASSERT_TRUE(reader->openImage(1, 0)) << reader->error();
    EXPECT_EQ(reader->width(), 3);
    EXPECT_TRUE(reader->openMask(1, 0)) << reader->error();
}

// Patches the first value of tag `tag` in the first directory of a little-endian classic TIFF.
void orthoBlockPatchTiffTag(std::string& tiff, uint16_t tag, uint32_t value) {
    // Bytes 4 to 7 of the file header give the position of the first directory, which starts with
    // a 2-byte entry count.
    const uint32_t ifd = zip_test::get32(tiff, 4);
    const uint16_t count = zip_test::get16(tiff, ifd);
    for (uint16_t i = 0; i < count; ++i) {
        // Directory entries take 12 bytes each, so entry 1 starts 14 bytes after the directory
        // does.
        const size_t at = ifd + 2 + size_t{12} * i;
        if (zip_test::get16(tiff, at) == tag) {
            // Type 3 is a 16-bit value, kept in the first two bytes of the value field at byte 8;
            // other types are written as 32 bits.
            if (zip_test::get16(tiff, at + 2) == 3) {
                zip_test::set16(tiff, at + 8, static_cast<uint16_t>(value));
            } else {
                zip_test::set32(tiff, at + 8, value);
            }
            return;
        }
    }
    // Records a failure without stopping the test that called this.
    ADD_FAILURE() << "tag " << tag << " not found";
}

TEST(OrthoimageBlockReader, HugeDeclaredRasterIsRefusedBeforeAllocating) {
    ScratchDirectory dir;
    // Really 4 x 2 pixels, so the file holds 8 bytes of samples whatever the patched tags declare.
    std::string tiff = orthoBlockTiff(dir, 4, 7);
    orthoBlockPatchTiffTag(tiff, 256, 60000);  // ImageWidth
    orthoBlockPatchTiffTag(tiff, 257, 60000);  // ImageLength: one strip of 3.6 GB declared
    auto block = std::make_shared<OrthoimageBlock>();
    block->path = dir / "huge.zip";
    block->levelCount = 1;
    orthoBlockWriteFile(block->path,
                        zip_test::buildArchive({{"r.tif", tiff, false}, {"m.tif", tiff, false}}));
    ZipReader zip;
    ASSERT_TRUE(zip.open(block->path));
    for (const char* name : {"r.tif", "m.tif"}) {
        uint64_t size = 0, position = 0;
        ASSERT_TRUE(zip.locateEntry(name, size, position));
        block->entries.push_back({static_cast<int64_t>(position), size});
    }
    const auto reader = block->createReader();
    ASSERT_NE(reader, nullptr);
    // Opening succeeds because the zip entry itself is intact and only the declared size is
    // untrue.
    ASSERT_TRUE(reader->openImage(0, 0)) << reader->error();
    EXPECT_EQ(reader->width(), 60000);
    // Allows 64 MiB, while the full region needs 60000 x 60000 bytes, about 3.6 GB. It stays in
    // force to the end of the test, so it covers the small read too.
    const ScopedDecodeBudget budget(uint64_t{64} << 20);
    Image image;
    EXPECT_THROW((void)reader->readRegion(0, 0, 60000, 60000, image), DecodeBudgetExceeded);
    // A small window needs the whole declared strip, which the entry does not hold.
    EXPECT_FALSE(reader->readRegion(0, 0, 4, 1, image));
}

}  // namespace
}  // namespace orb
