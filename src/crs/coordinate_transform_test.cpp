#include "crs/coordinate_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "crs/geoid.h"
#include "crs/geoid_grid.h"
#include "crs/projections.h"
#include "crs/testing/geotiff_fixture.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace coordinate_transform_test {

Matrix4x4 rows(std::initializer_list<double> v) {
    Matrix4x4 m;
    int i = 0;
    for (double x : v) {
        m[i++] = x;
    }
    return m;
}

// A similarity: rotation about z by `angle` (radians), uniform scale, translation.
Matrix4x4 similarity(double angle, double scale, vector3<double> t) {
    const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
    return rows({c, -s, 0, t.x, s, c, 0, t.y, 0, 0, scale, t.z, 0, 0, 0, 1});
}

CoordinateSystem epsg(const char* code) {
    CoordinateSystem cs;
    EXPECT_TRUE(cs.init(std::string("EPSG::") + code));
    return cs;
}

void expectNear(const vector3<double>& a, const vector3<double>& b, double tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Internal coordinates of a chunk near Vienna: a rotated, scaled frame whose origin sits on the
// WGS 84 ellipsoid there, in metres of geocentric WGS 84 after the matrix.
Matrix4x4 chunkMatrix() {
    CoordinateSystem geo = epsg("4326");
    const vector3<double> origin = geo.unproject({16.37, 48.21, 180});
    return similarity(0.3, 2.5, origin);
}

// Homogeneous application as transformPoint defines it: always divided by the fourth coordinate.
vector3<double> homogeneous(const Matrix4x4& m, const vector3<double>& p) {
    const double w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
    return {(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2) * p.z + m(0, 3)) / w,
            (m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2) * p.z + m(1, 3)) / w,
            (m(2, 0) * p.x + m(2, 1) * p.y + m(2, 2) * p.z + m(2, 3)) / w};
}

// A geoid grid of its own datum over 0..30 E, 30..70 N (half-degree samples in 16 x 16 tiles,
// smooth non-bilinear values), registered with the process registry; the index, -1 on failure.
int registerTestGeoid(const ScratchDirectory& dir) {
    geotiff_fixture::Page page;
    page.width = 60;
    page.height = 80;
    page.tileWidth = page.tileHeight = 16;
    page.description = "VERT_DATUM[\"Transform test geoid\",2005]";
    page.tiepoint = {0, 0, 0, 0, 70, 0};
    page.scale = {0.5, 0.5, 0};
    CoordinateSystem wgs84;
    EXPECT_TRUE(wgs84.initFromEpsg("EPSG::4326"));
    EXPECT_TRUE(wgs84.toGeoKeys(page.keys, page.doubles, page.ascii));
    std::vector<float> values(page.width * page.height);
    for (uint32_t r = 0; r < page.height; ++r) {
        for (uint32_t c = 0; c < page.width; ++c) {
            values[r * page.width + c] = 40.0f + 0.3f * static_cast<float>(c) -
                                         0.2f * static_cast<float>(r) +
                                         0.01f * static_cast<float>(c * r);
        }
    }
    page.pixels = geotiff_fixture::floatPixels(values);
    const std::string path = dir / "geoid.tif";
    if (!geotiff_fixture::write(path, {page}) || !registerGeoid(path)) {
        return -1;
    }
    return GeoidRegistry::instance().gridCount() - 1;
}

TEST(CoordinateTransform, DefaultValueChangesNothing) {
    const CoordinateTransform t;
    EXPECT_FALSE(t.isGeoreferenced());
    EXPECT_FALSE(t.crs().isValid());
    const vector3<double> p = {1.5, -2, 3e5};
    EXPECT_EQ(t.transformPoint(p), p);
    EXPECT_EQ(t.inverseTransformPoint(p), p);
    EXPECT_EQ(t.localRotation(p), Matrix3x3::identity());
    EXPECT_EQ(t.localMatrix(p), Matrix4x4::identity());
    Viewpoint vp;
    vp.coo = {1, 2, 3};
    vp.mag = 4;
    const Viewpoint out = t.transformViewpoint(vp);
    EXPECT_EQ(out.coo, vp.coo);
    EXPECT_EQ(out.rot, vp.rot);
    EXPECT_EQ(out.mag, vp.mag);
}

