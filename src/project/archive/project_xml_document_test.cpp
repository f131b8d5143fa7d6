// Saving and reading whole projects: the tree of archives, the document, chunk and frame
// descriptions, lazy loading, incremental saving. Archives are checked with unzip -t and the
// descriptions with xmllint (independent tools); components are the fakes of
// testing/project_xml_fakes.h, which keep their payload in real zip archives.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "formats/zip/testing/zip_test_support.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/utf8.h"
#include "project/archive/project_xml.h"
#include "project/archive/project_xml_storage.h"
#include "project/archive/testing/project_xml_fakes.h"

namespace orb {
namespace project_xml_document_test {

using project_test::FakeDocument;
using project_test::FakeModel;
using project_test::FakePointCloud;
using project_test::payloadOf;
using zip_test::haveTool;
using zip_test::run;
using zip_test::shellQuote;

class ProjectXmlDocument : public project_test::StorageTest {};

// What the test document holds, to compare after a reload.
struct Built {
    std::shared_ptr<FakeDocument> document;
    EntityKey sensor = 0;
    EntityKey camera0 = 0;
    EntityKey camera1 = 0;
    EntityKey marker0 = 0;
    EntityKey marker1 = 0;
    std::string photoPath;
};

Built buildDocument(const std::string& folder) {
    Built b;
    b.document = std::make_shared<FakeDocument>();
    auto& doc = *b.document;
    auto chunk = doc.addChunkWithKey(0);
    chunk->setLabel("Main chunk");
    auto sensor = chunk->addSensor();
    sensor->setLabel("Camera A");
    sensor->setSize(4000, 3000, 0);
    b.sensor = sensor->key;
    auto c0 = chunk->addCamera();
    auto c1 = chunk->addCamera();
    c0->setLabel("IMG_0001.JPG");
    c1->setLabel("IMG_0002.JPG");
    c0->setSensor(sensor);
    c1->setSensor(sensor);
    b.camera0 = c0->key;
    b.camera1 = c1->key;
    auto m0 = chunk->addMarker();
    auto m1 = chunk->addMarker();
    b.marker0 = m0->key;
    b.marker1 = m1->key;
    (void)chunk->addMarkerScalebar(m0, m1);
    auto f0 = chunk->addFrame();
    auto f1 = chunk->addFrameWithKey(3);
    b.photoPath = folder + "/photos/IMG_0001.JPG";
    // The photo exists, as in a real project (missing files keep their ".." steps when read).
    ::mkdir((folder + "/photos").c_str(), 0755);
    std::ofstream(b.photoPath) << "jpeg";
    auto photo = Photo::create();
    photo->setPath(b.photoPath);
    f0->cameraByKey(c0->key)->setPhoto(photo, 0);
    MarkerProjection projection;
    projection.coord = vector2<float>(12.5f, 7.25f);
    projection.pinned = true;
    f0->markerByKey(m0->key)->setProjection(*f0->cameraByKey(c1->key), projection, 0);
    f0->setPointCloud(std::make_shared<FakePointCloud>("points of frame 0"));
    f0->setModel(std::make_shared<FakeModel>(std::string(300, 'm')));
    f0->setMasks(std::make_shared<project_test::FakeMasks>("masks of frame 0"));
    f1->setShapes(std::make_shared<project_test::FakeShapes>("shapes of frame 3"));
    chunk->meta()->setValue("alignment/duration", "12.5");
    ChunkTransform transform;
    transform.hasScale = true;
    transform.scale_ = 2.5;
    chunk->setTransform(transform);
    Region region;
    region.center = vector3<double>(4, 5, 6);
    region.size = vector3<double>(1, 2, 3);
    chunk->setRegion(region);

    auto second = doc.addChunkWithKey(5);
    second->setLabel("Second");
    second->setEnabled(false);
    doc.setActiveChunkKey(5);
    doc.setNextChunkKey(9);
    doc.meta()->setValue("info/author", "tester");
    return b;
}

// The inode of a file (0 when missing): every archive is renamed into place, so a rewrite
// changes it.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An XPath string of the "doc.xml" of an archive, through unzip and xmllint.
std::string xpath(const std::string& archive, const std::string& expression) {
    int status = 0;
    const std::string out = run("unzip -p " + shellQuote(archive) + " doc.xml | xmllint --xpath " +
                                    shellQuote("string(" + expression + ")") + " -",
                                status);
    if (status != 0) {
        return "<xmllint failed: " + out + ">";
    }
    return out.empty() || out.back() != '\n' ? out : out.substr(0, out.size() - 1);
}

const char* const kArchives[] = {"project.zip",
                                 "0/chunk.zip",
                                 "5/chunk.zip",
                                 "0/0/frame.zip",
                                 "0/3/frame.zip",
                                 "0/0/point_cloud/point_cloud.zip",
                                 "0/0/model/model.zip",
                                 "0/0/masks/masks.zip",
                                 "0/0/thumbnails/thumbnails.zip",
                                 "0/3/shapes/shapes.zip",
                                 "0/3/thumbnails/thumbnails.zip"};

TEST_F(ProjectXmlDocument, WritesTheTreeOfArchivesThatUnzipAndXmllintAccept) {
    if (!haveTool("unzip") || !haveTool("xmllint")) {
        GTEST_SKIP() << "unzip and xmllint are needed as oracles for the written archives";
    }
    ScratchDirectory dir;
    Built b = buildDocument(dir.path());
    const std::string data = dir / "p.files/project.zip";
    ASSERT_TRUE(ProjectXml::writeDocument(b.document, data, ProgressCallback()));
    EXPECT_EQ(b.document->dataPath(), data);
    EXPECT_FALSE(b.document->isModified());
    for (const char* name : kArchives) {
        SCOPED_TRACE(name);
        const std::string archive = dir / (std::string("p.files/") + name);
        int status = 0;
        const std::string out = run("unzip -t " + shellQuote(archive), status);
        EXPECT_EQ(status, 0) << out;
        run("unzip -p " + shellQuote(archive) + " doc.xml | xmllint --noout -", status);
        EXPECT_EQ(status, 0);
    }
    // Nothing else: no temporary file is left anywhere in the tree.
    int status = 0;
    const std::string files =
        run("cd " + shellQuote(dir / "p.files") + " && find . -type f | sort", status);
    EXPECT_EQ(std::count(files.begin(), files.end(), '\n'), long(std::size(kArchives))) << files;

    struct Expect {
        const char* archive;
        const char* expression;
        const char* value;
    };
    const Expect expects[] = {
        {"project.zip", "/document/@version", "1.2.0"},
        {"project.zip", "/document/chunks/@next_id", "9"},
        {"project.zip", "/document/chunks/@active_id", "5"},
        {"project.zip", "count(/document/chunks/chunk)", "2"},
        {"project.zip", "/document/chunks/chunk[1]/@id", "0"},
        {"project.zip", "/document/chunks/chunk[1]/@path", "0/chunk.zip"},
        {"project.zip", "/document/chunks/chunk[2]/@path", "5/chunk.zip"},
        {"project.zip", "/document/meta/property[@name='info/author']/@value", "tester"},
        {"0/chunk.zip", "/chunk/@label", "Main chunk"},
        {"0/chunk.zip", "/chunk/frames/@next_id", "4"},
        {"0/chunk.zip", "/chunk/frames/frame[2]/@id", "3"},
        {"0/chunk.zip", "/chunk/frames/frame[2]/@path", "3/frame.zip"},
        {"0/chunk.zip", "name(/chunk/*[1])", "sensors"},
        {"0/chunk.zip", "name(/chunk/frames/preceding-sibling::*[1])", "scalebars"},
        {"5/chunk.zip", "/chunk/@enabled", "false"},
        {"5/chunk.zip", "count(/chunk/frames)", "0"},
        {"0/0/frame.zip", "name(/frame/*[1])", "cameras"},
        {"0/0/frame.zip", "name(/frame/*[2])", "markers"},
        {"0/0/frame.zip", "name(/frame/*[3])", "masks"},
        {"0/0/frame.zip", "name(/frame/*[4])", "thumbnails"},
        {"0/0/frame.zip", "name(/frame/*[5])", "point_cloud"},
        {"0/0/frame.zip", "name(/frame/*[6])", "model"},
        {"0/0/frame.zip", "count(/frame/*)", "6"},
        {"0/0/frame.zip", "/frame/point_cloud/@path", "point_cloud/point_cloud.zip"},
        {"0/0/frame.zip", "/frame/cameras/camera[1]/photo/@path", "../../../photos/IMG_0001.JPG"},
        {"0/3/frame.zip", "/frame/shapes/@path", "shapes/shapes.zip"},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(std::string(e.archive) + " " + e.expression);
        EXPECT_EQ(xpath(dir / (std::string("p.files/") + e.archive), e.expression), e.value);
    }
}

TEST_F(ProjectXmlDocument, ReloadsLazilyWithEveryFieldItSaved) {
    ScratchDirectory dir;
    Built b = buildDocument(dir.path());
    const std::string data = dir / "p.files/project.zip";
    ASSERT_TRUE(ProjectXml::writeDocument(b.document, data, ProgressCallback()));
    const std::string root = utf8::canonicalPath(dir / "p.files");

    auto doc = std::make_shared<FakeDocument>();
    doc->setDataPath(data);
    doc->setLoaded(false);
    ASSERT_TRUE(ProjectXml::readDocument(doc));
    EXPECT_TRUE(doc->isLoaded());
    EXPECT_FALSE(doc->isModified());
    EXPECT_FALSE(doc->notificationsBlocked());
    EXPECT_EQ(doc->nextChunkKey(), 9);
    EXPECT_EQ(doc->activeChunkKey(), 5);
    EXPECT_EQ(doc->meta()->value("info/author"), "tester");
    const auto handles = doc->chunkHandles();
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_EQ(handles[0]->key(), 0);
    EXPECT_EQ(handles[1]->key(), 5);
    for (const auto& c : handles) {
        EXPECT_FALSE(c->isLoaded());
        EXPECT_FALSE(c->modifiedFlag());
    }
    EXPECT_EQ(handles[0]->path(), root + "/0/chunk.zip");

    const auto source = b.document->chunkHandles()[0];
    const auto chunk = doc->chunks()[0];
    ASSERT_TRUE(chunk->isLoaded());
    EXPECT_FALSE(chunk->modifiedFlag());
    EXPECT_FALSE(chunk->notificationsBlocked());
    EXPECT_EQ(chunk->label(), "Main chunk");
    EXPECT_TRUE(chunk->enabled());
    EXPECT_EQ(chunk->sensorKeys(), source->sensorKeys());
    EXPECT_EQ(chunk->sensorByKey(b.sensor)->label(), "Camera A");
    EXPECT_EQ(chunk->sensorByKey(b.sensor)->width(0), 4000u);
    EXPECT_EQ(chunk->cameraKeys(), source->cameraKeys());
    EXPECT_EQ(chunk->cameraByKey(b.camera1)->label(), "IMG_0002.JPG");
    EXPECT_EQ(chunk->cameraByKey(b.camera1)->sensor(), chunk->sensorByKey(b.sensor));
    EXPECT_EQ(chunk->markerKeys(), source->markerKeys());
    EXPECT_EQ(chunk->markerByKey(b.marker1)->label(), source->markerByKey(b.marker1)->label());
    ASSERT_EQ(chunk->scalebarCount(), 1u);
    EXPECT_EQ(chunk->scalebarAt(0)->point0Marker(), chunk->markerByKey(b.marker0));
    EXPECT_EQ(chunk->scalebarAt(0)->label(), source->scalebarAt(0)->label());
    EXPECT_EQ(chunk->frameBase()->transform().hasScale, true);
    EXPECT_EQ(chunk->frameBase()->transform().hasRotation, false);
    EXPECT_DOUBLE_EQ(chunk->frameBase()->transform().scale_, 2.5);
    EXPECT_EQ(chunk->frameBase()->region(), source->frameBase()->region());
    EXPECT_EQ(chunk->meta()->value("alignment/duration"), "12.5");
    EXPECT_EQ(chunk->nextCameraKey(), source->nextCameraKey());
    EXPECT_EQ(chunk->nextFrameKey(), 4u);
    EXPECT_EQ(chunk->frameKeyList(), (std::vector<EntityKey>{0, 3}));
    for (const auto& f : chunk->framesNoLoad()) {
        EXPECT_FALSE(f->isLoaded());  // only listed until first used
    }

    const auto frame = chunk->frameByKey(0);
    ASSERT_TRUE(frame->isLoaded());
    EXPECT_FALSE(frame->modifiedFlag());
    EXPECT_EQ(frame->path(), root + "/0/0/frame.zip");
    ASSERT_TRUE(frame->cameraByKey(b.camera0)->photo(0));
    EXPECT_EQ(frame->cameraByKey(b.camera0)->photo(0)->path(), b.photoPath);
    EXPECT_FALSE(frame->cameraByKey(b.camera1)->photo(0));
    const auto marker = frame->markerByKey(b.marker0);
    ASSERT_TRUE(marker->hasProjection(*frame->cameraByKey(b.camera1), 0));
    const MarkerProjection p = marker->projection(*frame->cameraByKey(b.camera1), 0);
    EXPECT_EQ(p.coord.x, 12.5f);
    EXPECT_EQ(p.coord.y, 7.25f);
    EXPECT_TRUE(p.pinned);
    EXPECT_TRUE(frame->unsavedFolders().empty());  // the project's folders are not the frame's

    const std::map<int, std::string> expected = {{Frame::kPointCloud, "points of frame 0"},
                                                 {Frame::kModel, std::string(300, 'm')},
                                                 {Frame::kMasks, "masks of frame 0"},
                                                 {Frame::kThumbnails, ""}};
    for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
        SCOPED_TRACE(Frame::slotName(slot));
        const auto component = frame->slotNoLoad(slot);
        auto it = expected.find(slot);
        if (it == expected.end()) {
            EXPECT_FALSE(component);
            continue;
        }
        ASSERT_TRUE(component);
        EXPECT_FALSE(component->isLoaded());
        const std::string name = Frame::slotName(slot);
        EXPECT_EQ(component->archivePath(), root + "/0/0/" + name + "/" + name + ".zip");
        EXPECT_EQ(payloadOf(frame->slotLoaded(slot)), it->second);
    }
    const auto other = chunk->frameByKey(3);
    EXPECT_EQ(payloadOf(other->slotLoaded(Frame::kShapes)), "shapes of frame 3");

