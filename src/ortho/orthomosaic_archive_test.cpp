// The orthomosaic's archive: round trips, damaged and crafted documents, and the files a load,
// a save and a copy may touch.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "document/photos/meta_data.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/processor_time.h"
#include "foundation/testing/test_scratch_directory.h"
#include "ortho/orthomosaic.h"

namespace orb {
namespace orthomosaic_archive_test {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// An archive at `path` whose "doc.xml" is `xml`, stored.
void writeArchiveWith(const std::string& path, const std::string& xml) {
    fs::create_directories(fs::path(path).parent_path());
    ZipWriter zip;
    zip.setCompressionLevel(0);
    ASSERT_TRUE(zip.open(path));
    ASSERT_TRUE(writeString(zip.beginEntry("doc.xml", true), xml));
    ASSERT_TRUE(zip.close());
}

// The "doc.xml" an archive holds.
std::string documentOf(const std::string& archive) {
    ZipReader zip;
    EXPECT_TRUE(zip.open(archive));
    std::string text;
    EXPECT_TRUE(readString(zip.openEntry("doc.xml"), text, zip.entrySize("doc.xml")));
    return text;
}

// A mosaic of 300 x 200 pixels in UTM 33N, tiles of 128, three levels, 16-bit RGBA, with two
// tiles, one image block and two patches; its files (stand-in bytes) in `folder`.
std::shared_ptr<Orthomosaic> sampleMosaic(const std::string& folder) {
    auto m = std::make_shared<Orthomosaic>();
    EXPECT_TRUE(m->crs.init("EPSG::32633"));
    m->setSize(300, 200);
    m->setTileSize(128, 128);
    m->setLevelCount(3);
    m->setExtent({500000.0000000001, 5000200}, {500150, 5000100});
    m->setDataType(4);
    m->setChannelLayout(ChannelLayout(ChannelLayout::kRGBA));
    m->setBlendingMode(Orthomosaic::kMaxBlending);
    m->setHoleFillingDepth(2);
    for (std::uint64_t x : {0, 2}) {
        const std::string stem = folder + "/tile-" + std::to_string(x) + "-1";
        put(stem + ".tif", "image " + std::to_string(x));
        put(stem + "-p.tif", "partition " + std::to_string(x));
        m->addTile({x, 1, stem + ".tif", stem + "-p.tif"});
    }
    put(folder + "/images0.zip", "block bytes");
    m->addImageBlockPath(folder + "/images0.zip");
    auto include = std::make_shared<Orthomosaic::Patch>();
    include->imageKeys = {7, 3, 4294967295u};
    m->setPatch(12, include);
    auto exclude = std::make_shared<Orthomosaic::Patch>();
    exclude->imageKeys = {1};
    exclude->excluded = true;
    m->setPatch(-5, exclude);
    m->meta()->setValue("orthomosaic/blending_mode", "max");
    return m;
}

void expectSameMosaic(const Orthomosaic& a, const Orthomosaic& b) {
    EXPECT_TRUE(a.crs == b.crs);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(a.bottom, b.bottom);
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    EXPECT_EQ(a.tileWidth, b.tileWidth);
    EXPECT_EQ(a.tileHeight, b.tileHeight);
    EXPECT_EQ(a.levelCount, b.levelCount);
    EXPECT_EQ(a.dataType, b.dataType);
    EXPECT_EQ(a.blendingMode, b.blendingMode);
    EXPECT_EQ(a.holeFillingDepth, b.holeFillingDepth);
    EXPECT_EQ(a.channelLayout.count, b.channelLayout.count);
    EXPECT_EQ(a.channelLayout.R, b.channelLayout.R);
    EXPECT_EQ(a.channelLayout.G, b.channelLayout.G);
    EXPECT_EQ(a.channelLayout.B, b.channelLayout.B);
    EXPECT_EQ(a.patchIds(), b.patchIds());
    for (int id : a.patchIds()) {
        EXPECT_EQ(a.patch(id)->imageKeys, b.patch(id)->imageKeys);
        EXPECT_EQ(a.patch(id)->excluded, b.patch(id)->excluded);
    }
    EXPECT_EQ(a.meta()->value("orthomosaic/blending_mode"),
              b.meta()->value("orthomosaic/blending_mode"));
}

TEST(OrthomosaicArchive, RoundTripKeepsEveryField) {
    ScratchDirectory dir;
    const auto m = sampleMosaic(dir / "mosaic");
    const std::string archive = dir / "mosaic/orthomosaic.zip";
    ASSERT_TRUE(m->writeArchive(archive, ProgressCallback()));
    EXPECT_FALSE(m->isModified());
    EXPECT_EQ(m->archivePath(), archive);

    Orthomosaic back(archive);
    ASSERT_TRUE(back.load(ProgressCallback()));
    EXPECT_FALSE(back.isModified());
    expectSameMosaic(*m, back);
    EXPECT_EQ(back.channelLayout.A, -1);  // the archive keeps red, green and blue only
    ASSERT_EQ(back.tiles.size(), 2u);
    EXPECT_EQ(back.tiles[1].x, 2u);
    EXPECT_EQ(back.tiles[1].y, 1u);
    EXPECT_EQ(slurp(back.tiles[1].path), "image 2");
    EXPECT_EQ(slurp(back.tiles[1].mask), "partition 2");
    ASSERT_EQ(back.imageBlockPaths().size(), 1u);
    EXPECT_EQ(slurp(back.imageBlockPaths()[0]), "block bytes");
    EXPECT_EQ(back.dataSize(), 1 + 7 * 2 + 11 * 2 + 11);

    // The files are named relative to the archive; keys ascending, one blank apart.
    const std::string xml = documentOf(archive);
    EXPECT_NE(xml.find("<path>tile-2-1.tif</path>"), std::string::npos);
    EXPECT_NE(xml.find("<mask>tile-2-1-p.tif</mask>"), std::string::npos);
    EXPECT_NE(xml.find("path=\"images0.zip\""), std::string::npos);
    EXPECT_NE(xml.find("<image_keys>3 7 4294967295</image_keys>"), std::string::npos);
    EXPECT_NE(xml.find("<dataType>uint16</dataType>"), std::string::npos);

    // A clean mosaic saved to its own path writes nothing; to another path it writes.
    put(archive, "not rewritten");
    ASSERT_TRUE(m->writeArchive(archive, ProgressCallback()));
    EXPECT_EQ(slurp(archive), "not rewritten");
    ASSERT_TRUE(m->writeArchive(dir / "mosaic/other.zip", ProgressCallback()));
    EXPECT_TRUE(Orthomosaic(dir / "mosaic/other.zip").load(ProgressCallback()));
    EXPECT_FALSE(Orthomosaic().writeArchive("", ProgressCallback()));
}

TEST(OrthomosaicArchive, AnEmptyMosaicWritesOnlyItsParameters) {
    ScratchDirectory dir;
    Orthomosaic m;
    m.setChannelLayout(ChannelLayout(ChannelLayout::kGray));
    m.setDataType(3);  // no word for signed 16-bit: not written, reads back as 8-bit
    ASSERT_TRUE(m.writeArchive(dir / "o.zip", ProgressCallback()));
    const std::string xml = documentOf(dir / "o.zip");
    for (const char* absent :
         {"<images", "<tiles", "<patches", "<meta", "<channels", "<crs", "<dataType"}) {
        EXPECT_EQ(xml.find(absent), std::string::npos) << absent;
    }
    Orthomosaic back(dir / "o.zip");
    ASSERT_TRUE(back.load(ProgressCallback()));
    EXPECT_EQ(back.channelLayout.count, 1);
    EXPECT_EQ(back.channelLayout.R, -1);
    EXPECT_EQ(back.dataType, 2);
    EXPECT_TRUE(back.crs.isLocal());
}

TEST(OrthomosaicArchive, SizesBeyondThirtyOneBitsSurvive) {
    ScratchDirectory dir;
    Orthomosaic m;
    m.setSize(std::uint64_t{3} << 31, (std::uint64_t{1} << 33) + 5);
    m.setTileSize(std::uint64_t{1} << 32, 4096);
    m.addTile({(std::uint64_t{1} << 31) + 1, 3, dir / "tile.tif", dir / "tile-p.tif"});
    ASSERT_TRUE(m.writeArchive(dir / "big.zip", ProgressCallback()));
    Orthomosaic back(dir / "big.zip");
    ASSERT_TRUE(back.load(ProgressCallback()));
    EXPECT_EQ(back.width(), std::uint64_t{3} << 31);
    EXPECT_EQ(back.height(), (std::uint64_t{1} << 33) + 5);
    EXPECT_EQ(back.tileWidth, std::uint64_t{1} << 32);
    ASSERT_EQ(back.tiles.size(), 1u);
    EXPECT_EQ(back.tiles[0].x, (std::uint64_t{1} << 31) + 1);
}

const std::string kHead = "<?xml version=\"1.0\"?>\n";

std::string mosaicXml(const std::string& params, const std::string& rest = "") {
    return kHead + "<orthomosaic version=\"1.2.0\"><params>" + params + "</params>" + rest +
           "</orthomosaic>";
}

TEST(OrthomosaicArchive, LoadsOnlyDocumentsThatDescribeAMosaic) {
    ScratchDirectory dir;
    const std::string tile = "<tiles><tile><path>t.tif</path><mask>t-p.tif</mask></tile></tiles>";
    const std::string dims = "<dimensions><width>10</width><height>10</height>";
    const std::string extent = "<extent><left>0</left><top>10</top><right>10</right>";
    struct Case {
        const char* name;
        std::string xml;
        bool loads;
        // What the error log says of a refused value; empty where the load fails silently (a
        // document that is no mosaic at all) or succeeds.
        std::string message = "";
    };
    const Case cases[] = {
        {"other root", kHead + "<elevation><params/></elevation>", false},
        {"no params", kHead + "<orthomosaic><tiles/></orthomosaic>", false},
        {"not xml", "<orthomosaic", false},
        {"empty", "", false},
        {"minimal", mosaicXml(""), true},
        // The level count: 63 levels (0..62) still fit 64-bit pixel arithmetic, 64 do not.
        {"63 levels", mosaicXml("<levelCount>63</levelCount>"), true},
        {"64 levels", mosaicXml("<levelCount>64</levelCount>"), false,
         "the level count 64 is outside 0..63"},
        {"negative levels", mosaicXml("<levelCount>-1</levelCount>"), false,
         "the level count -1 is outside 0..63"},
        {"64 channels", mosaicXml("<channelCount>64</channelCount>"), true},
        {"65 channels", mosaicXml("<channelCount>65</channelCount>"), false,
         "the channel count 65 is outside 0..64"},
        {"negative channels", mosaicXml("<channelCount>-3</channelCount>"), false,
         "the channel count -3 is outside 0..64"},
        // A zero tile size cannot place the tiles it lists.
        {"tiles of width 1",
         mosaicXml(dims + "<tileWidth>1</tileWidth><tileHeight>1</tileHeight></dimensions>", tile),
         true},
        {"tiles of width 0",
         mosaicXml(dims + "<tileWidth>0</tileWidth><tileHeight>1</tileHeight></dimensions>", tile),
         false, "tiles are listed but the tile size is 0"},
        {"no tiles, width 0",
         mosaicXml(dims + "<tileWidth>0</tileWidth><tileHeight>0</tileHeight></dimensions>"), true},
        // The extent places every pixel: its edges and spans must be finite. Text that is no
        // number reads as 0; a number beyond the range as the largest double.
        {"finite extent", mosaicXml(extent + "<bottom>-1e308</bottom></extent>"), true},
        {"\"nan\" extent", mosaicXml(extent + "<bottom>nan</bottom></extent>"), true},
        {"infinite extent",
         mosaicXml("<extent><left>-1e999</left><top>1</top><right>1e999</right><bottom>0</bottom>"
                   "</extent>"),
         false, "the extent spans more than a double holds"},
        // The five data types a tile file stores; any other word names pixels no reader takes.
        {"float64", mosaicXml("<dataType>float64</dataType>"), true},
        {"int16", mosaicXml("<dataType>int16</dataType>"), false,
         "the data type \"int16\" is none of the five a mosaic stores"},
        {"unknown word before a known one",
         mosaicXml("<dataType>int16</dataType><dataType>uint16</dataType>"), true},
        // Blending modes 0 (average) to 4 (disabled).
        {"blending mode 0", mosaicXml("<blendingMode>0</blendingMode>"), true},
        {"blending mode 4", mosaicXml("<blendingMode>4</blendingMode>"), true},
        {"blending mode 5", mosaicXml("<blendingMode>5</blendingMode>"), false,
         "the blending mode 5 is outside 0..4"},
        {"blending mode -1", mosaicXml("<blendingMode>-1</blendingMode>"), false,
         "the blending mode -1 is outside 0..4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = dir / (std::string(c.name) + "/orthomosaic.zip");
        writeArchiveWith(archive, c.xml);
        Orthomosaic m(archive);
        testing::LogCapture log;
        EXPECT_EQ(m.load(ProgressCallback()), c.loads);
        EXPECT_EQ(m.isLoaded(), c.loads);
        if (c.message.empty()) {
            EXPECT_EQ(log.err(), "");
        } else {
            EXPECT_EQ(log.err(), "Can't read orthomosaic " + archive + ": " + c.message + "\n");
        }
        if (!c.loads) {
            EXPECT_EQ(m.levelCount, 0);  // nothing taken from a refused document
            EXPECT_EQ(m.channelLayout.count, 3);
            EXPECT_EQ(m.blendingMode, Orthomosaic::kMosaicBlending);
        }
    }
    EXPECT_FALSE(Orthomosaic(dir / "missing.zip").load(ProgressCallback()));
    put(dir / "garbage.zip", "PK\x03\x04 not really a zip");
    EXPECT_FALSE(Orthomosaic(dir / "garbage.zip").load(ProgressCallback()));
}

TEST(OrthomosaicArchive, ReadsValuesAsStored) {
    ScratchDirectory dir;
    const std::string archive = dir / "m/orthomosaic.zip";
    writeArchiveWith(
        archive, mosaicXml("<channelCount>3</channelCount>"
                           "<channels><red>2</red><blue>0</blue></channels>",
                           "<patches><patch shape_id=\"-1\"><image_keys>1</image_keys></patch>"
                           "<patch><image_keys>1</image_keys></patch>"
                           "<patch shape_id=\"4\"><image_keys>9 x 4294967296 -2 3</image_keys>"
                           "<excluded>yes</excluded></patch><patch shape_id=\"6\"/></patches>"
                           "<meta><property value=\"dropped\"/><property name=\"k\" value=\"v\"/>"
                           "<property name=\"empty\" value=\"\"/></meta>"));
    Orthomosaic m(archive);
    ASSERT_TRUE(m.load(ProgressCallback()));
    EXPECT_EQ(m.dataType, 2);  // no "dataType": the type as it was
    EXPECT_EQ(m.channelLayout.R, 2);
    EXPECT_EQ(m.channelLayout.G, -1);
    EXPECT_EQ(m.channelLayout.B, 0);
    EXPECT_EQ(m.patchIds(), (std::set<int>{4, 6}));
    EXPECT_EQ(m.patch(4)->imageKeys, (std::set<std::uint32_t>{3, 9}));
    EXPECT_TRUE(m.patch(4)->excluded);
    EXPECT_TRUE(m.patch(6)->imageKeys.empty());
    EXPECT_FALSE(m.patch(6)->excluded);
    // A property of an empty value is kept, as the elevation model keeps it: the orthomosaic
    // used to drop it, so a save lost what the user had set.
    EXPECT_EQ(m.meta()->size(), 2u);
    EXPECT_EQ(m.meta()->value("k"), "v");
    EXPECT_EQ(m.meta()->value("empty", "unset"), "");
}

// A crafted archive naming files outside the mosaic's folder, beside a file that must survive.
struct CraftedMosaic {
    explicit CraftedMosaic(const ScratchDirectory& dir)
        : archive(dir / "project/mosaic/orthomosaic.zip"), victim(dir / "project/victim.tif") {
        put(victim, "precious");
        put(dir / "project/mosaic/tile-0-0.tif", "own tile");
        put(dir / "project/mosaic/tile-0-0-p.tif", "own partition");
        put(dir / "project/mosaic/images0.zip", "own block");
        writeArchiveWith(
            archive,
            mosaicXml("<dimensions><width>512</width><height>512</height><tileWidth>128"
                      "</tileWidth><tileHeight>128</tileHeight></dimensions>",
                      "<images><block path=\"images0.zip\"/><block path=\"../victim.tif\"/>"
                      "<block path=\"" +
                          victim +
                          "\"/><block path=\"\"/></images><tiles>"
                          "<tile><path>tile-0-0.tif</path><mask>tile-0-0-p.tif</mask></tile>"
                          "<tile x=\"1\"><path>../victim.tif</path><mask>x-p.tif</mask></tile>"
                          "<tile x=\"2\"><path>a.tif</path><mask>sub/../../victim.tif</mask></tile>"
                          "<tile x=\"3\"><path>" +
                          victim +
                          "</path><mask>b-p.tif</mask></tile>"
                          "<tile x=\"4\"><path>sub/../c.tif</path><mask>c-p.tif</mask></tile>"
                          "<tile x=\"5\"><mask>d-p.tif</mask></tile>"
                          "</tiles>"));
    }
    std::string archive;
    std::string victim;
};

TEST(OrthomosaicArchive, FilesOutsideTheMosaicsFolderAreDropped) {
    ScratchDirectory dir;
    const CraftedMosaic crafted(dir);
    Orthomosaic m(crafted.archive);
    ASSERT_TRUE(m.load(ProgressCallback()));
    ASSERT_EQ(m.tiles.size(), 2u);
    EXPECT_EQ(m.tiles[0].path, dir / "project/mosaic/tile-0-0.tif");
    EXPECT_EQ(m.tiles[1].x, 4u);
    EXPECT_EQ(m.tiles[1].path, dir / "project/mosaic/c.tif");
    EXPECT_EQ(m.imageBlockPaths(), (std::vector<std::string>{dir / "project/mosaic/images0.zip"}));
    // A link inside the folder that leads out of it is out too.
    fs::create_directory_symlink(dir / "project", dir / "project/mosaic/up");
    writeArchiveWith(dir / "project/mosaic/linked.zip",
                     mosaicXml("", "<images><block path=\"up/victim.tif\"/></images>"));
    Orthomosaic linked(dir / "project/mosaic/linked.zip");
    ASSERT_TRUE(linked.load(ProgressCallback()));
    EXPECT_TRUE(linked.imageBlockPaths().empty());
}

// Each tile and mask path used to be made canonical on its own: an orthomosaic of 100,000
// tiles took 17 to 23 s to open on an idle machine. The folder is resolved once and the entries are
// checked by name (well under a second idle); the bound stays below the old cost yet holds on a
// machine loaded by a parallel test run.
TEST(OrthomosaicArchive, OpensAHundredThousandTilesInWellUnderTheOldTime) {
    ScratchDirectory dir;
    fs::create_directories(dir / "mosaic/tiles");
    constexpr int kTiles = 100000;
    std::string tiles = "<tiles>";
    for (int i = 0; i < kTiles; ++i) {
        const std::string name = "tiles/t" + std::to_string(i);
        tiles += "<tile x=\"" + std::to_string(i % 1000) + "\" y=\"" + std::to_string(i / 1000) +
                 "\"><path>" + name + ".tif</path><mask>" + name + "-p.tif</mask></tile>";
    }
    writeArchiveWith(dir / "mosaic/orthomosaic.zip",
                     mosaicXml("<dimensions><width>128000</width><height>12800</height>"
                               "<tileWidth>128</tileWidth><tileHeight>128</tileHeight>"
                               "</dimensions>",
                               tiles + "</tiles>"));
    Orthomosaic m(dir / "mosaic/orthomosaic.zip");
    const testing::ProcessorStopwatch work(testing::ProcessorTimeOf::process);
    ASSERT_TRUE(m.load(ProgressCallback()));
    const double seconds = work.seconds();
    ASSERT_EQ(m.tiles.size(), static_cast<std::size_t>(kTiles));
    EXPECT_EQ(m.tiles.back().mask, dir / "mosaic/tiles/t99999-p.tif");
#if ORB_ADDRESS_SANITIZER
    const double bound = 16.0;  // the sanitizers' checks slow every file system call
#else
    const double bound = 10.0;
#endif
    EXPECT_LT(seconds, bound) << "a generous bound, far below the old per-entry cost";
}

TEST(OrthomosaicArchive, SaveCopyAndRemovalTouchNothingOutsideTheFolder) {
    ScratchDirectory dir;
    const CraftedMosaic crafted(dir);
    auto m = std::make_shared<Orthomosaic>(crafted.archive);
    ASSERT_TRUE(m->load(ProgressCallback()));
    // A block the program itself listed outside the folder is never deleted by a save.
    m->addImageBlockPath(crafted.victim);
    m->removeOrthophotos();
    ASSERT_TRUE(m->writeArchive(crafted.archive, ProgressCallback()));
    EXPECT_EQ(slurp(crafted.victim), "precious");
    EXPECT_FALSE(fs::exists(dir / "project/mosaic/images0.zip"));  // the own block went
    EXPECT_TRUE(m->removedImageBlockPaths().empty());

    Orthomosaic again(crafted.archive);
    ASSERT_TRUE(again.load(ProgressCallback()));
    // c.tif does not exist: the copy fails, and nothing was written outside its folder.
    EXPECT_EQ(again.copyTo(dir / "copy/orthomosaic.zip", ProgressCallback()), nullptr);
    EXPECT_EQ(slurp(crafted.victim), "precious");
    EXPECT_FALSE(fs::exists(dir / "victim.tif"));
    again.tiles.pop_back();
    const auto copy = again.copyTo(dir / "copy/orthomosaic.zip", ProgressCallback());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(slurp(copy->tiles[0].path), "own tile");
    EXPECT_EQ(copy->tiles[0].path, dir / "copy/tile-0-0.tif");
    EXPECT_EQ(slurp(crafted.victim), "precious");
}

TEST(OrthomosaicArchive, RemovedBlocksGoOnlyWithASuccessfulSave) {
    ScratchDirectory dir;
    const auto m = sampleMosaic(dir / "mosaic");
    ASSERT_TRUE(m->writeArchive(dir / "mosaic/orthomosaic.zip", ProgressCallback()));
    m->removeOrthophotos();
    EXPECT_TRUE(m->patchIds().empty());
    // A save that cannot write (its folder is a file) deletes nothing and keeps the list.
    put(dir / "blocked", "a file where the folder should be");
    EXPECT_FALSE(m->writeArchive(dir / "blocked/orthomosaic.zip", ProgressCallback()));
    EXPECT_TRUE(fs::exists(dir / "mosaic/images0.zip"));
    EXPECT_EQ(m->removedImageBlockPaths().size(), 1u);
    EXPECT_TRUE(m->isModified());
    EXPECT_EQ(m->archivePath(), dir / "mosaic/orthomosaic.zip");
    ASSERT_TRUE(m->writeArchive(dir / "mosaic/orthomosaic.zip", ProgressCallback()));
    EXPECT_FALSE(fs::exists(dir / "mosaic/images0.zip"));
    EXPECT_TRUE(fs::exists(dir / "mosaic/tile-0-1.tif"));
    EXPECT_FALSE(fs::exists(dir / "mosaic/orthomosaic.zip.tmp"));
}

// The percentages a copy reports.
struct Recorder : ProgressCallback {
    void setProgress(double percent) const override { reported.push_back(percent); }
    mutable std::vector<double> reported;
};

TEST(OrthomosaicArchive, CopyToCopiesEveryFileBesideTheNewArchive) {
    ScratchDirectory dir;
    const auto m = sampleMosaic(dir / "a");
    ASSERT_TRUE(m->writeArchive(dir / "a/orthomosaic.zip", ProgressCallback()));
    Recorder progress;
    const auto copy = m->copyTo(dir / "b/orthomosaic.zip", progress);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isModified());
    EXPECT_EQ(copy->archivePath(), dir / "b/orthomosaic.zip");
    expectSameMosaic(*m, *copy);
    ASSERT_EQ(copy->tiles.size(), 2u);
    EXPECT_EQ(copy->tiles[1].mask, dir / "b/tile-2-1-p.tif");
    EXPECT_EQ(slurp(copy->tiles[1].mask), "partition 2");
    EXPECT_EQ(copy->imageBlockPaths(), (std::vector<std::string>{dir / "b/images0.zip"}));
    ASSERT_FALSE(progress.reported.empty());
    EXPECT_EQ(progress.reported.back(), 100);
    // The copy's patches are its own.
    copy->patch(12)->imageKeys.clear();
    EXPECT_EQ(m->patch(12)->imageKeys.size(), 3u);
    // Then written and read back.
    ASSERT_TRUE(copy->writeArchive(copy->archivePath(), ProgressCallback()));
    Orthomosaic back(dir / "b/orthomosaic.zip");
    ASSERT_TRUE(back.load(ProgressCallback()));
    EXPECT_EQ(back.tiles.size(), 2u);

    // Into its own folder: every file stays as it was.
    const auto same = m->copyTo(dir / "a/again.zip", ProgressCallback());
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(slurp(dir / "a/tile-0-1.tif"), "image 0");
    EXPECT_EQ(slurp(dir / "a/images0.zip"), "block bytes");

    // Two files of one name would overwrite each other: refused before anything is copied.
    m->tiles[1].mask = dir / "a/sub/tile-0-1.tif";
    put(m->tiles[1].mask, "other");
    EXPECT_EQ(m->copyTo(dir / "c/orthomosaic.zip", ProgressCallback()), nullptr);
    EXPECT_FALSE(fs::exists(dir / "c/tile-0-1.tif"));
    // A missing partition file fails the copy.
    m->tiles[1].mask = dir / "a/gone-p.tif";
    EXPECT_EQ(m->copyTo(dir / "d/orthomosaic.zip", ProgressCallback()), nullptr);
}

TEST(OrthomosaicArchive, LinkToGivesTheCopyTheSameFilesUntilItReplacesOne) {
    ScratchDirectory dir;
    const auto m = sampleMosaic(dir / "a");
    ASSERT_TRUE(m->writeArchive(dir / "a/orthomosaic.zip", ProgressCallback()));
    // A partition file that is a link (into the folder) is copied, never linked as a link.
    fs::rename(dir / "a/tile-2-1-p.tif", dir / "a/real-p.tif");
    fs::create_symlink("real-p.tif", dir / "a/tile-2-1-p.tif");
    const auto copy = m->linkTo(dir / "b/orthomosaic.zip", ProgressCallback());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isModified());
    EXPECT_EQ(copy->archivePath(), dir / "b/orthomosaic.zip");
    expectSameMosaic(*m, *copy);
    ASSERT_EQ(copy->tiles.size(), 2u);
    EXPECT_TRUE(fs::equivalent(copy->tiles[0].path, m->tiles[0].path));
    EXPECT_TRUE(fs::equivalent(copy->imageBlockPaths().at(0), dir / "a/images0.zip"));
    EXPECT_FALSE(fs::is_symlink(copy->tiles[1].mask));
    EXPECT_EQ(slurp(copy->tiles[1].mask), "partition 2");
    // A file put in place under a linked name leaves the source's file as it was.
    const std::string replacement = dir / "b/new.tif";
    put(replacement, "new image");
    fs::rename(replacement, copy->tiles[0].path);
    EXPECT_EQ(slurp(copy->tiles[0].path), "new image");
    EXPECT_EQ(slurp(m->tiles[0].path), "image 0");
}

TEST(OrthomosaicArchive, HostileNumbersStayWithinMemory) {
    ScratchDirectory dir;
    const std::string archive = dir / "hostile/orthomosaic.zip";
    writeArchiveWith(
        archive,
        mosaicXml("<dimensions><width>18446744073709551615</width><height>18446744073709551615"
                  "</height><tileWidth>1</tileWidth><tileHeight>1</tileHeight></dimensions>"
                  "<levelCount>63</levelCount><channelCount>64</channelCount>",
                  "<tiles><tile x=\"18446744073709551614\" y=\"18446744073709551614\">"
                  "<path>t.tif</path><mask>t-p.tif</mask></tile></tiles>"));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto child = [&] {
        alarm(60);
        if (!testing::capAddressSpace(std::uint64_t{64} << 20)) {
            std::_Exit(3);
        }
        try {
            Orthomosaic m(archive);
            if (!m.load(ProgressCallback())) {
                std::_Exit(4);
            }
            // Every level's geometry and a whole-raster tile test, in constant memory.
            for (int level = 0; level < m.levelCount; ++level) {
                (void)m.topLeft(level);
                (void)m.bottomRight(level);
                (void)m.resolution(level);
                (void)m.hasTiles(level, 0, 0, m.width(level), m.height(level));
            }
            const bool last = m.hasTiles(0, m.width() - 1, m.height() - 1, 1, 1);
            std::_Exit(last && m.width(62) == 4 ? 0 : 5);
        } catch (const std::bad_alloc&) {
            std::_Exit(2);
        }
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace orthomosaic_archive_test
}  // namespace orb
