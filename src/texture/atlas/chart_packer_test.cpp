#include "texture/atlas/chart_packer.h"

#include "document/components/mesh.h"
#include "foundation/testing/log_capture.h"
#include "mesh/kernels/testing/render_test_data.h"
#include "texture/atlas/chart_flattening.h"
#include "texture/atlas/testing/chart_fixtures.h"
#include "texture/atlas/testing/shapes.h"
#include "texture/atlas/testing/uv_checks.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

namespace orb::geom {
namespace chart_packer_test {

// Records every progress report; cancels once `cancelAfter` charts were processed (never when -1).
class RecordingLogger : public ProgressLogger {
  public:
    void progress(int percent) override { reports.push_back(percent); }
    bool isCancelled() override { return cancelAfter >= 0 && ++asked > cancelAfter; }
    std::vector<int> reports;
    int cancelAfter = -1;
    int asked = 0;
};

ChartPtr share(Chart chart) {
    return std::make_shared<Chart>(std::move(chart));
}

// A packer that prints nothing, over `pages` pages, holding `chart`.
ChartPacker quietPacker(std::uint64_t pages, Chart chart) {
    ChartPacker packer;
    packer.verbose = false;
    packer.pageCount = pages;
    EXPECT_TRUE(packer.addCharts(share(std::move(chart))));
    return packer;
}

TEST(ChartPacker, AcceptsChartsByTheirTopology) {
    struct Case {
        const char* name;
        Chart chart;
        bool accepted, acceptedWithAnnuli;
        std::uint64_t maxFaces = 18;
    };
    const Case cases[] = {
        {"three faces of a closed tetrahedron",
         testing::makeChart({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                            {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}}),
         true, true},
        {"closed tetrahedron", testing::makeTetrahedron(), false, false},
        {"disc of 18 faces", testing::makeGrid(3, 3), true, true},
        {"disc of 18 faces, limit 17", testing::makeGrid(3, 3), false, false, 17},
        {"disc of 20 faces", testing::makeGrid(5, 2), false, false},
        {"annulus", testing::makeSquareAnnulus(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartPacker packer, probe;
        packer.maxChartFaces = c.maxFaces;
        ASSERT_TRUE(probe.addCharts(share(c.chart)));
        ASSERT_EQ(probe.pending.size(), 1u);
        packer.rejectAnnuli = 1;
        EXPECT_EQ(packer.acceptChart(probe.pending.front()), c.accepted);
        packer.rejectAnnuli = 0;
        EXPECT_EQ(packer.acceptChart(probe.pending.front()), c.acceptedWithAnnuli);
    }
}

TEST(ChartPacker, ChartWithBadIndicesIsRefusedAndFailsTheAtlas) {
    const std::array<std::uint32_t, 3> bad[] = {{0, 1, 1}, {0, 1, 9}};  // 9 vertices
    for (const auto& face : bad) {
        Chart chart = testing::makeGrid(2, 2);
        chart.faces[5].v[0] = face[0], chart.faces[5].v[1] = face[1], chart.faces[5].v[2] = face[2];
        const ChartPtr shared = share(chart);
        ChartPacker packer;
        EXPECT_FALSE(packer.addCharts(shared));
        EXPECT_EQ(packer.refusedFaces, 8u);
        EXPECT_TRUE(packer.pending.empty());
        // The chart is left as it was: no face reordered, no vertex appended.
        EXPECT_EQ(shared->vertices.size(), chart.vertices.size());
        EXPECT_EQ(shared->faces[0].source, 0);
        EXPECT_EQ(shared->faces[5].v[2], face[2]);
        // A good chart alongside does not hide the loss.
        ASSERT_TRUE(packer.addCharts(share(testing::makeGrid(2, 2))));
        EXPECT_FALSE(packer.buildAtlas());
    }
}

TEST(ChartPacker, UnflattenableChartsStillGetUsableCoordinates) {
    // With no flattening method nothing flattens and the regions end as single faces: each is laid
    // out with its own edge lengths instead of collapsing to (0, 0).
    ChartPacker packer;
    packer.method = None;
    packer.verbose = false;
    ASSERT_TRUE(packer.addCharts(share(testing::makeCube(1))));
    ASSERT_TRUE(packer.buildAtlas());
    EXPECT_EQ(packer.doneFaces, 12u);
    EXPECT_EQ(packer.finished.size(), 12u);
    for (const ChartPtr& chart : packer.finished) {
        ASSERT_EQ(chart->faces.size(), 1u);
        const testing::Stretch s = testing::faceStretch(*chart, chart->faces[0]);
        EXPECT_NEAR(s.largest / s.smallest, 1.0, 1e-4);
    }
    const testing::Overlap overlap = testing::pageOverlap(packer.finished, 0, 512);
    EXPECT_EQ(overlap.between, 0u);
    EXPECT_GT(overlap.covered, 0u);
}

TEST(ChartPacker, ChartsTooLargeForAPageAreSplit) {
    // A flat 4 x 4 grid of area 16: over one page the automatic scale 1 / sqrt(32) makes it 0.71
    // wide, within 0.8; over two pages the scale 1 / 4 makes it 1.0 wide, and it is split.
    for (std::uint64_t pages : {1u, 2u}) {
        ChartPacker packer = quietPacker(pages, testing::makeGrid(4, 4));
        ASSERT_TRUE(packer.buildAtlas());
        EXPECT_EQ(packer.finished.size() == 1, pages == 1) << pages;
        EXPECT_EQ(packer.doneFaces, 32u);
    }
}

TEST(ChartPacker, WithoutChecksAFlattenedChartIsFinishedWhole) {
    // A scaling limit below 1 refuses every checked chart of more than ten faces.
    for (std::int32_t check : {1, 0}) {
        RecordingLogger logger;
        ChartPacker packer;
        packer.verbose = false;
        packer.logger = &logger;
        packer.checkCharts = check;
        packer.maxScaling = 0.5;
        ASSERT_TRUE(packer.addCharts(share(testing::makeGrid(3, 3))));
        ASSERT_TRUE(packer.buildAtlas());
        EXPECT_EQ(packer.finished.size() == 1, check == 0) << check;
        ASSERT_FALSE(logger.reports.empty());
        EXPECT_EQ(logger.reports.front(), 0);
        EXPECT_EQ(logger.reports.back(), 100);
        EXPECT_TRUE(std::is_sorted(logger.reports.begin(), logger.reports.end()));
    }
}

TEST(ChartPacker, PositionThatIsNotANumberFailsTheAtlas) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), INFINITY}) {
        Chart chart = testing::makeGrid(6, 6);
        chart.vertices[24].y = bad;
        ChartPacker packer = quietPacker(1, chart);
        EXPECT_FALSE(packer.buildAtlas());
        EXPECT_TRUE(packer.pending.empty());
    }
}

