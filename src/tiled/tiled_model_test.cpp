/*
 * Checks how a tiled model's archive is written, read back, copied and examined for damage, using
 * real files in scratch directories. Reading tests feed handwritten XML through document() and
 * writeDocArchive, so the loader is exercised without save. Round-trip tests save with one
 * TiledModel and load with a second one on the same path, so no value can survive merely by
 * staying in memory. Each test builds its own directory and models; the exception is the component
 * factory, which the registration test changes through shared state.
 */
#include "tiled/tiled_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "document/components/testing/archive_oracles.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "formats/zip/testing/zip_test_support.h"
#include "foundation/address_sanitizer.h"
#include "foundation/testing/processor_time.h"
#include "foundation/testing/test_scratch_directory.h"
#include "tiled/testing/tiled_file_fixture.h"

namespace orb {
namespace tiled_model_test {

// An archive at `path` holding `doc` as its "doc.xml".
void writeDocArchive(const ScratchDirectory& dir, const std::string& name, const std::string& doc) {
    (void)dir.write(name, zip_test::buildArchive({{"doc.xml", doc}}));
}

// Both arguments are pasted in unescaped. The attributes follow the element name directly, so a
// non-empty value must start with a space, as in " version=\"9.9\"".
std::string document(const std::string& body, const std::string& rootAttributes = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tiled_model" + rootAttributes + ">" +
           body + "</tiled_model>\n";
}

const std::string kIdentityText = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";

// The tiles are added by absolute path, must appear in doc.xml relative to the archive's folder,
// and must come back absolute after a load.
TEST(TiledModel, SavesRelativePathsAndReadsThemBackAbsolute) {
    ScratchDirectory dir;
    (void)dir.write("tiled_model.tls", "tiles");
    std::filesystem::create_directory(dir / "sub");
    (void)dir.write("sub/other.tls", "more");
    TiledModel model;
    model.addTile(dir / "tiled_model.tls");
    model.addTile(dir / "sub/other.tls");
    Matrix4x4 m = Matrix4x4::identity();
    // These values are hard to carry through text: 0.1 and -1/3 have no exact binary form, and the
    // denormal is lost if tiny numbers are flushed to zero. Seventeen significant digits, the form
    // looked for in doc.xml below, are enough to restore any double exactly.
    m.m[3] = 0.1;
    m.m[5] = -1.0 / 3.0;
    m.m[14] = 5e-324;  // the smallest denormal
    model.setTransform(m);
    model.meta->setValue(kTiledMetaTileSize, "256");
    // An empty value must still be stored as an entry, which is why the key is later looked up
    // with contains instead of by comparing its value.
    model.meta->setValue("z/empty", "");
    const std::string path = dir / "tiled_model.zip";
    ASSERT_TRUE(model.save(path));
    EXPECT_EQ(model.archivePath(), path);

    if (testing::haveArchiveOracles()) {
        // Looking into the archive apart from TiledModel's own reader catches a mistake that save
        // and load would share and so hide from the round trip.
        const auto entries = testing::checkedEntries(path);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].first, "doc.xml");
        const std::string doc = testing::extractedDocument(path);
        EXPECT_NE(doc.find("path=\"tiled_model.tls\""), std::string::npos) << doc;
        EXPECT_NE(doc.find("path=\"sub/other.tls\""), std::string::npos) << doc;
        EXPECT_NE(doc.find("1.0000000000000000e+00"), std::string::npos) << doc;
        EXPECT_NE(doc.find("version=\"1.2.0\""), std::string::npos) << doc;
    } else {
        // ADD_FAILURE marks the test as failed but does not end it, so the round trip below still
        // runs.
        ADD_FAILURE() << testing::archiveOraclesMissing();
    }

