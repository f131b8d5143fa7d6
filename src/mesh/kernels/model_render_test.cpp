/*
 * Checks the model renders against scenes whose pixels can be worked out by hand. Small helpers
 * build a fixed camera, poses, meshes and texture pages; the tests pass them through the public
 * render functions and compare depth, normals, mask or colour. Geometry is usually given in camera
 * coordinates and carried into the model by the inverse of the renderer's own transform, so
 * expected values stay simple even for a turned camera. Targets are often pre-filled or counted,
 * so that a render that does nothing cannot pass by accident.
 */
#include "mesh/kernels/model_render.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>
#include <vector>

#include "document/components/image_codecs.h"
#include "document/components/mesh_model.h"
#include "document/components/testing/mesh_fixtures.h"
#include "foundation/exceptions.h"
#include "image/core/image.h"

namespace orb {
namespace model_render_test {

using mesh_test::makeMesh;
using mesh_test::P;

// An ideal 64 x 48 camera with f = 100: camera point (x, y, z) is seen at pixel centre position
// (100 x / z + 31.5, 100 y / z + 23.5).
Calibration renderCalibration() {
    // For example, the camera point (1, 0, 5) lands at column 100 / 5 + 31.5 = 51.5. The tests
    // rely on these numbers for their pixel positions.
    Calibration c;
    c.type = Calibration::ideal;
    c.width = 64;
    c.height = 48;
    c.f = 100;
    return c;
}

std::shared_ptr<MeshModel> renderModel(const std::shared_ptr<Mesh>& mesh) {
    // No texture is set here, so image renders of such a model use the vertex colours.
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

// Rotation by `angle` about y, as a 3x3 and inside a pose with translation t and uniform scale s.
Matrix3x3 renderRotationY(double angle) {
    // The matrix takes camera directions into the model: at 30 degrees the optical axis (0, 0, 1)
    // becomes (0.5, 0, 0.87).
    Matrix3x3 r = Matrix3x3::identity();
    r(0, 0) = std::cos(angle);
    r(0, 2) = std::sin(angle);
    r(2, 0) = -std::sin(angle);
    r(2, 2) = std::cos(angle);
    return r;
}

Matrix4x4 renderPose(const Matrix3x3& r, const vector3<double>& t, double s) {
    Matrix4x4 pose = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Only the 3x3 block is scaled; pose(3, 3) stays 1, so the camera centre is t whatever
            // s is.
            pose(i, j) = s * r(i, j);
        }
        pose(i, 3) = t[i];
    }
    return pose;
}

// A model point that the camera of `pose` (rotation r, centre t) sees at camera point q.
P renderWorld(const Matrix3x3& r, const vector3<double>& t, const vector3<double>& q) {
    // Undoes the renderer's q = R^T (p - c). The result is narrowed to float, so tests on turned
    // cameras compare with a small tolerance.
    const vector3<double> p = r * q + t;
    return {float(p.x), float(p.y), float(p.z)};
}

// A square of two faces at camera depth z spanning x and y in [-h, h], seen through `pose`.
std::shared_ptr<Mesh> renderSquare(const Matrix3x3& r, const vector3<double>& t, double h,
                                   double z) {
    // Corners run around the square and both faces share the diagonal from 0 to 2. This winding
    // gives a normal along +z of the camera, away from it.
    return makeMesh({renderWorld(r, t, {-h, -h, z}), renderWorld(r, t, {h, -h, z}),
                     renderWorld(r, t, {h, h, z}), renderWorld(r, t, {-h, h, z})},
                    {{0, 1, 2}, {0, 2, 3}});
}

// Compares every channel of every pixel. T is deduced from both arguments, so byte images need the
// value cast to unsigned char at the call.
template <class T>
bool renderAllEqual(const typed_image<T>& image, T value) {
    for (std::size_t y = 0; y < image.height; ++y) {
        for (std::size_t i = 0; i < image.width * std::size_t(image.channels); ++i) {
            if (image.row(y)[i] != value) {
                return false;
            }
        }
    }
    return true;
}

// Counts covered pixels of a one-channel depth image, relying on 0 meaning that no surface was
// drawn.
std::size_t renderCount(const typed_image<float>& depth) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < depth.width * depth.height; ++i) {
        n += depth.data[i] != 0 ? 1 : 0;
    }
    return n;
}

