/*
 * Flattens a chart by pinning its border to a square or circle and solving a sparse linear system
 * that puts each remaining vertex at the weighted mean of its fan neighbours. Control runs from an
 * optional skirt through choosing the border, building the fans, placing the border and setting
 * the weights to a loop of solving and reweighting. The vertex fans carry state from pass to pass,
 * since their weights are rescaled in place. They refer to faces by index and corner, so they have
 * to be built after the skirt has added its faces.
 */
#include "texture/atlas/chart_parameterizer.h"

#include "foundation/log.h"
#include "texture/atlas/chart_segmenter.h"
#include "texture/atlas/internal/fan_entry.h"
#include "texture/atlas/sparse_least_squares.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <ostream>

namespace orb::geom {
namespace {

// Vectors shorter than this count as zero, so no direction is formed by dividing by their length.
constexpr double kTinyVector = 1e-20;
// Upper bound of a mean-value weight, and also the value used when the formula gives zero, a
// negative number or NaN.
constexpr float kMaxWeight = 500000.0f;
// Floor for face areas and weight scales, which keeps the divisions in reweight away from zero.
constexpr double kTinyArea = 1e-10;

// Per vertex: the faces using it (in face order) and one weight per fan entry.
struct VertexFans {
    std::vector<std::vector<internal::FanEntry>> entries;
    // weights[v][j] belongs to entries[v][j]. buildFans fills both together and later steps read
    // them by the same index, so the two lists must keep equal length and order.
    std::vector<std::vector<float>> weights;
};

// The far end of the edge that leaves the fan's vertex in winding order. In a closed, consistently
// wound fan the next corner alone reaches each neighbour once; taking the previous corner as well
// would count them twice.
std::uint32_t neighbour(const Chart& chart, const internal::FanEntry& e) {
    return chart.faces[e.face].v[(e.corner + 1) % 3];
}

// The direction pointing away from the chart at each vertex, scaled to its mean edge length.
std::vector<vector3<double>> skirtOffsets(const Chart& chart) {
    const std::size_t n = chart.vertices.size();
    std::vector<vector3<double>> edgeSum(n);
    std::vector<float> lengthSum(n, 0.0f);
    std::vector<int> valence(n, 0);
    for (const ChartFace& face : chart.faces) {
        for (int k = 0; k < 3; ++k) {
            const vector3<float> p = position(chart.vertices[face.v[k]]);
            const vector3<float> q = position(chart.vertices[face.v[(k + 1) % 3]]);
            // Edges leaving a border vertex lean into the chart, so the negated sum leans out of
            // it. In the triangle (0, 0), (1, 0), (0, 1) the first vertex has the single outgoing
            // edge (1, 0) of length 1, which gives the offset (-1, 0).
            edgeSum[face.v[k]] += vector3<double>(q - p);
            lengthSum[face.v[k]] += (q - p).norm();
            ++valence[face.v[k]];
        }
    }
    std::vector<vector3<double>> offsets(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double mean = valence[i] > 0 ? lengthSum[i] / valence[i] : 0.0;
        const double length = edgeSum[i].norm();
        // Edges that cancel out give no direction; the offset then keeps its default and the
        // division by length is skipped.
        if (length >= kTinyVector) {
            offsets[i] = edgeSum[i] * (-mean / length);
        }
    }
    return offsets;
}

vector3<double> movedPosition(const ChartVertex& v, const vector3<double>& offset) {
    return vector3<double>(position(v)) + offset;
}

// Grows a ring of faces (source -1) around the border and makes its outer vertices the border.
bool addSkirt(Chart& chart, std::vector<std::uint32_t>& border, std::vector<int>& corners) {
    const std::vector<vector3<double>> offsets = skirtOffsets(chart);
    // Taken before the ring is appended: border[k] gets its outer copy at first + 2k, and the
    // midpoint towards the next copy at first + 2k + 1.
    const auto first = static_cast<std::uint32_t>(chart.vertices.size());
    const std::size_t n = border.size();
    for (std::size_t k = 0; k < n; ++k) {
        // Copies rather than references, because the push_back calls below can reallocate
        // chart.vertices.
        const ChartVertex d = chart.vertices[border[k]];
        const ChartVertex w = chart.vertices[border[(k + 1) % n]];
        const vector3<double> outerD = movedPosition(d, offsets[border[k]]);
        const vector3<double> mid = (outerD + movedPosition(w, offsets[border[(k + 1) % n]])) * 0.5;
        chart.vertices.push_back({static_cast<float>(outerD.x), static_cast<float>(outerD.y),
                                  static_cast<float>(outerD.z), d.u, d.v});
        chart.vertices.push_back({static_cast<float>(mid.x), static_cast<float>(mid.y),
                                  static_cast<float>(mid.z), (d.u + w.u) / 2, (d.v + w.v) / 2});
    }
    const auto ring = static_cast<std::uint32_t>(2 * n);
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t d = border[k];
        const std::uint32_t w = border[(k + 1) % n];
        const std::uint32_t outer = first + 2 * k, mid = outer + 1;
        // The remainder closes the ring: with n = 3 and k = 2 it is 6 % 6 = 0, the first outer
        // vertex again.
        const std::uint32_t nextOuter = first + (2 * k + 2) % ring;
        // Three triangles fill the strip outside one border edge. The middle one runs along that
        // edge from w to d, so the winding stays consistent only if the list follows the edges in
        // the direction the chart's own faces use, from d to w.
        for (const auto& t :
             {std::array{d, outer, mid}, std::array{w, d, mid}, std::array{w, mid, nextOuter}}) {
            ChartFace face;
            face.source = -1;
            std::copy(t.begin(), t.end(), face.v);
            chart.faces.push_back(face);
        }
    }
    // The ring is only usable when it links up with the chart; a chart that cannot be linked would
    // be solved over faces that do not know their neighbours.
    if (!ChartSegmenter::buildTopology(chart)) {
        logOut() << "error: invalid chart topology" << std::endl;
        return false;
    }
    // From here on the ring alone is the border; the chart's former border vertices become
    // unknowns of the solve.
    border.clear();
    for (std::uint32_t i = first; i < chart.vertices.size(); ++i) {
        border.push_back(i);
    }
    // A midpoint now follows each outer copy, so border position k has become 2k: corner 3 moves
    // to 6.
    for (int& c : corners) {
        c *= 2;
    }
    return true;
}

VertexFans buildFans(const Chart& chart) {
    VertexFans fans;
    fans.entries.resize(chart.vertices.size());
    fans.weights.resize(chart.vertices.size());
    for (std::size_t f = 0; f < chart.faces.size(); ++f) {
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t v = chart.faces[f].v[k];
            fans.entries[v].push_back({static_cast<std::uint32_t>(f), k});
            // Equal weights give the plain average, which the first pass uses unless mean-value
            // weights replace them.
            fans.weights[v].push_back(1.0f);
        }
    }
    return fans;
}

