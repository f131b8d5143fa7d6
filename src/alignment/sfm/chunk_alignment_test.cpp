/*
 * Builds small chunks in memory from a known similarity, runs one alignment method on them and
 * compares the stored matrix with that similarity. Points are chosen in the common frame and
 * carried into the other chunk by the inverse of the truth, so the matrix the aligner has to find
 * is known beforehand. The marker and camera tests share the helpers at the top, while the point
 * tests use a scene object whose matcher projects known points instead of reading images. A test
 * sets up its chunks first, then the aligner with its reference, then makes one method call and
 * reads the results by chunk key.
 */
#include "alignment/sfm/chunk_alignment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/region.h"
#include "document/model/sensor.h"
#include "foundation/testing/log_capture.h"
#include "numeric/testing/large_coordinates.h"

namespace orb {
namespace chunk_alignment_test {

// s * Rz(a) * Rx(b) with translation t.
Matrix4x4 similarity(double s, double a, double b, const vector3<double>& t) {
    // The product is written out by hand, so the upper 3x3 block is s times a rotation: its
    // columns are orthogonal, each of length s. The last row stays 0, 0, 0, 1 from the identity.
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const double r[9] = {ca, -sa * cb, sa * sb, sa, ca * cb, -ca * sb, 0, sb, cb};
    Matrix4x4 m = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = s * r[3 * i + j];
        }
    }
    m(0, 3) = t.x;
    m(1, 3) = t.y;
    m(2, 3) = t.z;
    return m;
}

Matrix4x4 inverted(const Matrix4x4& m) {
    Matrix4x4 out;
    // A singular matrix fails the running test but does not stop it, because a helper that returns
    // a value cannot use the ASSERT macros.
    EXPECT_TRUE(invert4x4(m.data(), out.data()));
    return out;
}

ChunkTransform chunkTransform(const Matrix4x4& m) {
    ChunkTransform t;
    t.setMatrix(m);
    return t;
}

// The owner is an empty weak pointer, so the chunk lives outside any document and only the
// returned pointer and its copies keep it alive. The key is what aligner.transform is later asked
// for, so chunks in one list need different keys.
std::shared_ptr<Chunk> newChunk(std::int32_t key) {
    auto chunk = Chunk::createInDocument(std::weak_ptr<ChunkOwner>{}, key);
    (void)chunk->addFrame();
    return chunk;
}

// Known points of the common frame, spread in all three directions.
std::vector<vector3<double>> knownPoints() {
    // The points do not lie in one plane or on one line, so they fix rotation, translation and
    // scale together. With eight of them, noise on single points partly averages out.
    return {{0, 0, 0},  {10, 0, 1},  {0, 12, -2}, {3, 4, 9},
            {-7, 5, 2}, {6, -8, -4}, {11, 9, 5},  {-5, -6, 7}};
}

// One absolute tolerance covers the rotation and scale elements as well as the translation, so it
// has to suit the largest error expected in either.
void expectMatrixNear(const Matrix4x4& a, const Matrix4x4& b, double tolerance) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(a[i], b[i], tolerance) << "element " << i;
    }
}

// The marker gets no projections; its position comes from its reference alone. The location is
// therefore given in the chunk's world frame, unlike the centres handed to addAlignedCamera, which
// are internal coordinates.
void addGeoreferencedMarker(const std::shared_ptr<Chunk>& chunk, const std::string& label,
                            const vector3<double>& world) {
    auto base = chunk->addMarker();
    base->setLabel(label);
    MarkerReference ref;
    ref.location = world;  // local system: the reference is the world position
    ref.hasLocation = true;
    base->setReference(ref);
}

