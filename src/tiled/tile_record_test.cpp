/*
 * Exercises the tile record encoder and decoder against each other and pins the byte layout by
 * patching words at fixed offsets. Pages come from the fixture's quadPage and encodedTexture, go
 * through encodeTileRecord into a string, and are read back from a string stream by
 * decodeTileRecord. Refusals are checked on both sides: spoiled pages on encoding, altered words
 * on decoding. The alpha growth is tested directly on a small image.
 */
#include "tiled/tile_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tiled/testing/tile_fixture.h"

namespace orb {
namespace tile_record_test {

using testing::encodedTexture;
using testing::quadPage;

// A failed encode is recorded with ADD_FAILURE because gtest's fatal assertions need a function
// returning void; the test then goes on with the empty string.
std::string encoded(const std::vector<TileMeshPage>& pages) {
    std::string out;
    std::string reason;
    if (!encodeTileRecord(pages, out, &reason)) {
        ADD_FAILURE() << reason;
    }
    return out;
}

TEST(TileRecord, RoundTripsPagesAndFlipsTheTexture) {
    const std::string jpeg = encodedTexture(16, 24);  // green 10 y: dark at the top
    const std::string record = encoded({quadPage(0.5f, jpeg), quadPage(2.0f, jpeg)});
    // Bytes after the record must not matter: the pages have to fill record.size() exactly, not
    // the stream.
    std::istringstream in(record + "trailing bytes of the next record");
    std::vector<std::shared_ptr<TilePage>> pages;
    std::string reason;
    ASSERT_TRUE(decodeTileRecord(in, record.size(), pages, &reason)) << reason;
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1]->vertices[2].z, 2.0f);
    EXPECT_EQ(pages[0]->faces[1][2], 3u);
    EXPECT_EQ(pages[0]->texCoords[2].x, 1.0f);
    const auto& t = pages[0]->texture;
    ASSERT_EQ(t.width, 16u);
    ASSERT_EQ(t.height, 24u);
    ASSERT_EQ(t.channels, 4);
    // Bottom row first: stored row 0 is the image's row 23 (green 230), within JPEG's error.
    EXPECT_NEAR(t.at(8, 0, 1), 230, 16);
    EXPECT_NEAR(t.at(8, 23, 1), 0, 16);
    EXPECT_EQ(t.at(3, 0, 3), 255);
}

// Each case starts from a fresh valid page and spoils one thing, so a refusal can only come from
// that change. The quad has 4 vertices, which makes index 4 the first one out of range.
TEST(TileRecord, EncoderRefusesWhatTheViewerCannotShow) {
    struct Case {
        const char* what;
        void (*spoil)(TileMeshPage&);
    };
    const Case cases[] = {
        {"a PNG texture", [](TileMeshPage& p) { p.jpeg = encodedTexture(4, 4, ImageFormat::PNG); }},
        {"no texture (a failed encode)", [](TileMeshPage& p) { p.jpeg.clear(); }},
        {"a face past the last vertex", [](TileMeshPage& p) { p.faces[1][2] = 4; }},
        {"texture coordinates short", [](TileMeshPage& p) { p.texCoords.pop_back(); }},
    };
    for (const auto& c : cases) {
        TileMeshPage page = quadPage(0, encodedTexture(4, 4));
        c.spoil(page);
        // Starts non-empty, so a partly appended record would show up as a changed string.
        std::string out = "kept";
        std::string reason;
        EXPECT_FALSE(encodeTileRecord({page}, out, &reason)) << c.what;
        EXPECT_EQ(out, "kept") << c.what;
        EXPECT_FALSE(reason.empty()) << c.what;
    }
    // The last vertex itself is fine.
    TileMeshPage page = quadPage(0, encodedTexture(4, 4));
    // Guards the other side of the limit: a check written as index >= V - 1 would refuse this
    // page.
    page.faces[1][2] = 3;
    std::string out;
    EXPECT_TRUE(encodeTileRecord({page}, out));
}

// Offsets in a one-page record: "TILE" + 3 words, "PAGE" + 4 words, then "INDX".
constexpr std::size_t kVertexCountAt = 16 + 8;
constexpr std::size_t kFaceCountAt = 16 + 12;
// Gives 40, the first index after the tag. The index at 40 + 4 * 5 = 60 is faces[1][2], and two
// faces take 24 bytes, so the "VERT" tag stands at 64.
constexpr std::size_t kIndicesAt = 16 + 20 + 4;

