// Depth maps archives: the component archive and its block archives written, checked with unzip,
// zipinfo and xmllint, and read back; archives written by hand; damaged and hostile files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/components/depth_maps.h"
#include "document/components/testing/archive_oracles.h"
#include "document/components/testing/depth_maps_test_support.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace depth_maps_archive_test {

using Entries = std::vector<std::pair<std::string, std::string>>;
using testing::depthMapOf;
using testing::depthValue;
using testing::writeBlockArchive;
using testing::writeRawArchive;
using testing::xpathOfArchive;

// Loads the archive at `path` and hands the component back either way. The check is an EXPECT
// because gtest's ASSERT macros return without a value and can't stand in a function that returns
// one, so a failed load is recorded with its path and the test goes on with an unloaded component.
std::shared_ptr<DepthMaps> loaded(const std::string& path) {
    auto maps = std::make_shared<DepthMaps>(path);
    EXPECT_TRUE(maps->load(ProgressCallback())) << path;
    return maps;
}

// The EXR bytes of a depth map holding `value`.
std::string exrBytes(float value) {
    return depthMapOf(value)->imageData;
}

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself,
// ahead of the work: inside a helper it would leave only the helper. It is a macro and not a
// function for that reason.
#define REQUIRE_ORACLES()                                 \
    if (!testing::haveArchiveOracles()) {                 \
        GTEST_SKIP() << testing::archiveOraclesMissing(); \
    }

TEST(DepthMapsArchive, AComponentWithoutBlocksWritesOnlyItsDocument) {
    REQUIRE_ORACLES();
    ScratchDirectory dir;
    const std::string path = dir / "depth_maps/depth_maps.zip";
    auto maps = std::make_shared<DepthMaps>();
    ASSERT_TRUE(maps->writeArchive(path, ProgressCallback()));
    // The whole list of entries is compared, so a stray entry or another order fails as well. Each
    // pair is an entry name and its compression method in zipinfo's notation: "defN" for deflated,
    // "stor" for stored.
    EXPECT_EQ(testing::checkedEntries(path), (Entries{{"doc.xml", "defN"}}));
    EXPECT_EQ(xpathOfArchive(path, "string(/depth_maps/@version)"), "1.2.0");
    EXPECT_EQ(xpathOfArchive(path, "count(/depth_maps/*)"), "0");
    EXPECT_EQ(maps->archivePath(), path);
    EXPECT_FALSE(maps->isModified());
    EXPECT_TRUE(loaded(path)->blocks().empty());
}

TEST(DepthMapsArchive, AFirstBlockWithoutPathLandsBesideTheComponentArchive) {
    REQUIRE_ORACLES();
    ScratchDirectory dir;
    const std::string path = dir / "f/depth_maps.zip";
    auto maps = std::make_shared<DepthMaps>();
    // Key 12 goes in before key 3 on purpose: the block archive must still list 3 first. That is
    // numeric order, neither the order of insertion nor that of the text, in which "d12" would
    // precede "d3".
    maps->setDepthMap(12, std::make_shared<DepthMap>());  // no image: an entry without extension
    maps->setDepthMap(3, depthMapOf(1.5f));
    maps->meta()->setValue("depth/filter", "mild");
    ASSERT_TRUE(maps->writeArchive(path, ProgressCallback()));

    EXPECT_EQ(testing::checkedEntries(path), (Entries{{"doc.xml", "defN"}}));
    EXPECT_EQ(xpathOfArchive(path, "string(/depth_maps/blocks/block/@path)"), "data0.zip");
    // Both depth maps share a single block: the component had none, the first setDepthMap made one
    // and the second went into it.
    EXPECT_EQ(xpathOfArchive(path, "count(/depth_maps/blocks/block)"), "1");
    EXPECT_EQ(
        xpathOfArchive(path, "string(/depth_maps/meta/property[@name='depth/filter']/@value)"),
        "mild");
    const std::string block = dir / "f/data0.zip";
    // Images are stored uncompressed under "d" plus the camera key, with the document deflated and
    // last. Key 3 has EXR bytes and gets "d3.exr"; key 12 has none and gets the bare "d12", but it
    // keeps an entry so that the key survives the round trip.
    EXPECT_EQ(testing::checkedEntries(block),
              (Entries{{"d3.exr", "stor"}, {"d12", "stor"}, {"doc.xml", "defN"}}));
    EXPECT_EQ(xpathOfArchive(block, "string(/depth_maps/depth_map[1]/@camera_id)"), "3");
    EXPECT_EQ(xpathOfArchive(block, "string(/depth_maps/depth_map[1]/@path)"), "d3.exr");
    EXPECT_EQ(xpathOfArchive(block, "string(/depth_maps/depth_map[2]/@path)"), "d12");
    // Writing also gives the block in memory its path, so a later write knows which archive is its
    // own.
    EXPECT_EQ(maps->blocks()[0]->path(), block);

    // The bytes come back unchanged, the image-less depth map without an image (it used to make
    // every lookup fail with a read error).
    const auto again = loaded(path);
    EXPECT_EQ(again->meta()->value("depth/filter"), "mild");
    EXPECT_EQ(again->depthMap(3)->imageData, maps->depthMap(3)->imageData);
    const auto empty = again->depthMap(12);
    // An image-less depth map is an object with empty data, not a null pointer. The ASSERT ends
    // the test here because the next lines dereference it.
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->imageData.empty());
    EXPECT_TRUE(empty->image().empty());
    // Copying has to get past the image-less key 12 as well and keep it among the items.
    auto copied = std::dynamic_pointer_cast<DepthMaps>(again->copy(ProgressCallback()));
    EXPECT_EQ(copied->items(), (KeySet{3, 12}));
}

