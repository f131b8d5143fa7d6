#include "texture/tex_coords_transfer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "foundation/exceptions.h"
#include "mesh/kernels/testing/decimation_fixtures.h"
#include "texture/triangle_grid.h"

namespace orb {
namespace {

using V3f = vector3<float>;

// Records every reported percentage.
class TexTransferProgress : public ProgressCallback {
  public:
    void setProgress(double percent) const override { values.push_back(percent); }
    mutable std::vector<double> values;
};

// The unit square in the plane z = 0, n cells a side, each split along its rising diagonal.
// With `charts`, faces left of x = 0.5 form chart 0 (page 0, uv = (x, y)) and the others chart 1
// (page 2, uv = (x + 10, y)), so the two charts have their own texture vertices along x = 0.5.
std::shared_ptr<MeshModel> texTransferPlane(int n, bool charts) {
    auto model = std::make_shared<MeshModel>();
    Mesh& mesh = *model->mesh();
    auto at = [n](int i, int j) { return static_cast<uint32_t>(j * (n + 1) + i); };
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            mesh.vertices.push_back(
                {V3f{static_cast<float>(i) / n, static_cast<float>(j) / n, 0}, {}});
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            mesh.faces.push_back({{at(i, j), at(i + 1, j), at(i + 1, j + 1)}});
            mesh.faces.push_back({{at(i, j), at(i + 1, j + 1), at(i, j + 1)}});
        }
    }
    if (!charts) {
        return model;
    }
    std::map<std::pair<uint32_t, int>, uint32_t> texVertex;
    for (const Mesh::Face& f : mesh.faces) {
        float cx = 0;
        for (const uint32_t v : f.v) {
            cx += mesh.vertices[v].position.x / 3;
        }
        const int chart = cx < 0.5f ? 0 : 1;
        Mesh::TexFace tf;
        tf.page = 2 * chart;
        for (int c = 0; c < 3; ++c) {
            const auto key = std::make_pair(f.v[c], chart);
            if (texVertex.count(key) == 0) {
                texVertex[key] = static_cast<uint32_t>(mesh.texVertices.size());
                const V3f& p = mesh.vertices[f.v[c]].position;
                mesh.texVertices.push_back({p.x + 10.0f * chart, p.y});
            }
            tf.t[c] = texVertex[key];
        }
        mesh.texFaces.push_back(tf);
    }
    return model;
}

// Checks that every corner of every target face has the uv of its position in the chart of the
// face's centroid, and the page of that chart.
void texTransferExpectCharts(const Mesh& target) {
    ASSERT_EQ(target.texFaces.size(), target.faces.size());
    for (size_t t = 0; t < target.faces.size(); ++t) {
        float cx = 0;
        for (const uint32_t v : target.faces[t].v) {
            cx += target.vertices[v].position.x / 3;
        }
        const int chart = cx < 0.5f ? 0 : 1;
        EXPECT_EQ(target.texFaces[t].page, 2 * chart) << t;
        for (int c = 0; c < 3; ++c) {
            const V3f& p = target.vertices[target.faces[t].v[c]].position;
            ASSERT_LT(target.texFaces[t].t[c], target.texVertices.size());
            const Mesh::TexVertex& uv = target.texVertices[target.texFaces[t].t[c]];
            EXPECT_NEAR(uv.u, p.x + 10.0f * chart, 2e-5) << t << " " << c;
            EXPECT_NEAR(uv.v, p.y, 2e-5) << t << " " << c;
        }
    }
}

TEST(TransferTexCoords, IdenticalTargetGetsTheSourceCoordinates) {
    const auto source = texTransferPlane(4, true);
    const auto target = texTransferPlane(4, false);
    TexTransferProgress progress;
    transferTexCoords(source, target, progress);
    const Mesh& s = *source->mesh();
    const Mesh& t = *target->mesh();
    texTransferExpectCharts(t);
    // One texture vertex per vertex and chart, exactly as the source has them.
    EXPECT_EQ(t.texVertices.size(), s.texVertices.size());
    for (size_t f = 0; f < t.faces.size(); ++f) {
        EXPECT_EQ(t.texFaces[f].page, s.texFaces[f].page);
        for (int c = 0; c < 3; ++c) {
            const auto& a = t.texVertices[t.texFaces[f].t[c]];
            const auto& b = s.texVertices[s.texFaces[f].t[c]];
            EXPECT_NEAR(a.u, b.u, 1e-6);
            EXPECT_NEAR(a.v, b.v, 1e-6);
        }
    }
    EXPECT_EQ(progress.values, (std::vector<double>{65, 100}));
    EXPECT_TRUE(t.modified);
}