// The rotation is left at the identity because alignment by cameras uses centres only. The centre
// goes into the last column, since a camera transform maps camera coordinates into the chunk's
// internal frame.
void addAlignedCamera(const std::shared_ptr<Chunk>& chunk, const std::string& label,
                      const vector3<double>& centre, bool enabled = true) {
    auto camera = chunk->addCamera();
    camera->setLabel(label);
    Matrix4x4 pose = Matrix4x4::identity();
    pose(0, 3) = centre.x;
    pose(1, 3) = centre.y;
    pose(2, 3) = centre.z;
    camera->setTransform(pose);
    camera->setEnabled(enabled);
}

const Matrix4x4 kReferenceTransform = similarity(2.0, 0.3, -0.2, {100, 200, 30});
const Matrix4x4 kSecondTransform = similarity(0.5, -1.1, 0.4, {-20, 5, 7});
// The truth: what the second chunk's internal coordinates map to in the reference world.
const Matrix4x4 kTruth = similarity(1.7, 0.8, 0.25, {40, -30, 12});

// Both chunks hold the same labelled points, the second one's displaced so that only the
// correction P = truth * C_b^-1 brings them back. With a fitted scale P has the scale 1.7 / 0.5 =
// 3.4; with the scale kept it is a rigid motion.
TEST(ChunkAligner, ByMarkersRecoversAKnownSimilarity) {
    for (const bool fitScale : {true, false}) {
        SCOPED_TRACE(fitScale ? "scale fitted" : "scale kept");
        auto a = newChunk(1);
        auto b = newChunk(2);
        a->setTransform(chunkTransform(kReferenceTransform));
        // Without a fitted scale the truth must keep the second chunk's scale.
        const Matrix4x4 truth = fitScale ? kTruth : similarity(0.5, 0.8, 0.25, {40, -30, 12});
        // The scale of this transform is 0.5, the same as in the unfitted truth. If the two
        // differed, no rigid correction could reach the truth in the run with fitScale false.
        const Matrix4x4 secondWorld = kSecondTransform;
        b->setTransform(chunkTransform(secondWorld));
        // Second chunk's world position of point p: C_b * truth^-1 * p, with noise.
        const Matrix4x4 toSecondWorld = secondWorld * inverted(truth);
        // The fixed seed repeats the same noise in every run. Its deviation of 0.001 is in the
        // second chunk's world and grows by 3.4 to about 0.0034 in the reference world, which the
        // tolerance of 0.01 used below leaves room for.
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, 1e-3);
        const auto points = knownPoints();
        for (std::size_t k = 0; k < points.size(); ++k) {
            const std::string label = "point " + std::to_string(k);
            addGeoreferencedMarker(a, label, points[k]);
            vector3<double> q = transformPoint(toSecondWorld, points[k]);
            q = {q.x + noise(random), q.y + noise(random), q.z + noise(random)};
            addGeoreferencedMarker(b, label, q);
        }
        // A marker only the second chunk has, far off: no common point, no harm.
        addGeoreferencedMarker(b, "lonely", {1e4, 1e4, 1e4});

        ChunkAligner aligner;
        aligner.reference = a;
        aligner.fitScale = fitScale;
        // The reference is listed second, so a result in its frame shows that the reference member
        // decides and not the position in the list.
        ASSERT_TRUE(aligner.alignByMarkers({b, a}, ProgressCallback()));
        Matrix4x4 ma, mb;
        ASSERT_TRUE(aligner.transform(1, ma));
        ASSERT_TRUE(aligner.transform(2, mb));
        // The reference is not fitted and keeps its own transform, so the noise cannot touch it
        // and the tolerance can be tight.
        expectMatrixNear(ma, kReferenceTransform, 1e-9);
        expectMatrixNear(mb, truth, 1e-2);
        // Every internal marker position lands on its known point.
        for (std::size_t k = 0; k < points.size(); ++k) {
            // The second chunk's transform cancels here: C_b^-1 * C_b * truth^-1 * p leaves
            // truth^-1 * p, the noise-free internal position, which the result must carry back to
            // p.
            const vector3<double> internal =
                transformPoint(inverted(secondWorld), transformPoint(toSecondWorld, points[k]));
            EXPECT_NEAR((transformPoint(mb, internal) - points[k]).norm(), 0, 1e-2);
        }
    }
}