// Sets the OpenMP thread count for one scope.
class RenderThreads {
  public:
    // The previous count is read before the new one is set and is put back by the destructor, so a
    // test that fails or returns early does not change the thread count for the next one.
    explicit RenderThreads(int n) : saved_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~RenderThreads() { omp_set_num_threads(saved_); }

  private:
    int saved_;
};

TEST(ModelRender, MissingModelOrPixelsThrow) {
    const Calibration cal = renderCalibration();
    const Matrix4x4 pose = Matrix4x4::identity();
    typed_image<float> depth(4, 4, 1);
    typed_image<float> none;
    typed_image<unsigned char> mask(4, 4, 1);
    typed_image<unsigned char> noMask;
    EXPECT_THROW(renderModelDepth(nullptr, depth, pose, cal), null_model);
    EXPECT_THROW(renderModelMask(nullptr, mask, pose, cal), null_model);
    EXPECT_THROW(renderModelImageByte(nullptr, mask, pose, cal), null_model);
    // The mesh has no faces, so these calls also show that the pixel check comes before the early
    // return for an empty mesh.
    auto model = renderModel(makeMesh({}, {}));
    EXPECT_THROW(renderModelDepth(model.get(), none, pose, cal), null_image);
    // The depth target is valid here and the normals have no data: the null check fires before the
    // size comparison, hence null_image and not the size error.
    EXPECT_THROW(renderModelNormalMap(model.get(), depth, none, pose, cal), null_image);
    EXPECT_THROW(renderModelMask(model.get(), noMask, pose, cal), null_image);
    EXPECT_THROW(renderModelImageFloat(model.get(), none, pose, cal), null_image);
}

TEST(ModelRender, NormalMapRejectsWrongBuffersBeforeWriting) {
    struct Case {
        std::size_t dw, dh;
        int dc;
        std::size_t nw, nh;
        int nc;
    };
    // Each row breaks one condition: depth with 3 channels, normals with 1, heights 8 and 7,
    // widths 9 and 8.
    const Case cases[] = {
        {8, 8, 3, 8, 8, 3}, {8, 8, 1, 8, 8, 1}, {8, 8, 1, 8, 7, 3}, {9, 8, 1, 8, 8, 3}};
    // At depth 5 a half-size of 10 reaches 200 pixels from the centre, so any drawing would show
    // in these small targets.
    auto model = renderModel(renderSquare(Matrix3x3::identity(), {}, 10, 5));
    for (const auto& c : cases) {
        typed_image<float> depth(c.dw, c.dh, c.dc);
        typed_image<float> normals(c.nw, c.nh, c.nc);
        // The value 7 differs from the cleared 0, so even a clear without drawing would be noticed
        // below.
        std::fill(depth.data, depth.data + c.dw * c.dh * c.dc, 7.f);
        std::fill(normals.data, normals.data + c.nw * c.nh * c.nc, 7.f);
        try {
            renderModelNormalMap(model.get(), depth, normals, Matrix4x4::identity(),
                                 renderCalibration());
            ADD_FAILURE() << "no error for depth channels " << c.dc;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Wrong buffer size");
        }
        EXPECT_TRUE(renderAllEqual(depth, 7.f));
        EXPECT_TRUE(renderAllEqual(normals, 7.f));
    }
}

TEST(ModelRender, MeshWithoutFacesClearsEveryTarget) {
    // A vertex without a face exercises the early return that comes after the clear.
    auto model = renderModel(makeMesh({{0, 0, 5}}, {}));
    const Calibration cal = renderCalibration();
    const Matrix4x4 pose = Matrix4x4::identity();
    typed_image<float> depth(8, 6, 1), normals(8, 6, 3), image(8, 6, 4);
    typed_image<unsigned char> mask(8, 6, 1), bytes(8, 6, 4);
    // The counts are 8 x 6 pixels times the channels: 48, 144 and 192.
    std::fill(depth.data, depth.data + 48, 3.f);
    std::fill(normals.data, normals.data + 144, 3.f);
    std::fill(image.data, image.data + 192, 3.f);
    std::memset(mask.data, 3, 48);
    std::memset(bytes.data, 3, 192);
    renderModelNormalMap(model.get(), depth, normals, pose, cal);
    renderModelMask(model.get(), mask, pose, cal);
    renderModelImageFloat(model.get(), image, pose, cal);
    renderModelImageByte(model.get(), bytes, pose, cal);
    EXPECT_TRUE(renderAllEqual(depth, 0.f));
    EXPECT_TRUE(renderAllEqual(normals, 0.f));
    EXPECT_TRUE(renderAllEqual(image, 0.f));
    EXPECT_TRUE(renderAllEqual(mask, (unsigned char)0));
    EXPECT_TRUE(renderAllEqual(bytes, (unsigned char)0));
}