TEST(TransferTexCoords, FineModelTakesTheCoordinatesOfItsDecimatedCopy) {
    const auto source = texTransferPlane(4, true);
    const auto target = texTransferPlane(20, false);
    transferTexCoords(source, target);
    const Mesh& t = *target->mesh();
    texTransferExpectCharts(t);
    // Every vertex gets one texture vertex, the 21 on the seam x = 0.5 one per chart: target
    // faces on either side chose source faces of their own chart for them.
    EXPECT_EQ(t.texVertices.size(), 21u * 21u + 21u);
    // The target's geometry is untouched.
    EXPECT_EQ(t.vertices.size(), 21u * 21u);
    EXPECT_EQ(t.faces.size(), 800u);
}

TEST(TransferTexCoords, CoordinatesComeFromThePlaneOfTheChosenFace) {
    // One source face with uv = (0.1 + 0.5 x, 0.2 + 0.25 y), page 3. The target face's corners:
    // above the face (projection), beside it in its plane (extrapolation) and below it.
    auto source = std::make_shared<MeshModel>();
    Mesh& s = *source->mesh();
    s.vertices = {{V3f{0, 0, 0}, {}}, {V3f{1, 0, 0}, {}}, {V3f{0, 1, 0}, {}}};
    s.faces = {{{0, 1, 2}}};
    s.texVertices = {{0.1f, 0.2f}, {0.6f, 0.2f}, {0.1f, 0.45f}};
    s.texFaces = {{{0, 1, 2}, 3}};
    auto target = std::make_shared<MeshModel>();
    Mesh& t = *target->mesh();
    t.vertices = {{V3f{0.2f, 0.2f, 5}, {}}, {V3f{2, 0, 0}, {}}, {V3f{0, -1, -3}, {}}};
    t.faces = {{{0, 1, 2}}};
    t.texVertices = {{9, 9}};  // replaced
    transferTexCoords(source, target);
    ASSERT_EQ(t.texFaces.size(), 1u);
    EXPECT_EQ(t.texFaces[0].page, 3);
    ASSERT_EQ(t.texVertices.size(), 3u);
    const float expected[3][2] = {{0.2f, 0.25f}, {1.1f, 0.2f}, {0.1f, -0.05f}};
    for (int c = 0; c < 3; ++c) {
        const auto& uv = t.texVertices[t.texFaces[0].t[c]];
        EXPECT_NEAR(uv.u, expected[c][0], 1e-6) << c;
        EXPECT_NEAR(uv.v, expected[c][1], 1e-6) << c;
    }
}

TEST(TransferTexCoords, SharedVertexSplitsOnlyWhereChosenFacesDiffer) {
    // Two source faces of one chart (uv = position) side by side; a target of two faces sharing
    // the edge (0,0)-(1,1): one target vertex beside each source face, the shared ones on the
    // shared edge, chosen identically from both sides.
    auto source = std::make_shared<MeshModel>();
    Mesh& s = *source->mesh();
    s.vertices = {{V3f{0, 0, 0}, {}}, {V3f{1, 0, 0}, {}}, {V3f{1, 1, 0}, {}}, {V3f{0, 1, 0}, {}}};
    s.faces = {{{0, 1, 2}}, {{0, 2, 3}}};
    s.texVertices = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    s.texFaces = {{{0, 1, 2}, 0}, {{0, 2, 3}, 0}};
    auto target = std::make_shared<MeshModel>();
    Mesh& t = *target->mesh();
    t.vertices = {{V3f{0, 0, 0}, {}}, {V3f{1, 0, 0}, {}}, {V3f{1, 1, 0}, {}}, {V3f{0, 1, 0}, {}}};
    t.faces = {{{0, 1, 2}}, {{0, 2, 3}}};
    transferTexCoords(source, target);
    EXPECT_EQ(t.texVertices.size(), 4u);
    EXPECT_EQ(t.texFaces[0].t[0], t.texFaces[1].t[0]);
    EXPECT_EQ(t.texFaces[0].t[2], t.texFaces[1].t[1]);

    // Now the two source faces are separate charts (no shared texture vertex): the shared target
    // vertices get one texture vertex per chart.
    s.texVertices = {{0, 0}, {1, 0}, {1, 1}, {5, 5}, {6, 6}, {5, 6}};
    s.texFaces = {{{0, 1, 2}, 0}, {{3, 4, 5}, 0}};
    transferTexCoords(source, target);
    EXPECT_EQ(t.texVertices.size(), 6u);
    EXPECT_NE(t.texFaces[0].t[0], t.texFaces[1].t[0]);
    EXPECT_NE(t.texFaces[0].t[2], t.texFaces[1].t[1]);
    const auto& corner = t.texVertices[t.texFaces[1].t[1]];  // (1, 1) in the second chart
    EXPECT_NEAR(corner.u, 6, 1e-6);
    EXPECT_NEAR(corner.v, 6, 1e-6);
}

