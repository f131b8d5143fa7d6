/*
 * Checks camera poses, projection, visibility and change announcements against geometry worked out
 * independently. Most tests build a Scene, which links a chunk, a sized and calibrated sensor and
 * an aligned camera, and then compare two routes to one answer: unproject against project, or
 * frustum tests against projecting points one by one. Calibrations come from calibrationOf and
 * transforms from pose, so expected pixels can be computed by hand. The CameraBase tests at the
 * end skip Scene, because they need a camera with no sensor or no transform.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "foundation/angles.h"

namespace orb {
namespace camera_geometry_test {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// Builds a camera-to-chunk transform from angles in degrees and a centre. The bottom row is
// written only at its last element, so the other three rely on Matrix4x4 starting out as zero.
Matrix4x4 pose(const vector3<double>& ypr, const vector3<double>& centre) {
    const Matrix3x3 r = ypr2mat(ypr);
    Matrix4x4 m;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) = r(i, j);
        }
        m(i, 3) = centre[i];
    }
    m(3, 3) = 1;
    return m;
}

// The principal point offset and the affinity terms are non-zero for every type, so mixing up cx
// and cy or dropping b2 shifts pixels. A frame camera images its optical axis at (2000 + 12.5,
// 1500 - 7.25) = (2012.5, 1492.75). The panoramic focal length is about 1401, so the 4000 pixel
// width spans about 2.86 focal lengths, less than pi.
Calibration calibrationOf(Calibration::Type type, bool distorted) {
    Calibration c;
    c.type = type;
    c.width = kWidth;
    c.height = kHeight;
    // Panoramic focal lengths keep every pixel of the image inside the projection's domain.
    c.f = type >= Calibration::spherical ? 1.1 * kWidth / M_PI : 2500;
    c.cx = 12.5;
    c.cy = -7.25;
    c.b1 = 3;
    c.b2 = 1.5;
    if (distorted) {
        c.k1 = -0.05;
        c.k2 = 0.01;
        c.p1 = 1e-4;
        c.p2 = -2e-4;
    }
    // Has to follow the distortion terms, so that the limit is updated for the final coefficients.
    c.updateRadiusLimit();
    return c;
}

// Members initialise in declaration order, so the chunk must stay first: the sensor and the camera
// are made from it. Holding the chunk here also keeps it alive, since a camera has only a weak
// link to its frame.
struct Scene {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Sensor> sensor = chunk->addSensor();
    std::shared_ptr<CameraBase> camera = chunk->addCamera();

    Scene(Calibration::Type type, bool distorted) {
        // The size goes in before the calibration, which is stored with the size of its plane.
        sensor->setSize(kWidth, kHeight, 0);
        sensor->setType(type, 0);
        sensor->setCalibration(calibrationOf(type, distorted), 0);
        camera->setSensor(sensor);
        // A turned, off-origin pose, so that a mix-up of rotation and inverse or a forgotten
        // centre changes the results.
        camera->setTransform(pose({40, 15, -10}, {5, -2, 30}));
    }
};

const Calibration::Type kAllTypes[] = {
    Calibration::ideal,       Calibration::frame,
    Calibration::fisheye,     Calibration::equisolid_fisheye,
    Calibration::spherical,   Calibration::transverse_spherical,
    Calibration::cylindrical, Calibration::transverse_cylindrical};

TEST(CameraGeometry, UnprojectThenProjectReturnsThePixelForEveryType) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.05, 0.95);
    for (Calibration::Type type : kAllTypes) {
        for (bool distorted : {false, true}) {
            if (distorted && type >= Calibration::spherical) {
                continue;
            }
            Scene s(type, distorted);
            for (int i = 0; i < 200; ++i) {
                // Samples stay 5% away from the borders: columns 200 to 3800, rows 150 to 2850.
                const vector2<double> px(u(rng) * kWidth, u(rng) * kHeight);
                const vector3<double> p = s.camera->unproject(px, 0);
                vector2<double> back;
                ASSERT_TRUE(s.camera->project(vector4<double>(p, 1), back, 0)) << type;
                EXPECT_NEAR(back.x, px.x, 1e-6) << "type " << type;
                EXPECT_NEAR(back.y, px.y, 1e-6) << "type " << type;
                // The ray's point lies at depth (or distance) 1.
                const vector3<double> c = s.camera->center(0);
                // The third column of the transform is the optical axis in chunk space and has
                // unit length, so the dot product is the camera depth. Panoramic types have no
                // such depth limit and normalise the ray by distance instead.
                if (type <= Calibration::equisolid_fisheye) {
                    const Matrix4x4 m = s.camera->transform(0);
                    const vector3<double> axis(m(0, 2), m(1, 2), m(2, 2));
                    EXPECT_NEAR((p - c).dot(axis), 1, 1e-9);
                } else {
                    EXPECT_NEAR((p - c).norm(), 1, 1e-9);
                }
            }
        }
    }
}

TEST(CameraGeometry, PointsBehindFrameAndFisheyeCamerasAreNotVisible) {
    for (Calibration::Type type : {Calibration::ideal, Calibration::frame, Calibration::fisheye,
                                   Calibration::equisolid_fisheye}) {
        Scene s(type, false);
        const vector3<double> c = s.camera->center(0);
        const Matrix4x4 m = s.camera->transform(0);
        const vector3<double> axis(m(0, 2), m(1, 2), m(2, 2));
        const vector3<double> behind = c - axis * 10.0;
        EXPECT_FALSE(s.camera->projectVisible(behind, 0)) << type;
        EXPECT_FALSE(s.camera->projectHomogeneous(vector4<double>(behind, 1), 0)) << type;
        EXPECT_FALSE(s.camera->seesPoints({behind}, 0)) << type;
        vector2<double> px;
        // The ideal type still yields a pixel for a point behind it, so a true result from project
        // does not mean visible. The check on depth for that type is made by projectVisible.
        EXPECT_EQ(s.camera->project(vector4<double>(behind, 1), px, 0), type == Calibration::ideal)
            << type;
        EXPECT_TRUE(s.camera->projectVisible(c + axis * 10.0, 0)) << type;
    }
}

TEST(CameraGeometry, PointAtTheCentreDoesNotProjectThroughAFrameCamera) {
    Scene s(Calibration::frame, false);
    vector2<double> px;
    // The centre has depth 0 and no viewing direction, so no pixel can be assigned to it.
    EXPECT_FALSE(s.camera->project(vector4<double>(s.camera->center(0), 1), px, 0));
}

// One point: the frustum test agrees with projecting into the image (no distortion, so the
// frustum is exactly the image), away from the borders.
TEST(CameraGeometry, FrustumOfOnePointAgreesWithBruteForceProjection) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-60, 60);
    for (Calibration::Type type : {Calibration::ideal, Calibration::frame, Calibration::fisheye,
                                   Calibration::equisolid_fisheye}) {
        Scene s(type, false);
        const Calibration cal = s.camera->calibration(0);
        int seen = 0;
        for (int i = 0; i < 3000; ++i) {
            const vector3<double> p = s.camera->center(0) + vector3<double>(u(rng), u(rng), u(rng));
            const Matrix4x4 inv = inverse(s.camera->transform(0));
            const vector3<double> v = transformPoint(inv, p);
            // A point at or behind the camera plane has no border to be close to; both tests must
            // simply reject it.
            if (v.z > 0) {
                const vector2<double> px = cal.project(v);
                // Signed distance to the nearest image border, negative outside. Within 0.001
                // pixel, rounding alone could make the two tests disagree: column 3999.9995 gives
                // 0.0005 and is skipped.
                const double margin =
                    std::min(std::min(px.x, kWidth - px.x), std::min(px.y, kHeight - px.y));
                if (std::abs(margin) < 1e-3) {
                    continue;
                }
            }
            const bool brute = s.camera->projectVisible(p, 0);
            seen += brute ? 1 : 0;
            EXPECT_EQ(s.camera->seesPoints({p}, 0), brute) << "type " << type << " point " << i;
        }
        // Keeps the loop from passing merely because both tests rejected nearly everything.
        EXPECT_GT(seen, 50) << type;
    }
}

// A box is seen whenever some point inside it projects into the image (the test is allowed to
// say yes more often, never less).
TEST(CameraGeometry, BoxTestHasNoFalseNegativesAgainstSampledPoints) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-40, 40);
    std::uniform_real_distribution<double> sz(0.5, 8);
    std::uniform_real_distribution<double> ang(0, 360);
    for (Calibration::Type type : {Calibration::ideal, Calibration::frame, Calibration::fisheye,
                                   Calibration::equisolid_fisheye}) {
        Scene s(type, true);
        int positives = 0;
        for (int i = 0; i < 400; ++i) {
            Region box;
            box.rot = ypr2mat({ang(rng), ang(rng) / 4, ang(rng)});
            box.center = s.camera->center(0) + vector3<double>(u(rng), u(rng), u(rng));
            box.size = {sz(rng), sz(rng), sz(rng)};
            bool anyVisible = false;
            // Tries a 5 x 5 x 5 grid at -0.5, -0.25, 0, 0.25 and 0.5 of the box size, corners
            // included, and stops at the first visible point.
            for (int a = 0; a <= 4 && !anyVisible; ++a) {
                for (int b = 0; b <= 4 && !anyVisible; ++b) {
                    for (int c = 0; c <= 4 && !anyVisible; ++c) {
                        const vector3<double> local((a / 4.0 - 0.5) * box.size.x,
                                                    (b / 4.0 - 0.5) * box.size.y,
                                                    (c / 4.0 - 0.5) * box.size.z);
                        anyVisible = s.camera->projectVisible(box.center + box.rot * local, 0);
                    }
                }
            }
            // Only this direction is checked. A point of the box is a weighted mean of its
            // corners, so if it lies inside a frustum plane, at least one corner does too. The
            // reverse fails: different corners can satisfy different planes while the box misses
            // the view.
            if (anyVisible) {
                ++positives;
                EXPECT_TRUE(s.camera->seesBox(box, 0)) << "type " << type << " box " << i;
            }
        }
        EXPECT_GT(positives, 20) << type;
    }
}

TEST(CameraGeometry, PanoramicCamerasSeeEverythingAndEmptySetsNothing) {
    for (Calibration::Type type : kAllTypes) {
        Scene s(type, false);
        // Panoramic types answer true without needing a point, while the others need one inside
        // each plane and an empty set offers none.
        EXPECT_EQ(s.camera->seesPoints({}, 0), type >= Calibration::spherical) << type;
    }
}

TEST(CameraGeometry, VisibilityUsesThePlanesOwnImageSize) {
    Scene s(Calibration::frame, false);
    s.sensor->setPlaneCount(2);
    s.sensor->setSize(400, 300, 1);
    s.sensor->setType(Calibration::frame, 1);
    Calibration small = calibrationOf(Calibration::frame, false);
    s.sensor->setCalibration(small, 1);  // stored with plane 1's size
    // Plane 1 counts as having a transform only once its rotation is set, even when that is the
    // identity.
    s.sensor->setPlaneRotation(Matrix3x3::identity(), 1);
    ASSERT_TRUE(s.camera->hasTransform(1));
    // A point seen at pixel (3000, 2000) of plane 0 lands 1000 pixels right of plane 1's
    // principal point: outside its 400 x 300 image.
    const vector3<double> p = s.camera->unproject({3000, 2000}, 0);
    // Moving along the same ray leaves the pixel unchanged. With equal focal lengths and no
    // rotation, only the image centre differs, so plane 1 sees the point at (3000 - 1800, 2000 -
    // 1350) = (1200, 650).
    const vector3<double> far = s.camera->center(0) + (p - s.camera->center(0)) * 20.0;
    vector2<double> px;
    ASSERT_TRUE(s.camera->project(vector4<double>(far, 1), px, 1));
    EXPECT_GT(px.x, 400);
    EXPECT_FALSE(s.camera->projectVisible(far, 1));
    EXPECT_FALSE(s.camera->seesPoints({far}, 1));
    EXPECT_TRUE(s.camera->projectVisible(far, 0));
    const vector3<double> inside = s.camera->unproject({200, 150}, 1);
    EXPECT_TRUE(s.camera->projectVisible(inside, 1));
    EXPECT_TRUE(s.camera->seesPoints({inside}, 1));
}

TEST(CameraGeometry, FrustumsOfOppositeCamerasDoNotOverlap) {
    Scene a(Calibration::frame, false);
    auto b = a.chunk->addCamera();
    b->setSensor(a.sensor);
    // Multiplying on the right applies the turn in the camera's own axes, so b keeps the centre of
    // a and looks the opposite way.
    b->setTransform(a.camera->storedTransform() * pose({0, 0, 180}, {0, 0, 0}));
    EXPECT_FALSE(a.camera->frustumsOverlap(*b));
    auto c = a.chunk->addCamera();
    c->setSensor(a.sensor);
    c->setTransform(a.camera->storedTransform() * pose({10, 0, 0}, {1, 0, 0}));
    EXPECT_TRUE(a.camera->frustumsOverlap(*c));
    // Bounded by a far plane, a camera far behind the other's view no longer overlaps.
    auto d = a.chunk->addCamera();
    d->setSensor(a.sensor);
    // Puts d 500 units ahead of a on its optical axis, looking the same way, so without a bound
    // its view lies within that of a.
    d->setTransform(a.camera->storedTransform() * pose({0, 0, 0}, {0, 0, 500}));
    EXPECT_TRUE(a.camera->frustumsOverlap(*d));
    // Edits the shared metadata map in place. The pyramids now cover depths 0 to 10 and 500 to 510
    // along the same axis, so they are disjoint.
    a.camera->meta()->setValue("far_plane", "10");
    d->meta()->setValue("far_plane", "10");
    EXPECT_FALSE(d->frustumsOverlap(*a.camera));
}

TEST(CameraGeometry, CheckTransformReportsAClearedTransform) {
    Scene s(Calibration::frame, false);
    EXPECT_TRUE(s.camera->checkTransform());
    Matrix4x4 bad = s.camera->storedTransform();
    // Damages the x coordinate of the centre. setTransform stores it and still marks the camera
    // aligned, which leaves the detection to checkTransform.
    bad(0, 3) = std::nan("");
    s.camera->setTransform(bad);
    ASSERT_TRUE(s.camera->hasTransform());
    EXPECT_FALSE(s.camera->checkTransform());
    EXPECT_FALSE(s.camera->hasTransform());
    EXPECT_TRUE(s.camera->checkTransform());  // unaligned: nothing to check
}

TEST(CameraGeometry, OrthonormalizeDropsScaleAndDividesByTheLastElement) {
    Matrix4x4 m = pose({20, 5, 1}, {2, 4, 6});
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            m(i, j) *= 2;
        }
    }
    // The halving cancels the doubling in the 3x3 block, but the centre becomes (1, 2, 3). Only
    // dividing by the last element restores (2, 4, 6), and that brings back the scale of 2 for the
    // rotation step to drop.
    for (double& v : m.m) {
        v *= 0.5;  // m(3,3) = 0.5
    }
    const Matrix4x4 r = orthonormalizeTransform(m);
    const Matrix4x4 expect = pose({20, 5, 1}, {2, 4, 6});
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(r.m[i], expect.m[i], 1e-12);
    }
}

// A camera turned a hair off the axes keeps that turn when its transform is stored: 1e-6 rad is
// a millimetre at a kilometre.
TEST(CameraGeometry, StoredTransformsKeepSmallRotations) {
    constexpr double kDegrees = 180 / M_PI;
    const vector3<double> kYawPitchRoll[] = {
        {0, 0, 0},
        {1e-6 * kDegrees, 0, 0},
        {0.6e-6 * kDegrees, -0.48e-6 * kDegrees, 0.64e-6 * kDegrees},
        {0, 0.99e-5 * kDegrees, 0},  // each side of the sine 1e-5
        {0, 1.01e-5 * kDegrees, 0},
    };
    for (const vector3<double>& ypr : kYawPitchRoll) {
        SCOPED_TRACE(::testing::Message() << ypr.x << " " << ypr.y << " " << ypr.z);
        const Matrix4x4 m = pose(ypr, {120, -40, 7});
        Scene s(Calibration::frame, false);
        s.camera->setTransform(m);
        const Matrix4x4 stored = s.camera->storedTransform();
        for (int i = 0; i < 16; ++i) {
            // Snapping such a turn to the identity would be off by about 1e-6, far beyond this
            // tolerance. Doubles near 120 and 40 are spaced wider than 1e-15, so those centre
            // coordinates must come back exactly.
            EXPECT_NEAR(stored.m[i], m.m[i], 1e-15) << i;
        }
    }
}

TEST(CameraGeometry, PoseMapsTheCentreToTheOrigin) {
    Scene s(Calibration::frame, false);
    const auto p = s.camera->pose(0);
    const vector3<double> c = s.camera->center(0);
    for (int i = 0; i < 3; ++i) {
        // Row i of the 3x4 matrix starts at 4 * i and ends with its translation term.
        EXPECT_NEAR(p[4 * i] * c.x + p[4 * i + 1] * c.y + p[4 * i + 2] * c.z + p[4 * i + 3], 0,
                    1e-12);
    }
}

TEST(CameraGeometry, ErrorIsProjectionMinusMeasurement) {
    Scene s(Calibration::frame, true);
    const vector3<double> p = s.camera->unproject({1234, 987}, 0);
    const vector2<double> e = s.camera->error(vector4<double>(p, 1), {1230, 990}, 0);
    // 1234 - 1230 = 4 and 987 - 990 = -3; swapping the operands would flip both signs.
    EXPECT_NEAR(e.x, 4, 1e-6);
    EXPECT_NEAR(e.y, -3, 1e-6);
}

TEST(CameraGeometry, UndistortRemovesTheBrownTerms) {
    Scene s(Calibration::frame, true);
    const Calibration cal = s.camera->calibration(0);
    const vector2<double> ideal(3000, 400);
    // Distort an ideal pixel through the calibration, then undistort it back.
    const double eta = (ideal.y - kHeight / 2.0 - cal.cy) / cal.f;
    // Needs eta first, because the b2 term couples the column to the row. Here eta is -0.4371 and
    // xi about 0.3948.
    const double xi = (ideal.x - kWidth / 2.0 - cal.cx - cal.b2 * eta) / (cal.f + cal.b1);
    const vector2<double> d = distortBrown(cal, {xi, eta});
    const vector2<float> distorted(
        float(kWidth / 2.0 + cal.cx + (cal.f + cal.b1) * d.x + cal.b2 * d.y),
        float(kHeight / 2.0 + cal.cy + cal.f * d.y));
    const vector2<float> back = s.camera->undistort(0, distorted);
    // The pixels pass through float, whose spacing near 3000 is about 0.00024, hence the looser
    // tolerance.
    EXPECT_NEAR(back.x, ideal.x, 1e-2);
    EXPECT_NEAR(back.y, ideal.y, 1e-2);
}

TEST(CameraBase, OrientationRotatesThroughTheExifCodes) {
    auto chunk = Chunk::create();
    auto c = chunk->addCamera();
    const struct {
        int from, right, left;
    } cases[] = {{1, 6, 8}, {6, 3, 1}, {3, 8, 6}, {8, 1, 3}, {0, 6, 8},
                 {2, 6, 8}, {4, 6, 8}, {5, 6, 8}, {7, 6, 8}, {-3, 6, 8}};
    for (const auto& k : cases) {
        c->setOrientation(k.from);
        c->rotateRight();
        EXPECT_EQ(c->orientation(), k.right) << k.from;
        // Set again because rotateRight has already changed the code.
        c->setOrientation(k.from);
        c->rotateLeft();
        EXPECT_EQ(c->orientation(), k.left) << k.from;
    }
}

TEST(CameraBase, WithoutASensorGivesDefaults) {
    auto chunk = Chunk::create();
    auto c = chunk->addCamera();
    EXPECT_EQ(c->planeCount(), 0);
    EXPECT_EQ(c->width(0), 0u);
    EXPECT_EQ(c->sensorType(0), Calibration::frame);
    EXPECT_FALSE(c->hasPlane(0));
    EXPECT_EQ(c->calibration(0).radiusLimit, 1e9);
    // A plane that does not exist still gets a usable matrix.
    EXPECT_EQ(c->transform(1), Matrix4x4::identity());
}

TEST(CameraBase, ResetAndApplyTransformAnnounceAsDocumented) {
    auto chunk = Chunk::create();
    auto c = chunk->addCamera();
    std::vector<std::uint32_t> codes;
    int owner = 0;
    cameraModifiedSignal.connect(&owner,
                                 [&](CameraBase*, std::uint32_t code) { codes.push_back(code); });
    // Neither call has an effect on a camera that is not aligned, so nothing is announced.
    c->resetTransform();
    c->applyTransform(Matrix4x4::identity());
    EXPECT_TRUE(codes.empty());
    c->setTransform(pose({1, 2, 3}, {4, 5, 6}));
    c->applyTransform(pose({0, 0, 0}, {1, 0, 0}));
    // The new transform multiplies on the left, so the shift is along the chunk's x axis: 4 + 1 =
    // 5.
    EXPECT_NEAR(c->center(0).x, 5, 1e-12);
    c->resetTransform();
    EXPECT_NEAR(c->storedTransform()(0, 3), 5, 1e-12);  // the matrix stays
    // The listener refers to local variables, so it must be removed before the test returns.
    cameraModifiedSignal.disconnect(&owner);
    // One code from setTransform, two from applyTransform, which announces again after its inner
    // setTransform, and one from the reset of an aligned camera.
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{2, 2, 2, 2}));
}

}  // namespace camera_geometry_test

}  // namespace orb
