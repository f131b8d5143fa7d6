/*
 * Takes dense clouds through their zip archive, whose doc.xml describes the tiles while the points
 * sit in an .oc3 node file beside it, and checks what is left after copies, refused documents,
 * stopped saves and concurrent loads. builtCloud supplies a cloud held in memory; docText and
 * writeDoc go to the document directly, so its text can be checked or forged without DenseCloud.
 * Points are compared node by node through readAllNodes and sameNodes, mostly against a cloud
 * loaded afresh from disk. Each case has its own scratch folder, so equal archive names never
 * meet.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/testing/dense_cloud_fixture.h"
#include "dense/storage/testing/dense_points_fixture.h"
#include "dense/storage/testing/dense_test_support.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace dense_cloud_archive_test {

using testing::FailingStaging;
using testing::filesIn;
using testing::pointsTile;
using testing::readAllNodes;
using testing::sameNodes;

std::shared_ptr<DenseCloud> builtCloud(std::size_t n, unsigned seed) {
    auto cloud = testing::cloudWith(pointsTile(testing::samplePoints(n, 4, 0.004, seed)));
    Matrix4x4 m = Matrix4x4::identity();
    // An off-diagonal entry and a changed diagonal one make the matrix differ both from the
    // identity and from its own transpose, so a reload that dropped or transposed it would be
    // noticed.
    m(0, 3) = 1234.5;
    m(1, 1) = 0.25;
    cloud->setTransform(m);
    cloud->meta()->setValue("dense_cloud/resolution", "0.004");
    cloud->meta()->setValue("empty", "");
    cloud->updateStatistics(ProgressCallback());
    return cloud;
}

// Throws where the other helpers assert, because gtest's ASSERT macros return without a value and
// so fit only functions returning void.
std::string docText(const std::string& archive) {
    ZipReader zip;
    if (!zip.open(archive)) {
        throw std::runtime_error("no archive " + archive);
    }
    const std::uint64_t size = zip.entrySize("doc.xml");
    // read fills existing storage, so the string takes the entry's full size first.
    std::string text(size, '\0');
    zip.openEntry("doc.xml").read(text.data(), static_cast<std::streamsize>(size));
    return text;
}

// Writes an archive with a document and no node file, which is enough for load. A failed ASSERT
// here ends only this helper; the calling test goes on.
void writeDoc(const std::string& archive, const std::string& text) {
    ZipWriter writer;
    ASSERT_TRUE(writer.open(archive));
    writer.beginEntry("doc.xml", false) << text;
    ASSERT_TRUE(writer.close());
}

// Gives null for a refused load, so a test can stop with ASSERT_NE before it uses the cloud.
std::shared_ptr<DenseCloud> loaded(const std::string& archive) {
    auto cloud = std::make_shared<DenseCloud>(archive);
    if (!cloud->load()) {
        return nullptr;
    }
    return cloud;
}

TEST(DenseCloudArchive, ADocumentOfAnEmptyCloudHoldsItsTileAndTransform) {
    ScratchDirectory dir;
    auto cloud = std::make_shared<DenseCloud>();
    cloud->addTile(std::make_shared<DenseCloud::Tile>());
    // The path set here is a full one, yet the document must name the bare file: tile paths are
    // stored relative to the archive's folder.
    cloud->firstTile()->path = dir / "dense_cloud.oc3";
    ASSERT_TRUE(cloud->save(dir / "dense_cloud.zip"));
    const std::string text = docText(dir / "dense_cloud.zip");
    EXPECT_NE(text.find("<dense_cloud version=\"1.2.0\">"), std::string::npos);
    EXPECT_NE(text.find("<tile path=\"dense_cloud.oc3\"/>"), std::string::npos);
    // Sixteen decimals after the leading digit make 17 significant digits, enough for a double to
    // come back from text bit for bit.
    EXPECT_NE(text.find("<transform>1.0000000000000000e+00 0.0000000000000000e+00 "),
              std::string::npos);
    EXPECT_EQ(text.find("meta"), std::string::npos);
    // One search covers totalCount, validCount and pointCount: a tile without statistics gets no
    // counter elements, just as empty meta data gets no element.
    EXPECT_EQ(text.find("Count"), std::string::npos);
    EXPECT_FALSE(cloud->isModified());
}

TEST(DenseCloudArchive, ASavedCloudLoadsBackEqual) {
    ScratchDirectory dir;
    const auto cloud = builtCloud(4000, 3);
    const auto before = readAllNodes(cloud);
    // The folder "c" does not exist yet; save has to create it and place the node file there as
    // well.
    const std::string archive = dir / "c/dense_cloud.zip";
    ASSERT_TRUE(cloud->save(archive));
    EXPECT_TRUE(std::filesystem::exists(dir / "c/dense_cloud.oc3"));
    EXPECT_EQ(cloud->firstTile()->path, dir / "c/dense_cloud.oc3");
    EXPECT_EQ(cloud->archivePath(), archive);
    EXPECT_FALSE(cloud->isModified());
    const auto back = loaded(archive);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->isModified());
    EXPECT_EQ(back->pointCount(), 4000u);
    EXPECT_EQ(back->totalCount(), cloud->totalCount());
    EXPECT_EQ(back->classCounts(), cloud->classCounts());
    // Compares all 16 doubles as bytes, so even a last-digit rounding in the document would fail.
    EXPECT_EQ(std::memcmp(back->transform().m, cloud->transform().m, sizeof(double) * 16), 0);
    EXPECT_EQ(*back->meta(), *cloud->meta());
    EXPECT_TRUE(sameNodes(readAllNodes(back), before));
    // Nothing changed: saving to its own path writes nothing.
    const std::string garbage = "not rewritten";
    // The archive is spoiled behind the loaded cloud's back. Any write by the save below would
    // replace this text, so finding it intact proves that the unmodified cloud skipped writing.
    dir.write("c/dense_cloud.zip", garbage);
    EXPECT_TRUE(back->save(archive));
    EXPECT_EQ(slurp(archive), garbage);
}

TEST(DenseCloudArchive, CopiesGoToAFolderOrToMemory) {
    ScratchDirectory dir;
    const auto cloud = builtCloud(2000, 5);
    ASSERT_TRUE(cloud->save(dir / "a/dense_cloud.zip"));
    const auto before = readAllNodes(cloud);

    // copyTo already gives the tile its new node file, but the copy counts as modified until its
    // own save.
    const auto copied = cloud->copyTo(dir / "b/dense_cloud.zip", ProgressCallback());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->firstTile()->path, dir / "b/dense_cloud.oc3");
    EXPECT_TRUE(copied->isModified());
    ASSERT_TRUE(copied->save(dir / "b/dense_cloud.zip"));
    const auto back = loaded(dir / "b/dense_cloud.zip");
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(sameNodes(readAllNodes(back), before));
    EXPECT_EQ(back->pointCount(), 2000u);

    // The source's points are in a file by now, while the copy has no path and carries them in its
    // tile's data.
    const auto inMemory = cloud->copyCloud(ProgressCallback());
    ASSERT_NE(inMemory, nullptr);
    EXPECT_TRUE(inMemory->firstTile()->path.empty());
    EXPECT_FALSE(inMemory->firstTile()->data.empty());
    EXPECT_TRUE(inMemory->isModified());
    EXPECT_TRUE(sameNodes(readAllNodes(inMemory), before));

    // A cloud without tiles is a valid source: the result is bound to the new path and is not
    // null, which would mean failure.
    const auto noTiles =
        std::make_shared<DenseCloud>()->copyTo(dir / "e/dense_cloud.zip", ProgressCallback());
    ASSERT_NE(noTiles, nullptr);
    EXPECT_TRUE(noTiles->tiles().empty());
    EXPECT_EQ(noTiles->archivePath(), dir / "e/dense_cloud.zip");
}

// An archive path without a folder names the working folder, for the node file too.
TEST(DenseCloudArchive, ACopyToARelativeArchivePathStaysInTheWorkingFolder) {
    ScratchDirectory dir;
    const auto cloud = builtCloud(300, 14);
    // Declared after the scratch folder and therefore destroyed before it.
    const ScopedWorkingDirectory here(dir.path());
    const auto copied = cloud->copyTo("dense_cloud.zip", ProgressCallback());
    ASSERT_NE(copied, nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir / "dense_cloud.oc3"));
    ASSERT_TRUE(copied->save("dense_cloud.zip"));
    // Loading by the full path shows that both files landed in the working folder at the time of
    // the copy.
    const auto back = loaded(dir / "dense_cloud.zip");
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(sameNodes(readAllNodes(back), readAllNodes(cloud)));
}

// The frame's component protocol: save() gives a copy bound to the new archive.
TEST(DenseCloudArchive, TheComponentSaveWritesACopyAndLeavesTheCloud) {
    ScratchDirectory dir;
    const auto cloud = builtCloud(500, 8);
    // The cast picks the interface's save, which takes a progress callback and returns a
    // component, over DenseCloud's own, which returns a bool.
    const auto component = static_cast<const FrameComponent&>(*cloud).save(
        dir / "f/dense_cloud.zip", ProgressCallback());
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->archivePath(), dir / "f/dense_cloud.zip");
    // The source was never saved itself, so it must still have no archive.
    EXPECT_TRUE(cloud->archivePath().empty());
    EXPECT_TRUE(sameNodes(readAllNodes(loaded(dir / "f/dense_cloud.zip")), readAllNodes(cloud)));
}

// A copy whose node file cannot be placed leaves nothing half-written behind.
TEST(DenseCloudArchive, AFailedCopyLeavesNoPartialNodeFile) {
    ScratchDirectory dir;
    const auto cloud = builtCloud(500, 9);
    // A folder stands where the node file should go. It is not empty, so neither a rename over it
    // nor a plain remove can clear the way.
    std::filesystem::create_directories(dir / "g/dense_cloud.oc3/occupied");
    EXPECT_EQ(cloud->copyTo(dir / "g/dense_cloud.zip", ProgressCallback()), nullptr);
    EXPECT_EQ(filesIn(dir / "g"), 1u);  // the folder that was in the way, and no temporary file
}

TEST(DenseCloudArchive, DocumentsThatLeadOutOfTheFolderOrAreDamagedDoNotLoad) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "cloud/sub");
    std::filesystem::create_directories(dir / "elsewhere");
    // "link/x.oc3" stays inside the folder when read as text and leaves it once the link is
    // resolved, so checking the text alone would let it through.
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "cloud/link");
    const std::string head = "<?xml version=\"1.0\"?><dense_cloud version=\"1.2.0\">";
    // Sixteen numbers make a full transform. The two bad transforms below have 15 numbers, and 15
    // numbers followed by a word in the sixteenth place.
    const std::string ident =
        "<transform>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</transform></dense_cloud>";
    struct Case {
        const char* name;
        std::string doc;
        bool loads;
    };
    // None of the node files named here exists, so the document alone decides. "../cloud/x.oc3"
    // loads because it resolves back into the archive's folder, while an absolute path is refused
    // even though it points into that same folder.
    const Case cases[] = {
        {"beside the archive", head + "<tiles><tile path=\"dense_cloud.oc3\"/></tiles>" + ident,
         true},
        {"in a sub-folder", head + "<tiles><tile path=\"sub/x.oc3\"/></tiles>" + ident, true},
        {"up and back in", head + "<tiles><tile path=\"../cloud/x.oc3\"/></tiles>" + ident, true},
        {"up and out", head + "<tiles><tile path=\"../elsewhere/x.oc3\"/></tiles>" + ident, false},
        {"absolute", head + "<tiles><tile path=\"" + dir / "cloud/x.oc3" + "\"/></tiles>" + ident,
         false},
        {"through a link", head + "<tiles><tile path=\"link/x.oc3\"/></tiles>" + ident, false},
        {"wrong root", "<?xml version=\"1.0\"?><point_cloud/>", false},
        {"fifteen numbers",
         head + "<transform>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0</transform></dense_cloud>", false},
        {"a word in the transform",
         head + "<transform>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 x</transform></dense_cloud>", false},
        {"not XML", "<dense_cloud", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeDoc(dir / "cloud/dense_cloud.zip", c.doc);
        // A new cloud for each case, since the archive is rewritten under the same name and an
        // earlier result must not carry over.
        auto cloud = std::make_shared<DenseCloud>(dir / "cloud/dense_cloud.zip");
        EXPECT_EQ(cloud->load(), c.loads);
        EXPECT_EQ(cloud->isLoaded(), c.loads);
        if (!c.loads) {
            EXPECT_TRUE(cloud->tiles().empty());  // a refused document changes nothing
        }
    }
    auto missing = std::make_shared<DenseCloud>(dir / "nothing/dense_cloud.zip");
    EXPECT_FALSE(missing->load());
    EXPECT_TRUE(std::make_shared<DenseCloud>()->load());  // nothing to read
}

// The frame's protocol: a stored cloud may be loaded from several threads at once; it is read
// once and every caller finds it loaded.
TEST(DenseCloudArchive, LoadsFromSeveralThreadsReadTheArchiveOnce) {
    ScratchDirectory dir;
    ASSERT_TRUE(builtCloud(200, 13)->save(dir / "dense_cloud.zip"));
    // Each round races four threads on a cloud not yet loaded; repeating it gives a faulty
    // interleaving more chances to show.
    for (int round = 0; round < 20; ++round) {
        auto cloud = std::make_shared<DenseCloud>(dir / "dense_cloud.zip");
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Threads only count failures, atomically, and the checks wait until all have joined.
            threads.emplace_back([&] { failures += cloud->load(ProgressCallback()) ? 0 : 1; });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(failures.load(), 0);
        // Reading twice could add the archive's single tile a second time.
        EXPECT_EQ(cloud->tiles().size(), 1u);
    }
}

// Counters are replaced by each tile, not summed: totals 9 and then 5 give 5, not 14, and class 3,
// counted only in the first tile, ends at 0. Class 127 is the highest kept; 128, a count without a
// class and a property without a name are dropped. The document also loads without a version or a
// transform.
TEST(DenseCloudArchive, TheLastTilesCountersWinAndUnknownClassesAreIgnored) {
    ScratchDirectory dir;
    writeDoc(dir / "dense_cloud.zip",
             "<?xml version=\"1.0\"?><dense_cloud><tiles>"
             "<tile path=\"a.oc3\"><totalCount>9</totalCount><validCount>8</validCount>"
             "<pointCount class=\"3\">8</pointCount></tile>"
             "<tile path=\"b.oc3\"><totalCount>5</totalCount><validCount>4</validCount>"
             "<pointCount class=\"127\">1</pointCount><pointCount class=\"128\">2</pointCount>"
             "<pointCount>7</pointCount><pointCount class=\"2\">3</pointCount></tile>"
             "</tiles><meta><property name=\"k\" value=\"\"/><property value=\"v\"/></meta>"
             "</dense_cloud>");
    const auto cloud = loaded(dir / "dense_cloud.zip");
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->tiles().size(), 2u);
    EXPECT_EQ(cloud->totalCount(), 5u);
    EXPECT_EQ(cloud->pointCount(), 4u);
    EXPECT_EQ(cloud->classCounts()[3], 0u);
    EXPECT_EQ(cloud->classCounts()[2], 3u);
    EXPECT_EQ(cloud->classCounts()[127], 1u);
    EXPECT_EQ(cloud->meta()->size(), 1u);
    EXPECT_TRUE(cloud->meta()->contains("k"));
}

TEST(DenseCloudArchive, AStoppedSaveLeavesTheLastSavedState) {
    // The save is stopped at three different points, and each must leave the same old state.
    for (const int failAt : {1, 2, 3}) {
        SCOPED_TRACE(failAt);
        ScratchDirectory dir;
        const std::string archive = dir / "dense_cloud.zip";
        const auto cloud = builtCloud(1500, 11);
        ASSERT_TRUE(cloud->save(archive));
        // Read before the second save, which aims at the very files this cloud uses.
        const auto oldNodes = readAllNodes(cloud);
        const std::uint64_t oldCount = cloud->pointCount();

        // A new build saved over the old cloud's folder fails while writing the archive.
        const auto next = builtCloud(900, 12);
        {
            // The inner block ends the forced failure before the archive is loaded and the save is
            // tried again.
            FailingStaging failing(failAt);
            EXPECT_FALSE(next->save(archive));
        }
        const auto onDisk = loaded(archive);
        ASSERT_NE(onDisk, nullptr);
        EXPECT_EQ(onDisk->pointCount(), oldCount);
        EXPECT_TRUE(sameNodes(readAllNodes(onDisk), oldNodes));
        // The two are the archive and its node file.
        EXPECT_EQ(filesIn(dir.path()), 2u);  // no temporary or backup left behind

        // The next save completes: the new state.
        EXPECT_TRUE(next->isModified());
        // An empty path shows that the failed save did not tie the new cloud to the old node file;
        // its points are still its own for the retry.
        EXPECT_TRUE(next->firstTile()->path.empty());
        ASSERT_TRUE(next->save(archive));
        const auto saved = loaded(archive);
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved->pointCount(), 900u);
        EXPECT_TRUE(sameNodes(readAllNodes(saved), readAllNodes(next)));
    }
}

}  // namespace dense_cloud_archive_test
}  // namespace orb
