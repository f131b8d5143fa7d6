// U3D files: round trips by content through our reader, the block structure checked against the
// layout of ECMA-363 by a small walker of the test's own, and damaged or hostile files refused
// in a child with a capped address space; and the bytes of whole files.
#include "formats/mesh/u3d_meshes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "crs/coordinate_transform.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "formats/mesh/pdf3d.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "foundation/address_sanitizer.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace u3d_meshes_test {

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class T>
T le(const std::string& b, std::size_t at) {
    T v{};
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

struct Block {
    std::uint32_t type = 0;
    std::size_t data = 0;  // offset of the data
    std::uint32_t size = 0;
};

// The top-level blocks: each header's sizes must lead exactly to the next header.
std::vector<Block> topBlocks(const std::string& b) {
    std::vector<Block> out;
    std::size_t at = 0;
    while (at + 12 <= b.size()) {
        Block k{le<std::uint32_t>(b, at), at + 12, le<std::uint32_t>(b, at + 4)};
        const std::uint32_t meta = le<std::uint32_t>(b, at + 8);
        at += 12 + (k.size + 3) / 4 * 4 + (meta + 3) / 4 * 4;
        out.push_back(k);
    }
    EXPECT_EQ(at, b.size()) << "blocks do not tile the file";
    return out;
}

std::string stringAt(const std::string& b, std::size_t at) {
    return b.substr(at + 2, le<std::uint16_t>(b, at));
}

std::shared_ptr<MeshModel> roundTrip(MeshModel* model, MeshWriterU3D& writer,
                                     const std::string& path) {
    EXPECT_TRUE(writer.write(model, path, ProgressCallback())) << writer.error();
    auto back = std::make_shared<MeshModel>();
    MeshReaderU3D reader;
    EXPECT_TRUE(reader.read(back.get(), path, ProgressCallback())) << reader.error();
    return back;
}

TEST(U3dMeshes, EveryColourByteAndPositionComesBack) {
    // 256 vertices, vertex i with colour bytes (i, 255 - i, i / 2), in triangles.
    auto mesh = std::make_shared<Mesh>();
    for (int i = 0; i < 256; ++i) {
        Mesh::Vertex v;
        v.position = {float(i) * 0.37f - 20.125f, float(i % 7) + 1000.5f, float(i / 3) * -2.25f};
        v.color = {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2)};
        mesh->vertices.push_back(v);
    }
    for (std::uint32_t i = 0; i + 2 < 256; i += 3) {
        Mesh::Face f;
        f.v = {i, i + 1, i + 2};
        mesh->faces.push_back(f);
    }
    mesh->hasVertexColors = true;
    auto model = mesh_format_test::modelOf(*mesh);
    ScratchDirectory dir;
    MeshWriterU3D w;
    const auto back = roundTrip(model.get(), w, dir / "c.u3d");
    const Mesh& b = *back->mesh();
    ASSERT_EQ(b.vertices.size(), 256u);
    ASSERT_TRUE(b.hasVertexColors);
    EXPECT_EQ(b.faces, model->mesh()->faces);
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(b.vertices[i].color, model->mesh()->vertices[i].color) << i;
        const auto& p = model->mesh()->vertices[i].position;
        const auto& q = b.vertices[i].position;
        EXPECT_NEAR(q.x, p.x, 1e-4);
        EXPECT_NEAR(q.y, p.y, 1e-4);
        EXPECT_NEAR(q.z, p.z, 1e-4);
    }
}