vector3<float> unitTowards(const Chart& chart, std::uint32_t from, std::uint32_t to) {
    const vector3<float> d = position(chart.vertices[to]) - position(chart.vertices[from]);
    const float length = d.norm();
    // A zero vector makes the dot product 0 and the angle a right angle, so coincident vertices do
    // not cause a division by zero here.
    return length < kTinyVector ? vector3<float>{} : d / length;
}

// Floater's mean-value weights for every interior vertex. Returns whether some fan edge had no
// neighbouring face (its weight stays 1).
bool applyMeanValueWeights(const Chart& chart, const std::vector<char>& isBorder,
                           VertexFans& fans) {
    bool openEdge = false;
    for (std::size_t p = 0; p < chart.vertices.size(); ++p) {
        // Border vertices are held fixed and get no equation, so their weights are not used.
        if (isBorder[p]) {
            continue;
        }
        for (std::size_t j = 0; j < fans.entries[p].size(); ++j) {
            const internal::FanEntry& e = fans.entries[p][j];
            const ChartFace& f = chart.faces[e.face];
            const std::uint32_t n = f.v[(e.corner + 1) % 3];
            const std::uint32_t q = f.v[(e.corner + 2) % 3];
            const std::int32_t g = f.adj[e.corner];
            if (g < 0) {
                openEdge = true;
                continue;
            }
            // adj and adjEdge at this corner describe the edge from p to n. Two steps on from the
            // matching edge in face g is its third corner, the one opposite q.
            const std::uint32_t r = chart.faces[g].v[(f.adjEdge[e.corner] + 2) % 3];
            const auto P = static_cast<std::uint32_t>(p);
            const vector3<float> eN = unitTowards(chart, P, n);
            const auto angle = [&](std::uint32_t other) {
                return std::acos(unitTowards(chart, P, other).dot(eN));
            };
            const double theta1 = angle(q), theta2 = angle(r);
            const double length =
                (position(chart.vertices[n]) - position(chart.vertices[P])).norm();
            // Both angles lie at p, between the edge to n and the edges to q and r. With
            // equilateral faces of edge length 1 they are 60 degrees, so w = (0.577 + 0.577) / 1 =
            // 1.155; short edges get larger weights.
            const double w = (std::tan(theta1 / 2) + std::tan(theta2 / 2)) / length;
            // The test is written so that NaN fails it too. acos returns NaN when rounding lifts a
            // dot product above 1, and a zero-length edge gives infinity; both end up at the cap.
            fans.weights[p][j] = (w > 0 && w < kMaxWeight) ? static_cast<float>(w) : kMaxWeight;
        }
    }
    return openEdge;
}