TEST(CoordinateTransform, ProjectiveMatrixRoundTripsInBothStates) {
    const Matrix4x4 m = rows({1, 0.1, 0, 5, 0, 2, 0.2, -3, 0.1, 0, 1, 7, 0.001, 0.002, 0, 1});
    const CoordinateTransform plain(m);
    const vector3<double> p = {10, 20, 30};
    const vector3<double> q = plain.transformPoint(p);
    const double w = 0.001 * 10 + 0.002 * 20 + 1;
    EXPECT_NEAR(q.x, (10 + 2 + 5) / w, 1e-12);
    expectNear(plain.inverseTransformPoint(q), p, 1e-9);

    const CoordinateTransform geo(chunkMatrix(), epsg("32633"), similarity(0, 1, {-6e5, -5e6, 0}));
    const vector3<double> r = geo.transformPoint(p);
    expectNear(geo.inverseTransformPoint(r), p, 1e-6);
}

TEST(CoordinateTransform, GeoreferencedPointsMatchTheSystemProjection) {
    const CoordinateSystem utm = epsg("32633");
    const Matrix4x4 shift = similarity(0, 1, {-600000, -5300000, -100});
    const CoordinateTransform t(chunkMatrix(), utm, shift);
    const vector3<double> p = {3, -4, 1};
    const vector3<double> g = transformPoint(chunkMatrix(), p);
    const vector3<double> expected = utm.project(g) + vector3<double>{-600000, -5300000, -100};
    expectNear(t.transformPoint(p), expected, 1e-9);
}

TEST(CoordinateTransform, SetMatrixClearsTheFlagButKeepsTheSystem) {
    CoordinateTransform t;
    const CoordinateSystem utm = epsg("32633");
    t.set(chunkMatrix(), utm, similarity(0, 1, {1, 2, 3}));
    EXPECT_TRUE(t.isGeoreferenced());
    t.setMatrix(similarity(0.1, 3, {1, 1, 1}));
    EXPECT_FALSE(t.isGeoreferenced());
    EXPECT_EQ(t.postMatrix(), Matrix4x4::identity());
    EXPECT_TRUE(t.crs() == utm);
    EXPECT_EQ(t.matrix(), similarity(0.1, 3, {1, 1, 1}));
}

TEST(CoordinateTransform, LocalRotationRemovesScaleAndKeepsZeroColumns) {
    const Matrix4x4 m = similarity(0.7, 3, {4, 5, 6});
    const Matrix3x3 r = CoordinateTransform(m).localRotation({0, 0, 0});
    EXPECT_NEAR(r(0, 0), std::cos(0.7), 1e-15);
    EXPECT_NEAR(r(1, 0), std::sin(0.7), 1e-15);
    EXPECT_NEAR(r(2, 2), 1, 1e-15);
    Matrix4x4 flat = m;
    flat(0, 2) = flat(1, 2) = flat(2, 2) = 0;
    const Matrix3x3 z = CoordinateTransform(flat).localRotation({0, 0, 0});
    EXPECT_EQ(z(0, 2), 0);
    EXPECT_EQ(z(1, 2), 0);
    EXPECT_EQ(z(2, 2), 0);
}