TEST(ModelRender, DepthOfAPlaneIsItsDistanceAlongTheOpticalAxis) {
    // A camera turned 30 degrees about y, moved to (1, 2, 3) and scaled by 2 in its pose, looking
    // at a square 5 units ahead that fills the view: every pixel holds depth 5, not the range.
    const Matrix3x3 r = renderRotationY(M_PI / 6);
    const vector3<double> t(1, 2, 3);
    auto model = renderModel(renderSquare(r, t, 10, 5));
    // The scale of 2 must not leak into the result, which would otherwise move away from 5. The
    // range at corner pixel (0, 0) would be about 5.37, so the tolerance below also tells depth
    // from range.
    const Matrix4x4 pose = renderPose(r, t, 2);
    typed_image<float> depth(64, 48, 1), serial(64, 48, 1);
    renderModelDepth(model.get(), depth, pose, renderCalibration());
    renderModelDepthSingleThreaded(model.get(), serial, pose, renderCalibration());
    for (std::size_t i = 0; i < 64 * 48; ++i) {
        ASSERT_NEAR(depth.data[i], 5.f, 2e-5) << i;
        // Equality is exact here, because the banded and the serial render do the same arithmetic
        // for each pixel.
        ASSERT_EQ(depth.data[i], serial.data[i]);
    }
}

TEST(ModelRender, FaceCoversThePixelCentresOfItsProjection) {
    // Corners seen at pixel positions (10.25, 5.25), (20.25, 5.25), (10.25, 15.25): a right
    // triangle whose covered centres (k, r) satisfy k > 10.25, r > 5.25, (k - 10.25) +
    // (r - 5.25) <= 10.
    const auto cam = [](double px, double py) {
        // Inverts the projection at depth 4: column 10.25 gives x = -21.25 / 100 * 4 = -0.85.
        return P{float((px - 31.5) / 100 * 4), float((py - 23.5) / 100 * 4), 4.f};
    };
    auto model =
        renderModel(makeMesh({cam(10.25, 5.25), cam(20.25, 5.25), cam(10.25, 15.25)}, {{0, 1, 2}}));
    typed_image<unsigned char> mask(64, 48, 1);
    renderModelMask(model.get(), mask, Matrix4x4::identity(), renderCalibration());
    for (int r = 0; r < 48; ++r) {
        for (int k = 0; k < 64; ++k) {
            // The sloping edge is k + r = 25.5, which no integer pair meets, so float rounding of
            // the corners cannot flip a pixel. Row 6, for example, is covered from column 11 to
            // column 19.
            const bool in = k > 10.25 && r > 5.25 && (k - 10.25) + (r - 5.25) <= 10;
            ASSERT_EQ(mask.at(k, r, 0), in ? 255 : 0) << k << "," << r;
        }
    }
}

TEST(ModelRender, CornerRulesDifferBetweenDepthAndMask) {
    // The third corner is behind, exactly on, or just in front of the camera plane.
    struct Case {
        float z;
        bool depthDrawn, maskDrawn;
    };
    // Only the middle case separates the two rules: z = 0 is refused by the depth render and
    // accepted by the mask.
    const Case cases[] = {{-1e-6f, false, false}, {0.f, false, true}, {1e-6f, true, true}};
    for (const auto& c : cases) {
        // The first two corners are seen at row 3.5, columns 11.5 and 51.5. With z = 1e-6 the
        // third lands about 1e8 rows down, so the drawn face runs through the whole height of the
        // view.
        auto model = renderModel(makeMesh({{-1, -1, 5}, {1, -1, 5}, {0, 1, c.z}}, {{0, 1, 2}}));
        typed_image<float> depth(64, 48, 1);
        typed_image<unsigned char> mask(64, 48, 1);
        renderModelDepth(model.get(), depth, Matrix4x4::identity(), renderCalibration());
        renderModelMask(model.get(), mask, Matrix4x4::identity(), renderCalibration());
        EXPECT_EQ(renderCount(depth) > 0, c.depthDrawn) << c.z;
        EXPECT_EQ(!renderAllEqual(mask, (unsigned char)0), c.maskDrawn) << c.z;
    }
}

