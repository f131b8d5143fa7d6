/*
 * Turns raster cells into the contour lines of one level in two stages. traceCell classifies a
 * cell's corners, gets shared vertex indices from edgeVertex and records directed segments between
 * them; joinChains then links the segments end to start and emits polylines and rings. Vertices
 * are only appended, so the indices held by segments stay valid. joinChains leaves the level
 * unchanged and sees just what has been traced so far, so it belongs after the last cell.
 */
#include "dem/contour_tracing.h"

namespace orb {

namespace {

// Marks a vertex with no neighbour in the link tables of joinChains; as the largest size_t it
// cannot collide with a real index.
constexpr std::size_t kNoLink = static_cast<std::size_t>(-1);

// The segments of each case (edge pairs), -1 for none; the saddles 6 and 9 are decided by the
// centre and handled apart.
constexpr int kCaseSegments[16][2][2] = {
    {{-1, -1}, {-1, -1}}, {{0, 2}, {-1, -1}},   {{3, 0}, {-1, -1}},   {{3, 2}, {-1, -1}},
    {{2, 1}, {-1, -1}},   {{0, 1}, {-1, -1}},   {{-1, -1}, {-1, -1}}, {{3, 1}, {-1, -1}},
    {{1, 3}, {-1, -1}},   {{-1, -1}, {-1, -1}}, {{1, 0}, {-1, -1}},   {{1, 2}, {-1, -1}},
    {{2, 3}, {-1, -1}},   {{0, 3}, {-1, -1}},   {{2, 0}, {-1, -1}},   {{-1, -1}, {-1, -1}},
};

}  // namespace

vector2<double> ContourLevel::edgePoint(int edge, const ContourCell& cell, float level,
                                        std::int64_t a, std::int64_t b) {
    // Ends run left to right and top to bottom, so two cells sharing an edge interpolate the same
    // values in the same order and reach the same point. Ends 0 and 4 at level 1 give t = 0.25.
    static constexpr int kEnds[4][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}};
    const float from = cell.value[kEnds[edge][0]];
    const float to = cell.value[kEnds[edge][1]];
    const float t = from == to ? 0.5f : (level - from) / (to - from);
    const double td = static_cast<double>(t);
    const double x = static_cast<double>(a);
    const double y = static_cast<double>(b);
    switch (edge) {
        case 0:
            return {x + td, y};
        case 1:
            return {x + td, y + 1};
        case 2:
            return {x, y + td};
        default:
            return {x + 1, y + td};
    }
}

std::size_t ContourLevel::edgeVertex(int edge, const ContourCell& cell, std::int64_t a,
                                     std::int64_t b) {
    const vector2<double> p = edgePoint(edge, cell, value, a, b);
    const double right = static_cast<double>(a + 1);
    const double top = static_cast<double>(b);
    const double bottom = static_cast<double>(b + 1);
    // A crossing exactly on a pixel centre is filed under that pixel, whichever edge found it: t =
    // 1 on the top edge of cell (3, 5) goes to column 4, where cell (4, 5) files its t = 0.
    const std::int64_t column = edge == 3 || p.x == right ? a + 1 : a;
    const std::int64_t row = edge == 1 || p.y == bottom ? b + 1 : b;
    const bool vertical = (edge == 2 || edge == 3) && p.y != top && p.y != bottom;
    // Even keys are crossings on the row line itself, odd keys those strictly between this row and
    // the next; column 4 gives 8 or 9.
    const std::int64_t key = 2 * column + (vertical ? 1 : 0);
    auto& keys = rowVertices_[row];
    const auto found = keys.find(key);
    if (found != keys.end()) {
        return found->second;
    }
    vertices_.push_back(p);
    keys.emplace(key, vertices_.size() - 1);
    return vertices_.size() - 1;
}