TEST(CoordinateTransform, GeoreferencedLocalRotationFollowsGridNorth) {
    // The chunk axes are ENU at the origin turned by 0.3 rad about up; in UTM 33 at 16.37 E the
    // grid turns by the convergence as well.
    const CoordinateSystem geo = epsg("4326");
    const CoordinateSystem utm = epsg("32633");
    const vector3<double> origin = geo.unproject({16.37, 48.21, 0});
    const Matrix4x4 enu = geo.localframe(origin);
    const Matrix4x4 chunk = inverse(enu) * similarity(0.3, 2, {0, 0, 0});
    const CoordinateTransform t(chunk, utm, Matrix4x4::identity());
    const Matrix3x3 r = t.localRotation({0, 0, 0});
    double x, y, conv, k;
    utm.projectGeodetic(48.21, 16.37, x, y, conv, k);
    const double angle = std::atan2(r(1, 0), r(0, 0));
    EXPECT_NEAR(angle, 0.3 + conv * M_PI / 180, 1e-9);
    EXPECT_NEAR(r(2, 2), 1, 1e-9);
}

// A camera pose carried out as the camera file writers carry it (axes by localRotation at the
// centre, centre by transformPoint) comes back as it was: plain with a scaled, turned frame, one
// whose axes lean 2e-8 off square (as a chunk rotation stored from a product of matrices does),
// and georeferenced into UTM away from the chunk's origin, where the grid turns and the local
// frame is not the origin's.
TEST(CoordinateTransform, InverseTransformPoseUndoesTheWritersCarry) {
    const Matrix4x4 pose = rows({0, -1, 0, 12.5, 0.6, 0, -0.8, -7.25, 0.8, 0, 0.6, 40, 0, 0, 0, 1});
    Matrix4x4 leaning = similarity(0.7, 3, {4, 5, 6});
    leaning(0, 1) += 6e-8;
    const struct {
        const char* named;
        CoordinateTransform transform;
    } kCases[] = {
        {"plain", CoordinateTransform(similarity(0.7, 3, {4, 5, 6}))},
        {"leaning", CoordinateTransform(leaning)},
        {"georeferenced", CoordinateTransform(chunkMatrix(), epsg("32633"),
                                              similarity(0, 1, {-600000, -5300000, 0}))},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.named);
        const vector3<double> centre{pose(0, 3), pose(1, 3), pose(2, 3)};
        Matrix3x3 axes;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                axes(i, j) = pose(i, j);
            }
        }
        const Matrix3x3 turned = c.transform.localRotation(centre) * axes;
        const vector3<double> moved = c.transform.transformPoint(centre);
        Matrix4x4 out = Matrix4x4::identity();
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                out(i, j) = turned(i, j);
            }
            out(i, 3) = moved[i];
        }
        const Matrix4x4 back = c.transform.inverseTransformPose(out);
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(back[i], pose[i], i % 4 == 3 && i < 12 ? 1e-8 : 1e-12) << i;
        }
    }
}

TEST(CoordinateTransform, LocalMatrixApproximatesTransformPoint) {
    const CoordinateTransform t(chunkMatrix(), epsg("32633"),
                                similarity(0, 1, {-600000, -5300000, 0}));
    const vector3<double> p = {10, 20, 5};
    const Matrix4x4 l = t.localMatrix(p);
    expectNear(transformPoint(l, p), t.transformPoint(p), 1e-6);
    const vector3<double> d = {0.8, -0.6, 0.4};  // about 2.7 m after the chunk's scale
    expectNear(transformPoint(l, p + d), t.transformPoint(p + d), 2e-6);
}