TEST(ModelRender, FacesOutsideTheTargetAreDropped) {
    // Wholly left of the view; the same face moved to touch the view is drawn.
    for (const float shift : {-3.f, 0.f}) {
        // Without the shift the corners are seen at columns 1.5, 11.5 and 7.5. A shift of -3 moves
        // each 60 columns left, so the largest is -48.5 and the bounding box misses the target.
        auto model = renderModel(makeMesh(
            {{shift - 1.5f, 0, 5}, {shift - 1.0f, 0, 5}, {shift - 1.2f, 1, 5}}, {{0, 1, 2}}));
        typed_image<unsigned char> mask(64, 48, 1);
        renderModelMask(model.get(), mask, Matrix4x4::identity(), renderCalibration());
        EXPECT_EQ(renderAllEqual(mask, (unsigned char)0), shift < 0) << shift;
    }
}

// A cube of half-size 1 around `centre`, its faces wound so that their normals point outwards.
std::shared_ptr<Mesh> renderCube(const Matrix3x3& r, const vector3<double>& centre) {
    std::vector<P> points;
    for (int i = 0; i < 8; ++i) {
        // The bits of i choose the signs: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is (1,
        // -1, 1) before it is turned and moved.
        points.push_back(renderWorld(
            r, centre, {(i & 1) ? 1.0 : -1.0, (i & 2) ? 1.0 : -1.0, (i & 4) ? 1.0 : -1.0}));
    }
    std::vector<std::array<std::uint32_t, 3>> faces;
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            // Taking the next two axes cyclically keeps (a, b, axis) right-handed: axis 1 gives a
            // = 2 and b = 0.
            const int a = (axis + 1) % 3, b = (axis + 2) % 3;
            std::uint32_t q[4];
            const int steps[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (int k = 0; k < 4; ++k) {
                // Combines the fixed side bit with a walk around the square. For axis 2 and side 1
                // the corners are 4, 5, 7, 6.
                q[k] = (side << axis) | (steps[k][0] << a) | (steps[k][1] << b);
            }
            // (a, b, axis) is right-handed, so this order faces +axis; flip it for the - side.
            if (side == 1) {
                faces.push_back({q[0], q[1], q[2]});
                faces.push_back({q[0], q[2], q[3]});
            } else {
                faces.push_back({q[0], q[2], q[1]});
                faces.push_back({q[0], q[3], q[2]});
            }
        }
    }
    return makeMesh(points, faces);
}

TEST(ModelRender, NormalsOfACubeAreItsVisibleFacesOutwardNormals) {
    const Matrix3x3 r = renderRotationY(M_PI / 6);
    const vector3<double> centre(0, 0, 10);
    auto model = renderModel(renderCube(r, centre));
    typed_image<float> depth(64, 48, 1), normals(64, 48, 3);
    renderModelNormalMap(model.get(), depth, normals, Matrix4x4::identity(), renderCalibration());
    // The faces whose outward normal points towards the camera: -z turned, and +x turned.
    const vector3<double> front = r * vector3<double>(0, 0, -1);
    // The turned +x normal is about (0.87, 0, -0.5); its negative z is what brings this side into
    // view along with the front.
    const vector3<double> side = r * vector3<double>(1, 0, 0);
    std::size_t frontCount = 0, sideCount = 0;
    for (std::size_t i = 0; i < 64 * 48; ++i) {
        // Background pixels hold a zero normal, which would match neither face, so they are left
        // out.
        if (depth.data[i] == 0) {
            continue;
        }
        const vector3<double> n(normals.data[3 * i], normals.data[3 * i + 1],
                                normals.data[3 * i + 2]);
        if ((n - front).norm() < 1e-6) {
            ++frontCount;
        } else if ((n - side).norm() < 1e-6) {
            ++sideCount;
        } else {
            // Reached when a hidden face wins a pixel or a normal points inwards, since only two
            // directions are acceptable.
            ADD_FAILURE() << "pixel " << i << " normal " << n.x << " " << n.y << " " << n.z;
        }
    }
    // The lower bounds make sure both sides were really seen; with an empty image the loop above
    // would check nothing.
    EXPECT_GT(frontCount, 100u);
    EXPECT_GT(sideCount, 20u);
}

