#include "mesh/generation/mesh_decimation.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "document/components/mesh_model.h"
#include "document/components/testing/mesh_fixtures.h"
#include "document/components/texture.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "mesh/generation/testing/mesh_editing_cgal_oracle.h"
#include "mesh/generation/testing/mesh_editing_fixtures.h"
#include "mesh/generation/testing/surface_distance.h"
#include "mesh/kernels/testing/decimation_cgal_oracle.h"

namespace orb {
namespace mesh_decimation_test {

class RecordingProgress : public ProgressCallback {
  public:
    void setProgress(double p) const override { values.push_back(p); }
    mutable std::vector<double> values;
};

class AbortingProgress : public ProgressCallback {
  public:
    void setProgress(double) const override { throw aborted(); }
};

// A coloured, textured 12 x 12 grid (288 faces) with a face repeating a vertex, a vertex no face
// uses, a selected face and textures.
std::shared_ptr<MeshModel> richModel() {
    auto mesh = mesh_test::gridMesh(12);
    mesh->faces.push_back({{0, 1, 1}, 0});
    Mesh::Vertex unused;
    unused.position = {50, 50, 50};
    mesh->vertices.push_back(unused);
    mesh->faces[4].flags = Mesh::kSelected | 4;
    mesh_test::addTexture(*mesh, [](std::size_t f) { return static_cast<std::int32_t>(f % 2); });
    mesh->hasVertexColors = true;
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    model->setTexture(0, Texture::fromData("page 0"));
    return model;
}

void expectPlainResult(MeshModel& m) {
    const auto mesh = m.mesh();
    EXPECT_TRUE(mesh->texVertices.empty());
    EXPECT_TRUE(mesh->texFaces.empty());
    EXPECT_FALSE(m.hasTexture());
    EXPECT_FALSE(m.hasUV());
    EXPECT_TRUE(mesh->hasVertexColors);
    EXPECT_TRUE(m.hasVertexColors());
    EXPECT_EQ(m.storedFaceCount(), mesh->faces.size());
    EXPECT_EQ(m.storedVertexCount(), mesh->vertices.size());
}

TEST(DecimateMesh, CopiesWhenTheTargetIsNotBelowTheFaceCount) {
    auto source = richModel();
    const std::size_t n = source->mesh()->faces.size();
    for (const std::uint64_t target : {static_cast<std::uint64_t>(n), std::uint64_t{1} << 40}) {
        auto destination = std::make_shared<MeshModel>();
        decimateMesh(*source, *destination, ProgressCallback(), target);
        EXPECT_EQ(destination->mesh()->vertices, source->mesh()->vertices);
        EXPECT_EQ(destination->mesh()->faces, source->mesh()->faces);  // flags, null face kept
        expectPlainResult(*destination);
        EXPECT_EQ(source->mesh()->texFaces.size(), n);  // the source keeps its own
    }
}

TEST(DecimateMesh, InPlaceCopyKeepsTheMesh) {
    // Emptying the destination first would have emptied the source with it.
    auto model = richModel();
    const std::vector<Mesh::Vertex> vertices = model->mesh()->vertices;
    const std::vector<Mesh::Face> faces = model->mesh()->faces;
    decimateMesh(*model, *model, ProgressCallback(), faces.size());
    EXPECT_EQ(model->mesh()->vertices, vertices);
    EXPECT_EQ(model->mesh()->faces, faces);
    expectPlainResult(*model);
}

TEST(DecimateMesh, DecimatesJustBelowTheFaceCount) {
    auto source = richModel();
    const std::size_t n = source->mesh()->faces.size();
    auto destination = std::make_shared<MeshModel>();
    decimateMesh(*source, *destination, ProgressCallback(), n - 1);
    const auto& faces = destination->mesh()->faces;
    EXPECT_EQ(faces.size(), n - 1);  // the null face is gone, which already meets the target
    for (const Mesh::Face& f : faces) {
        EXPECT_EQ(f.flags, 0u);
        EXPECT_NE(f.v[0], f.v[1]);
        EXPECT_NE(f.v[1], f.v[2]);
    }
    EXPECT_EQ(destination->mesh()->vertices.size(), 169u);  // the unused vertex dropped
    expectPlainResult(*destination);
}

TEST(DecimateMesh, DecimatesInPlaceToTheTargetKeepingThePlaneAndItsBorder) {
    auto model = richModel();
    RecordingProgress progress;
    // A slice shorter than any contraction: a report after every one that changes the percentage.
    decimateMesh(*model, *model, progress, 40, 1e-9f);
    const auto mesh = model->mesh();
    EXPECT_LE(mesh->faces.size(), 40u);
    EXPECT_GE(mesh->faces.size(), 30u);
    expectPlainResult(*model);
    EXPECT_EQ(model->undoDepth(), 0u);
    // A flat grid stays flat and its border stays where it was: the signed area the faces
    // enclose is the grid's (zero-cost collapses on a plane may fold faces over each other, which
    // the decimator does not refuse, so the unsigned area may be larger).
    double signedArea = 0;
    for (const Mesh::Face& f : mesh->faces) {
        const auto& p0 = mesh->vertices[f.v[0]].position;
        const auto& p1 = mesh->vertices[f.v[1]].position;
        const auto& p2 = mesh->vertices[f.v[2]].position;
        signedArea += (static_cast<double>(p1.x - p0.x) * (p2.y - p0.y) -
                       static_cast<double>(p1.y - p0.y) * (p2.x - p0.x)) /
                      2;
    }
    EXPECT_NEAR(signedArea, 144.0, 1e-3);
    for (const Mesh::Vertex& v : mesh->vertices) {
        EXPECT_NEAR(v.position.z, 0.0f, 1e-5f);
        EXPECT_GE(v.position.x, -1e-4f);
        EXPECT_LE(v.position.x, 12.0001f);
    }
    ASSERT_FALSE(progress.values.empty());
    for (std::size_t i = 0; i < progress.values.size(); ++i) {
        EXPECT_GE(progress.values[i], 0.0);
        EXPECT_LE(progress.values[i], 99.0);
        EXPECT_EQ(progress.values[i], std::floor(progress.values[i]));
        if (i > 0) {
            EXPECT_NE(progress.values[i], progress.values[i - 1]);
        }
    }
}

// A 12 x 12 grid bent into a gentle dome (so that collapses have a cost and the decimator
// chooses among them), coloured 10 a unit along x (red) and y (green) over a constant blue.
std::shared_ptr<Mesh> colouredDome() {
    auto mesh = mesh_test::gridMesh(12);
    for (Mesh::Vertex& v : mesh->vertices) {
        v.color = {static_cast<std::uint8_t>(40 + 10 * v.position.x),
                   static_cast<std::uint8_t>(40 + 10 * v.position.y), 200};
        const float dx = v.position.x - 6, dy = v.position.y - 6;
        v.position.z = 3 - (dx * dx + dy * dy) / 24;
    }
    mesh->hasVertexColors = true;
    return mesh;
}

// A decimated coloured mesh keeps its colours: every vertex left has about the colour of the
// original vertex nearest to it. A collapse blends the colours of its two ends, so red and green
// may differ by the change over the distance to that vertex plus one grid step; blue is the same
// everywhere and stays.
TEST(DecimateMesh, VerticesKeepTheColoursOfTheNearestOriginals) {
    const std::vector<Mesh::Vertex> before = colouredDome()->vertices;
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "into another model");
        auto source = std::make_shared<MeshModel>();
        source->setMesh(colouredDome());
        auto destination = inPlace ? source : std::make_shared<MeshModel>();
        decimateMesh(*source, *destination, ProgressCallback(), 60);
        const auto mesh = destination->mesh();
        ASSERT_LE(mesh->faces.size(), 60u);
        ASSERT_GE(mesh->vertices.size(), 20u);
        EXPECT_TRUE(mesh->hasVertexColors);
        int wrong = 0;  // only the first few wrong vertices are reported
        for (const Mesh::Vertex& v : mesh->vertices) {
            const Mesh::Vertex* nearest = &before[0];
            double best = 1e30;
            for (const Mesh::Vertex& o : before) {
                const double dx = v.position.x - o.position.x, dy = v.position.y - o.position.y,
                             dz = v.position.z - o.position.z;
                if (dx * dx + dy * dy + dz * dz < best) {
                    best = dx * dx + dy * dy + dz * dz;
                    nearest = &o;
                }
            }
            const double allowed = 1 + 10 * (std::sqrt(best) + 1);
            bool ok = std::abs(int(v.color[2]) - 200) <= 1;
            for (std::size_t c = 0; c < 2; ++c) {
                ok = ok && std::abs(int(v.color[c]) - int(nearest->color[c])) <= allowed;
            }
            if (!ok && ++wrong <= 3) {
                ADD_FAILURE() << "vertex at " << v.position.x << ", " << v.position.y << ": "
                              << int(v.color[0]) << " " << int(v.color[1]) << " " << int(v.color[2])
                              << " against " << int(nearest->color[0]) << " "
                              << int(nearest->color[1]) << " " << int(nearest->color[2]);
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(DecimateMesh, AnAbortLeavesTheDestinationUntouched) {
    auto source = richModel();
    auto destination = richModel();
    const std::vector<Mesh::Face> faces = destination->mesh()->faces;
    EXPECT_THROW(decimateMesh(*source, *destination, AbortingProgress(), 10, 1e-9f), aborted);
    EXPECT_EQ(destination->mesh()->faces, faces);
    EXPECT_TRUE(destination->hasTexture());
}

// A model decimated into a new one: the target at or above the face count leaves nothing to do
// (one face below it does not); the new model keeps the source's colour flag, display colour and
// metadata (a copy), has no texture, and the source is untouched.
TEST(DecimateMesh, ADecimatedModelIsNewAndCarriesWhatTheSourceHad) {
    Mesh sphere;
    decimation_test::bumpySphere(3, 1.0, 0.1, sphere);
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices = sphere.vertices;
    mesh->faces = sphere.faces;
    mesh->hasVertexColors = true;
    MeshModel source;
    source.setMesh(mesh);
    source.setColor(0xFF102030u);
    source.meta()->setValue("model/face_count", "1280");
    const std::uint64_t faces = mesh->faces.size();
    EXPECT_EQ(decimatedModel(source, faces, ProgressCallback()), nullptr);
    EXPECT_EQ(decimatedModel(source, faces + 7, ProgressCallback()), nullptr);
    const auto result = decimatedModel(source, faces - 1, ProgressCallback());
    ASSERT_NE(result, nullptr);
    EXPECT_LE(result->mesh()->faces.size(), faces - 1);
    EXPECT_TRUE(result->mesh()->hasVertexColors);
    EXPECT_EQ(result->color(), 0xFF102030u);
    EXPECT_EQ(result->meta()->value("model/face_count"), "1280");
    EXPECT_NE(result->meta(), source.meta());
    EXPECT_FALSE(result->hasTexture());
    EXPECT_EQ(source.mesh()->faces.size(), faces);
}

// A sphere with round holes decimated to a quarter by us and by CGAL's edge collapse: the holes
// stay holes in both, and our surface lies as close to the original as CGAL's.
TEST(DecimateMesh, ASphereWithHolesDecimatesAsCgalDecimatesIt) {
    if (!mesh_editing_oracle::available() || !decimation_oracle::available()) {
        GTEST_SKIP() << "CGAL (libcgal-dev) was not found at build time";
    }
    Mesh holed;
    mesh_editing_test::holedSphere(4, 1.0, {{{0, 0, 1}, 0.9}, {{1, 0, 0}, 0.85}}, holed);
    auto mesh = std::make_shared<Mesh>();
    mesh_editing_test::usedPart(holed, *mesh);
    const std::uint64_t target = mesh->faces.size() / 4;
    MeshModel source;
    source.setMesh(mesh);
    const auto ours = decimatedModel(source, target, ProgressCallback());
    ASSERT_NE(ours, nullptr);
    Mesh theirs;
    ASSERT_TRUE(decimation_oracle::cgalDecimate(
        *mesh, std::uint32_t(target), decimation_oracle::CgalPolicy::lindstromTurk, theirs));
    EXPECT_LE(ours->mesh()->faces.size(), target);
    EXPECT_EQ(mesh_editing_oracle::cgalBorderCycles(*mesh), 2);
    EXPECT_EQ(mesh_editing_oracle::cgalBorderCycles(*ours->mesh()), 2);
    EXPECT_EQ(mesh_editing_oracle::cgalBorderCycles(theirs), 2);
    const double ourDistance = decimation_oracle::symmetricHausdorff(*ours->mesh(), *mesh, 20000);
    const double theirDistance = decimation_oracle::symmetricHausdorff(theirs, *mesh, 20000);
    EXPECT_LT(ourDistance, 1.5 * theirDistance + 1e-3) << ourDistance << " " << theirDistance;
    const double area = mesh_editing_oracle::cgalArea(*mesh);
    EXPECT_NEAR(mesh_editing_oracle::cgalArea(*ours->mesh()), area, 0.02 * area);
}

// A bumpy height field of (n + 1)^2 vertices over [0, 1]^2, two faces a cell, coloured by height.
std::shared_ptr<Mesh> bumpyTerrain(int n) {
    auto mesh = mesh_test::gridMesh(n);
    for (auto& v : mesh->vertices) {
        const double x = v.position.x / n, y = v.position.y / n;
        const double z = 0.08 * std::sin(9 * x) * std::cos(7 * y) +
                         0.02 * std::sin(41 * x + 3 * y) + (x > 0.6 ? 0.05 : 0.0);
        v.position = {float(x), float(y), float(z)};
        // The low byte, as the colours always were: a double above 255 does not convert to one.
        v.color = {std::uint8_t(static_cast<int>(128 + 1000 * z) & 0xFF), 40, 200};
    }
    return mesh;
}

// Edges of one face in the mesh, and how many of them lie off the outline of [0, 1]^2.
std::pair<std::size_t, std::size_t> borderEdges(const Mesh& mesh) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> count;
    for (const auto& f : mesh.faces) {
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t a = f.v[e], b = f.v[(e + 1) % 3];
            ++count[{std::min(a, b), std::max(a, b)}];
        }
    }
    const auto onOutline = [&](std::uint32_t v) {
        const auto& p = mesh.vertices[v].position;
        // Border vertices are held by constraint planes, not pinned: they move a little.
        return p.x < 0.01f || p.x > 0.99f || p.y < 0.01f || p.y > 0.99f;
    };
    std::size_t border = 0, inside = 0;
    for (const auto& [edge, faces] : count) {
        if (faces == 1) {
            ++border;
            inside += onOutline(edge.first) && onOutline(edge.second) ? 0 : 1;
        }
    }
    return {border, inside};
}

TEST(DecimateMeshInPieces, IsDecimateMeshForAMeshOfOnePiece) {
    const auto mesh = bumpyTerrain(40);  // 3200 faces
    MeshModel source, whole, pieces;
    source.setMesh(mesh);
    decimateMesh(source, whole, ProgressCallback(), 500);
    decimateMeshInPieces(source, pieces, ProgressCallback(), 500, mesh->faces.size());
    EXPECT_EQ(pieces.mesh()->faces, whole.mesh()->faces);
    EXPECT_EQ(pieces.mesh()->vertices, whole.mesh()->vertices);
}

TEST(DecimateMeshInPieces, FitsThePiecesTogetherAsCloseToTheSurfaceAsTheWholeDecimation) {
    // 120,000 faces in pieces of at most 16,000: the target is met, no crack opens along a cut
    // (every border edge lies on the outline, as many as the whole decimation keeps there, give or
    // take), the colours stay, and the surface lies as close to the original as the whole
    // decimation's does; the same bits on one thread and on four.
    const auto mesh = bumpyTerrain(245);
    ASSERT_GT(mesh->faces.size(), 120000u);
    MeshModel source;
    source.setMesh(mesh);
    const std::uint64_t target = 6000;
    MeshModel whole;
    decimateMesh(source, whole, ProgressCallback(), target);
    const int before = omp_get_max_threads();
    std::vector<std::shared_ptr<Mesh>> results;
    for (const int threads : {1, 4}) {
        omp_set_num_threads(threads);
        MeshModel pieces;
        RecordingProgress progress;
        decimateMeshInPieces(source, pieces, progress, target, 16000);
        results.push_back(pieces.mesh());
        ASSERT_FALSE(progress.values.empty());
        EXPECT_EQ(progress.values.front(), 0);
    }
    omp_set_num_threads(before);
    EXPECT_EQ(results[0]->faces, results[1]->faces);
    EXPECT_EQ(results[0]->vertices, results[1]->vertices);
    const Mesh& ours = *results[0];
    EXPECT_LE(ours.faces.size(), target);
    EXPECT_GE(ours.faces.size() + 2, target);
    EXPECT_TRUE(ours.hasVertexColors);
    const auto [border, inside] = borderEdges(ours);
    EXPECT_EQ(inside, 0u);
    const auto [wholeBorder, wholeInside] = borderEdges(*whole.mesh());
    EXPECT_EQ(wholeInside, 0u);
    EXPECT_LT(std::abs(double(border) - double(wholeBorder)), 0.25 * double(wholeBorder));
    const auto oursToSource = surface_distance::meshToMesh(ours, *mesh, 40000);
    const auto wholeToSource = surface_distance::meshToMesh(*whole.mesh(), *mesh, 40000);
    std::printf("in pieces: Hausdorff %.5g, Chamfer %.5g; whole: %.5g, %.5g\n",
                oursToSource.hausdorff, oursToSource.chamfer, wholeToSource.hausdorff,
                wholeToSource.chamfer);
    EXPECT_LE(oursToSource.hausdorff, 1.05 * wholeToSource.hausdorff);
    EXPECT_LE(oursToSource.chamfer, 1.05 * wholeToSource.chamfer);
    for (const auto& v : ours.vertices) {
        ASSERT_EQ(v.color[1], 40);  // blends of equal colours stay the colour
        ASSERT_EQ(v.color[2], 200);
    }
}

// Each piece is decimated to its share of the target, in proportion to its faces, before the
// joined pieces are decimated together: a strip whose one half is flat and the other bumpy keeps
// its detail where the bumps are, up to the bumpy pieces' share (with its slack of a quarter) and
// the faces their cuts hold, and fewer faces on the flat half. Cut into those two halves, the
// bumpy one has half the target. With one face fewer on the bumpy half (its corner), the pieces
// differ: the bumpy half of 39,999 faces is one piece and has half the target, the flat half two
// of 20,000 with a quarter each, where equal shares would give the bumpy piece a third. A piece
// given the whole target, or less than its share, moves the faces between the halves.
TEST(DecimateMeshInPieces, EachPieceKeepsItsShareOfTheTargetAndTheDetailedOneUsesIt) {
    struct Case {
        const char* what;
        bool bumpyLeft;       // the bumps on x < 1 (else on x > 1)
        bool dropCorner;      // one face of the bumpy half's corner removed
        std::uint64_t piece;  // the largest piece
    };
    const Case cases[] = {
        {"two equal halves", false, false, 40000},
        {"a whole half beside two quarters", true, true, 39999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto mesh = mesh_test::gridMesh(200);  // 80,000 faces
        const auto bumpySide = [&](double x) { return c.bumpyLeft ? x < 1 : x > 1; };
        for (auto& v : mesh->vertices) {
            const double x = 2.0 * v.position.x / 200, y = v.position.y / 200;
            const double z = bumpySide(x) ? 0.03 * std::sin(25 * x) * std::cos(23 * y) : 0.0;
            v.position = {float(x), float(y), float(z)};
        }
        const auto centreX = [](const Mesh& m, const Mesh::Face& f) {
            return (m.vertices[f.v[0]].position.x + m.vertices[f.v[1]].position.x +
                    m.vertices[f.v[2]].position.x) /
                   3;
        };
        if (c.dropCorner) {
            const auto corner = std::find_if(mesh->faces.begin(), mesh->faces.end(), [&](auto& f) {
                return centreX(*mesh, f) < 0.01 && mesh->vertices[f.v[0]].position.y < 0.01f;
            });
            ASSERT_NE(corner, mesh->faces.end());
            mesh->faces.erase(corner);
        }
        // The bumpy piece's faces at the cut, which its own decimation holds.
        std::size_t held = 0;
        for (const auto& f : mesh->faces) {
            const bool atCut = mesh->vertices[f.v[0]].position.x == 1.0f ||
                               mesh->vertices[f.v[1]].position.x == 1.0f ||
                               mesh->vertices[f.v[2]].position.x == 1.0f;
            held += bumpySide(centreX(*mesh, f)) && atCut ? 1 : 0;
        }
        MeshModel source;
        source.setMesh(mesh);
        const std::uint64_t target = 4000;
        MeshModel pieces;
        decimateMeshInPieces(source, pieces, ProgressCallback(), target, c.piece);
        const Mesh& ours = *pieces.mesh();
        std::size_t bumpy = 0;
        for (const auto& f : ours.faces) {
            bumpy += bumpySide(centreX(ours, f)) ? 1 : 0;
        }
        const std::size_t flat = ours.faces.size() - bumpy;
        const double share = 0.5 * double(target);
        EXPECT_LE(ours.faces.size(), target);
        EXPECT_GE(ours.faces.size() + 2, target);
        EXPECT_GT(bumpy, 2 * flat) << "the flat half kept the detail";
        EXPECT_GE(double(bumpy), 1.2 * share) << "the bumpy piece had less than its share";
        EXPECT_LE(double(bumpy), 1.25 * share + double(held)) << "the bumpy piece had more";
    }
}

// Decimating a plane beside relief contracts the plane evenly: every contraction there costs
// nothing, and one vertex must not draw them all into a fan (hundreds of edges, each later
// contraction paying for all of them, minutes for a model of 80,000 faces).
TEST(DecimateMesh, APlaneBesideReliefContractsEvenlyIntoNoFan) {
    auto mesh = mesh_test::gridMesh(120);
    for (auto& v : mesh->vertices) {
        const double x = 2.0 * v.position.x / 120, y = v.position.y / 120;
        const double z = x > 1 ? 0.03 * std::sin(25 * x) * std::cos(23 * y) : 0.0;
        v.position = {float(x), float(y), float(z)};
    }
    MeshModel source, out;
    source.setMesh(mesh);
    // Two thirds of the plane's faces go, and none of the relief's (the plane's cost nothing).
    const std::uint64_t target = mesh->faces.size() * 2 / 3;
    decimateMesh(source, out, ProgressCallback(), target);
    const Mesh& m = *out.mesh();
    EXPECT_LE(m.faces.size(), target);
    std::vector<std::size_t> valence(m.vertices.size(), 0);
    for (const auto& f : m.faces) {
        for (const std::uint32_t v : f.v) {
            ++valence[v];
        }
    }
    EXPECT_LE(*std::max_element(valence.begin(), valence.end()), 24u);
}

}  // namespace mesh_decimation_test
}  // namespace orb
