// The model component: its archive (checked with unzip, zipinfo and xmllint), its lazy loads,
// its conditional write, copies, data sizes, change codes and listeners.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "document/components/component_archive.h"
#include "document/components/mesh_model.h"
#include "document/components/mesh_ply.h"
#include "document/components/model_edit.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace mesh_model_test {

using mesh_test::gridMesh;

// Encoded-image stand-ins: the format is told by the first bytes, which is all the archive
// looks at.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png page";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg page";
// The length is given because the literal has a NUL as its fourth byte; built from the pointer
// alone, the string would stop after three bytes and lose part of the signature.
const std::string kTiff = std::string("II*\0", 4) + "tiff page";
const std::string kBmp = "BM bitmap page";

// Reads in binary mode so that comparisons are byte exact. A missing file gives an empty string,
// not a failure, so callers check existence on their own where it matters.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The marker keeps a missing entry, or an archive that doesn't open, apart from an entry that is
// there but empty.
std::string entry(const std::string& archive, const std::string& name) {
    ZipReader zip;
    std::string text;
    if (!zip.open(archive) || !zip.readEntry(name, text)) {
        return "<missing>";
    }
    return text;
}

std::vector<std::string> entryNames(const std::string& archive) {
    ZipReader zip;
    // The expectations below list these names alphabetically, so they say nothing about the order
    // of the entries in the file; the zipinfo check covers that.
    return zip.open(archive) ? zip.entryNames() : std::vector<std::string>{};
}

// A textured model: the 3 x 3 grid with colours, pages 0 and 1 alternating, two textures,
// metadata, statistics counted.
std::shared_ptr<MeshModel> texturedModel() {
    // The steps have an order: setMesh() doesn't count anything, so updateStatistics() has to come
    // after it, or the archive would be written without counts. The grid has 4 * 4 = 16 vertices
    // and 3 * 3 * 2 = 18 faces, nine on each page. The model comes back modified and without a
    // path.
    auto model = std::make_shared<MeshModel>();
    auto mesh = gridMesh(3);
    mesh_test::addTexture(*mesh, [](std::size_t f) { return std::int32_t(f % 2); });
    model->setMesh(mesh);
    model->setTexture(0, Texture::fromData(kPng));
    model->setTexture(1, Texture::fromData(kTiff));
    model->meta()->setValue("model/faces", "18");
    model->meta()->setValue("model/note", "");
    model->updateStatistics();
    return model;
}

// Writes an archive by hand: the given mesh entry bytes as "mesh.ply", extra entries, and the
// doc.xml text.
void writeArchive(const std::string& path, const std::string& ply,
                  const std::vector<std::pair<std::string, std::string>>& extra,
                  const std::string& doc) {
    // Bypasses the model's own writer, so a test can pair a mesh with a document the model would
    // never write. ASSERT_TRUE leaves only this helper; the calling test goes on.
    ZipWriter zip;
    ASSERT_TRUE(zip.open(path));
    zip.setCompressionLevel(0);
    zip.beginEntry("mesh.ply", true);
    ASSERT_TRUE(writeString(zip, ply));
    for (const auto& [name, data] : extra) {
        zip.beginEntry(name, true);
        ASSERT_TRUE(writeString(zip, data));
    }
    zip.beginEntry("doc.xml", true);
    ASSERT_TRUE(writeString(zip, doc));
    ASSERT_TRUE(zip.close());
}

std::string plyOf(const Mesh& mesh) {
    std::ostringstream out;
    // EXPECT and not ASSERT, since ASSERT returns without a value and doesn't compile in a
    // function that returns a string.
    EXPECT_TRUE(writeMeshPly(out, mesh, {}, ProgressCallback()));
    return out.str();
}

// ------------------------------------------------------------------------------------------
// The archive