// Camera centres are internal coordinates, so the second chunk's own transform has to drop out of
// the result: the correction found in world frames, multiplied by that transform, must again give
// kTruth.
TEST(ChunkAligner, ByCamerasRecoversAKnownSimilarity) {
    auto a = newChunk(4);  // no transform: its world is its internal frame
    auto b = newChunk(9);
    b->setTransform(chunkTransform(kSecondTransform));
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 1e-3);
    const auto points = knownPoints();
    const Matrix4x4 toSecond = inverted(kTruth);
    for (std::size_t k = 0; k < points.size(); ++k) {
        const std::string label = "IMG_" + std::to_string(k);
        addAlignedCamera(a, label, points[k]);
        // The points go straight into the second chunk's internal frame. Its transform is not
        // applied here, in contrast to the marker test, where world positions are needed.
        vector3<double> q = transformPoint(toSecond, points[k]);
        q = {q.x + noise(random), q.y + noise(random), q.z + noise(random)};
        addAlignedCamera(b, label, q);
    }
    // Cameras that must give no observation: disabled, or without a transform, both far off.
    addAlignedCamera(a, "off", {0, 0, 0});
    // The enabled camera with this label in the first chunk sits at the origin. If this disabled
    // one were counted, the pair would be a common point hundreds of units off and would spoil the
    // fit.
    addAlignedCamera(b, "off", {500, 500, 500}, false);
    // This camera repeats a label that is in use but has no transform, so it must not become a
    // second observation of point 0.
    auto unaligned = b->addCamera();
    unaligned->setLabel("IMG_0");

    ChunkAligner aligner;
    aligner.reference = a;
    ASSERT_TRUE(aligner.alignByCameras({a, b}, ProgressCallback()));
    Matrix4x4 ma, mb;
    ASSERT_TRUE(aligner.transform(4, ma));
    ASSERT_TRUE(aligner.transform(9, mb));
    expectMatrixNear(ma, Matrix4x4::identity(), 1e-9);
    expectMatrixNear(mb, kTruth, 1e-2);

    // Installed, the second chunk's cameras sit on the known centres in the common world.
    EXPECT_EQ(applyChunkAlignment(aligner, {a, b}), 2u);
    // The matrix is read back from the chunk and not from the aligner, so the split into
    // translation, rotation and scale on installing is checked too.
    const Matrix4x4 installed = b->frameBase()->transform().matrix();
    for (std::size_t k = 0; k < points.size(); ++k) {
        // The index k relies on the cameras being listed in the order they were added: 0 to 7 are
        // the known ones, and the two that give no observation follow them.
        const vector3<double> c = b->cameras()[k]->center(0);
        EXPECT_NEAR((transformPoint(installed, c) - points[k]).norm(), 0, 1e-2);
    }
}

TEST(ChunkAligner, EmptyOrForeignReferenceMeansTheFirstChunk) {
    auto a = newChunk(1);
    auto b = newChunk(2);
    const auto points = knownPoints();
    for (std::size_t k = 0; k < points.size(); ++k) {
        addAlignedCamera(a, std::to_string(k), points[k]);
        // Here kTruth runs the other way: it maps the first chunk's internal points into the
        // second chunk, which is listed first below and so becomes the reference. No noise is
        // added, hence the tolerance of 1e-6.
        addAlignedCamera(b, std::to_string(k), transformPoint(kTruth, points[k]));
    }
    for (const bool foreign : {false, true}) {
        ChunkAligner aligner;
        if (foreign) {
            // This chunk is not in the list passed to the aligner, so it must be ignored as a
            // reference.
            aligner.reference = newChunk(3);
        }
        ASSERT_TRUE(aligner.alignByCameras({b, a}, ProgressCallback()));
        Matrix4x4 ma, mb;
        ASSERT_TRUE(aligner.transform(1, ma));
        ASSERT_TRUE(aligner.transform(2, mb));
        // The identity for b shows that the first chunk of the list was taken as the reference,
        // since b has no transform of its own.
        expectMatrixNear(mb, Matrix4x4::identity(), 1e-9);
        expectMatrixNear(ma, kTruth, 1e-6);
    }
}

