// 3DS export: parts at their face and point limits, pages and materials, texture names that fit
// 12 characters and name the files written, camera names, Assimp reading what we write, and
// the bytes of a whole file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "document/components/mesh_model.h"
#include "formats/mesh/meshes_3ds.h"
#include "formats/mesh/testing/assimp_oracle.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace meshes_3ds_test {

using mesh_format_test::cornersOf;

// Runs small fixture models through the 3DS writer and checks what comes out, either as bytes in
// memory from writeStream or as files in a scratch directory. The byte checks find chunks in two
// ways: by walking the chunk tree from its root, or by searching for a known byte sequence.
// Numbers are copied straight out of the bytes into native integers and floats, so the expected
// values hold on a little-endian host. One test compares against an independent reader, and the
// last one pins size and hash, so a change to the output shows up there even when the other tests
// still pass.
std::string bytes3ds(MeshWriter3DS& writer, MeshModel& model, const std::string& name = "m.3ds") {
    std::ostringstream out;
    EXPECT_TRUE(writer.writeStream(&model, out, name, ProgressCallback())) << writer.error();
    return out.str();
}

// A chunk opens with a 16-bit id and a 32-bit length. The id is copied with memcpy because chunks
// follow variable-length names and so may start at odd offsets. The caller makes sure the bytes at
// `at` exist.
std::uint16_t id3ds(const std::string& b, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}
// The length sits after the two id bytes and counts the six header bytes as well as the content,
// so `at` plus the length is the start of the next sibling.
std::uint32_t length3ds(const std::string& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at + 2, 4);
    return v;
}

// The face counts of the face lists (0x4120), in file order, found by walking the chunks of the
// main chunk, the mesh data, the named objects (after their name) and the triangle meshes.
std::vector<std::uint16_t> partFaces(const std::string& b) {
    std::vector<std::uint16_t> counts;
    // A stack of byte ranges, begin included and end excluded, each holding a run of sibling
    // chunks. It starts with the whole file as one range.
    std::vector<std::pair<std::size_t, std::size_t>> todo = {{0, b.size()}};
    while (!todo.empty()) {
        auto [at, end] = todo.back();
        todo.pop_back();
        std::vector<std::pair<std::size_t, std::size_t>> children;
        // A header needs six bytes, so a shorter tail ends the run instead of being read past its
        // end.
        for (; at + 6 <= end; at += length3ds(b, at)) {
            const std::uint16_t id = id3ds(b, at);
            std::size_t content = at + 6;
            if (id == 0x4000) {
                // A named object holds its zero-terminated name before its child chunks. For
                // "mesh1" the name takes 6 bytes, so the children start 12 bytes after the start
                // of the object.
                content = b.find('\0', content) + 1;
            }
            if (id == 0x4D4D || id == 0x3D3D || id == 0x4000 || id == 0x4100) {
                children.push_back({content, at + length3ds(b, at)});
            } else if (id == 0x4120) {
                // The content of a face list begins with its 16-bit face count, which is why a
                // part's limit of 64000 has to stay below 65536.
                counts.push_back(id3ds(b, content));
            }
            // A length below six cannot cover its own header, and a length of zero would keep the
            // loop on the same chunk forever.
            if (length3ds(b, at) < 6) {
                break;
            }
        }
        // Children are pushed in reverse because the stack is popped from the back: the first
        // child is then walked first and the counts come out in file order.
        todo.insert(todo.end(), children.rbegin(), children.rend());
    }
    return counts;
}