TEST(ChartPacker, ParameterizedChartIsPackedAsItIs) {
    Chart chart = testing::makeGrid(2, 2);
    for (ChartVertex& v : chart.vertices) {
        v.u = v.x, v.v = v.y;
    }
    chart.parameterized = chart.fixedOrientation = true;
    const ChartPtr shared = share(chart);
    RecordingLogger logger;
    ChartPacker packer;
    packer.logger = &logger;
    packer.verbose = false;
    ASSERT_TRUE(packer.addCharts(shared));
    EXPECT_EQ(packer.doneFaces, 8u);
    ASSERT_TRUE(packer.buildAtlas());
    EXPECT_EQ(logger.reports, std::vector<int>{0});
    // Only moved and scaled: the grid stays a square grid.
    EXPECT_EQ(shared->faces[0].source, 0);
    const float step = shared->vertices[1].u - shared->vertices[0].u;
    EXPECT_GT(step, 0.0f);
    EXPECT_NEAR(shared->vertices[3].v - shared->vertices[0].v, step, 1e-6);
}

TEST(ChartPacker, CancellationStopsAfterTheFirstChart) {
    RecordingLogger logger;
    logger.cancelAfter = 0;
    ChartPacker packer;
    packer.logger = &logger;
    ASSERT_TRUE(packer.addCharts(share(testing::makeGrid(2, 2))));
    ASSERT_TRUE(packer.addCharts(share(testing::makeGrid(3, 1))));
    EXPECT_FALSE(packer.buildAtlas());
    EXPECT_EQ(packer.pending.size(), 1u);
    EXPECT_EQ(packer.finished.size(), 1u);
}