    TiledModel back(path);
    // Constructing from a path reads nothing; the tiles, transform and meta arrive only with load.
    EXPECT_FALSE(back.isLoaded());
    ASSERT_TRUE(back.load()) << back.loadError();
    EXPECT_TRUE(back.isLoaded());
    ASSERT_EQ(back.tiles.size(), 2u);
    // canonical resolves symbolic links and throws for a path that does not exist, so both tile
    // files had to be written at the start.
    EXPECT_EQ(std::filesystem::path(back.tiles[0]),
              std::filesystem::canonical(dir / "tiled_model.tls"));
    EXPECT_EQ(std::filesystem::path(back.tiles[1]),
              std::filesystem::canonical(dir / "sub/other.tls"));
    EXPECT_EQ(0, std::memcmp(back.transform.m, m.m, sizeof m.m));  // bit for bit
    EXPECT_EQ(back.meta->value(kTiledMetaTileSize), "256");
    EXPECT_TRUE(back.meta->contains("z/empty"));
    // The tile files hold "tiles" and "more", 5 and 4 bytes, so the expected workload is 1 + 5 + 4
    // = 10.
    EXPECT_EQ(back.saveWorkload(), 1u + 5u + 4u);
    EXPECT_FALSE(back.isModified());
}

// Each tile path used to be made canonical on its own: a tiled model of 100,000 tiles took 23 s
// to open. The folder is resolved once and the tiles are checked by name; the bound is generous.
TEST(TiledModel, OpensAHundredThousandTilesInWellUnderTheOldTime) {
    ScratchDirectory root;
    // Only the folder is created, none of the 100,000 tile files, so the load has to succeed
    // without the tiles being on disk.
    std::filesystem::create_directories(root / "m/tiles");
    constexpr int kTiles = 100000;
    std::string body = "<tiles>";
    for (int i = 0; i < kTiles; ++i) {
        body += "<tile path=\"tiles/t" + std::to_string(i) + ".tls\"/>";
    }
    writeDocArchive(root, "m/tiled_model.zip", document(body + "</tiles>"));
    TiledModel model(root / "m/tiled_model.zip");
    // Processor time is measured instead of elapsed time, so a busy machine that makes the test
    // wait does not use up the bound.
    const testing::ProcessorStopwatch work(testing::ProcessorTimeOf::process);
    ASSERT_TRUE(model.load()) << model.loadError();
    const double seconds = work.seconds();
    ASSERT_EQ(model.tiles.size(), static_cast<std::size_t>(kTiles));
    // The last entry is t99999, which also shows that the document's order is kept.
    EXPECT_EQ(model.tiles.back(), root / "m/tiles/t99999.tls");
#if ORB_ADDRESS_SANITIZER
    const double bound = 12.0;  // the sanitizers' checks slow every file system call
#else
    const double bound = 4.0;
#endif
    EXPECT_LT(seconds, bound) << "a generous bound, far below the old per-entry cost";
}

