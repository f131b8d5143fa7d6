#include "texture/atlas/chart_packer.h"

#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "texture/atlas/chart_checker.h"
#include "texture/atlas/chart_flattening.h"
#include "texture/atlas/chart_measures.h"
#include "texture/atlas/chart_segmenter.h"
#include "texture/atlas/internal/chart_loops.h"
#include "texture/atlas/page_packing.h"
#include "texture/atlas/proxy_clustering.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <numeric>
#include <thread>

namespace orb::geom {
namespace {

constexpr std::uint64_t kFacesAlwaysAccepted = 3;
constexpr std::uint64_t kShortBorderLimit = 3;
constexpr float kMaxChartExtent = 0.8f;
constexpr std::int32_t kProxyInsertions = 10;
constexpr std::int32_t kRelaxIterations = 6;
constexpr std::int32_t kMinProxies = 2;
constexpr double kDistortionTarget = 0.75;
constexpr std::int32_t kSmoothingPasses = 100;
// Fewest faces of a chart whose proxy clustering is queued for an idle thread while the chart is
// flattened: below this the clustering takes less than a thread's waking.
constexpr std::size_t kFacesClusteredAhead = 1024;

// Every face names three distinct vertices of the chart.
bool validFaces(const Chart& chart) {
    for (const ChartFace& face : chart.faces) {
        for (std::uint32_t v : face.v) {
            if (v >= chart.vertices.size()) {
                return false;
            }
        }
        if (face.v[0] == face.v[1] || face.v[1] == face.v[2] || face.v[0] == face.v[2]) {
            return false;
        }
    }
    return true;
}

// The regions of a chart's proxy clustering, before their borders are straightened: the part of
// partitionChart that reads positions and links alone, not the texture coordinates that the
// chart's flattening writes, so that it can be worked out while the chart is flattened.
struct ChartRegions {
    std::vector<std::int32_t> labels;
    std::size_t proxies = 0;
};

ChartRegions clusterChart(const Chart& chart) {
    ProxyClustering clustering(chart);
    const double threshold = kDistortionTarget * clustering.initialize();
    // Whether the target was met does not matter: whatever regions were found are used.
    (void)clustering.insertProxies(kProxyInsertions, kRelaxIterations, kMinProxies, threshold);
    return {clustering.labels(), clustering.proxyCount()};
}

// The rest of partitionChart: the region borders straightened in the chart's texture
// coordinates, and the chart split. `parts` is cleared first.
bool splitByRegions(const Chart& chart, ChartRegions regions, ChartList& parts) {
    parts.clear();
    if (regions.proxies < 2) {
        return false;
    }
    smoothRegionBorders(chart, regions.labels, kSmoothingPasses);
    parts = ChartSegmenter::split(chart, regions.labels);
    std::size_t withFaces = 0;
    for (const ChartPtr& part : parts) {
        withFaces += part->faces.empty() ? 0 : 1;
    }
    return withFaces >= 2;
}

}  // namespace

bool ChartPacker::addCharts(const ChartPtr& chart) {
    if (!chart || chart->faces.empty()) {
        return true;
    }
    // Checked beforehand: a failing buildTopology would leave the chart half renumbered.
    if (!validFaces(*chart)) {
        refusedFaces += chart->faces.size();
        return false;
    }
    if (chart->parameterized) {
        finished.push_back(chart);
        totalFaces += chart->faces.size();
        doneFaces += chart->faces.size();
        return true;
    }
    if (!ChartSegmenter::buildTopology(*chart)) {
        refusedFaces += chart->faces.size();  // not reached: the faces were checked above
        return false;
    }
    for (const ChartPtr& component : ChartSegmenter::charts(*chart)) {
        if (!component->faces.empty()) {
            pending.push_back(component);
        }
    }
    totalFaces += chart->faces.size();
    return true;
}

bool ChartPacker::acceptChart(const ChartPtr& chart) const {
    // The face count decides first: the topology walks every face.
    const std::uint64_t faces = chart->faces.size();
    if (faces <= kFacesAlwaysAccepted) {
        return true;
    }
    if (faces > maxChartFaces) {
        return false;
    }
    const ChartTopology topology(*chart);
    const bool shortBorder = topology.hasShortBorder(kShortBorderLimit);
    const std::int64_t euler = topology.eulerCharacteristic();
    if (topology.borderLoops == 1 && euler == 1 && !shortBorder) {
        return true;
    }
    if (shortBorder) {
        return false;
    }
    if (rejectAnnuli == 0 || topology.borderLoops != 2) {
        return true;
    }
    return euler != 0;
}

bool ChartPacker::flattenChart(const ChartPtr& chart) const {
    std::int32_t a = -1, b = -1;
    findPins(*chart, a, b);
    if (a == -1 || b == -1) {
        findPinsByExtent(*chart, a, b);
    }
    switch (method) {
        case LSCM:
            return flattenLSCM(*chart, a, b);
        case ABF:
            return flattenABF(*chart, a, b);
        case LinearABF:
            return flattenLinearABF(*chart, a, b);
        default:
            return false;
    }
}

bool ChartPacker::partitionChart(const Chart& chart, ChartList& parts) {
    parts.clear();
    return splitByRegions(chart, clusterChart(chart), parts);
}

bool ChartPacker::passesChecks(Chart& chart, double totalArea) const {
    ChartChecker checker;
    checker.maxOverlap = maxOverlap;
    checker.maxScaling = maxScaling;
    checker.minFillRatio = minFillRatio;
    if (!checker.check(chart, unsigned(resolution))) {
        return false;
    }
    // The automatic scale gives all charts together half of the pages' area.
    double scale = 1.0;
    if (texelScale > 0.0) {
        scale = texelScale;
    } else if (pageCount != 0) {
        scale = 1.0 / std::sqrt(2.0 * totalArea / double(pageCount));
    }
    if (!(std::isfinite(scale) && scale > 0.0)) {
        scale = 1.0;  // a mesh without area: sizes are left to the packing
    }
    orientChart(chart, scale);
    const auto [lo, hi] = uvBounds(chart);
    const float extent = std::max(hi.first - lo.first, hi.second - lo.second);
    return !(extent > kMaxChartExtent && chart.faces.size() >= 2);
}

void ChartPacker::finish(const ChartPtr& chart) {
    doneFaces += chart->faces.size();
    finished.push_back(chart);
}

void ChartPacker::finishFacesApart(const ChartPtr& chart) {
    if (chart->faces.size() == 1) {
        (void)flattenTriangle(*chart);  // one face of distinct vertices, checked by addCharts
        finish(chart);
        return;
    }
    std::vector<int> labels(chart->faces.size());
    std::iota(labels.begin(), labels.end(), 0);
    for (const ChartPtr& part : ChartSegmenter::split(*chart, labels)) {
        (void)flattenTriangle(*part);  // every part is one face of distinct vertices
        finish(part);
    }
}

bool ChartPacker::buildAtlas() {
    if (refusedFaces > 0 || resolution < 1 || (texelScale <= 0.0 && pageCount == 0)) {
        return false;
    }
    if (logger != nullptr) {
        logger->progress(0);
    }
    double totalArea = 0.0;
    for (const ChartPtr& chart : finished) {
        totalArea += surfaceArea(*chart);
    }
    for (const ChartPtr& chart : pending) {
        totalArea += surfaceArea(*chart);
    }
    // Each chart's outcome (finished, split into parts, or broken into faces) depends on the chart
    // alone, so the charts are worked on by the worker pool as soon as they exist, largest first,
    // parts as soon as their chart is split: no thread waits for the rest of a generation while
    // one large chart is being cut. The calling thread takes the outcomes in queue order (a chart,
    // then later its parts at the back of the queue), reports progress and asks for cancellation
    // after each, so the atlas and the logger's calls are those of one chart after another.
    struct Outcome {
        ChartPtr chart;
        bool done = false;
        bool finished = false;
        bool split = false;
        std::vector<std::size_t> parts;  // outcomes of the non-empty parts, in part order
    };
    std::deque<Outcome> outcomes;    // grows at the back only, so references stay valid
    std::deque<std::size_t> taking;  // the queue, as outcome indices
    // Work not yet started: largest chart first, then the earliest.
    const auto later = [&outcomes](std::size_t a, std::size_t b) {
        const std::size_t fa = outcomes[a].chart->faces.size(),
                          fb = outcomes[b].chart->faces.size();
        return fa != fb ? fa < fb : a > b;
    };
    std::vector<std::size_t> work;
    for (ChartPtr& chart : pending) {
        taking.push_back(outcomes.size());
        work.push_back(outcomes.size());
        outcomes.emplace_back().chart = std::move(chart);
    }
    pending.clear();
    std::make_heap(work.begin(), work.end(), later);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;  // charts and clusterings being worked on
    bool stop = false, cancelled = false;
    std::exception_ptr failure;
    const int threads = std::max(1, internal::loopThreads());
    // A large chart's clustering, queued for a thread that has no chart to work on while the
    // chart is flattened: most large charts fail their check and are split, and the long chain of
    // one large chart cut again and again otherwise leaves the other threads idle. The regions do
    // not depend on who works them out, nor on when: the clustering reads what the flattening
    // leaves alone.
    struct Ahead {
        const Chart* chart = nullptr;
        enum { queued, working, done } state = queued;
        ChartRegions regions;
        std::exception_ptr error;  // raised by the chart's own thread only if it needs the regions
    };
    std::deque<Ahead> aheads;  // grows at the back only, so references stay valid
    std::deque<Ahead*> aheadQueue;
    // Takes the chart's regions: its own clustering, or the one worked out ahead (waiting for it
    // to end, or working it out here when no thread has begun it).
    const auto regionsOf = [&](const Chart& chart, Ahead* ahead) {
        if (ahead == nullptr) {
            return clusterChart(chart);
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (ahead->state == Ahead::queued) {
            aheadQueue.erase(std::find(aheadQueue.begin(), aheadQueue.end(), ahead));
            lock.unlock();
            return clusterChart(chart);
        }
        changed.wait(lock, [&] { return ahead->state == Ahead::done; });
        if (ahead->error) {
            std::rethrow_exception(ahead->error);
        }
        return std::move(ahead->regions);
    };
    const auto process = [&](Outcome& outcome, ChartList& parts) {
        Chart& chart = *outcome.chart;
        const bool accepted = acceptChart(outcome.chart);
        Ahead* ahead = nullptr;
        if (accepted && threads > 1 && chart.faces.size() >= kFacesClusteredAhead) {
            const std::lock_guard<std::mutex> lock(mutex);
            ahead = &aheads.emplace_back();
            ahead->chart = &chart;
            aheadQueue.push_back(ahead);
            changed.notify_all();
        }
        const bool flattened = accepted && flattenChart(outcome.chart);
        outcome.finished = flattened && (checkCharts == 0 || passesChecks(chart, totalArea));
        if (!outcome.finished) {
            outcome.split = splitByRegions(chart, regionsOf(chart, ahead), parts);
        } else if (ahead != nullptr) {
            // Not needed: dropped unless begun, when its thread finishes it for nothing.
            const std::lock_guard<std::mutex> lock(mutex);
            if (ahead->state == Ahead::queued) {
                aheadQueue.erase(std::find(aheadQueue.begin(), aheadQueue.end(), ahead));
            }
        }
    };
    // Works out a queued clustering; called with the lock held, returns with it held.
    const auto clusterAhead = [&](std::unique_lock<std::mutex>& lock) {
        Ahead* ahead = aheadQueue.front();
        aheadQueue.pop_front();
        ahead->state = Ahead::working;
        ++running;
        lock.unlock();
        try {
            ahead->regions = clusterChart(*ahead->chart);
        } catch (...) {
            ahead->error = std::current_exception();
        }
        lock.lock();
        ahead->state = Ahead::done;
        --running;
        changed.notify_all();
    };
    // Takes the outcomes at the front of the queue that are done; false once cancelled. Called
    // with the lock held, on the calling thread only.
    const auto takeReady = [&](std::unique_lock<std::mutex>& lock) {
        while (!taking.empty() && outcomes[taking.front()].done) {
            Outcome& outcome = outcomes[taking.front()];
            taking.pop_front();
            lock.unlock();
            if (outcome.finished) {
                finish(outcome.chart);
            } else if (!outcome.split) {
                finishFacesApart(outcome.chart);
            }
            const bool stopNow = logger != nullptr && logger->isCancelled();
            if (logger != nullptr && !stopNow) {
                const std::uint64_t percent = totalFaces == 0 ? 100 : doneFaces * 100 / totalFaces;
                logger->progress(int(percent));
            }
            lock.lock();
            if (outcome.split) {
                taking.insert(taking.end(), outcome.parts.begin(), outcome.parts.end());
                outcome.chart.reset();  // its parts hold its faces now
            }
            if (stopNow) {
                return false;
            }
        }
        return true;
    };
    // The loops of a chart's flattening are shared with the threads that have nothing else to do.
    internal::ChartLoopHelp help(mutex, changed);
    const auto worker = [&](bool isCaller) {
        const internal::ScopedChartLoopHelp sharing(threads > 1 ? &help : nullptr);
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (isCaller && !stop && !takeReady(lock)) {
                stop = cancelled = true;
                changed.notify_all();
            }
            if (stop || (work.empty() && running == 0)) {
                return;
            }
            if (work.empty() && !aheadQueue.empty()) {
                clusterAhead(lock);
                continue;
            }
            if (work.empty() && help.waiting()) {
                help.helpOne(lock);
                continue;
            }
            if (work.empty()) {
                changed.wait(lock);
                continue;
            }
            std::pop_heap(work.begin(), work.end(), later);
            const std::size_t index = work.back();
            work.pop_back();
            ++running;
            Outcome& outcome = outcomes[index];
            lock.unlock();
            try {
                ChartList parts;
                process(outcome, parts);
                lock.lock();
                --running;
                outcome.done = true;
                for (ChartPtr& part : parts) {
                    if (!part->faces.empty()) {
                        outcome.parts.push_back(outcomes.size());
                        outcomes.emplace_back().chart = std::move(part);
                        work.push_back(outcomes.size() - 1);
                        std::push_heap(work.begin(), work.end(), later);
                    }
                }
            } catch (...) {
                // Nobody may wait for work that will never come: everything stops.
                if (!lock.owns_lock()) {
                    lock.lock();
                    --running;
                }
                failure = failure ? failure : std::current_exception();
                stop = true;
                changed.notify_all();
                return;
            }
            changed.notify_all();
        }
    };
    // Stops every worker with the first failure of any of them.
    const auto fail = [&](std::exception_ptr error) {
        const std::lock_guard<std::mutex> lock(mutex);
        failure = failure ? failure : error;
        stop = true;
        changed.notify_all();
    };
    // The calling thread always works and takes the outcomes: on the pool alone, whichever thread
    // is free takes each block, and the caller might run none, leaving progress and cancellation
    // unasked until every chart is cut. The other workers run on the pool from a thread of their
    // own.
    std::thread others;
    if (threads > 1) {
        others = std::thread([&] {
            try {
                internal::parallelFor(std::size_t(threads - 1), 1, threads - 1,
                                      [&](std::size_t) { worker(false); });
            } catch (...) {
                fail(std::current_exception());
            }
        });
    }
    try {
        worker(true);
    } catch (...) {
        fail(std::current_exception());
    }
    if (others.joinable()) {
        others.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (!cancelled) {
        // When the calling thread stopped before the last outcome was done.
        std::unique_lock<std::mutex> lock(mutex);
        cancelled = !takeReady(lock);
    }
    if (cancelled) {
        // The charts not yet taken stay pending, in queue order.
        for (std::size_t index : taking) {
            pending.push_back(outcomes[index].chart);
        }
        return false;
    }
    if (verbose) {
        logOut() << "Packing " << finished.size() << " charts..." << std::endl;
    }
    if (finished.empty()) {
        return false;
    }
    PagePacker packer;
    return packer.pack(finished, pageCount, resolution, texelScale);
}

}  // namespace orb::geom
