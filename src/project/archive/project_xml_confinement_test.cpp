// Paths read from project files that lead out of the project: such chunk, frame and component
// archives are never read, and nothing outside the project folder is ever written or deleted.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/zip/zip_writer.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/archive/project_xml.h"
#include "project/archive/project_xml_storage.h"
#include "project/archive/testing/project_xml_fakes.h"

namespace orb {
namespace project_xml_confinement_test {

using project_test::FakeDocument;
using project_test::FakeModel;
using project_test::payloadOf;

class ProjectXmlConfinement : public project_test::StorageTest {};

void makeFolders(const std::string& path) {
    std::string partial;
    for (const auto& part : utf8::splitPath(path)) {
        partial += "/" + part;
        ::mkdir(partial.c_str(), 0755);
    }
}

// An archive whose "doc.xml" is the text, folders created.
void writeDescriptionArchive(const std::string& path, const std::string& xml) {
    makeFolders(path.substr(0, path.rfind('/')));
    ZipWriter writer;
    ASSERT_TRUE(writer.open(path));
    writer.beginEntry("doc.xml", true) << xml;
    ASSERT_TRUE(writer.close());
}

const char* const kEmptyChunk =
    "<chunk label=\"outside\"><sensors next_id=\"0\"/><cameras next_id=\"0\" "
    "next_group_id=\"0\"/></chunk>";

// A folder outside the project holding valid archives of every level and a file to keep.
struct Outside {
    explicit Outside(const ScratchDirectory& dir) : folder(dir / "outside") {
        writeDescriptionArchive(folder + "/chunk.zip", kEmptyChunk);
        writeDescriptionArchive(folder + "/7/frame.zip", "<frame/>");
        writeDescriptionArchive(folder + "/8/frame.zip", "<frame/>");
        auto model = std::make_shared<FakeModel>("outside data");
        auto saved = model->save(folder + "/model/model.zip", ProgressCallback());
        EXPECT_TRUE(saved);
        for (const char* sub : {"", "/7", "/8", "/model"}) {
            std::ofstream(folder + sub + "/keep.txt") << "keep";
        }
        archiveBytes = slurp(folder + "/model/model.zip");
    }
    // Everything still there, the model archive unchanged.
    void expectIntact() const {
        for (const char* sub : {"", "/7", "/8", "/model"}) {
            EXPECT_TRUE(project_test::pathExists(folder + sub + "/keep.txt")) << sub;
        }
        EXPECT_TRUE(project_test::pathExists(folder + "/7/frame.zip"));
        EXPECT_TRUE(project_test::pathExists(folder + "/chunk.zip"));
        EXPECT_EQ(slurp(folder + "/model/model.zip"), archiveBytes);
    }
    std::string folder;
    std::string archiveBytes;
};

std::shared_ptr<FakeDocument> openDocument(const std::string& data) {
    auto doc = std::make_shared<FakeDocument>();
    doc->setDataPath(data);
    doc->setLoaded(false);
    EXPECT_TRUE(ProjectXml::readDocument(doc));
    return doc;
}

void expectCantRead(const std::function<void()>& load, const std::string& path) {
    try {
        load();
        ADD_FAILURE() << "read " << path;
    } catch (const disk_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read project: " + path);
    }
}

TEST_F(ProjectXmlConfinement, ChunkArchivesOutsideTheProjectAreNeverRead) {
    ScratchDirectory dir;
    Outside outside(dir);
    const std::string data = dir / "p.files/project.zip";
    writeDescriptionArchive(dir / "p.files/0/chunk.zip", kEmptyChunk);
    writeDescriptionArchive(data,
                            "<document version=\"1.2.0\"><chunks next_id=\"4\">"
                            "<chunk id=\"0\" path=\"0/chunk.zip\"/>"
                            "<chunk id=\"1\" path=\"../outside/chunk.zip\"/>"
                            "<chunk id=\"2\" path=\"" +
                                outside.folder +
                                "/chunk.zip\"/>"
                                "<chunk id=\"3\" path=\"0/../../outside/chunk.zip\"/>"
                                "</chunks></document>");
    auto doc = openDocument(data);
    const auto chunks = doc->chunkHandles();
    ASSERT_EQ(chunks.size(), 4u);
    chunks[0]->load(ProgressCallback());
    EXPECT_TRUE(chunks[0]->isLoaded());
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        SCOPED_TRACE(chunks[i]->path());
        expectCantRead([&] { chunks[i]->load(ProgressCallback()); }, chunks[i]->path());
        EXPECT_FALSE(chunks[i]->isLoaded());
        EXPECT_NE(chunks[i]->label(), "outside");
    }
    outside.expectIntact();
}

TEST_F(ProjectXmlConfinement, FramesOutsideTheProjectAreNeverReadNorTheirFoldersDeleted) {
    ScratchDirectory dir;
    Outside outside(dir);
    const std::string data = dir / "p.files/project.zip";
    writeDescriptionArchive(dir / "p.files/0/0/frame.zip", "<frame/>");
    std::ofstream(dir / "p.files/0/0/leftover.txt") << "x";
    writeDescriptionArchive(
        dir / "p.files/0/chunk.zip",
        "<chunk label=\"c\"><sensors next_id=\"0\"/><cameras next_id=\"0\" next_group_id=\"0\"/>"
        "<frames next_id=\"9\"><frame id=\"0\" path=\"0/frame.zip\"/>"
        "<frame id=\"7\" path=\"../../outside/7/frame.zip\"/>"
        "<frame id=\"8\" path=\"" +
            outside.folder + "/8/frame.zip\"/></frames></chunk>");
    writeDescriptionArchive(data,
                            "<document version=\"1.2.0\"><chunks next_id=\"1\"><chunk id=\"0\" "
                            "path=\"0/chunk.zip\"/></chunks></document>");
    auto doc = openDocument(data);
    auto chunk = doc->chunks()[0];
    ASSERT_EQ(chunk->frameCount(), 3u);
    EXPECT_TRUE(chunk->frameByKey(0)->isLoaded());
    for (EntityKey key : {7u, 8u}) {
        auto frame = chunk->framesByKeysNoLoad({key})[0];
        expectCantRead([&] { frame->load(ProgressCallback()); }, frame->path());
        EXPECT_FALSE(frame->isLoaded());
    }
    // Removing the frames queues their folders; the save deletes only the project's own one.
    chunk->removeFrames({0, 7, 8});
    ASSERT_TRUE(chunk->saveTo(chunk->path(), ProgressCallback()));
    EXPECT_FALSE(project_test::pathExists(dir / "p.files/0/0"));
    outside.expectIntact();
}

TEST_F(ProjectXmlConfinement, AComponentPathOutsideTheProjectFailsTheFrame) {
    ScratchDirectory dir;
    Outside outside(dir);
    // An archive inside the project reached through ".." steps that stay inside is fine.
    auto inside = std::make_shared<FakeModel>("inside data");
    makeFolders(dir / "p.files/0/0");
    ASSERT_TRUE(inside->save(dir / "p.files/0/0/model/model.zip", ProgressCallback()));
    struct Case {
        std::string path;
        bool loads;
    };
    const Case cases[] = {
        {"model/model.zip", true},
        {"model/../model/model.zip", true},
        {"../../../outside/model/model.zip", false},
        {"model/../../../../outside/model/model.zip", false},
        {outside.folder + "/model/model.zip", false},
        {"../../../../../../../../../../" + outside.folder + "/model/model.zip", false},
    };
    const std::string data = dir / "p.files/project.zip";
    writeDescriptionArchive(dir / "p.files/0/chunk.zip",
                            "<chunk><sensors next_id=\"0\"/><cameras next_id=\"0\"/>"
                            "<frames next_id=\"1\"><frame id=\"0\" path=\"0/frame.zip\"/>"
                            "</frames></chunk>");
    writeDescriptionArchive(
        data, "<document><chunks><chunk id=\"0\" path=\"0/chunk.zip\"/></chunks></document>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        writeDescriptionArchive(dir / "p.files/0/0/frame.zip",
                                "<frame><model path=\"" + c.path + "\"/></frame>");
        auto doc = openDocument(data);
        auto chunk = doc->chunks()[0];
        auto frame = chunk->framesNoLoad()[0];
        if (c.loads) {
            frame->load(ProgressCallback());
            EXPECT_EQ(payloadOf(frame->slotLoaded(Frame::kModel)), "inside data");
        } else {
            expectCantRead([&] { frame->load(ProgressCallback()); }, frame->path());
            EXPECT_FALSE(frame->slotNoLoad(Frame::kModel));
        }
    }
    outside.expectIntact();
}