// Each row loads one document into a model that already holds the meta key "old". A good load
// without a meta element keeps that key, a meta element replaces the whole set, and a refused
// document leaves the meta as it was.
TEST(TiledModel, ReadsDocumentsByItsRules) {
    struct Case {
        const char* what;
        std::string doc;
        bool ok;
        std::size_t tiles;
        // A document without a transform element gives 1, from the identity. Rows that fail carry
        // a 0 that is not compared, because the loop moves on before reaching it.
        double m0;            // transform element 0 after a good load
        const char* metaKey;  // a key present after a good load ("" for none)
    };
    // The first number is 2, not 1, so a transform that was read can be told from the identity.
    // Fifteen numbers are refused, sixteen are accepted, and a seventeenth is ignored.
    const std::string fifteen = "2 0 0 0 0 1 0 0 0 0 1 0 0 0 0";
    const Case cases[] = {
        {"any version", document("", " version=\"9.9\""), true, 0, 1, "old"},
        {"no version", document(""), true, 0, 1, "old"},
        {"15 numbers", document("<transform>" + fifteen + "</transform>"), false, 0, 0, ""},
        {"17 numbers", document("<transform>" + fifteen + " 1 7</transform>"), true, 0, 2, "old"},
        {"16 numbers", document("<transform>" + fifteen + " 1</transform>"), true, 0, 2, "old"},
        {"meta replaces",
         document("<meta><property name=\"a\" value=\"\"/><property value=\"x\"/>"
                  "<other name=\"b\"/></meta>"),
         true, 0, 1, "a"},
        {"tile beside", document("<tiles><tile path=\"t.tls\"/><skip/></tiles>"), true, 1, 1,
         "old"},
        {"tile below", document("<tiles><tile path=\"sub/t.tls\"/></tiles>"), true, 1, 1, "old"},
        {"tile above", document("<tiles><tile path=\"../t.tls\"/></tiles>"), false, 0, 0, ""},
        {"tile climbing back in", document("<tiles><tile path=\"sub/../../m/t.tls\"/></tiles>"),
         true, 1, 1, "old"},
        {"tile climbing out", document("<tiles><tile path=\"sub/../../t.tls\"/></tiles>"), false, 0,
         0, ""},
        {"tile absolute", document("<tiles><tile path=\"/etc/passwd\"/></tiles>"), false, 0, 0, ""},
        {"tile without path", document("<tiles><tile/></tiles>"), false, 0, 0, ""},
        {"wrong root", "<?xml version=\"1.0\"?><dense_cloud/>", false, 0, 0, ""},
        {"not XML", "<tiled_model>", false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory root;
        // The archive sits one level down, so "../t.tls" leaves its folder while staying in the
        // scratch directory. "sub/../../m/t.tls" leaves and comes back to m/t.tls, and is accepted
        // although no folder "sub" exists.
        std::filesystem::create_directory(root / "m");
        writeDocArchive(root, "m/tiled_model.zip", c.doc);
        TiledModel model(root / "m/tiled_model.zip");
        model.meta->setValue("old", "1");
        EXPECT_EQ(model.load(), c.ok);
        EXPECT_EQ(model.isLoaded(), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(model.loadError().empty());
            EXPECT_TRUE(model.meta->contains("old"));
            continue;
        }
        EXPECT_EQ(model.tiles.size(), c.tiles);
        EXPECT_EQ(model.transform.m[0], c.m0);
        EXPECT_TRUE(model.meta->contains(c.metaKey));
        if (std::string(c.metaKey) == "a") {
            // A size of 1 also proves that "old" is gone and that the element named "other" was
            // not taken for a property.
            EXPECT_EQ(model.meta->size(), 1u);  // the nameless property skipped
        }
    }
    // A missing archive: false, still unloaded; a later access tries again.
    ScratchDirectory dir;
    TiledModel missing(dir / "none.zip");
    EXPECT_FALSE(missing.load());
    EXPECT_FALSE(missing.isLoaded());
    writeDocArchive(dir, "none.zip", document(""));
    EXPECT_TRUE(missing.load());
}

TEST(TiledModel, EmptyTileListSavesNoTilesElement) {
    ScratchDirectory dir;
    TiledModel model;
    const std::string path = dir / "tiled_model.zip";
    ASSERT_TRUE(model.save(path));
    // Without the archive tools the text is empty and the two searches below hold trivially; the
    // load that follows still checks the empty list. Searching for "<tiles" cannot hit the root
    // element, which begins "<tiled".
    const std::string doc = testing::haveArchiveOracles() ? testing::extractedDocument(path) : "";
    EXPECT_EQ(doc.find("<tiles"), std::string::npos) << doc;
    EXPECT_EQ(doc.find("<meta"), std::string::npos) << doc;
    TiledModel back(path);
    ASSERT_TRUE(back.load());
    EXPECT_TRUE(back.tiles.empty());
    EXPECT_EQ(0, std::memcmp(back.transform.m, Matrix4x4::identity().m, sizeof back.transform.m));
}

TEST(TiledModel, CleanSaveToItsOwnPathWritesNothing) {
    ScratchDirectory dir;
    TiledModel model;
    const std::string path = dir / "tiled_model.zip";
    ASSERT_TRUE(model.save(path));
    // Deleting the archive makes a write visible: if the second save wrote anything, the file
    // would be back. The save still reports success, since an unmodified model has nothing to
    // write to its own path.
    std::filesystem::remove(path);
    EXPECT_TRUE(model.save(path));
    EXPECT_FALSE(std::filesystem::exists(path));
    // Another path is written.
    EXPECT_TRUE(model.save(dir / "again.zip"));
    EXPECT_TRUE(std::filesystem::exists(dir / "again.zip"));
}

TEST(TiledModel, FailedSaveKeepsPathAndOldArchive) {
    ScratchDirectory dir;
    TiledModel model;
    // The tile file a.tls is never created; saving the archive records its path and does not need
    // the file.
    model.addTile(dir / "a.tls");
    const std::string path = dir / "tiled_model.zip";
    ASSERT_TRUE(model.save(path));
    const std::string before = slurp(path);
    // A folder where the archive's folder should be: the write cannot happen.
    (void)dir.write("file", "x");
    // "file" is a regular file, so nothing can be created beneath it. The model had no path
    // before, and a failed save must not give it one.
    TiledModel other;
    EXPECT_FALSE(other.save(dir / "file/tiled_model.zip"));
    EXPECT_EQ(other.archivePath(), "");
    // A folder standing where the archive goes: the rename fails, the folder stays.
    std::filesystem::create_directories(dir / "taken.zip/inner");
    EXPECT_FALSE(other.save(dir / "taken.zip"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken.zip/inner"));
    // The temporary file beside the target must be removed when the rename fails.
    EXPECT_FALSE(std::filesystem::exists(dir / "taken.zip.tmp"));
    EXPECT_EQ(slurp(path), before);
}

// Tiles from different folders end up side by side next to the new archive under their bare file
// names, so those names must be unique within a model.
TEST(TiledModel, CopyToGathersTileFilesByName) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    std::filesystem::create_directories(dir / "copy");
    (void)dir.write("a/one.tls", "11111");
    (void)dir.write("b/two.tls", "222");
    TiledModel model;
    model.addTile(dir / "a/one.tls");
    model.addTile(dir / "b/two.tls");
    model.meta->setValue(kTiledMetaNodeCount, "7");
    model.transform.m[1] = 4;

    TiledModel empty;
    const auto bare = empty.copyTo(dir / "copy/bare.zip", ProgressCallback());
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->archivePath(), dir / "copy/bare.zip");
    EXPECT_TRUE(bare->tiles.empty());

    const auto copy = model.copyTo(dir / "copy/tiled_model.zip", ProgressCallback());
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->tiles.size(), 2u);
    EXPECT_EQ(slurp(dir / "copy/one.tls"), "11111");
    EXPECT_EQ(slurp(dir / "copy/two.tls"), "222");
    EXPECT_EQ(copy->meta->value(kTiledMetaNodeCount), "7");
    // meta is held by pointer, so the copy needs an object of its own; with a shared one, editing
    // either model would change both.
    EXPECT_NE(copy->meta, model.meta);
    EXPECT_EQ(copy->transform.m[1], 4);
    // The copy is already bound to this path, where a clean model's save writes nothing. The
    // archive appearing therefore shows that copyTo returns a model that still counts as modified.
    ASSERT_TRUE(copy->save(copy->archivePath()));  // still modified: written
    EXPECT_TRUE(std::filesystem::exists(dir / "copy/tiled_model.zip"));

    // Two tiles of one name would overwrite each other in the target folder.
    (void)dir.write("b/one.tls", "x");
    // a/one.tls and b/one.tls would both become copy/one.tls, so the copy is refused with a null
    // result.
    model.addTile(dir / "b/one.tls");
    EXPECT_EQ(model.copyTo(dir / "copy/twice.zip", ProgressCallback()), nullptr);
    // A missing tile file fails the copy.
    TiledModel missing;
    missing.addTile(dir / "gone.tls");
    EXPECT_EQ(missing.copyTo(dir / "copy/m.zip", ProgressCallback()), nullptr);
}

