#pragma once

// The atlas builder (ChartPacker): charts are flattened, checked, split where needed and packed
// into texture pages; ProgressLogger carries its progress and cancellation.
//
// Borrows: the logger; the charts are shared with the caller. Threads: one run on the calling
// thread, whose charts are worked on by the worker pool (the same atlas on any number of threads).
// Fails: false from buildAtlas (refused charts, cancellation, packing failure).

#include "texture/atlas/chart.h"

#include <cstdint>
#include <deque>
#include <string>

namespace orb::geom {

// Progress and cancellation of the atlas code. The base reports nothing and is never cancelled.
// Threads: called only from the thread running the atlas building.
class ProgressLogger {
  public:
    ProgressLogger() = default;
    virtual ~ProgressLogger() = default;
    virtual void progress(int percent) { (void)percent; }
    virtual void message(const std::string& text) { (void)text; }
    virtual bool isCancelled() { return false; }
};

// Turns a mesh cut into charts into a texture atlas: every chart ends with texture coordinates in
// page units (0 to 1 across a page) and the page it lies on. Charts are taken from a queue, breadth
// first: each is accepted or refused by its topology, flattened with `method`, checked (fill,
// overlap, scaling), scaled and size-tested; a chart that is refused or fails is split into regions
// of nearly constant orientation that join the back of the queue. Finally all finished charts are
// packed into pages.
// A chart that can neither be flattened nor split any further (for example under method None, or
// a chart whose regions are all single faces) is broken into its faces, each laid out on its own
// with its model edge lengths (flattenTriangle), so every face gets usable, non-overlapping
// texture coordinates.
// Call order: construct, set the fields, set `logger`, addCharts (once per mesh part),
// buildAtlas, read `finished`. A packer serves one run.
// Borrows: `logger` (may be null). The charts are shared with the caller.
// Threads: the packer and its charts belong to the calling thread for the run; buildAtlas works on
// every chart as soon as it is pending or split off (largest first) on foundation's loop threads
// and takes the outcomes in queue order; threads left without a chart take blocks of the loops of
// the charts being flattened (each block writing its own results), and packing tries the
// rotations of a large chart at once, so the atlas is the same on any number of threads. The
// logger is called on the calling thread.
class ChartPacker {
  public:
    ChartPacker() = default;

    // Takes a chart: one without faces is ignored; a `parameterized` one joins `finished`
    // unchanged; any other is linked (ChartSegmenter::buildTopology) and its edge-connected
    // components join `pending`.
    // Fails: false, the chart and the lists unchanged, when a face names a vertex outside the
    // chart or one vertex twice; its faces are counted in `refusedFaces` and buildAtlas then
    // fails, so no face is silently left out of an atlas.
    [[nodiscard]] bool addCharts(const ChartPtr& chart);

    // Flattens, checks, splits and packs every chart (see the class comment); reports progress
    // (percent of faces finished) after each chart and asks for cancellation.
    // Fails: false when a chart was refused by addCharts, when automatic page sizing is asked with
    // 0 pages or `resolution` is below 1 (nothing is done then), when cancelled (charts still
    // pending stay there), when nothing reached `finished`, or when packing fails (charts too large
    // for 255 pages at a fixed scale, coordinates not finite or all equal); texture coordinates are
    // then not final.
    [[nodiscard]] bool buildAtlas();

    // Whether the chart's topology allows flattening it whole: small charts, discs and (unless
    // `rejectAnnuli`) charts with two border loops other than annuli are accepted; charts above
    // `maxChartFaces`, closed charts and charts whose loops all have at most two edges are not.
    bool acceptChart(const ChartPtr& chart) const;
    // Chooses two pins (on the longest border, else by the bounding box, which also writes a planar
    // projection into u and v) and flattens the chart with `method`.
    // Fails: false when the method is None (or unknown) or the flattening fails.
    [[nodiscard]] bool flattenChart(const ChartPtr& chart) const;
    // Cuts the chart into regions of nearly constant normal with straightened borders (region
    // borders measured in the chart's current texture coordinates); `parts` is cleared first. The
    // chart is not changed.
    // Fails: false when fewer than two regions with faces come out.
    [[nodiscard]] static bool partitionChart(const Chart& chart, ChartList& parts);

    double maxOverlap = 0.005;       // largest admitted overlap of the chart check
    double maxScaling = 20.0;        // largest admitted scaling ratio of the chart check
    double minFillRatio = 0.25;      // smallest admitted fill of the chart check
    std::int32_t method = 1;         // a FlattenMethod
    std::int32_t checkCharts = 1;    // after a flattening: check, scale and size-test the chart
    std::int32_t rejectAnnuli = 1;   // refuse charts with two border loops and Euler char. 0
    bool verbose = true;             // print "Packing N charts..."
    std::uint64_t totalFaces = 0;    // faces of every chart taken by addCharts
    std::uint64_t doneFaces = 0;     // faces of every chart that reached `finished`
    std::uint64_t refusedFaces = 0;  // faces of charts refused by addCharts
    std::uint64_t maxChartFaces = 100000;  // largest chart flattened without splitting
    std::uint64_t pageCount = 1;           // number of texture pages
    // Fixed scale from model units to page units; 0 selects automatic page sizing.
    double texelScale = 0.0;
    // Raster size of the chart check and number of horizon columns per page.
    std::int32_t resolution = 1024;
    ProgressLogger* logger = nullptr;
    ChartList finished;            // charts ready for packing, in the order finished
    std::deque<ChartPtr> pending;  // charts still to process

  private:
    // Checks, scales and size-tests a flattened chart; false when it must be split.
    bool passesChecks(Chart& chart, double totalArea) const;
    void finish(const ChartPtr& chart);
    void finishFacesApart(const ChartPtr& chart);
};

}  // namespace orb::geom