// One solve: every interior vertex becomes the weighted mean of its neighbours.
bool solvePass(Chart& chart, const std::vector<char>& isBorder, const VertexFans& fans) {
    const std::size_t n = chart.vertices.size();
    // Vertex i owns two unknowns, u at 2i and v at 2i + 1. The two never share an equation, but
    // they are solved as one system.
    SparseLeastSquares problem(2 * n, 2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        if (isBorder[i]) {
            for (int c = 0; c < 2; ++c) {
                problem.variable(2 * i + c).locked = true;
                problem.variable(2 * i + c).value =
                    c == 0 ? chart.vertices[i].u : chart.vertices[i].v;
            }
        }
    }
    problem.prepare();
    std::vector<SparseEntry> row;
    for (std::size_t i = 0; i < n; ++i) {
        if (isBorder[i]) {
            continue;
        }
        float total = 0.0f;
        for (float w : fans.weights[i]) {
            total += w;
        }
        for (std::uint64_t c = 0; c < 2; ++c) {
            // The equation is -x + sum(w / total * neighbour) = 0. Four neighbours of weight 1
            // give the coefficients -1, 0.25, 0.25, 0.25, 0.25. A vertex without faces has no
            // terms to divide by its zero total and keeps just -x = 0, which sends it to 0.
            row.assign(1, SparseEntry{-1.0, 2 * i + c});
            for (std::size_t j = 0; j < fans.entries[i].size(); ++j) {
                row.push_back({fans.weights[i][j] / total,
                               2 * std::uint64_t(neighbour(chart, fans.entries[i][j])) + c});
            }
            (void)problem.addRow(row.data(), row.size(), 0.0);  // the moved rhs is not needed
        }
    }
    // Nothing has been written back yet, so a failed solve leaves the coordinates of the previous
    // pass in place.
    if (!problem.solve()) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        chart.vertices[i].u = static_cast<float>(problem.variable(2 * i).value);
        chart.vertices[i].v = static_cast<float>(problem.variable(2 * i + 1).value);
    }
    return true;
}