TEST_F(ProjectXmlConfinement, ComponentsOutsideTheProjectAreCopiedInNeverWrittenOrDeleted) {
    ScratchDirectory dir;
    Outside outside(dir);
    const std::string data = dir / "p.files/project.zip";
    auto doc = std::make_shared<FakeDocument>();
    doc->setDataPath(data);
    auto chunk = doc->addChunkWithKey(0);
    auto frame = chunk->addFrame();
    ASSERT_TRUE(ProjectXml::writeDocument(doc, data, ProgressCallback()));

    // A model bound to the outside archive, as if a description had named it, then edited.
    auto model = FakeModel::fromPath(outside.folder + "/model/model.zip");
    ASSERT_TRUE(model->load(ProgressCallback()));
    frame->setModel(model);
    frame->forgetFolders();
    model->setPayload("edited");
    ASSERT_TRUE(ProjectXml::writeDocument(doc, data, ProgressCallback()));
    const std::string rehomed = dir / "p.files/0/0/model/model.zip";
    EXPECT_EQ(utf8::canonicalPath(model->archivePath()), utf8::canonicalPath(rehomed));
    EXPECT_FALSE(frame->modifiedFlag());
    outside.expectIntact();

    // Replacing a model whose folder lies outside never deletes that folder.
    auto stray = FakeModel::fromPath(outside.folder + "/model/model.zip");
    frame->setModel(stray);
    frame->forgetFolders();
    frame->setModel(std::make_shared<FakeModel>("replacement"));
    ASSERT_EQ(frame->obsoleteFolders().size(), 1u);
    ASSERT_TRUE(ProjectXml::writeDocument(doc, data, ProgressCallback()));
    outside.expectIntact();

    // Replacing the project's own model deletes its folder after the save (the new one went to
    // "model.1", the old "model" is obsolete).
    EXPECT_TRUE(project_test::pathExists(dir / "p.files/0/0/model.1/model.zip"));
    frame->setModel(std::make_shared<FakeModel>("third"));
    ASSERT_TRUE(ProjectXml::writeDocument(doc, data, ProgressCallback()));
    EXPECT_FALSE(project_test::pathExists(dir / "p.files/0/0/model.1"));
    outside.expectIntact();
}

