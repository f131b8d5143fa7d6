// The splat kd-tree's ball queries as the MLS mesher makes them, ours beside nanoflann's radius
// search doing the same work, on one thread, under the shared rules of fair_comparison.h (same
// allocator, warm-up, reused objects, results checked against each other before a ratio is
// printed):
// - Build: the tree over about 11,000 splats of radius 1 on a sphere of radius 30 (radius scale 3,
//   as the mesher sets it), against nanoflann's index over the splat positions, read by address
//   (a pointer to the position's three floats, not vector3's bounds-checking operator[]), at
//   several leaf sizes: the one with the fastest query is nanoflann's figure for both cases;
// - Query: every grid node of spacing 1 within 3 of the sphere (about 68,000), each asking for the
//   splats whose centre lies strictly within 3 (one leaf scanned by ours, a pruned descent by
//   nanoflann, unsorted, its result vector reused).
// With every radius equal, both answer the same question with the same float arithmetic, so the
// neighbour sets must be equal: the check counts the queries whose sets differ (tolerance 0).
// Without nanoflann (libnanoflann-dev) only our side runs.

#include <benchmark/benchmark.h>
#if __has_include(<nanoflann.hpp>)
#include <nanoflann.hpp>
#define ORB_BENCH_NANOFLANN 1
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mesh/kernels/splat_kd_tree.h"

#include "fair_comparison.h"

