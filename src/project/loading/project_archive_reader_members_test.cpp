#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "document/components/depth_maps.h"
#include "document/components/masks.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/components/texture.h"
#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/frame.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/project_archive_reader.h"
#include "project/loading/testing/orz_test_archive.h"

namespace orb {
namespace project_archive_reader_members_test {

using orz_test::buildOrz;
using orz_test::loadOrz;
using orz_test::loadOrzBytes;

// One frame with two cameras whose masks, thumbnails, depth maps and tie points are members.
constexpr const char* kMembersDocument = R"xml(<document version="1.2.0">
  <chunks>
    <chunk id="0">
      <cameras><camera id="0" label="a"/><camera id="1" label="b"/></cameras>
      <frames>
        <frame id="0">
          <cameras>
            <camera camera_id="0"><mask path="masks/a.png"/><thumbnail path="thumbs/a.jpg"/></camera>
          </cameras>
          <masks><mask camera_id="1" path="masks/missing.png"/></masks>
          <thumbnails><thumbnail camera_id="1" path="thumbs/b.jpg"/></thumbnails>
          <depth_maps>
            <depth_map camera_id="0" path="depth/a.exr">
              <calibration type="frame"><resolution width="40" height="30"/><f>33</f></calibration>
            </depth_map>
            <depth_map camera_id="1" path="depth/missing.exr"/>
            <meta><property name="depth/depth_downscale" value="2"/></meta>
          </depth_maps>
          <point_cloud>
            <tracks path="tie/tracks.ply"/>
            <points path="tie/points.ply"/>
            <projections camera_id="1" path="tie/p1.ply"/>
            <meta><property name="match/count" value="7"/></meta>
          </point_cloud>
        </frame>
      </frames>
    </chunk>
  </chunks>
</document>
)xml";

// ASCII PLY members written by hand (an independent form from the binary writers).
const std::string kTracksPly =
    "ply\nformat ascii 1.0\nelement vertex 2\nproperty uchar red\nproperty uchar green\n"
    "property uchar blue\nend_header\n255 0 0\n0 128 255\n";
const std::string kPointsPly =
    "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
    "property float z\nproperty uint id\nend_header\n1.5 2.5 -3 1\n";
const std::string kProjectionsPly =
    "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
    "property int id\nend_header\n10 20 0\n30.5 40 1\n";

// Bytes that stand for encoded images: the loader keeps them as stored, undecoded.
const std::string kMaskBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "mask-a";
const std::string kThumbA = "\xff\xd8\xff thumbnail a";
const std::string kThumbB = "\xff\xd8\xff thumbnail b";
const std::string kDepthBytes = std::string("v/1\x01", 4) + "depth a";

std::vector<std::pair<std::string, std::string>> allMembers() {
    return {{"masks/a.png", kMaskBytes},    {"thumbs/a.jpg", kThumbA},
            {"thumbs/b.jpg", kThumbB},      {"depth/a.exr", kDepthBytes},
            {"tie/tracks.ply", kTracksPly}, {"tie/points.ply", kPointsPly},
            {"tie/p1.ply", kProjectionsPly}};
}

// Records every progress value.
class RecordingProgress : public ProgressCallback {
  public:
    void setProgress(double percent) const override { values.push_back(percent); }
    mutable std::vector<double> values;
};

TEST(ProjectArchiveMembers, AttachesMembersAsStoredAndSkipsAbsentOnes) {
    OrzTestDocument doc;
    RecordingProgress progress;
    ASSERT_EQ(loadOrzBytes(buildOrz(kMembersDocument, allMembers()), doc, progress), "");
    ASSERT_EQ(doc.chunks.size(), 1u);
    const auto frame = doc.chunks[0]->frameAt(0);
    const auto a = frame->cameraByKey(0);
    const auto b = frame->cameraByKey(1);

    const auto masks = frame->masks();
    ASSERT_TRUE(masks);
    ASSERT_TRUE(masks->mask(0, 0));
    EXPECT_EQ(masks->mask(0, 0)->data, kMaskBytes);
    EXPECT_FALSE(masks->mask(1, 0));  // its member is absent
    EXPECT_FALSE(a->notificationsBlocked());

    const auto thumbnails = frame->thumbnails();
    ASSERT_TRUE(thumbnails);
    ASSERT_TRUE(thumbnails->thumbnail(0, 0));
    EXPECT_EQ(thumbnails->thumbnail(0, 0)->data, kThumbA);
    EXPECT_EQ(thumbnails->thumbnail(1, 0)->data, kThumbB);

    const auto depth = frame->depthMaps();
    ASSERT_TRUE(depth);
    const auto map = depth->depthMap(0);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->imageData, kDepthBytes);
    EXPECT_EQ(map->calibration.width, 40u);
    EXPECT_EQ(map->calibration.f, 33);
    ASSERT_TRUE(depth->depthMap(1));
    EXPECT_TRUE(depth->depthMap(1)->imageData.empty());
    EXPECT_EQ(depth->meta()->value("depth/depth_downscale"), "2");

