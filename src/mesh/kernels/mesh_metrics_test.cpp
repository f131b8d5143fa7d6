#include "mesh/kernels/mesh_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <utility>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"

namespace orb {
namespace mesh_metrics_test {

using MetricsFaces = std::vector<std::array<std::uint32_t, 3>>;

// The unit cube [0, 1]^3, vertex i at ((i & 1), (i >> 1 & 1), (i >> 2 & 1)), as 12 triangles
// counter-clockwise seen from outside.
std::shared_ptr<Mesh> metricsCube() {
    std::vector<mesh_test::P> points;
    for (int i = 0; i < 8; ++i) {
        points.push_back({float(i & 1), float(i >> 1 & 1), float(i >> 2 & 1)});
    }
    const MetricsFaces faces = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    return mesh_test::makeMesh(points, faces);
}

std::shared_ptr<MeshModel> metricsModel(const std::shared_ptr<Mesh>& mesh) {
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

MeshMetrics metricsOf(const std::shared_ptr<Mesh>& mesh) {
    MeshMetrics m;
    measureAreaVolume(m, metricsModel(mesh));
    return m;
}

// A model in a chunk whose transform is `t`; the chunk is returned too, to keep it alive.
std::pair<std::shared_ptr<Chunk>, std::shared_ptr<MeshModel>> metricsInChunk(
    const std::shared_ptr<Mesh>& mesh, const ChunkTransform& t) {
    auto chunk = Chunk::create();
    chunk->setTransform(t);
    auto model = metricsModel(mesh);
    chunk->addFrame()->setModel(model);
    return {chunk, model};
}

// The sphere of radius 1 as an icosahedron whose faces are split in four `levels` times, new
// vertices pushed onto the sphere; faces counter-clockwise seen from outside.
std::shared_ptr<Mesh> metricsSphere(int levels) {
    const double g = (1 + std::sqrt(5.0)) / 2;
    std::vector<vector3<double>> v = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0},
                                      {0, -1, g}, {0, 1, g}, {0, -1, -g}, {0, 1, -g},
                                      {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
    MetricsFaces f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                      {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                      {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                      {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    for (auto& p : v) {
        p = p / p.norm();
    }
    for (int level = 0; level < levels; ++level) {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> middle;
        auto mid = [&](std::uint32_t a, std::uint32_t b) {
            const auto key = std::minmax(a, b);
            auto [it, added] = middle.emplace(key, std::uint32_t(v.size()));
            if (added) {
                const vector3<double> m = v[a] + v[b];
                v.push_back(m / m.norm());
            }
            return it->second;
        };
        MetricsFaces next;
        for (const auto& t : f) {
            const std::uint32_t a = mid(t[0], t[1]), b = mid(t[1], t[2]), c = mid(t[2], t[0]);
            next.insert(next.end(), {{t[0], a, c}, {t[1], b, a}, {t[2], c, b}, {a, b, c}});
        }
        f = std::move(next);
    }
    std::vector<mesh_test::P> points;
    for (const auto& p : v) {
        points.push_back({float(p.x), float(p.y), float(p.z)});
    }
    return mesh_test::makeMesh(points, f);
}

TEST(MeasureAreaVolume, UnitCubeInAndOutOfAChunk) {
    const MeshMetrics plain = metricsOf(metricsCube());
    EXPECT_DOUBLE_EQ(plain.area, 6);
    EXPECT_DOUBLE_EQ(plain.volume, 1);

    ChunkTransform scaled;
    scaled.scale_ = 2;
    scaled.hasScale = true;
    auto [chunk, model] = metricsInChunk(metricsCube(), scaled);
    MeshMetrics m;
    measureAreaVolume(m, model);
    EXPECT_DOUBLE_EQ(m.area, 24);
    EXPECT_DOUBLE_EQ(m.volume, 8);

    // Rotation and translation change neither.
    ChunkTransform full = scaled;
    full.scale_ = 3;
    const double c = std::cos(0.5), s = std::sin(0.5);
    full.rotation_ = Matrix3x3{{c, -s, 0, s, c, 0, 0, 0, 1}};
    full.translation_ = {4e6, 1e5, 3e6};
    full.hasRotation = full.hasTranslation = true;
    chunk->setTransform(full);
    measureAreaVolume(m, model);
    EXPECT_NEAR(m.area, 54, 1e-12);
    EXPECT_NEAR(m.volume, 27, 1e-12);

    // A transform without extent takes both to 0; without a scale both stay unscaled.
    ChunkTransform flat;
    flat.scale_ = 0;
    flat.hasScale = true;
    chunk->setTransform(flat);
    measureAreaVolume(m, model);
    EXPECT_EQ(m.area, 0);
    EXPECT_EQ(m.volume, 0);
    chunk->setTransform(ChunkTransform{});
    measureAreaVolume(m, model);
    EXPECT_DOUBLE_EQ(m.area, 6);
    EXPECT_DOUBLE_EQ(m.volume, 1);
}

TEST(MeasureAreaVolume, OpenInsideOutAndDegenerateSurfaces) {
    struct Case {
        const char* name;
        MetricsFaces extra;  // faces added to the cube
        int dropFaces;       // faces removed from the cube's end
        bool invert;         // every face turned inside out
        double area;
        double volume;
    };
    const Case cases[] = {
        {"closed", {}, 0, false, 6, 1},
        {"one square removed", {}, 2, false, 5, 0},
        {"one triangle removed", {}, 1, false, 5.5, 0},
        {"inside out", {}, 0, true, 6, -1},
        {"a face using an edge twice", {{0, 0, 1}}, 0, false, 6, 0},
        {"a face using one vertex thrice", {{3, 3, 3}}, 0, false, 6, 0},
        {"a face with an index out of range", {{0, 1, 99}}, 0, false, 6, 1},
        // Vertex 8 is the middle of edge 0-1: a two-sided sliver of zero area closes on itself.
        {"a zero-area sliver", {{0, 8, 1}, {1, 8, 0}}, 0, false, 6, 1},
    };
    for (const Case& c : cases) {
        auto mesh = metricsCube();
        mesh->vertices.push_back({{0.5f, 0, 0}, {}});
        mesh->faces.resize(mesh->faces.size() - c.dropFaces);
        for (const auto& f : c.extra) {
            mesh->faces.push_back({f, 0});
        }
        if (c.invert) {
            for (auto& f : mesh->faces) {
                std::swap(f.v[1], f.v[2]);
            }
        }
        const MeshMetrics m = metricsOf(mesh);
        EXPECT_DOUBLE_EQ(m.area, c.area) << c.name;
        EXPECT_DOUBLE_EQ(m.volume, c.volume) << c.name;
    }
}

TEST(MeasureAreaVolume, EdgesSharedByThreeFacesKeepTheSurfaceClosed) {
    // Two tetrahedra on the base triangle 0 1 2 (area 2, in z = 0), apexes at z = 1 and z = -1,
    // with the base kept once as a membrane: each base edge is used by three faces. The box
    // centre lies in the membrane's plane, so the membrane adds nothing to the volume 4/3.
    const std::vector<mesh_test::P> points = {
        {0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0.5f, 0.5f, 1}, {0.5f, 0.5f, -1}};
    MetricsFaces faces = {{0, 1, 3}, {1, 2, 3}, {2, 0, 3}, {1, 0, 4},
                          {2, 1, 4}, {0, 2, 4}, {0, 1, 2}};
    double area = 0;
    for (const auto& f : faces) {
        const vector3<double> p0{points[f[0]].x, points[f[0]].y, points[f[0]].z};
        const vector3<double> p1{points[f[1]].x, points[f[1]].y, points[f[1]].z};
        const vector3<double> p2{points[f[2]].x, points[f[2]].y, points[f[2]].z};
        area += (p1 - p0).cross(p2 - p0).norm() / 2;
    }
    const MeshMetrics closed = metricsOf(mesh_test::makeMesh(points, faces));
    EXPECT_NEAR(closed.area, area, 1e-6);
    EXPECT_NEAR(closed.volume, 4.0 / 3, 1e-6);

    faces.erase(faces.begin());  // now edge 0-3 has one face
    EXPECT_EQ(metricsOf(mesh_test::makeMesh(points, faces)).volume, 0);
}

TEST(MeasureAreaVolume, SphereLiesBetweenItsInscribedAndCircumscribedBalls) {
    // Every vertex is on the unit sphere, so the polyhedron lies inside the ball and contains the
    // ball of radius r, the least distance from the centre to a face plane: the area and volume
    // lie between those of the two balls.
    for (int levels : {1, 3, 5}) {
        auto mesh = metricsSphere(levels);
        double r = 1;
        double volume = 0;  // independently: signed tetrahedra from the centre, in doubles
        for (const auto& f : mesh->faces) {
            const vector3<double> p0(mesh->vertices[f.v[0]].position);
            const vector3<double> p1(mesh->vertices[f.v[1]].position);
            const vector3<double> p2(mesh->vertices[f.v[2]].position);
            const vector3<double> n = (p1 - p0).cross(p2 - p0);
            r = std::min(r, n.dot(p0) / n.norm());
            volume += p0.dot(p1.cross(p2)) / 6;
        }
        const double pi = std::numbers::pi;
        const MeshMetrics m = metricsOf(mesh);
        EXPECT_GT(m.area, 4 * pi * r * r) << levels;
        EXPECT_LT(m.area, 4 * pi) << levels;
        EXPECT_GT(m.volume, 4 * pi * r * r * r / 3) << levels;
        EXPECT_LT(m.volume, 4 * pi / 3) << levels;
        EXPECT_NEAR(m.volume, volume, 1e-5 * volume) << levels;

        // A hole: the volume is 0, the other faces keep their area.
        const auto& last = mesh->faces.back().v;
        const vector3<double> q0(mesh->vertices[last[0]].position);
        const vector3<double> q1(mesh->vertices[last[1]].position);
        const vector3<double> q2(mesh->vertices[last[2]].position);
        const double lastArea = (q1 - q0).cross(q2 - q0).norm() / 2;
        mesh->faces.pop_back();
        const MeshMetrics open = metricsOf(mesh);
        EXPECT_EQ(open.volume, 0) << levels;
        EXPECT_NEAR(open.area, m.area - lastArea, 1e-5) << levels;
    }
}

// Coordinates far from the origin, all well inside float's range: products of single-precision
// coordinates overflow from 1.8e19 on (a triangle with legs of 1e20 measured an infinite area),
// the centre of a box beyond 1.7e38 overflows when its corners are added, and at survey
// coordinates (UTM metres) a thin face's area and a flat solid's volume cancel away in single
// precision. Each is measured as the sums over the stored vertices taken in double: the area
// face by face, the volume as signed tetrahedra from the first vertex.
TEST(MeasureAreaVolume, FarAndLargeCoordinatesMeasureAsTheirDoubleSums) {
    using P = mesh_test::P;
    const float big = 1e20f;
    const float low = 2e38f, high = 3.4e38f;
    const P utm{500000.0f, 4000000.0f, 300.0f};
    const auto at = [&](double dx, double dy, double dz) {
        return P{float(utm.x + dx), float(utm.y + dy), float(utm.z + dz)};
    };
    // Cube corners i as metricsCube numbers them, between `a` and `b` on every axis.
    const auto cube = [](float a, float b) {
        std::vector<P> corners;
        for (int i = 0; i < 8; ++i) {
            corners.push_back({i & 1 ? b : a, i >> 1 & 1 ? b : a, i >> 2 & 1 ? b : a});
        }
        return corners;
    };
    const MetricsFaces cubeFaces = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6},
                                    {0, 1, 5}, {0, 5, 4}, {2, 6, 7}, {2, 7, 3},
                                    {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    // A closed flat tetrahedron 1 km across and 5 cm high, counter-clockwise seen from outside.
    const MetricsFaces tetraFaces = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
    struct Case {
        const char* name;
        std::vector<P> points;
        MetricsFaces faces;
        bool closed;
    };
    const Case cases[] = {
        {"legs of 1e20", {{0, 0, 0}, {big, 0, 0}, {0, big, 0}}, {{0, 1, 2}}, false},
        {"a cube of side 1e20", cube(0, big), cubeFaces, true},
        {"a cube from 2e38 to 3.4e38", cube(low, high), cubeFaces, true},
        {"a fan of slivers 1 cm wide at survey coordinates",
         {utm, at(800.3, 600.7, 0.4), at(400.16, 300.337, 0.22), at(613.37, 789.1, 12.3),
          at(306.695, 394.537, 6.17), at(-700.9, 650.3, 3.1), at(-350.44, 325.163, 1.56)},
         {{0, 1, 2}, {0, 3, 4}, {0, 5, 6}},
         false},
        {"a flat solid at survey coordinates",
         {utm, at(1000.3, 20.7, 0.01), at(310.1, 950.9, 0.02), at(400.2, 380.6, 0.05)},
         tetraFaces,
         true},
    };
    for (const Case& c : cases) {
        double area = 0, volume = 0;
        const vector3<double> origin(c.points[0].x, c.points[0].y, c.points[0].z);
        for (const auto& f : c.faces) {
            vector3<double> p[3];
            for (int k = 0; k < 3; ++k) {
                const P& q = c.points[f[k]];
                p[k] = vector3<double>(q.x, q.y, q.z) - origin;
            }
            area += (p[1] - p[0]).cross(p[2] - p[0]).norm() / 2;
            volume += p[0].dot(p[1].cross(p[2])) / 6;
        }
        const MeshMetrics m = metricsOf(mesh_test::makeMesh(c.points, c.faces));
        EXPECT_NEAR(m.area, area, 1e-12 * area) << c.name;
        if (c.closed) {
            EXPECT_GT(volume, 0) << c.name;
            EXPECT_NEAR(m.volume, volume, 1e-9 * volume) << c.name;
        } else {
            EXPECT_EQ(m.volume, 0) << c.name;
        }
    }
}

TEST(MeasureAreaVolume, ModelWithoutMeshThrowsAndVerticesAloneMeasureNothing) {
    MeshMetrics untouched{7, 9};
    EXPECT_THROW(measureAreaVolume(untouched, nullptr), null_model);
    EXPECT_THROW(measureAreaVolume(untouched, std::make_shared<MeshModel>()), null_model);
    EXPECT_EQ(untouched.volume, 7);
    EXPECT_EQ(untouched.area, 9);

    auto points = mesh_test::makeMesh({{0, 0, 0}, {1, 2, 3}}, {});
    const MeshMetrics m = metricsOf(points);
    EXPECT_EQ(m.area, 0);
    EXPECT_EQ(m.volume, 0);
}

}  // namespace mesh_metrics_test

}  // namespace orb