TEST(MeshModelArchive, RoundTripsAndPassesIndependentTools) {
    ScratchDirectory dir;
    auto model = texturedModel();
    // The model folder doesn't exist yet, so this also checks that the write creates it.
    const std::string path = dir / "model/model.zip";
    ASSERT_TRUE(model->saveArchive(path, ProgressCallback()));
    EXPECT_EQ(model->archivePath(), path);
    EXPECT_FALSE(model->isModified());

    EXPECT_EQ(entryNames(path),
              (std::vector<std::string>{"doc.xml", "mesh.ply", "texture_0.png", "texture_1.tif"}));
    // A missing unzip fails the test instead of skipping the check, since otherwise the program's
    // own reader would be the judge of its own writer.
    if (mesh_test::haveTool("unzip")) {
        EXPECT_EQ(mesh_test::run("unzip -tq " + path + " > /dev/null"), 0);
    } else {
        ADD_FAILURE() << "unzip is not installed: the archive oracle is missing";
    }
    if (mesh_test::haveTool("zipinfo")) {
        // Data entries first, doc.xml last, every entry stored.
        ASSERT_EQ(mesh_test::run("zipinfo -1 " + path + " > " + (dir / "list.txt")), 0);
        EXPECT_EQ(fileBytes(dir / "list.txt"), "mesh.ply\ntexture_0.png\ntexture_1.tif\ndoc.xml\n");
        ASSERT_EQ(mesh_test::run("zipinfo -v " + path + " | grep -c 'compression method:' > " +
                                 (dir / "n.txt")),
                  0);
        // grep -vc prints the number of lines that don't contain the word, but exits with 1 when
        // that number is 0, which is the wanted result here. The trailing true keeps the status at
        // 0, so that the count in the file decides.
        ASSERT_EQ(mesh_test::run("zipinfo -v " + path +
                                 " | grep 'compression method:' | grep -vc none > " +
                                 (dir / "deflated.txt") + " || true"),
                  0);
        EXPECT_EQ(fileBytes(dir / "n.txt"), "4\n");
        EXPECT_EQ(fileBytes(dir / "deflated.txt"), "0\n");
    }
    if (mesh_test::haveTool("xmllint")) {
        dir.write("doc.xml", entry(path, "doc.xml"));
        EXPECT_EQ(mesh_test::run("xmllint --noout " + (dir / "doc.xml")), 0);
        ASSERT_EQ(mesh_test::run("xmllint --xpath 'string(/model/@version)' " + (dir / "doc.xml") +
                                 " > " + (dir / "v.txt")),
                  0);
        EXPECT_EQ(fileBytes(dir / "v.txt"), "1.2.0\n");
        ASSERT_EQ(mesh_test::run("xmllint --xpath 'string(/model/mesh/@faceCount)' " +
                                 (dir / "doc.xml") + " > " + (dir / "f.txt")),
                  0);
        EXPECT_EQ(fileBytes(dir / "f.txt"), "18\n");
    } else {
        ADD_FAILURE() << "xmllint is not installed: the XML oracle is missing";
    }

    // A second model on the same path, so everything below comes from the file and not from
    // memory.
    auto back = std::make_shared<MeshModel>(path);
    EXPECT_FALSE(back->isLoaded());
    ASSERT_TRUE(back->load(ProgressCallback()));
    EXPECT_FALSE(back->isModified());
    EXPECT_EQ(back->storedFaceCount(), 18u);
    EXPECT_EQ(back->storedVertexCount(), 16u);
    EXPECT_TRUE(back->hasUV());
    EXPECT_TRUE(back->hasVertexColors());
    EXPECT_FALSE(back->meshHandle()->loaded.load());  // read on first use only
    const auto mesh = back->mesh();
    EXPECT_TRUE(mesh->loaded.load());
    // A lazy read must not look like an edit, or merely looking at a model would make its next
    // save rewrite the archive.
    EXPECT_FALSE(mesh->modified);
    EXPECT_EQ(mesh->vertices, model->mesh()->vertices);
    ASSERT_EQ(mesh->texFaces.size(), 18u);
    for (std::size_t f = 0; f < 18; ++f) {
        EXPECT_EQ(mesh->faces[f].v, model->mesh()->faces[f].v);
        EXPECT_EQ(mesh->texFaces[f].page, std::int32_t(f % 2));
    }
    EXPECT_EQ(back->textureIds(), (std::set<std::uint64_t>{0, 1}));
    EXPECT_FALSE(back->textureHandle(1)->loaded.load());
    EXPECT_EQ(back->textureById(1)->imageData, kTiff);
    EXPECT_EQ(back->textureById(0)->imageData, kPng);
    EXPECT_EQ(*back->meta(), *model->meta());  // the empty value included
}

TEST(MeshModelArchive, NamesTextureEntriesByIdCountAndFormat) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::string>> textures;
        std::string doc;  // the texture elements expected in doc.xml
        std::vector<std::string> entries;
    };
    // The short name without a number needs both a single page and id 0: id 5 alone still gives
    // texture_5.png. The id 4294967297 is 2^32 + 1, so a cut to 32 bits anywhere would turn it
    // into 1 and fail the case.
    const Case cases[] = {
        {"one JPEG page of id 0", {{0, kJpeg}}, "<texture path=\"texture.jpg\"/>", {"texture.jpg"}},
        {"two pages",
         {{0, kPng}, {1, kJpeg}},
         "<texture path=\"texture_0.png\" id=\"0\"/>\n  <texture path=\"texture_1.jpg\" id=\"1\"/>",
         {"texture_0.png", "texture_1.jpg"}},
        {"a BMP page has no extension", {{0, kBmp}}, "<texture path=\"texture\"/>", {"texture"}},
        {"one page of another id",
         {{5, kPng}},
         "<texture path=\"texture_5.png\" id=\"5\"/>",
         {"texture_5.png"}},
        {"a page without bytes is neither written nor listed",
         {{0, ""}, {2, kPng}},
         "<texture path=\"texture_2.png\" id=\"2\"/>",
         {"texture_2.png"}},
        {"an id past 32 bits",
         {{4294967297ull, kPng}},
         "<texture path=\"texture_4294967297.png\" id=\"4294967297\"/>",
         {"texture_4294967297.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        auto model = std::make_shared<MeshModel>();
        model->setMesh(gridMesh(1));
        for (const auto& [id, bytes] : c.textures) {
            model->setTexture(id, Texture::fromData(bytes));
        }
        const std::string path = dir / "model.zip";
        ASSERT_TRUE(model->saveArchive(path, ProgressCallback()));
        const std::string doc = entry(path, "doc.xml");
        EXPECT_NE(doc.find(c.doc), std::string::npos) << doc;
        std::vector<std::string> expected = c.entries;
        expected.push_back("doc.xml");
        expected.push_back("mesh.ply");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entryNames(path), expected);
        // And they read back under their ids.
        auto back = std::make_shared<MeshModel>(path);
        ASSERT_TRUE(back->load(ProgressCallback()));
        for (const auto& [id, bytes] : c.textures) {
            if (!bytes.empty()) {
                ASSERT_NE(back->textureById(id), nullptr);
                EXPECT_EQ(back->textureById(id)->imageData, bytes);
            }
        }
    }
}