TEST(TiledModel, RegistersItsMakerAndFrameSave) {
    registerTiledModelComponent();
    const auto maker = componentFactory().fromPath[Frame::kTiledModel];
    ASSERT_NE(maker, nullptr);
    ScratchDirectory dir;
    (void)dir.write("t.tls", "abc");
    TiledModel model;
    model.addTile(dir / "t.tls");
    ASSERT_TRUE(model.save(dir / "tiled_model.zip"));
    const auto made = maker(dir / "tiled_model.zip");
    ASSERT_NE(made, nullptr);
    // The maker only binds the path. The save below starts from this unloaded component, yet must
    // still find the tile list in order to carry t.tls along.
    EXPECT_FALSE(made->isLoaded());
    // The frame's save: a copy written into another folder with its tile file.
    std::filesystem::create_directory(dir / "out");
    const auto saved = made->save(dir / "out/tiled_model.zip", ProgressCallback());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(slurp(dir / "out/t.tls"), "abc");
    TiledModel back(dir / "out/tiled_model.zip");
    ASSERT_TRUE(back.load());
    ASSERT_EQ(back.tiles.size(), 1u);
    EXPECT_EQ(std::filesystem::path(back.tiles[0]), std::filesystem::canonical(dir / "out/t.tls"));
    // Saving into another folder leaves the component it was called on with no modified data.
    EXPECT_EQ(made->modifiedDataSize(), 0u);
}

