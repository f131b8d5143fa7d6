/*
 * Checks that the renderer's binary state survives a save and a load, that its byte layout stays
 * fixed and that damaged streams are refused. The tests save a small analysed renderer to a string
 * and work out byte offsets into it by hand, so a change of field order or width in save must be
 * followed in these sums. Load then runs on whole, cut and patched copies of the bytes, against
 * the frame that the scene holds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "foundation/testing/log_capture.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/testing/dem_scene.h"

namespace orb {
namespace dem_renderer_stream_test {

using testing::DemScene;

std::string saved(const OrthoimageRendererDem& renderer) {
    std::ostringstream out;
    EXPECT_TRUE(renderer.save(out));
    return out.str();
}

// A scene with a DEM of 300 x 10 cells (two tiles) and an analysed renderer with corrections
// for cameras 7 and 3.
struct StreamScene {
    DemScene scene;
    OrthoimageRendererDem renderer;
    StreamScene() {
        scene.setDem(300, 10, 0.5, 0, 0);
        scene.addNadirCamera({75, 2.5, 60});
        testing::LogCapture quiet;
        renderer.analyzeDem(scene.frame, ProgressCallback());
        ColorPolynomial p;
        p.coefficients[0] = 0.25f;
        renderer.setCameraCorrection(7, {p, p, p});
        // The list for camera 7 already holds copies of p, so this touches only camera 3's
        // polynomial. Index 19 is the last of the 20 coefficients, which lets the round trip show
        // that the array's end travels too.
        p.coefficients[19] = -1;
        renderer.setCameraCorrection(3, {p});
    }
};

TEST(DemRendererStream, NewRendererWritesTheFixedFields) {
    OrthoimageRendererDem renderer;
    // The sum is 4 for an empty surface text, 16 grid, 8 tile size, 32 corners, 4 nodata, 8 tile
    // counts, 4 correction count, 36 layout, 4 data type, 4 for an empty output text, 32 extent
    // and 8 resolution.
    EXPECT_EQ(saved(renderer).size(), 160u);
}

TEST(DemRendererStream, RoundTripsTheAnalysedState) {
    StreamScene s;
    const std::string bytes = saved(s.renderer);
    // Keys in ascending order: 3 (one polynomial) before 7 (three).
    const std::string wkt = s.renderer.surfaceCrs().wkt();
    const std::size_t corrections = 4 + wkt.size() + 8 + 8 + 4 + 4 + 32 + 4 + 4 + 4 + 2 * 48;
    std::uint32_t count = 0, firstKey = 0;
    std::memcpy(&count, bytes.data() + corrections, 4);
    std::memcpy(&firstKey, bytes.data() + corrections + 4, 4);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(firstKey, 3u);
    EXPECT_EQ(bytes.size(), 160 + 2 * wkt.size() + 2 * 48 + (8 + 80) + (8 + 3 * 80));

    OrthoimageRendererDem copy;
    std::istringstream in(bytes);
    ASSERT_TRUE(copy.load(in, s.scene.frame));
    EXPECT_EQ(saved(copy), bytes);
    EXPECT_EQ(copy.tileBoxes(), s.renderer.tileBoxes());
    EXPECT_EQ(copy.resolution(), s.renderer.resolution());
    EXPECT_EQ(copy.cameraCorrections().at(3)[0].coefficients[19], -1);
}

TEST(DemRendererStream, RefusesShortStreamsAndCountsBeyondTheBytes) {
    StreamScene s;
    const std::string bytes = saved(s.renderer);
    const std::size_t wkt = s.renderer.surfaceCrs().wkt().size();
    const std::size_t tileCounts = 4 + wkt + 8 + 8 + 4 + 4 + 32 + 4;  // columns, then rows
    const std::size_t corrections = tileCounts + 8 + 2 * 48;
    struct Case {
        std::string name;
        std::string stream;
    };
    const auto patched = [&](std::size_t at, std::uint32_t value) {
        std::string b = bytes;
        std::memcpy(b.data() + at, &value, 4);
        return b;
    };
    // The offset corrections + 8 skips the correction count and the first key, so it hits the
    // polynomial count of camera 3. Byte 4 is the first character of the system text, right after
    // its length.
    const Case cases[] = {
        {"cut inside the tile boxes", bytes.substr(0, tileCounts + 8 + 60)},
        {"cut at the end", bytes.substr(0, bytes.size() - 1)},
        {"system text longer than the stream", patched(0, 0xFFFFFFF0u)},
        {"more tile boxes than bytes", patched(tileCounts, 0xFFFFFFFFu)},
        {"more corrections than bytes", patched(corrections, 0x7FFFFFFFu)},
        {"more polynomials than bytes", patched(corrections + 8, 0x40000000u)},
        {"unreadable system",
         [&] {
             std::string b = bytes;
             b[4] = '#';
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrthoimageRendererDem copy;
        std::istringstream in(c.stream);
        EXPECT_FALSE(copy.load(in, s.scene.frame));
        // Two is the true tile count, so this fails if a case sized the table from its false
        // count.
        EXPECT_LE(copy.tileBoxes().size(), 2u);
    }
    // Fields before a cut keep their new values.
    OrthoimageRendererDem copy;
    std::istringstream in(bytes.substr(0, tileCounts + 8 + 60));
    EXPECT_FALSE(copy.load(in, s.scene.frame));
    EXPECT_EQ(copy.gridWidth(), 300u);
}

TEST(DemRendererStream, LoadNeedsTheFrameAndItsDem) {
    OrthoimageRendererDem renderer;
    std::istringstream in(saved(renderer));
    // Both calls throw before they read from the stream, so they can share it.
    EXPECT_THROW((void)renderer.load(in, nullptr), null_frame);
    DemScene scene;
    EXPECT_THROW((void)renderer.load(in, scene.frame), null_elevation);
}

}  // namespace dem_renderer_stream_test
}  // namespace orb