// A site across 180° E (Fiji): with a longitude centre its points keep one unbroken range of
// longitudes on both sides of the antimeridian, the linearisation agrees with them and the
// inverse takes them back; without one they jump from 180 to -180.
TEST(CoordinateTransform, ALongitudeCentreKeepsASiteAcross180EastUnbroken) {
    const CoordinateSystem wgs84 = epsg("4326");
    const vector3<double> site{180, -17.5, 30};
    // Internal metres east, north and up of the site.
    const Matrix4x4 toGeocentric = inverse(wgs84.localframe(wgs84.unproject(site)));
    CoordinateTransform t(toGeocentric, wgs84, Matrix4x4::identity());
    const vector3<double> west{-50, 0, 0}, east{50, 0, 0};
    EXPECT_GT(t.transformPoint(west).x, 179.99);
    EXPECT_LT(t.transformPoint(east).x, -179.99) << "as the system gives it";

    t.setLongitudeCentre(180);
    struct Case {
        vector3<double> p;
        double longitude;  // degrees, about
    };
    // 50 m at 17.5 S is 0.000471 degrees of longitude.
    const Case cases[] = {{west, 179.999529}, {east, 180.000471}, {{0, 0, 0}, 180}};
    for (const Case& c : cases) {
        const vector3<double> q = t.transformPoint(c.p);
        EXPECT_NEAR(q.x, c.longitude, 2e-6) << c.p.x;
        expectNear(t.inverseTransformPoint(q), c.p, 1e-6);
        const Matrix4x4 l = t.localMatrix(c.p);
        expectNear(transformPoint(l, c.p), q, 1e-9);
    }
    // A centre just west of the antimeridian takes the same points the same way; one at 0 gives
    // them as the system does.
    t.setLongitudeCentre(179.9);
    EXPECT_NEAR(t.transformPoint(east).x, 180.000471, 2e-6);
    t.setLongitudeCentre(0);
    EXPECT_NEAR(t.transformPoint(east).x, -179.999529, 2e-6);
    // Between geographic systems a longitude keeps its turn, an extent across 180 with it; the
    // linearisation near a centre agrees with the point it linearises.
    EXPECT_NEAR(CoordinateSystem::transform({180.0004, -17.5, 10}, wgs84, wgs84).x, 180.0004, 1e-9);
    EXPECT_NEAR(CoordinateSystem::transform({-180.0004, -17.5, 10}, wgs84, wgs84).x, -180.0004,
                1e-9);
    const auto extent =
        CoordinateSystem::transformExtent({179.9996, -17.5001, 180.0004, -17.4999}, wgs84, wgs84);
    EXPECT_NEAR(extent[0], 179.9996, 1e-9);
    EXPECT_NEAR(extent[2], 180.0004, 1e-9);
    const vector3<double> g = transformPoint(toGeocentric, east);
    EXPECT_NEAR(transformPoint(wgs84.localTransformNear(g, 180), g).x, 180.000471, 2e-6);
    EXPECT_NEAR(transformPoint(wgs84.localTransform(g), g).x, -179.999529, 2e-6);
    // A projected system ignores the centre.
    CoordinateTransform utm(toGeocentric, epsg("32760"), Matrix4x4::identity());
    const vector3<double> before = utm.transformPoint(east);
    utm.setLongitudeCentre(180);
    EXPECT_EQ(utm.transformPoint(east), before);
}

TEST(CoordinateTransform, BoxToRegionOfAScaledTranslatedBox) {
    const CoordinateTransform t(rows({2, 0, 0, 5, 0, 2, 0, 6, 0, 0, 2, 7, 0, 0, 0, 1}));
    const Region r = t.boxToRegion({{0, 0, 0}, {4, 6, 8}});
    EXPECT_EQ(r.rot, Matrix3x3::identity());
    expectNear(r.center, {-1.5, -1.5, -1.5}, 1e-12);
    expectNear(r.size, {2, 3, 4}, 1e-12);
}

TEST(CoordinateTransform, BoxToRegionOfEmptyAndDegenerateBoxes) {
    const CoordinateTransform t(similarity(0.2, 2, {1, 2, 3}));
    const Region empty = t.boxToRegion({{0, 5, 0}, {1, 4, 1}});
    EXPECT_EQ(empty.rot, Matrix3x3::identity());
    EXPECT_EQ(empty.center, vector3<double>(0, 0, 0));
    EXPECT_EQ(empty.size, vector3<double>(0, 0, 0));
    const Region point = t.boxToRegion({{1, 1, 1}, {1, 1, 1}});
    expectNear(point.size, {0, 0, 0}, 1e-15);
    const Region nan = t.boxToRegion({{NAN, 0, 0}, {1, 1, 1}});
    EXPECT_FALSE(std::isfinite(nan.center.x));
}

