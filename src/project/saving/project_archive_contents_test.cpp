// What a zipped project keeps of a document, version by version, through save and reopen: the
// order of cameras, markers and scale bars, a sensor's whole antenna, an empty model, shapes;
// and what a version has no place for is refused before any file, never left out silently.
// Info-ZIP's unzip and zipinfo and xmllint check the archives the round trips write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "document/components/component_registry.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/shapes.h"
#include "document/components/testing/archive_oracles.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "formats/zip/zip_reader.h"
#include "foundation/file_utils.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/project_archive_reader.h"
#include "project/loading/testing/orz_test_document.h"
#include "project/loading/workspace.h"
#include "project/saving/project_archive_writer.h"

namespace orb {
namespace project_archive_contents_test {

class ArchiveContents : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { registerDocumentComponents(); }
};

// A document of one chunk (key 0) with one frame.
struct Document {
    std::shared_ptr<Workspace> workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;

    Document() {
        chunk->setLabel("Site");
        EXPECT_TRUE(workspace->insertChunkWithKey(0, chunk));
        frame = chunk->addFrame();
    }
};

// Saves in the version and reads the archive back; the document read is empty on failure.
std::shared_ptr<OrzTestDocument> roundTrip(Workspace& workspace, const std::string& version,
                                           const std::string& path) {
    ProjectArchiveWriter writer;
    EXPECT_TRUE(writer.setVersion(version));
    EXPECT_TRUE(writer.save(workspace, path, ProgressCallback())) << version;
    auto read = std::make_shared<OrzTestDocument>();
    ProjectArchiveReader reader(*read);
    reader.load(path, ProgressCallback());
    return read;
}

// The file names of the chunk's cameras' photos in the chunk's camera order ("0.8.5" keeps no
// camera labels, only photos).
std::vector<std::string> cameraPhotos(const Chunk& chunk) {
    std::vector<std::string> names;
    const auto frame = chunk.frameCount() > 0 ? chunk.frameAt(0) : nullptr;
    for (const auto& camera : chunk.cameras()) {
        const auto frameCamera = frame ? frame->cameraByKey(camera->key) : nullptr;
        const auto photo = frameCamera ? frameCamera->photo(0) : nullptr;
        names.push_back(photo ? fileName(photo->path()) : "(none)");
    }
    return names;
}

std::vector<std::string> markerLabels(const Chunk& chunk) {
    std::vector<std::string> labels;
    for (const auto& marker : chunk.markers()) {
        labels.push_back(marker->label());
    }
    return labels;
}

std::vector<std::string> scalebarLabels(const Chunk& chunk) {
    std::vector<std::string> labels;
    for (const auto& scalebar : chunk.scalebars()) {
        labels.push_back(scalebar->label());
    }
    return labels;
}

// The chunk's order is the user's (a renamed camera stays where it was), not the labels'.
TEST_F(ArchiveContents, CamerasMarkersAndScaleBarsKeepTheirOrderInEveryVersion) {
    for (const char* version : ProjectArchiveWriter::kVersions) {
        SCOPED_TRACE(version);
        ScratchDirectory dir;
        Document d;
        const auto sensor = d.chunk->addSensor();
        for (const char* label : {"IMG_10", "renamed", "IMG_9", "A first"}) {
            const auto camera = d.chunk->addCamera();
            camera->setLabel(label);
            camera->setSensor(sensor);
            auto photo = Photo::create();
            photo->setPath(dir / (std::string(label) + ".jpg"));
            d.frame->cameraByKey(camera->key)->setPhoto(photo, 0);
        }
        const auto north = d.chunk->addMarker();
        north->setLabel("north");
        const auto east = d.chunk->addMarker();
        east->setLabel("east");
        d.chunk->addMarkerScalebar(north, east)->setLabel("z bar");
        d.chunk->addMarkerScalebar(east, north)->setLabel("a bar");

        const auto read = roundTrip(*d.workspace, version, dir / "order.orz");
        ASSERT_EQ(read->chunks.size(), 1u);
        const Chunk& chunk = *read->chunks[0];
        EXPECT_EQ(cameraPhotos(chunk), cameraPhotos(*d.chunk));
        EXPECT_EQ(cameraPhotos(chunk), (std::vector<std::string>{"IMG_10.jpg", "renamed.jpg",
                                                                 "IMG_9.jpg", "A first.jpg"}));
        EXPECT_EQ(markerLabels(chunk), markerLabels(*d.chunk));
        EXPECT_EQ(scalebarLabels(chunk), scalebarLabels(*d.chunk));
        // Every frame lists its cameras in the chunk's order too.
        ASSERT_GE(chunk.frameCount(), 1u);
        const auto frame = chunk.frameAt(0);
        ASSERT_EQ(frame->cameras().size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(frame->cameras()[i]->key, chunk.cameras()[i]->key) << i;
        }
    }
}

// An antenna holding values a new one has not, a fixed one's estimated offset included.
Antenna surveyedAntenna() {
    Antenna a;
    a.location = {0.25, -0.5, 1.5};
    a.hasLocation = true;
    a.rotation = {1, 2, 3};
    a.hasRotation = true;
    a.location_ref = {0, 0, 1.25};
    a.location_acc = {0.02, 0.02, 0.04};
    return a;
}

TEST_F(ArchiveContents, TheCurrentVersionKeepsTheWholeAntenna) {
    struct Case {
        const char* name;
        Antenna antenna;
    };
    Antenna estimatedOnly;
    estimatedOnly.location = {1, 2, 3};
    estimatedOnly.hasLocation = true;
    const Case cases[] = {
        {"estimated location of a fixed antenna alone", estimatedOnly},
        {"estimated, reference and accuracies", surveyedAntenna()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        Document d;
        d.chunk->addSensor()->setAntenna(c.antenna);
        const auto read = roundTrip(*d.workspace, "1.2.0", dir / "antenna.orz");
        ASSERT_EQ(read->chunks.size(), 1u);
        ASSERT_EQ(read->chunks[0]->sensorCount(), 1u);
        EXPECT_EQ(read->chunks[0]->sensorAt(0)->antenna(), c.antenna);
    }
}

// The versions before "1.2.0" carry the first sensor's reference offset alone: the rest of the
// antenna is left out, and the log says which sensor loses what.
TEST_F(ArchiveContents, OlderVersionsSayWhatTheyLeaveOutOfAnAntenna) {
    for (const char* version : {"0.8.5", "0.9.0", "0.9.1", "1.0.0", "1.1.0"}) {
        SCOPED_TRACE(version);
        ScratchDirectory dir;
        Document d;
        const auto sensor = d.chunk->addSensor();
        sensor->setLabel("Drone cam");
        sensor->setAntenna(surveyedAntenna());
        d.chunk->addCamera()->setSensor(sensor);
        const auto plain = d.chunk->addSensor();  // same reference offset: says nothing
        plain->setLabel("Plain");
        Antenna sameReference;
        sameReference.location_ref = surveyedAntenna().location_ref;
        plain->setAntenna(sameReference);
        testing::LogCapture log;
        const auto read = roundTrip(*d.workspace, version, dir / "antenna.orz");
        const std::string said = log.out();
        EXPECT_NE(said.find("saving project: version " + std::string(version) +
                            " has no place for the antenna's estimated offset and accuracies "
                            "of sensor \"Drone cam\" (chunk \"Site\"): left out"),
                  std::string::npos)
            << said;
        EXPECT_EQ(said.find("\"Plain\""), std::string::npos) << said;
        ASSERT_EQ(read->chunks.size(), 1u);
        const auto chunk = read->chunks[0];
        const std::string v = version;
        if (v == "0.8.5" || v == "0.9.0") {
            continue;  // no sensors in these versions: the reference goes with them
        }
        ASSERT_EQ(chunk->sensorCount(), 2u);
        // What the old elements hold comes back: the reference offset, for both sensors.
        for (std::size_t i = 0; i < 2; ++i) {
            const Antenna back = chunk->sensorAt(i)->antenna();
            EXPECT_NEAR(back.location_ref.z, 1.25, 1e-9) << i;
            EXPECT_NEAR(back.location_ref.x, 0, 1e-9) << i;
            EXPECT_FALSE(back.hasLocation) << i;
        }
    }
}

// An empty model is saved as one in every version, beside a model with a mesh in another frame
// (the first frame only in "0.8.5", which has no place for more), and opens empty.
TEST_F(ArchiveContents, AnEmptyModelIsSavedAsOneInEveryVersion) {
    if (!testing::haveArchiveOracles()) {
        GTEST_SKIP() << testing::archiveOraclesMissing();
    }
    for (const char* version : ProjectArchiveWriter::kVersions) {
        SCOPED_TRACE(version);
        ScratchDirectory dir;
        Document d;
        d.frame->setModel(std::make_shared<MeshModel>());
        auto full = std::make_shared<MeshModel>();
        full->setMesh(mesh_test::gridMesh(1));
        d.chunk->addFrame()->setModel(full);
        const std::string path = dir / "empty.orz";
        const auto read = roundTrip(*d.workspace, version, path);

        const auto entries = testing::checkedEntries(path);
        std::vector<std::string> names;
        for (const auto& [name, method] : entries) {
            names.push_back(name);
        }
        const bool oldest = std::string(version) == "0.8.5";
        const std::vector<std::string> expected =
            oldest ? std::vector<std::string>{"doc.xml", "model0.ply"}
                   : std::vector<std::string>{"doc.xml", "model0.ply", "model1.ply"};
        EXPECT_EQ(names, expected);
        ASSERT_EQ(read->chunks.size(), 1u);
        const auto chunk = read->chunks[0];
        ASSERT_GE(chunk->frameCount(), 1u);
        const auto empty = chunk->frameAt(0)->model();
        ASSERT_NE(empty, nullptr);
        EXPECT_TRUE(empty->mesh()->vertices.empty());
        EXPECT_TRUE(empty->mesh()->faces.empty());
        if (!oldest) {
            ASSERT_EQ(chunk->frameCount(), 2u);
            const auto back = chunk->frameAt(1)->model();
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->mesh()->faces.size(), 2u);
        }
    }
}

// Half a mesh (vertices without faces, or the reverse) is no mesh a model archive holds: the
// save says so before any file is made, and an earlier file stays.
TEST_F(ArchiveContents, AHalfMeshIsRefusedBeforeAnyFile) {
    struct Case {
        const char* name;
        bool keepVertices;
        const char* counts;
    };
    const Case cases[] = {
        {"vertices without faces", true, "has 4 vertices and 0 faces"},
        {"faces without vertices", false, "has 0 vertices and 2 faces"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        Document d;
        auto mesh = mesh_test::gridMesh(1);
        if (c.keepVertices) {
            mesh->faces.clear();
        } else {
            mesh->vertices.clear();
        }
        auto model = std::make_shared<MeshModel>();
        model->setMesh(mesh);
        d.frame->setModel(model);
        const std::string path = dir / "half.orz";
        dir.write("half.orz", "previous");
        ProjectArchiveWriter writer;
        try {
            (void)writer.save(*d.workspace, path, ProgressCallback());
            ADD_FAILURE() << "saved";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Can't save project: the model of chunk "
                                                         "\"Site\" ") +
                                                 c.counts + ": a model needs both or neither");
        }
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "previous");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

// Shapes of two groups, with and without heights, in a geographic system.
std::shared_ptr<Shapes> surveyShapes() {
    auto shapes = std::make_shared<Shapes>();
    shapes->setCrs(CoordinateSystem("EPSG::4326"));
    const auto roads = shapes->addGroup();
    roads->setLabel("Roads & <paths>");
    shapes->setActiveGroup(roads);
    const auto road = shapes->addShape();
    road->type = Shape::Polyline;
    road->label = "main road";
    road->setVertices(std::vector<vector2<double>>{{10.5, 45.25}, {10.75, 45.5}});
    shapes->setActiveGroup(nullptr);
    const auto field = shapes->addShape();
    field->type = Shape::Polygon;
    field->boundary = Shape::OuterBoundary;
    field->has_z = true;
    field->setVertices(std::vector<vector3<double>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9.125}});
    return shapes;
}