TEST(ModelRender, EqualDepthsKeepTheLaterFaceForDepthAndTheEarlierForColour) {
    // Face 0 (red, normal towards the camera) and face 1 (green, wound the other way) coincide.
    auto mesh = makeMesh({{-9, -9, 5}, {9, -9, 5}, {0, 9, 5}, {-9, -9, 5}, {9, -9, 5}, {0, 9, 5}},
                         {{0, 2, 1}, {3, 4, 5}});
    // The faces have separate vertices at equal positions, so each can carry its own colour while
    // the depths tie exactly.
    for (int i = 0; i < 3; ++i) {
        mesh->vertices[i].color = {255, 0, 0};
        mesh->vertices[3 + i].color = {0, 255, 0};
    }
    mesh->hasVertexColors = true;
    auto model = renderModel(mesh);
    // With several threads the tie is settled inside each row band, so the later face has to win
    // there as well.
    for (const int threads : {1, 4}) {
        RenderThreads scope(threads);
        typed_image<float> depth(64, 48, 1), normals(64, 48, 3);
        renderModelNormalMap(model.get(), depth, normals, Matrix4x4::identity(),
                             renderCalibration());
        EXPECT_EQ(normals.at(32, 24, 2), 1.f) << "the later face's normal, away from the camera";
    }
    typed_image<unsigned char> image(64, 48, 4);
    renderModelImageByte(model.get(), image, Matrix4x4::identity(), renderCalibration());
    // Red belongs to face 0: the image render skips an equal key, where the depth render above
    // replaced it.
    EXPECT_EQ(image.at(32, 24, 0), 255);
    EXPECT_EQ(image.at(32, 24, 1), 0);
    EXPECT_EQ(image.at(32, 24, 3), 0) << "vertex colours leave the fourth channel 0";
}

TEST(ModelRender, NearerFaceWinsWhateverItsOrder) {
    for (const bool nearFirst : {true, false}) {
        // The near triangle spans columns 6.5 to 56.5, so pixel (32, 24) is covered by both faces,
        // while column 5 sees only the far one. The two checks below therefore expect 4 and 8.
        auto near = std::vector<P>{{-1, -1, 4}, {1, -1, 4}, {0, 1, 4}};
        auto far = std::vector<P>{{-9, -9, 8}, {9, -9, 8}, {0, 9, 8}};
        std::vector<P> points = nearFirst ? near : far;
        const auto& second = nearFirst ? far : near;
        points.insert(points.end(), second.begin(), second.end());
        auto model = renderModel(makeMesh(points, {{0, 1, 2}, {3, 4, 5}}));
        typed_image<float> depth(64, 48, 1), image(64, 48, 3);
        renderModelDepth(model.get(), depth, Matrix4x4::identity(), renderCalibration());
        EXPECT_FLOAT_EQ(depth.at(32, 24, 0), 4.f);
        EXPECT_FLOAT_EQ(depth.at(5, 40, 0), 8.f);
    }
}

