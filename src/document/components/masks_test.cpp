// Masks: items keyed by camera and plane, stored as image entries and read back, checked with
// unzip, zipinfo and xmllint.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "document/components/image_codecs.h"
#include "document/components/masks.h"
#include "document/components/testing/archive_oracles.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/zip/zip_reader.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace masks_test {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Every pixel gets the same value, so reading any single pixel back is enough to tell which mask
// an image came from.
typed_image<unsigned char> gray(size_t w, size_t h, unsigned char value) {
    typed_image<unsigned char> image(w, h, 1);
    image.I = 0;
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            image.at(x, y, 0) = value;
        }
    }
    return image;
}

// The image goes through setImage, which leaves encoded PNG bytes in `data`. At 3 x 2 pixels, (2,
// 1) is the last pixel, the one some tests read to cover both dimensions.
std::shared_ptr<Mask> maskOf(unsigned char value) {
    auto mask = std::make_shared<Mask>();
    mask->setImage(gray(3, 2, value));
    return mask;
}

// Fills `data` directly and bypasses the encoder, so a mask can hold bytes that are no image at
// all, or an image with several channels.
std::shared_ptr<Mask> maskWithBytes(const std::string& bytes) {
    auto mask = std::make_shared<Mask>();
    mask->data = bytes;
    return mask;
}

// A component made in memory has nothing left to read and has not been written anywhere, hence
// loaded and modified. One made from a path starts the other way round, and its folder comes from
// the path text alone.
TEST(Masks, ANewComponentIsLoadedModifiedAndUnbound) {
    auto masks = std::make_shared<Masks>();
    EXPECT_TRUE(masks->isLoaded());
    EXPECT_TRUE(masks->isModified());
    EXPECT_EQ(masks->archivePath(), "");
    EXPECT_EQ(masks->folder(), "");
    EXPECT_NE(masks->meta(), nullptr);
    auto fromPath = std::make_shared<Masks>("/a/masks/masks.zip");
    EXPECT_FALSE(fromPath->isLoaded());
    EXPECT_FALSE(fromPath->isModified());
    EXPECT_EQ(fromPath->folder(), "/a/masks");
}

TEST(Masks, PlanesNameEveryEntryOnlyWhenOneIsNotZero) {
    // The entry lists and the document are checked with external tools, so without them the test
    // is skipped instead of failing.
    if (!testing::haveArchiveOracles()) {
        GTEST_SKIP() << testing::archiveOraclesMissing();
    }
    const std::string other = "not an image format";
    // The expected entries follow ascending camera number, then plane, whatever the order of
    // insertion: c3 comes before c12, which sorting by text would reverse. A single plane 1 on
    // camera 12 also turns c3 into c3-0. Bytes of no known image format give a name without
    // extension. Masks are stored uncompressed, and doc.xml is deflated and comes last.
    const struct {
        const char* what;
        std::vector<std::pair<std::pair<EntityKey, int>, std::string>> items;
        Entries entries;
        bool planeAttributes;
    } cases[] = {
        {"plane 0 only",
         {{{12, 0}, "png"}, {{3, 0}, "other"}},
         {{"c3", "stor"}, {"c12.png", "stor"}, {"doc.xml", "defN"}},
         false},
        {"one plane 1",
         {{{12, 1}, "png"}, {{12, 0}, "png"}, {{3, 0}, "other"}},
         {{"c3-0", "stor"}, {"c12-0.png", "stor"}, {"c12-1.png", "stor"}, {"doc.xml", "defN"}},
         true},
    };
    for (const auto& c : cases) {
        ScratchDirectory dir;
        const std::string path = dir / "masks/masks.zip";
        auto masks = std::make_shared<Masks>();
        std::map<std::pair<EntityKey, int>, std::string> expected;
        unsigned char value = 10;
        for (const auto& [key, kind] : c.items) {
            // The value grows by 20 for each PNG, giving 30 and then 50, so the two planes of
            // camera 12 hold different bytes and a mix-up between them would show.
            auto mask = kind == "png" ? maskOf(value += 20) : maskWithBytes(other);
            expected[key] = mask->data;
            masks->setMask(key.first, mask, key.second);
        }
        ASSERT_TRUE(masks->writeArchive(path, ProgressCallback())) << c.what;
        EXPECT_EQ(testing::checkedEntries(path), c.entries) << c.what;
        const std::string doc = testing::extractedDocument(path);
        EXPECT_NE(doc.find("<masks version=\"1.2.0\">"), std::string::npos) << doc;
        // Compares two booleans: the attribute has to be absent in the plane 0 case just as it has
        // to be present in the other.
        EXPECT_EQ(doc.find("plane=") != std::string::npos, c.planeAttributes) << doc;
        EXPECT_NE(doc.find("<mask camera_id=\"3\""), std::string::npos) << doc;

        auto read = std::make_shared<Masks>(path);
        ASSERT_TRUE(read->load(ProgressCallback())) << c.what;
        // The loop below looks up only the expected pairs, so a surplus pair in the archive would
        // show up here alone.
        ASSERT_EQ(read->keyPairs().size(), expected.size()) << c.what;
        for (const auto& [key, bytes] : expected) {
            auto mask = read->mask(key.first, key.second);
            ASSERT_NE(mask, nullptr) << c.what;
            EXPECT_EQ(mask->data, bytes) << c.what << " c" << key.first << "-" << key.second;
        }
    }
}

