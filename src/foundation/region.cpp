/*
 * Builds axis-aligned boxes by widening an inverted start value, and tests and moves oriented
 * boxes. The overlap tests reduce each shape to its eight corners, project them onto the other's
 * face normals and look for a gap, so false proves separation, while true may also come back for
 * shapes parted only along an edge-to-edge direction.
 */
#include "foundation/region.h"

#include <cmath>
#include <limits>

namespace orb {

namespace {

constexpr double kHuge = std::numeric_limits<double>::max();

vector3<double> column(const Matrix3x3& m, int j) {
    return {m(0, j), m(1, j), m(2, j)};
}

// Coordinates of p in the frame of the region (rot^T (p - center)).
vector3<double> toLocal(const Region& r, const vector3<double>& p) {
    const vector3<double> d = p - r.center;
    return {column(r.rot, 0).dot(d), column(r.rot, 1).dot(d), column(r.rot, 2).dot(d)};
}

// True when all eight points lie beyond one face pair of the region.
bool separatedByRegionAxes(const Region& r, const vector3<double>* points, int n) {
    for (int axis = 0; axis < 3; ++axis) {
        double lo = kHuge;
        double hi = -kHuge;
        for (int i = 0; i < n; ++i) {
            const double v = toLocal(r, points[i])[axis];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // Strict comparisons keep touching shapes together: with size 1, points starting at 0.5
        // are not separated, points starting at 1.6 are.
        if (lo > r.size[axis] / 2 || hi < -r.size[axis] / 2) {
            return true;
        }
    }
    return false;
}

}  // namespace

Box3 emptyBox() {
    // Inverted bounds make the first point added become both minimum and maximum.
    return {kHuge, kHuge, kHuge, -kHuge, -kHuge, -kHuge};
}

bool isEmptyBox(const Box3& b) {
    // Equal bounds are not empty, so a box holding a single point counts as filled.
    return b[3] < b[0] || b[4] < b[1] || b[5] < b[2];
}

void addToBox(Box3& b, const vector3<double>& p) {
    for (int i = 0; i < 3; ++i) {
        b[i] = std::min(b[i], p[i]);
        b[i + 3] = std::max(b[i + 3], p[i]);
    }
}

void addBoxToBox(Box3& b, const Box3& o) {
    for (int i = 0; i < 3; ++i) {
        b[i] = std::min(b[i], o[i]);
        b[i + 3] = std::max(b[i + 3], o[i + 3]);
    }
}

vector3<double> Region::corner(int k) const {
    const vector3<double> local((k & 1) ? -size.x / 2 : size.x / 2,
                                (k & 2) ? -size.y / 2 : size.y / 2,
                                (k & 4) ? -size.z / 2 : size.z / 2);
    return center + rot * local;
}

bool Region::contains(const vector3<double>& p) const {
    const vector3<double> d = p - center;
    for (int axis = 0; axis < 3; ++axis) {
        const double local = rot(0, axis) * d.x + rot(1, axis) * d.y + rot(2, axis) * d.z;
        // The negated form also rejects NaN, for which every comparison is false.
        if (!(std::fabs(local) <= size[axis] / 2)) {
            return false;
        }
    }
    return true;
}

bool Region::intersectsBox(const Box3& box) const {
    vector3<double> corners[8];
    Box3 own = emptyBox();
    for (int k = 0; k < 8; ++k) {
        corners[k] = corner(k);
        addToBox(own, corners[k]);
    }
    // The region's own bounds cover the box's three face normals; the region's normals follow
    // below.
    for (int i = 0; i < 3; ++i) {
        if (own[i + 3] < box[i] || own[i] > box[i + 3]) {
            return false;
        }
    }
    vector3<double> boxCorners[8];
    for (int k = 0; k < 8; ++k) {
        boxCorners[k] = {(k & 1) ? box[0] : box[3], (k & 2) ? box[1] : box[4],
                         (k & 4) ? box[2] : box[5]};
    }
    return !separatedByRegionAxes(*this, boxCorners, 8);
}

bool Region::intersects(const Region& other) const {
    vector3<double> mine[8];
    vector3<double> theirs[8];
    for (int k = 0; k < 8; ++k) {
        mine[k] = corner(k);
        theirs[k] = other.corner(k);
    }
    // Both directions are needed: a unit cube turned 45 degrees about z at x = 1.3 starts at about
    // 0.593, past the other cube's 0.5, yet its own axes show no gap.
    return !separatedByRegionAxes(other, mine, 8) && !separatedByRegionAxes(*this, theirs, 8);
}

void Region::applyTransform(const Matrix4x4& m) {
    // Copied because the loop overwrites center while later rows still need the old coordinates.
    const vector3<double> c = center;
    const double w = m(3, 0) * c.x + m(3, 1) * c.y + m(3, 2) * c.z + m(3, 3);
    for (int i = 0; i < 3; ++i) {
        center[i] = (m(i, 0) * c.x + m(i, 1) * c.y + m(i, 2) * c.z + m(i, 3)) / w;
    }
    double n[3];
    Matrix3x3 N;
    for (int j = 0; j < 3; ++j) {
        n[j] = std::sqrt(m(0, j) * m(0, j) + m(1, j) * m(1, j) + m(2, j) * m(2, j));
        const double inv = n[j] > 0 ? 1 / n[j] : 0;
        for (int i = 0; i < 3; ++i) {
            N(i, j) = m(i, j) * inv;
        }
    }
    // Column lengths 1, 1, 2 give a mean square of 2, so every edge grows by about 1.414.
    const double mean = (n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 3;
    const double s = mean > 0 ? std::sqrt(mean) : 0;
    size *= s;
    // N goes on the left because rot first takes local axes into the old coordinates.
    rot = N * rot;
}

}  // namespace orb