// Searches raw bytes without regard to chunk borders and resumes one byte after each match, so
// overlapping matches count too: "aa" occurs twice in "aaa".
std::size_t count(const std::string& b, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = b.find(what); at != std::string::npos; at = b.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(Meshes3ds, PartsStopAtTheirFaceAndPointLimits) {
    // 150000 faces over one triangle's three vertices: parts of 64000, 64000 and 22000 faces.
    Mesh shared;
    shared.vertices.resize(3);
    shared.vertices[1].position = {1, 0, 0};
    shared.vertices[2].position = {0, 1, 0};
    shared.faces.assign(150000, Mesh::Face{{0, 1, 2}, 0});
    auto model = mesh_format_test::modelOf(shared);
    MeshWriter3DS writer;
    const std::string b = bytes3ds(writer, *model);
    EXPECT_EQ(partFaces(b), (std::vector<std::uint16_t>{64000, 64000, 22000}));
    // The explicit length 6 keeps the terminating zero in the searched string, so a name such as
    // mesh30 would not match.
    EXPECT_EQ(count(b, std::string("mesh3\0", 6)), 2u);  // the object and its node
    // Faces that share nothing: a part stops once its points pass 63997, at 21333 faces.
    Mesh apart;
    // 90000 vertices, more than a 16-bit point count can hold, so here the point limit has to cut
    // the mesh.
    apart.vertices.resize(3 * 30000);
    for (std::uint32_t i = 0; i < 30000; ++i) {
        apart.faces.push_back({{3 * i, 3 * i + 1, 3 * i + 2}, 0});
    }
    auto separate = mesh_format_test::modelOf(apart);
    // After 21332 faces a part has 63996 points, still within 63997, so it takes one more face and
    // stops at 63999. The remaining 30000 - 21333 = 8667 faces form the second part.
    EXPECT_EQ(partFaces(bytes3ds(writer, *separate)), (std::vector<std::uint16_t>{21333, 8667}));
}

TEST(Meshes3ds, PagesGiveMaterialsAndTexturedPointsSplit) {
    // Page 1 is left out on purpose: materials are numbered by page, so m1 has to exist between m0
    // and m2 although no face uses it.
    auto model = mesh_format_test::texturedGrid(2, {0, 2});
    MeshWriter3DS writer;
    writer.textureFormat = 3;
    writer.udim = true;
    const std::string b = bytes3ds(writer, *model, "/out/m.3ds");
    // A whole material name chunk: id 0xA000 with its low byte first, then length 9, which is 6
    // header bytes plus "m0" and its zero. The size is passed because the literal contains zeros.
    EXPECT_NE(b.find(std::string("\x00\xA0\x09\x00\x00\x00m0\0", 9)), std::string::npos);
    EXPECT_NE(b.find(std::string("\x00\xA0\x09\x00\x00\x00m1\0", 9)), std::string::npos);
    EXPECT_NE(b.find(std::string("\x00\xA0\x09\x00\x00\x00m2\0", 9)), std::string::npos);
    // Pages 0 and 2 carry faces: two parts; page 1's material has no texture (the bluish one).
    EXPECT_EQ(partFaces(b).size(), 2u);
    EXPECT_NE(b.find(std::string("m.1001.png\0", 11)), std::string::npos);
    // A colour chunk of length 9: 6 header bytes and three colour bytes.
    EXPECT_NE(b.find(std::string("\x11\x00\x09\x00\x00\x00\x57\x8F\xE0", 9)), std::string::npos);
    // Every face's corners carry their own coordinates, so each corner is its own point here.
    std::uint16_t points;
    const std::size_t at = b.find(std::string("\x10\x41", 2));
    // Stops the test before the copy below, which would otherwise read from an offset wrapped
    // around from npos.
    ASSERT_NE(at, std::string::npos);
    std::memcpy(&points, b.data() + at + 6, 2);
    EXPECT_EQ(points, 3 * 4u);  // page 0 holds every other face of 8
}

TEST(Meshes3ds, LongTextureNamesAreShortenedAndTheFilesFollow) {
    struct Case {
        const char* mesh;
        std::vector<std::int32_t> pages;
        std::vector<const char*> files;
    };
    // `files[i]` belongs to `pages[i]`. The name without extension has 8 characters here, and the
    // page number takes its place at the end: page 1 keeps 7 letters (model_t1), page 12 keeps 6
    // (model_12). In the last row page 0's abcdefg1.png fits as it is, but page 1's abcdefg11.png
    // would be cut to the same name, so both pages switch to the tex names.
    const Case cases[] = {
        {"tex.3ds", {0, 1}, {"tex.png", "tex1.png"}},
        {"model_tex.3ds", {0, 1}, {"model_te.png", "model_t1.png"}},  // 13 -> 12
        {"model_texture.3ds", {0, 1, 12}, {"model_te.png", "model_t1.png", "model_12.png"}},
        {"abcdefg1.3ds", {0, 1}, {"tex0.png", "tex1.png"}},  // page 1 would take page 0's name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mesh);
        auto model = mesh_format_test::texturedGrid(2, c.pages);
        ScratchDirectory dir;
        MeshWriter3DS writer;
        writer.textureFormat = 3;
        // Has to exist before the write, since the warning is logged during it.
        testing::LogCapture log;
        ASSERT_TRUE(writer.write(model.get(), dir / c.mesh, ProgressCallback())) << writer.error();
        const std::string b = slurp(dir / c.mesh);
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            const std::string file = c.files[i];
            EXPECT_LE(file.size(), 12u);
            // The image is looked up by page id, not by `i`: in the third row index 2 is page 12.
            // Equal bytes show that each short name received its own page's image.
            EXPECT_EQ(slurp(dir / file), model->textureById(std::uint64_t(c.pages[i]))->imageData)
                << file;
            EXPECT_NE(b.find(file + std::string(1, '\0')), std::string::npos) << file;
        }
        // The mesh plus its textures and nothing else, so a temporary file left behind, or a
        // texture also written under its long name, fails here.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  std::ptrdiff_t(1 + c.files.size()));
        const bool cut = std::string(c.mesh) != "tex.3ds";
        EXPECT_EQ(log.out().find("WARNING: texture name is truncated to 12 characters") !=
                      std::string::npos,
                  cut);
    }
}