// Copies the word in host byte order, which equals the record's order on a little-endian host. The
// caller keeps at + 4 within the string.
void putWordAt(std::string& s, std::size_t at, std::uint32_t v) {
    std::memcpy(&s[at], &v, 4);
}

// Every case changes one word of a good record. The two cases expected to pass show that the
// checks are not stricter than the format.
TEST(TileRecord, DamagedRecordsFailWithinTheirBytes) {
    const std::string good = encoded({quadPage(0, encodedTexture(4, 4))});
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        bool ok;
    };
    const Case cases[] = {
        {"page count one more", 8, 2, false},
        {"page count 2^32 - 1", 8, 0xffffffffu, false},
        {"vertex count 2^32 - 1", kVertexCountAt, 0xffffffffu, false},
        {"face count 2^32 - 1", kFaceCountAt, 0xffffffffu, false},
        {"face index = vertex count", kIndicesAt + 4 * 5, 4, false},
        {"face index = last vertex", kIndicesAt + 4 * 5, 3, true},
        {"second word not 0", 4, 1, false},
        {"flags are not read", 16 + 16, 0xff, true},
        {"normals in place of vertices", kIndicesAt + 24, 0x4D524F4E, false},  // "NORM"
        {"texture length past the record", static_cast<std::size_t>(-1), 0, false},
    };
    for (const auto& c : cases) {
        std::string record = good;
        if (c.at == static_cast<std::size_t>(-1)) {
            // The JPEG length is the word before the JPEG bytes.
            const std::size_t jpegAt = record.find("JPEG") + 4;
            // The whole record's size is always more than what remains after the length word, so
            // this length cannot fit.
            putWordAt(record, jpegAt, static_cast<std::uint32_t>(record.size()));
        } else {
            putWordAt(record, c.at, c.value);
        }
        // The 64 extra zero bytes let a read past the record succeed on the stream, so the failure
        // has to come from checking against the given size.
        std::istringstream in(record + std::string(64, '\0'));
        std::vector<std::shared_ptr<TilePage>> pages;
        std::string reason;
        EXPECT_EQ(decodeTileRecord(in, record.size(), pages, &reason), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_FALSE(reason.empty()) << c.what;
        }
    }
    // A TIFF texture tag fails the page; a record cut one byte short fails.
    std::string tiff = good;
    std::memcpy(&tiff[tiff.find("JPEG")], "TIFF", 4);
    std::istringstream tiffIn(tiff);
    std::vector<std::shared_ptr<TilePage>> pages;
    EXPECT_FALSE(decodeTileRecord(tiffIn, tiff.size(), pages));
    // The stream still holds the full record; only the stated size is one byte short.
    std::istringstream shortIn(good);
    EXPECT_FALSE(decodeTileRecord(shortIn, good.size() - 1, pages));
}

TEST(TileRecord, UndecodableTextureLeavesTheTextureEmpty) {
    TileMeshPage page = quadPage(0, encodedTexture(4, 4));
    // Forty bytes still pass the encoder's test for a JPEG file, so the damage is first met while
    // decoding.
    page.jpeg.resize(40);  // a JPEG start, then nothing
    const std::string record = encoded({page});
    std::istringstream in(record);
    std::vector<std::shared_ptr<TilePage>> pages;
    ASSERT_TRUE(decodeTileRecord(in, record.size(), pages));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0]->texture.width, 0u);
}

TEST(TileRecord, DilatesAlphaByOnePixel) {
    // 5 x 4 image, alpha set only at (1, 1) and (4, 3).
    typed_image<unsigned char> image(5, 4, 4);
    for (std::size_t y = 0; y < 4; ++y) {
        for (std::size_t x = 0; x < 5; ++x) {
            image.at(x, y, 3) = 0;
        }
    }
    image.at(1, 1, 3) = 7;
    image.at(4, 3, 3) = 1;
    dilateAlpha(image);
    // The grown areas are x 0-2, y 0-2 and x 3-4, y 2-3, each clipped at the border. Growing in
    // place would fail here: a pixel just set to 255 would spread again to its neighbours, such as
    // (3, 0).
    const char* expected[4] = {"XXX..", "XXX..", "XXXXX", "...XX"};
    for (std::size_t y = 0; y < 4; ++y) {
        for (std::size_t x = 0; x < 5; ++x) {
            EXPECT_EQ(image.at(x, y, 3), expected[y][x] == 'X' ? 255 : 0) << x << "," << y;
        }
    }
}

}  // namespace tile_record_test
}  // namespace orb
