#include "texture/atlas/page_packing.h"

#include "foundation/parallel_for.h"
#include "numeric/convex_hull.h"
#include "texture/atlas/chart_measures.h"
#include "texture/atlas/internal/horizon_search.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

namespace orb::geom {
namespace {

constexpr std::uint64_t kFixedScalePages = 255;
constexpr double kFixedScaleMaxExtent = 0.9;
constexpr double kSizeMargin = 1.1;
constexpr double kSizeGrowth = 1.4;
constexpr int kSizeRefinements = 10;
// Growth is bounded so that charts that fit at no size (not finite, or more than the pages can
// hold) end the search; 40 growths are a factor of 7e5 beyond the start, which is already at
// least the size of the largest chart and of the total chart area.
constexpr int kMaxSizeGrowths = 40;

vector2<float> directionOrZero(vector2<float> v) {
    const float length = v.norm();
    return length < 1e-20f ? vector2<float>{0.0f, 0.0f} : v / length;
}

// Angle that turns the chart's minimal rectangle axis-aligned, in (-pi/4, pi/4].
double rectangleAngle(const Chart& chart) {
    std::vector<vector2<float>> points, hull;
    points.reserve(chart.vertices.size());
    for (const ChartVertex& vertex : chart.vertices) {
        points.push_back({vertex.u, vertex.v});
    }
    (void)convexHull(points, hull);  // always true
    if (hull.empty()) {
        return 0.0;
    }
    const Rectangle rectangle = minAreaRectangle(hull);
    const vector2<float> side1 = directionOrZero(rectangle.side1),
                         side2 = directionOrZero(rectangle.side2);
    if (!(side1.norm() > 1e-5f && side2.norm() > 1e-5f)) {
        return 0.0;
    }
    double theta = std::atan2(double(side1.y), double(side1.x));
    while (theta > std::numbers::pi / 4) {
        theta -= std::numbers::pi / 2;
    }
    while (theta < -std::numbers::pi / 4) {
        theta += std::numbers::pi / 2;
    }
    return theta;
}

// The chart's vertices turned by -theta, and the extremes of what each face covers.
struct RotatedChart {
    std::vector<double> x, y;
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;