// Scales the weights so that the next pass spreads the faces near the square's centre.
void reweight(const Chart& chart, const std::vector<char>& isBorder, VertexFans& fans) {
    std::vector<double> area(chart.faces.size()), centre(chart.faces.size());
    for (std::size_t f = 0; f < chart.faces.size(); ++f) {
        const ChartFace& face = chart.faces[f];
        const vector3<double> p0(position(chart.vertices[face.v[0]]));
        const vector3<double> e1 = vector3<double>(position(chart.vertices[face.v[1]])) - p0;
        const vector3<double> e2 = vector3<double>(position(chart.vertices[face.v[2]])) - p0;
        // The area is measured on the 3D surface, not in the texture plane.
        area[f] = std::max(kTinyArea, 0.5 * e1.cross(e2).norm());
        double u = 0, v = 0;
        for (std::uint32_t k : face.v) {
            u += chart.vertices[k].u / 3.0;
            v += chart.vertices[k].v / 3.0;
        }
        // Falls from 1 for a face centred at (0.5, 0.5) to 1 / (1 + 10 * 0.5) = 1/6 at a corner of
        // the square.
        centre[f] = 1.0 / (1.0 + 10.0 * ((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5)));
    }
    std::vector<double> sigma(chart.vertices.size());
    for (std::size_t i = 0; i < chart.vertices.size(); ++i) {
        double s = 0, t = 0;
        for (const internal::FanEntry& e : fans.entries[i]) {
            s += area[e.face];
            t += area[e.face] * centre[e.face];
        }
        // The root of the area-weighted mean of centre over the vertex's faces. It is near 1 in
        // the middle and about 0.41 where that mean is 1/6.
        sigma[i] = std::sqrt(std::max(t, kTinyArea) / std::max(s, kTinyArea));
    }
    for (std::size_t i = 0; i < chart.vertices.size(); ++i) {
        if (isBorder[i]) {
            continue;
        }
        for (std::size_t j = 0; j < fans.entries[i].size(); ++j) {
            // Dividing by the neighbour's sigma strengthens the pull of outlying neighbours, by
            // about 2.45 at sigma 0.41, and so draws vertices outwards from the middle. The
            // factors build up over the passes because the scaled weight is stored back.
            const double scale = std::max(kTinyArea, sigma[neighbour(chart, fans.entries[i][j])]);
            fans.weights[i][j] = static_cast<float>(fans.weights[i][j] / scale);
        }
    }
}

bool withinChart(const Chart& chart, const std::vector<std::uint32_t>& border) {
    return std::all_of(border.begin(), border.end(),
                       [&](std::uint32_t v) { return v < chart.vertices.size(); });
}

}  // namespace

bool ChartParameterizer::parameterize(const ChartOptions& options, Chart& chart,
                                      const std::vector<std::uint32_t>& borderList,
                                      const std::vector<int>& cornerList) {
    std::vector<std::uint32_t> border = borderList;
    std::vector<int> corners = cornerList;
    // Has to come first, since addSkirt indexes the vertices through this list. An empty list
    // passes.
    if (!withinChart(chart, border)) {
        return false;
    }
    if (!border.empty() && !addSkirt(chart, border, corners)) {
        return false;
    }
    // Counted after the skirt, so a single triangle passes when a border list is given and fails
    // without one.
    if (chart.vertices.size() < 4 || chart.faces.size() < 2) {
        return false;
    }
    if (border.empty()) {
        const std::vector<BorderLoop> loops = ChartSegmenter::borders(chart);
        if (loops.size() != 1) {
            logOut() << "error: no single border found" << std::endl;
            return false;
        }
        // mapBorderToCircle runs clockwise, so taking the loop backwards makes the loop itself run
        // counter-clockwise on the circle. Corner positions then count along this reversed list.
        for (auto h = loops[0].rbegin(); h != loops[0].rend(); ++h) {
            border.push_back(chart.faces[h->face].v[h->edge]);
        }
    }
    std::vector<char> isBorder(chart.vertices.size(), 0);
    for (std::uint32_t v : border) {
        isBorder[v] = 1;
    }
    VertexFans fans = buildFans(chart);
    // A refused square mapping has written nothing, so the circle can take over directly. Corners
    // out of range are still out of range after doubling and are caught there.
    if (corners.size() != 4 || !mapBorderToSquare(chart, border, corners)) {
        mapBorderToCircle(chart, border);
    }
    // Runs once, before the first solve, and depends on the 3D positions alone; later passes
    // rescale these weights rather than compute them again.
    if (options.weighting == 2 && applyMeanValueWeights(chart, isBorder, fans)) {
        logOut() << "warning: unexpected border edges found" << std::endl;
    }
    // With zero or fewer iterations the border is placed, nothing is solved and the result is
    // still true.
    for (int pass = 0; pass < options.iterations; ++pass) {
        if (!solvePass(chart, isBorder, fans)) {
            return false;
        }
        // Skipped after the last pass, where no solve would use the new weights.
        if (pass + 1 < options.iterations) {
            reweight(chart, isBorder, fans);
        }
    }
    return true;
}

