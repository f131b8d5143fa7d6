// Models in the zipped project: the mesh entry, texture pages named by id and format, the
// element layout of each version, and an empty model saved as one beside the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "document/components/component_registry.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/zip/zip_reader.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/project_archive_reader.h"
#include "project/loading/testing/orz_test_document.h"
#include "project/loading/workspace.h"
#include "project/saving/project_archive_writer.h"

namespace orb {
namespace project_archive_writer_model_test {

using NodePtr = std::shared_ptr<XMLDocument::Node>;

// The explicit length counts the raw bytes: four of signature and ten of text make 14. Only the
// signature is that of a JPEG. No image follows it, so tests using this page rely on it being
// stored and returned as plain bytes.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0jpeg bytes", 14);
// Eight signature bytes and nine of text give the length 17.
const std::string kPng = std::string("\x89PNG\r\n\x1A\npng bytes", 17);
const std::string kBmp = "BM bmp bytes";

// Builds a model whose triangles share no vertices, so n triangles give 3n vertices and n faces.
// With zero triangles the model still has a mesh, one without elements, which is different from
// having no mesh. Each page is an id with the encoded bytes of its image.
std::shared_ptr<MeshModel> modelOf(
    std::size_t triangles, const std::vector<std::pair<std::uint64_t, std::string>>& pages) {
    auto mesh = std::make_shared<Mesh>();
    for (std::size_t i = 0; i < triangles; ++i) {
        // Taken before the three vertices are added, so it is the index of the triangle's first
        // one: triangle 1 starts at 3 and its face is 3, 4, 5.
        const auto base = static_cast<std::uint32_t>(mesh->vertices.size());
        for (int k = 0; k < 3; ++k) {
            Mesh::Vertex vertex;
            // Triangle i has its corners at (i, 0, 0), (i+1, 1, 0) and (i+2, 0, 1), so no triangle
            // is degenerate and no two are equal.
            vertex.position = {float(i + k), float(k == 1), float(k == 2)};
            mesh->vertices.push_back(vertex);
        }
        Mesh::Face face;
        face.v = {base, base + 1, base + 2};
        mesh->faces.push_back(face);
    }
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    for (const auto& [id, bytes] : pages) {
        // Empty bytes are passed on like any others, which is how the tests get a page that exists
        // in the model but has no image.
        model->setTexture(id, Texture::fromData(bytes));
    }
    return model;
}

class ProjectArchiveModels : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite, so the components are registered before any
    // test builds or saves a chunk.
    static void SetUpTestSuite() { registerDocumentComponents(); }
};

TEST_F(ProjectArchiveModels, NamesTexturePagesByIdAndFormat) {
    struct Case {
        std::vector<std::pair<std::uint64_t, std::string>> pages;
        std::vector<std::string> entries;  // after doc.xml and model0.ply
        std::vector<std::string> ids;      // "id" of each "texture" element, "-" for none
    };
    // A single page with id 0 gets neither a suffix nor an "id" attribute. With two pages, or a
    // single page of another id, the id appears in both places. A page without bytes leaves no
    // entry and no element, and a BMP page is stored under a name without an extension.
    const Case cases[] = {
        {{{0, kJpeg}}, {"model0.jpg"}, {"-"}},
        {{{0, kPng}, {1, kPng}}, {"model0_0.png", "model0_1.png"}, {"0", "1"}},
        {{{3, kPng}}, {"model0_3.png"}, {"3"}},
        {{{0, ""}}, {}, {}},
        {{{0, kBmp}}, {"model0"}, {"-"}},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        auto workspace = std::make_shared<Workspace>();
        auto chunk = Chunk::create();
        ASSERT_TRUE(workspace->insertChunkWithKey(0, chunk));
        chunk->addFrame()->setModel(modelOf(2, c.pages));
        ProjectArchiveWriter writer;
        const std::string path = dir.path() + "/m.orz";
        ASSERT_TRUE(writer.save(*workspace, path, ProgressCallback()));
        ZipReader zip;
        ASSERT_TRUE(zip.open(path));
        std::vector<std::string> expected = {"doc.xml", "model0.ply"};
        expected.insert(expected.end(), c.entries.begin(), c.entries.end());
        // The list is compared with entryNames() as it stands, so the test counts on that method
        // returning sorted names, not the order of the archive.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(zip.entryNames(), expected);
        std::string xml;
        ASSERT_TRUE(zip.readEntry("doc.xml", xml));
        XMLDocument doc("none");
        ASSERT_TRUE(doc.fromString(xml));
        // No version is set on the writer, so this is the path of the default layout, where a
        // model sits inside its frame.
        const NodePtr model = doc.root->findChild("chunks")
                                  ->findChild("chunk")
                                  ->findChild("frames")
                                  ->findChild("frame")
                                  ->findChild("model");
        ASSERT_TRUE(model);
        EXPECT_EQ(model->findChild("mesh")->attribute("path"), "model0.ply");
        std::vector<std::string> ids;
        for (const auto& texture : model->children("texture")) {
            // The default "-" makes a missing attribute visible as a value of its own, so it can't
            // be mistaken for an empty id.
            ids.push_back(texture->attribute("id", "-"));
        }
        EXPECT_EQ(ids, c.ids);
        // Entry i is matched with page i, which holds because the expected names are listed in
        // page order. The case of the empty page has no entries and skips the loop.
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            std::string bytes;
            ASSERT_TRUE(zip.readEntry(c.entries[i], bytes));
            EXPECT_EQ(bytes, c.pages[i].second);
        }
        // The mesh is a binary PLY with the triangles.
        std::string ply;
        ASSERT_TRUE(zip.readEntry("model0.ply", ply));
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix.
        EXPECT_EQ(ply.rfind("ply\n", 0), 0u);
        // Two triangles with three vertices of their own each give 6.
        EXPECT_NE(ply.find("element vertex 6\n"), std::string::npos);
        EXPECT_NE(ply.find("element face 2\n"), std::string::npos);
        // No temporary folder is left beside the archive.
        std::size_t files = 0;
        for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
            (void)item;
            ++files;
        }
        EXPECT_EQ(files, 1u);
    }
}