TEST(ModelRender, ParallelRendersEqualTheSingleThreadedOne) {
    // A bumpy 40 x 40 grid filling the view, with overlapping folds.
    auto mesh = mesh_test::gridMesh(40);
    for (auto& v : mesh->vertices) {
        const float x = v.position.x, y = v.position.y;
        // Depth varies between 6 and 10, so neighbouring faces differ in depth and the depth test
        // has real work in every band.
        v.position = {(x - 20) / 4, (y - 20) / 4, 8 + 2 * std::sin(x * 0.7f) * std::cos(y * 0.4f)};
    }
    auto model = renderModel(mesh);
    typed_image<float> serial(64, 48, 1);
    renderModelDepthSingleThreaded(model.get(), serial, Matrix4x4::identity(), renderCalibration());
    // Guards against comparing nearly blank images, which would agree trivially.
    ASSERT_GT(renderCount(serial), 1000u);
    typed_image<float> normals1(64, 48, 3), depth1(64, 48, 1);
    {
        // The normal map has no single-threaded form of its own, so a run with one thread serves
        // as its reference.
        RenderThreads scope(1);
        renderModelNormalMap(model.get(), depth1, normals1, Matrix4x4::identity(),
                             renderCalibration());
    }
    // Thread counts of 2, 3 and 8 cut the 48 rows into 8, 12 and 32 bands, so the band edges fall
    // on different rows each time.
    for (const int threads : {2, 3, 8}) {
        RenderThreads scope(threads);
        typed_image<float> depth(64, 48, 1), d2(64, 48, 1), normals(64, 48, 3);
        renderModelDepth(model.get(), depth, Matrix4x4::identity(), renderCalibration());
        renderModelNormalMap(model.get(), d2, normals, Matrix4x4::identity(), renderCalibration());
        // A byte comparison allows no tolerance: each pixel must come out identical however the
        // rows were split.
        EXPECT_EQ(std::memcmp(depth.data, serial.data, 64 * 48 * sizeof(float)), 0) << threads;
        EXPECT_EQ(std::memcmp(d2.data, serial.data, 64 * 48 * sizeof(float)), 0) << threads;
        EXPECT_EQ(std::memcmp(normals.data, normals1.data, 64 * 48 * 3 * sizeof(float)), 0);
    }
}

TEST(ModelRender, LargerTargetKeepsTheCalibrationsPrincipalPoint) {
    // At depth 5 the square reaches 2 pixels either side of the principal point, so it covers
    // columns 30 to 33 and rows 22 to 25.
    auto model = renderModel(renderSquare(Matrix3x3::identity(), {}, 0.1, 5));
    typed_image<float> depth(128, 96, 1);
    renderModelDepth(model.get(), depth, Matrix4x4::identity(), renderCalibration());
    EXPECT_FLOAT_EQ(depth.at(32, 24, 0), 5.f);
    // This is the middle of the larger target. It would be covered if the principal point followed
    // the target's size instead of the calibration's.
    EXPECT_EQ(depth.at(64, 48, 0), 0.f);
}

// An RGBA page of 4 x 4 pixels of one colour, encoded as PNG.
std::string renderPage(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    // With a single colour, bilinear sampling gives the same result wherever the coordinates fall,
    // and PNG is lossless, so tests can expect exact bytes.
    typed_image<unsigned char> page(4, 4, 4);
    for (std::size_t i = 0; i < 16; ++i) {
        page.data[4 * i] = r;
        page.data[4 * i + 1] = g;
        page.data[4 * i + 2] = b;
        page.data[4 * i + 3] = a;
    }
    (void)page.setChannelLayout(ChannelLayout(3));  // always true
    std::string bytes;
    EXPECT_TRUE(encodeImage(bytes, Image(page), ImageFormat::PNG));
    return bytes;
}

// Two faces, left and right of the image centre, their texture faces on pages 0 and `rightPage`.
std::shared_ptr<MeshModel> renderTwoPageModel(std::int32_t rightPage, bool oneTexFaceShort) {
    // Seen at columns 13.5 to 29.5 and 33.5 to 49.5, rows 5.5 to 41.5.
    auto mesh =
        makeMesh({{-9, -9, 50}, {-1, -9, 50}, {-5, 9, 50}, {1, -9, 50}, {9, -9, 50}, {5, 9, 50}},
                 {{0, 1, 2}, {3, 4, 5}});
    for (auto& v : mesh->vertices) {
        // This colour differs from both pages, so a fallback to vertex colours can be recognised
        // in the output.
        v.color = {10, 20, 30};
    }
    mesh->hasVertexColors = true;
    mesh->texVertices = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.5f, 0.9f}};
    Mesh::TexFace left;
    left.t = {0, 1, 2};
    left.page = 0;
    // The right face reuses the left one's coordinates and differs only in its page, so a colour
    // difference must come from the page choice.
    Mesh::TexFace right = left;
    right.page = rightPage;
    mesh->texFaces = {left};
    // Leaving out the second entry gives 1 texture face for 2 faces, which makes the renderer
    // refuse texturing.
    if (!oneTexFaceShort) {
        mesh->texFaces.push_back(right);
    }
    auto model = renderModel(mesh);
    // Only ids 0 and 1 exist, so a rightPage of 2 or -1 names no texture.
    model->setTexture(0, Texture::fromData(renderPage(255, 0, 0, 255)));
    model->setTexture(1, Texture::fromData(renderPage(0, 0, 255, 200)));
    return model;
}