TEST(Masks, TwoPlanesOfOneCameraKeepTheirOwnImages) {
    ScratchDirectory dir;
    const std::string path = dir / "masks.zip";
    auto masks = std::make_shared<Masks>();
    masks->setMask(4, maskOf(11), 0);
    masks->setMask(4, maskOf(222), 1);
    // keys() lists a camera once however many planes it has, while keyPairs() counts each plane.
    EXPECT_EQ(masks->keys(), KeySet{4});
    EXPECT_EQ(masks->keyPairs().size(), 2u);
    ASSERT_TRUE(masks->writeArchive(path, ProgressCallback()));

    auto read = std::make_shared<Masks>(path);
    ASSERT_TRUE(read->load(ProgressCallback()));
    EXPECT_EQ(read->mask(4, 0)->image().at(2, 1, 0), 11);
    EXPECT_EQ(read->mask(4, 1)->image().at(2, 1, 0), 222);
    // A plane that was never set gives null even though the camera has masks on other planes.
    EXPECT_EQ(read->mask(4, 2), nullptr);
}

TEST(Masks, EditsMarkModifiedEvenWhenNothingIsRemoved) {
    ScratchDirectory dir;
    const std::string path = dir / "masks.zip";
    auto masks = std::make_shared<Masks>();
    masks->setMask(1, maskOf(1), 0);
    masks->setMask(2, maskOf(2), 0);
    ASSERT_TRUE(masks->writeArchive(path, ProgressCallback()));
    EXPECT_FALSE(masks->isModified());
    // Camera 9 has no mask, so this removes nothing, yet the call still counts as an edit.
    masks->remove(9, 0);
    EXPECT_TRUE(masks->isModified());
    // Writing again resets the flag, so the next check depends on removeKeys alone.
    ASSERT_TRUE(masks->writeArchive(path, ProgressCallback()));
    masks->removeKeys(KeySet{1});
    EXPECT_TRUE(masks->isModified());
    EXPECT_EQ(masks->keys(), KeySet{2});
}

TEST(Masks, AWriteReadsEveryMaskAndAnUnreadableOneIsWrittenEmpty) {
    ScratchDirectory dir;
    const std::string first = dir / "a/masks.zip";
    auto masks = std::make_shared<Masks>();
    masks->setMask(1, maskOf(50), 0);
    masks->setMask(2, maskOf(60), 0);
    ASSERT_TRUE(masks->writeArchive(first, ProgressCallback()));

    // Break the local header of c2.png; the directory still lists it.
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    {
        ZipReader zip;
        ASSERT_TRUE(zip.open(first));
        ASSERT_TRUE(zip.locateEntry("c2.png", size, offset));
    }
    std::string bytes = slurp(first);
    // A local header begins with the signature letters PK. Replacing the first letter spoils this
    // entry only: the file keeps its length, so the offsets of c1.png and of the directory still
    // hold.
    bytes[offset] = 'X';
    dir.write("a/masks.zip", bytes);

    auto read = std::make_shared<Masks>(first);
    // Loading succeeds despite the damage, because mask bytes are not read until they are needed.
    ASSERT_TRUE(read->load(ProgressCallback()));
    // The unreadable mask stays in the component as an item with empty data; it is neither null
    // nor an exception.
    auto broken = read->mask(2, 0);
    ASSERT_NE(broken, nullptr);
    EXPECT_TRUE(broken->data.empty());
    EXPECT_TRUE(broken->image().empty());

    const std::string second = dir / "b/masks.zip";
    ASSERT_TRUE(read->writeArchive(second, ProgressCallback()));
    // writeArchive moves the component itself to the new path, unlike save, which returns another
    // object.
    EXPECT_EQ(read->archivePath(), second);
    EXPECT_FALSE(read->isModified());
    EXPECT_EQ(slurp(first), bytes);  // the old archive stays
    {
        ZipReader zip;
        ASSERT_TRUE(zip.open(second));
        // The broken mask keeps its entry, so camera 2 is not lost, but empty data has no image
        // format and the name drops from c2.png to c2.
        EXPECT_EQ(zip.entryNames(), (std::vector<std::string>{"c1.png", "c2", "doc.xml"}));
    }
    // Every written mask was read into memory by the write: both archives can go.
    std::filesystem::remove(first);
    std::filesystem::remove(second);
    EXPECT_EQ(read->mask(1, 0)->image().at(0, 0, 0), 50);
    EXPECT_TRUE(read->mask(2, 0)->data.empty());
}

TEST(Masks, InvertingGivesTheComplementOrNothing) {
    // A mask without data has no image to invert, so the result is null and callers have to check
    // for it.
    EXPECT_EQ(std::make_shared<Mask>()->inverted(), nullptr);
    auto inverted = maskOf(0)->inverted();
    ASSERT_NE(inverted, nullptr);
    EXPECT_EQ(inverted->image().at(2, 1, 0), 255);
    // Each pixel becomes 255 minus its value: 255 - 200 = 55.
    EXPECT_EQ(maskOf(200)->inverted()->image().at(0, 0, 0), 55);
    EXPECT_EQ(detectImageFormatOfData(inverted->data), ImageFormat::PNG);
}