TEST(Meshes3ds, CameraNamesFitTenCharacters) {
    struct Case {
        std::vector<std::string> labels;
        std::vector<std::string> names;
    };
    // A label of 10 characters or fewer keeps its extension, and labels are compared by case, so
    // a.JPG and a.jpg both stay. "01234567890" is cut to "0123456789", which the other camera
    // already has, so both are renamed. One equal pair renames the whole list, "y" included.
    const Case cases[] = {
        {{"IMG_0001.JPG", "IMG_0002.JPG"}, {"IMG_0001", "IMG_0002"}},
        {{"DSC_12345678.tif"}, {"DSC_123456"}},
        {{"a.JPG", "a.jpg"}, {"a.JPG", "a.jpg"}},
        {{"0123456789", "01234567890"}, {"camera1", "camera2"}},
        {{"x", "x", "y"}, {"camera1", "camera2", "camera3"}},
    };
    for (const Case& c : cases) {
        MeshWriter3DS writer;
        for (const std::string& label : c.labels) {
            writer.addCamera({4000, 0, 0, 0, 4000, 0, 0, 0, 1},
                             {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 4000, 3000, label,
                             {0, 0});
        }
        writer.normalizeCameraNames();
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(writer.cameras[i].label, c.names[i]);
        }
    }
}