void ContourLevel::traceCell(std::int64_t a, std::int64_t b, const ContourCell& cell) {
    for (bool valid : cell.valid) {
        if (!valid) {
            return;
        }
    }
    int index = 0;
    for (int c = 0; c < 4; ++c) {
        if (value < cell.value[c]) {
            index |= 1 << c;
        }
    }
    int pairs[2][2] = {{-1, -1}, {-1, -1}};
    // Corners 0, 4, 4, 0 at level 1 give index 6 and centre 2, so the high corners join and the
    // segments cut off c0 and c3. At level 2 the centre is not above, and they cut off c1 and c2
    // instead.
    if (index == 6 || index == 9) {
        const float centre =
            (cell.value[0] + cell.value[1] + cell.value[2] + cell.value[3]) * 0.25f;
        const bool above = centre > value;
        if (index == 6) {
            const int joined[2][2] = {{2, 0}, {3, 1}};
            const int separated[2][2] = {{3, 0}, {2, 1}};
            std::copy(&(above ? joined : separated)[0][0], &(above ? joined : separated)[0][0] + 4,
                      &pairs[0][0]);
        } else {
            const int joined[2][2] = {{0, 3}, {1, 2}};
            const int separated[2][2] = {{0, 2}, {1, 3}};
            std::copy(&(above ? joined : separated)[0][0], &(above ? joined : separated)[0][0] + 4,
                      &pairs[0][0]);
        }
    } else {
        std::copy(&kCaseSegments[index][0][0], &kCaseSegments[index][0][0] + 4, &pairs[0][0]);
    }
    for (const auto& pair : pairs) {
        if (pair[0] < 0) {
            continue;
        }
        const std::size_t from = edgeVertex(pair[0], cell, a, b);
        const std::size_t to = edgeVertex(pair[1], cell, a, b);
        // Both crossings can fall on one pixel centre: corners 2, 4, 4, 4 at level 2 give case 14
        // with both ends at c0. Such a segment has no length and would link a vertex to itself.
        if (from != to) {
            segments_.emplace_back(from, to);
        }
    }
}

// Drops lookup keys only; vertices and segments stay. Cells of row b use the keys of rows b and b
// + 1, so b is the highest value allowed before tracing row b.
void ContourLevel::forgetRowsBefore(std::int64_t row) {
    rowVertices_.erase(rowVertices_.begin(), rowVertices_.lower_bound(row));
}

void ContourLevel::joinChains(std::vector<std::shared_ptr<contours::Segment>>& out) const {
    if (segments_.empty()) {
        return;
    }
    std::vector<std::size_t> next(vertices_.size(), kNoLink);
    std::vector<std::size_t> previous(vertices_.size(), kNoLink);
    for (const auto& [from, to] : segments_) {
        // A segment is dropped whole when either end is taken. With at most one link in and one
        // out per vertex, the links form separate paths and rings.
        if (next[from] == kNoLink && previous[to] == kNoLink) {
            next[from] = to;
            previous[to] = from;
        }
    }
    // Clears each link as it passes, which marks the vertex as used and also ends the walk on a
    // ring, once it is back at its start.
    const auto walk = [&](std::size_t start) {
        std::vector<vector2<double>> points;
        std::size_t v = start;
        while (v != kNoLink) {
            points.push_back(vertices_[v]);
            const std::size_t following = next[v];
            next[v] = kNoLink;
            v = following;
        }
        return points;
    };
    const auto add = [&](std::vector<vector2<double>> points, bool closed) {
        auto segment = std::make_shared<contours::Segment>();
        segment->value = static_cast<double>(value);
        segment->vertices = std::move(points);
        segment->polygon = closed;
        out.push_back(segment);
    };
    // Open lines must go first: once their links are cleared, every link still set belongs to a
    // ring, so the next loop may start at any vertex.
    for (std::size_t v = 0; v < vertices_.size(); ++v) {
        if (previous[v] == kNoLink && next[v] != kNoLink) {
            std::vector<vector2<double>> points = walk(v);
            if (points.size() >= 2) {
                add(std::move(points), false);
            }
        }
    }
    for (std::size_t v = 0; v < vertices_.size(); ++v) {
        if (next[v] == kNoLink) {
            continue;
        }
        // The walk comes back to v, so v stands first and again last; a ring keeps it once.
        std::vector<vector2<double>> points = walk(v);
        points.pop_back();
        if (points.size() >= 3) {
            add(std::move(points), true);
        } else if (points.size() == 2) {
            add(std::move(points), false);
        }
    }
}

}  // namespace orb