    const auto cloud = frame->pointCloud();
    ASSERT_TRUE(cloud);
    const auto tracks = cloud->tracks();
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->elements.size(), 2u);
    EXPECT_EQ(tracks->elements[1].color[1], 128);
    EXPECT_EQ(tracks->elements[1].color[2], 255);
    const auto points = cloud->points();
    ASSERT_TRUE(points);
    ASSERT_EQ(points->elements.size(), 1u);
    EXPECT_EQ(points->elements[0].coord[2], -3.0f);
    EXPECT_EQ(points->elements[0].track_id, 1u);
    const auto projections = cloud->projections(1, 0);
    ASSERT_TRUE(projections);
    ASSERT_EQ(projections->elements.size(), 2u);
    EXPECT_EQ(projections->elements[1].coord[0], 30.5f);
    EXPECT_EQ(cloud->meta()->value("match/count"), "7");

    // Progress moves forward only and ends at 100.
    ASSERT_FALSE(progress.values.empty());
    for (std::size_t i = 1; i < progress.values.size(); ++i) {
        EXPECT_LE(progress.values[i - 1], progress.values[i]);
    }
    EXPECT_EQ(progress.values.back(), 100);
}

// Binary tie point members as the writers make them, of more records than one read block holds,
// so that a list grown while reading ends with room to spare.
struct LargeTiePointMembers {
    static constexpr std::size_t kCount = 20000;
    std::vector<std::pair<std::string, std::string>> members;

    LargeTiePointMembers() {
        PointCloud::Tracks tracks;
        PointCloud::Points points;
        PointCloud::Projections projections;
        for (std::size_t i = 0; i < kCount; ++i) {
            const auto id = static_cast<std::uint32_t>(i);
            PointCloud::Track track;
            track.color[0] = static_cast<std::uint8_t>(i);
            tracks.elements.push_back(track);
            PointCloud::Point point;
            point.coord[0] = static_cast<float>(i) * 0.5f;
            point.flags = PointCloud::Point::kValid;
            point.track_id = id;
            points.elements.push_back(point);
            PointCloud::Projection projection;
            projection.coord[1] = static_cast<float>(i) + 0.25f;
            projection.track_id = id;
            projections.elements.push_back(projection);
        }
        std::ostringstream t, p, q;
        EXPECT_TRUE(PointCloud::Tracks::writePly(&tracks, ProgressCallback(), t));
        EXPECT_TRUE(PointCloud::Points::writePly(&points, ProgressCallback(), p));
        EXPECT_TRUE(PointCloud::Projections::writePly(&projections, q));
        members = {
            {"tie/tracks.ply", t.str()}, {"tie/points.ply", p.str()}, {"tie/p1.ply", q.str()}};
    }
};

