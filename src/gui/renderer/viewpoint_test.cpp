#include "crs/coordinate_transform_records.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orb {
namespace viewpoint_test {

// M * (p, 1) after the homogeneous division.
vector3<double> apply(const Matrix4x4& m, const vector3<double>& p) {
    double r[4];
    for (int i = 0; i < 4; ++i) {
        r[i] = m(i, 0) * p.x + m(i, 1) * p.y + m(i, 2) * p.z + m(i, 3);
    }
    return vector3<double>(r[0], r[1], r[2]) / r[3];
}

Viewpoint turned() {
    Viewpoint v;
    v.width = 640;
    v.height = 480;
    v.coo = {10, -3, 2};
    v.mag = 0.25;
    // A rotation of 90° about x: screen up is world -z... columns x, y, z of the camera.
    v.rot = Matrix3x3::identity();
    v.rot(1, 1) = 0;
    v.rot(1, 2) = -1;
    v.rot(2, 1) = 1;
    v.rot(2, 2) = 0;
    return v;
}

// The 3D view's window of 100 x 100 pixels with the other defaults.
Viewpoint hundredPixels() {
    Viewpoint v;
    v.width = v.height = 100;
    return v;
}

TEST(Viewpoint, DefaultsGiveTheDocumentedDistanceAndAxes) {
    const Viewpoint v = hundredPixels();
    EXPECT_DOUBLE_EQ(v.distance(), 186.60254037844388);
    EXPECT_DOUBLE_EQ(v.center().z, 186.60254037844388);
    EXPECT_EQ(v.xAxis(), vector3<double>(1, 0, 0));
    EXPECT_EQ(v.yAxis(), vector3<double>(0, 1, 0));
    Viewpoint ortho = hundredPixels();
    ortho.fov = 0;
    EXPECT_DOUBLE_EQ(ortho.distance(), v.distance());
    // A default-made viewpoint keeps the 0 x 0 window the exports read as "no view given".
    EXPECT_EQ(Viewpoint().height, 0);
}

TEST(Viewpoint, ScaleGrowsWithDepthOnlyInPerspective) {
    Viewpoint v = turned();
    const vector3<double> far = v.coo - v.zAxis() * v.distance();
    EXPECT_DOUBLE_EQ(v.scaleAt(v.coo), v.mag);
    EXPECT_NEAR(v.scaleAt(far), 2 * v.mag, 1e-12);
    v.fov = 0;
    EXPECT_DOUBLE_EQ(v.scaleAt(far), v.mag);
}

// The window's top edge at the centre of orbit lies height * mag / 2 above it, in both modes:
// distance, modelview and projection agree.
TEST(Viewpoint, ProjectionShowsHeightTimesMagAtTheCentreOfOrbit) {
    for (const double fov : {30.0, 60.0, 0.0}) {
        Viewpoint v = turned();
        v.fov = fov;
        const Matrix4x4 pm = v.projection() * v.modelview();
        const vector3<double> centre = apply(pm, v.coo);
        EXPECT_NEAR(centre.x, 0, 1e-12) << fov;
        EXPECT_NEAR(centre.y, 0, 1e-12) << fov;
        const vector3<double> top = apply(pm, v.coo + v.yAxis() * (v.height * v.mag / 2));
        EXPECT_NEAR(top.y, 1, 1e-9) << fov;
        const vector3<double> right = apply(pm, v.coo + v.xAxis() * (v.width * v.mag / 2));
        EXPECT_NEAR(right.x, 1, 1e-9) << fov;
        // The eye maps to the camera origin.
        const vector3<double> eye = apply(v.modelview(), v.center());
        EXPECT_NEAR(eye.norm(), 0, 1e-9) << fov;
    }
}

TEST(Viewpoint, InverseTransformOfScaleAndTranslation) {
    Viewpoint v = turned();
    Matrix4x4 scale = Matrix4x4::identity();
    scale(0, 0) = scale(1, 1) = scale(2, 2) = 2;
    Viewpoint s = v;
    s.inverseTransform(scale);
    EXPECT_NEAR((s.coo - v.coo / 2.0).norm(), 0, 1e-12);
    EXPECT_DOUBLE_EQ(s.mag, v.mag / 2);
    EXPECT_EQ(s.rot, v.rot);

    Matrix4x4 shift = Matrix4x4::identity();
    shift(0, 3) = 1;
    shift(1, 3) = -2;
    shift(2, 3) = 5;
    Viewpoint t = v;
    t.inverseTransform(shift);
    EXPECT_NEAR((t.coo - (v.coo - vector3<double>(1, -2, 5))).norm(), 0, 1e-12);
    EXPECT_DOUBLE_EQ(t.mag, v.mag);
    EXPECT_EQ(t.rot, v.rot);
    EXPECT_EQ(t.width, v.width);
    EXPECT_EQ(t.fov, v.fov);
}

// Carrying a viewpoint through T's inverse and the world through it too leaves what is seen
// unchanged: a world point p seen in v is T^-1 p seen in the carried viewpoint.
TEST(Viewpoint, InverseTransformKeepsThePicture) {
    Viewpoint v = turned();
    Matrix4x4 t = Matrix4x4::identity();
    const double c = std::cos(0.7), s = std::sin(0.7);
    t(0, 0) = 3 * c;
    t(0, 1) = -3 * s;
    t(1, 0) = 3 * s;
    t(1, 1) = 3 * c;
    t(2, 2) = 3;
    t(0, 3) = 4;
    t(2, 3) = -1;
    Viewpoint w = v;
    w.inverseTransform(t);
    const vector3<double> p(11, -2, 1);
    const vector3<double> a = apply(v.projection() * v.modelview(), p);
    const vector3<double> b = apply(w.projection() * w.modelview(), apply(inverse(t), p));
    EXPECT_NEAR(a.x, b.x, 1e-9);
    EXPECT_NEAR(a.y, b.y, 1e-9);
}

}  // namespace viewpoint_test
}  // namespace orb