TEST(Masks, ImageIsOneChannelWhateverTheStoredChannels) {
    typed_image<unsigned char> rgb(2, 1, 3);
    rgb.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    // With all three channels at 90 the expected gray is 90 whether the conversion picks one
    // channel or averages them.
    for (int c = 0; c < 3; ++c) {
        rgb.at(0, 0, c) = 90;
        rgb.at(1, 0, c) = 90;
    }
    std::string bytes;
    ASSERT_TRUE(encodeImage(bytes, Image(rgb), ImageFormat::PNG));
    const typed_image<unsigned char> image = maskWithBytes(bytes)->image();
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.channels, 1);
    EXPECT_EQ(image.at(1, 0, 0), 90);
    EXPECT_TRUE(maskWithBytes("garbage")->image().empty());

    auto mask = maskOf(5);
    // Kept to show that the mask had bytes before; otherwise the check for empty data after
    // setting an empty image would prove nothing.
    const std::string before = mask->data;
    mask->setImage(typed_image<unsigned char>());
    EXPECT_TRUE(mask->data.empty());
    EXPECT_FALSE(before.empty());
}

TEST(Masks, SaveGivesACleanCopyAtTheNewPathAndLeavesTheOriginal) {
    if (!testing::haveArchiveOracles()) {
        GTEST_SKIP() << testing::archiveOraclesMissing();
    }
    ScratchDirectory dir;
    auto masks = std::make_shared<Masks>();
    masks->setMask(7, maskOf(70), 0);
    masks->meta()->setValue("origin", "test");
    const std::string target = dir / "new/masks.zip";
    auto saved = std::static_pointer_cast<Masks>(masks->save(target, ProgressCallback()));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->archivePath(), target);
    EXPECT_FALSE(saved->isModified());
    EXPECT_EQ(saved->meta()->value("origin"), "test");
    // The source keeps its empty path and its modified flag, since only the returned object
    // belongs to the new archive.
    EXPECT_EQ(masks->archivePath(), "");
    EXPECT_TRUE(masks->isModified());
    EXPECT_EQ(testing::checkedEntries(target), (Entries{{"c7.png", "stor"}, {"doc.xml", "defN"}}));

    auto copy = std::static_pointer_cast<Masks>(saved->copy(ProgressCallback()));
    EXPECT_EQ(copy->archivePath(), "");
    EXPECT_TRUE(copy->isModified());
    // This compares pointers: the copy owns separate Mask objects, so editing one does not change
    // the other, while the next line checks that their bytes agree.
    EXPECT_NE(copy->mask(7, 0), saved->mask(7, 0));
    EXPECT_EQ(copy->mask(7, 0)->data, saved->mask(7, 0)->data);
}

TEST(Masks, DataSizeOfAnUnloadedItemIsItsEntrySize) {
    ScratchDirectory dir;
    const std::string path = dir / "masks.zip";
    auto masks = std::make_shared<Masks>();
    masks->setMask(1, maskOf(1), 0);
    masks->setMask(2, maskWithBytes("12345"), 0);
    // The size of the PNG bytes plus the 5 bytes of "12345"; until the first write all of it also
    // counts as modified.
    const std::uint64_t size = masks->mask(1, 0)->data.size() + 5;
    EXPECT_EQ(masks->dataSize(), size);
    EXPECT_EQ(masks->modifiedDataSize(), size);
    ASSERT_TRUE(masks->writeArchive(path, ProgressCallback()));
    EXPECT_EQ(masks->modifiedDataSize(), 0u);

    auto read = std::make_shared<Masks>(path);
    ASSERT_TRUE(read->load(ProgressCallback()));
    EXPECT_EQ(read->dataSize(), size);  // nothing read: the entry sizes stand in
}

TEST(Masks, TheFrameGetterReportsAnUnreadableArchiveAndRetriesLater) {
    ScratchDirectory dir;
    const std::string path = dir / "masks/masks.zip";
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    // No file exists at this path yet, so the first call of the getter has to fail.
    frame->setMasks(std::make_shared<Masks>(path));
    try {
        (void)frame->masks();
        // Reached only if the getter returns normally; without it a missing exception would go
        // unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const disk_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read project: " + path);
    }
    auto written = std::make_shared<Masks>();
    written->setMask(3, maskOf(30), 0);
    ASSERT_TRUE(written->writeArchive(path, ProgressCallback()));
    // The archive was written through a different object, and the same frame now finds it: the
    // earlier failure must not be remembered.
    std::shared_ptr<Masks> masks = frame->masks();
    ASSERT_NE(masks, nullptr);
    EXPECT_TRUE(masks->isLoaded());
    EXPECT_EQ(masks->frame(), frame);
    EXPECT_EQ(masks->mask(3, 0)->image().at(0, 0, 0), 30);
}

}  // namespace masks_test

}  // namespace orb