// One calibration to write, with the XML children expected for it. An empty `texts` leaves only
// the round trip through the reader to be checked.
struct CalibrationCase {
    const char* what;
    Calibration calibration;
    std::vector<std::pair<std::string, std::string>> texts;  // child -> text ("" = absent)
};

// Sets the type, the image size and the focal length, and leaves the other coefficients at their
// defaults. The cases lean on that: a coefficient nobody set is expected to have no element in the
// document.
Calibration calibrationOf(Calibration::Type type, std::uint64_t w, std::uint64_t h, double f) {
    Calibration c;
    c.type = type;
    c.width = w;
    c.height = h;
    c.f = f;
    return c;
}

TEST(DepthMapsArchive, CalibrationsAreWrittenInTheFxFormAndComeBackWhole) {
    REQUIRE_ORACLES();
    std::vector<CalibrationCase> cases;
    {
        // The written form uses absolute pixels where the struct holds offsets: fx = f + b1 = 1000
        // + 2 = 1002, fy = f = 1000, cx = 4000 / 2 + 3 = 2003 and cy = 3000 / 2 - 4 = 1496. b2, p1
        // and p2 were not set, so skew, p1 and p2 must be absent.
        Calibration c = calibrationOf(Calibration::frame, 4000, 3000, 1000);
        c.b1 = 2;
        c.cx = 3;
        c.cy = -4;
        cases.push_back({"offsets",
                         c,
                         {{"fx", "1002"},
                          {"fy", "1000"},
                          {"cx", "2003"},
                          {"cy", "1496"},
                          {"skew", ""},
                          {"p1", ""},
                          {"p2", ""}}});
    }
    {
        // p1 and p2 trade names in the written form: the 0.001 held in p1 appears as the element
        // p2, and no p1 element is written because the struct's p2 was not set. b2 goes out under
        // the name skew, while k2 keeps its own.
        Calibration c = calibrationOf(Calibration::frame, 100, 80, 90);
        c.p1 = 0.001;
        c.k2 = -0.25;
        c.b2 = 0.5;
        cases.push_back({"swapped decentering",
                         c,
                         {{"p2", "0.001"}, {"p1", ""}, {"k2", "-0.25"}, {"skew", "0.5"}}});
    }
    // Every projection type comes back as itself (types without a word used to read as frame).
    const Calibration::Type types[] = {
        Calibration::ideal,       Calibration::frame,
        Calibration::fisheye,     Calibration::equisolid_fisheye,
        Calibration::spherical,   Calibration::transverse_spherical,
        Calibration::cylindrical, Calibration::transverse_cylindrical};
    // These cases come after the two above, so index 2 is `ideal` and index 9 the last type. They
    // all carry the label "type", which is why the trace below adds the index. The coefficients
    // are sums of powers of two and have exact decimal texts.
    for (Calibration::Type t : types) {
        Calibration c = calibrationOf(t, 640, 480, 500);
        c.k1 = 0.125;
        c.p3 = 0.5;
        c.s1 = -0.0625;
        cases.push_back({"type", c, {}});
    }

    ScratchDirectory dir;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const CalibrationCase& c = cases[i];
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(i));
        const std::string path = dir / ("b" + std::to_string(i) + ".zip");
        DepthMapsBlock block;
        auto d = depthMapOf(1.5f);
        d->calibration = c.calibration;
        block.setDepthMap(1, d);
        ASSERT_TRUE(block.writeTo(path, ProgressCallback()));
        (void)testing::checkedEntries(path);
        // Presence is checked by counting nodes, since the XPath string() of a missing element is
        // an empty text and would not tell absent from empty.
        for (const auto& [child, text] : c.texts) {
            const std::string base = "/depth_maps/depth_map/calibration/" + child;
            EXPECT_EQ(xpathOfArchive(path, "count(" + base + ")"), text.empty() ? "0" : "1")
                << child;
            if (!text.empty()) {
                // Compared as numbers, so that another spelling of the same value, such as 1.0e-3
                // for 0.001, passes.
                EXPECT_EQ(std::stod(xpathOfArchive(path, "string(" + base + ")")), std::stod(text))
                    << child;
            }
        }
        // A fresh block object reads the file, so the values below come from the archive and not
        // from the memory of the block that wrote it.
        auto reread = std::make_shared<DepthMapsBlock>(path);
        ASSERT_TRUE(reread->load(ProgressCallback()));
        // A reference to a member reached through a pointer does not prolong the life of the depth
        // map. `reread` therefore has to stay in scope until the last comparison.
        const Calibration& r = reread->depthMapHandle(1)->calibration;
        const Calibration& e = c.calibration;
        EXPECT_EQ(r.type, e.type);
        EXPECT_EQ(r.width, e.width);
        EXPECT_EQ(r.height, e.height);
        // The reader has to undo the sums made on writing, for example b1 = fx - fy = 1002 - 1000
        // = 2 and cy = 1496 - 1500 = -4. EXPECT_DOUBLE_EQ allows the few last-place units such
        // arithmetic may cost; type and size above must match exactly.
        EXPECT_DOUBLE_EQ(r.f, e.f);
        EXPECT_DOUBLE_EQ(r.b1, e.b1);
        EXPECT_DOUBLE_EQ(r.b2, e.b2);
        EXPECT_DOUBLE_EQ(r.cx, e.cx);
        EXPECT_DOUBLE_EQ(r.cy, e.cy);
        EXPECT_DOUBLE_EQ(r.k1, e.k1);
        EXPECT_DOUBLE_EQ(r.k2, e.k2);
        EXPECT_DOUBLE_EQ(r.p1, e.p1);
        EXPECT_DOUBLE_EQ(r.p2, e.p2);
        EXPECT_DOUBLE_EQ(r.p3, e.p3);
        EXPECT_DOUBLE_EQ(r.s1, e.s1);
    }
}