TEST(MeshModelArchive, ZeroStatisticsWriteThePathAlone) {
    ScratchDirectory dir;
    auto model = std::make_shared<MeshModel>();
    model->setMesh(gridMesh(1));  // statistics never updated
    const std::string path = dir / "model.zip";
    ASSERT_TRUE(model->saveArchive(path, ProgressCallback()));
    // With counts of 0 the element carries no attributes, and load() takes the absent ones as 0
    // and false.
    EXPECT_NE(entry(path, "doc.xml").find("<mesh path=\"mesh.ply\"/>"), std::string::npos);
    auto back = std::make_shared<MeshModel>(path);
    ASSERT_TRUE(back->load(ProgressCallback()));
    EXPECT_EQ(back->storedFaceCount(), 0u);
    EXPECT_FALSE(back->hasUV());
    // The colours of a mesh whose statistics were never counted are still written.
    EXPECT_TRUE(back->mesh()->hasVertexColors);
    EXPECT_EQ(back->mesh()->vertices, gridMesh(1)->vertices);
}

TEST(MeshModelArchive, ReadsHandWrittenDocuments) {
    ScratchDirectory dir;
    const std::string path = dir / "model.zip";
    // A texture element without "id", one naming a missing entry, an unknown element, and a
    // second mesh element naming a missing entry (skipped).
    writeArchive(path, plyOf(*gridMesh(1)), {{"t.png", kPng}},
                 "<model version=\"9\"><other/><mesh path=\"MESH.PLY\" faceCount=\"2\" "
                 "hasUV=\"yes\"/><mesh path=\"none.ply\"/><texture path=\"t.png\"/>"
                 "<texture path=\"gone.png\" id=\"3\"/><meta><property name=\"a\" value=\"1\"/>"
                 "<property value=\"nameless\"/></meta></model>");
    // The document exercises the defaults one by one: the entry is found in spite of its upper
    // case name, the absent vertexCount reads as 0, the texture without an id becomes id 0, and
    // the property without a name is dropped. The second mesh element names no entry, so the
    // counts of the first remain.
    auto model = std::make_shared<MeshModel>(path);
    ASSERT_TRUE(model->load(ProgressCallback()));
    EXPECT_EQ(model->storedFaceCount(), 2u);
    EXPECT_EQ(model->storedVertexCount(), 0u);
    EXPECT_TRUE(model->hasUV());
    EXPECT_EQ(model->textureIds(), (std::set<std::uint64_t>{0}));
    EXPECT_EQ(model->textureById(0)->imageData, kPng);
    EXPECT_EQ(model->meta()->size(), 1u);
    EXPECT_EQ(model->meta()->value("a"), "1");
    // Forces the real read of the mesh, with a bound made from the faces alone, 65536 + 2 * 64
    // bytes, as the vertex count is 0.
    EXPECT_EQ(model->faceCount(), 2u);
}