TEST(Meshes3ds, CamerasGetLensRollAndNodes) {
    auto model = mesh_format_test::oneTriangle();
    MeshWriter3DS writer;
    // Looking straight down: no roll.
    writer.addCamera({4000, 0, 0, 0, 4000, 0, 0, 0, 1},
                     {1, 0, 0, 5, 0, -1, 0, 6, 0, 0, -1, 7, 0, 0, 0, 1}, 4000, 3000, "down",
                     {0, 0});
    const std::string b = bytes3ds(writer, *model);
    const std::size_t at = b.find(std::string("\x00\x47", 2));
    ASSERT_NE(at, std::string::npos);
    // Position, target, roll and lens, in the order they follow the chunk header. The camera sits
    // at (5, 6, 7), so the target's z is 7 - 1 = 6.
    float values[8];
    std::memcpy(values, b.data() + at + 6, sizeof(values));
    EXPECT_EQ(values[0], 5.0f);
    EXPECT_EQ(values[5], 6.0f);  // target = position + (0, 0, -1)
    EXPECT_EQ(values[6], 0.0f);  // roll
    // The field of view is taken across the width: 2 * atan(4000 / (2 * 4000)) is 53.130104
    // degrees. The height of 3000 would give about 41.1 degrees.
    EXPECT_FLOAT_EQ(values[7], 2400.0f / 53.130104f);
    // Nodes: the mesh part, then the camera and its target.
    EXPECT_EQ(count(b, std::string("\x02\xB0", 2)), 1u);
    EXPECT_EQ(count(b, std::string("\x03\xB0", 2)), 1u);
    EXPECT_EQ(count(b, std::string("\x04\xB0", 2)), 1u);
}

TEST(Meshes3ds, AssimpReadsWhatWeWrite) {
    if (!assimp_oracle::available()) {
        GTEST_SKIP() << "Assimp (libassimp-dev) is missing: the independent 3DS reader";
    }
    auto model = mesh_format_test::texturedGrid(3, {0, 1});
    ScratchDirectory dir;
    MeshWriter3DS writer;
    writer.textureFormat = 1;
    ASSERT_TRUE(writer.write(model.get(), dir / "m.3ds", ProgressCallback()));
    const auto read = assimp_oracle::read(dir / "m.3ds");
    const auto ours = cornersOf(*model->mesh());
    ASSERT_EQ(read.positions.size(), 3 * ours.size());
    ASSERT_EQ(read.uv.size(), 3 * ours.size());
    // Faces come in height order by page: compare as sets of corner lists.
    std::multiset<std::vector<float>> theirs;
    for (std::size_t f = 0; f < ours.size(); ++f) {
        std::vector<float> corners;
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c) {
                corners.push_back(float(read.positions[3 * f + k][c]));
            }
            corners.push_back(float(read.uv[3 * f + k][0]));
            corners.push_back(float(read.uv[3 * f + k][1]));
        }
        theirs.insert(corners);
    }
    for (const auto& f : ours) {
        std::vector<float> corners;
        for (int k = 0; k < 3; ++k) {
            corners.insert(corners.end(), f.p[k].begin(), f.p[k].end());
            corners.insert(corners.end(), f.uv[k].begin(), f.uv[k].end());
        }
        // Together with the equal face counts above, exactly one match per face rules out lost and
        // doubled faces.
        EXPECT_EQ(theirs.count(corners), 1u);
    }
    EXPECT_EQ(std::set<std::string>(read.textureFiles.begin(), read.textureFiles.end()),
              (std::set<std::string>{"m.jpg", "m1.jpg"}));
}

TEST(Meshes3ds, TheWholeFileKeepsItsBytes) {
    // Every part at once: textured and plain pages in tiles, and a camera with its nodes.
    auto model = mesh_format_test::texturedGrid(2, {0, 2});
    MeshWriter3DS writer;
    writer.exportTexture = true;
    writer.textureFormat = 1;
    writer.udim = true;
    writer.addCamera({3000, 0, 2000, 0, 3000, 1500, 0, 0, 1},
                     {0.8, 0.6, 0, 10, -0.6, 0.8, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1}, 4000, 3000,
                     "camera", {0, 0});
    // The default name m.3ds goes into the texture names inside the file, so changing it changes
    // the hash below.
    const std::string b = bytes3ds(writer, *model);
    // The size is checked apart from the hash: if it still holds while the hash differs, values
    // changed but the amount of data did not. An intended change to the output needs both numbers
    // renewed.
    EXPECT_EQ(b.size(), 2380u);
    EXPECT_EQ(mesh_format_test::fnv1a(b), 17724441100863015568u);
}

}  // namespace meshes_3ds_test
}  // namespace orb