TEST(DepthMapsArchive, ABlockWrittenByHandIsReadWithWhatItCanUse) {
    ScratchDirectory dir;
    const std::string path = dir / "hand.zip";
    // The version "9.9" must not stop the reader, and one unusable element must not spoil the
    // others: each bad depth_map is passed over on its own and loading still succeeds.
    const std::string doc =
        "<?xml version=\"1.0\"?>\n<depth_maps version=\"9.9\">"
        // f form with width/height children overridden by resolution; entry name in another case
        "<depth_map camera_id=\"5\" path=\"d5.exr\"><calibration type=\"fisheye\">"
        "<width>10</width><height>20</height><resolution width=\"640\" height=\"480\"/>"
        "<f>700</f><cx>3</cx><p1>0.01</p1><b1>1.5</b1></calibration></depth_map>"
        // unusable elements
        "<depth_map path=\"d5.exr\"/>"
        "<depth_map camera_id=\"-1\" path=\"d5.exr\"/>"
        "<depth_map camera_id=\"99999999999\" path=\"d5.exr\"/>"
        "<depth_map camera_id=\"6\"/>"
        "<depth_map camera_id=\"7\" path=\"absent.exr\"/>"
        "<other camera_id=\"8\" path=\"d5.exr\"/>"
        // the largest key is a key like any other (with an entry of its own: one entry named by
        // two cameras is refused)
        "<depth_map camera_id=\"4294967295\" path=\"D6.exr\"/>"
        "</depth_maps>";
    // The entry names differ in case from the paths in the document: "d5.exr" has to find
    // "D5.EXR", and "D6.exr" has to find "d6.EXR".
    writeRawArchive(path,
                    {{"D5.EXR", exrBytes(2.25f)}, {"d6.EXR", exrBytes(2.25f)}, {"doc.xml", doc}});

    auto block = std::make_shared<DepthMapsBlock>(path);
    ASSERT_TRUE(block->load(ProgressCallback()));
    // Only two of the elements give a key. 99999999999 does not fit in 32 bits and must be
    // dropped, not wrapped: taken modulo 2^32 it would show up here as 1215752191. 4294967295 is
    // 2^32 - 1 and still fits. Camera 7 names an entry the archive does not hold, so it gives no
    // key either.
    EXPECT_EQ(block->keys(), (KeySet{5, 4294967295u}));
    const auto d = block->depthMap(5);
    EXPECT_EQ(depthValue(d), 2.25f);
    const Calibration& c = d->calibration;
    EXPECT_EQ(c.type, Calibration::fisheye);
    // The resolution element wins over the width and height children, which said 10 and 20.
    EXPECT_EQ(c.width, 640u);
    EXPECT_EQ(c.height, 480u);
    // The f form is taken over without conversion, unlike the fx form: f, p1 and b1 arrive under
    // their own names, with no swap and no subtraction.
    EXPECT_EQ(c.f, 700);
    EXPECT_EQ(c.cx, 3);  // an offset from the centre in this form
    EXPECT_EQ(c.p1, 0.01);
    EXPECT_EQ(c.b1, 1.5);
    EXPECT_EQ(depthValue(block->depthMap(4294967295u)), 2.25f);
}

