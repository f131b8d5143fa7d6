/*
 * Picks a pivot, sorts the other points by direction around it, then scans them in that order,
 * popping accepted points that no longer make a left turn. Each step relies on the one before:
 * with finite input a lowest pivot keeps directions within half a turn, and nearest-first order
 * among equal directions lets the scan replace nearer collinear points by the farthest.
 */
#include "numeric/convex_hull.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <limits>
#include <utility>

namespace orb {

namespace {

struct HullRecord {
    float x, y;
    double key;
};

// Ascending order with NaN after every number, so that the sort always sees a strict weak order
// even for points with NaN coordinates.
bool lessNanLast(double a, double b) {
    if (std::isnan(a)) {
        return false;
    }
    return std::isnan(b) || a < b;
}

}  // namespace

bool convexHull(const std::vector<vector2<float>>& points, std::vector<vector2<float>>& hull) {
    if (points.size() < 4) {
        hull.insert(hull.end(), points.begin(), points.end());
        return true;
    }
    std::vector<HullRecord> records;
    records.reserve(points.size());
    for (const auto& p : points) {
        records.push_back({p.x, p.y, 0.0});
    }

    std::size_t pivot = 0;
    for (std::size_t i = 1; i < records.size(); ++i) {
        if (records[i].y < records[pivot].y ||
            (records[i].y == records[pivot].y && records[i].x < records[pivot].x)) {
            pivot = i;
        }
    }
    std::swap(records[0], records[pivot]);
    const float x0 = records[0].x, y0 = records[0].y;

    for (std::size_t i = 1; i < records.size(); ++i) {
        HullRecord& r = records[i];
        if (r.x == x0 && r.y == y0) {
            // No polar angle (0/0): the smallest key, so that the scan drops the point.
            r.key = -std::numeric_limits<double>::infinity();
        } else {
            // For finite points r.y is never below y0, so this is the negated cotangent of the
            // polar angle and grows with it. From pivot (0, 0), (4, 0) divides by zero and gives
            // -infinity, (4, 4) gives -1 and (-4, 4) gives 1.
            const float key = -(r.x - x0) / (r.y - y0);
            r.key = key;
        }
    }
    const auto distance2 = [x0, y0](const HullRecord& r) {
        const double dx = double(r.x) - x0, dy = double(r.y) - y0;
        return dx * dx + dy * dy;
    };
    std::sort(records.begin() + 1, records.end(),
              [&distance2](const HullRecord& a, const HullRecord& b) {
                  if (lessNanLast(a.key, b.key)) {
                      return true;
                  }
                  if (lessNanLast(b.key, a.key)) {
                      return false;
                  }
                  // Points level with the pivot tie with its copies at -infinity; distance 0 sorts
                  // the copies first, where their zero turn pops them.
                  return lessNanLast(distance2(a), distance2(b));
              });

    // The queue grows at its front: the most recently accepted point is always first.
    std::deque<vector2<float>> queue;
    queue.push_front({records[0].x, records[0].y});
    queue.push_front({records[1].x, records[1].y});
    for (std::size_t i = 2; i < records.size(); ++i) {
        const vector2<float> p(records[i].x, records[i].y);
        while (queue.size() >= 2) {
            const vector2<float>& t = queue[0];
            const vector2<float>& s = queue[1];
            const float turn = (t.x - s.x) * (p.y - s.y) - (t.y - s.y) * (p.x - s.x);
            // A NaN turn fails this comparison and pops too; the size check still leaves the pivot
            // at the back.
            if (turn > kHullTurnTolerance) {
                break;
            }
            queue.pop_front();
        }
        queue.push_front(p);
    }
    hull.insert(hull.end(), queue.begin(), queue.end());
    return true;
}

}  // namespace orb