TEST(ChartPacker, NothingToPackFailsAfterItsLine) {
    orb::testing::LogCapture log;
    ChartPacker packer;
    ASSERT_TRUE(packer.addCharts(share(Chart())));
    EXPECT_FALSE(packer.buildAtlas());
    EXPECT_EQ(log.out(), "Packing 0 charts...\n");
}

TEST(ChartPacker, RefusesZeroPagesBeforeAnyWork) {
    for (std::uint64_t pages : {1u, 0u}) {
        ChartPacker packer = quietPacker(pages, testing::makeGrid(2, 2));
        EXPECT_EQ(packer.buildAtlas(), pages == 1);
        EXPECT_EQ(packer.pending.empty(), pages == 1);
    }
}

// The atlas of a whole shape: each model face once, inside its page, charts apart, the
// area-weighted mean of the faces' stretch ratios (1 for a similarity) within `meanShape`, none
// above `worstShape`, and at most 1 % of the faces above 2.
void checkAtlas(const Chart& shape, std::int32_t method, std::uint64_t pages, double meanShape,
                double worstShape) {
    ChartPacker packer;
    packer.method = method;
    packer.pageCount = pages;
    packer.verbose = false;
    ASSERT_TRUE(packer.addCharts(share(shape)));
    ASSERT_TRUE(packer.buildAtlas());
    EXPECT_EQ(packer.doneFaces, shape.faces.size());
    std::set<std::int32_t> sources;
    double weighted = 0.0, area = 0.0, worst = 0.0;
    std::size_t stretched = 0;
    for (const ChartPtr& chart : packer.finished) {
        ASSERT_GE(chart->page, 0);
        ASSERT_LT(chart->page, std::int32_t(pages));
        for (const ChartFace& face : chart->faces) {
            EXPECT_TRUE(sources.insert(face.source).second);
            for (std::uint32_t v : face.v) {
                const ChartVertex& vertex = chart->vertices[v];
                EXPECT_TRUE(vertex.u >= 0.0f && vertex.u <= 1.0f && vertex.v >= 0.0f &&
                            vertex.v <= 1.0f);
            }
            const double a = faceArea(*chart, face);
            if (a > 0.0) {  // a face without area has no shape to keep
                const testing::Stretch s = testing::faceStretch(*chart, face);
                weighted += a * s.largest / s.smallest;
                worst = std::max(worst, s.largest / s.smallest);
                stretched += s.largest > 2.0 * s.smallest ? 1 : 0;
                area += a;
            }
        }
    }
    EXPECT_EQ(sources.size(), shape.faces.size());
    EXPECT_LT(weighted / area, meanShape);
    EXPECT_LT(worst, worstShape);
    EXPECT_LE(double(stretched), 0.01 * double(shape.faces.size()));
    for (std::int32_t page = 0; page < std::int32_t(pages); ++page) {
        const testing::Overlap overlap = testing::pageOverlap(packer.finished, page, 1024);
        EXPECT_EQ(overlap.between, 0u);
        EXPECT_LE(double(overlap.within), 0.005 * double(overlap.covered));
        EXPECT_GT(overlap.covered, 0u);
    }
}