// Each file fails at a different stage: no file, no doc.xml beside a valid image, an empty
// document, a foreign root element, XML with unclosed elements, and a file that has the zip
// signature but no zip structure after it. The component and the block reader must both return
// false without throwing, and must not count as loaded afterwards.
TEST(DepthMapsArchive, DamagedArchivesFailToLoadAndChangeNothing) {
    ScratchDirectory dir;
    writeRawArchive(dir / "nodoc.zip", {{"d1.exr", exrBytes(1.5f)}});
    writeRawArchive(dir / "empty.zip", {{"doc.xml", ""}});
    writeRawArchive(dir / "root.zip", {{"doc.xml", "<masks version=\"1.2.0\"/>"}});
    writeRawArchive(dir / "text.zip", {{"doc.xml", "<depth_maps><blocks>"}});
    dir.write("notzip.zip", "PK\x03\x04 this is not an archive");
    for (const char* name :
         {"missing.zip", "nodoc.zip", "empty.zip", "root.zip", "text.zip", "notzip.zip"}) {
        SCOPED_TRACE(name);
        auto maps = std::make_shared<DepthMaps>(dir / name);
        EXPECT_FALSE(maps->load(ProgressCallback()));
        EXPECT_FALSE(maps->isLoaded());
        auto block = std::make_shared<DepthMapsBlock>(dir / name);
        EXPECT_FALSE(block->load(ProgressCallback()));
        EXPECT_FALSE(block->isLoaded());
    }
}

TEST(DepthMapsArchive, BlockPathsAreResolvedBesideTheArchiveAndAbsoluteOnesIgnored) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "f");
    std::filesystem::create_directories(dir / "node");
    // The two archives hold different keys, so the items found later show which of them were
    // followed.
    writeBlockArchive(dir / "f/data0.zip", {{1, 1.5f}});
    writeBlockArchive(dir / "node/n.zip", {{2, 2.5f}});
    const std::string doc =
        "<depth_maps version=\"1.2.0\"><blocks>"
        "<block path=\"data0.zip\"/><block path=\"\"/><block/>"
        "<block path=\"" +
        (dir / "node/n.zip") +
        "\"/>"
        "<block path=\"../node/n.zip\"/></blocks>"
        "<meta><property name=\"a\" value=\"1\"/><property name=\"\" value=\"x\"/>"
        "<property name=\"empty\" value=\"\"/></meta></depth_maps>";
    writeRawArchive(dir / "f/depth_maps.zip", {{"doc.xml", doc}});
    const auto maps = loaded(dir / "f/depth_maps.zip");
    const auto blocks = maps->blocks();
    // Of the five block elements, only "data0.zip" and "../node/n.zip" count. The empty path, the
    // missing one and the absolute one add no block. The absolute path names the same file as the
    // last one, so following it would show as a third block.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(maps->items(), (KeySet{1, 2}));
    // The property without a name is dropped and the one with an empty value is kept, which leaves
    // "a" and "empty".
    EXPECT_EQ(maps->meta()->size(), 2u);
    EXPECT_EQ(maps->meta()->value("a"), "1");
    EXPECT_TRUE(maps->meta()->contains("empty"));
}