bool mapBorderToSquare(Chart& chart, const std::vector<std::uint32_t>& border,
                       const std::vector<int>& corners) {
    const auto n = static_cast<std::int64_t>(border.size());
    if (corners.size() != 4 || !withinChart(chart, border) ||
        std::any_of(corners.begin(), corners.end(), [n](int c) { return c < 0 || c >= n; })) {
        return false;
    }
    const std::int64_t k0 = corners[0];
    std::vector<std::uint32_t> rotated(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        // Rotated so that the first corner sits at index 0 and gets (0, 0).
        rotated[i] = border[(i + k0) % n];
    }
    std::vector<std::int64_t> c(4);
    for (std::size_t j = 0; j < 4; ++j) {
        // Corner positions relative to the first one: with n = 6 and corners 3, 5, 0, 2 they
        // become 0, 2, 3, 5. Sorting then makes the sides follow the border whatever order the
        // other three were given in.
        c[j] = j == 0 ? 0 : (corners[j] + n - k0) % n;
    }
    std::sort(c.begin(), c.end());
    std::vector<double> s(static_cast<std::size_t>(n) + 1, 0.0);
    for (std::int64_t i = 1; i <= n; ++i) {
        const vector3<float> a = position(chart.vertices[rotated[i - 1]]);
        const vector3<float> b = position(chart.vertices[rotated[i % n]]);
        // s[i] is the length walked from the first corner to vertex i; s[n] includes the closing
        // edge and is the whole perimeter.
        s[i] = s[i - 1] + (b - a).norm();
    }
    // Side j runs from corner c[j] to c[j + 1] (the last back to the start, at arc length s[n]).
    for (std::size_t side = 0; side < 4; ++side) {
        const std::int64_t start = c[side];
        const std::int64_t end = side == 3 ? n : c[side + 1];
        // The end corner belongs to the next side, so each vertex is written once. Two equal
        // corner positions make an empty side, and its division is never reached.
        for (std::int64_t i = start; i < end; ++i) {
            const auto t = static_cast<float>((s[i] - s[start]) / (s[end] - s[start]));
            const float uv[4][2] = {{t, 0}, {1, t}, {1 - t, 1}, {0, 1 - t}};
            chart.vertices[rotated[i]].u = uv[side][0];
            chart.vertices[rotated[i]].v = uv[side][1];
        }
    }
    return true;
}

void mapBorderToCircle(Chart& chart, const std::vector<std::uint32_t>& border) {
    const double n = static_cast<double>(border.size());
    for (std::size_t i = 0; i < border.size(); ++i) {
        // Spaced by index, not by length: four vertices land on (0, 1), (1, 0), (0, -1) and (-1,
        // 0).
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / n;
        chart.vertices[border[i]].u = static_cast<float>(std::sin(angle));
        chart.vertices[border[i]].v = static_cast<float>(std::cos(angle));
    }
}

}  // namespace orb::geom
