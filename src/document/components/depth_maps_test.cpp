// Depth maps component: blocks answering in order, lazy loading of blocks and depth map bytes,
// sizes and copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "document/components/depth_maps.h"
#include "document/components/testing/depth_maps_test_support.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_writer.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace depth_maps_test {

using testing::depthMapOf;
using testing::depthValue;
using testing::writeBlockArchive;

// Reads the file in binary mode, so archive bytes come through unchanged and can be cut or
// compared exactly. A path that cannot be opened gives an empty string, because the stream
// iterator starts at its end.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DepthMaps, ANewComponentIsLoadedModifiedAndGetsOneBlockOnTheFirstStore) {
    auto maps = std::make_shared<DepthMaps>();
    EXPECT_TRUE(maps->isLoaded());
    EXPECT_TRUE(maps->isModified());
    EXPECT_EQ(maps->archivePath(), "");
    EXPECT_NE(maps->meta(), nullptr);
    EXPECT_TRUE(maps->blocks().empty());
    // With no block the size is still 1: the component counts 1 for itself, and the bytes of its
    // depth maps are added to that.
    EXPECT_EQ(maps->dataSize(), 1u);
    EXPECT_EQ(maps->chunk(), nullptr);

    // Keys go in as 4, then 2, and both must land in the one block the first store creates. Key 3,
    // asked for below, lies between them and must give null, not a neighbour.
    maps->setDepthMap(4, depthMapOf(1.5f));
    maps->setDepthMap(2, depthMapOf(2.5f));
    const auto blocks = maps->blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->path(), "");
    EXPECT_TRUE(blocks[0]->isModified());
    EXPECT_EQ(maps->items(), (KeySet{2, 4}));
    EXPECT_EQ(depthValue(maps->depthMap(4)), 1.5f);
    EXPECT_EQ(maps->depthMap(3), nullptr);

    // Constructing from a path reads nothing, so the file need not exist here. The folder is the
    // path without its last part.
    auto fromPath = std::make_shared<DepthMaps>("/p/depth_maps/depth_maps.zip");
    EXPECT_FALSE(fromPath->isLoaded());
    EXPECT_FALSE(fromPath->isModified());
    EXPECT_EQ(fromPath->folder(), "/p/depth_maps");
}

// Key 7 is in both archives with different values, 1.5 and 2.5, so the value returned tells which
// block answered.
TEST(DepthMaps, TheFirstBlockHoldingAKeyAnswersAndRemovalReachesEveryBlock) {
    ScratchDirectory dir;
    writeBlockArchive(dir / "first.zip", {{7, 1.5f}, {1, 3.0f}});
    writeBlockArchive(dir / "second.zip", {{7, 2.5f}, {8, 4.0f}});
    auto maps = std::make_shared<DepthMaps>();
    maps->addBlock(dir / "first.zip");
    maps->addBlock(dir / "second.zip");

    // Blocks are asked in the order they were added. Key 7 stops at the first; key 8 is absent
    // there, so the search goes on to the second.
    EXPECT_EQ(depthValue(maps->depthMap(7)), 1.5f);
    EXPECT_EQ(depthValue(maps->depthMap(8)), 4.0f);
    // Key 7 is held twice but listed once, since the keys of the blocks are united in a set.
    EXPECT_EQ(maps->items(), (KeySet{1, 7, 8}));
    EXPECT_TRUE(maps->contains(8));
    EXPECT_FALSE(maps->contains(9));

    // Were the key taken from the first block alone, the second block's 2.5 would come to light at
    // the next lookup. Both blocks therefore lose it and both count as modified.
    maps->removeKeys({7});
    const auto blocks = maps->blocks();
    EXPECT_FALSE(blocks[0]->contains(7));
    EXPECT_FALSE(blocks[1]->contains(7));
    EXPECT_TRUE(blocks[0]->isModified());
    EXPECT_TRUE(blocks[1]->isModified());
    EXPECT_EQ(maps->depthMap(7), nullptr);

    // A key no block holds changes nothing.
    auto other = std::make_shared<DepthMaps>();
    other->addBlock(dir / "first.zip");
    other->remove(99);
    EXPECT_FALSE(other->blocks()[0]->isModified());
}