// Depth maps saved by earlier versions of this program hold their filter mode as
// "depth/filter_mode", which nothing reads: read, it is the current key, unless that key stands
// beside it; whatever else the archive holds stays as it is. A copy saved elsewhere writes what
// was read.
TEST(DepthMapsArchive, TheEarlierFilterModeKeyIsReadAsTheCurrentOne) {
    REQUIRE_ORACLES();
    using Map = MetaData::Map;
    // `stored` is what the archive's meta element holds, `read` what the component must show after
    // loading and what a saved copy must contain.
    struct Case {
        const char* what;
        Map stored;
        Map read;
    };
    const Case kCases[] = {
        {"the earlier key alone",
         {{"depth/depth_downscale", "2"}, {"depth/duration", "4.5"}, {"depth/filter_mode", "0"}},
         {{"depth/depth_downscale", "2"},
          {"depth/depth_filter_mode", "0"},
          {"depth/duration", "4.5"}}},
        {"beside the current key",
         {{"depth/depth_filter_mode", "3"}, {"depth/filter_mode", "1"}},
         {{"depth/depth_filter_mode", "3"}, {"depth/filter_mode", "1"}}},
        {"the current key alone",
         {{"depth/depth_filter_mode", "1"}},
         {{"depth/depth_filter_mode", "1"}}},
        {"another group's key of that name",
         {{"dense_cloud/filter_mode", "2"}},
         {{"dense_cloud/filter_mode", "2"}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory dir;
        std::string doc = "<depth_maps version=\"1.2.0\"><meta>";
        for (const auto& [name, value] : c.stored) {
            doc += "<property name=\"" + name + "\" value=\"" + value + "\"/>";
        }
        doc += "</meta></depth_maps>";
        std::filesystem::create_directories(dir / "f");
        writeRawArchive(dir / "f/depth_maps.zip", {{"doc.xml", doc}});
        const auto maps = loaded(dir / "f/depth_maps.zip");
        // The whole map is compared, so in the first case the earlier key must be gone, not merely
        // joined by the current one.
        EXPECT_EQ(Map(maps->meta()->begin(), maps->meta()->end()), c.read);
        // Renaming the key while reading is not an edit: a component that has just been opened
        // must not ask to be saved.
        EXPECT_FALSE(maps->isModified());
        const std::string copy = dir / "g/depth_maps.zip";
        ASSERT_TRUE(maps->save(copy, ProgressCallback()));
        for (const auto& [name, value] : c.read) {
            EXPECT_EQ(xpathOfArchive(
                          copy, "string(/depth_maps/meta/property[@name='" + name + "']/@value)"),
                      value)
                << name;
        }
        // Together with the loop above this makes the match complete: each expected property is
        // there, and the equal count leaves no room for others, such as the earlier key beside its
        // replacement.
        EXPECT_EQ(xpathOfArchive(copy, "count(/depth_maps/meta/property)"),
                  std::to_string(c.read.size()));
    }
}

// A chunk with one frame whose archive lies at `root`/chunk.zip, outside any document, so that
// the chunk's folder `root` is the project folder confining the frame's components. The chunk
// holds its frames; the caller keeps it alive while the frame is used.
std::shared_ptr<Chunk> chunkIn(const std::string& root) {
    auto chunk = Chunk::create();
    chunk->setPath(root + "/chunk.zip");
    chunk->addFrame()->setPath(root + "/0/frame.zip");
    return chunk;
}

// Installs the component in the chunk's frame as the project reader does: its folder belongs to
// the project, and the frame must not delete it as one it made itself.
void attach(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<DepthMaps>& maps) {
    const auto frame = chunk->frameAt(0);
    frame->setDepthMaps(maps);
    frame->forgetFolders();
}

TEST(DepthMapsArchive, BlockPathsOfAFrameComponentStayInsideTheProject) {
    ScratchDirectory dir;
    // The chunk's folder p.files/0 is the project folder here, and frame 0 keeps its component in
    // p.files/0/0/depth_maps. Two steps up from there is still inside the project; three steps up,
    // p.files, is already outside.
    const std::string root = dir / "p.files/0";
    const std::string folder = root + "/0/depth_maps";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(root + "/1/depth_maps");
    std::filesystem::create_directories(dir / "p.files/DECOY");
    std::filesystem::create_directories(dir / "DECOY/0/0/depth_maps");
    // Each real archive holds a key of its own, 1 to 5, so the items of the component tell exactly
    // which file was opened, also when it was reached through a link.
    writeBlockArchive(folder + "/data0.zip", {{1, 1.5f}});
    writeBlockArchive(root + "/1/depth_maps/data0.zip", {{2, 2.5f}});
    writeBlockArchive(dir / "p.files/DECOY/data0.zip", {{3, 3.5f}});
    writeBlockArchive(dir / "DECOY/0/0/depth_maps/data0.zip", {{4, 4.5f}});
    writeBlockArchive(dir / "outside.zip", {{5, 5.5f}});
    // One link leads out of the project and one stays within it. Their own paths both lie inside,
    // so the text of the path cannot decide; the target of the link must.
    std::filesystem::create_symlink(dir / "outside.zip", folder + "/data1.zip");
    std::filesystem::create_symlink(root + "/1/depth_maps/data0.zip", folder + "/data2.zip");
    // Kept to show at the end that neither loading nor saving wrote through the link into the file
    // outside.
    const std::string outsideBytes = slurp(dir / "outside.zip");
    struct Case {
        const char* path;
        KeySet keys;  // what the block gives when followed; empty when refused
    };
    const Case kCases[] = {
        {"data0.zip", {1}},
        {"../../1/depth_maps/data0.zip", {2}},  // another frame's folder: still the project
        {"data2.zip", {2}},                     // a link that stays inside
        {"../../../DECOY/data0.zip", {}},       // one step above the project folder
        {"../../../../DECOY/0/0/depth_maps/data0.zip", {}},
        {"data1.zip", {}},  // a link to a file outside
        {"sub/../../../../DECOY/data0.zip", {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        const std::string archive = folder + "/depth_maps.zip";
        // The archive is overwritten for each case, and the last one stays for the check after the
        // loop. Its path "sub/../../../../DECOY/data0.zip" comes down to p.files/DECOY/data0.zip,
        // the archive with key 3, although no folder "sub" exists.
        writeRawArchive(archive, {{"doc.xml", std::string("<depth_maps version=\"1.2.0\"><blocks>"
                                                          "<block path=\"") +
                                                  c.path + "\"/></blocks></depth_maps>"}});
        // The chunk is made anew for each case and held until the end of the iteration, because it
        // keeps the frame alive. The component is attached before it loads, so that the project
        // folder is known when the block paths are judged.
        const auto chunk = chunkIn(root);
        auto maps = std::make_shared<DepthMaps>(archive);
        attach(chunk, maps);
        ASSERT_TRUE(maps->load(ProgressCallback()));
        // A refused block is left out altogether, while the load itself still succeeds: the list
        // is empty rather than holding a block that cannot be read.
        EXPECT_EQ(maps->blocks().size(), c.keys.empty() ? 0u : 1u);
        EXPECT_EQ(maps->items(), c.keys);
        // A Save As copy carries only what was followed.
        const std::string copyPath = dir / "copy/depth_maps/depth_maps.zip";
        std::filesystem::create_directories(dir / "copy");
        ASSERT_NE(maps->save(copyPath, ProgressCallback()), nullptr);
        EXPECT_EQ(loaded(copyPath)->items(), c.keys);
        // Clears the copy so that the next case cannot find blocks saved by this one.
        std::filesystem::remove_all(dir / "copy");
    }
    // Without a frame there is no project: only absolute paths are refused, as before.
    EXPECT_EQ(loaded(folder + "/depth_maps.zip")->items(), (KeySet{3}));
    EXPECT_EQ(slurp(dir / "outside.zip"), outsideBytes);
}

TEST(DepthMapsArchive, ABlockOutsideTheProjectIsWrittenIntoIt) {
    ScratchDirectory dir;
    const std::string root = dir / "p.files/0";
    std::filesystem::create_directories(dir / "node");
    std::filesystem::create_directories(root + "/0");
    writeBlockArchive(dir / "node/data0.zip", {{2, 2.5f}});
    const std::string foreign = slurp(dir / "node/data0.zip");
    const auto chunk = chunkIn(root);
    auto maps = std::make_shared<DepthMaps>();
    attach(chunk, maps);
    // The block is added by its absolute path and nothing in it is changed, so only its place
    // outside the project can cause it to be written.
    maps->addBlock(dir / "node/data0.zip");
    const std::string path = root + "/0/depth_maps/depth_maps.zip";
    // Unchanged, but where reading the component back would not follow it: copied in.
    ASSERT_TRUE(maps->writeArchive(path, ProgressCallback()));
    // The block in memory now points at the copy inside the project, and the archive it came from
    // keeps its bytes.
    EXPECT_EQ(maps->blocks()[0]->path(), root + "/0/depth_maps/data0.zip");
    EXPECT_EQ(slurp(dir / "node/data0.zip"), foreign);
    // Read back through a frame of its own, with the same project folder in force: the value
    // arrives only if the document names a block inside the project.
    auto reread = std::make_shared<DepthMaps>(path);
    const auto other = chunkIn(root);
    attach(other, reread);
    EXPECT_EQ(depthValue(reread->depthMap(2)), 2.5f);
}

TEST(DepthMapsArchive, WritingAgainWithoutChangesRewritesNothing) {
    ScratchDirectory dir;
    const std::string path = dir / "f/depth_maps.zip";
    auto maps = std::make_shared<DepthMaps>();
    maps->setDepthMap(1, depthMapOf(1.5f));
    ASSERT_TRUE(maps->writeArchive(path, ProgressCallback()));
    // Taken after the first write and compared after the later ones. Equal identities mean that
    // the file was left alone, which comparing contents could not show.
    const auto component = testing::fileIdentity(path);
    const auto block = testing::fileIdentity(dir / "f/data0.zip");
    ASSERT_TRUE(maps->writeArchive(path, ProgressCallback()));
    // A reopened component has to be as quiet as the one that wrote the archive, even after a
    // depth map has been read from its block.
    auto reopened = loaded(path);
    (void)reopened->depthMap(1);
    ASSERT_TRUE(reopened->writeArchive(path, ProgressCallback()));
    EXPECT_EQ(testing::fileIdentity(path), component);
    EXPECT_EQ(testing::fileIdentity(dir / "f/data0.zip"), block);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    // A change to one depth map rewrites its block, not the component archive.
    reopened->setDepthMap(2, depthMapOf(2.5f));
    ASSERT_TRUE(reopened->writeArchive(path, ProgressCallback()));
    // The component's document lists blocks, not depth maps. Key 2 joins key 1 in data0.zip, whose
    // path stays the same, so there is nothing new to write in the component archive.
    EXPECT_EQ(testing::fileIdentity(path), component);
    EXPECT_NE(testing::fileIdentity(dir / "f/data0.zip"), block);
    EXPECT_EQ(loaded(path)->items(), (KeySet{1, 2}));
}

TEST(DepthMapsArchive, SaveWritesEveryBlockBesideTheTargetAndLeavesTheSourceAlone) {
    REQUIRE_ORACLES();
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "a");
    writeBlockArchive(dir / "a/data0.zip", {{1, 1.5f}});
    // The source has one block that came from a/data0.zip and was then changed in memory: it holds
    // keys 1 and 3, while the file on disk still holds only key 1. Saving must therefore write the
    // block as it is in memory, not copy its file.
    auto source = std::make_shared<DepthMaps>();
    source->addBlock(dir / "a/data0.zip");
    source->setDepthMap(3, depthMapOf(3.5f));  // into the first block
    source->meta()->setValue("k", "v");
    // The same depth maps in a block without a path, followed by the source's block.
    auto withPathless = std::dynamic_pointer_cast<DepthMaps>(source->copy(ProgressCallback()));
    withPathless->addBlock(dir / "a/data0.zip");

    const std::string target = dir / "s/depth_maps.zip";
    auto saved = std::dynamic_pointer_cast<DepthMaps>(source->save(target, ProgressCallback()));
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->archivePath(), target);
    EXPECT_FALSE(saved->isModified());
    EXPECT_EQ(xpathOfArchive(target, "string(/depth_maps/blocks/block/@path)"), "data0.zip");
    (void)testing::checkedEntries(dir / "s/data0.zip");
    const auto reread = loaded(target);
    EXPECT_EQ(reread->items(), (KeySet{1, 3}));
    EXPECT_EQ(depthValue(reread->depthMap(3)), 3.5f);
    EXPECT_EQ(reread->meta()->value("k"), "v");
    // The source keeps its block, its path (none) and its modified flag.
    EXPECT_EQ(source->blocks()[0]->path(), dir / "a/data0.zip");
    // save writes a separate component, so the source's own change is still unsaved and must go on
    // saying so.
    EXPECT_TRUE(source->blocks()[0]->isModified());
    EXPECT_EQ(source->archivePath(), "");

    // A block without a path is saved as data<j>.zip.
    const std::string target2 = dir / "t/depth_maps.zip";
    ASSERT_NE(withPathless->save(target2, ProgressCallback()), nullptr);
    const auto reread2 = loaded(target2);
    EXPECT_EQ(xpathOfArchive(target2, "string(/depth_maps/blocks/block[1]/@path)"), "data0.zip");
    // The block without a path takes data0.zip, the name the second block's archive also has. Both
    // must still be listed, so the second needs another name.
    EXPECT_EQ(xpathOfArchive(target2, "count(/depth_maps/blocks/block)"), "2");
    EXPECT_EQ(reread2->items(), (KeySet{1, 3}));

    // An empty target path gives a copy in memory.
    auto inMemory = std::dynamic_pointer_cast<DepthMaps>(source->save("", ProgressCallback()));
    ASSERT_NE(inMemory, nullptr);
    EXPECT_EQ(inMemory->archivePath(), "");
}

TEST(DepthMapsArchive, SavedBlocksOfTheSameFileNameGetArchivesOfTheirOwn) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    writeBlockArchive(dir / "a/data0.zip", {{1, 1.5f}});
    // Key 1 is in both archives with different values, 1.5 and 9.0, so a lookup shows which block
    // answered and whether one file replaced the other.
    writeBlockArchive(dir / "b/data0.zip", {{2, 2.5f}, {1, 9.0f}});
    auto source = std::make_shared<DepthMaps>();
    source->addBlock(dir / "a/data0.zip");
    source->addBlock(dir / "b/data0.zip");
    const std::string target = dir / "s/depth_maps.zip";
    ASSERT_NE(source->save(target, ProgressCallback()), nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir / "s/data0.zip"));
    EXPECT_TRUE(std::filesystem::exists(dir / "s/data1.zip"));
    const auto reread = loaded(target);
    ASSERT_EQ(reread->blocks().size(), 2u);
    EXPECT_EQ(depthValue(reread->depthMap(1)), 1.5f);  // the first block still answers first
    EXPECT_EQ(depthValue(reread->depthMap(2)), 2.5f);
    EXPECT_EQ(depthValue(reread->blocks()[1]->depthMap(1)), 9.0f);

    // Saving into the blocks' own folder never replaces one block's archive by another's.
    ASSERT_NE(reread->save(dir / "s/other.zip", ProgressCallback()), nullptr);
    const auto again = loaded(dir / "s/other.zip");
    EXPECT_EQ(depthValue(again->depthMap(2)), 2.5f);
    EXPECT_EQ(depthValue(again->blocks()[1]->depthMap(1)), 9.0f);
    EXPECT_EQ(depthValue(reread->blocks()[1]->depthMap(1)), 9.0f);
}