TEST(ModelRender, EachFaceSamplesItsOwnTexturePage) {
    auto model = renderTwoPageModel(1, false);
    typed_image<unsigned char> bytes(64, 48, 4);
    typed_image<float> floats(64, 48, 4);
    renderModelImageByte(model.get(), bytes, Matrix4x4::identity(), renderCalibration());
    renderModelImageFloat(model.get(), floats, Matrix4x4::identity(), renderCalibration());
    // These columns are next to the faces' middles at 21.5 and 41.5, and row 24 lies well inside
    // rows 5.5 to 41.5, so no edge rule affects the result.
    const int left = 21, right = 41, row = 24;
    const std::uint8_t expectLeft[4] = {255, 0, 0, 255};
    const std::uint8_t expectRight[4] = {0, 0, 255, 200};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(bytes.at(left, row, c), expectLeft[c]) << c;
        EXPECT_EQ(bytes.at(right, row, c), expectRight[c]) << c;
        EXPECT_FLOAT_EQ(floats.at(left, row, c), expectLeft[c] / 255.f) << c;
        // Alpha is stored like any other channel: 200 in the page stays 200 as a byte and becomes
        // 200 / 255 as a float.
        EXPECT_FLOAT_EQ(floats.at(right, row, c), expectRight[c] / 255.f) << c;
    }
    EXPECT_EQ(bytes.at(32, 2, 0), 0) << "between the faces nothing is drawn";
}

TEST(ModelRender, UnusableTexturesFallBackToVertexColours) {
    struct Case {
        const char* name;
        std::int32_t rightPage;
        bool short_;
    };
    const Case cases[] = {{"a page without texture", 2, false},
                          {"a negative page", -1, false},
                          {"fewer texture faces than faces", 1, true}};
    // Repeats the conversion of the vertex colour 10 to [0, 1] and back, including the truncating
    // cast, so the test does not assume how the float product rounds.
    const auto expected = static_cast<std::uint8_t>(float(10 * 0.003921569f) * 255.f);
    for (const auto& c : cases) {
        auto model = renderTwoPageModel(c.rightPage, c.short_);
        typed_image<unsigned char> bytes(64, 48, 4);
        renderModelImageByte(model.get(), bytes, Matrix4x4::identity(), renderCalibration());
        // The left face names the valid page 0 and still shows the vertex colour: one unusable
        // texture face turns texturing off for the whole mesh.
        EXPECT_EQ(bytes.at(21, 24, 0), expected) << c.name;
        EXPECT_EQ(bytes.at(41, 24, 0), expected) << c.name;
        // Vertex colours fill three channels only, so alpha is 0 here and not the 200 of the
        // second page.
        EXPECT_EQ(bytes.at(41, 24, 3), 0) << c.name;
    }
}

TEST(ModelRender, FacesNamingMissingVerticesAreSkipped) {
    // The second face names vertex 99 of a mesh with three, so faceCorners refuses it before any
    // read, while the first face must still be drawn.
    auto mesh = makeMesh({{-9, -9, 5}, {9, -9, 5}, {0, 9, 5}}, {{0, 1, 2}, {0, 1, 99}});
    auto model = renderModel(mesh);
    typed_image<float> depth(64, 48, 1);
    typed_image<float> image(64, 48, 3);
    renderModelDepth(model.get(), depth, Matrix4x4::identity(), renderCalibration());
    renderModelImageFloat(model.get(), image, Matrix4x4::identity(), renderCalibration());
    EXPECT_FLOAT_EQ(depth.at(32, 24, 0), 5.f);
}

}  // namespace model_render_test

}  // namespace orb
