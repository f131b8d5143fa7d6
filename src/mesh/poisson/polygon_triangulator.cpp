/*
 * Finds a least-area triangulation by dynamic programming over pairs of polygon vertices. For five
 * or more vertices, best fills the cost and split tables and emit then follows the recorded
 * splits, so best(0, 1) has to run before emit(0, 1). Polygons of three or four vertices are
 * answered directly, without the tables.
 */
#include "mesh/poisson/polygon_triangulator.h"

#include <cmath>
#include <limits>

namespace orb {

float crossLength(const vector3<float>& a, const vector3<float>& b, const vector3<float>& c) {
    const vector3<float> n = (b - a).cross(c - a);
    return std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
}

// Covers the chain running forward from j round to i, closed by the side (i, j). A vertex r
// strictly between them makes the triangle (r, i, j) and leaves the chains (i, r) and (r, j). With
// n_ = 5, best(0, 1) tries r = 2, 3 and 4; r = 3 leaves vertex 4 to best(0, 3) and vertex 2 to
// best(3, 1).
float PolygonTriangulator::best(int i, int j) {
    const size_t at = static_cast<size_t>(i * n_ + j);
    if (split_[at] != -1) {
        return cost_[at];
    }
    const int first = (j + 1) % n_;
    if (first == i) {  // nothing between j and i
        cost_[at] = 0;
        return 0;
    }
    const std::vector<vector3<float>>& p = *points_;
    float least = std::numeric_limits<float>::max();
    // Stays a valid vertex even if no cost compares below the maximum, as with NaN, so emit has an
    // index to follow.
    int choice = first;
    for (int r = first; r != i; r = (r + 1) % n_) {
        const float c = crossLength(p[static_cast<size_t>(r)], p[static_cast<size_t>(i)],
                                    p[static_cast<size_t>(j)]) +
                        best(i, r) + best(r, j);
        if (c < least) {
            least = c;
            choice = r;
        }
    }
    cost_[at] = least;
    split_[at] = choice;
    return least;
}

void PolygonTriangulator::emit(int i, int j, std::vector<std::array<int, 3>>& triangles) const {
    if ((j + 1) % n_ == i) {
        return;
    }
    const int r = split_[static_cast<size_t>(i * n_ + j)];
    triangles.push_back({i, j, r});
    emit(i, r, triangles);
    emit(r, j, triangles);
}

void PolygonTriangulator::triangulate(const std::vector<vector3<float>>& points,
                                      std::vector<std::array<int, 3>>& triangles) {
    triangles.clear();
    const int n = static_cast<int>(points.size());
    if (n < 3) {
        return;
    }
    if (n == 3) {
        triangles.push_back({0, 1, 2});
        return;
    }
    if (n == 4) {
        const float a = crossLength(points[0], points[1], points[2]) +
                        crossLength(points[2], points[3], points[0]);
        const float b = crossLength(points[0], points[1], points[3]) +
                        crossLength(points[3], points[1], points[2]);
        // A tie takes the diagonal 0-2, as the general case would.
        if (a > b) {
            triangles.push_back({0, 1, 3});
            triangles.push_back({3, 1, 2});
        } else {
            triangles.push_back({0, 1, 2});
            triangles.push_back({2, 3, 0});
        }
        return;
    }
    points_ = &points;
    n_ = n;
    cost_.assign(static_cast<size_t>(n) * static_cast<size_t>(n), -1.0f);
    split_.assign(static_cast<size_t>(n) * static_cast<size_t>(n), -1);
    (void)best(0, 1);  // fills the tables that emit reads
    emit(0, 1, triangles);
}

}  // namespace orb
