#pragma once

// Test and benchmark support: how well a fused point cloud matches a scene whose surface is
// known. Accuracy is the distance of each point to the true surface (mean, 90th percentile and the
// share of points farther than an outlier distance); completeness is the share of true surface
// samples that have a point within a tolerance. The scene enters as a distance function and a
// list of samples, so any scene with known geometry can be scored alike. The points of a built
// cloud are the valid points of its octree's leaves.
// Threads: stateless; any thread (the functions given are called from the calling thread only).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "dense/storage/dense_points.h"
#include "dense/storage/dense_tree.h"
#include "foundation/vector.h"

namespace orb::testing {

struct FusionScore {
    std::size_t points = 0;   // points scored
    double meanDistance = 0;  // mean distance of the points to the true surface
    double p90Distance = 0;   // 90th percentile of that distance
    double outlierShare = 0;  // share of points farther than the outlier distance
    double completeness = 0;  // share of surface samples with a point within the tolerance
};

// The restored positions of the valid points at the deepest level of an octree.
inline std::vector<vector3<double>> leafPositions(const DensePoints& points) {
    std::vector<vector3<double>> out;
    if (points.levels <= 0 || points.nodes.empty()) {
        return out;
    }
    const DenseTree::Index index = octreeIndex(points);
    for (const DenseTree::NodeCursor& c : DenseTree::nodesAtDepth(index, points.levels - 1)) {
        const std::size_t node = std::size_t(c.node);
        for (std::uint64_t i = 0; i < points.pointCount[node]; ++i) {
            const DenseTree::Point& p = points.points[points.firstPoint[node] + i];
            if (!p.isRemoved()) {
                out.push_back(DenseTree::pointPosition(c, p));
            }
        }
    }
    return out;
}

// Scores the points for which `scored` holds (all when it is empty) against the surface:
// `distance` of a point to it and `samples` on its part that the points should cover.
inline FusionScore scoreFusion(const std::function<double(const vector3<double>&)>& distance,
                               const std::vector<vector3<double>>& samples,
                               const std::vector<vector3<double>>& points, double outlierDistance,
                               double tolerance,
                               const std::function<bool(const vector3<double>&)>& scored = {}) {
    using V3 = vector3<double>;
    FusionScore score;
    std::unordered_map<std::int64_t, std::vector<V3>> cells;
    const auto key = [](std::int64_t i, std::int64_t j, std::int64_t k) {
        return ((i & 0xFFFFF) << 40) | ((j & 0xFFFFF) << 20) | (k & 0xFFFFF);
    };
    const auto cellOf = [&](double v) { return std::int64_t(std::floor(v / tolerance)); };
    std::vector<double> distances;
    for (const V3& p : points) {
        if (scored && !scored(p)) {
            continue;
        }
        distances.push_back(distance(p));
        cells[key(cellOf(p.x), cellOf(p.y), cellOf(p.z))].push_back(p);
    }
    score.points = distances.size();
    if (!distances.empty()) {
        double sum = 0;
        std::size_t outliers = 0;
        for (double d : distances) {
            sum += d;
            outliers += d > outlierDistance ? 1 : 0;
        }
        score.meanDistance = sum / double(distances.size());
        score.outlierShare = double(outliers) / double(distances.size());
        const auto at = distances.begin() + std::ptrdiff_t(distances.size() * 9 / 10);
        std::nth_element(distances.begin(), at, distances.end());
        score.p90Distance = *at;
    }
    std::size_t covered = 0;
    for (const V3& s : samples) {
        bool found = false;
        for (int a = -1; a <= 1 && !found; ++a) {
            for (int b = -1; b <= 1 && !found; ++b) {
                for (int c = -1; c <= 1 && !found; ++c) {
                    auto it = cells.find(key(cellOf(s.x) + a, cellOf(s.y) + b, cellOf(s.z) + c));
                    if (it == cells.end()) {
                        continue;
                    }
                    found = std::any_of(it->second.begin(), it->second.end(),
                                        [&](const V3& p) { return (p - s).norm() <= tolerance; });
                }
            }
        }
        covered += found ? 1 : 0;
    }
    score.completeness = samples.empty() ? 0 : double(covered) / double(samples.size());
    return score;
}

}  // namespace orb::testing