TEST(DepthMaps, StoringIntoAFirstBlockNotYetReadKeepsWhatItsArchiveHolds) {
    ScratchDirectory dir;
    {
        // The inner scope ends the writing component's life, so what follows can only come from
        // disk.
        auto maps = std::make_shared<DepthMaps>();
        maps->setDepthMap(1, depthMapOf(1.5f));
        maps->setDepthMap(2, depthMapOf(2.5f));
        ASSERT_TRUE(maps->writeArchive(dir / "f/depth_maps.zip", ProgressCallback()));
    }
    auto reopened = std::make_shared<DepthMaps>(dir / "f/depth_maps.zip");
    ASSERT_TRUE(reopened->load(ProgressCallback()));
    // The store goes into the existing first block, which has to be read before it takes key 3.
    // Storing into it unread would leave {3} and lose keys 1 and 2.
    reopened->setDepthMap(3, depthMapOf(3.5f));
    EXPECT_EQ(reopened->items(), (KeySet{1, 2, 3}));
    EXPECT_EQ(depthValue(reopened->depthMap(2)), 2.5f);
    EXPECT_EQ(depthValue(reopened->depthMap(3)), 3.5f);
}

TEST(DepthMaps, AComponentNotYetReadIsReadBeforeAnythingUsesOrMovesIt) {
    ScratchDirectory dir;
    const std::string path = dir / "f/depth_maps.zip";
    {
        auto maps = std::make_shared<DepthMaps>();
        maps->setDepthMap(1, depthMapOf(1.5f));
        ASSERT_TRUE(maps->writeArchive(path, ProgressCallback()));
    }
    // Written at its own path it stays unread; written elsewhere it takes its depth maps along.
    auto maps = std::make_shared<DepthMaps>(path);
    // Writing to the path it came from succeeds without a load: the component stays unread and
    // reports no changed bytes.
    ASSERT_TRUE(maps->writeArchive(path, ProgressCallback()));
    EXPECT_FALSE(maps->isLoaded());
    EXPECT_EQ(maps->modifiedDataSize(), 0u);
    // At another path there is nothing to leave in place, so the component has to be read first
    // and its depth maps written along with it.
    ASSERT_TRUE(maps->writeArchive(dir / "g/depth_maps.zip", ProgressCallback()));
    // No load is called on this fresh component; asking for its items is enough to make it read
    // its archive.
    EXPECT_EQ(std::make_shared<DepthMaps>(dir / "g/depth_maps.zip")->items(), (KeySet{1}));

    // A store into a component not yet read joins what its archive holds.
    auto other = std::make_shared<DepthMaps>(path);
    // Without the read first, the result would be {2} alone and the stored key 1 would be lost.
    other->setDepthMap(2, depthMapOf(2.5f));
    EXPECT_EQ(other->items(), (KeySet{1, 2}));

    // An archive that cannot be read must not pass for an empty one. The store throws, and the
    // write returns false and leaves no file behind.
    auto missing = std::make_shared<DepthMaps>(dir / "none/depth_maps.zip");
    EXPECT_THROW(missing->setDepthMap(1, depthMapOf(1.5f)), disk_io_error);
    EXPECT_FALSE(missing->writeArchive(dir / "h/depth_maps.zip", ProgressCallback()));
    EXPECT_FALSE(std::filesystem::exists(dir / "h/depth_maps.zip"));
    // Once the archive exists the next attempt reads it.
    std::filesystem::create_directories(dir / "none");
    // Two files are needed: the component's own archive and data0.zip, the block that lies beside
    // it.
    std::filesystem::copy_file(path, dir / "none/depth_maps.zip");
    std::filesystem::copy_file(dir / "f/data0.zip", dir / "none/data0.zip");
    // The earlier failures left the component unread, not marked as loaded and empty, so the items
    // call below reads it afresh.
    EXPECT_FALSE(missing->isLoaded());
    EXPECT_EQ(missing->items(), (KeySet{1}));
}

TEST(DepthMaps, ARemovedKeyStaysRemovedAfterWritingAndReading) {
    ScratchDirectory dir;
    const std::string path = dir / "f/depth_maps.zip";
    {
        auto maps = std::make_shared<DepthMaps>();
        maps->setDepthMap(1, depthMapOf(1.5f));
        maps->setDepthMap(2, depthMapOf(2.5f));
        ASSERT_TRUE(maps->writeArchive(path, ProgressCallback()));
    }
    {
        // This scope rewrites the archive at the very path it was read from, and the last
        // component reads the result. The removal must therefore reach the block's file as well as
        // the keys in memory.
        auto maps = std::make_shared<DepthMaps>(path);
        ASSERT_TRUE(maps->load(ProgressCallback()));
        maps->remove(1);
        ASSERT_TRUE(maps->writeArchive(path, ProgressCallback()));
    }
    auto maps = std::make_shared<DepthMaps>(path);
    ASSERT_TRUE(maps->load(ProgressCallback()));
    EXPECT_EQ(maps->items(), (KeySet{2}));
    // Depth map 2 was not asked for before the rewrite, so its bytes had to be carried over from
    // the old block without any lookup having fetched them.
    EXPECT_EQ(depthValue(maps->depthMap(2)), 2.5f);
}