TEST(ChunkAligner, ByCamerasReachesAChunkThroughAThirdOne) {
    // The last chunk shares labels only with the middle one, which shares others with the first.
    auto a = newChunk(1);
    auto b = newChunk(2);
    auto c = newChunk(3);
    const Matrix4x4 third = similarity(0.7, -0.4, 0.9, {3, 1, -2});
    const auto points = knownPoints();
    for (std::size_t k = 0; k < points.size(); ++k) {
        // A second set of positions in the common frame, made by swapping the axes and shifting by
        // 50. The point (3, 4, 9) becomes (54, 9, 3), so the two sets of labels stand for
        // different places.
        const vector3<double> other = {points[k].y + 50, points[k].z, points[k].x};
        addAlignedCamera(a, "a" + std::to_string(k), points[k]);
        addAlignedCamera(b, "a" + std::to_string(k), transformPoint(inverted(kTruth), points[k]));
        addAlignedCamera(b, "c" + std::to_string(k), transformPoint(inverted(kTruth), other));
        addAlignedCamera(c, "c" + std::to_string(k), transformPoint(inverted(third), other));
    }
    ChunkAligner aligner;
    aligner.reference = a;
    // The last link of the chain is listed first, before the chunk that connects it to the
    // reference, so the outcome must not depend on the list order.
    ASSERT_TRUE(aligner.alignByCameras({c, a, b}, ProgressCallback()));
    Matrix4x4 mb, mc;
    ASSERT_TRUE(aligner.transform(2, mb));
    ASSERT_TRUE(aligner.transform(3, mc));
    expectMatrixNear(mb, kTruth, 1e-6);
    // The third chunk's centres were made with the inverse of this matrix, so reaching it requires
    // the middle chunk's correction to be applied as well.
    expectMatrixNear(mc, third, 1e-6);
}

TEST(ChunkAligner, AChunkThatCannotBeAlignedKeepsItsTransform) {
    auto a = newChunk(1);
    auto b = newChunk(2);
    auto c = newChunk(3);
    const auto points = knownPoints();
    a->setTransform(chunkTransform(kReferenceTransform));
    b->setTransform(chunkTransform(kSecondTransform));
    // Values unlike those of the other two chunks, so an exact comparison at the end shows whether
    // this transform was replaced or reset.
    const ChunkTransform own = chunkTransform(similarity(3.0, 0.1, 0.1, {1, 2, 3}));
    c->setTransform(own);
    for (std::size_t k = 0; k < points.size(); ++k) {
        addGeoreferencedMarker(a, "m" + std::to_string(k), points[k]);
        // Both chunks see these markers at the same world positions, so the correction is the
        // identity and the second chunk should end with the transform it started with.
        addGeoreferencedMarker(b, "m" + std::to_string(k), points[k]);
        // Labels nobody else has, and only two shared ones: fewer than three common points.
        addGeoreferencedMarker(c, k < 2 ? "m" + std::to_string(k) : "c" + std::to_string(k),
                               points[k]);
    }
    ChunkAligner aligner;
    aligner.reference = a;
    // The label is set before the call because the log message names the chunk by it.
    c->setLabel("lonely");
    ::orb::testing::LogCapture log;
    // The call still answers true: a chunk with too few common points is left out and reported in
    // the log, which does not make the alignment as a whole fail.
    ASSERT_TRUE(aligner.alignByMarkers({a, b, c}, ProgressCallback()));
    EXPECT_NE(log.out().find("Chunk \"lonely\" not aligned: its common points fix no "
                             "similarity: fewer than three points"),
              std::string::npos)
        << log.out();
    // The output is filled with a known value first, so that a write on the failing path would
    // show.
    Matrix4x4 m = Matrix4x4::identity();
    const Matrix4x4 untouched = m;
    EXPECT_FALSE(aligner.transform(3, m));
    EXPECT_EQ(m, untouched);
    Matrix4x4 mb;
    ASSERT_TRUE(aligner.transform(2, mb));
    expectMatrixNear(mb, kSecondTransform, 1e-6);  // same world positions already

    // Two chunks change, not three. The reference counts because it has a result of its own, even
    // though its matrix stays the same.
    EXPECT_EQ(applyChunkAlignment(aligner, {a, b, c}), 2u);
    EXPECT_EQ(c->frameBase()->transform(), own);
    EXPECT_TRUE(hasCompleteTransform(b.get()));
}