TEST_F(ProjectArchiveModels, OlderVersionsKeepModelsPerFrameAndTheLoaderReadsThem) {
    ScratchDirectory dir;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = Chunk::create();
    ASSERT_TRUE(workspace->insertChunkWithKey(0, chunk));
    // The first frame stays without a model. In the older layouts this shows whether a frame's
    // place is kept, and in 0.8.5 it leaves the chunk with nothing to write.
    chunk->addFrame();
    chunk->addFrame()->setModel(modelOf(3, {{0, kJpeg}}));
    struct Case {
        const char* version;
        std::size_t frames;  // "frame" children of the chunk's "model"; 0: no "model"
    };
    for (const Case& c : {Case{"1.0.0", 2}, Case{"0.9.0", 2}, Case{"0.8.5", 0}}) {
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(c.version));
        const std::string path = dir.path() + "/old" + c.version + ".orz";
        ASSERT_TRUE(writer.save(*workspace, path, ProgressCallback()));
        ZipReader zip;
        std::string xml;
        ASSERT_TRUE(zip.open(path));
        ASSERT_TRUE(zip.readEntry("doc.xml", xml));
        XMLDocument doc("none");
        ASSERT_TRUE(doc.fromString(xml));
        const NodePtr model = doc.root->findChild("chunk")->findChild("model");
        if (c.frames == 0) {
            EXPECT_FALSE(model) << c.version;  // only the first frame's model counts
            // Leaves the loop body before the loader part, so 0.8.5 is checked here by its doc.xml
            // alone.
            continue;
        }
        ASSERT_TRUE(model) << c.version;
        const auto frames = model->children("frame");
        ASSERT_EQ(frames.size(), c.frames);
        // A frame without a model is still written, as an empty element. Its position is what ties
        // the second element to the second frame.
        EXPECT_EQ(frames[0]->childCount(), 0u);
        // The number counts the models written, not the frames: the model of frame 1 is model0.
        EXPECT_EQ(frames[1]->findChild("mesh")->attribute("path"), "model0.ply");

        // A new document for each version, so the chunk count below can't include what an earlier
        // pass loaded.
        OrzTestDocument read;
        ProjectArchiveReader reader(read);
        reader.load(path, ProgressCallback());
        ASSERT_EQ(read.chunks.size(), 1u);
        ASSERT_EQ(read.chunks[0]->frameCount(), 2u);
        const auto loaded = read.chunks[0]->frameAt(1)->model();
        ASSERT_TRUE(loaded) << c.version;
        EXPECT_EQ(loaded->mesh()->faces.size(), 3u);
        ASSERT_TRUE(loaded->textureById(0));
        EXPECT_EQ(loaded->textureById(0)->imageData, kJpeg);
    }
}

TEST_F(ProjectArchiveModels, AnEmptyModelIsSavedAsOneBesideTheRest) {
    ScratchDirectory dir;
    auto workspace = std::make_shared<Workspace>();
    auto chunk = Chunk::create();
    ASSERT_TRUE(workspace->insertChunkWithKey(0, chunk));
    chunk->addFrame()->setModel(modelOf(0, {}));
    chunk->addFrame()->setModel(modelOf(2, {}));
    const std::string path = dir.path() + "/saved.orz";
    // Puts an older file at the target. The unnamed stream is closed at the end of this statement,
    // so the bytes are on disk before the save, and opening the path as a zip afterwards shows
    // that they were replaced.
    std::ofstream(path, std::ios::binary) << "previous";
    ProjectArchiveWriter writer;
    ASSERT_TRUE(writer.save(*workspace, path, ProgressCallback()));
    ZipReader zip;
    ASSERT_TRUE(zip.open(path));
    // A mesh entry each: the empty model's a PLY of no elements, named once by its element.
    EXPECT_EQ(zip.entryNames(), (std::vector<std::string>{"doc.xml", "model0.ply", "model1.ply"}));
    std::string text;
    ASSERT_TRUE(zip.readEntry("doc.xml", text));
    // The first and the last match are at the same position, so the name doesn't occur a second
    // time.
    EXPECT_EQ(text.find("model0.ply"), text.rfind("model0.ply"));
    std::string empty;
    ASSERT_TRUE(zip.readEntry("model0.ply", empty));
    EXPECT_NE(empty.find("element vertex 0\n"), std::string::npos) << empty;
    std::size_t files = 0;
    for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
        (void)item;
        ++files;
    }
    EXPECT_EQ(files, 1u);  // neither a temporary archive nor a model folder is left
}

}  // namespace project_archive_writer_model_test

}  // namespace orb
