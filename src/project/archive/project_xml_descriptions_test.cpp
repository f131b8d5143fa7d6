// The document and frame descriptions read from hand-written archives: defaults, damaged
// archives, component elements, and concurrent first uses.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/sensor.h"
#include "formats/zip/zip_writer.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/archive/project_xml.h"
#include "project/archive/project_xml_storage.h"
#include "project/archive/testing/project_xml_fakes.h"

namespace orb {
namespace project_xml_descriptions_test {

using project_test::FakeDocument;
using project_test::payloadOf;

class ProjectXmlDescriptions : public project_test::StorageTest {};

void makeFolders(const std::string& path) {
    std::string partial;
    for (const auto& part : utf8::splitPath(path)) {
        partial += "/" + part;
        ::mkdir(partial.c_str(), 0755);
    }
}

// An archive with the given entries (name, bytes), folders created.
void writeArchive(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& entries) {
    makeFolders(path.substr(0, path.rfind('/')));
    ZipWriter writer;
    ASSERT_TRUE(writer.open(path));
    for (const auto& [name, bytes] : entries) {
        writer.beginEntry(name, true) << bytes;
    }
    ASSERT_TRUE(writer.close());
}

XMLDocument parse(const std::string& text) {
    XMLDocument xml("");
    EXPECT_TRUE(xml.fromString(text));
    return xml;
}

TEST_F(ProjectXmlDescriptions, DocumentDescriptionsThatCannotBeReadChangeNothing) {
    ScratchDirectory dir;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const Case cases[] = {
        {"no doc.xml", {{"other.xml", "<document/>"}}},
        {"empty doc.xml", {{"doc.xml", ""}}},
        {"not XML", {{"doc.xml", "<document><chunks>"}}},
        {"another root", {{"doc.xml", "<chunk><chunks><chunk id=\"0\"/></chunks></chunk>"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = dir / (std::string(c.what) + "/project.zip");
        writeArchive(data, c.entries);
        auto doc = std::make_shared<FakeDocument>();
        doc->setDataPath(data);
        doc->setLoaded(false);
        doc->setModified(false);
        EXPECT_FALSE(ProjectXml::readDocument(doc));
        EXPECT_FALSE(doc->isLoaded());
        EXPECT_TRUE(doc->chunkHandles().empty());
        EXPECT_FALSE(doc->notificationsBlocked());
    }
    // No archive at all; and a loaded document is not read again whatever its path.
    auto doc = std::make_shared<FakeDocument>();
    doc->setDataPath(dir / "missing/project.zip");
    doc->setLoaded(false);
    EXPECT_FALSE(ProjectXml::readDocument(doc));
    doc->setLoaded(true);
    EXPECT_TRUE(ProjectXml::readDocument(doc));
}

TEST_F(ProjectXmlDescriptions, ChunkListsTakeDefaultsAndKeepKeysTheyDoNotName) {
    struct Case {
        const char* what;
        const char* xml;
        std::vector<std::int32_t> keys;
        std::int32_t next;
        std::int32_t active;
    };
    // The document starts with next key 20 and active chunk 3.
    const Case cases[] = {
        {"no counters", "<chunks><chunk id=\"4\" path=\"4/chunk.zip\"/></chunks>", {4}, 20, 3},
        {"counters",
         "<chunks next_id=\"30\" active_id=\"4\"><chunk id=\"4\"/></chunks>",
         {4},
         30,
         4},
        {"no id", "<chunks><chunk path=\"x/chunk.zip\"/><note/></chunks>", {-1}, 20, 3},
        {"a counter below the keys",
         "<chunks next_id=\"1\"><chunk id=\"25\"/></chunks>",
         {25},
         26,
         3},
        {"a key twice", "<chunks><chunk id=\"1\"/><chunk id=\"1\"/></chunks>", {1}, 20, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = std::make_shared<FakeDocument>();
        doc->setDataPath("/data/p.files/project.zip");
        doc->setNextChunkKey(20);
        doc->setActiveChunkKey(3);
        const XMLDocument xml = parse(c.xml);
        EXPECT_TRUE(ProjectXml::readChunks(*xml.root, *doc));
        std::vector<std::int32_t> keys;
        for (const auto& chunk : doc->chunkHandles()) {
            keys.push_back(chunk->key());
            EXPECT_FALSE(chunk->isLoaded());
            EXPECT_FALSE(chunk->modifiedFlag());
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(doc->nextChunkKey(), c.next);
        EXPECT_EQ(doc->activeChunkKey(), c.active);
    }
    auto doc = std::make_shared<FakeDocument>();
    doc->setDataPath("/data/p.files/project.zip");
    const XMLDocument xml = parse("<chunks><chunk id=\"0\" path=\"0/chunk.zip\"/></chunks>");
    EXPECT_TRUE(ProjectXml::readChunks(*xml.root, *doc));
    EXPECT_EQ(doc->chunkHandles()[0]->path(), "/data/p.files/0/chunk.zip");
}

TEST_F(ProjectXmlDescriptions, AnEmptyDocumentWritesOnlyTheChunkCounter) {
    FakeDocument doc;
    doc.setNextChunkKey(7);
    XMLDocument xml("document");
    ProjectXml::writeDocumentElement(*xml.root, doc, "/data/p.files/project.zip");
    EXPECT_EQ(xml.root->attribute("version"), "1.2.0");
    ASSERT_EQ(xml.root->childCount(), 1u);
    const auto chunks = xml.root->child(0);
    EXPECT_EQ(chunks->name, "chunks");
    ASSERT_EQ(chunks->attributes().size(), 1u);
    EXPECT_EQ(chunks->attribute("next_id"), "7");
    EXPECT_EQ(chunks->childCount(), 0u);
}

TEST_F(ProjectXmlDescriptions, FrameDescriptionsInstallTheComponentsTheyName) {
    ScratchDirectory dir;
    auto chunk = Chunk::create();
    chunk->setPath(dir / "0/chunk.zip");
    auto frame = chunk->addFrame();
    frame->removeThumbnails();
    frame->setPath(dir / "0/0/frame.zip");
    frame->setLoaded(false);
    frame->setModifiedFlag(false, 0);
    writeArchive(dir / "0/0/frame.zip",
                 {{"doc.xml",
                   "<frame><masks path=\"\"/><model path=\"model/model.zip\"/>"
                   "<unknown path=\"unknown/unknown.zip\"/>"
                   "<model path=\"model.1/model.zip\"/><shapes/></frame>"}});
    frame->load(ProgressCallback());
    EXPECT_TRUE(frame->isLoaded());
    EXPECT_FALSE(frame->modifiedFlag());
    EXPECT_FALSE(frame->notificationsBlocked());
    for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
        if (slot != Frame::kModel) {
            EXPECT_FALSE(frame->slotNoLoad(slot)) << Frame::slotName(slot);
        }
    }
    // The later of two model elements wins.
    ASSERT_TRUE(frame->slotNoLoad(Frame::kModel));
    EXPECT_EQ(frame->slotNoLoad(Frame::kModel)->archivePath(), dir / "0/0/model.1/model.zip");
    EXPECT_TRUE(frame->unsavedFolders().empty());

    // A frame holding nothing writes an empty element.
    auto empty = chunk->addFrame();
    empty->removeThumbnails();
    XMLDocument xml("frame");
    ProjectXml::writeFrameElement(*xml.root, *empty, dir / "0/1/frame.zip");
    EXPECT_EQ(xml.root->childCount(), 0u);
    EXPECT_TRUE(xml.root->attributes().empty());
}

TEST_F(ProjectXmlDescriptions, AFrameThatWasNeverReadIsSavedOnlyWhenUnmodified) {
    ScratchDirectory dir;
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    frame->setLoaded(false);
    frame->setModifiedFlag(false, 0);
    EXPECT_TRUE(frame->saveTo(dir / "0/frame.zip", ProgressCallback()));
    frame->setModifiedFlag(true, 0);
    EXPECT_FALSE(frame->saveTo(dir / "0/frame.zip", ProgressCallback()));
    struct stat st {};
    EXPECT_NE(::stat((dir / "0").c_str(), &st), 0);
}

TEST_F(ProjectXmlDescriptions, ConcurrentFirstUsesReadAChunkAndAFrameOnce) {
    ScratchDirectory dir;
    writeArchive(dir / "0/chunk.zip",
                 {{"doc.xml",
                   "<chunk><sensors next_id=\"1\"><sensor id=\"0\"/></sensors>"
                   "<cameras next_id=\"2\"><camera id=\"0\" sensor_id=\"0\"/><camera id=\"1\" "
                   "sensor_id=\"0\"/></cameras><frames next_id=\"1\"><frame id=\"0\" "
                   "path=\"0/frame.zip\"/></frames></chunk>"}});
    writeArchive(dir / "0/0/frame.zip", {{"doc.xml", "<frame><model path=\"m/m.zip\"/></frame>"}});
    for (int round = 0; round < 20; ++round) {
        auto doc = std::make_shared<FakeDocument>();
        doc->setDataPath(dir / "project.zip");
        auto chunk = doc->addChunkWithKey(0);
        chunk->setPath(dir / "0/chunk.zip");
        chunk->setLoaded(false);
        std::vector<std::thread> threads;
        std::vector<int> models(8, 0);
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                chunk->load(ProgressCallback());
                auto frame = chunk->frameByKey(0);
                models[std::size_t(t)] = frame && frame->slotNoLoad(Frame::kModel) ? 1 : 0;
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(chunk->sensorCount(), 1u);
        EXPECT_EQ(chunk->cameraCount(), 2u);
        EXPECT_EQ(chunk->frameCount(), 1u);
        EXPECT_EQ(models, std::vector<int>(8, 1));
    }
}

}  // namespace project_xml_descriptions_test
}  // namespace orb
