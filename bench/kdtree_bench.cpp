// The point kd-tree (leaf size 16, depth limit 64) beside nanoflann's single-index kd-tree on the
// same cloud: building the tree, and the 16 nearest neighbours of a fixed set of query points
// (cloud points, as the elevation code's spacing estimate asks). Both run on one thread.
// nanoflann reads the coordinates by address (a pointer to the point's three floats), not through
// vector3's bounds-checking operator[], and runs at several leaf sizes: the one with the fastest
// query is its figure, and its build at that leaf size is compared with ours. The cloud is a noisy
// terrain surface of --points=N points (default 200000, small enough for CI; the dense-cloud figure
// is --points=10000000); --queries=M sets the query count (default 100000). Results agree when the
// sorted squared distances of every query's neighbours are equal (indices may differ between points
// at equal distances).

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mesh/kernels/kd_tree.h"

#if __has_include(<nanoflann.hpp>)
#include <nanoflann.hpp>
#define ORB_BENCH_NANOFLANN 1
#endif

namespace orb {

namespace {

constexpr std::size_t kLeafSize = 16;
// nanoflann's leaf sizes tried (its default is 10).
constexpr std::size_t kPeerLeafSizes[] = {4, 8, 10, 16, 32, 64};
constexpr int kMaxDepth = 64;
constexpr std::size_t kNeighbours = 16;

std::size_t gPoints = 200000;
std::size_t gQueries = 100000;

using Cloud = std::vector<vector3<float>>;

// A terrain-like dense cloud: x and y uniform over a square of side sqrt(n) (about one point per
// unit), z a smooth surface plus noise.
const Cloud& cloud() {
    static const Cloud points = [] {
        Cloud p(gPoints);
        std::mt19937 rng(42);
        const float side = std::sqrt(float(gPoints));
        std::uniform_real_distribution<float> u(0, side);
        std::normal_distribution<float> noise(0, 0.05f);
        for (auto& q : p) {
            q.x = u(rng);
            q.y = u(rng);
            q.z = 5 * std::sin(q.x * 0.05f) * std::cos(q.y * 0.03f) + noise(rng);
        }
        return p;
    }();
    return points;
}

// Every (n / m)-th point of the cloud.
const Cloud& queries() {
    static const Cloud q = [] {
        const Cloud& p = cloud();
        const std::size_t m = std::min(gQueries, p.size());
        Cloud out;
        for (std::size_t i = 0; i < m; ++i) {
            out.push_back(p[i * (p.size() / m)]);
        }
        return out;
    }();
    return q;
}

const KdTree& oursTree() {
    static const std::unique_ptr<KdTree> tree = [] {
        auto t = std::make_unique<KdTree>();
        if (!t->build(cloud(), kLeafSize, kMaxDepth)) {
            std::abort();
        }
        return t;
    }();
    return *tree;
}

void oursBuild(benchmark::State& state) {
    KdTree tree;
    bench::timeCalls(state, [&] {
        const bool built = tree.build(cloud(), kLeafSize, kMaxDepth);
        benchmark::DoNotOptimize(built);
    });
    state.counters["points"] = double(cloud().size());
}

void oursKnn(benchmark::State& state) {
    const KdTree& tree = oursTree();
    std::vector<KdTree::Neighbour> result;
    bench::timeCalls(state, [&] {
        float sum = 0;
        for (const auto& q : queries()) {
            tree.nearestNeighbours(cloud(), q, result, kNeighbours);
            sum += result.front().first;
        }
        benchmark::DoNotOptimize(sum);
    });
    state.counters["queries"] = double(queries().size());
}

#ifdef ORB_BENCH_NANOFLANN
// Ascending squared distances of our result.
std::vector<float> oursDistances(const KdTree& tree, const vector3<float>& q) {
    std::vector<KdTree::Neighbour> r;
    tree.nearestNeighbours(cloud(), q, r, kNeighbours);
    std::vector<float> d;
    for (const auto& n : r) {
        d.push_back(n.first);
    }
    std::sort(d.begin(), d.end());
    return d;
}

static_assert(sizeof(vector3<float>) == 3 * sizeof(float), "points are three packed floats");

struct NanoCloud {
    const Cloud& points;
    std::size_t kdtree_get_point_count() const { return points.size(); }
    // By address, as nanoflann's own examples read a packed array.
    float kdtree_get_pt(std::size_t i, std::size_t dim) const { return (&points[i].x)[dim]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const {
        return false;
    }
};
using NanoTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, NanoCloud>,
                                                     NanoCloud, 3, std::uint32_t>;

const NanoCloud& nanoCloud() {
    static const NanoCloud c{cloud()};
    return c;
}

const NanoTree& nanoTree(std::size_t leafSize = kLeafSize) {
    static std::map<std::size_t, std::unique_ptr<NanoTree>> trees;
    std::unique_ptr<NanoTree>& tree = trees[leafSize];
    if (!tree) {
        tree = std::make_unique<NanoTree>(3, nanoCloud(),
                                          nanoflann::KDTreeSingleIndexAdaptorParams(leafSize));
    }
    return *tree;
}

std::vector<float> nanoDistances(const vector3<float>& q) {
    std::vector<std::uint32_t> index(kNeighbours);
    std::vector<float> d(kNeighbours);
    const float query[3] = {q.x, q.y, q.z};
    d.resize(nanoTree().knnSearch(query, kNeighbours, index.data(), d.data()));
    std::sort(d.begin(), d.end());
    return d;
}

// state.range(0): nanoflann's leaf size.
void nanoBuild(benchmark::State& state) {
    NanoTree tree(3, nanoCloud(),
                  nanoflann::KDTreeSingleIndexAdaptorParams(
                      static_cast<std::size_t>(state.range(0)),
                      nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex));
    bench::timeCalls(state, [&] { tree.buildIndex(); });
    state.counters["points"] = double(cloud().size());
}

void nanoKnn(benchmark::State& state) {
    const NanoTree& tree = nanoTree(static_cast<std::size_t>(state.range(0)));
    std::uint32_t index[kNeighbours];
    float distance[kNeighbours];
    bench::timeCalls(state, [&] {
        float sum = 0;
        for (const auto& q : queries()) {
            const float query[3] = {q.x, q.y, q.z};
            tree.knnSearch(query, kNeighbours, index, distance);
            sum += distance[0];
        }
        benchmark::DoNotOptimize(sum);
    });
    state.counters["queries"] = double(queries().size());
}

// The largest difference of the sorted neighbour distances over all queries (NaN when a count
// differs).
void checkAgreement() {
    double largest = 0;
    for (const auto& q : queries()) {
        const std::vector<float> a = oursDistances(oursTree(), q);
        const std::vector<float> b = nanoDistances(q);
        largest =
            std::max(largest, bench::largestDifference(a.data(), a.size(), b.data(), b.size()));
    }
    bench::recordAgreement("build", largest, 0, "squared distance");
    bench::recordAgreement("knn16", largest, 0, "squared distance");
}
#endif

}  // namespace

int runBenchmarks(int argc, char** argv) {
    const bench::Options options(&argc, argv, {"--points", "--queries"});
    gPoints = static_cast<std::size_t>(
        options.integer("--points", static_cast<long>(gPoints), 1, 1L << 34));
    gQueries = static_cast<std::size_t>(
        options.integer("--queries", static_cast<long>(gQueries), 1, 1L << 34));
    bench::startFairRuns(&argc, argv, options.list());
    bench::setThreads(1);
    std::printf("cloud of %zu points, %zu queries of the %zu nearest\n", cloud().size(),
                queries().size(), kNeighbours);
    benchmark::RegisterBenchmark("ours/build", oursBuild)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ours/knn16", oursKnn)->Unit(benchmark::kMillisecond);
#ifdef ORB_BENCH_NANOFLANN
    checkAgreement();
    for (const std::size_t leaf : kPeerLeafSizes) {
        const std::string suffix = "/leaf:" + std::to_string(leaf);
        benchmark::RegisterBenchmark(("nanoflann/build" + suffix).c_str(), nanoBuild)
            ->Arg(static_cast<std::int64_t>(leaf))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("nanoflann/knn16" + suffix).c_str(), nanoKnn)
            ->Arg(static_cast<std::int64_t>(leaf))
            ->Unit(benchmark::kMillisecond);
    }
#else
    std::printf("nanoflann (libnanoflann-dev) is missing: our figures only, no ratio\n");
#endif
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef ORB_BENCH_NANOFLANN
    // nanoflann at the leaf size of its fastest query (runs are named ".../leaf:N/N").
    const std::string best = bench::fastestRun(reporter, "nanoflann/knn16/leaf:");
    if (!best.empty()) {
        const std::string leaf = best.substr(std::string("nanoflann/knn16").size());
        std::printf("nanoflann's fastest query at %s\n", leaf.c_str() + 1);
        bench::printComparison(reporter, "build", "ours/build", "nanoflann/build" + leaf);
        bench::printComparison(reporter, "knn16", "ours/knn16", best);
    }
#endif
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