    const auto second = doc->chunks()[1];
    EXPECT_EQ(second->label(), "Second");
    EXPECT_FALSE(second->enabled());
    EXPECT_EQ(second->frameCount(), 0u);
}

TEST_F(ProjectXmlDocument, SavingAgainRewritesOnlyWhatChanged) {
    ScratchDirectory dir;
    Built b = buildDocument(dir.path());
    const std::string data = dir / "p.files/project.zip";
    ASSERT_TRUE(ProjectXml::writeDocument(b.document, data, ProgressCallback()));
    std::map<std::string, ino_t> before;
    for (const char* name : kArchives) {
        before[name] = inodeOf(dir / (std::string("p.files/") + name));
        ASSERT_NE(before[name], 0u) << name;
    }
    auto changed = [&] {
        std::vector<std::string> out;
        for (const char* name : kArchives) {
            if (inodeOf(dir / (std::string("p.files/") + name)) != before[name]) {
                out.push_back(name);
            }
        }
        return out;
    };
    // Unchanged: only the document description is written again.
    ASSERT_TRUE(ProjectXml::writeDocument(b.document, data, ProgressCallback()));
    EXPECT_EQ(changed(), std::vector<std::string>{"project.zip"});
    before["project.zip"] = inodeOf(dir / "p.files/project.zip");

    // A changed model rewrites its own archive in place and nothing else of its frame or chunk.
    auto frame = b.document->chunkHandles()[0]->frameByKey(0);
    frame->model<FakeModel>()->setPayload("new mesh");
    ASSERT_TRUE(ProjectXml::writeDocument(b.document, data, ProgressCallback()));
    EXPECT_EQ(changed(), (std::vector<std::string>{"project.zip", "0/0/model/model.zip"}));

    // After a reload nothing is loaded beyond descriptions, and a save rewrites no archive
    // of a chunk, a frame or a component.
    for (const char* name : kArchives) {
        before[name] = inodeOf(dir / (std::string("p.files/") + name));
    }
    auto doc = std::make_shared<FakeDocument>();
    doc->setDataPath(data);
    doc->setLoaded(false);
    ASSERT_TRUE(ProjectXml::readDocument(doc));
    ASSERT_TRUE(ProjectXml::writeDocument(doc, data, ProgressCallback()));
    EXPECT_EQ(changed(), std::vector<std::string>{"project.zip"});
    const auto reloaded = doc->chunkHandles()[0]->frameByKey(0);
    for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
        if (auto c = reloaded->slotNoLoad(slot)) {
            EXPECT_FALSE(c->isLoaded()) << Frame::slotName(slot);
        }
    }
    EXPECT_EQ(payloadOf(reloaded->slotLoaded(Frame::kModel)), "new mesh");
}