TEST(U3dMeshes, PagesKeepTheirTexturesAndCoordinates) {
    // Three pages, page 1 without an image.
    auto model = mesh_format_test::texturedGrid(2, {0, 1, 2});
    model->setTexture(1, nullptr);
    model->mesh()->texVertices[0] = {0.25f, 0.75f};
    ScratchDirectory dir;
    MeshWriterU3D w;
    const auto back = roundTrip(model.get(), w, dir / "t.u3d");
    const Mesh& a = *model->mesh();
    const Mesh& b = *back->mesh();
    ASSERT_EQ(b.texFaces.size(), a.texFaces.size());
    EXPECT_FALSE(b.hasVertexColors);  // a textured model carries no vertex colours
    for (std::size_t f = 0; f < a.texFaces.size(); ++f) {
        EXPECT_EQ(b.texFaces[f].page, a.texFaces[f].page) << f;
        for (int k = 0; k < 3; ++k) {
            const auto& s = a.texVertices[a.texFaces[f].t[k]];
            const auto& t = b.texVertices[b.texFaces[f].t[k]];
            EXPECT_NEAR(t.u, s.u, 1e-6);
            EXPECT_NEAR(t.v, s.v, 1e-6);
        }
    }
    EXPECT_EQ(b.texVertices[0].v, 0.75f);
    ASSERT_NE(back->textureById(0), nullptr);
    ASSERT_NE(back->textureById(2), nullptr);
    EXPECT_EQ(back->textureById(1), nullptr);
    EXPECT_FALSE(back->textureById(2)->imageData.empty());

    // Stored as ECMA-363 has them: v turned (0.75 -> 0.25), one material, shader and texture
    // per page with an image, no light for a textured model.
    const std::string bytes = fileBytes(dir / "t.u3d");
    std::vector<std::string> names;
    for (const Block& k : topBlocks(bytes)) {
        if (k.type == 0xFFFFFF14 || k.type == 0xFFFFFF53 || k.type == 0xFFFFFF54) {
            names.push_back(stringAt(bytes, k.data));
        }
        if (k.type == 0xFFFFFF3B) {
            // Name, chain index, six counts, then positions (and no normals, no colours).
            const std::size_t counts = k.data + 2 + stringAt(bytes, k.data).size() + 4;
            const auto V = le<std::uint32_t>(bytes, counts + 4);
            EXPECT_EQ(le<std::uint32_t>(bytes, counts + 8), 0u);
            EXPECT_EQ(le<std::uint32_t>(bytes, counts + 12), 0u);
            const std::size_t texCoords = counts + 24 + 12 * std::size_t(V);
            EXPECT_EQ(le<float>(bytes, texCoords), 0.25f);
            EXPECT_EQ(le<float>(bytes, texCoords + 4), 0.25f);
        }
    }
    const std::vector<std::string> expected = {
        "ModelNode1",        "Camera1",   "ModelResource1",    "ShaderLitTexture1",
        "Material1",         "Texture1",  "ShaderLitTexture2", "Material2",
        "ShaderLitTexture3", "Material3", "Texture3"};
    EXPECT_EQ(names, expected);
}

TEST(U3dMeshes, TheHeaderStatesTheDeclarationAndFileSizes) {
    auto model = mesh_format_test::quadGrid(3);
    ScratchDirectory dir;
    MeshWriterU3D w;
    ASSERT_TRUE(w.write(model.get(), dir / "s.u3d", ProgressCallback()));
    const std::string bytes = fileBytes(dir / "s.u3d");
    const std::vector<Block> blocks = topBlocks(bytes);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0].type, 0x00443355u);
    EXPECT_EQ(le<std::uint32_t>(bytes, blocks[0].data + 4), 4u);  // no compression profile
    EXPECT_EQ(le<std::uint64_t>(bytes, blocks[0].data + 12), bytes.size());
    EXPECT_EQ(le<std::uint32_t>(bytes, blocks[0].data + 20), 106u);  // UTF-8
    // The declarations end where the first continuation (the base mesh) starts.
    std::size_t firstContinuation = 0;
    for (const Block& k : blocks) {
        if (k.type == 0xFFFFFF3B) {
            firstContinuation = k.data - 12;
            break;
        }
    }
    EXPECT_EQ(le<std::uint32_t>(bytes, blocks[0].data + 8), firstContinuation);
    // Untextured: a directional light and one bluish material.
    bool light = false;
    for (const Block& k : blocks) {
        light = light || k.type == 0xFFFFFF51;
    }
    EXPECT_TRUE(light);
}

TEST(U3dMeshes, ArchivesAndFileMapsAreRefused) {
    MeshWriterU3D w;
    FileMap files;
    EXPECT_FALSE(
        w.writeToFiles(mesh_format_test::oneTriangle().get(), files, "a.u3d", ProgressCallback()));
    EXPECT_EQ(w.capabilities(), 0x36);
    EXPECT_NE(dynamic_cast<MeshWriterU3D*>(MeshWriter::create(kMeshFormatU3D).get()), nullptr);
    EXPECT_NE(dynamic_cast<MeshReaderU3D*>(MeshReader::create(kMeshFormatU3D).get()), nullptr);
}

