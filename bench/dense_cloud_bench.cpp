// A dense cloud at scale: a synthetic terrain of ORB_DENSE_BENCH_POINTS points (default 100
// million) and of a tenth of that, each built as one tile tree in memory and written as its node
// file, then opened from the file as a project would open it. On the stored cloud: a view that
// pans over the whole terrain at close range through the view cache (every node of the terrain
// loaded once, the cache at its limit of 1024 nodes), a selection of the middle of the terrain
// in an overview, an edit of the selected points' class and its undo.
//
// Each phase runs once; its time, the peak heap it held above what was held before it, and the
// peak resident set of the process during it are printed. The figures of the stored-cloud phases
// at the two sizes show the memory bounded by the cache limit and the node size, not by the cloud
// (the edit's undo record grows with the stretches of points it changed, not with the cloud).
//
// No peer: none of the installed libraries holds an out-of-core point octree with a view cache
// and undoable edits (PCL's and Open3D's octrees live in memory; Open3D's TSDF volume is a
// different product), so the program prints figures without a ratio.
//
// ORB_DENSE_BENCH_POINTS sets the large size (the small one is a tenth); ORB_DENSE_BENCH_DIR the
// folder of the node files (default: a scratch folder under the system's temporary folder).

#include <benchmark/benchmark.h>

#include "fair_comparison.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dense/storage/dense_cache.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_selection.h"
#include "dense/storage/dense_points.h"
#include "dense/storage/dense_reader.h"
#include "foundation/file_utils.h"
#include "foundation/progress.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {

namespace {

// Quantisation step of the leaves, and the spacing of the terrain's points: four cells apart, so
// a leaf (256 cells a side) holds about 64 x 64 points and the clouds have more nodes than the
// cache may hold at both sizes.
constexpr double kStep = 0.01;
constexpr double kSpacing = 0.04;
// The close-range view: a window of this many ground units, 1000 pixels wide.
constexpr double kViewUnits = 10;
constexpr double kViewPixels = 1000;
// Points generated and added to the tree at a time.
constexpr std::size_t kBlock = 4000000;

std::uint64_t largeSize() {
    const char* text = std::getenv("ORB_DENSE_BENCH_POINTS");
    const long long n = text != nullptr ? std::atoll(text) : 0;
    return n > 0 ? std::uint64_t(n) : 100000000ull;
}

// Memory figures of one phase: peak heap above the level at its start, peak resident set.
class PhaseMemory {
  public:
    PhaseMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident set
        auto& c = bench::detail::counts();
        c.live = 0;
        c.peak = 0;
        c.on = true;
    }
    void report(benchmark::State& state) const {
        auto& c = bench::detail::counts();
        c.on = false;
        state.counters["heap_peak_MB"] = double(c.peak.load()) / 1048576.0;
        state.counters["rss_peak_MB"] = bench::peakResidentSelfMB();
    }
};

double terrainHeight(double x, double y) {
    return 5 + 3 * std::sin(x / 17) * std::cos(y / 23) + 0.5 * std::sin(x * 1.3 + y * 0.7);
}

// One cloud of the benchmark: its folder, its node file and archive, and the stored cloud.
struct Scene {
    std::uint64_t points = 0;
    double side = 0;  // of the terrain's square, in ground units
    std::string archive;
    double mergeSeconds = 0;  // of the tree build, in insertBlock
    std::shared_ptr<DenseCloud> cloud;
    std::shared_ptr<DenseReader> reader;
    std::unique_ptr<DenseCache> cache;
};

ScratchDirectory& scratch() {
    static ScratchDirectory dir;
    return dir;
}

std::string benchFolder() {
    const char* text = std::getenv("ORB_DENSE_BENCH_DIR");
    return text != nullptr && *text != 0 ? std::string(text) : scratch().path();
}

// Points of the terrain's grid rows [row, row + rows): class 2 (ground) below the mean height,
// 1 (unclassified) above, with a colour and a normal.
std::vector<DensePoints::InputPoint> terrainRows(std::uint64_t row, std::uint64_t rows,
                                                 std::uint64_t columns, std::uint64_t limit) {
    std::vector<DensePoints::InputPoint> block;
    block.reserve(std::size_t(rows * columns));
    for (std::uint64_t r = row; r < row + rows; ++r) {
        for (std::uint64_t c = 0; c < columns && r * columns + c < limit; ++c) {
            DensePoints::InputPoint p;
            const double x = (double(c) + 0.5) * kSpacing;
            const double y = (double(r) + 0.5) * kSpacing;
            const double z = terrainHeight(x, y);
            p.position[0] = float(x);
            p.position[1] = float(y);
            p.position[2] = float(z);
            p.normal[2] = 1;
            p.colour[0] = std::uint8_t(int(z * 20) & 0xFF);
            p.colour[1] = 128;
            p.colour[2] = std::uint8_t(int(x) & 0xFF);
            p.classByte = z < 5 ? 2 : 1;
            block.push_back(p);
        }
    }
    return block;
}