// Two georeferenced chunks of one site, from half a metre to five kilometres across, in map (UTM)
// and geocentric coordinates: the second chunk's world is off by a turn of 0.6° and a shift of a
// tenth of the site, and the aligner must bring every common marker or camera onto the first's.
TEST(ChunkAligner, AlignsSitesOfEverySizeAtLargeCoordinates) {
    const auto points = knownPoints();  // about 20 units across
    for (const testing::LargeOrigin& o : testing::kLargeOrigins) {
        for (const double size : testing::kSiteSizes) {
            for (const bool byMarkers : {false, true}) {
                SCOPED_TRACE(std::string(o.name) + ", " + std::to_string(size) + " m, by " +
                             (byMarkers ? "markers" : "cameras"));
                // The known points span about 20 units, so this factor makes the chunk about
                // `size` metres across: a site of 5000 m gives 250 metres per unit.
                const double unit = size / 20;
                auto a = newChunk(1);
                auto b = newChunk(2);
                const Matrix4x4 worldA = similarity(unit, 0.3, -0.2, o.at);
                // The scale differs from the first chunk's by 1.3 and the angles differ too, so
                // the two internal frames are not interchangeable and a mix-up of them would show.
                const Matrix4x4 worldB = similarity(unit * 1.3, -1.1, 0.4, o.at);
                a->setTransform(chunkTransform(worldA));
                b->setTransform(chunkTransform(worldB));
                // Where b's world puts what a's world has at w: a turn about the site and a shift.
                const vector3<double> shift{0.1 * size, -0.05 * size, 0.02 * size};
                auto misplaced = [&](const vector3<double>& w) {
                    // The turn is applied to coordinates relative to the site. Turning the full
                    // map coordinates would swing the site around a far origin and move it by much
                    // more than intended.
                    const vector3<double> local = w - o.at;
                    const double c = std::cos(0.01), s = std::sin(0.01);
                    return vector3<double>{o.at.x + c * local.x - s * local.y + shift.x,
                                           o.at.y + s * local.x + c * local.y + shift.y,
                                           o.at.z + local.z + shift.z};
                };
                const Matrix4x4 toInternalB = inverted(worldB);
                std::vector<vector3<double>> expected;
                for (std::size_t k = 0; k < points.size(); ++k) {
                    const std::string label = "p" + std::to_string(k);
                    const vector3<double> w = transformPoint(worldA, points[k]);
                    expected.push_back(w);
                    // The internal point that the second chunk's present transform puts at the
                    // misplaced position. It serves as the camera centre here and is worked out
                    // again for the final check.
                    const vector3<double> inB = transformPoint(toInternalB, misplaced(w));
                    if (byMarkers) {
                        // A local chunk's marker stands at its reference, a world position.
                        addGeoreferencedMarker(a, label, w);
                        addGeoreferencedMarker(b, label, misplaced(w));
                    } else {
                        addAlignedCamera(a, label, points[k]);
                        addAlignedCamera(b, label, inB);
                    }
                }
                ChunkAligner aligner;
                aligner.reference = a;
                ASSERT_TRUE(byMarkers ? aligner.alignByMarkers({a, b}, ProgressCallback())
                                      : aligner.alignByCameras({a, b}, ProgressCallback()));
                Matrix4x4 mb;
                ASSERT_TRUE(aligner.transform(2, mb));
                for (std::size_t k = 0; k < points.size(); ++k) {
                    const vector3<double> inB = transformPoint(toInternalB, misplaced(expected[k]));
                    // The tolerance grows with the site: about 5 mm for 5000 m and 1.5 micrometres
                    // for half a metre. The constant part leaves room for rounding, since
                    // neighbouring doubles near 6.4 million are about 1e-9 apart.
                    EXPECT_LT((transformPoint(mb, inB) - expected[k]).norm(), 1e-6 * size + 1e-6)
                        << k;
                }
            }
        }
    }
}