TEST(DepthMapsArchive, ANewBlockArchiveNeverReplacesThatOfAnotherBlock) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "f");
    writeBlockArchive(dir / "f/data0.zip", {{2, 2.5f}});
    auto maps = std::make_shared<DepthMaps>();
    // Order matters: this makes the block without a path the first one, so it is the first to want
    // a name while data0.zip already belongs to the block added next. It has to move on to
    // data1.zip.
    maps->setDepthMap(1, depthMapOf(1.5f));  // first block, no path yet
    maps->addBlock(dir / "f/data0.zip");
    ASSERT_TRUE(maps->writeArchive(dir / "f/depth_maps.zip", ProgressCallback()));
    EXPECT_EQ(maps->blocks()[0]->path(), dir / "f/data1.zip");
    const auto reread = loaded(dir / "f/depth_maps.zip");
    EXPECT_EQ(depthValue(reread->depthMap(1)), 1.5f);
    EXPECT_EQ(depthValue(reread->depthMap(2)), 2.5f);
}

TEST(DepthMapsArchive, AChangedBlockOutsideTheFolderIsWrittenInsideIt) {
    ScratchDirectory dir;
    std::filesystem::create_directories(dir / "node");
    writeBlockArchive(dir / "node/data0.zip", {{2, 2.5f}});
    const std::string foreign = slurp(dir / "node/data0.zip");
    auto maps = std::make_shared<DepthMaps>();
    // No frame is involved here, so there is no project folder to confine the block, and an
    // unchanged one may stay in its foreign folder.
    maps->addBlock(dir / "node/data0.zip");
    const std::string path = dir / "f/depth_maps.zip";
    // Unchanged, the block stays where it is and is referred to from there.
    ASSERT_TRUE(maps->writeArchive(path, ProgressCallback()));
    EXPECT_EQ(maps->blocks()[0]->path(), dir / "node/data0.zip");
    EXPECT_EQ(loaded(path)->items(), (KeySet{2}));

    // The depth map goes into the first block, which is the foreign one. Now changed, the block is
    // written whole, keys 1 and 2, to f/data0.zip, and the archive it was read from is not
    // touched.
    maps->setDepthMap(1, depthMapOf(1.5f));
    ASSERT_TRUE(maps->writeArchive(path, ProgressCallback()));
    EXPECT_EQ(slurp(dir / "node/data0.zip"), foreign);
    EXPECT_EQ(maps->blocks()[0]->path(), dir / "f/data0.zip");
    const auto reread = loaded(path);
    EXPECT_EQ(depthValue(reread->depthMap(1)), 1.5f);
    EXPECT_EQ(depthValue(reread->depthMap(2)), 2.5f);
}

TEST(DepthMapsArchive, AFailedWriteKeepsPathAndFlags) {
    ScratchDirectory dir;
    dir.write("file", "x");
    auto maps = std::make_shared<DepthMaps>();
    maps->setDepthMap(1, depthMapOf(1.5f));
    // The folder of the target is a file: nothing can be created there.
    EXPECT_FALSE(maps->writeArchive(dir / "file/depth_maps.zip", ProgressCallback()));
    // Path and flags may change only once the write has succeeded. Were they updated earlier, the
    // component would pass for saved and the next write could skip the depth map that never
    // reached the disk.
    EXPECT_EQ(maps->archivePath(), "");
    EXPECT_TRUE(maps->isModified());
    EXPECT_EQ(maps->blocks()[0]->path(), "");
    EXPECT_TRUE(maps->blocks()[0]->isModified());
    // save reports the same failure with a null pointer, where writeArchive returns false.
    EXPECT_EQ(maps->save(dir / "file/s.zip", ProgressCallback()), nullptr);
}

}  // namespace depth_maps_archive_test

}  // namespace orb