// A stored tie point member lies whole in the file, so its records get their room at once (no
// list grown past its records); a compressed one reads the same records.
TEST(ProjectArchiveMembers, ReadsStoredTiePointMembersIntoRoomMadeAtOnce) {
    const LargeTiePointMembers large;
    std::vector<std::shared_ptr<PointCloud>> clouds;
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "deflated" : "stored");
        OrzTestDocument doc;
        ASSERT_EQ(loadOrzBytes(buildOrz(kMembersDocument, large.members, compress), doc), "");
        const auto cloud = doc.chunks.at(0)->frameAt(0)->pointCloud();
        ASSERT_TRUE(cloud);
        ASSERT_TRUE(cloud->tracks() && cloud->points() && cloud->projections(1, 0));
        const auto& tracks = cloud->tracks()->elements;
        const auto& points = cloud->points()->elements;
        const auto& projections = cloud->projections(1, 0)->elements;
        ASSERT_EQ(tracks.size(), LargeTiePointMembers::kCount);
        ASSERT_EQ(points.size(), LargeTiePointMembers::kCount);
        ASSERT_EQ(projections.size(), LargeTiePointMembers::kCount);
        EXPECT_EQ(tracks.back().color[0],
                  static_cast<std::uint8_t>(LargeTiePointMembers::kCount - 1));
        EXPECT_EQ(points.back().coord[0], 9999.5f);
        EXPECT_EQ(projections.back().coord[1], 19999.25f);
        EXPECT_EQ(projections.back().track_id, LargeTiePointMembers::kCount - 1);
        if (!compress) {
            EXPECT_EQ(tracks.capacity(), tracks.size());
            EXPECT_EQ(points.capacity(), points.size());
            EXPECT_EQ(projections.capacity(), projections.size());
        }
        clouds.push_back(cloud);
    }
    // Stored and deflated members give the same records, byte for byte.
    const auto sameBytes = [](const auto& a, const auto& b) {
        return a.size() == b.size() &&
               std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
    };
    EXPECT_TRUE(sameBytes(clouds[0]->tracks()->elements, clouds[1]->tracks()->elements));
    EXPECT_TRUE(sameBytes(clouds[0]->points()->elements, clouds[1]->points()->elements));
    EXPECT_TRUE(
        sameBytes(clouds[0]->projections(1, 0)->elements, clouds[1]->projections(1, 0)->elements));
}

// Encoded image members are kept as stored; a stored one is read into room made at once, however
// large, and a deflated one gives the same bytes.
TEST(ProjectArchiveMembers, ReadsStoredImageMembersIntoRoomMadeAtOnce) {
    std::string large(3u << 20, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>((i * 7) >> 3);
    }
    auto members = allMembers();
    for (auto& [name, bytes] : members) {
        if (name == "depth/a.exr") {
            bytes = large;
        }
    }
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "deflated" : "stored");
        OrzTestDocument doc;
        ASSERT_EQ(loadOrzBytes(buildOrz(kMembersDocument, members, compress), doc), "");
        const auto depth = doc.chunks.at(0)->frameAt(0)->depthMaps();
        ASSERT_TRUE(depth && depth->depthMap(0));
        const std::string& stored = depth->depthMap(0)->imageData;
        EXPECT_TRUE(stored == large);
        if (!compress) {
            EXPECT_EQ(stored.capacity(), stored.size());
        }
    }
}

