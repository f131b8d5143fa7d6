/*
 * Saves an initialised orthomosaic builder, loads the bytes into a fresh builder and checks the
 * result, for intact states and for damaged ones. StateScene supplies the builder and its saved
 * bytes; Layout finds the fields behind the two variable-length texts, patched overwrites one
 * field in a copy, and loads reports whether a builder accepts it. The field offsets are written
 * out as numbers here, so a change to the order or width of the saved fields must be carried into
 * Layout, the case table and the 56-byte tail. Later tests cover huge stated lengths, sizes beyond
 * 32 bits and failed writes to disk.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <istream>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/progress.h"
#include "foundation/testing/address_space.h"
#include "foundation/testing/log_capture.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/orthoimage_renderer_mesh.h"
#include "ortho/orthomosaic_builder.h"
#include "ortho/testing/dem_scene.h"

namespace orb {
namespace orthomosaic_builder_state_test {

using testing::DemScene;

// Room above what the child maps and its time: far above what reading these files needs, far
// below what allocating by their stated lengths would take.
constexpr std::uint64_t kChildRoom = std::uint64_t{64} << 20;
constexpr unsigned kChildSeconds = 20;

// The plane z = 0 over [-10, 10]^2 as a model of two triangles.
void installFlatModel(Frame& frame) {
    auto mesh = std::make_shared<Mesh>();
    const float corners[4][2] = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
    for (const auto& c : corners) {
        Mesh::Vertex v;
        v.position = vector3<float>(c[0], c[1], 0.0f);
        mesh->vertices.push_back(v);
    }
    Mesh::Face a, b;
    // Both triangles share the diagonal from corner 0 to corner 2 and run counter-clockwise seen
    // from above, so their normals point up towards the camera.
    a.v[0] = 0, a.v[1] = 1, a.v[2] = 2;
    b.v[0] = 0, b.v[1] = 2, b.v[2] = 3;
    mesh->faces = {a, b};
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    frame.setModel(model);
}

// Flat ground (DEM and model) under one nadir camera with a photo of the rolling texture, and a
// builder initialised over the chosen surface: 0.1 m pixels over [-6, 6] x [-4, 4].
struct StateScene {
    DemScene scene{200, 150, 250};
    std::shared_ptr<Camera> camera;
    OrthomosaicBuilder builder;
    explicit StateScene(int surface) {
        scene.setDem(40, 40, 0.5, -10, -10);
        installFlatModel(*scene.frame);
        // At 20 m with a focal length of 250 pixels, one photo pixel covers 20 / 250 = 0.08 m, so
        // the 200 x 150 photo covers 16 x 12 m. That is more than the 12 x 8 m region, even with
        // the camera slightly off centre.
        camera = scene.addNadirCamera({0.5, -0.3, 20});
        scene.drawPhotoOf(*camera);
        builder.settings.orthoSurface = surface;
        builder.settings.projectionCrs = CoordinateSystem("LOCAL");
        builder.settings.region = {-6, -4, 6, 4};
        builder.settings.resolution = 0.1;
        // Level count, quality and filling depth get three different values, so a save or load
        // that swapped two of these fields would show up in the round trip.
        builder.settings.levelCount = 3;
        builder.settings.jpegQuality = 77;
        builder.settings.holeFillingDepth = 5;
        testing::LogCapture quiet;
        // Initialisation comes last because it works from the settings and the photo prepared
        // above. Tests that need another surface code or an empty system change the settings after
        // this point, so the grid is already laid out.
        builder.initialize(scene.frame, ".", ProgressCallback());
    }
    std::string bytes() const {
        std::ostringstream out;
        // An EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a string.
        EXPECT_TRUE(builder.save(out));
        return out.str();
    }
};

// Offsets of the fields after the first text (E1) and after the second (E2).
struct Layout {
    std::size_t e1 = 0, e2 = 0;
    explicit Layout(const std::string& bytes) {
        // The first text's length is the 32-bit word at byte 4 and its characters start at byte 8.
        // The second length stands 268 bytes after the first text ends. With lengths 100 and 50,
        // e1 is 108, the second length is at 376, its text starts at 380 and e2 is 430.
        std::uint32_t t1 = 0, t2 = 0;
        std::memcpy(&t1, bytes.data() + 4, 4);
        e1 = 8 + t1;
        std::memcpy(&t2, bytes.data() + e1 + 268, 4);
        e2 = e1 + 272 + t2;
    }
};

template <class T>
std::string patched(std::string bytes, std::size_t offset, T value) {
    // The bytes arrive by value, so a patch leaves the caller's string alone and cases do not
    // build on each other. Callers name T explicitly because sizeof(T) decides how many bytes are
    // overwritten: a plain int literal for a 64-bit field would change only half of it.
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
    return bytes;
}

bool loads(const std::string& bytes, const std::shared_ptr<Frame>& frame,
           OrthomosaicBuilder& into) {
    std::istringstream in(bytes);
    // The capture lasts for the load only, which keeps the messages of expected refusals out of
    // the test output.
    testing::LogCapture quiet;
    return into.load(in, frame);
}

// The pixels and mask of one camera's level-0 orthophoto.
std::string rectified(const OrthomosaicBuilder& builder, const DemScene& scene,
                      const std::shared_ptr<Camera>& camera) {
    OrthoimageBlock::ImageInfo info;
    std::vector<OrthomosaicTileLevel> levels;
    testing::LogCapture quiet;
    EXPECT_TRUE(builder.rectifyCamera(scene.frame, camera, info, levels));
    // A failed rectification yields an empty string. A successful one ends with at least the
    // offset text, so the caller's check for emptiness tells the two apart.
    if (levels.empty()) {
        return {};
    }
    const Image& image = levels[0].image;
    std::string out;
    for (std::size_t r = 0; r < image.height; ++r) {
        // Rows are copied one by one, without the bytes between the end of the pixels and the next
        // stride, since padding may differ between two equal images.
        out.append(static_cast<const char*>(image.data) + r * image.stride,
                   image.width * image.channels * elementSize(image.dataType));
        out.append(reinterpret_cast<const char*>(levels[0].mask.row(r)), levels[0].mask.width);
    }
    // The position of the image is appended too, so equal pixels placed elsewhere in the mosaic do
    // not compare as equal.
    return out + std::to_string(info.left) + "," + std::to_string(info.top);
}

TEST(OrthomosaicBuilderState, RoundTripsBothSurfacesAndRectifiesTheSame) {
    for (const int surface :
         {OrthomosaicBuilder::kElevationSurface, OrthomosaicBuilder::kMeshSurface}) {
        SCOPED_TRACE("surface " + std::to_string(surface));
        StateScene s(surface);
        ColorPolynomial p;
        // 0.125 is exact in binary. The correction is set on the renderer after initialisation,
        // because the renderer it belongs to exists only from then on.
        p.coefficients[0] = 0.125f;
        if (surface == OrthomosaicBuilder::kElevationSurface) {
            s.builder.demRenderer->setCameraCorrection(int(s.camera->key), {p, p, p});
        } else {
            s.builder.meshRenderer->setCameraCorrection(s.camera->key, {p, p, p});
        }
        const std::string path = s.scene.folder / "builder.state";
        ASSERT_TRUE(s.builder.writeState(path));
        OrthomosaicBuilder copy;
        {
            testing::LogCapture quiet;
            ASSERT_TRUE(copy.readState(path, s.scene.frame));
        }
        const OrthomosaicBuilder& b = s.builder;
        EXPECT_EQ(copy.settings.orthoSurface, surface);
        EXPECT_EQ(copy.settings.projectionType, b.settings.projectionType);
        EXPECT_EQ(copy.settings.projectionCrs.wkt(), b.settings.projectionCrs.wkt());
        EXPECT_EQ(copy.outputCrs.wkt(), b.outputCrs.wkt());
        EXPECT_EQ(copy.settings.region, b.settings.region);
        EXPECT_EQ(copy.settings.resolutionX, b.settings.resolutionX);
        EXPECT_EQ(copy.settings.resolutionY, b.settings.resolutionY);
        EXPECT_EQ(copy.width, b.width);
        EXPECT_EQ(copy.height, b.height);
        EXPECT_EQ(copy.topLeft.x, b.topLeft.x);
        EXPECT_EQ(copy.bottomRight.y, b.bottomRight.y);
        EXPECT_EQ(copy.tileWidth, b.tileWidth);
        EXPECT_EQ(copy.settings.levelCount, 3);
        EXPECT_EQ(copy.settings.jpegQuality, 77);
        EXPECT_EQ(copy.settings.holeFillingDepth, 5);
        EXPECT_EQ(copy.dataType, b.dataType);
        EXPECT_EQ(copy.channelLayout.count, 3);
        EXPECT_EQ(copy.channelLayout.B, 2);
        // Exactly one renderer must come back, the one that matches the saved surface.
        EXPECT_EQ(bool(copy.demRenderer), surface == OrthomosaicBuilder::kElevationSurface);
        EXPECT_EQ(bool(copy.meshRenderer), surface == OrthomosaicBuilder::kMeshSurface);
        // Saved again, the same bytes; rectified, the same orthophoto (corrections included).
        std::ostringstream again;
        ASSERT_TRUE(copy.save(again));
        // Comparing the bytes also covers saved fields that have no expectation of their own
        // above.
        EXPECT_EQ(again.str(), s.bytes());
        const std::string original = rectified(b, s.scene, s.camera);
        EXPECT_FALSE(original.empty());
        EXPECT_EQ(rectified(copy, s.scene, s.camera), original);
    }
}

TEST(OrthomosaicBuilderState, OtherSurfacesEndTheFileAfterTheTileSizes) {
    StateScene s(OrthomosaicBuilder::kElevationSurface);
    // Code 2 is neither the elevation nor the mesh surface, so no renderer data follows the
    // builder's own fields.
    s.builder.settings.orthoSurface = 2;
    const std::string bytes = s.bytes();
    // The tail after the second text is four doubles for the corners (32 bytes), two 64-bit grid
    // sizes (16) and two 32-bit tile sizes (8), 56 in all.
    EXPECT_EQ(bytes.size(), Layout(bytes).e2 + 56);
    OrthomosaicBuilder copy;
    EXPECT_TRUE(loads(bytes, s.scene.frame, copy));
    EXPECT_FALSE(copy.demRenderer);
    EXPECT_FALSE(copy.meshRenderer);
    EXPECT_EQ(copy.width, s.builder.width);
}

TEST(OrthomosaicBuilderState, AnEmptySystemIsAZeroCountAndLeavesTheReadersSystem) {
    StateScene s(OrthomosaicBuilder::kElevationSurface);
    s.builder.settings.projectionCrs = CoordinateSystem();
    s.builder.settings.orthoSurface = 2;
    const std::string bytes = s.bytes();
    // Starting from 7 makes sure that the zero checked below was really read from the bytes.
    std::uint32_t t1 = 7;
    std::memcpy(&t1, bytes.data() + 4, 4);
    EXPECT_EQ(t1, 0u);
    OrthomosaicBuilder copy;
    // The reader starts with a geographic system of its own. A zero count must leave it in place
    // instead of replacing it with an empty one.
    copy.settings.projectionCrs = CoordinateSystem("EPSG::4326");
    ASSERT_TRUE(loads(bytes, s.scene.frame, copy));
    EXPECT_TRUE(copy.settings.projectionCrs.isGeographic());
}

TEST(OrthomosaicBuilderState, TheRenderersBindingErrorsPassThrough) {
    StateScene s(OrthomosaicBuilder::kElevationSurface);
    const std::string bytes = s.bytes();
    DemScene bare;  // a frame without DEM or model
    OrthomosaicBuilder copy;
    // Each attempt gets its own stream, since the first load has already consumed bytes when it
    // throws. A missing DEM or frame surfaces as an exception, while damaged bytes make load
    // return false.
    std::istringstream in(bytes);
    EXPECT_THROW((void)copy.load(in, bare.frame), null_elevation);
    std::istringstream again(bytes);
    EXPECT_THROW((void)copy.load(again, nullptr), null_frame);
}

TEST(OrthomosaicBuilderState, AFileCutShortAnywhereIsRefused) {
    StateScene s(OrthomosaicBuilder::kElevationSurface);
    const std::string bytes = s.bytes();
    // Every length is tried through the builder's own fields and the first 200 bytes or so after
    // them; beyond that, steps of 37 keep the number of loads down. The full length is left out,
    // as it is the one that loads.
    for (std::size_t n = 0; n < bytes.size(); n += (n < Layout(bytes).e2 + 200 ? 1 : 37)) {
        OrthomosaicBuilder copy;
        EXPECT_FALSE(loads(bytes.substr(0, n), s.scene.frame, copy)) << "cut at " << n;
    }
    OrthomosaicBuilder copy;
    EXPECT_FALSE(copy.readState(s.scene.folder / "missing.state", s.scene.frame));
}

// Damaged numbers: each case patches one field; the value just inside its limit loads, the one
// just outside is refused.
TEST(OrthomosaicBuilderState, NumbersThatSizeThingsAreCheckedAtTheirLimits) {
    StateScene s(OrthomosaicBuilder::kElevationSurface);
    s.builder.settings.orthoSurface = 2;  // the builder's own fields alone
    const std::string bytes = s.bytes();
    const Layout at(bytes);
    struct Case {
        std::string name;
        std::string bytes;
        bool loads;
    };
    const std::uint32_t hugeText = std::numeric_limits<std::uint32_t>::max();
    // Most limits come in pairs around the edge, such as 62 and 63 levels or 64 and 65 channels.
    // Each case starts from the same intact bytes, so the patched field alone decides the outcome.
    // A role must name an existing channel: with three channels, 2 is the last index and 3 is
    // refused.
    const Case cases[] = {
        {"level count 62", patched<std::int32_t>(bytes, at.e1 + 212, 62), true},
        {"level count 63", patched<std::int32_t>(bytes, at.e1 + 212, 63), false},
        {"level count 1", patched<std::int32_t>(bytes, at.e1 + 212, 1), true},
        {"level count 0", patched<std::int32_t>(bytes, at.e1 + 212, 0), false},
        {"level count -5", patched<std::int32_t>(bytes, at.e1 + 212, -5), false},
        {"TIFF tile width 1", patched<std::int32_t>(bytes, at.e1 + 204, 1), true},
        {"TIFF tile width 0", patched<std::int32_t>(bytes, at.e1 + 204, 0), false},
        {"TIFF tile height -1", patched<std::int32_t>(bytes, at.e1 + 208, -1), false},
        {"tile width 1", patched<std::uint32_t>(bytes, at.e2 + 48, 1), true},
        {"tile width 0", patched<std::uint32_t>(bytes, at.e2 + 48, 0), false},
        {"tile height 0", patched<std::uint32_t>(bytes, at.e2 + 52, 0), false},
        {"width 1", patched<std::uint64_t>(bytes, at.e2 + 32, 1), true},
        {"width 0", patched<std::uint64_t>(bytes, at.e2 + 32, 0), false},
        {"height 0", patched<std::uint64_t>(bytes, at.e2 + 40, 0), false},
        {"64 channels", patched<std::int32_t>(bytes, at.e1 + 232, 64), true},
        {"65 channels", patched<std::int32_t>(bytes, at.e1 + 232, 65), false},
        {"no channel", patched<std::int32_t>(bytes, at.e1 + 232, 0), false},
        {"blue role 2 of 3", patched<std::int32_t>(bytes, at.e1 + 244, 2), true},
        {"blue role 3 of 3", patched<std::int32_t>(bytes, at.e1 + 244, 3), false},
        {"blue role -2", patched<std::int32_t>(bytes, at.e1 + 244, -2), false},
        {"corner not a number",
         patched<double>(bytes, at.e2, std::numeric_limits<double>::quiet_NaN()), false},
        {"first text one byte longer than it is",
         patched<std::uint32_t>(bytes, 4, static_cast<std::uint32_t>(at.e1 - 8 + 1)), false},
        {"first text of 4 GiB", patched<std::uint32_t>(bytes, 4, hugeText), false},
        {"second text of 4 GiB", patched<std::uint32_t>(bytes, at.e1 + 268, hugeText), false},
        {"second text past the end",
         patched<std::uint32_t>(bytes, at.e1 + 268, static_cast<std::uint32_t>(bytes.size())),
         false},
        {"a text that names no system",
         [&] {
             std::string b = bytes;
             // Six characters are replaced by six, so the stated length and the later offsets
             // still hold and only the meaning of the text is damaged.
             b.replace(8, 6, "zzzzzz");
             return b;
         }(),
         false},
        {"boolean word 2 is true", patched<std::uint32_t>(bytes, at.e1 + 220, 2), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrthomosaicBuilder copy;
        EXPECT_EQ(loads(c.bytes, s.scene.frame, copy), c.loads);
        // Acceptance alone would not show how the word was read; any nonzero value has to become
        // true.
        if (c.name == "boolean word 2 is true") {
            EXPECT_TRUE(copy.settings.northUp);
        }
    }
}

// A stream that cannot tell its length or seek: the reader meets the stated lengths unchecked
// by the bytes present.
class EndlessZeros : public std::streambuf {
  public:
    // The read area points into head_, so it is set only after the string has been moved into its
    // member.
    explicit EndlessZeros(std::string head) : head_(std::move(head)) {
        setg(head_.data(), head_.data(), head_.data() + head_.size());
    }

  protected:
    int_type underflow() override {
        // This never reports the end of the stream: each time the area runs out it offers another
        // 4096 zeros. The base class's seek functions are not overridden and so report failure,
        // which leaves a reader no way to learn a length.
        zeros_.assign(4096, '\0');
        setg(zeros_.data(), zeros_.data(), zeros_.data() + zeros_.size());
        return traits_type::to_int_type(zeros_[0]);
    }

  private:
    std::string head_;
    std::string zeros_;
};

TEST(OrthomosaicBuilderState, StatedLengthsNeverSizeMemoryInACappedChild) {
    // In this style the test program is started again for the child instead of only being forked,
    // which matters when the parent may already run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StateScene s(OrthomosaicBuilder::kElevationSurface);
    const std::string bytes = s.bytes();
    const Layout at(bytes);
    // This is 4294967279, just under 4 GiB and far above the 64 MiB the child may use on top of
    // what it maps.
    const std::uint32_t huge = std::numeric_limits<std::uint32_t>::max() - 16;
    const std::string firstText = patched<std::uint32_t>(bytes, 4, huge);
    const std::string secondText = patched<std::uint32_t>(bytes, at.e1 + 268, huge);
    // The return codes tell the failures apart: 1 when a seekable stream was accepted, 2 when the
    // endless one was.
    testing::inCappedChild(kChildRoom, kChildSeconds, [&] {
        for (const std::string* b : {&firstText, &secondText}) {
            OrthomosaicBuilder copy;
            if (loads(*b, s.scene.frame, copy)) {
                return 1;
            }
            // The same over a stream that cannot say how much it holds.
            EndlessZeros source(b->substr(0, b == &firstText ? 8 : at.e1 + 272));
            // The head ends right after the patched length, at byte 8 or at e1 + 272, so the text
            // itself would have to be read from the zeros.
            std::istream in(&source);
            OrthomosaicBuilder blind;
            testing::LogCapture quiet;
            if (blind.load(in, s.scene.frame)) {
                return 2;
            }
        }
        return 0;
    });
}

TEST(OrthomosaicBuilderState, SizesAreNeverTruncated) {
    StateScene s(OrthomosaicBuilder::kElevationSurface);
    s.builder.settings.orthoSurface = 2;
    // Grid sizes beyond 32 bits travel whole.
    s.builder.width = (std::uint64_t{1} << 33) + 5;
    // Cut to 32 bits, the width above would come back as 5, and this height would turn negative as
    // a signed number.
    s.builder.height = (std::uint64_t{1} << 31) + 1;
    // The largest tile size the 32-bit field holds is written; one more is refused.
    s.builder.tileWidth = std::numeric_limits<std::uint32_t>::max();
    OrthomosaicBuilder copy;
    ASSERT_TRUE(loads(s.bytes(), s.scene.frame, copy));
    EXPECT_EQ(copy.width, s.builder.width);
    EXPECT_EQ(copy.height, s.builder.height);
    EXPECT_EQ(copy.tileWidth, s.builder.tileWidth);
    // The value is now 2^32, which would be stored as 0 if it were cut to 32 bits.
    s.builder.tileWidth += 1;
    std::ostringstream out;
    EXPECT_FALSE(s.builder.save(out));
    // The refusal must come before the first byte is written, so the caller's stream holds no
    // partial state.
    EXPECT_TRUE(out.str().empty());
}

TEST(OrthomosaicBuilderState, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    StateScene s(OrthomosaicBuilder::kElevationSurface);
    const std::string path = s.scene.folder / "builder.state";
    ASSERT_TRUE(s.builder.writeState(path));
    std::vector<char> before;
    ASSERT_TRUE(readFile(path, before, ProgressCallback()));
    s.builder.tileHeight = std::int64_t{1} << 40;  // cannot be written unchanged
    EXPECT_FALSE(s.builder.writeState(path));
    std::vector<char> after;
    ASSERT_TRUE(readFile(path, after, ProgressCallback()));
    // The old state must survive byte for byte, not merely still exist.
    EXPECT_EQ(after, before);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(s.scene.folder.path())) {
        (void)entry;
        ++files;
    }
    // A temporary left behind by the failed write would make this 3.
    EXPECT_EQ(files, 2u);  // the DEM tile and the state
    EXPECT_FALSE(s.builder.writeState(s.scene.folder / "missing/builder.state"));
}

}  // namespace orthomosaic_builder_state_test
}  // namespace orb
