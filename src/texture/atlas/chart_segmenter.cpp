#include "texture/atlas/chart_segmenter.h"

#include "texture/atlas/chart_measures.h"
#include "texture/atlas/internal/fan_entry.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>

namespace orb::geom {
namespace {

using FanLists = std::vector<std::vector<internal::FanEntry>>;

bool faceIsValid(const ChartFace& face, std::size_t vertexCount) {
    return face.v[0] < vertexCount && face.v[1] < vertexCount && face.v[2] < vertexCount &&
           face.v[0] != face.v[1] && face.v[1] != face.v[2] && face.v[0] != face.v[2];
}

// Sorts the faces by decreasing area; faces naming missing vertices count as area 0 (they fail
// later) so that nothing is read outside the vertex list.
void sortFacesByArea(Chart& chart) {
    const std::size_t vertexCount = chart.vertices.size();
    std::vector<std::pair<float, ChartFace>> keyed;
    keyed.reserve(chart.faces.size());
    for (const ChartFace& face : chart.faces) {
        const bool inRange =
            face.v[0] < vertexCount && face.v[1] < vertexCount && face.v[2] < vertexCount;
        keyed.emplace_back(inRange ? faceArea(chart, face) : 0.0f, face);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        chart.faces[i] = keyed[i].second;
    }
}

std::uint32_t appendVertexCopy(Chart& chart, FanLists& fans, std::uint32_t vertex) {
    chart.vertices.push_back(chart.vertices[vertex]);
    if (chart.vertexRanks.size() + 1 == chart.vertices.size()) {
        chart.vertexRanks.push_back(chart.vertexRanks[vertex]);  // the copy keeps its rank
    }
    fans.emplace_back();
    return static_cast<std::uint32_t>(chart.vertices.size() - 1);
}

// Whether a face already in x's fan uses the directed edge x -> y.
bool fanHasDirectedEdge(const Chart& chart, const std::vector<internal::FanEntry>& fan,
                        std::uint32_t y) {
    for (const internal::FanEntry& e : fan) {
        if (chart.faces[e.face].v[(e.corner + 1) % 3] == y) {
            return true;
        }
    }
    return false;
}

void link(Chart& chart, std::uint32_t f, int edgeF, std::uint32_t g, int edgeG) {
    chart.faces[f].adj[edgeF] = static_cast<std::int32_t>(g);
    chart.faces[f].adjEdge[edgeF] = edgeG;
    chart.faces[g].adj[edgeG] = static_cast<std::int32_t>(f);
    chart.faces[g].adjEdge[edgeG] = edgeF;
}

// Links the faces around `vertex` and gives every fan but the first its own vertex copy.
void linkAndSplitFan(Chart& chart, FanLists& fans, std::uint32_t vertex) {
    const std::vector<internal::FanEntry> fan = fans[vertex];
    const int n = static_cast<int>(fan.size());
    std::vector<int> next(n, -1), prev(n, -1), group(n, -1);
    for (int j = 0; j < n; ++j) {
        const ChartFace& f = chart.faces[fan[j].face];
        const std::uint32_t p = f.v[(fan[j].corner + 2) % 3];
        for (int w = 0; w < n; ++w) {
            const ChartFace& g = chart.faces[fan[w].face];
            if (g.v[(fan[w].corner + 1) % 3] == p) {
                next[j] = w;
                prev[w] = j;
                link(chart, fan[j].face, static_cast<int>((fan[j].corner + 2) % 3), fan[w].face,
                     static_cast<int>(fan[w].corner));
                break;
            }
        }
    }
    int groups = 0;
    for (int j = 0; j < n; ++j) {
        if (group[j] >= 0) {
            continue;
        }
        group[j] = groups;
        for (int w = next[j]; w >= 0 && w != j && group[w] < 0; w = next[w]) {
            group[w] = groups;
        }
        for (int w = prev[j]; w >= 0 && w != j && group[w] < 0; w = prev[w]) {
            group[w] = groups;
        }
        ++groups;
    }
    for (int k = 1; k < groups; ++k) {
        const std::uint32_t copy = appendVertexCopy(chart, fans, vertex);
        for (int j = 0; j < n; ++j) {
            if (group[j] == k) {
                chart.faces[fan[j].face].v[fan[j].corner] = copy;
            }
        }
    }
}

// Builds a new chart of the faces listed (in increasing index order). faceMap maps every face of
// `part` to its index in the new chart; faces of other parts map to -1 through `labels`.
ChartPtr extractPart(const Chart& chart, const std::vector<std::uint32_t>& part,
                     const std::vector<int>& labels, int label, std::vector<std::int32_t>& faceMap,
                     std::vector<std::int64_t>& vertexMap) {
    auto result = std::make_shared<Chart>();
    // The part's vertices, each once (marked in vertexMap, whose values for them are set below),
    // in increasing order: a small part sorts only its distinct ones.
    constexpr std::int64_t kInPart = -2, kListed = -3;
    for (std::uint32_t f : part) {
        for (std::uint32_t vertex : chart.faces[f].v) {
            vertexMap[vertex] = kInPart;
        }
    }
    std::vector<std::uint32_t> used;
    for (std::size_t i = 0; i < part.size(); ++i) {
        faceMap[part[i]] = static_cast<std::int32_t>(i);
    }
    if (part.size() >= chart.vertices.size() / 8) {
        // A large part: its vertices read off the marks in order.
        for (std::size_t vertex = 0; vertex < chart.vertices.size(); ++vertex) {
            if (vertexMap[vertex] == kInPart) {
                used.push_back(static_cast<std::uint32_t>(vertex));
            }
        }
    } else {
        for (std::uint32_t f : part) {
            for (std::uint32_t vertex : chart.faces[f].v) {
                if (vertexMap[vertex] == kInPart) {
                    vertexMap[vertex] = kListed;
                    used.push_back(vertex);
                }
            }
        }
        std::sort(used.begin(), used.end());
    }
    result->vertices.reserve(used.size());
    const bool ranked = chart.vertexRanks.size() == chart.vertices.size();
    for (std::size_t i = 0; i < used.size(); ++i) {
        vertexMap[used[i]] = static_cast<std::int64_t>(i);
        result->vertices.push_back(chart.vertices[used[i]]);
        if (ranked) {
            result->vertexRanks.push_back(chart.vertexRanks[used[i]]);
        }
    }
    result->faces.reserve(part.size());
    for (std::uint32_t f : part) {
        ChartFace face = chart.faces[f];
        for (int e = 0; e < 3; ++e) {
            face.v[e] = static_cast<std::uint32_t>(vertexMap[face.v[e]]);
            const std::int32_t g = face.adj[e];
            if (g >= 0) {
                face.adj[e] = labels[static_cast<std::size_t>(g)] == label ? faceMap[g] : -1;
            }
        }
        result->faces.push_back(face);
    }
    (void)splitPinchedVertices(*result);  // always succeeds
    return result;
}

// The labelled faces as (label, face), in label order, then face order.
std::vector<std::pair<int, std::uint32_t>> facesByLabel(const std::vector<int>& labels,
                                                        std::size_t faceCount) {
    std::vector<std::pair<int, std::uint32_t>> labelled;
    int largest = -1;
    std::size_t count = 0;
    for (std::size_t f = 0; f < faceCount; ++f) {
        largest = std::max(largest, labels[f]);
        count += labels[f] >= 0 ? 1 : 0;
    }
    labelled.resize(count);
    if (std::size_t(largest) >= 4 * faceCount + 16) {
        // Labels far apart: sorted, so that a large label costs nothing.
        count = 0;
        for (std::size_t f = 0; f < faceCount; ++f) {
            if (labels[f] >= 0) {
                labelled[count++] = {labels[f], static_cast<std::uint32_t>(f)};
            }
        }
        std::sort(labelled.begin(), labelled.end());
        return labelled;
    }
    // Counted into place, faces in increasing order within each label.
    std::vector<std::size_t> first(std::size_t(largest) + 2, 0);
    for (std::size_t f = 0; f < faceCount; ++f) {
        if (labels[f] >= 0) {
            ++first[std::size_t(labels[f]) + 1];
        }
    }
    for (std::size_t label = 1; label < first.size(); ++label) {
        first[label] += first[label - 1];
    }
    for (std::size_t f = 0; f < faceCount; ++f) {
        if (labels[f] >= 0) {
            labelled[first[labels[f]]++] = {labels[f], static_cast<std::uint32_t>(f)};
        }
    }
    return labelled;
}

// One chart per label carried by some face, in label order.
ChartList extractParts(const Chart& chart, const std::vector<int>& labels) {
    const std::vector<std::pair<int, std::uint32_t>> labelled =
        facesByLabel(labels, chart.faces.size());
    std::vector<std::int32_t> faceMap(chart.faces.size(), -1);
    std::vector<std::int64_t> vertexMap(chart.vertices.size(), -1);
    ChartList result;
    std::vector<std::uint32_t> part;
    for (std::size_t i = 0; i < labelled.size();) {
        const int label = labelled[i].first;
        part.clear();
        for (; i < labelled.size() && labelled[i].first == label; ++i) {
            part.push_back(labelled[i].second);
        }
        result.push_back(extractPart(chart, part, labels, label, faceMap, vertexMap));
    }
    return result;
}

HalfEdge edgeOf(std::size_t face, int edge) {
    return {static_cast<std::int32_t>(face), edge};
}

std::uint32_t startVertex(const Chart& chart, const HalfEdge& h) {
    return chart.faces[h.face].v[h.edge];
}

std::uint32_t endVertex(const Chart& chart, const HalfEdge& h) {
    return chart.faces[h.face].v[(h.edge + 1) % 3];
}

// Whether an edge from P to R already exists: walks the faces around P from the border half-edge
// `start` (leaving P) across the edges entering P.
bool edgeExists(const Chart& chart, const HalfEdge& start, std::uint32_t r) {
    HalfEdge h = start;
    for (std::size_t steps = 0; steps <= chart.faces.size(); ++steps) {
        if (endVertex(chart, h) == r) {
            return true;
        }
        const ChartFace& face = chart.faces[h.face];
        const int entering = (h.edge + 2) % 3;
        if (face.adj[entering] < 0) {
            return false;
        }
        h = {face.adj[entering], face.adjEdge[entering]};
        if (h.face == start.face && h.edge == start.edge) {
            return false;
        }
    }
    return false;  // a damaged fan that never closes: treat as no edge
}

float earQuality(const Chart& chart, std::uint32_t p, std::uint32_t q, std::uint32_t r) {
    const vector3<float> P = position(chart.vertices[p]);
    const vector3<float> Q = position(chart.vertices[q]);
    const vector3<float> R = position(chart.vertices[r]);
    const float cross = (Q - P).cross(R - P).norm();
    if (cross == 0.0f) {
        return 0.0f;
    }
    return cross / std::max({(Q - R).norm2(), (Q - P).norm2(), (R - P).norm2()});
}

// Appends the face (R, Q, P) with edge 0 linked to `qr`, edge 1 to `pq`, edge 2 to `rp` when given.
std::uint32_t appendEar(Chart& chart, const HalfEdge& pq, const HalfEdge& qr, const HalfEdge* rp) {
    ChartFace face;
    face.source = -1;
    face.v[0] = endVertex(chart, qr);
    face.v[1] = startVertex(chart, qr);
    face.v[2] = startVertex(chart, pq);
    chart.faces.push_back(face);
    const auto added = static_cast<std::uint32_t>(chart.faces.size() - 1);
    link(chart, added, 0, static_cast<std::uint32_t>(qr.face), qr.edge);
    link(chart, added, 1, static_cast<std::uint32_t>(pq.face), pq.edge);
    if (rp != nullptr) {
        link(chart, added, 2, static_cast<std::uint32_t>(rp->face), rp->edge);
    }
    return added;
}

bool loopIsValid(const Chart& chart, const BorderLoop& loop) {
    for (const HalfEdge& h : loop) {
        if (h.face < 0 || static_cast<std::size_t>(h.face) >= chart.faces.size() || h.edge < 0 ||
            h.edge > 2 || !faceIsValid(chart.faces[h.face], chart.vertices.size())) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ChartSegmenter::buildTopology(Chart& chart) {
    const std::size_t entryVertexCount = chart.vertices.size();
    sortFacesByArea(chart);
    for (ChartFace& face : chart.faces) {
        std::fill(std::begin(face.adj), std::end(face.adj), -1);
    }
    FanLists fans(entryVertexCount);
    for (std::size_t f = 0; f < chart.faces.size(); ++f) {
        if (!faceIsValid(chart.faces[f], entryVertexCount)) {
            return false;
        }
        std::uint32_t V[3] = {chart.faces[f].v[0], chart.faces[f].v[1], chart.faces[f].v[2]};
        for (int k = 0; k < 3; ++k) {
            const int k1 = (k + 1) % 3;
            if (fanHasDirectedEdge(chart, fans[V[k]], V[k1])) {
                V[k] = appendVertexCopy(chart, fans, V[k]);
                V[k1] = appendVertexCopy(chart, fans, V[k1]);
            }
        }
        for (int k = 0; k < 3; ++k) {
            chart.faces[f].v[k] = V[k];
            fans[V[k]].push_back({static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(k)});
        }
    }
    const std::size_t fannedVertexCount = chart.vertices.size();
    for (std::size_t vertex = 0; vertex < fannedVertexCount; ++vertex) {
        linkAndSplitFan(chart, fans, static_cast<std::uint32_t>(vertex));
    }
    return true;
}

int labelComponents(const Chart& chart, std::vector<int>& labels) {
    const std::size_t faceCount = chart.faces.size();
    labels.assign(faceCount, -1);
    std::vector<std::int32_t> stack;
    int component = 0;
    for (std::size_t start = 0; start < faceCount; ++start) {
        if (labels[start] >= 0) {
            continue;
        }
        stack.push_back(static_cast<std::int32_t>(start));
        while (!stack.empty()) {
            const std::int32_t f = stack.back();
            stack.pop_back();
            if (labels[f] >= 0) {
                continue;
            }
            labels[f] = component;
            for (std::int32_t g : chart.faces[f].adj) {
                if (g >= 0 && static_cast<std::size_t>(g) < faceCount && labels[g] < 0) {
                    stack.push_back(g);
                }
            }
        }
        ++component;
    }
    return component;
}

ChartList ChartSegmenter::charts(const Chart& chart) {
    std::vector<int> labels;
    labelComponents(chart, labels);
    return extractParts(chart, labels);
}

ChartList ChartSegmenter::split(const Chart& chart, const std::vector<int>& labels) {
    if (labels.size() < chart.faces.size()) {
        return {};
    }
    return extractParts(chart, labels);
}

std::vector<BorderLoop> ChartSegmenter::borders(const Chart& chart) {
    std::vector<HalfEdge> entry(chart.vertices.size());
    for (std::size_t f = 0; f < chart.faces.size(); ++f) {
        for (int e = 0; e < 3; ++e) {
            if (chart.faces[f].adj[e] < 0) {
                entry[chart.faces[f].v[e]] = edgeOf(f, e);
            }
        }
    }
    std::vector<BorderLoop> loops;
    for (std::size_t vertex = 0; vertex < entry.size(); ++vertex) {
        if (entry[vertex].face < 0) {
            continue;
        }
        BorderLoop loop;
        std::size_t at = vertex;
        while (entry[at].face >= 0) {
            const HalfEdge h = entry[at];
            loop.push_back(h);
            entry[at] = HalfEdge{};
            at = endVertex(chart, h);
        }
        loops.push_back(std::move(loop));
    }
    return loops;
}

bool ChartSegmenter::fillHole(Chart& chart, const BorderLoop& loop) {
    if (loop.size() < 3 || !loopIsValid(chart, loop)) {
        return false;
    }
    BorderLoop L = loop;
    while (L.size() > 3) {
        const std::size_t n = L.size();
        std::size_t best = n;
        float bestQuality = -FLT_MAX;
        for (std::size_t i = 0; i < n; ++i) {
            const HalfEdge& before = L[(i + n - 1) % n];
            const std::uint32_t p = startVertex(chart, before);
            const std::uint32_t q = startVertex(chart, L[i]);
            const std::uint32_t r = startVertex(chart, L[(i + 1) % n]);
            if (edgeExists(chart, before, r)) {
                continue;
            }
            const float quality = earQuality(chart, p, q, r);
            if (quality > bestQuality) {
                bestQuality = quality;
                best = i;
            }
        }
        if (best == n) {
            return false;
        }
        const std::size_t before = (best + n - 1) % n;
        const std::uint32_t added = appendEar(chart, L[before], L[best], nullptr);
        L[best] = edgeOf(added, 2);
        L.erase(L.begin() + static_cast<std::ptrdiff_t>(before));
    }
    (void)appendEar(chart, L[0], L[1], &L[2]);  // the last face closes the loop
    return true;
}

}  // namespace orb::geom