TEST(CoordinateTransform, BoxToRegionUndoesASimilarity) {
    const double angle = 0.4, scale = 0.5;
    const CoordinateTransform t(similarity(angle, scale, {10, 20, 30}));
    const Region r = t.boxToRegion({{10, 20, 30}, {12, 21, 34}});
    // Internal = inverse similarity: sizes grow by 1/scale, rotation by -angle.
    expectNear(r.size, {4, 2, 8}, 1e-12);
    EXPECT_NEAR(r.rot(0, 0), std::cos(-angle), 1e-12);
    EXPECT_NEAR(r.rot(1, 0), std::sin(-angle), 1e-12);
    expectNear(t.transformPoint(r.center), {11, 20.5, 32}, 1e-12);
}

TEST(CoordinateTransform, ViewpointTranslationAndScale) {
    Viewpoint vp;
    vp.width = 640;
    vp.height = 480;
    vp.coo = {1, 2, 3};
    vp.mag = 5;
    vp.fov = 40;
    const Viewpoint moved =
        CoordinateTransform(similarity(0, 1, {10, 0, 0})).transformViewpoint(vp);
    expectNear(moved.coo, {11, 2, 3}, 1e-12);
    EXPECT_EQ(moved.rot, vp.rot);
    EXPECT_NEAR(moved.mag, 5, 1e-12);
    EXPECT_EQ(moved.width, 640);
    EXPECT_EQ(moved.fov, 40);

    const Viewpoint doubled =
        CoordinateTransform(similarity(0, 2, {0, 0, 0})).transformViewpoint(vp);
    EXPECT_NEAR(doubled.mag, 10, 1e-12);
    expectNear(doubled.coo, {2, 4, 6}, 1e-12);

    CoordinateSystem local;
    local.kind = CoordinateSystem::Local;
    local.local.unit.factor = 1;
    const CoordinateTransform geo(similarity(0, 2, {0, 0, 0}), local, Matrix4x4::identity());
    const Viewpoint g = geo.transformViewpoint(vp);
    EXPECT_NEAR(g.mag, 10, 1e-12);
    expectNear(g.coo, {2, 4, 6}, 1e-12);
}