// A member that is present but damaged ends the load: nothing is left empty or zero-filled.
TEST(ProjectArchiveMembers, RefusesDamagedMembers) {
    struct Case {
        const char* member;
        std::string bytes;
        const char* message;
    };
    const Case kCases[] = {
        {"masks/a.png", kMaskBytes, "Can't load masks"},
        {"thumbs/a.jpg", kThumbA, "Can't load thumbnails"},
        {"depth/a.exr", kDepthBytes, "Can't load depth maps"},
        {"tie/tracks.ply", kTracksPly,
         "Can't load point tracks: tie/tracks.ply: its bytes in the archive are damaged (they do "
         "not match their CRC-32, or their compressed data break off)"},
        {"tie/points.ply", kPointsPly,
         "Can't load tie points: tie/points.ply: its bytes in the archive are damaged (they do "
         "not match their CRC-32, or their compressed data break off)"},
        {"tie/p1.ply", kProjectionsPly,
         "Can't load tie point projections: tie/p1.ply: its bytes in the archive are damaged "
         "(they do not match their CRC-32, or their compressed data break off)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.member);
        // Stored members; the member's last byte changed so that its CRC no longer matches.
        std::string bytes = buildOrz(kMembersDocument, allMembers(), false);
        const std::size_t at = bytes.find(c.bytes);
        ASSERT_NE(at, std::string::npos);
        bytes[at + c.bytes.size() - 1] ^= 0x20;
        OrzTestDocument doc;
        EXPECT_EQ(loadOrzBytes(bytes, doc), c.message);
    }
}

// A tie point PLY that ends before its last record is refused, not padded, saying what it
// declares and what its bytes hold.
TEST(ProjectArchiveMembers, RefusesTruncatedTiePointMembers) {
    auto members = allMembers();
    for (auto& [name, bytes] : members) {
        if (name == "tie/points.ply") {
            bytes =
                "ply\nformat binary_little_endian 1.0\nelement vertex 1000000000\n"
                "property float x\nproperty float y\nproperty float z\nproperty uint id\n"
                "end_header\n" +
                std::string(16, '\0');
        }
    }
    OrzTestDocument doc;
    EXPECT_EQ(loadOrz(kMembersDocument, doc, members),
              "Can't load tie points: tie/points.ply: the element \"vertex\" declares 1000000000 "
              "items of at least 16 bytes, more than the 16 bytes of data hold (1)");
}

// A binary little-endian PLY triangle written byte by byte: vertices (0,0,0), (1,0,0), (0,2,0).
std::string trianglePly() {
    std::string s =
        "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
        "property float y\nproperty float z\nelement face 1\n"
        "property list uchar uint vertex_indices\nend_header\n";
    const float v[9] = {0, 0, 0, 1, 0, 0, 0, 2, 0};
    s.append(reinterpret_cast<const char*>(v), sizeof v);
    s.push_back(3);
    const std::uint32_t f[3] = {0, 1, 2};
    s.append(reinterpret_cast<const char*>(f), sizeof f);
    return s;
}

// Loads the archive from a file (models are read from the project file).
std::string loadOrzFile(const std::string& bytes, OrzTestDocument& document) {
    ScratchDirectory scratch;
    const std::string path = scratch.write("project.orz", bytes);
    ProjectArchiveReader reader(document);
    try {
        reader.load(path, ProgressCallback());
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

TEST(ProjectArchiveMembers, ReadsModelsOfFramesOfChunkListsAndOfTheDocument) {
    const char* xml = R"xml(<document version="1.0.0">
      <chunk label="A">
        <model>
          <frame><mesh path="m0.ply"/><texture id="3" path="t.jpg"/>
            <meta><property name="model/resolution" value="0.5"/></meta></frame>
          <frame/>
          <frame><mesh path="m2.ply"/></frame>
        </model>
      </chunk>
      <model><mesh path="doc.ply"/></model>
    </document>)xml";
    const std::string ply = trianglePly();
    OrzTestDocument doc;
    ASSERT_EQ(
        loadOrzFile(
            buildOrz(xml,
                     {{"m0.ply", ply}, {"t.jpg", "jpeg bytes"}, {"m2.ply", ply}, {"doc.ply", ply}}),
            doc),
        "");
    ASSERT_EQ(doc.chunks.size(), 2u);
    const auto chunk = doc.chunks[0];
    ASSERT_EQ(chunk->frameCount(), 3u);
    const auto m0 = chunk->frameAt(0)->model();
    ASSERT_TRUE(m0);
    EXPECT_EQ(m0->mesh()->vertices.size(), 3u);
    EXPECT_EQ(m0->mesh()->faces.size(), 1u);
    ASSERT_TRUE(m0->textureById(3));
    EXPECT_EQ(m0->meta()->value("model/resolution"), "0.5");
    EXPECT_FALSE(chunk->frameAt(1)->hasModel());
    EXPECT_TRUE(chunk->frameAt(2)->hasModel());
    // The document-level model gets a chunk of its own, numbered after the older-form chunks.
    EXPECT_EQ(doc.chunks[1]->label(), "Merged model2");
    ASSERT_EQ(doc.chunks[1]->frameCount(), 1u);
    EXPECT_TRUE(doc.chunks[1]->frameAt(0)->hasModel());
}

TEST(ProjectArchiveMembers, RefusesAMeshThatIsNoMesh) {
    const char* xml = R"xml(<document><chunks><chunk id="0"><frames><frame>
      <model><mesh path="m.ply"/></model></frame></frames></chunk></chunks></document>)xml";
    OrzTestDocument doc;
    EXPECT_EQ(loadOrzFile(buildOrz(xml, {{"m.ply", "ply\nformat ascii 1.0\nend_header\n"}}), doc),
              "Can't load model");
}

// Shapes of the current version: each frame's "shapes" names the member that holds its shapes
// document, read from a stream as from a file. An absent member is skipped; one that is no
// shapes document, is damaged, or is named by two frames ends the load.

// A shapes member of one line of more vertices than one import brings in (four bytes a vertex).
std::string pastTheVertexBound() {
    std::string text = R"(<shapes version="1.2.0"><params/><shapes next_id="2">)"
                       R"(<shape id="1" type="polyline"><vertices>0 0)";
    for (std::uint64_t i = 0; i < kMaxShapeVertices; ++i) {
        text += " 0 0";
    }
    return text + "</vertices></shape></shapes></shapes>";
}

TEST(ProjectArchiveMembers, ReadsShapesMembersAndRefusesWhatIsNoShapesDocument) {
    const std::string shapesXml =
        "<shapes version=\"1.2.0\"><params><crs>LOCAL</crs></params><shapes next_id=\"4\">"
        "<shape id=\"3\" type=\"polygon\" label=\"field\"><vertices>1 2 3 4 5 6"
        "</vertices></shape></shapes></shapes>";
    const auto document = [](const char* second) {
        return std::string(R"xml(<document version="1.2.0"><chunks><chunk id="0"><frames>
          <frame id="0"><shapes path="s/a.xml"/></frame>
          <frame id="1"><shapes path=")xml") +
               second + R"xml("/></frame>
          <frame id="2"><shapes/></frame></frames></chunk></chunks></document>)xml";
    };
    {
        SCOPED_TRACE("read");
        OrzTestDocument doc;
        ASSERT_EQ(loadOrz(document("s/missing.xml").c_str(), doc, {{"s/a.xml", shapesXml}}), "");
        ASSERT_EQ(doc.chunks.size(), 1u);
        const auto chunk = doc.chunks[0];
        ASSERT_EQ(chunk->frameCount(), 3u);
        const auto shapes = chunk->frameAt(0)->shapes();
        ASSERT_TRUE(shapes);
        ASSERT_EQ(shapes->shapes().size(), 1u);
        EXPECT_EQ(shapes->shapes()[0]->label, "field");
        EXPECT_EQ(shapes->shapes()[0]->type, Shape::Polygon);
        EXPECT_EQ(shapes->shapes()[0]->vertexList.size(), 3u);
        EXPECT_EQ(shapes->nextShapeId(), 4);
        EXPECT_FALSE(chunk->frameAt(1)->hasShapes());  // its member is absent
        EXPECT_FALSE(chunk->frameAt(2)->hasShapes());  // it names none
    }
    struct Case {
        const char* name;
        std::string member;
        const char* second;  // the member the second frame names
        bool damage;
        const char* message;
    };
    const Case cases[] = {
        {"not XML", "shapes, but no XML", "s/missing.xml", false, "Can't load shapes"},
        {"another root", "<masks version=\"1.2.0\"><params/></masks>", "s/missing.xml", false,
         "Can't load shapes"},
        {"a shape of no group",
         R"(<shapes><params/><shapes next_id="2"><shape id="1" group_id="7"/></shapes></shapes>)",
         "s/missing.xml", false, "Can't load shapes"},
        {"damaged", shapesXml, "s/missing.xml", true, "Can't load shapes"},
        {"named twice", shapesXml, "s/a.xml", false,
         "Can't load shapes: s/a.xml is named by more than one frame"},
        {"more vertices than an import brings in", pastTheVertexBound(), "s/missing.xml", false,
         "Can't load shapes: s/a.xml: more than 5000000 vertices, the most one frame's shapes "
         "hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = buildOrz(document(c.second).c_str(), {{"s/a.xml", c.member}}, false);
        if (c.damage) {
            const std::size_t at = bytes.find("field");
            ASSERT_NE(at, std::string::npos);
            bytes[at] ^= 0x20;  // the stored member's CRC no longer matches
        }
        OrzTestDocument doc;
        EXPECT_EQ(loadOrzBytes(bytes, doc), c.message);
    }
}

}  // namespace project_archive_reader_members_test

}  // namespace orb