TEST(DepthMapsBlock, ALookupWithoutKeepReadsAPrivateCopyEveryTime) {
    ScratchDirectory dir;
    writeBlockArchive(dir / "b.zip", {{5, 1.5f}});
    auto block = std::make_shared<DepthMapsBlock>(dir / "b.zip");
    ASSERT_TRUE(block->load(ProgressCallback()));
    // The handle is the block's own record of the key. After the block's load it knows the entry's
    // size, but the image bytes are not read yet.
    const auto handle = block->depthMapHandle(5);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(handle->loaded.load());
    EXPECT_FALSE(handle->modified.load());
    EXPECT_GT(handle->entrySize, 0u);

    // With keep false each call reads the bytes into a new object. The two results differ from
    // each other and from the handle, which stays unread, so the block's memory does not grow with
    // such lookups.
    const auto first = block->depthMap(5, false);
    const auto second = block->depthMap(5, false);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, handle);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->loaded.load());
    EXPECT_EQ(depthValue(first), 1.5f);
    EXPECT_EQ(first->calibration.f, 1.5);
    EXPECT_FALSE(handle->loaded.load());
    EXPECT_TRUE(handle->imageData.empty());

    // With keep true the bytes go into the handle itself, and that same object is returned. From
    // here on the block holds them.
    const auto kept = block->depthMap(5, true);
    EXPECT_EQ(kept, handle);
    EXPECT_TRUE(handle->loaded.load());
    EXPECT_EQ(handle->imageData, first->imageData);
    // An absent key gives null and does not throw, also when keep is asked for.
    EXPECT_EQ(block->depthMap(6, true), nullptr);
}

TEST(DepthMapsBlock, ACopyOfABlockNotYetReadHoldsAllItsDepthMaps) {
    ScratchDirectory dir;
    writeBlockArchive(dir / "b.zip", {{5, 1.5f}, {6, 2.5f}});
    auto block = std::make_shared<DepthMapsBlock>(dir / "b.zip");
    // The source has not been loaded, so saveCopy must read it first; otherwise the new archive
    // would lack keys 5 and 6.
    auto copied = block->saveCopy(dir / "c.zip", ProgressCallback());
    ASSERT_NE(copied, nullptr);
    ASSERT_TRUE(copied->load(ProgressCallback()));
    EXPECT_EQ(copied->keys(), (KeySet{5, 6}));
    EXPECT_EQ(depthValue(copied->depthMap(6)), 2.5f);
    // A source that cannot be read gives null, and no destination file is created that could be
    // taken for a valid empty block.
    EXPECT_EQ(std::make_shared<DepthMapsBlock>(dir / "none.zip")
                  ->saveCopy(dir / "d.zip", ProgressCallback()),
              nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "d.zip"));
}

TEST(DepthMaps, SizesCountEntriesUntilReadAndChangesOnlyWhenModified) {
    ScratchDirectory dir;
    const std::string path = dir / "f/depth_maps.zip";
    std::uint64_t bytes = 0;
    {
        auto maps = std::make_shared<DepthMaps>();
        for (EntityKey k : {1u, 2u, 3u}) {
            auto d = depthMapOf(static_cast<float>(k));
            // The expected total is summed from the encoded inputs, so it does not lean on the
            // component's own counting.
            bytes += d->imageData.size();
            maps->setDepthMap(k, d);
        }
        // In a new component everything counts as changed, so both sizes are the component's 1
        // plus the bytes of the three depth maps. A successful write brings the changed size to 0,
        // the component's own 1 included.
        EXPECT_EQ(maps->dataSize(), 1 + bytes);
        EXPECT_EQ(maps->modifiedDataSize(), 1 + bytes);
        ASSERT_TRUE(maps->writeArchive(path, ProgressCallback()));
        EXPECT_EQ(maps->modifiedDataSize(), 0u);
    }
    auto maps = std::make_shared<DepthMaps>(path);
    ASSERT_TRUE(maps->load(ProgressCallback()));
    EXPECT_EQ(maps->modifiedDataSize(), 0u);
    EXPECT_EQ(maps->dataSize(), 1 + bytes);  // entry sizes stand in for unread bytes
    // A block that cannot be read counts no change (the component's own change counts 1); its
    // size cannot be known.
    maps->addBlock(dir / "f/none.zip");
    // Adding a block changes the component, which gives 1, and the unreadable block adds 0. The
    // full size has no such fallback and throws.
    EXPECT_EQ(maps->modifiedDataSize(), 1u);
    EXPECT_THROW((void)maps->dataSize(), disk_io_error);
}

