/*
 * Drives the static save, load and partition functions of JobBuildTiledModel. The file tests save
 * to a scratch directory, compare the exact file size, load and compare the contents, then
 * overwrite the same path with bytes put together by u64, i32 and blockRecord and expect a
 * refusal. Some end with a file that is just long enough, to show that the checks are not too
 * strict. The partition tests work in memory and place their cases on both sides of each limit.
 */
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "network/jobs/job_build_tiled_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

// The data files of the distributed tiled model job: what each writes, that each reads back what
// was written, and that cut, crafted or mismatched files are refused before anything is
// allocated for them.

namespace orb {
namespace tiled_model_files_test {

namespace fs = std::filesystem;

// Copies the value's own bytes, as the writers do, so crafted fields match the loader in whatever
// byte order the host has.
std::string u64(std::uint64_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 8);
}
std::string i32(std::int32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}
void writeBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a loader opens it. Truncation keeps a short case from inheriting the tail of a longer one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
std::string blockRecord(const std::vector<std::int32_t>& values) {
    std::string out;
    for (const std::int32_t v : values) {
        out += i32(v);
    }
    return out;
}

// A textured triangle pair at height `z`, on one page.
std::shared_ptr<MeshModel> quad(float z) {
    auto mesh = std::make_shared<Mesh>();
    for (const auto& [x, y] : {std::pair{0.f, 0.f}, {1.f, 0.f}, {1.f, 1.f}, {0.f, 1.f}}) {
        Mesh::Vertex v;
        v.position = {x, y, z};
        mesh->vertices.push_back(v);
        // The two axes are scaled differently, so swapped texture coordinates would show. 0.5 and
        // 0.25 are exact in binary, which suits the exact comparisons below.
        mesh->texVertices.push_back({x * 0.5f, y * 0.25f});
    }
    Mesh::Face a, b;
    a.v = {0, 1, 2};
    b.v = {0, 2, 3};
    mesh->faces = {a, b};
    Mesh::TexFace ta, tb;
    // Positions and texture vertices are appended in step, so the texture faces can use the same
    // indices as the faces.
    ta.t = {0, 1, 2};
    tb.t = {0, 2, 3};
    mesh->texFaces = {ta, tb};
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

TEST(TiledBlockFile, BlocksReadBackAndCraftedFilesAreRefused) {
    ScratchDirectory dir;
    const std::string path = dir / "blocks.dat";
    const std::vector<TiledModelBlock> blocks = {{0, 0, 0, 0, 1, 1, 1}, {1, 16, 0, 0, 21, 8, 1}};
    ASSERT_TRUE(JobBuildTiledModel::saveBlocks(blocks, path));
    // An 8-byte count and seven 4-byte integers for each of the two blocks.
    EXPECT_EQ(fs::file_size(path), 8u + 28u * 2);
    std::vector<TiledModelBlock> back;
    ASSERT_TRUE(JobBuildTiledModel::loadBlocks(back, path));
    EXPECT_EQ(back, blocks);
    TiledModelBlock one;
    ASSERT_TRUE(JobBuildTiledModel::loadBlock(1, one, path));
    EXPECT_EQ(one, blocks[1]);
    EXPECT_EQ(one.cellCount(), 40u);
    // Two blocks were written, so index 2 is the first one past the end.
    EXPECT_FALSE(JobBuildTiledModel::loadBlock(2, one, path));

    const std::string good = blockRecord({0, 0, 0, 0, 1, 1, 1});
    // 2^62 records of 28 bytes come to 7 * 2^64, which wraps to 0 in 64 bits: a size check that
    // multiplied would accept the huge count, while the division in fits() does not.
    const std::pair<const char*, std::string> cases[] = {
        {"empty file", ""},
        {"huge count", u64(1ull << 62) + good},
        {"one record more than the bytes", u64(2) + good},
        {"record cut short", u64(1) + good.substr(0, 27)},
        {"negative bound", u64(1) + blockRecord({0, -1, 0, 0, 1, 1, 1})},
        {"inverted range", u64(1) + blockRecord({0, 4, 0, 0, 3, 1, 1})},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        writeBytes(path, bytes);
        EXPECT_FALSE(JobBuildTiledModel::loadBlocks(back, path));
        // loadBlock reads through loadBlocks, so it has to refuse the same files even though it
        // asks for one record.
        EXPECT_FALSE(JobBuildTiledModel::loadBlock(0, one, path));
    }
    writeBytes(path, u64(1) + good);  // just inside: exactly one record
    EXPECT_TRUE(JobBuildTiledModel::loadBlocks(back, path));
}

TEST(TiledDownscaleFile, GroupsReadBackAndKeysOutOfOrderAreRefused) {
    ScratchDirectory dir;
    const std::string path = dir / "downscale.grp";
    ASSERT_TRUE(JobBuildTiledModel::saveDownscaleGroups({}, path));
    // Without groups only the 8-byte group count remains.
    EXPECT_EQ(fs::file_size(path), 8u);
    ASSERT_TRUE(JobBuildTiledModel::saveDownscaleGroups({{4, 0, 2}, {7}}, path));
    // The group count, one 8-byte entry for each of the two groups, then each group as a 4-byte
    // key count followed by its 4-byte keys: three keys, then one.
    EXPECT_EQ(fs::file_size(path), 8u + 16u + 4u + 12u + 4u + 4u);
    // The stray 99 shows that loading replaces the old keys instead of adding to them.
    std::set<int> keys{99};
    ASSERT_TRUE(JobBuildTiledModel::loadCameraKeys(1, keys, path));
    EXPECT_EQ(keys, (std::set<int>{7}));
    ASSERT_TRUE(JobBuildTiledModel::loadCameraKeys(0, keys, path));
    EXPECT_EQ(keys, (std::set<int>{0, 2, 4}));
    EXPECT_FALSE(JobBuildTiledModel::loadCameraKeys(2, keys, path));
    // One group holding the key 5 twice. The framing itself is valid, so the refusal comes from
    // the strictly ascending order that loadCameraKeys demands. The literal needs its explicit
    // length because it contains zero bytes.
    writeBytes(path, u64(1) + u64(16) + std::string("\x02\0\0\0", 4) + i32(5) + i32(5));
    EXPECT_FALSE(JobBuildTiledModel::loadCameraKeys(0, keys, path));
}

TEST(TiledModelBlockFile, MeshesAndBoxesReadBackWholeOrBySelectedCells) {
    ScratchDirectory dir;
    const std::string path = dir / "block0.dat";
    // Cell 1 stays without a mesh and with default bounds, so a cell with no geometry sits between
    // two that have some.
    std::vector<TiledModelCell> cells(3);
    cells[0].mesh = quad(1);
    cells[0].bounds = {0, 0, 1, 1, 1, 1};
    cells[2].mesh = quad(2);
    // The heights 1 and 2 differ, so a mesh that lands in the wrong cell is noticed.
    cells[2].bounds = {0, 0, 2, 1, 1, 2};
    ASSERT_TRUE(JobBuildTiledModel::saveModelBlock(cells, path));

    std::vector<TiledModelCell> back;
    ASSERT_TRUE(JobBuildTiledModel::loadModelBlock(back, path, {}, 3));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_FALSE(back[1].mesh);
    EXPECT_TRUE(isEmptyBox(back[1].bounds));
    for (const std::size_t i : {0u, 2u}) {
        ASSERT_TRUE(back[i].mesh);
        EXPECT_EQ(back[i].bounds, cells[i].bounds);
        const auto a = cells[i].mesh->mesh();
        const auto b = back[i].mesh->mesh();
        ASSERT_EQ(b->faces.size(), 2u);
        ASSERT_EQ(b->vertices.size(), 4u);
        for (std::size_t v = 0; v < 4; ++v) {
            EXPECT_EQ(b->vertices[v].position, a->vertices[v].position);
            EXPECT_EQ(b->texVertices[v], a->texVertices[v]);
        }
    }
    // Only cell 2, seeking past cell 0's stream; a cell without geometry asked for loads nothing.
    ASSERT_TRUE(JobBuildTiledModel::loadModelBlock(back, path, {2}));
    // back still held cell 0's mesh from the full load; finding it null shows that the loader
    // starts from new cells.
    EXPECT_FALSE(back[0].mesh);
    ASSERT_TRUE(back[2].mesh);
    EXPECT_EQ(back[2].mesh->mesh()->vertices[0].position.z, 2.f);
    ASSERT_TRUE(JobBuildTiledModel::loadModelBlock(back, path, {1}));
    EXPECT_FALSE(back[0].mesh || back[1].mesh || back[2].mesh);
    // A cell past the block, and a file of another block's size, are refused.
    EXPECT_FALSE(JobBuildTiledModel::loadModelBlock(back, path, {3}));
    // An empty selection means all cells, so only the expected count of 4 against the 3 stored can
    // cause this refusal.
    EXPECT_FALSE(JobBuildTiledModel::loadModelBlock(back, path, {}, 4));

    std::vector<Box3> boxes;
    ASSERT_TRUE(JobBuildTiledModel::loadModelExtents(boxes, path, 3));
    ASSERT_EQ(boxes.size(), 3u);
    // The last box is compared because it comes out right only if the boxes before it were stepped
    // over at the right size.
    EXPECT_EQ(boxes[2], cells[2].bounds);
    EXPECT_FALSE(JobBuildTiledModel::loadModelExtents(boxes, path, 2));

    // No geometry: M empty boxes and M zero lengths only.
    ASSERT_TRUE(JobBuildTiledModel::saveModelBlock(std::vector<TiledModelCell>(5), path));
    // Each cell costs 48 bytes of bounds and 8 bytes of stream length, even without a mesh.
    EXPECT_EQ(fs::file_size(path), 8u + 56u * 5);
    ASSERT_TRUE(JobBuildTiledModel::loadModelBlock(back, path, {}, 5));
    EXPECT_EQ(back.size(), 5u);
}

TEST(TiledTextureBlockFile, TexturesGoBackToTheirCellsAndIds) {
    ScratchDirectory dir;
    const std::string path = dir / "tex0.dat";
    std::vector<TiledModelCell> cells(3);
    cells[0].mesh = quad(1);
    cells[0].mesh->setTexture(0, Texture::fromData("page zero"));
    // Id 1 is left out on purpose, so the file must carry a gap and the loader must not invent a
    // texture for it.
    cells[0].mesh->setTexture(2, Texture::fromData("page two"));
    // This cell has a mesh but no texture, which has to give a count of 0.
    cells[2].mesh = quad(2);
    ASSERT_TRUE(JobBuildTiledModel::saveTextureBlock(cells, path));
    // Counts 3, 0, 0; lengths 9, 0 (no id 1), 8; then the bytes.
    EXPECT_EQ(fs::file_size(path), 8u + 4u * 3 + 8u * 3 + 17u);

    std::vector<TiledModelCell> back(3);
    // loadTextureBlock creates no meshes, so the cells need theirs before the call.
    back[0].mesh = quad(1);
    back[2].mesh = quad(2);
    ASSERT_TRUE(JobBuildTiledModel::loadTextureBlock(back, path));
    EXPECT_EQ(back[0].mesh->textureIds(), (std::set<std::uint64_t>{0, 2}));
    EXPECT_EQ(back[0].mesh->textureById(2)->imageData, "page two");
    EXPECT_TRUE(back[2].mesh->textureIds().empty());
    // Four cells against a file of three: the counts must agree before textures are assigned by
    // position.
    std::vector<TiledModelCell> other(4);
    EXPECT_FALSE(JobBuildTiledModel::loadTextureBlock(other, path));

    // A block without models: M and M zero counts.
    ASSERT_TRUE(JobBuildTiledModel::saveTextureBlock(std::vector<TiledModelCell>(4), path));
    EXPECT_EQ(fs::file_size(path), 8u + 16u);
    // All cases state 3 cells, as back has, so each gets past the cell count and fails at a later
    // check. The -1 is read as an unsigned 4294967295 slots where no length bytes are left.
    const std::pair<const char*, std::string> cases[] = {
        {"counts cut short", u64(3) + i32(1)},
        {"count past the lengths", u64(3) + i32(-1) + i32(0) + i32(0)},
        {"lengths past the bytes", u64(3) + i32(1) + i32(0) + i32(0) + u64(1ull << 40)},
        {"bytes cut short", u64(3) + i32(1) + i32(0) + i32(0) + u64(4) + "abc"},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        writeBytes(path, bytes);
        EXPECT_FALSE(JobBuildTiledModel::loadTextureBlock(back, path));
    }
    writeBytes(path, u64(3) + i32(1) + i32(0) + i32(0) + u64(4) + "abcd");  // just inside
    EXPECT_TRUE(JobBuildTiledModel::loadTextureBlock(back, path));
    // back[0] had another texture under id 0 from the first load, so this also shows that loading
    // replaces it.
    EXPECT_EQ(back[0].mesh->textureById(0)->imageData, "abcd");
}

TEST(TiledJobPartition, DownscaleGroupsDealKeysInTurnUpToAHundred) {
    struct Case {
        int count;
        std::size_t groups;
        std::size_t largest;
    };
    // The rows follow from 20 keys per group: 21 keys make 2 groups of 11 and 10, and 1981 keys
    // make 100 groups. From 2001 keys on the number of groups stays at 100 and the groups grow
    // instead.
    const Case cases[] = {{0, 0, 0},       {1, 1, 1},      {20, 1, 20},     {21, 2, 11},
                          {45, 3, 15},     {1980, 99, 20}, {1981, 100, 20}, {2000, 100, 20},
                          {2001, 100, 21}, {2100, 100, 21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::set<int> keys;
        for (int i = 0; i < c.count; ++i) {
            // Keys differ from their ranks, so dealing by the key's value instead of its place in
            // the set would fail.
            keys.insert(3 * i + 1);
        }
        // The group already present must be dropped, also in the case with no keys.
        std::vector<std::set<int>> groups{{42}};
        JobBuildTiledModel::makeDownscaleGroups(keys, groups, kDownscaleGroupSize);
        ASSERT_EQ(groups.size(), c.groups);
        std::size_t largest = 0;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            std::size_t i = 0;
            for (const int key : groups[g]) {
                // Item i of group g has rank g + i * G. With 45 keys in 3 groups, the second key
                // of group 1 has rank 4 and is 13.
                EXPECT_EQ(key, 3 * static_cast<int>(g + i * groups.size()) + 1);
                ++i;
            }
            largest = std::max(largest, groups[g].size());
        }
        EXPECT_EQ(largest, c.largest);
    }
}

TEST(TiledJobPartition, BlockSizeDoublesWhileBlocksAreTooManyAndEdgesAllow) {
    const auto level = [](std::uint64_t nx, std::uint64_t ny, std::uint64_t nz) {
        TiledModelBuilder::Level l;
        l.nx = nx;
        l.ny = ny;
        l.nz = nz;
        return l;
    };
    struct Case {
        const char* what;
        std::vector<TiledModelBuilder::Level> levels;
        std::int32_t tileSize;
        std::uint64_t expected;
    };
    // The one-cell level adds a block of its own: 999 + 1 = 1000 keeps size 16, while 1000 + 1
    // goes to 32 and leaves 501 blocks. In the last row size 64 still gives 1002 blocks, so it
    // doubles once more to 128, which is 8192 pixels with 64-pixel tiles.
    const Case cases[] = {
        {"no level", {}, 256, 16},
        {"one cell", {level(1, 1, 1)}, 256, 16},
        // 1000 blocks of 16: just inside, 1001: outside.
        {"1000 blocks", {level(1, 1, 1), level(16 * 999, 16, 16)}, 256, 16},
        {"1001 blocks", {level(1, 1, 1), level(16 * 1000, 16, 16)}, 256, 32},
        // Blocks of 32 cells of 256 pixels are 8192 pixels: no further doubling.
        {"edge limit", {level(1, 1, 1), level(16 * 4000, 16, 16)}, 256, 32},
        {"small tiles go further", {level(1, 1, 1), level(64 * 1001, 64, 64)}, 64, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiledModelBuilder builder;
        builder.settings.tileSize = c.tileSize;
        EXPECT_EQ(
            JobBuildTiledModel::chooseBlockSize(c.levels, builder.levelTileCount(), c.tileSize),
            c.expected);
    }
}

TEST(TiledJobPartition, BlocksCoverEveryLevelZOuterXInner) {
    TiledModelBuilder::Level coarse, fine, flat;
    coarse.nx = coarse.ny = coarse.nz = 1;
    fine.nx = 5;
    fine.ny = 3;
    fine.nz = 1;
    flat.nx = 4;  // a zero dimension: no block
    // With block size 4 the five columns of the fine level split into 0 to 4 and 4 to 5; the
    // second block is cut off at the level's edge.
    const auto blocks = JobBuildTiledModel::makeBlocks({coarse, fine, flat}, 4);
    EXPECT_EQ(blocks, (std::vector<TiledModelBlock>{
                          {0, 0, 0, 0, 1, 1, 1}, {1, 0, 0, 0, 4, 3, 1}, {1, 4, 0, 0, 5, 3, 1}}));
    TiledModelBuilder::Level wide;
    // One more than a 32-bit block coordinate can hold, so makeBlocks has to throw instead of
    // narrowing it.
    wide.nx = std::uint64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    wide.ny = wide.nz = 1;
    EXPECT_THROW((void)JobBuildTiledModel::makeBlocks({wide}, 16), std::runtime_error);
}

}  // namespace tiled_model_files_test
}  // namespace orb
