#include "texture/atlas/chart_packer.h"

#include "foundation/internal/parallel_for.h"
#include "foundation/log.h"
#include "texture/atlas/chart_checker.h"
#include "texture/atlas/chart_flattening.h"
#include "texture/atlas/chart_measures.h"
#include "texture/atlas/chart_segmenter.h"
#include "texture/atlas/page_packing.h"
#include "texture/atlas/proxy_clustering.h"

#include <cmath>
#include <numeric>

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
    const ChartTopology topology(*chart);
    if (topology.faces <= kFacesAlwaysAccepted) {
        return true;
    }
    if (topology.faces > maxChartFaces) {
        return false;
    }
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
    ProxyClustering clustering(chart);
    const double threshold = kDistortionTarget * clustering.initialize();
    // Whether the target was met does not matter: whatever regions were found are used.
    (void)clustering.insertProxies(kProxyInsertions, kRelaxIterations, kMinProxies, threshold);
    if (clustering.proxyCount() < 2) {
        return false;
    }
    std::vector<std::int32_t> labels = clustering.labels();
    smoothRegionBorders(chart, labels, kSmoothingPasses);
    parts = ChartSegmenter::split(chart, labels);
    std::size_t withFaces = 0;
    for (const ChartPtr& part : parts) {
        withFaces += part->faces.empty() ? 0 : 1;
    }
    return withFaces >= 2;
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
    // The queue is worked through a generation at a time: the charts pending now are flattened,
    // checked and (when needed) partitioned at once on the worker pool, then taken in queue order,
    // so the outcome is that of one chart after another.
    struct Outcome {
        bool finished = false;
        bool split = false;
        ChartList parts;
    };
    while (!pending.empty()) {
        std::vector<ChartPtr> generation(pending.begin(), pending.end());
        pending.clear();
        std::vector<Outcome> outcomes(generation.size());
        internal::parallelFor(generation.size(), 1, internal::loopThreads(), [&](std::size_t i) {
            Chart& chart = *generation[i];
            Outcome& outcome = outcomes[i];
            const bool flattened = acceptChart(generation[i]) && flattenChart(generation[i]);
            outcome.finished = flattened && (checkCharts == 0 || passesChecks(chart, totalArea));
            outcome.split = !outcome.finished && partitionChart(chart, outcome.parts);
        });
        for (std::size_t i = 0; i < generation.size(); ++i) {
            Outcome& outcome = outcomes[i];
            if (outcome.finished) {
                finish(generation[i]);
            } else if (outcome.split) {
                for (ChartPtr& part : outcome.parts) {
                    if (!part->faces.empty()) {
                        pending.push_back(std::move(part));
                    }
                }
            } else {
                finishFacesApart(generation[i]);
            }
            if (logger != nullptr) {
                if (logger->isCancelled()) {
                    // The charts of this generation not yet taken stay ahead of the new parts.
                    pending.insert(pending.begin(), generation.begin() + std::ptrdiff_t(i) + 1,
                                   generation.end());
                    return false;
                }
                const std::uint64_t percent = totalFaces == 0 ? 100 : doneFaces * 100 / totalFaces;
                logger->progress(int(percent));
            }
        }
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