TEST(DepthMap, ACopyHasTheBytesHeldAndFreshFlags) {
    ScratchDirectory dir;
    writeBlockArchive(dir / "b.zip", {{5, 1.5f}});
    auto block = std::make_shared<DepthMapsBlock>(dir / "b.zip");
    ASSERT_TRUE(block->load(ProgressCallback()));
    // Copying does not fetch bytes. The calibration is carried over, but the image data stays
    // empty while the copy counts as loaded, with entry size 0. Code that needs the pixels must
    // therefore read before copying, as the second half does.
    const auto unread = block->depthMapHandle(5)->copy();
    EXPECT_TRUE(unread->imageData.empty());
    EXPECT_EQ(unread->calibration.f, 1.5);
    EXPECT_TRUE(unread->loaded.load());
    EXPECT_TRUE(unread->modified.load());
    EXPECT_EQ(unread->entrySize, 0u);

    // The lookup with keep true fills the block's handle first, so this copy receives the image
    // bytes. It still counts as modified and has no entry size of its own.
    const auto read = block->depthMap(5, true)->copy();
    EXPECT_EQ(depthValue(read), 1.5f);
    EXPECT_EQ(read->entrySize, 0u);
    EXPECT_TRUE(read->modified.load());
}

TEST(DepthMaps, AnUnreadableBlockThrowsItsPathAndIsTriedAgain) {
    ScratchDirectory dir;
    const std::string blockPath = dir / "late.zip";
    auto maps = std::make_shared<DepthMaps>();
    // Adding a block whose file does not exist succeeds; the failure shows only when a lookup
    // needs the block's keys.
    maps->addBlock(blockPath);
    try {
        (void)maps->depthMap(1);
        // The exception is caught by hand, not with EXPECT_THROW, because its text must be
        // compared whole, path included.
        FAIL() << "no exception";
    } catch (const disk_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read project: " + blockPath);
    }
    EXPECT_THROW((void)maps->items(), disk_io_error);
    // The failed read is not remembered: the same component finds the archive once it is there.
    // Caching the failure would make this lookup throw again.
    writeBlockArchive(blockPath, {{1, 1.5f}});
    EXPECT_EQ(depthValue(maps->depthMap(1)), 1.5f);
}