namespace orb {

namespace {

constexpr float kSphereRadius = 30.0f;
constexpr float kRadiusScale = 3.0f;

const std::vector<Splat>& splats() {
    static const std::vector<Splat> s = [] {
        // A Fibonacci lattice about one unit apart, normals outward.
        const double area = 4.0 * M_PI * kSphereRadius * kSphereRadius;
        const int n = static_cast<int>(area);
        const double golden = M_PI * (3.0 - std::sqrt(5.0));
        std::vector<Splat> out;
        for (int i = 0; i < n; ++i) {
            const double z = 1.0 - (2.0 * i + 1.0) / n;
            const double r = std::sqrt(1.0 - z * z);
            const vector3<float> dir(static_cast<float>(r * std::cos(golden * i)),
                                     static_cast<float>(r * std::sin(golden * i)),
                                     static_cast<float>(z));
            out.push_back({dir * kSphereRadius, dir, 1.0f});
        }
        return out;
    }();
    return s;
}

const std::vector<vector3<float>>& queries() {
    static const std::vector<vector3<float>> q = [] {
        std::vector<vector3<float>> out;
        const int half = static_cast<int>(kSphereRadius) + 4;
        for (int z = -half; z <= half; ++z) {
            for (int y = -half; y <= half; ++y) {
                for (int x = -half; x <= half; ++x) {
                    const vector3<float> p(static_cast<float>(x), static_cast<float>(y),
                                           static_cast<float>(z));
                    if (std::fabs(p.norm() - kSphereRadius) < kRadiusScale) {
                        out.push_back(p);
                    }
                }
            }
        }
        return out;
    }();
    return q;
}

// Sum of neighbour counts over all queries, and the sorted indices of every query when asked.
size_t queryOurs(const SplatKdTree& tree, std::vector<std::vector<std::uint32_t>>* sets) {
    std::vector<SplatNeighbour> out;
    size_t found = 0;
    for (size_t i = 0; i < queries().size(); ++i) {
        tree.query(queries()[i], out);
        found += out.size();
        if (sets != nullptr) {
            for (const SplatNeighbour& n : out) {
                (*sets)[i].push_back(static_cast<std::uint32_t>(n.index));
            }
        }
    }
    return found;
}

void oursBuild(benchmark::State& state) {
    bench::setThreads(1);
    SplatKdTree tree(splats());
    tree.setRadiusScale(kRadiusScale);
    bench::timeCalls(state, [&] {
        tree.build();
        benchmark::DoNotOptimize(tree.root());
    });
}

void oursQuery(benchmark::State& state) {
    bench::setThreads(1);
    SplatKdTree tree(splats());
    tree.setRadiusScale(kRadiusScale);
    tree.build();
    size_t found = 0;
    bench::timeCalls(state, [&] {
        found = queryOurs(tree, nullptr);
        benchmark::DoNotOptimize(found);
    });
    state.counters["neighbours"] = static_cast<double>(found);
}

#ifdef ORB_BENCH_NANOFLANN
// nanoflann's view of the splat positions.
struct SplatCloud {
    const std::vector<Splat>& s;
    size_t kdtree_get_point_count() const { return s.size(); }
    // By address, as nanoflann's own examples read a packed array.
    float kdtree_get_pt(size_t i, size_t dim) const { return (&s[i].position.x)[dim]; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const {
        return false;
    }
};
using PeerTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, SplatCloud>, SplatCloud,
                                        3, std::uint32_t>;
static_assert(sizeof(vector3<float>) == 3 * sizeof(float), "positions are three packed floats");
constexpr size_t kPeerLeafSize = 10;  // nanoflann's default; the agreement check's tree
// The leaf sizes timed.
constexpr size_t kPeerLeafSizes[] = {4, 6, 8, 10, 16, 32, 64};

size_t queryPeer(const PeerTree& tree, std::vector<std::vector<std::uint32_t>>* sets) {
    const float reach = 1.0f * kRadiusScale;
    const float reach2 = reach * reach;
    std::vector<std::pair<std::uint32_t, float>> out;
    const nanoflann::SearchParams params(32, 0.0f, false);
    size_t found = 0;
    for (size_t i = 0; i < queries().size(); ++i) {
        const vector3<float>& q = queries()[i];
        const float point[3] = {q.x, q.y, q.z};
        found += tree.radiusSearch(point, reach2, out, params);
        if (sets != nullptr) {
            for (const auto& [index, d2] : out) {
                (*sets)[i].push_back(index);
            }
        }
    }
    return found;
}

void checkAgreement() {
    SplatKdTree ours(splats());
    ours.setRadiusScale(kRadiusScale);
    ours.build();
    const SplatCloud cloud{splats()};
    PeerTree peer(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(kPeerLeafSize));
    peer.buildIndex();
    std::vector<std::vector<std::uint32_t>> a(queries().size());
    std::vector<std::vector<std::uint32_t>> b(queries().size());
    (void)queryOurs(ours, &a);  // the counts are in the sets
    (void)queryPeer(peer, &b);
    size_t differ = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        std::sort(a[i].begin(), a[i].end());
        std::sort(b[i].begin(), b[i].end());
        differ += a[i] != b[i] ? 1 : 0;
    }
    bench::recordAgreement("Build/ST", static_cast<double>(differ), 0, "queries with other sets");
    bench::recordAgreement("Query/ST", static_cast<double>(differ), 0, "queries with other sets");
}

// state.range(0): the leaf size.
void peerBuild(benchmark::State& state) {
    bench::setThreads(1);
    const SplatCloud cloud{splats()};
    PeerTree tree(3, cloud,
                  nanoflann::KDTreeSingleIndexAdaptorParams(static_cast<size_t>(state.range(0))));
    bench::timeCalls(state, [&] {
        tree.buildIndex();
        benchmark::DoNotOptimize(tree.root_node);
    });
}

void peerQuery(benchmark::State& state) {
    bench::setThreads(1);
    const SplatCloud cloud{splats()};
    PeerTree tree(3, cloud,
                  nanoflann::KDTreeSingleIndexAdaptorParams(static_cast<size_t>(state.range(0))));
    tree.buildIndex();
    size_t found = 0;
    bench::timeCalls(state, [&] {
        found = queryPeer(tree, nullptr);
        benchmark::DoNotOptimize(found);
    });
    state.counters["neighbours"] = static_cast<double>(found);
}

void registerPeer() {
    for (const size_t leaf : kPeerLeafSizes) {
        const std::string suffix = "/leaf:" + std::to_string(leaf);
        benchmark::RegisterBenchmark(("nanoflann/Build/ST" + suffix).c_str(), peerBuild)
            ->Arg(static_cast<std::int64_t>(leaf))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("nanoflann/Query/ST" + suffix).c_str(), peerQuery)
            ->Arg(static_cast<std::int64_t>(leaf))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}
#endif

BENCHMARK(oursBuild)->Name("ours/Build/ST")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(oursQuery)->Name("ours/Query/ST")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
#ifdef ORB_BENCH_NANOFLANN
    checkAgreement();
    registerPeer();
#endif
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef ORB_BENCH_NANOFLANN
    // nanoflann at the leaf size of its fastest query (runs named ".../leaf:N/N/real_time").
    const std::string best = bench::fastestRun(reporter, "nanoflann/Query/ST/leaf:");
    if (!best.empty()) {
        const std::string leaf = best.substr(std::string("nanoflann/Query/ST").size());
        const std::string shown = leaf.substr(1, leaf.find('/', 1) - 1);
        std::printf(
            "splat kd-tree beside nanoflann at its fastest query's %s (ratio = ours / "
            "nanoflann):\n",
            shown.c_str());
        bench::printComparison(reporter, "Build/ST", "ours/Build/ST/real_time",
                               "nanoflann/Build/ST" + leaf);
        bench::printComparison(reporter, "Query/ST", "ours/Query/ST/real_time", best);
    }
#endif
    benchmark::Shutdown();
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