    RotatedChart(const Chart& chart, double theta) {
        const double c = std::cos(theta), s = std::sin(theta);
        x.resize(chart.vertices.size());
        y.resize(chart.vertices.size());
        xmin = ymin = std::numeric_limits<double>::max();
        xmax = ymax = std::numeric_limits<double>::lowest();
        for (std::size_t i = 0; i < chart.vertices.size(); ++i) {
            const double u = chart.vertices[i].u, v = chart.vertices[i].v;
            x[i] = u * c + v * s;
            y[i] = -u * s + v * c;
            xmin = std::min(xmin, x[i]), xmax = std::max(xmax, x[i]);
            ymin = std::min(ymin, y[i]), ymax = std::max(ymax, y[i]);
        }
    }
};

}  // namespace

Rectangle minAreaRectangle(const std::vector<vector2<float>>& P) {
    const std::size_t n = P.size();
    if (n == 0) {
        return {};
    }
    std::vector<vector2<float>> unitEdge(n);
    for (std::size_t i = 0; i < n; ++i) {
        const vector2<float> e = P[(i + 1) % n] - P[i];
        const float length = e.norm();
        unitEdge[i] = length > 0.0f ? e * (1.0f / length) : vector2<float>{0.0f, 0.0f};
    }
    // Orientation: the sign of the first non-zero turn, from (e[n-1], e[0]) on.
    float orientation = 1.0f;
    for (std::size_t k = 0; k < n; ++k) {
        const vector2<float> before = P[k] - P[(k + n - 1) % n];
        const float turn = before.cross(P[(k + 1) % n] - P[k]);
        if (turn != 0.0f) {
            orientation = turn > 0.0f ? 1.0f : -1.0f;
            break;
        }
    }
    // Calipers at the first point of least y, largest x, largest y and least x.
    std::size_t caliper[4] = {0, 0, 0, 0};
    for (std::size_t i = 1; i < n; ++i) {
        caliper[0] = P[i].y < P[caliper[0]].y ? i : caliper[0];
        caliper[1] = P[i].x > P[caliper[1]].x ? i : caliper[1];
        caliper[2] = P[i].y > P[caliper[2]].y ? i : caliper[2];
        caliper[3] = P[i].x < P[caliper[3]].x ? i : caliper[3];
    }
    const auto perp = [](vector2<float> d) { return vector2<float>{-d.y, d.x}; };
    vector2<float> d{orientation, 0.0f};
    float bestArea = FLT_MAX, bestW = 0.0f, bestH = 0.0f;
    vector2<float> bestD = d;
    std::size_t bestLeast[2] = {caliper[3], caliper[0]};  // least x, least y
    for (std::size_t step = 0; step < n; ++step) {
        const vector2<float> reference[4] = {d, perp(d), -d, -perp(d)};
        int winner = 0;
        float bestCos = -FLT_MAX;
        for (int c = 0; c < 4; ++c) {
            const float cosine = unitEdge[caliper[c]].dot(reference[c]);
            if (cosine > bestCos) {
                bestCos = cosine, winner = c;
            }
        }
        const vector2<float> e = unitEdge[caliper[winner]];
        const vector2<float> turned[4] = {e, {e.y, -e.x}, -e, {-e.y, e.x}};
        d = turned[winner];
        caliper[winner] = (caliper[winner] + 1) % n;
        const float w = (P[caliper[1]] - P[caliper[3]]).dot(d);
        const float h = (P[caliper[2]] - P[caliper[0]]).dot(perp(d));
        if (!(w * h > bestArea)) {
            bestArea = w * h, bestW = w, bestH = h, bestD = d;
            bestLeast[0] = caliper[3], bestLeast[1] = caliper[0];
        }
    }
    const vector2<float> q = perp(bestD);
    return {bestD * P[bestLeast[0]].dot(bestD) + q * P[bestLeast[1]].dot(q), bestD * bestW,
            q * bestH};
}

std::pair<vector2<float>, vector2<float>> transformedBounds(const Chart& chart,
                                                            const float (&t)[6]) {
    vector2<float> lo{FLT_MAX, FLT_MAX}, hi{-FLT_MAX, -FLT_MAX};
    for (const ChartVertex& vertex : chart.vertices) {
        const float x = t[0] * vertex.u + t[1] * vertex.v + t[2];
        const float y = t[3] * vertex.u + t[4] * vertex.v + t[5];
        lo = {std::min(lo.x, x), std::min(lo.y, y)};
        hi = {std::max(hi.x, x), std::max(hi.y, y)};
    }
    return {lo, hi};
}

void orientChart(Chart& chart, double factor) {
    if (chart.vertices.empty()) {
        return;
    }
    double theta = 0.0;
    if (!chart.fixedOrientation) {
        theta = rectangleAngle(chart);
        const auto c = float(std::cos(theta)), s = float(std::sin(theta));
        const float rotation[6] = {c, s, 0.0f, -s, c, 0.0f};
        const auto [lo, hi] = transformedBounds(chart, rotation);
        if (hi.x - lo.x > hi.y - lo.y) {
            theta += std::numbers::pi / 2;
        }
    }
    const double surface = surfaceArea(chart), texture = uvArea(chart);
    const auto k = float(std::fabs(texture) > 1e-10 ? std::sqrt(surface / texture) * factor : 1.0);
    const auto c = float(std::cos(theta)), s = float(std::sin(theta));
    const float uf = chart.vertices[0].u, vf = chart.vertices[0].v;
    for (ChartVertex& vertex : chart.vertices) {
        const float du = vertex.u - uf, dv = vertex.v - vf;
        vertex.u = k * (du * c + dv * s);
        vertex.v = k * (-du * s + dv * c);
    }
}

void PackPage::reset(std::int32_t n, double s) {
    size = s;
    columns = n;
    columnWidth = s / n;
    gutter = (s + s) * 0.5 / n * (n > 512 ? 4.0 : (n > 256 ? 2.0 : 1.0));
    horizon.assign(std::size_t(std::max(n, 0)), 0.0);
}

namespace {

// Where one rotation of a chart would go on a page: its horizon profile and best offset.
struct RotationFit {
    internal::HorizonPlacement best;
    bool profiled = false;       // the rotated chart's columns fit on the page
    std::vector<double> bottom;  // per column the chart's lowest point, from its margin box
    std::vector<double> top;     // per column the chart's highest point, from its margin box
    double theta = 0.0, x0 = 0.0, y0 = 0.0, height = 0.0;
    double transform[9] = {};
};

// The column profile of rotation k of `rotationCount` of the chart at the page's column width.
void profileRotation(const PackPage& page, const Chart& chart, std::uint32_t k,
                     std::uint32_t rotationCount, RotationFit& fit) {
    const double cw = page.columnWidth;
    fit.theta = 2.0 * k * std::numbers::pi / rotationCount;
    const RotatedChart r(chart, fit.theta);
    const double m = std::min(0.2 * std::max(r.xmax - r.xmin, r.ymax - r.ymin), page.gutter);
    fit.x0 = r.xmin - m, fit.y0 = r.ymin - m;
    const double x0 = fit.x0, y0 = fit.y0;
    const double w = r.xmax - r.xmin + 2 * m, h = r.ymax - r.ymin + 2 * m;
    fit.height = h;
    const double columnsUsed = std::trunc(w / cw + 1.0);
    if (!(columnsUsed <= page.columns)) {  // also refuses non-finite coordinates
        return;
    }
    const auto nc = std::int64_t(columnsUsed);
    fit.bottom.assign(nc, h);
    fit.top.assign(nc, 0.0);
    for (const ChartFace& face : chart.faces) {
        double fx0 = DBL_MAX, fx1 = -DBL_MAX, fy0 = DBL_MAX, fy1 = -DBL_MAX;
        for (std::uint32_t v : face.v) {
            fx0 = std::min(fx0, r.x[v] - x0), fx1 = std::max(fx1, r.x[v] - x0);
            fy0 = std::min(fy0, r.y[v] - y0), fy1 = std::max(fy1, r.y[v] - y0);
        }
        const auto first = std::int64_t(std::trunc(fx0 / cw - m / cw));
        const auto last = std::int64_t(std::trunc(fx1 / cw + m / cw));
        for (std::int64_t c = std::max<std::int64_t>(first, 0); c <= last && c < nc; ++c) {
            fit.bottom[c] = std::min(fit.bottom[c], fy0 - m);
            fit.top[c] = std::max(fit.top[c], fy1 + m);
        }
    }
    fit.profiled = true;
}

// The height a profiled rotation may sit at: the page's height less its own.
double heightLimit(const PackPage& page, const RotationFit& fit) {
    return page.columns * page.columnWidth - fit.height;
}

// The profiled rotation's best offset on the page; best.offset < 0 when it fits nowhere.
void searchRotation(const PackPage& page, const internal::HorizonSums& sums, RotationFit& fit) {
    if (!fit.profiled) {
        return;
    }
    const double cw = page.columnWidth;
    fit.best = internal::bestHorizonOffset(page.horizon, sums, fit.bottom, fit.top,
                                           heightLimit(page, fit));
    const double c = std::cos(fit.theta), s = std::sin(fit.theta);
    const double t[9] = {c, s, double(fit.best.offset) * cw - fit.x0, -s, c, fit.best.y - fit.y0, 0,
                         0, 1};
    std::copy(t, t + 9, fit.transform);
}

// Work below which a chart's rotations are tried on the calling thread: handing them to the
// worker pool would cost more than it saves.
constexpr double kParallelRotationWork = 65536;

}  // namespace

bool PagePacker::placeChart(PackPage& page, PackedChart& record, std::uint32_t rotationCount) {
    const Chart& chart = *record.chart;
    std::vector<RotationFit> fits(rotationCount);
    const double diagonal = std::hypot(record.maxX - record.minX, record.maxY - record.minY);
    const double work =
        double(chart.faces.size()) + double(page.columns) * (diagonal / page.columnWidth + 1.0);
    const int threads = work * rotationCount >= kParallelRotationWork ? internal::loopThreads() : 1;
    const internal::HorizonSums sums(page.horizon);
    // The least cost, the first rotation on ties.
    std::int64_t chosen = -1;
    const auto better = [&](std::uint32_t k) {
        const internal::HorizonPlacement& best = fits[k].best;
        return best.offset >= 0 &&
               (chosen < 0 || best.cost < fits[chosen].best.cost ||
                (best.cost == fits[chosen].best.cost && std::int64_t(k) < chosen));
    };
    if (threads > 1) {
        // A large chart's rotations on several threads at once; the choice is the same whichever
        // ran first.
        internal::parallelFor(rotationCount, 1, threads, [&](std::size_t k) {
            profileRotation(page, chart, std::uint32_t(k), rotationCount, fits[k]);
            searchRotation(page, sums, fits[k]);
        });
        for (std::uint32_t k = 0; k < rotationCount; ++k) {
            chosen = better(k) ? std::int64_t(k) : chosen;
        }
    } else {
        // Profiles first, then the searches from the rotation with the least area on: one whose
        // area already costs more than the best placement found cannot be chosen, and is not
        // searched.
        std::vector<std::pair<double, std::uint32_t>> order;
        for (std::uint32_t k = 0; k < rotationCount; ++k) {
            profileRotation(page, chart, k, rotationCount, fits[k]);
            if (fits[k].profiled) {
                order.emplace_back(internal::leastCostBound(fits[k].bottom, fits[k].top, sums,
                                                            heightLimit(page, fits[k])),
                                   k);
            }
        }
        std::sort(order.begin(), order.end());
        for (const auto& [floor, k] : order) {
            if (chosen >= 0 && (floor > fits[chosen].best.cost ||
                                (floor >= fits[chosen].best.cost && std::int64_t(k) > chosen))) {
                continue;
            }
            searchRotation(page, sums, fits[k]);
            chosen = better(k) ? std::int64_t(k) : chosen;
        }
    }
    if (chosen < 0) {
        return false;
    }
    const RotationFit& fit = fits[chosen];
    for (std::size_t j = 0; j < fit.top.size(); ++j) {
        page.horizon[std::size_t(fit.best.offset) + j] = fit.top[j] + fit.best.y;
    }
    std::copy(fit.transform, fit.transform + 9, record.transform);
    return true;
}

bool PagePacker::tryFit(std::uint64_t pageCount, std::int32_t columns, double size) {
    if (!(size > 0.0)) {
        return false;
    }
    pages.assign(pageCount, PackPage());
    for (PackPage& page : pages) {
        page.reset(columns, size);
    }
    if (charts.empty()) {
        return true;
    }
    if (pageCount == 0) {
        return false;
    }
    for (PackedChart& record : charts) {
        const std::uint32_t count = record.chart->fixedOrientation ? 1 : rotations;
        bool placed = false;
        for (std::size_t p = 0; p < pages.size() && !placed; ++p) {
            placed = placeChart(pages[p], record, count);
            record.page = placed ? std::int64_t(p) : record.page;
        }
        if (!placed) {
            return false;
        }
    }
    return true;
}

bool PagePacker::fitsAt(std::uint64_t pageCount, std::int32_t columns, double size) const {
    PagePacker trial;
    trial.rotations = rotations;
    trial.charts = charts;
    return trial.tryFit(pageCount, columns, size);
}

std::vector<char> PagePacker::fitsAtEach(std::uint64_t pageCount, std::int32_t columns,
                                         const std::vector<double>& sizes,
                                         std::vector<PagePacker>* trials) const {
    std::vector<char> fit(sizes.size(), 0);
    if (trials == nullptr) {
        internal::parallelFor(sizes.size(), 1, internal::loopThreads(), [&](std::size_t i) {
            fit[i] = fitsAt(pageCount, columns, sizes[i]) ? 1 : 0;
        });
        return fit;
    }
    trials->assign(sizes.size(), PagePacker());
    internal::parallelFor(sizes.size(), 1, internal::loopThreads(), [&](std::size_t i) {
        PagePacker& trial = (*trials)[i];
        trial.rotations = rotations;
        trial.charts = charts;
        fit[i] = trial.tryFit(pageCount, columns, sizes[i]) ? 1 : 0;
    });
    return fit;
}

bool PagePacker::pack(const ChartList& list, std::uint64_t pageCount, std::int32_t columns,
                      double texelScale) {
    if (columns < 1 || (texelScale <= 0.0 && pageCount == 0)) {
        return false;
    }
    charts.clear();
    // A coordinate that is not finite would be placed nowhere in particular and come out as is.
    for (const ChartPtr& chart : list) {
        for (const ChartVertex& vertex : chart->vertices) {
            if (!std::isfinite(vertex.u) || !std::isfinite(vertex.v)) {
                return false;
            }
        }
    }
    double areaSum = 0.0;
    for (const ChartPtr& chart : list) {
        orientChart(*chart, texelScale > 0.0 ? texelScale : 1.0);
        auto [lo, hi] = uvBounds(*chart);
        if (texelScale > 0.0) {
            const float extent = std::max(hi.first - lo.first, hi.second - lo.second);
            if (extent > kFixedScaleMaxExtent) {
                const auto shrink = float(kFixedScaleMaxExtent / extent);
                for (ChartVertex& vertex : chart->vertices) {
                    vertex.u *= shrink, vertex.v *= shrink;
                }
                std::tie(lo, hi) = uvBounds(*chart);
            }
        }
        PackedChart record;
        record.chart = chart.get();
        record.minX = lo.first, record.minY = lo.second;
        record.maxX = hi.first, record.maxY = hi.second;
        charts.push_back(record);
        areaSum += (record.maxX - record.minX) * (record.maxY - record.minY);
    }
    std::sort(charts.begin(), charts.end(), [](const PackedChart& a, const PackedChart& b) {
        return a.maxY - a.minY > b.maxY - b.minY;
    });
    double size = 1.0;
    PagePacker packed;
    bool havePacked = false;
    if (texelScale > 0.0) {
        pageCount = kFixedScalePages;
    } else {
        double widest = 0.0;
        for (const PackedChart& record : charts) {
            widest = std::max(widest, record.maxX - record.minX);
        }
        const double tallest = charts.empty() ? 0.0 : charts[0].maxY - charts[0].minY;
        size = kSizeMargin * std::max({tallest, widest, std::sqrt(areaSum / double(pageCount))});
        // Charts without extent, or with coordinates that are not finite, give no size to start
        // a search from.
        if (!charts.empty() && !(size > 0.0 && std::isfinite(size))) {
            return false;
        }
        // The sizes are tried as one after another would try them, several at once: the growth
        // takes the first of the next few sizes that fits; the halving search tries every size the
        // next few of its steps could reach and then follows the one path the steps take.
        const int threads = internal::loopThreads();
        std::vector<PagePacker> trials;
        // The packing at `size` once a trial found it to fit: tryFit at that size again would
        // place every chart as that trial did.
        const auto keep = [&](std::size_t i) {
            packed = std::move(trials[i]);
            havePacked = true;
        };
        if (!charts.empty()) {
            const std::size_t width = std::size_t(std::max(1, threads));
            std::vector<double> sizes;
            bool found = false;
            for (int tried = 0; !found;) {
                sizes.clear();
                for (std::size_t i = 0; i < width && tried + int(i) <= kMaxSizeGrowths; ++i) {
                    sizes.push_back(i == 0 ? size : sizes.back() * kSizeGrowth);
                }
                if (sizes.empty()) {
                    return false;
                }
                const std::vector<char> fit = fitsAtEach(pageCount, columns, sizes, &trials);
                for (std::size_t i = 0; i < sizes.size() && !found; ++i) {
                    found = fit[i] != 0;
                    size = sizes[i];
                    if (found) {
                        keep(i);
                    }
                }
                tried += int(sizes.size());
                if (!found) {
                    size *= kSizeGrowth;
                }
            }
        }
        int depth = 1;  // halving steps decided per round: 2^depth - 1 sizes tried at once
        while (depth < kSizeRefinements && (2 << depth) - 1 <= threads) {
            ++depth;
        }
        std::vector<double> steps;
        for (double step = size / 2, k = 0; k < kSizeRefinements; ++k, step /= 2) {
            steps.push_back(step);
        }
        for (std::size_t k = 0; k < steps.size(); k += std::size_t(depth)) {
            const std::size_t levels = std::min(std::size_t(depth), steps.size() - k);
            // Node n of the tree of the next steps (root 0, children 2n + 1 taken, 2n + 2 not):
            // the size its path has reached, less its own step.
            std::vector<double> reached(std::size_t(1) << levels, size), sizes;
            for (std::size_t n = 0; n + 1 < (std::size_t(1) << levels); ++n) {
                std::size_t level = 0;
                for (std::size_t m = n + 1; m > 1; m >>= 1) {
                    ++level;
                }
                sizes.push_back(reached[n] - steps[k + level]);
                if (2 * n + 2 < reached.size()) {
                    reached[2 * n + 1] = sizes.back();
                    reached[2 * n + 2] = reached[n];
                }
            }
            const std::vector<char> fit = fitsAtEach(pageCount, columns, sizes, &trials);
            for (std::size_t n = 0, level = 0; level < levels; ++level) {
                if (fit[n] != 0) {
                    size = sizes[n];
                    keep(n);
                    n = 2 * n + 1;
                } else {
                    n = 2 * n + 2;
                }
            }
        }
    }
    if (havePacked) {
        charts = std::move(packed.charts);
        pages = std::move(packed.pages);
    } else if (!tryFit(pageCount, columns, size)) {
        return false;
    }
    for (const PackedChart& record : charts) {
        record.chart->page = std::int32_t(record.page);
        const double* T = record.transform;
        for (ChartVertex& vertex : record.chart->vertices) {
            const double u = vertex.u, v = vertex.v;
            vertex.u = float((T[0] * u + T[1] * v + T[2]) / size);
            vertex.v = float((T[3] * u + T[4] * v + T[5]) / size);
        }
    }
    return true;
}

}  // namespace orb::geom