// A save relies on a clean tiled model's files as they stand: one cut short, changed or removed
// by another program is named with why, and one whose header and index are whole is not.
TEST(TiledModel, ItsDataIsDamagedWhenATileFileIsCutShortChangedOrRemoved) {
    ScratchDirectory dir;
    testing::FileParts parts;
    parts.index = testing::sampleIndex();
    parts.withChecksums = true;
    const std::string whole = testing::makeTiledFile(parts);
    std::string changed = whole;
    // XOR with a nonzero mask is certain to change the byte, while the file's length and trailer
    // stay as they were, so only the index check can notice.
    changed[parts.indexOffset + 20] ^= 0x5a;  // inside the index block, under its checksum
    struct Case {
        const char* what;
        std::string bytes;  // "" removes the file
        // The text expected after the tile's path; "" means no damage is reported. An ending "("
        // marks a row where only the start and the end of the message are compared.
        std::string says;
    };
    const Case cases[] = {
        {"whole", whole, ""},
        {"cut short", whole.substr(0, whole.size() - 10),
         ": it is no whole tiled model file any more (the file has no index trailer): another "
         "program cut or changed it"},
        {"cut inside a tile", whole.substr(0, parts.indexOffset - 3),
         ": it is no whole tiled model file any more (the file has no index trailer): another "
         "program cut or changed it"},
        {"changed", changed, ": it is no whole tiled model file any more ("},
        {"removed", "", ": it is missing (another program removed it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tile = dir / "tiled_model.tls";
        // All rows share one file name, so the previous row's file is deleted first; the "removed"
        // row then simply writes nothing.
        std::filesystem::remove(tile);
        if (!c.bytes.empty()) {
            (void)dir.write("tiled_model.tls", c.bytes);
        }
        TiledModel model;
        model.addTile(tile);
        const std::string said = model.damagedData();
        if (!c.says.empty() &&
            c.says.back() == '(') {  // why the index is refused depends on the byte changed
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            EXPECT_EQ(said.rfind(tile + c.says, 0), 0u) << said;
            EXPECT_NE(said.find("): another program cut or changed it"), std::string::npos);
        } else {
            EXPECT_EQ(said, c.says.empty() ? "" : tile + c.says);
        }
    }
}

}  // namespace tiled_model_test
}  // namespace orb