TEST(MeshModelArchive, LoadFailsOnUnusableArchivesAndRetries) {
    ScratchDirectory dir;
    const std::string ply = plyOf(*gridMesh(1));
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"missing file", [](const std::string&) {}},
        {"not a zip", [&dir](const std::string& p) { (void)dir.write(baseName(p), "hello"); }},
        {"no doc.xml",
         [&ply](const std::string& p) {
             // Written by hand because writeArchive() always adds a doc.xml entry.
             ZipWriter zip;
             ASSERT_TRUE(zip.open(p));
             zip.beginEntry("mesh.ply", false);
             ASSERT_TRUE(writeString(zip, ply));
             ASSERT_TRUE(zip.close());
         }},
        {"empty doc.xml", [&ply](const std::string& p) { writeArchive(p, ply, {}, ""); }},
        {"not XML", [&ply](const std::string& p) { writeArchive(p, ply, {}, "<model"); }},
        {"another root",
         [&ply](const std::string& p) {
             writeArchive(p, ply, {}, "<masks><mesh path=\"mesh.ply\"/></masks>");
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / ("m" + std::to_string(n++) + ".zip");
        c.make(path);
        auto model = std::make_shared<MeshModel>(path);
        // The same object is used again below: a failed load must leave it unloaded, or the later
        // call would return early without reading the good archive.
        EXPECT_FALSE(model->load(ProgressCallback()));
        EXPECT_FALSE(model->isLoaded());
        EXPECT_TRUE(model->meshHandle()->vertices.empty());
        // Once a good archive is there, the next load succeeds.
        std::filesystem::remove(path);
        writeArchive(path, ply, {}, "<model><mesh path=\"mesh.ply\"/></model>");
        EXPECT_TRUE(model->load(ProgressCallback()));
        EXPECT_EQ(model->vertexCount(), 4u);
    }
}

TEST(MeshModelArchive, TwoThreadsLoadOnce) {
    ScratchDirectory dir;
    const std::string path = dir / "model.zip";
    ASSERT_TRUE(texturedModel()->saveArchive(path, ProgressCallback()));
    auto model = std::make_shared<MeshModel>(path);
    // Each variable is written by one thread and read only after both joins, so the test itself
    // adds no data race.
    bool a = false;
    bool b = false;
    std::shared_ptr<Mesh> ma;
    std::shared_ptr<Mesh> mb;
    std::thread t1([&] {
        a = model->load(ProgressCallback());
        ma = model->mesh();
    });
    std::thread t2([&] {
        b = model->load(ProgressCallback());
        mb = model->mesh();
    });
    t1.join();
    t2.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    // The load body makes a new Mesh for the mesh element, so a second parse between the two
    // mesh() calls would give the threads different pointers.
    EXPECT_EQ(ma, mb);
    EXPECT_EQ(ma->faces.size(), 18u);
}

// ------------------------------------------------------------------------------------------
// The conditional write, save and copy

TEST(MeshModelWrite, CleanModelAtItsOwnPathTouchesNothing) {
    ScratchDirectory dir;
    const std::string path = dir / "model.zip";
    ASSERT_TRUE(texturedModel()->saveArchive(path, ProgressCallback()));
    const std::string before = fileBytes(path);
    // The inode tells a rewrite with identical bytes apart from no write at all, since a file
    // replaced by a new one gets another inode.
    struct stat st0 {};
    ASSERT_EQ(stat(path.c_str(), &st0), 0);

    auto model = std::make_shared<MeshModel>(path);
    // Unloaded, and loaded with the mesh and a texture read: nothing to write either way.
    EXPECT_TRUE(model->saveArchive(path, ProgressCallback()));
    ASSERT_TRUE(model->load(ProgressCallback()));
    (void)model->mesh();
    (void)model->textureById(1);
    EXPECT_TRUE(model->saveArchive(path, ProgressCallback()));
    struct stat st1 {};
    ASSERT_EQ(stat(path.c_str(), &st1), 0);
    EXPECT_EQ(st1.st_ino, st0.st_ino);  // not replaced
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);  // no temporary either

    // To another path: written there, and the model reads from it afterwards.
    const std::string other = dir / "moved/model.zip";
    // Nothing is modified here; the different path alone makes the write necessary.
    ASSERT_TRUE(model->saveArchive(other, ProgressCallback()));
    EXPECT_EQ(model->archivePath(), other);
    EXPECT_EQ(fileBytes(path), before);  // the old archive stays
    auto again = std::make_shared<MeshModel>(other);
    ASSERT_TRUE(again->load(ProgressCallback()));
    EXPECT_EQ(again->textureById(1)->imageData, kTiff);
    EXPECT_EQ(again->mesh()->vertices, model->mesh()->vertices);
}

TEST(MeshModelWrite, AModifiedPartForcesTheWrite) {
    ScratchDirectory dir;
    const std::string path = dir / "model.zip";
    ASSERT_TRUE(texturedModel()->saveArchive(path, ProgressCallback()));
    auto model = std::make_shared<MeshModel>(path);
    ASSERT_TRUE(model->load(ProgressCallback()));
    // Changes the bytes behind the model's back: modified_ stays false, so only the flag of the
    // texture can bring saveArchive() to write.
    model->textureById(1)->imageData = kJpeg;
    model->textureById(1)->modified = true;  // as an editor of the page would mark it
    ASSERT_TRUE(model->saveArchive(path, ProgressCallback()));
    EXPECT_FALSE(model->textureHandle(1)->modified);
    // The extension follows the new bytes, so the page once stored as texture_1.tif is now
    // texture_1.jpg under the same id.
    EXPECT_EQ(entry(path, "texture_1.jpg"), kJpeg);
}