TEST(TransferTexCoords, CornersStayWithinTwoTextureRingsOfTheNearestFace) {
    // A chain of source faces f_k = (A_k, A_k+1, B_k), A_k = (k, 0, 0), B_k = (k + 0.5, 1, 0),
    // each sharing one texture vertex with the next: faces 0, 1 and 2 lie within two texture
    // rings of face 0, face 3 does not. uv = position, except B_3's (so face 3 would show).
    // Face 0 has page 2, the others page 0.
    auto source = std::make_shared<MeshModel>();
    Mesh& s = *source->mesh();
    for (int k = 0; k <= 4; ++k) {
        s.vertices.push_back({V3f{static_cast<float>(k), 0, 0}, {}});
        s.texVertices.push_back({static_cast<float>(k), 0});
    }
    for (int k = 0; k < 4; ++k) {
        s.vertices.push_back({V3f{k + 0.5f, 1, 0}, {}});
        s.texVertices.push_back({k + 0.5f, 1});
        const auto a = static_cast<uint32_t>(k);
        const auto b = static_cast<uint32_t>(5 + k);
        s.faces.push_back({{a, a + 1, b}});
        s.texFaces.push_back({{a, a + 1, b}, k == 0 ? 2 : 0});
    }
    s.texVertices[8] = {100, 100};
    // The target face's centroid (0.17, 0.17) lies on face 0; its third corner lies on face 3,
    // out of reach, so it takes face 2 (the nearest candidate) and extrapolates there.
    auto target = std::make_shared<MeshModel>();
    Mesh& t = *target->mesh();
    t.vertices = {{V3f{-1.5f, 0.1f, 0}, {}}, {V3f{-1.5f, 0.2f, 0}, {}}, {V3f{3.5f, 0.2f, 0}, {}}};
    t.faces = {{{0, 1, 2}}};
    transferTexCoords(source, target);
    EXPECT_EQ(t.texFaces[0].page, 2);
    for (int c = 0; c < 3; ++c) {
        const V3f& p = t.vertices[static_cast<size_t>(c)].position;
        const auto& uv = t.texVertices[t.texFaces[0].t[c]];
        EXPECT_NEAR(uv.u, p.x, 1e-5) << c;
        EXPECT_NEAR(uv.v, p.y, 1e-5) << c;
    }
    // Just inside the reach: with the centroid on face 1, face 3 is a candidate and wins.
    t.vertices[0].position = V3f{1.2f, 0.1f, 0};
    t.vertices[1].position = V3f{0.6f, 0.2f, 0};
    transferTexCoords(source, target);
    EXPECT_EQ(t.texFaces[0].page, 0);
    const auto& far = t.texVertices[t.texFaces[0].t[2]];
    EXPECT_GT(far.u, 10);
}