// Two chunks photographing the same tie points: the first with cameras on a line looking along
// +z, the second the same cameras and points carried by the inverse of a known similarity into
// frames of its own. The matcher stands in for photo matching: it projects the known points
// (with pixel noise) into the cameras it is handed, one track per point.
struct TwoChunkScene {
    std::shared_ptr<Chunk> first = newChunk(5);
    std::shared_ptr<Chunk> second = newChunk(6);
    std::vector<vector3<double>> points;  // first chunk's internal frame
    Calibration calibration;
    std::vector<ImagePair> seenPairs;
    std::vector<std::string> seenLabels;

    explicit TwoChunkScene(int cameraCount = 6) {
        calibration.type = Calibration::frame;
        calibration.width = 1000;
        calibration.height = 1000;
        calibration.f = 500;
        // The products modulo 17 and 21 scatter y and z, so that neighbouring points do not fall
        // on one line or plane. Point 1 is at (-0.77, -0.41, 17.5); all depths lie between 15 and
        // 25.
        for (int p = 0; p < 60; ++p) {
            points.push_back(
                {-1.0 + 0.23 * p, -3.0 + 0.37 * ((p * 7) % 17), 15.0 + 0.5 * ((p * 5) % 21)});
        }
        const Matrix4x4 toSecond = inverted(kTruth);
        Matrix4x4 rotation = toSecond;  // the rotation of the inverse with unit columns
        // The cube root gives 1 / 1.7, about 0.588, the scale of the inverse of kTruth. The number
        // is repeated by hand, so it has to change together with the scale of kTruth.
        const double s = std::cbrt(1.0 / 1.7 / 1.7 / 1.7);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                rotation(i, j) /= s;
            }
            rotation(i, 3) = 0;
        }
        for (const auto& chunk : {first, second}) {
            // Each chunk has a sensor of its own with the same calibration, so a chunk that
            // combines both ends up with two sensors.
            auto sensor = chunk->addSensor();
            sensor->setSize(1000, 1000, 0);
            sensor->setCalibration(calibration, 0);
            for (int k = 0; k < cameraCount; ++k) {
                auto camera = chunk->addCamera();
                camera->setSensor(sensor);
                // The first letter tells the matcher which chunk a camera came from, so labels
                // must keep starting with A for the first chunk and B for the second.
                camera->setLabel((chunk == first ? "A" : "B") + std::to_string(k));
                Matrix4x4 pose = Matrix4x4::identity();
                pose(0, 3) = 2.0 * k;
                pose(1, 3) = 0.1 * k;
                pose(2, 3) = 0.05 * k;
                camera->setTransform(chunk == first ? pose : rotation * pose);
                // The rigid pose of the second chunk must put its centre where the truth does.
                if (chunk == second) {
                    // The product above turns the centre but neither scales nor shifts it: cameras
                    // about 2 units apart would stay 2 apart, where the second chunk needs 2 /
                    // 1.7, about 1.18. The rotation is kept and the centre replaced.
                    Matrix4x4 m = camera->transform(0);
                    const vector3<double> c =
                        transformPoint(toSecond, {pose(0, 3), pose(1, 3), pose(2, 3)});
                    m(0, 3) = c.x;
                    m(1, 3) = c.y;
                    m(2, 3) = c.z;
                    camera->setTransform(m);
                }
            }
        }
    }

    // The returned function holds a plain pointer to this scene and writes what it was given into
    // it, so the scene must outlive every call and must not be moved in between.
    ChunkPhotoMatcher matcher() {
        return [this](const MatchingParams&, const std::vector<std::shared_ptr<Camera>>& cameras,
                      const std::vector<ImagePair>& pairs, PointCloud& cloud,
                      const ProgressCallback&) {
            seenPairs = pairs;
            seenLabels.clear();
            std::mt19937 random(3);
            std::normal_distribution<double> noise(0.0, 0.2);
            auto tracks = std::make_shared<PointCloud::Tracks>();
            // One track per known point, so the index of a point can be used directly as the track
            // id of its projections.
            tracks->elements.resize(points.size());
            cloud.setTracks(tracks);
            const Matrix4x4 toSecond = inverted(kTruth);
            for (const auto& camera : cameras) {
                const std::string label = camera->base()->label();
                seenLabels.push_back(label);
                const Matrix4x4 toCamera = inverted(camera->base()->transform(0));
                auto projections = std::make_shared<PointCloud::Projections>();
                for (std::size_t t = 0; t < points.size(); ++t) {
                    // The cameras handed in still have the poses of their own chunks, so the point
                    // must be taken in the same frame as the camera. The scale 1 / 1.7 cancels in
                    // the projection, and camera k of either chunk sees a point at the same pixel
                    // apart from the noise.
                    const vector3<double> X =
                        label[0] == 'A' ? points[t] : transformPoint(toSecond, points[t]);
                    const vector3<double> v = transformPoint(toCamera, X);
                    // Points behind the camera and points outside the image give no projection, so
                    // a track may be seen by only some of the cameras.
                    if (v.z <= 0) {
                        continue;
                    }
                    const vector2<double> px = calibration.project(v);
                    if (px.x < 0 || px.y < 0 || px.x > 1000 || px.y > 1000) {
                        continue;
                    }
                    PointCloud::Projection pr;
                    pr.coord[0] = static_cast<float>(px.x + noise(random));
                    pr.coord[1] = static_cast<float>(px.y + noise(random));
                    pr.size = 1.5f;
                    pr.track_id = static_cast<std::uint32_t>(t);
                    projections->elements.push_back(pr);
                }
                // The projections are stored under the camera's key in the chunk being matched,
                // which need not be the key it had in its source chunk.
                cloud.setProjections(camera->base()->key, projections, 0);
            }
        };
    }
};