// A depth maps archive (the component's own or a block's) that is there but does not load says
// which member is at fault and how, where it said "Can't read project: <path>" alone.
TEST(DepthMaps, ADamagedArchiveNamesTheMemberAndWhatIsWrong) {
    ScratchDirectory dir;
    writeBlockArchive(dir / "whole.zip", {{1, 1.5f}});
    const std::string whole = slurp(dir / "whole.zip");
    // Builds a valid zip around a given description. An empty text leaves doc.xml out and writes
    // another entry in its place, so the archive itself is whole and only the member is missing.
    // EXPECT is used because a fatal assertion cannot return from a lambda that yields a value.
    const auto zipOf = [&](const std::string& name, const std::string& doc) {
        ZipWriter zip;
        EXPECT_TRUE(zip.open(dir / name));
        if (!doc.empty()) {
            zip.beginEntry("doc.xml", true) << doc;
        } else {
            zip.beginEntry("data.bin", false) << "bytes";
        }
        EXPECT_TRUE(zip.close());
        return dir / name;
    };
    struct Case {
        const char* what;
        // A function, not a ready path, so each damaged file is made only when its case runs.
        std::function<std::string()> make;  // the archive's path
        std::string why;                    // after "Can't read project: <path>: "
    };
    // The cut case drops the last 10 bytes. A zip ends with its end-of-directory record, at least
    // 22 bytes long, so this breaks the record that leads to the index.
    const Case cases[] = {
        {"no zip archive", [&] { return dir.write("text.zip", "not an archive"); },
         "it is no whole zip archive (cut short or written over)"},
        {"cut short", [&] { return dir.write("short.zip", whole.substr(0, whole.size() - 10)); },
         "it is no whole zip archive (cut short or written over)"},
        {"without its description", [&] { return zipOf("bare.zip", ""); }, "doc.xml is missing"},
        {"a description of something else",
         [&] { return zipOf("masks.zip", "<masks version='1.2.0'/>"); },
         "doc.xml describes \"masks\", not \"depth_maps\""},
        {"a description that is no XML", [&] { return zipOf("broken.zip", "<depth_maps"); },
         "doc.xml: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.make();
        // The same file is tried as a block and as the component's own archive, and both must give
        // the same words. With true the component is new and the path is added as a block; with
        // false the component is built on the path.
        for (const bool asBlock : {true, false}) {
            SCOPED_TRACE(asBlock ? "a block" : "the component's archive");
            auto maps = asBlock ? std::make_shared<DepthMaps>() : std::make_shared<DepthMaps>(path);
            try {
                if (asBlock) {
                    maps->addBlock(path);
                }
                (void)maps->depthMap(1);
                // A non-fatal failure, so that the remaining cases still run.
                ADD_FAILURE() << "read";
            } catch (const disk_io_error& e) {
                const std::string said = e.what();
                const std::string expected = "Can't read project: " + path + ": " + c.why;
                // A reason ending in ": " is only a prefix. For "doc.xml: " the start of the
                // message is compared, and the message must be longer than that start, so an empty
                // parser text fails.
                if (c.why.ends_with(": ")) {  // the parser's own words follow
                    EXPECT_EQ(said.substr(0, expected.size()), expected);
                    EXPECT_GT(said.size(), expected.size()) << said;
                } else {
                    EXPECT_EQ(said, expected);
                }
            }
        }
    }
}

TEST(DepthMaps, TheBytesOfADepthMapThatCannotBeReadThrow) {
    ScratchDirectory dir;
    const std::string blockPath = dir / "b.zip";
    writeBlockArchive(blockPath, {{5, 1.5f}});
    auto block = std::make_shared<DepthMapsBlock>(blockPath);
    ASSERT_TRUE(block->load(ProgressCallback()));
    // The archive is cut short after its index was read: the entry can no longer be read whole.
    const std::string bytes = slurp(blockPath);
    // Overwrites the same file, leaving its first 60 bytes. The block still has its index in
    // memory, so the lookup finds key 5 and fails only when it reads the entry.
    dir.write("b.zip", bytes.substr(0, 60));
    EXPECT_THROW((void)block->depthMap(5, true), disk_io_error);
    // The failed read must leave the handle unread. A loaded flag here would make missing bytes
    // look like a depth map that was read.
    EXPECT_FALSE(block->depthMapHandle(5)->loaded.load());
}

TEST(DepthMaps, ACopyIsDeepUnboundAndCarriesTheMetadata) {
    ScratchDirectory dir;
    writeBlockArchive(dir / "a.zip", {{1, 1.5f}});
    auto maps = std::make_shared<DepthMaps>();
    maps->addBlock(dir / "a.zip");
    // The source now mixes a depth map still lying in an archive with one held only in memory, and
    // the copy must bring both.
    maps->setDepthMap(2, depthMapOf(2.5f));
    maps->meta()->setValue("depth/quality", "high");

    auto copied = std::dynamic_pointer_cast<DepthMaps>(maps->copy(ProgressCallback()));
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->archivePath(), "");
    EXPECT_TRUE(copied->isLoaded());
    EXPECT_TRUE(copied->isModified());
    EXPECT_EQ(copied->frame(), nullptr);
    // The metadata is a second object with equal content, so later changes to one component do not
    // show in the other.
    EXPECT_NE(copied->meta(), maps->meta());
    EXPECT_EQ(*copied->meta(), *maps->meta());
    EXPECT_EQ(copied->items(), (KeySet{1, 2}));
    EXPECT_EQ(depthValue(copied->depthMap(1)), 1.5f);
    EXPECT_NE(copied->depthMap(2), maps->depthMap(2));
    // No block of the copy is tied to a file, not even the one whose source came from a.zip.
    for (const auto& block : copied->blocks()) {
        EXPECT_EQ(block->path(), "");
    }
}