TEST_F(ArchiveContents, ShapesTravelInTheCurrentVersionAsTheirOwnDocument) {
    if (!testing::haveArchiveOracles()) {
        GTEST_SKIP() << testing::archiveOraclesMissing();
    }
    ScratchDirectory dir;
    Document d;
    d.frame->setShapes(surveyShapes());
    auto second = std::make_shared<Shapes>();
    d.chunk->addFrame()->setShapes(second);  // empty: kept as empty
    const std::string path = dir / "shapes.orz";
    const auto read = roundTrip(*d.workspace, "1.2.0", path);

    const auto entries = testing::checkedEntries(path);
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                           {"doc.xml", "defN"}, {"shapes0.xml", "defN"}, {"shapes1.xml", "defN"}}));
    int status = 0;
    const std::string named =
        zip_test::run("unzip -p " + zip_test::shellQuote(path) +
                          " doc.xml | xmllint --xpath 'string(//frame[1]/shapes/@path)' -",
                      status);
    EXPECT_EQ(named, "shapes0.xml\n");
    const std::string member =
        zip_test::run("unzip -p " + zip_test::shellQuote(path) +
                          " shapes0.xml | xmllint --xpath 'count(/shapes/shapes/shape)' -",
                      status);
    EXPECT_EQ(status, 0) << member;
    EXPECT_EQ(member, "2\n");

    ASSERT_EQ(read->chunks.size(), 1u);
    const auto chunk = read->chunks[0];
    ASSERT_EQ(chunk->frameCount(), 2u);
    const auto back = chunk->frameAt(0)->shapes();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->crs().wkt(), surveyShapes()->crs().wkt());
    EXPECT_NE(back->crs().wkt(),
              std::make_shared<Shapes>()->crs().wkt());  // not the local system of a new one
    const auto shapes = back->shapes();
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0]->label, "main road");
    EXPECT_EQ(shapes[0]->type, Shape::Polyline);
    ASSERT_TRUE(shapes[0]->group.lock());
    EXPECT_EQ(shapes[0]->group.lock()->label(), "Roads & <paths>");
    EXPECT_EQ(shapes[0]->vertices(), (std::vector<vector2<double>>{{10.5, 45.25}, {10.75, 45.5}}));
    EXPECT_EQ(shapes[1]->type, Shape::Polygon);
    EXPECT_EQ(shapes[1]->boundary, Shape::OuterBoundary);
    EXPECT_TRUE(shapes[1]->has_z);
    EXPECT_EQ(shapes[1]->vertexList,
              (std::vector<vector3<double>>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9.125}}));
    const auto empty = chunk->frameAt(1)->shapes();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->shapes().empty());
}