TEST(ChunkAligner, ByPointsRecoversAKnownSimilarity) {
    for (const bool georeferenced : {true, false}) {
        SCOPED_TRACE(georeferenced ? "reference georeferenced" : "reference without transform");
        TwoChunkScene scene;
        if (georeferenced) {
            scene.first->setTransform(chunkTransform(kReferenceTransform));
        }
        // This transform must have no effect: points are matched and triangulated in internal
        // frames, and the check below expects the reference world times kTruth whatever is set
        // here.
        scene.second->setTransform(chunkTransform(kSecondTransform));
        ChunkAligner aligner;
        aligner.reference = scene.first;
        aligner.photoMatcher = scene.matcher();
        ASSERT_TRUE(aligner.alignByPoints({scene.second, scene.first}, ProgressCallback()));

        // Matched: every aligned camera, and only pairs across the two chunks.
        ASSERT_EQ(scene.seenLabels.size(), 12u);
        // Six cameras times six give 36 pairs across the chunks; all pairs of twelve cameras would
        // be 66.
        EXPECT_EQ(scene.seenPairs.size(), 36u);
        for (const ImagePair& p : scene.seenPairs) {
            // Pairs hold positions in the camera list, and the labels were recorded in the same
            // order, so the first letters show whether a pair crosses the chunks.
            EXPECT_NE(scene.seenLabels[p.first][0], scene.seenLabels[p.second][0]);
        }
        const Matrix4x4 world = georeferenced ? kReferenceTransform : Matrix4x4::identity();
        Matrix4x4 m1, m2;
        ASSERT_TRUE(aligner.transform(5, m1));
        ASSERT_TRUE(aligner.transform(6, m2));
        expectMatrixNear(m1, world, 1e-9);
        // The second chunk's internal points land on the first chunk's, in its world frame.
        for (const auto& X : scene.points) {
            const vector3<double> internal = transformPoint(inverted(kTruth), X);
            const vector3<double> expected = transformPoint(world, X);
            // Noise of 0.2 px at a focal length of 500 px and a depth of 20 is about 0.008 units,
            // or 0.016 after the reference scale of 2, which leaves a margin for the fitted
            // similarity.
            EXPECT_NEAR((transformPoint(m2, internal) - expected).norm(), 0, 0.05);  // 0.2 px noise
        }
    }
}