// The tile tree of the terrain, built block by block as the cloud builder merges its tiles.
std::shared_ptr<DensePoints> buildTree(Scene& scene) {
    const auto columns = std::uint64_t(std::ceil(std::sqrt(double(scene.points))));
    const std::uint64_t rows = (scene.points + columns - 1) / columns;
    scene.side = double(columns) * kSpacing;
    auto tree = std::make_shared<DensePoints>();
    tree->init({0, 0, 0, scene.side, scene.side, 12}, kStep);
    const std::uint64_t rowsPerBlock = std::max<std::uint64_t>(1, kBlock / columns);
    scene.mergeSeconds = 0;
    for (std::uint64_t row = 0; row < rows; row += rowsPerBlock) {
        // Each block built in its own octree of the same cube and merged, as the cloud builder
        // does with its tiles (the merge timed apart).
        DensePoints part;
        part.init({0, 0, 0, scene.side, scene.side, 12}, kStep);
        part.build(terrainRows(row, std::min(rowsPerBlock, rows - row), columns, scene.points),
                   true);
        const auto start = std::chrono::steady_clock::now();
        if (!tree->insertBlock(part)) {
            throw std::runtime_error("blocks of one cube must merge");
        }
        scene.mergeSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    tree->finalize();
    return tree;
}

Scene& scene(bool large) {
    static Scene scenes[2];
    return scenes[large ? 1 : 0];
}

void buildAndWrite(benchmark::State& state, bool large) {
    Scene& s = scene(large);
    s.points = large ? largeSize() : largeSize() / 10;
    s.archive = benchFolder() + (large ? "/large" : "/small") + "/dense_cloud.zip";
    for (auto _ : state) {
        const PhaseMemory memory;
        const auto start = std::chrono::steady_clock::now();
        auto cloud = std::make_shared<DenseCloud>();
        auto tile = std::make_shared<DenseCloud::Tile>();
        tile->points = buildTree(s);
        cloud->addTile(tile);
        cloud->updateStatistics(ProgressCallback());
        const auto built = std::chrono::steady_clock::now();
        if (!cloud->save(s.archive)) {
            state.SkipWithError("the node file cannot be written");
            return;
        }
        const auto written = std::chrono::steady_clock::now();
        memory.report(state);
        state.counters["build_s"] = std::chrono::duration<double>(built - start).count();
        state.counters["merge_s"] = s.mergeSeconds;
        state.counters["write_s"] = std::chrono::duration<double>(written - built).count();
        state.counters["nodes"] = double(tile->points->nodes.size());
        state.SetIterationTime(std::chrono::duration<double>(written - start).count());
    }
    ::malloc_trim(0);  // the tree is gone: what the next phases hold is their own
    state.counters["points"] = double(s.points);
    state.counters["file_MB"] =
        double(fileSize(s.archive.substr(0, s.archive.size() - 3) + "oc3")) / 1048576.0;
}

// The stored cloud as a project opens it, with the view cache of a 3D view on it.
void openStored(Scene& s) {
    s.cloud = std::make_shared<DenseCloud>(s.archive);
    if (!s.cloud->load()) {
        throw std::runtime_error("the stored cloud does not load");
    }
    s.reader = std::make_shared<DenseReader>();
    s.reader->open(s.cloud);
    s.cache = std::make_unique<DenseCache>(s.reader);
}

// The nodes a close-range view of the window [x, x + kViewUnits] x [y, ...] draws: those over
// the window whose cells still cover more than a pixel, and their children.
std::set<std::int32_t> viewNodes(const DenseReader& reader, double x, double y) {
    std::set<std::int32_t> wanted;
    const DenseTree::Index& index = reader.index();
    if (index.nodes.empty()) {
        return wanted;
    }
    const double pixelsPerUnit = kViewPixels / kViewUnits;
    std::vector<DenseTree::NodeCursor> stack{reader.nodeCube(0)};
    while (!stack.empty()) {
        const DenseTree::NodeCursor at = stack.back();
        stack.pop_back();
        if (at.maximum[0] < x || at.minimum[0] > x + kViewUnits || at.maximum[1] < y ||
            at.minimum[1] > y + kViewUnits) {
            continue;
        }
        wanted.insert(at.node);
        const double side = at.maximum[0] - at.minimum[0];
        if (side / 256 * pixelsPerUnit <= 1) {
            continue;
        }
        const DenseTree::Node& node = index.nodes[std::size_t(at.node)];
        for (int slot = 0; slot < 8; ++slot) {
            if (node.child[slot] >= 0) {
                DenseTree::NodeCursor child = at;
                child.node = node.child[slot];
                child.slot = slot;
                for (int a = 0; a < 3; ++a) {
                    const double half = (at.maximum[a] - at.minimum[a]) / 2;
                    const bool upper = (slot >> a) & 1;
                    child.minimum[a] = at.minimum[a] + (upper ? half : 0);
                    child.maximum[a] = child.minimum[a] + half;
                }
                stack.push_back(child);
            }
        }
    }
    return wanted;
}

void panView(benchmark::State& state, bool large) {
    Scene& s = scene(large);
    for (auto _ : state) {
        const PhaseMemory memory;
        const auto start = std::chrono::steady_clock::now();
        openStored(s);
        std::uint64_t views = 0;
        std::uint64_t requested = 0;
        // Row by row across the terrain, as a user pans over it.
        for (double y = 0; y < s.side; y += kViewUnits) {
            for (double x = 0; x < s.side; x += kViewUnits) {
                const auto wanted = viewNodes(*s.reader, x, y);
                s.cache->request(wanted);
                for (const std::int32_t node : wanted) {
                    while (!s.cache->findNode(node)) {
                        std::this_thread::sleep_for(std::chrono::microseconds(20));
                    }
                }
                ++views;
                requested += wanted.size();
            }
        }
        const auto end = std::chrono::steady_clock::now();
        memory.report(state);
        state.counters["views"] = double(views);
        state.counters["nodes_requested"] = double(requested);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

RenderView overview(const Scene& s) {
    RenderView view;
    view.width = 1000;
    view.height = 1000;
    view.pose(0, 3) = 0;
    view.pose(2, 3) = 40;
    view.left = 0;
    view.right = s.side;
    view.bottom = 0;
    view.top = s.side;
    view.nearPlane = 1;
    view.farPlane = 100;
    view.perspective = false;
    return view;
}

void selectMiddle(benchmark::State& state, bool large) {
    Scene& s = scene(large);
    for (auto _ : state) {
        const PhaseMemory memory;
        const auto start = std::chrono::steady_clock::now();
        s.cache->selectRectangle(overview(s), {250, 250}, {750, 750}, 0);
        const auto end = std::chrono::steady_clock::now();
        memory.report(state);
        if (!s.cloud->hasSelection()) {
            state.SkipWithError("nothing selected");
            return;
        }
        state.counters["selection_bytes"] = double(s.cloud->selection()->tree.size());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

void classifyAndUndo(benchmark::State& state, bool large) {
    Scene& s = scene(large);
    for (auto _ : state) {
        const PhaseMemory memory;
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t before = s.cloud->classCounts()[6];
        s.cloud->assignClassToSelection({}, 6, ProgressCallback());
        const auto edited = std::chrono::steady_clock::now();
        const std::uint64_t changed = s.cloud->classCounts()[6] - before;
        s.cloud->undo(ProgressCallback());
        const auto undone = std::chrono::steady_clock::now();
        memory.report(state);
        if (changed == 0 || s.cloud->classCounts()[6] != before) {
            state.SkipWithError("the edit changed nothing or its undo left a change");
            return;
        }
        state.counters["points_changed"] = double(changed);
        state.counters["edit_s"] = std::chrono::duration<double>(edited - start).count();
        state.counters["undo_s"] = std::chrono::duration<double>(undone - edited).count();
        state.SetIterationTime(std::chrono::duration<double>(undone - start).count());
    }
    s.cache.reset();
    s.reader.reset();
    s.cloud.reset();
}

void registerPhases(bool large) {
    const std::string size = large ? "large" : "small";
    const auto add = [&](const std::string& name, void (*phase)(benchmark::State&, bool)) {
        benchmark::RegisterBenchmark(("DenseCloud/" + name + "/" + size).c_str(),
                                     [phase, large](benchmark::State& st) { phase(st, large); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    };
    add("BuildAndWrite", buildAndWrite);
    add("PanViewThroughCache", panView);
    add("SelectRectangle", selectMiddle);
    add("ClassifySelectionAndUndo", classifyAndUndo);
}

}  // namespace

}  // namespace orb

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    orb::registerPhases(false);
    orb::registerPhases(true);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