// A component in a slot of the kind given: the writer asks only whether the slot holds one.
template <class Slot>
class Held : public Slot {
  public:
    bool load(const ProgressCallback&) override { return true; }
    bool isLoaded() const override { return true; }
    std::string archivePath() const override { return ""; }
    std::uint64_t modifiedDataSize() const override { return 1; }
    std::uint64_t dataSize() const override { return 1; }
    bool writeArchive(const std::string&, const ProgressCallback&) override { return false; }
    std::shared_ptr<FrameComponent> copy(const ProgressCallback&) const override { return nullptr; }
    std::shared_ptr<FrameComponent> save(const std::string&,
                                         const ProgressCallback&) const override {
        return nullptr;
    }
};
using HeldProduct = Held<FrameComponent>;
class HeldCloud : public Held<DenseCloudSlot> {
  public:
    std::shared_ptr<MetaData> meta() const override { return nullptr; }
};

// What a version has no place for makes the save fail before any file, naming it and the
// chunk; where a version has a place, the same document saves. A caller whose user agreed to
// lose it has it left out instead, a log line saying what and where, and the archive opens
// without it.
TEST_F(ArchiveContents, WhatAVersionHasNoPlaceForIsRefusedOrLeftOutAsAgreed) {
    struct Case {
        const char* name;
        int slot;
        const char* firstWithPlace;  // nullptr: no version
        const char* said;            // after "Can't save project: " or "saving project: "
        const char* instead;         // what the refusal advises
    };
    const Case cases[] = {
        {"shapes", Frame::kShapes, "1.2.0",
         "version <v> has no place for shapes (chunk \"Site\" holds some)",
         "save in version 1.2.0"},
        {"orthomosaic", Frame::kOrthomosaic, nullptr,
         "archives (.orz) have no place for orthomosaics (chunk \"Site\" holds one)",
         "save the project as .orx"},
        {"elevation model", Frame::kElevation, nullptr,
         "archives (.orz) have no place for elevation models (chunk \"Site\" holds one)",
         "save the project as .orx"},
        {"tiled model", Frame::kTiledModel, nullptr,
         "archives (.orz) have no place for tiled models (chunk \"Site\" holds one)",
         "save the project as .orx"},
        {"contours", Frame::kContours, nullptr,
         "archives (.orz) have no place for contours (chunk \"Site\" holds some)",
         "save the project as .orx"},
    };
    for (const Case& c : cases) {
        bool placed = false;
        for (const char* version : ProjectArchiveWriter::kVersions) {
            placed = placed || (c.firstWithPlace && std::string(version) == c.firstWithPlace);
            std::string said = c.said;
            const std::size_t v = said.find("<v>");
            if (v != std::string::npos) {
                said.replace(v, 3, version);
            }
            for (const bool leaveOut : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " " + version + (leaveOut ? " left out" : ""));
                ScratchDirectory dir;
                Document d;
                auto photo = Photo::create();
                photo->setPath(dir / "IMG_1.jpg");
                d.frame->cameraByKey(d.chunk->addCamera()->key)->setPhoto(photo, 0);
                // In the second frame: every frame is looked at, not the first alone.
                const auto frame = d.chunk->addFrame();
                if (c.slot == Frame::kShapes) {
                    frame->setShapes(std::make_shared<Shapes>());
                } else {
                    frame->install(c.slot, std::make_shared<HeldProduct>());
                }
                const std::string path = dir / "p.orz";
                ProjectArchiveWriter writer;
                ASSERT_TRUE(writer.setVersion(version));
                writer.setLeaveOutWhatHasNoPlace(leaveOut);
                testing::LogCapture log;
                if (placed) {
                    EXPECT_TRUE(writer.save(*d.workspace, path, ProgressCallback()));
                    EXPECT_EQ(log.out().find("left out"), std::string::npos) << log.out();
                    continue;
                }
                if (leaveOut) {
                    ASSERT_TRUE(writer.save(*d.workspace, path, ProgressCallback()));
                    EXPECT_EQ(log.out(), "saving project: " + said + ": left out\n");
                    OrzTestDocument read;
                    ProjectArchiveReader reader(read);
                    reader.load(path, ProgressCallback());
                    ASSERT_EQ(read.chunks.size(), 1u);
                    EXPECT_EQ(read.chunks[0]->cameraCount(), 1u);  // the rest is saved
                    for (std::size_t i = 0; i < read.chunks[0]->frameCount(); ++i) {
                        EXPECT_EQ(read.chunks[0]->frameAt(i)->slotNoLoad(c.slot), nullptr) << i;
                    }
                    continue;
                }
                try {
                    (void)writer.save(*d.workspace, path, ProgressCallback());
                    ADD_FAILURE() << "saved";
                } catch (const std::runtime_error& e) {
                    EXPECT_EQ(std::string(e.what()),
                              "Can't save project: " + said + ": " + c.instead);
                }
                EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
            }
        }
    }
}