TEST(ChunkAligner, ByPointsWithoutAlignedCamerasPassesMatchingFailureOn) {
    TwoChunkScene scene(1);
    for (const auto& chunk : {scene.first, scene.second}) {
        // With its only camera unaligned, neither chunk has anything to match, so the matcher
        // should receive an empty list.
        chunk->cameras()[0]->resetTransform();
    }
    ChunkAligner aligner;
    aligner.photoMatcher = [](const MatchingParams&,
                              const std::vector<std::shared_ptr<Camera>>& cameras,
                              const std::vector<ImagePair>&, PointCloud&, const ProgressCallback&) {
        // The throw depends on the list being empty. If unaligned cameras were passed in, the
        // matcher would return normally and the expectation below would fail.
        if (cameras.empty()) {
            throw std::runtime_error("Empty camera list");
        }
    };
    EXPECT_THROW((void)aligner.alignByPoints({scene.first, scene.second}, ProgressCallback()),
                 std::runtime_error);
    EXPECT_TRUE(aligner.transforms.empty());
    // The matcher is still the throwing one, so a plain false shows that an empty chunk list is
    // answered before any matching.
    EXPECT_FALSE(aligner.alignByPoints({}, ProgressCallback()));
}

TEST(ChunkAligner, CombinedChunkHoldsCopiesUnderNewKeys) {
    TwoChunkScene scene(3);
    // The middle camera of the second chunk loses its transform. It must still be copied as key 3
    // + 1 = 4, but be absent from the aligned keys.
    scene.second->cameras()[1]->resetTransform();
    // The vector starts with one unrelated set, to show that old content is replaced and not added
    // to.
    std::vector<KeySet> keySets{{99}};
    const auto combined = ChunkAligner::combineChunks({scene.first, scene.second}, keySets);
    ASSERT_TRUE(combined);
    ASSERT_EQ(keySets.size(), 2u);
    EXPECT_EQ(keySets[0], (KeySet{0, 1, 2}));
    EXPECT_EQ(keySets[1], (KeySet{3, 4, 5}));
    EXPECT_EQ(combined->sensors().size(), 2u);
    EXPECT_EQ(combined->alignedCameraKeys(), (KeySet{0, 1, 2, 3, 5}));
    EXPECT_FALSE(combined->frameBase()->transform().hasScale);
    for (std::size_t k = 0; k < 3; ++k) {
        const auto source = scene.second->cameras()[k];
        const auto copy = combined->cameraByKey(static_cast<EntityKey>(3 + k));
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->label(), source->label());
        // The pointers are compared, so the copy must refer to the combined chunk's own sensor. It
        // is the second one because the second source chunk's single sensor is copied after the
        // first's.
        EXPECT_EQ(copy->sensor(), combined->sensors()[1]);
        if (source->hasTransform(0)) {
            // Exact equality is right here: the pose is copied in the source chunk's internal
            // coordinates, without any conversion that could round it.
            EXPECT_EQ(copy->transform(0), source->transform(0));
        }
    }
}

}  // namespace chunk_alignment_test

}  // namespace orb