// Damaged files: each refused with the model left as it was.
TEST(U3dMeshes, DamagedAndHostileFilesAreRefused) {
    auto model = mesh_format_test::texturedGrid(2, {0, 1});
    ScratchDirectory dir;
    MeshWriterU3D w;
    ASSERT_TRUE(w.write(model.get(), dir / "g.u3d", ProgressCallback()));
    const std::string good = fileBytes(dir / "g.u3d");
    const std::vector<Block> blocks = topBlocks(good);
    std::size_t base = 0;
    for (const Block& k : blocks) {
        if (k.type == 0xFFFFFF3B) {
            base = k.data;
        }
    }
    ASSERT_GT(base, 0u);
    const std::size_t counts = base + 2 + 14 + 4;  // "ModelResource1", chain index
    const auto patched = [&good](std::size_t at, std::uint32_t v) {
        std::string b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string compressed = patched(blocks[0].data + 4, 0);
    std::string huge = patched(counts + 4, 0xFFFFFFF0u);     // positions
    std::string faces = patched(counts, 0x40000000u);        // faces
    std::string blockSize = patched(base - 8, 0xFFFFFFF0u);  // the block's data size
    // The first face: after the counts, the positions and the texture coordinates; its shading
    // then its first position index.
    const std::size_t firstFace = counts + 24 +
                                  12 * std::size_t(le<std::uint32_t>(good, counts + 4)) +
                                  16 * std::size_t(le<std::uint32_t>(good, counts + 20));
    std::string badIndex = patched(firstFace + 4, le<std::uint32_t>(good, counts + 4));
    std::string goodIndex = patched(firstFace + 4, le<std::uint32_t>(good, counts + 4) - 1);
    std::string badShading = patched(firstFace, 2);  // two shadings declared
    const Case cases[] = {
        {"empty", ""},
        {"not u3d", "plain text, not a U3D file at all"},
        {"cut in the header", good.substr(0, 20)},
        {"cut in the base mesh", good.substr(0, base + 100)},
        {"compressed profile", compressed},
        {"position count past the data", huge},
        {"face count past the data", faces},
        {"block size past the file", blockSize},
        {"a position index one past the last", badIndex},
        {"a shading that is not declared", badShading},
    };
    for (const Case& c : cases) {
        auto target = mesh_format_test::oneTriangle();
        MeshReaderU3D reader;
        EXPECT_FALSE(reader.readBytes(target.get(), c.bytes)) << c.what;
        EXPECT_FALSE(reader.error().empty()) << c.what;
        EXPECT_EQ(target->mesh()->faces.size(), 1u) << c.what;
    }
    // The good file reads, and so does one whose index is the last position.
    for (const std::string& fine : {good, goodIndex}) {
        auto target = std::make_shared<MeshModel>();
        MeshReaderU3D reader;
        EXPECT_TRUE(reader.readBytes(target.get(), fine)) << reader.error();
    }
}

std::size_t entriesIn(const std::string& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

TEST(MeshWriterPDF, WithoutAPdfWriterTheExportFailsClearlyAndWritesNothing) {
    ScratchDirectory dir;
    dir.write("old.pdf", "previous");
    const auto w = MeshWriter::create(kMeshFormatPDF);
    ASSERT_NE(dynamic_cast<MeshWriterPDF*>(w.get()), nullptr);
    EXPECT_EQ(w->capabilities(), 0x76);
    auto model = mesh_format_test::oneTriangle();
    EXPECT_FALSE(w->write(model.get(), dir / "new.pdf", ProgressCallback()));
    EXPECT_NE(w->error().find("3D PDF is not available"), std::string::npos) << w->error();
    EXPECT_FALSE(w->write(model.get(), dir / "old.pdf", ProgressCallback()));
    EXPECT_EQ(fileBytes(dir / "old.pdf"), "previous");
    EXPECT_EQ(entriesIn(dir.path()), 1u);  // no PDF, no U3D left behind
}

// Uninstalls the test's PDF writer however the test ends.
struct Pdf3dWriterGuard {
    explicit Pdf3dWriterGuard(Pdf3dWriter w) { setPdf3dWriter(std::move(w)); }
    ~Pdf3dWriterGuard() { setPdf3dWriter(nullptr); }
};

TEST(MeshWriterPDF, ThePdfWriterGetsTheU3dSceneTheViewAndTheComment) {
    ScratchDirectory dir;
    std::size_t facesSeen = 0;
    Viewpoint viewSeen;
    std::string textSeen, u3dSeen;
    const Pdf3dWriterGuard guard([&](const std::string& pdf, const std::string& u3d,
                                     const Viewpoint& view, const std::string& text,
                                     std::string& reason) {
        MeshModel scene;
        MeshReaderU3D reader;
        if (!reader.read(&scene, u3d, ProgressCallback())) {
            reason = reader.error();
            return false;
        }
        facesSeen = scene.mesh()->faces.size();
        viewSeen = view;
        textSeen = text;
        u3dSeen = u3d;
        std::ofstream(pdf) << "%PDF";
        return true;
    });
    auto model = mesh_format_test::quadGrid(2);
    MeshWriterPDF w;
    w.comment = "Survey \"north\"";
    w.viewpoint.width = 640;
    w.viewpoint.coo = {1, 2, 3};
    w.viewpoint.fov = 45;
    ASSERT_TRUE(w.write(model.get(), dir / "m.pdf", ProgressCallback())) << w.error();
    EXPECT_EQ(facesSeen, 8u);
    EXPECT_EQ(textSeen, "Survey \"north\"");
    EXPECT_EQ(viewSeen.width, 640);
    EXPECT_EQ(viewSeen.coo.y, 2);  // no transform: the view as stored
    EXPECT_EQ(viewSeen.fov, 45);
    EXPECT_NE(u3dSeen, dir / "m.pdf");
    EXPECT_FALSE(std::filesystem::exists(u3dSeen));  // the temporary scene is gone
    EXPECT_EQ(fileBytes(dir / "m.pdf"), "%PDF");
    EXPECT_EQ(entriesIn(dir.path()), 1u);

    // At UTM coordinates the scene goes out less its automatic shift, and the view with it.
    Matrix4x4 utm = Matrix4x4::identity();
    utm(0, 3) = 512345.678;
    utm(1, 3) = 5234567.891;
    const CoordinateTransform transform(utm);
    w.transform = &transform;
    ASSERT_TRUE(w.write(model.get(), dir / "g.pdf", ProgressCallback())) << w.error();
    EXPECT_NEAR(viewSeen.coo.x, 1 + 345.678, 1e-6);
    EXPECT_NEAR(viewSeen.coo.y, 2 - 432.109, 1e-6);
    EXPECT_NEAR(viewSeen.coo.z, 3, 1e-6);
}

#if !ORB_ADDRESS_SANITIZER
// A hostile count must fail by the bytes present, not by allocating what it states: the child
// has only 64 MiB more than it maps.
TEST(U3dMeshesDeathTest, HostileCountsFailWithinACappedAddressSpace) {
    auto model = mesh_format_test::quadGrid(2);
    ScratchDirectory dir;
    MeshWriterU3D w;
    ASSERT_TRUE(w.write(model.get(), dir / "h.u3d", ProgressCallback()));
    std::string bytes = fileBytes(dir / "h.u3d");
    std::size_t base = 0;
    for (const Block& k : topBlocks(bytes)) {
        if (k.type == 0xFFFFFF3B) {
            base = k.data;
        }
    }
    ASSERT_GT(base, 0u);
    const std::uint32_t hugeCount = 0x3FFFFFFF;
    for (int field = 0; field < 6; ++field) {
        std::memcpy(bytes.data() + base + 20 + 4 * field, &hugeCount, 4);
    }
    auto child = [&bytes, &dir] {
        if (!testing::capAddressSpace(std::uint64_t{64} << 20)) {
            mesh_format_test::exitChild(dir, 3);
        }
        try {
            MeshModel m;
            MeshReaderU3D reader;
            const bool read = reader.readBytes(&m, bytes);
            mesh_format_test::exitChild(dir, read ? 1 : 0);
        } catch (const std::bad_alloc&) {
            mesh_format_test::exitChild(dir, 2);
        }
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(U3dMeshes, TheWholeFileKeepsItsBytes) {
    // Lit with normals and colours; and texture coordinates over pages without images (a page
    // image is a PNG whose bytes belong to the encoder, so it stays out of the hash).
    auto lit = mesh_format_test::quadGrid(2);
    auto paged = mesh_format_test::texturedGrid(2, {0, 1});
    paged->clearTextures();
    const struct {
        MeshModel* model;
        std::size_t size;
        std::uint64_t hash;
    } cases[] = {{lit.get(), 1796u, 13440518913294352852u},
                 {paged.get(), 2476u, 4915775419192926305u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model == lit.get() ? "lit" : "paged");
        MeshWriterU3D writer;
        writer.exportNormals = true;
        std::ostringstream out;
        ASSERT_TRUE(writer.writeDocument(c.model, out)) << writer.error();
        EXPECT_EQ(out.str().size(), c.size);
        EXPECT_EQ(mesh_format_test::fnv1a(out.str()), c.hash);
    }
}

}  // namespace u3d_meshes_test
}  // namespace orb