TEST_F(ProjectXmlDocument, AnUnloadedDocumentOrChunkWritesNothing) {
    ScratchDirectory dir;
    struct Case {
        bool modified;
        bool result;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        auto doc = std::make_shared<FakeDocument>();
        doc->setLoaded(false);
        doc->setModified(c.modified);
        EXPECT_EQ(ProjectXml::writeDocument(doc, dir / "d/project.zip", ProgressCallback()),
                  c.result);
        auto chunk = Chunk::create();
        chunk->setLoaded(false);
        chunk->setModifiedFlag(c.modified);
        EXPECT_EQ(chunk->saveTo(dir / "c/chunk.zip", ProgressCallback()), c.result);
    }
    EXPECT_FALSE(project_test::pathExists(dir / "d"));
    EXPECT_FALSE(project_test::pathExists(dir / "c"));
}

TEST_F(ProjectXmlDocument, AChunkWhoseArchiveIsMissingFailsToLoadEachTime) {
    ScratchDirectory dir;
    auto doc = std::make_shared<FakeDocument>();
    auto chunk = doc->addChunkWithKey(2);
    doc->setDataPath(dir / "project.zip");
    chunk->setPath(dir / "2/chunk.zip");
    chunk->setLoaded(false);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            chunk->load(ProgressCallback());
            FAIL() << "loaded a missing archive";
        } catch (const disk_io_error& e) {
            EXPECT_EQ(std::string(e.what()), "Can't read project: " + dir / "2/chunk.zip");
        }
        EXPECT_FALSE(chunk->isLoaded());
    }
}

}  // namespace project_xml_document_test

}  // namespace orb