// A new, empty model is written as one and reads back empty: a project holding one saves.
TEST(MeshModelArchive, AnEmptyModelIsWrittenAndReadsBackEmpty) {
    ScratchDirectory dir;
    auto model = std::make_shared<MeshModel>();
    const std::string path = dir / "model/model.zip";
    ASSERT_TRUE(model->saveArchive(path, ProgressCallback()));
    EXPECT_EQ(entryNames(path), (std::vector<std::string>{"doc.xml", "mesh.ply"}));
    EXPECT_NE(entry(path, "doc.xml").find("<mesh path=\"mesh.ply\"/>"), std::string::npos);
    if (mesh_test::haveTool("unzip")) {
        EXPECT_EQ(mesh_test::run("unzip -tq " + path + " > /dev/null"), 0);
    } else {
        ADD_FAILURE() << "unzip is not installed: the archive oracle is missing";
    }
    auto back = std::make_shared<MeshModel>(path);
    ASSERT_TRUE(back->load(ProgressCallback()));
    // Loaded and empty, as opposed to a failed read, which would also be empty but stay unloaded.
    EXPECT_TRUE(back->mesh()->loaded.load());
    EXPECT_TRUE(back->mesh()->vertices.empty());
    EXPECT_TRUE(back->mesh()->faces.empty());
    // Read from its archive, it is written again elsewhere (a Save As of the opened project).
    ASSERT_TRUE(back->saveArchive(dir / "again/model.zip", ProgressCallback()));
    EXPECT_EQ(entryNames(dir / "again/model.zip"),
              (std::vector<std::string>{"doc.xml", "mesh.ply"}));
}

TEST(MeshModelWrite, MeshWithoutFacesCannotBeWritten) {
    ScratchDirectory dir;
    auto model = std::make_shared<MeshModel>();
    auto mesh = gridMesh(1);
    // Leaves 4 vertices and 0 faces, the half-empty state that the write refuses.
    mesh->faces.clear();
    model->setMesh(mesh);
    const std::string path = dir / "model.zip";
    testing::LogCapture log;
    EXPECT_FALSE(model->saveArchive(path, ProgressCallback()));
    EXPECT_EQ(log.err(), "Can't write model " + path + ": its mesh has " +
                             std::to_string(mesh->vertices.size()) +
                             " vertices and 0 faces (a mesh needs both or neither)\n");
    // A refused write must leave the flag and the path as they were, so that a later attempt still
    // finds something to write.
    EXPECT_TRUE(model->isModified());
    EXPECT_EQ(model->archivePath(), "");
    EXPECT_FALSE(std::filesystem::exists(path));
    // Runs after the log was compared, because it logs a refusal of its own.
    EXPECT_EQ(model->save(path, ProgressCallback()), nullptr);
}

// A texture whose stored bytes cannot be read must not be dropped by rewriting the archive: the
// write fails and the archive on disk stays as it was.
TEST(MeshModelWrite, RefusesToDropATextureItCouldNotRead) {
    ScratchDirectory dir;
    const std::string path = dir / "model.zip";
    ASSERT_TRUE(texturedModel()->saveArchive(path, ProgressCallback()));
    auto model = std::make_shared<MeshModel>(path);
    // Loaded before the damage, but only the document: the records hold offsets, and the bytes are
    // fetched from the damaged file later.
    ASSERT_TRUE(model->load(ProgressCallback()));
    // Damage one byte of the data of "texture_1.tif" (its CRC no longer matches).
    std::string bytes = fileBytes(path);
    // The text can be found in the raw file because the entries are stored uncompressed.
    const std::size_t data = bytes.find("tiff page");
    ASSERT_NE(data, std::string::npos);
    // Flips one bit, turning the first f of tiff (0x66) into F (0x46). The length stays the same,
    // so every offset in the archive still holds and only the checksum disagrees.
    bytes[data + 2] ^= 0x20;
    (void)dir.write("model.zip", bytes);

    testing::LogCapture log;
    EXPECT_EQ(model->mesh()->faces.size(), 18u);            // the mesh still reads
    EXPECT_TRUE(model->textureById(1)->imageData.empty());  // the page does not
    EXPECT_FALSE(model->textureHandle(1)->loaded.load());
    // The page that opens empty is named with its model and reason, once however often used.
    const std::string unread = "Can't read texture 1 of model " + path +
                               ": the entry is damaged or cut short; the model is shown "
                               "without it\n";
    EXPECT_TRUE(model->textureById(1)->imageData.empty());
    EXPECT_EQ(log.err(), unread);
    log.clear();
    // Without a raised flag the save at the model's own path would return true without trying to
    // write, and the refusal would go untested.
    model->setModified(true, 1);
    EXPECT_FALSE(model->saveArchive(path, ProgressCallback()));
    EXPECT_EQ(fileBytes(path), bytes);
    EXPECT_TRUE(model->isModified());
    const std::string other = dir / "other.zip";
    EXPECT_FALSE(model->saveArchive(other, ProgressCallback()));
    EXPECT_FALSE(std::filesystem::exists(other));
    EXPECT_EQ(model->save(other, ProgressCallback()), nullptr);
    // Each refused write says why.
    const std::string refused = ": texture 1 stored in " + path + " could not be read\n";
    // Three attempts, three lines: the model's own path once, the other path through saveArchive()
    // and again through save().
    EXPECT_EQ(log.err(), "Can't write model " + path + refused + "Can't write model " + other +
                             refused + "Can't write model " + other + refused);
}