TEST(DepthMaps, CamerasOfTheFrameNameTheirDepthMapsByKey) {
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto base = chunk->addCamera();
    auto other = chunk->addCamera();
    auto maps = std::make_shared<DepthMaps>();
    frame->setDepthMaps(maps);
    EXPECT_EQ(maps->chunk(), chunk);
    EXPECT_EQ(frame->depthMaps(), maps);

    const auto camera = frame->cameraByKey(base->key);
    ASSERT_NE(camera, nullptr);
    // One depth map is stored through the camera and the other by plain key. Both ways meet in the
    // same key space: the camera's depth map is found again under the key of the camera it was
    // looked up by.
    maps->setDepthMapOfCamera(*camera, depthMapOf(1.5f));
    maps->setDepthMap(other->key, depthMapOf(2.5f));
    EXPECT_TRUE(maps->containsCamera(*camera));
    EXPECT_TRUE(maps->contains(base->key));
    EXPECT_EQ(depthValue(maps->depthMapOfCamera(*camera)), 1.5f);
    EXPECT_TRUE(maps->blocks()[0]->containsCamera(*camera));
    maps->removeCamera(*camera);
    EXPECT_EQ(maps->items(), (KeySet{other->key}));

    // The frame removes the depth maps of cameras through its slot.
    frame->depthMapsNoLoad<DepthMapsSlot>()->removeKeys({other->key});
    // The frame holds the same component object, not a copy, so a removal through the slot shows
    // here at once.
    EXPECT_TRUE(maps->items().empty());
    frame->removeDepthMaps();
    // Taking the component out of the frame also ends its link to the chunk.
    EXPECT_EQ(maps->chunk(), nullptr);
}

TEST(DepthMaps, ThreadsReadingAtOnceAllSeeTheWholeComponent) {
    ScratchDirectory dir;
    const std::string path = dir / "f/depth_maps.zip";
    {
        auto maps = std::make_shared<DepthMaps>();
        for (EntityKey k = 0; k < 16; ++k) {
            maps->setDepthMap(k, depthMapOf(1.0f + static_cast<float>(k)));
        }
        ASSERT_TRUE(maps->writeArchive(path, ProgressCallback()));
    }
    // One unread component is shared by all the threads, so their load calls compete for the first
    // read.
    auto maps = std::make_shared<DepthMaps>(path);
    std::vector<std::thread> threads;
    std::mutex resultsMutex;
    std::vector<float> results;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t]() {
            EXPECT_TRUE(maps->load(ProgressCallback()));
            // Thread t asks for key 2t, so the keys run from 0 to 14 and differ between threads.
            // Even threads keep the bytes in the block while odd ones read private copies, which
            // runs both lookup paths at the same time.
            const EntityKey key = static_cast<EntityKey>(t * 2);
            const float value = depthValue(maps->depthMap(key, t % 2 == 0));
            std::lock_guard<std::mutex> lock(resultsMutex);
            // Depth map k holds 1 + k, so subtracting the key leaves 1 for a right answer: thread
            // 3 reads key 6, gets 7 and stores 1. As the results are all equal, the order in which
            // threads finish does not matter.
            results.push_back(value - static_cast<float>(key));
        });
    }
    // Joining first is what allows the results to be read without the lock.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(results, std::vector<float>(8, 1.0f));
    EXPECT_EQ(maps->items().size(), 16u);
}

// Records every percentage reported.
struct RecordingProgress : ProgressCallback {
    void setProgress(double percent) const override { values.push_back(percent); }
    // Mutable because setProgress is const and still has to record.
    mutable std::vector<double> values;
};

TEST(DepthMaps, CopyAndSaveReportRisingProgressUpToTheEnd) {
    ScratchDirectory dir;
    // Two blocks with unequal numbers of depth maps: if each reported its own 0 to 100 unscaled,
    // the value would fall back when the second began, and the check for rising values would fail.
    writeBlockArchive(dir / "a.zip", {{1, 1.5f}, {2, 2.5f}});
    writeBlockArchive(dir / "b.zip", {{3, 3.5f}});
    auto maps = std::make_shared<DepthMaps>();
    maps->addBlock(dir / "a.zip");
    maps->addBlock(dir / "b.zip");
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "copy");
        RecordingProgress progress;
        const auto result =
            save ? maps->save(dir / "s/depth_maps.zip", progress) : maps->copy(progress);
        ASSERT_NE(result, nullptr);
        ASSERT_FALSE(progress.values.empty());
        for (std::size_t i = 1; i < progress.values.size(); ++i) {
            // Equal neighbours are allowed, and the small margin absorbs rounding when shares of
            // the progress are added up.
            EXPECT_LE(progress.values[i - 1], progress.values[i] + 1e-9);
        }
        EXPECT_GE(progress.values.front(), 0.0);
        EXPECT_NEAR(progress.values.back(), 100.0, 1e-9);
    }
}

}  // namespace depth_maps_test

}  // namespace orb