TEST(CoordinateTransform, SingularMatrixGivesNonFiniteInverseWithoutError) {
    const CoordinateTransform t(rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    vector3<double> p;
    EXPECT_NO_THROW(p = t.inverseTransformPoint({1, 2, 3}));
    EXPECT_FALSE(std::isfinite(p.x));
}

TEST(CoordinateTransform, ErrorsOfTheSystemPassThrough) {
    CoordinateSystem compound = epsg("32633");
    compound.kind = CoordinateSystem::Compound;
    compound.vertical.datum.geoidIndex = -1;
    const CoordinateTransform t(chunkMatrix(), compound, Matrix4x4::identity());
    EXPECT_THROW(t.transformPoint({0, 0, 0}), vertical_datum_missing);
    EXPECT_THROW(t.inverseTransformPoint({500000, 5300000, 0}), vertical_datum_missing);
    EXPECT_THROW(t.localMatrix({0, 0, 0}), vertical_datum_missing);
}

// transformPoint works the target system's constants out once at set; its points must stay
// those of the system's own projection bit for bit, errors included, for every kind of target.
TEST(CoordinateTransform, PointsAreTheSystemProjectionBitForBit) {
    ScratchDirectory dir;
    const int geoid = registerTestGeoid(dir);
    ASSERT_GE(geoid, 0);

    std::vector<std::pair<const char*, CoordinateSystem>> systems;
    systems.emplace_back("UTM 33N", epsg("32633"));
    CoordinateSystem south = epsg("32633");
    south.horizontal.method = static_cast<int>(ProjectionMethod::TransverseMercatorSouthOrientated);
    systems.emplace_back("south-orientated", south);
    CoordinateSystem feet = epsg("32633");
    feet.horizontal.unit.factor = 0.3048;
    feet.horizontal.falseEasting = 1640416.67;  // in feet
    systems.emplace_back("UTM in feet", feet);
    systems.emplace_back("geographic", epsg("4326"));
    CoordinateSystem grads = epsg("4326");
    grads.horizontal.geographic.angularUnit.factor = 3.14159265358979323846 / 200;
    systems.emplace_back("geographic in grads", grads);
    systems.emplace_back("Lambert 2SP in US feet", epsg("2263"));
    systems.emplace_back("pseudo-Mercator", epsg("3857"));
    CoordinateSystem compound = epsg("32633+5773");
    compound.vertical.datum.name = "Transform test geoid";
    compound.vertical.datum.authority.clear();
    ASSERT_TRUE(compound.bindGeoid());
    ASSERT_EQ(compound.vertical.datum.geoidIndex, geoid);
    systems.emplace_back("UTM 33N + geoid", compound);
    CoordinateSystem geographicCompound = epsg("4326+5773");
    geographicCompound.vertical.datum.name = "Transform test geoid";
    geographicCompound.vertical.datum.authority.clear();
    ASSERT_TRUE(geographicCompound.bindGeoid());
    systems.emplace_back("geographic + geoid", geographicCompound);
    CoordinateSystem local;
    local.kind = CoordinateSystem::Local;
    local.local.unit.factor = 0.5;
    systems.emplace_back("local", local);
    CoordinateSystem badEllipsoid = epsg("32633");
    badEllipsoid.horizontal.geographic.datum.spheroid.semiMajorAxis = -1;
    systems.emplace_back("bad ellipsoid", badEllipsoid);
    CoordinateSystem badScale = epsg("32633");
    badScale.horizontal.scaleFactor = 0;
    systems.emplace_back("bad scale factor", badScale);

    // Points of a chunk near Vienna up to 60 km away, and far ones (off the geoid grid).
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> near(-24000, 24000), far(-2e6, 2e6);
    std::vector<vector3<double>> points = {{0, 0, 0}, {-0.0, 0, 0}};
    for (int i = 0; i < 400; ++i) {
        points.push_back({near(rng), near(rng), near(rng) / 100});
    }
    for (int i = 0; i < 20; ++i) {
        points.push_back({far(rng), far(rng), 0});
    }
    const Matrix4x4 shift = similarity(0.01, 1.001, {-6e5, -5e6, -100});
    const Matrix4x4 projective =
        rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1e-9, 0, 0, 1}) * chunkMatrix();

    for (const auto& [name, cs] : systems) {
        for (const Matrix4x4& m : {chunkMatrix(), projective}) {
            const CoordinateTransform t(m, cs, shift);
            for (const vector3<double>& p : points) {
                const vector3<double> g = homogeneous(m, p);
                vector3<double> expected, actual;
                std::string expectedError, actualError;
                try {
                    expected = homogeneous(shift, cs.project(g));
                } catch (const std::exception& e) {
                    expectedError = e.what();
                }
                try {
                    actual = t.transformPoint(p);
                } catch (const std::exception& e) {
                    actualError = e.what();
                }
                ASSERT_EQ(actualError, expectedError) << name;
                if (!expectedError.empty()) {
                    continue;
                }
                ASSERT_EQ(actual.x, expected.x) << name << " at " << p.x << ", " << p.y;
                ASSERT_EQ(actual.y, expected.y) << name << " at " << p.x << ", " << p.y;
                ASSERT_EQ(actual.z, expected.z) << name << " at " << p.x << ", " << p.y;
            }
        }
    }
}

}  // namespace coordinate_transform_test

}  // namespace orb