// Statistics read from an archive are carried through a rewrite as 64-bit decimals.
TEST(MeshModelWrite, CountsPast32BitsSurviveARewrite) {
    ScratchDirectory dir;
    const std::string path = dir / "model.zip";
    // The counts contradict the stored mesh of 2 faces and 4 vertices on purpose: if the rewrite
    // recounted them, the checks at the end would find the small numbers. 5000000000 lies past
    // 2^32, and 2147483648 is 2^31, one more than a signed 32-bit integer holds.
    writeArchive(path, plyOf(*gridMesh(1)), {},
                 "<model><mesh path=\"mesh.ply\" faceCount=\"5000000000\" "
                 "vertexCount=\"2147483648\" hasVertexColors=\"false\" hasUV=\"false\"/></model>");
    auto model = std::make_shared<MeshModel>(path);
    ASSERT_TRUE(model->load(ProgressCallback()));
    EXPECT_EQ(model->storedFaceCount(), 5000000000ull);
    EXPECT_EQ(model->storedVertexCount(), 2147483648ull);
    const std::string other = dir / "other.zip";
    ASSERT_TRUE(model->saveArchive(other, ProgressCallback()));
    const std::string doc = entry(other, "doc.xml");
    EXPECT_NE(doc.find("faceCount=\"5000000000\""), std::string::npos) << doc;
    EXPECT_NE(doc.find("vertexCount=\"2147483648\""), std::string::npos) << doc;
}

TEST(MeshModelWrite, SaveReturnsAnUnloadedModelOfTheCopyAndKeepsThisOne) {
    ScratchDirectory dir;
    auto model = texturedModel();
    auto saved = std::dynamic_pointer_cast<MeshModel>(
        model->save(dir / "saved/model.zip", ProgressCallback()));
    ASSERT_NE(saved, nullptr);
    EXPECT_FALSE(saved->isLoaded());
    EXPECT_EQ(saved->archivePath(), dir / "saved/model.zip");
    // Unlike saveArchive(), save() is const: the source stays without a path and modified, so its
    // own archive is still to be written.
    EXPECT_EQ(model->archivePath(), "");
    EXPECT_TRUE(model->isModified());
    ASSERT_TRUE(saved->load(ProgressCallback()));
    EXPECT_EQ(saved->mesh()->faces.size(), 18u);
}

TEST(MeshModelCopy, IsDeepLoadedModifiedAndUnbound) {
    ScratchDirectory dir;
    const std::string path = dir / "model.zip";
    auto original = texturedModel();
    // A colour other than the default, so the check below can tell that it was lost on the way
    // through the archive.
    original->setColor(0xFF112233u);
    ASSERT_TRUE(original->saveArchive(path, ProgressCallback()));
    auto model = std::make_shared<MeshModel>(path);
    ASSERT_TRUE(model->load(ProgressCallback()));
    auto copy = model->copy();
    EXPECT_TRUE(copy->isLoaded());
    // The source is unmodified at this point; the flag comes from the copy being new and never
    // written.
    EXPECT_TRUE(copy->isModified());
    EXPECT_EQ(copy->archivePath(), "");
    EXPECT_EQ(copy->color(), MeshModel::kDefaultColor);  // the colour is not stored
    EXPECT_EQ(copy->storedFaceCount(), 18u);
    EXPECT_EQ(copy->mesh()->vertices, model->mesh()->vertices);
    EXPECT_NE(copy->mesh(), model->mesh());
    EXPECT_EQ(copy->textureById(1)->imageData, kTiff);
    // The source page came from the archive unmodified; the copied one has no archive behind it
    // and has to count as unsaved.
    EXPECT_TRUE(copy->textureById(1)->modified);
    EXPECT_EQ(*copy->meta(), *model->meta());
    EXPECT_NE(copy->meta(), model->meta());
    copy->meta()->setValue("x", "y");
    EXPECT_FALSE(model->meta()->contains("x"));
}