// A gently curved 8 x 8 grid in which one vertex sits on its neighbour: the faces between them
// have no area.
Chart collapsedGrid() {
    Chart chart = testing::makeGrid(8, 8);
    for (ChartVertex& v : chart.vertices) {
        v.z = 0.05f * (v.x - 4.0f) * (v.x - 4.0f);
    }
    chart.vertices[40] = chart.vertices[41];
    return chart;
}

TEST(ChartPacker, AtlasOfSmallShapes) {
    struct Case {
        const char* name;
        Chart shape;
        std::uint64_t pages;
        double meanShape, worstShape;
    };
    const Case cases[] = {
        {"sphere", testing::makeSphere(12, 24), 1, 1.15, 1.5},
        {"cylinder", testing::makeCylinder(24, 6, 3.0f), 1, 1.15, 1.01},
        {"cube", testing::makeCube(3), 2, 1.01, 1.01},
        {"grid with collapsed faces", collapsedGrid(), 1, 1.2, 1.1},
    };
    for (const Case& c : cases) {
        for (std::int32_t method : {LSCM, ABF, LinearABF}) {
            SCOPED_TRACE(std::string(c.name) + " method " + std::to_string(method));
            checkAtlas(c.shape, method, c.pages, c.meanShape, c.worstShape);
        }
    }
}

TEST(ChartPacker, AtlasOfTheBunny) {
    std::string path;
    const std::shared_ptr<Mesh> bunny = render_test::loadBunny(path);
    if (!bunny) {
        GTEST_SKIP() << "test mesh missing: " << path << " (scripts/fetch-testdata)";
    }
    Chart chart;
    for (const Mesh::Vertex& v : bunny->vertices) {
        chart.vertices.push_back({v.position.x, v.position.y, v.position.z, 0.0f, 0.0f});
    }
    for (std::size_t f = 0; f < bunny->faces.size(); ++f) {
        ChartFace face;
        face.source = std::int32_t(f);
        for (int k = 0; k < 3; ++k) {
            face.v[k] = bunny->faces[f].v[k];
        }
        chart.faces.push_back(face);
    }
    // The scan has holes and thin parts: charts are cut until each flattens and passes its check.
    for (std::int32_t method : {LSCM, ABF, LinearABF}) {
        SCOPED_TRACE("method " + std::to_string(method));
        checkAtlas(chart, method, 2, 1.1, 20.0);
    }
}

// A bumpy sphere cut into charts over several generations of the queue: the same charts and
// texture coordinates, bit for bit, on one thread and on four, though each generation's charts
// are worked on at once. Closed and larger than the chart limit, it is cut before any flattening;
// with one face taken out it is a disc that is flattened whole, fails its check and is cut again
// and again, the clusterings of its large charts worked out ahead by the idle threads. Flattened
// by angles, the finer one's large charts are factorised supernodally, its parts in the order
// kept from the first flattening.
TEST(ChartPacker, SameAtlasOnAnyNumberOfThreads) {
    const auto bumpySphere = [](int rings, int segments) {
        Chart sphere = testing::makeSphere(rings, segments);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> bump(0.97f, 1.03f);
        for (ChartVertex& v : sphere.vertices) {
            const float r = bump(random);
            v.x *= r, v.y *= r, v.z *= r;
        }
        return sphere;
    };
    const Chart sphere = bumpySphere(40, 80), fine = bumpySphere(70, 140);
    Chart opened = sphere, openedFine = fine;
    opened.faces.erase(opened.faces.begin() + 1000);
    openedFine.faces.erase(openedFine.faces.begin() + 3000);
    struct Case {
        const char* name;
        const Chart& shape;
        std::uint64_t maxChartFaces;
        std::int32_t method;
    };
    const Case kCases[] = {{"closed", sphere, 400, LSCM},
                           {"opened", opened, 100000, LSCM},
                           {"opened finer, by angles", openedFine, 100000, ABF}};
    for (const Case& shapeCase : kCases) {
        SCOPED_TRACE(shapeCase.name);
        const int before = omp_get_max_threads();
        std::vector<ChartList> atlases;
        for (int threads : {1, 4}) {
            omp_set_num_threads(threads);
            ChartPacker packer;
            packer.verbose = false;
            packer.maxChartFaces = shapeCase.maxChartFaces;
            packer.method = shapeCase.method;
            ASSERT_TRUE(packer.addCharts(share(shapeCase.shape)));
            ASSERT_TRUE(packer.buildAtlas());
            atlases.push_back(packer.finished);
        }
        omp_set_num_threads(before);
        ASSERT_GT(atlases[0].size(), 2u);
        ASSERT_EQ(atlases[0].size(), atlases[1].size());
        for (std::size_t c = 0; c < atlases[0].size(); ++c) {
            const Chart &a = *atlases[0][c], &b = *atlases[1][c];
            ASSERT_EQ(a.faces.size(), b.faces.size()) << "chart " << c;
            EXPECT_EQ(a.page, b.page);
            for (std::size_t f = 0; f < a.faces.size(); ++f) {
                ASSERT_EQ(a.faces[f].source, b.faces[f].source);
            }
            for (std::size_t v = 0; v < a.vertices.size(); ++v) {
                ASSERT_EQ(a.vertices[v].u, b.vertices[v].u) << "chart " << c << " vertex " << v;
                ASSERT_EQ(a.vertices[v].v, b.vertices[v].v) << "chart " << c << " vertex " << v;
            }
        }
    }
}