TEST(TransferTexCoords, BumpySphereTakesTheCoordinatesOfItsDecimatedCopy) {
    // A bumpy sphere of 5120 faces and its quadric-decimated copy of 400 faces, parametrised as
    // one chart with uv = (x, y) and page 1 on the upper half (z > 0), 0 below.
    auto target = std::make_shared<MeshModel>();
    decimation_test::bumpySphere(4, 1.0, 0.1, *target->mesh());
    auto source = std::make_shared<MeshModel>();
    Mesh& s = *source->mesh();
    (void)decimation_test::drive(*target->mesh(), 400, 0, s);  // the copy is checked below
    ASSERT_GT(s.faces.size(), 300u);
    ASSERT_LE(s.faces.size(), 400u);
    for (const auto& v : s.vertices) {
        s.texVertices.push_back({v.position.x, v.position.y});
    }
    std::vector<GridTriangle> sourceFaces;
    for (const auto& f : s.faces) {
        const V3f& a = s.vertices[f.v[0]].position;
        const V3f& b = s.vertices[f.v[1]].position;
        const V3f& c = s.vertices[f.v[2]].position;
        s.texFaces.push_back({f.v, (a.z + b.z + c.z) > 0 ? 1 : 0});
        sourceFaces.emplace_back(a, b, c);
    }
    transferTexCoords(source, target);

    const Mesh& t = *target->mesh();
    ASSERT_EQ(t.texFaces.size(), t.faces.size());
    EXPECT_GE(t.texVertices.size(), t.vertices.size());
    double worst = 0;
    for (size_t i = 0; i < t.faces.size(); ++i) {
        // The source face nearest the centroid, by brute force, gives the page ...
        V3f centroid{0, 0, 0};
        for (const uint32_t v : t.faces[i].v) {
            centroid += t.vertices[v].position;
        }
        centroid = centroid / 3.0f;
        const vector3<double> c{centroid.x, centroid.y, centroid.z};
        size_t nearest = 0;
        for (size_t f = 1; f < sourceFaces.size(); ++f) {
            if (sourceFaces[f].distance2(c) < sourceFaces[nearest].distance2(c)) {
                nearest = f;
            }
        }
        EXPECT_EQ(t.texFaces[i].page, s.texFaces[nearest].page) << i;
        // ... and bounds each corner's error: uv is (x, y) of the corner's projection onto the
        // plane of a face no farther from it than that nearest face.
        for (int k = 0; k < 3; ++k) {
            const V3f& p = t.vertices[t.faces[i].v[k]].position;
            const auto& uv = t.texVertices[t.texFaces[i].t[k]];
            const double error = std::hypot(uv.u - p.x, uv.v - p.y);
            const double bound =
                std::sqrt(sourceFaces[nearest].distance2(vector3<double>{p.x, p.y, p.z}));
            EXPECT_LE(error, bound + 1e-5) << i << " " << k;
            worst = std::max(worst, error);
        }
    }
    EXPECT_LT(worst, 0.1);  // the copy stays within a tenth of the radius of the surface
}

TEST(TransferTexCoords, TargetWithoutFacesEndsEmpty) {
    const auto source = texTransferPlane(2, true);
    auto target = std::make_shared<MeshModel>();
    Mesh& t = *target->mesh();
    t.vertices = {{V3f{0, 0, 0}, {}}};
    t.texVertices = {{1, 1}};
    TexTransferProgress progress;
    transferTexCoords(source, target, progress);
    EXPECT_TRUE(t.texFaces.empty());
    EXPECT_TRUE(t.texVertices.empty());
    EXPECT_EQ(progress.values, (std::vector<double>{65, 100}));
}

TEST(TransferTexCoords, RefusesSourceWithoutCoordinates) {
    struct Case {
        const char* name;
        bool dropTexFace;
        bool badIndex;
        bool noFaces;
    };
    const Case cases[] = {{"texture face missing", true, false, false},
                          {"index past the coordinates", false, true, false},
                          {"no faces", false, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = texTransferPlane(2, true);
        Mesh& s = *source->mesh();
        if (c.dropTexFace) {
            s.texFaces.pop_back();
        }
        if (c.badIndex) {
            s.texFaces[3].t[1] = static_cast<uint32_t>(s.texVertices.size());
        }
        if (c.noFaces) {
            s.faces.clear();
            s.texFaces.clear();
        }
        const auto target = texTransferPlane(2, true);
        const std::vector<Mesh::TexFace> before = target->mesh()->texFaces;
        try {
            transferTexCoords(source, target);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Missing uv coordinates");
        }
        EXPECT_EQ(target->mesh()->texFaces, before);
    }
    EXPECT_THROW(transferTexCoords(nullptr, texTransferPlane(1, false)), null_model);
}

TEST(TransferTexCoords, ModelAsItsOwnSourceKeepsItsCoordinates) {
    const auto model = texTransferPlane(4, true);
    transferTexCoords(model, model);
    texTransferExpectCharts(*model->mesh());
}

}  // namespace
}  // namespace orb