TEST(MeshModelSize, CountsEntriesUntilReadThenArrays) {
    ScratchDirectory dir;
    const std::string path = dir / "model.zip";
    ASSERT_TRUE(texturedModel()->saveArchive(path, ProgressCallback()));
    ZipReader zip;
    ASSERT_TRUE(zip.open(path));
    auto model = std::make_shared<MeshModel>(path);
    ASSERT_TRUE(model->load(ProgressCallback()));
    EXPECT_FALSE(model->isModified());
    EXPECT_EQ(model->modifiedDataSize(), 0u);
    const std::uint64_t entries =
        zip.entrySize("mesh.ply") + zip.entrySize("texture_0.png") + zip.entrySize("texture_1.tif");
    // Right after load() no mesh or texture bytes are in memory, so each part counts with the size
    // its record gives.
    EXPECT_EQ(model->dataSize(), 1 + entries);
    (void)model->mesh();
    // 16 vertices, 18 faces, 54 texture coordinates (three per face as read), 18 texture faces.
    EXPECT_EQ(model->dataSize(), 1 + 16 * 16 + 16 * 18 + 8 * 54 + 16 * 18 +
                                     zip.entrySize("texture_0.png") +
                                     zip.entrySize("texture_1.tif"));
    // The modified size is all or nothing: 0 while the flag is down and the full size once it is
    // up, not the share that changed.
    model->setModified(true, 1);
    EXPECT_EQ(model->modifiedDataSize(), model->dataSize());
}

// ------------------------------------------------------------------------------------------
// Changes and listeners

struct Heard {
    std::vector<int> codes;
    int selections = 0;
    // The signals are process-wide, so an object of this type hears every model. The tests create
    // it after their setup, so that codes from the setup aren't recorded.
    Heard() {
        modelModifiedSignal.connect(this, [this](MeshModel*, int code) { codes.push_back(code); });
        modelSelectionSignal.connect(this, [this](MeshModel*) { ++selections; });
    }
    // The connected lambdas hold this; without the disconnect, the next emit in a later test would
    // call into a destroyed object.
    ~Heard() {
        modelModifiedSignal.disconnect(this);
        modelSelectionSignal.disconnect(this);
    }
};

// Cropping in place calls no listener, yet the next save of the model in place writes it.
TEST(MeshModelWrite, ACropInPlaceReachesTheArchive) {
    ScratchDirectory dir;
    const std::string path = dir / "model.zip";
    ASSERT_TRUE(texturedModel()->saveArchive(path, ProgressCallback()));
    auto model = std::make_shared<MeshModel>(path);
    ASSERT_TRUE(model->load(ProgressCallback()));
    Region region;  // the square [1, 2] x [1, 2] of the 3 x 3 grid
    region.center = {1.5, 1.5, 0};
    region.size = {1, 1, 1};
    Heard heard;
    model->cropToRegion(region, 1e-6);
    EXPECT_TRUE(heard.codes.empty());
    ASSERT_TRUE(model->saveArchive(path, ProgressCallback()));
    // The two pages are gone from the archive as well, because the crop empties the textures.
    EXPECT_EQ(entryNames(path), (std::vector<std::string>{"doc.xml", "mesh.ply"}));
    auto back = std::make_shared<MeshModel>(path);
    ASSERT_TRUE(back->load(ProgressCallback()));
    // One unit cell of the grid is left: two triangles with a total area of 1.
    EXPECT_EQ(back->mesh()->faces.size(), 2u);
    EXPECT_NEAR(mesh_test::area(*back->mesh()), 1, 1e-6);
}