// Cancelled part way through the cutting of the bumpy sphere: charts are worked on as soon as
// they exist, but they are taken in queue order, so on one thread and on four the same progress
// reports come before the stop and the same charts are finished and left pending, in the same
// order. Asked once per chart taken, the logger cancels at the 1st, 7th and 30th.
TEST(ChartPacker, CancellationLeavesTheSameChartsOnAnyNumberOfThreads) {
    Chart shape = testing::makeSphere(40, 80);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> bump(0.97f, 1.03f);
    for (ChartVertex& v : shape.vertices) {
        const float r = bump(random);
        v.x *= r, v.y *= r, v.z *= r;
    }
    const int before = omp_get_max_threads();
    for (int cancelAfter : {0, 6, 29}) {
        SCOPED_TRACE("cancelled after " + std::to_string(cancelAfter) + " charts");
        struct Left {
            std::vector<int> reports;
            std::vector<std::vector<std::int32_t>> finished, pending;
        };
        std::vector<Left> runs;
        for (int threads : {1, 4}) {
            omp_set_num_threads(threads);
            RecordingLogger logger;
            logger.cancelAfter = cancelAfter;
            ChartPacker packer;
            packer.verbose = false;
            packer.maxChartFaces = 400;
            packer.logger = &logger;
            ASSERT_TRUE(packer.addCharts(share(shape)));
            EXPECT_FALSE(packer.buildAtlas());
            Left left;
            left.reports = logger.reports;
            for (const auto& [list, out] :
                 {std::pair{std::vector<ChartPtr>(packer.finished.begin(), packer.finished.end()),
                            &left.finished},
                  std::pair{std::vector<ChartPtr>(packer.pending.begin(), packer.pending.end()),
                            &left.pending}}) {
                for (const ChartPtr& chart : list) {
                    out->emplace_back();
                    for (const ChartFace& face : chart->faces) {
                        out->back().push_back(face.source);
                    }
                }
            }
            runs.push_back(std::move(left));
        }
        EXPECT_EQ(runs[0].reports.size(), std::size_t(cancelAfter + 1));  // 0 and one per chart
        EXPECT_FALSE(runs[0].pending.empty());
        EXPECT_EQ(runs[0].reports, runs[1].reports);
        EXPECT_EQ(runs[0].finished, runs[1].finished);
        EXPECT_EQ(runs[0].pending, runs[1].pending);
    }
    omp_set_num_threads(before);
}

}  // namespace chart_packer_test
}  // namespace orb::geom
