// The 3DS chunk writer: exact bytes of small files, the parts a default material writes, camera
// lenses, track keys, and every patched length checked by walking the chunk tree.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "formats/mesh/io3ds.h"

namespace orb {
namespace io3ds_test {

// The bytes are copied because a field can start at any offset, where a cast pointer could be
// misaligned. They are taken in the host's byte order, so the expected numbers hold on a
// little-endian machine. Nothing checks the range: at + 2 must not pass the end of the string, and
// at + 4 in the two readers below.
std::uint16_t u16(const std::string& b, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}
std::uint32_t u32(const std::string& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
float f32(const std::string& b, std::size_t at) {
    float v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The chunk ids inside [begin, end) that start a chunk at the top level, in order, when each
// chunk's length fits; empty and false when a length does not.
bool topChunks(const std::string& b, std::size_t begin, std::size_t end,
               std::vector<std::uint16_t>& ids) {
    // A chunk is a 2-byte id, then a 4-byte length, then its content. An empty range gives true
    // and adds no ids.
    for (std::size_t at = begin; at < end;) {
        if (at + 6 > end || u32(b, at) < 6 || at + u32(b, at + 2) > end) {
            return false;
        }
        ids.push_back(u16(b, at));
        // The length counts the 6 header bytes too, so adding it lands on the next sibling: in the
        // empty file 0x3D3D starts at 16 with length 26 and ends at 42.
        at += u32(b, at + 2);
    }
    // Reached only with at equal to end, so true also means that the chunks fill the range without
    // a gap or a stray tail.
    return true;
}

// A failed stream is recorded without ending the test, and the bytes written so far are still
// returned.
std::string bytesOf(const Io3ds::File& file) {
    std::ostringstream out;
    Io3ds::writeFile(file, out);
    EXPECT_TRUE(out.good());
    return out.str();
}

// The 42 bytes are the 6-byte root header, the version chunk at 6 to 16 and 0x3D3D at 16 to 42.
// The last holds two chunks of 10 bytes, at 22 and 32, after its own header.
TEST(Io3ds, AnEmptyFileIs42Bytes) {
    Io3ds::File file;
    const std::string b = bytesOf(file);
    ASSERT_EQ(b.size(), 42u);
    EXPECT_EQ(u16(b, 0), 0x4D4D);
    EXPECT_EQ(u32(b, 2), 42u);
    EXPECT_EQ(u16(b, 6), 0x0002);
    EXPECT_EQ(u32(b, 8), 10u);
    EXPECT_EQ(u32(b, 12), 3u);
    EXPECT_EQ(u16(b, 16), 0x3D3D);
    EXPECT_EQ(u32(b, 18), 26u);
    EXPECT_EQ(u16(b, 22), 0x3D3E);
    EXPECT_EQ(u16(b, 32), 0x0100);
    EXPECT_EQ(f32(b, 38), 1.0f);
    // One component other than zero is enough for the chunk to be written. The second 42 is that
    // chunk's own size and equals the empty file's size by coincidence.
    file.ambient = {0, 0.5f, 0};
    EXPECT_EQ(bytesOf(file).size(), 42u + 42u);  // the ambient chunk
}

TEST(Io3ds, ADefaultMaterialAndItsFirstTexture) {
    Io3ds::Material m;
    m.name = "m0";
    std::ostringstream out;
    Io3ds::writeMaterial(m, out);
    const std::string b = out.str();
    EXPECT_EQ(u32(b, 2), b.size());
    std::vector<std::uint16_t> ids;
    // Starts at 6 to step over the material's own header, so the ids are those of its direct
    // children.
    ASSERT_TRUE(topChunks(b, 6, b.size(), ids));
    const std::vector<std::uint16_t> plain = {0xA000, 0xA010, 0xA020, 0xA030, 0xA040, 0xA041,
                                              0xA050, 0xA052, 0xA100, 0xA053, 0xA087, 0xA310};
    EXPECT_EQ(ids, plain);
    // 0xA010 at 6 + 9: its 0x0011 bytes are 150 150 150; 0xA030's 229.
    EXPECT_EQ(std::uint8_t(b[6 + 9 + 6 + 6]), 150);
    // Byte 75: the two 24 skip the colour chunks 0xA010 and 0xA020, and the 12 skips the header of
    // 0xA030 and that of the first chunk inside it.
    EXPECT_EQ(std::uint8_t(b[6 + 9 + 24 + 24 + 12]), 229);

    m.maps[Io3ds::kTexture1].name = "tex.jpg";
    std::ostringstream textured;
    Io3ds::writeMaterial(m, textured);
    const std::string t = textured.str();
    ids.clear();
    ASSERT_TRUE(topChunks(t, 6, t.size(), ids));
    std::vector<std::uint16_t> withMap = plain;
    // The texture's chunk belongs just before the last one, between 0xA087 and 0xA310, and nothing
    // else in the list may change.
    withMap.insert(withMap.end() - 1, 0xA200);
    EXPECT_EQ(ids, withMap);
    // The id 0xA200 is stored low byte first. The explicit length 2 is needed because the first
    // byte is zero and would otherwise end the literal.
    const std::size_t map = t.find(std::string("\x00\xA2", 2));
    ASSERT_NE(map, std::string::npos);
    // Offsets inside the map chunk: the strength chunk takes 8 bytes at map + 6, with its value at
    // map + 12. The name chunk follows at map + 14, so its text starts at map + 20 and ends, with
    // its zero, at map + 28. One more header leads to map + 34.
    EXPECT_EQ(u16(t, map + 6), 0x0030);
    EXPECT_EQ(u16(t, map + 12), 100);
    EXPECT_EQ(t.substr(map + 20, 8), std::string("tex.jpg\0", 8));
    EXPECT_EQ(u16(t, map + 34), 0x0010);  // tiling
}

TEST(Io3ds, CameraLensesAndTrackKeys) {
    // Both lenses fit 2400 / fov: 60 gives 40. A field of view of 0 cannot be divided by, and gets
    // the lens that 45 would give, 53.33.
    for (const auto& [fov, lens] : {std::pair{0.0f, 53.333332f}, std::pair{60.0f, 40.0f}}) {
        Io3ds::File file;
        auto camera = std::make_shared<Io3ds::Camera>();
        camera->name = "c";
        camera->fieldOfView = fov;
        file.cameras.push_back(camera);
        const std::string b = bytesOf(file);
        const std::size_t at = b.find(std::string("\x00\x47", 2));
        ASSERT_NE(at, std::string::npos);
        // The 6 skips the chunk header, and 28 bytes of content come before the lens.
        EXPECT_EQ(f32(b, at + 6 + 28), lens);
    }
    Io3ds::Track track;
    track.type = Io3ds::TrackType::Quaternion;
    Io3ds::Key key;
    // Bits 1 and 4 announce tension and bias. Bit 2 is clear, so the two floats stand side by side
    // in the file.
    key.flags = 0x05;
    key.tension = 7;
    key.bias = 8;
    // In memory the axis comes first and the angle last, while the file has the angle first: 90 at
    // byte 34, then the axis at 38, 42 and 46.
    key.value = {0, 0, 1, 90};
    track.keys.push_back(key);
    std::ostringstream out;
    Io3ds::writeTrack(track, out, 0xB021);
    const std::string b = out.str();
    // 50 bytes: chunk header, track header ending in the key count at 16, the key's frame and
    // flags, two spline floats, and angle with axis.
    ASSERT_EQ(b.size(), 6u + 14 + 6 + 8 + 16);
    EXPECT_EQ(u32(b, 2), b.size());
    EXPECT_EQ(u32(b, 16), 1u);
    EXPECT_EQ(f32(b, 26), 7.0f);  // tension, then bias: no continuity
    EXPECT_EQ(f32(b, 30), 8.0f);
    EXPECT_EQ(f32(b, 34), 90.0f);
    EXPECT_EQ(f32(b, 46), 1.0f);
}

TEST(Io3ds, EveryPatchedLengthSpansItsContent) {
    Io3ds::File file;
    file.name = "Kestrin";
    auto material = std::make_shared<Io3ds::Material>();
    material->maps[Io3ds::kBump].name = "b.png";
    file.materials.push_back(material);
    auto mesh = std::make_shared<Io3ds::Mesh>();
    mesh->name = "mesh1";
    mesh->material = "m0";
    mesh->points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh->texCoords = {{0, 0}, {1, 0}, {0, 1}};
    mesh->faces.resize(1);
    mesh->faces[0].points = {0, 1, 2};
    file.meshes.push_back(mesh);
    auto light = std::make_shared<Io3ds::Light>();
    light->spot = 1;
    light->spotAspect = 2;
    file.lights.push_back(light);
    file.nodes.push_back(std::make_shared<Io3ds::MeshInstanceNode>("mesh1", 0, 0xFFFF));
    auto camera = std::make_shared<Io3ds::CameraNode>();
    camera->position.keys.resize(1);
    file.nodes.push_back(camera);
    const std::string b = bytesOf(file);
    // Walk the tree: chunks whose content is only nested chunks are entered.
    const std::vector<std::uint16_t> containers = {0x4D4D, 0x3D3D, 0xAFFF, 0xB000,
                                                   0xB002, 0xB003, 0xA230};
    // A stack of content ranges still to check, starting with the whole file, which must hold
    // whole chunks from end to end.
    std::vector<std::pair<std::size_t, std::size_t>> todo = {{0, b.size()}};
    std::size_t visited = 0;
    while (!todo.empty()) {
        // The pair is copied, so it stays valid after pop_back removes the element.
        const auto [begin, end] = todo.back();
        todo.pop_back();
        std::vector<std::uint16_t> ids;
        ASSERT_TRUE(topChunks(b, begin, end, ids)) << begin;
        std::size_t at = begin;
        // topChunks returns ids without positions, so this loop repeats its steps over lengths
        // already found to fit.
        for (const std::uint16_t id : ids) {
            ++visited;
            if (std::find(containers.begin(), containers.end(), id) != containers.end()) {
                // The content, without the header, must in turn be filled exactly by chunks, so a
                // container's length that is off by a byte fails here. Chunks not in the list are
                // checked by their outer length alone.
                todo.push_back({at + 6, at + u32(b, at + 2)});
            }
            at += u32(b, at + 2);
        }
    }
    // Guards against a walk that passes because it hardly entered anything.
    EXPECT_GT(visited, 40u);
    // The node without keys in its other tracks writes only its position track.
    const std::size_t node = b.find(std::string("\x03\xB0", 2));
    ASSERT_NE(node, std::string::npos);
    // The search runs from the camera node to the end of the file, so a 0xB023 track after that
    // point would fail it.
    EXPECT_EQ(b.find(std::string("\x23\xB0", 2), node), std::string::npos);
}

}  // namespace io3ds_test
}  // namespace orb