TEST(MeshModelChange, SetModifiedFollowsItsCodes) {
    struct Case {
        const char* name;
        bool startModified;
        bool flag;
        int code;
        bool modifiedAfter;
        std::vector<int> heard;
    };
    // A false flag with a non-zero code is no way to clear: setModified() returns before it
    // touches a flag or a listener. Code 2 marks the owning frame, and as these models have none,
    // the announcement is its only effect.
    const Case cases[] = {
        {"code 0 sets quietly", false, true, 0, true, {}},
        {"code 0 clears quietly", true, false, 0, false, {}},
        {"false with a code changes nothing", false, false, 1, false, {}},
        {"code 1 sets and announces", false, true, 1, true, {1}},
        {"code 2 announces but leaves the flag", false, true, 2, false, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = std::make_shared<MeshModel>();
        // Code 0 replaces the constructor's true without a signal, so each case starts from the
        // value it names.
        model->setModified(c.startModified, 0);
        Heard heard;
        model->setModified(c.flag, c.code);
        EXPECT_EQ(model->isModified(), c.modifiedAfter);
        EXPECT_EQ(heard.codes, c.heard);
    }
}

TEST(MeshModelChange, TextureEditsAnnounceCodeTwo) {
    auto model = std::make_shared<MeshModel>();
    model->setModified(false, 0);
    Heard heard;
    model->clearTextures();  // none: nothing
    EXPECT_TRUE(heard.codes.empty());
    model->removeTexture(7);  // absent: still announced
    EXPECT_EQ(heard.codes, std::vector<int>{2});
    // Nothing was erased, so the model isn't marked although the listeners were told.
    EXPECT_FALSE(model->isModified());
    model->setTexture(7, Texture::fromData(kPng));
    model->removeTexture(7);
    EXPECT_TRUE(model->isModified());
    // One 2 from the absent id, one from setTexture() and one from the real removal.
    EXPECT_EQ(heard.codes, (std::vector<int>{2, 2, 2}));
    // Returns the earlier state, false; lifting the block below returns true. The two changes made
    // in between are lost to the listeners, and the count stays at 3.
    EXPECT_FALSE(model->blockNotifications(true));
    model->setTexture(1, Texture::fromData(kPng));
    model->clearTextures();
    EXPECT_EQ(heard.codes.size(), 3u);
    EXPECT_TRUE(model->blockNotifications(false));
}

TEST(MeshModelChange, TextureChangesMarkTheFrameAndTheChunkIsReachable) {
    // The model refers to its frame weakly, so the two local pointers keep frame and chunk alive
    // for the checks.
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    ASSERT_NE(frame, nullptr);
    auto model = std::make_shared<MeshModel>();
    frame->setModel(model);
    EXPECT_EQ(model->frame(), frame);
    EXPECT_EQ(model->chunk(), chunk);
    // Cleared after the model was attached, so that a raised flag can only come from the texture.
    frame->setModifiedFlag(false, 0);
    model->setTexture(0, Texture::fromData(kPng));
    EXPECT_TRUE(frame->modifiedFlag());
    EXPECT_EQ(frame->model(), model);
}

// ------------------------------------------------------------------------------------------
// The frame's view of the mesh

TEST(MeshModelSlot, ServesTheMeshArraysAndItsBox) {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(gridMesh(2));
    EXPECT_EQ(model->vertexCount(), 9u);
    EXPECT_EQ(model->faceCount(), 8u);
    // Vertices run row by row: index 5 = 1 * 3 + 2 is row 1, column 2, hence (2, 1, 0). Face 1 is
    // the second triangle of the first cell, with corners 0, 4 and 3.
    EXPECT_EQ(model->vertexPosition(5), vector3<float>(2, 1, 0));
    EXPECT_EQ(model->faceVertices(1), (std::array<std::uint32_t, 3>{0, 4, 3}));
    // Scale 2, shift (1, 2, 3), and w = 2 everywhere: the box halves again.
    Matrix4x4 m;
    m(0, 0) = m(1, 1) = m(2, 2) = 2;
    m(0, 3) = 1;
    m(1, 3) = 2;
    m(2, 3) = 3;
    m(3, 3) = 2;
    // x runs from (2 * 0 + 1) / 2 = 0.5 to (2 * 2 + 1) / 2 = 2.5, y from 2 / 2 to 6 / 2, and z
    // stays at 3 / 2. Without the division by w these numbers would all be twice as large.
    EXPECT_EQ(model->bounds(m), (Box3{0.5, 1, 1.5, 2.5, 3, 1.5}));
    EXPECT_TRUE(isEmptyBox(std::make_shared<MeshModel>()->bounds(Matrix4x4::identity())));
    // With w = 1 the same matrix gives the undivided box, x from 1 to 5, this time through a point
    // function instead of the matrix.
    m(3, 3) = 1;
    const auto shift = [&m](const vector3<double>& p) { return transformPoint(m, p); };
    EXPECT_EQ(model->boundsIn(shift), (Box3{1, 2, 3, 5, 6, 3}));
    // Each triangle has squared edge lengths 1, 1 and 2, whose mean is 4/3; the expected value is
    // the square root of that.
    EXPECT_NEAR(model->resolution(ProgressCallback()), std::sqrt(4.0 / 3.0), 1e-6);
}

TEST(MeshModelSlot, AnUnreadableMeshThrowsForTheFrame) {
    ScratchDirectory dir;
    const std::string path = dir / "model.zip";
    writeArchive(path, "not a ply at all", {}, "<model><mesh path=\"mesh.ply\"/></model>");
    auto model = std::make_shared<MeshModel>(path);
    // load() reads only the document, so a mesh entry of plain text doesn't disturb it; the
    // failure shows at the first use of the mesh.
    ASSERT_TRUE(model->load(ProgressCallback()));
    testing::LogCapture log;
    EXPECT_TRUE(model->mesh()->vertices.empty());  // no exception from the model's own getter
    // but a line in the log naming the model and the reason, once.
    EXPECT_EQ(log.err(), "Can't read the mesh of model " + path +
                             ": the mesh entry is damaged, cut short, not a binary PLY triangle "
                             "mesh or larger than the decoding budget; the model is shown "
                             "without it\n");
    log.clear();
    // The frame's accessors throw where mesh() stays quiet, and they add no second log line,
    // because the report flag is already set.
    EXPECT_THROW((void)model->vertexCount(), disk_io_error);
    try {
        (void)model->faceCount();
    } catch (const disk_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read project: " + path);
    }
    EXPECT_EQ(log.err(), "");
    // A model whose mesh can't be read must not be saved as an empty one.
    EXPECT_EQ(model->save(dir / "copy.zip", ProgressCallback()), nullptr);
    EXPECT_EQ(log.err(), "Can't write model " + dir / "copy.zip" + ": the mesh stored in " + path +
                             " could not be read\n");
}

}  // namespace mesh_model_test

}  // namespace orb