TEST_F(ProjectXmlConfinement, FoldersThatStillHoldProjectArchivesAreNeverDeleted) {
    ScratchDirectory dir;
    const std::string data = dir / "p.files/project.zip";
    writeDescriptionArchive(dir / "p.files/5/chunk.zip", kEmptyChunk);
    // Frame 1 names the chunk's own folder as its folder, frame 2 another chunk's; frame 0's
    // model lies directly in the chunk's folder.
    writeDescriptionArchive(
        dir / "p.files/0/chunk.zip",
        "<chunk><sensors next_id=\"0\"/><cameras next_id=\"0\"/><frames next_id=\"3\">"
        "<frame id=\"0\" path=\"0/frame.zip\"/><frame id=\"1\" path=\"frame.zip\"/>"
        "<frame id=\"2\" path=\"../5/frame.zip\"/></frames></chunk>");
    writeDescriptionArchive(dir / "p.files/0/0/frame.zip",
                            "<frame><model path=\"../model.zip\"/></frame>");
    writeDescriptionArchive(data,
                            "<document><chunks next_id=\"6\"><chunk id=\"0\" path=\"0/chunk.zip\"/>"
                            "<chunk id=\"5\" path=\"5/chunk.zip\"/></chunks></document>");
    auto doc = openDocument(data);
    auto chunk = doc->chunks()[0];
    auto frame = chunk->frameByKey(0);
    ASSERT_TRUE(frame->slotNoLoad(Frame::kModel));
    frame->setModel(std::make_shared<FakeModel>("new model"));
    chunk->removeFrames({1, 2});
    ASSERT_TRUE(chunk->saveTo(chunk->path(), ProgressCallback()));
    EXPECT_TRUE(project_test::pathExists(dir / "p.files/0/chunk.zip"));
    EXPECT_TRUE(project_test::pathExists(dir / "p.files/0/0/frame.zip"));
    EXPECT_TRUE(project_test::pathExists(dir / "p.files/5/chunk.zip"));
    EXPECT_TRUE(project_test::pathExists(dir / "p.files/0/0/model/model.zip"));
}

}  // namespace project_xml_confinement_test

}  // namespace orb