// Dense clouds a version has no place for are refused, whatever the caller agreed to lose.
TEST_F(ArchiveContents, ADenseCloudIsRefusedByOldVersionsEvenWhereLossesAreAgreed) {
    ScratchDirectory dir;
    Document d;
    d.frame->install(Frame::kDenseCloud, std::make_shared<HeldCloud>());
    ProjectArchiveWriter writer;
    ASSERT_TRUE(writer.setVersion("0.9.1"));
    writer.setLeaveOutWhatHasNoPlace(true);
    try {
        (void)writer.save(*d.workspace, dir / "p.orz", ProgressCallback());
        ADD_FAILURE() << "saved";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Can't save project: version 0.9.1 has no place for dense clouds (chunk "
                  "\"Site\" holds one): save in version 1.0.0 or later");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Only the chunks saved are asked: a product in a chunk left out of the save refuses nothing.
TEST_F(ArchiveContents, AChunkLeftOutOfTheSaveRefusesNothing) {
    ScratchDirectory dir;
    Document d;
    auto other = Chunk::create();
    ASSERT_TRUE(d.workspace->insertChunkWithKey(1, other));
    other->addFrame()->install(Frame::kOrthomosaic, std::make_shared<HeldProduct>());
    ProjectArchiveWriter writer;
    writer.setChunkKeys({0});
    EXPECT_TRUE(writer.save(*d.workspace, dir / "part.orz", ProgressCallback()));
}

}  // namespace project_archive_contents_test
}  // namespace orb
