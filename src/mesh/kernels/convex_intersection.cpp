#include "mesh/kernels/convex_intersection.h"

#include <array>

namespace orb {

namespace {

using Vec = vector3<double>;

constexpr int kMaxIterations = 1000;

// One to four points of the Minkowski difference, oldest first; the newest is called a.
struct Simplex {
    std::array<Vec, 4> p;
    int size = 0;

    void set(std::initializer_list<Vec> points) {
        size = 0;
        for (const Vec& q : points) {
            p[size++] = q;
        }
    }
};

// Simplex (b, a): keeps the segment while the origin lies beyond a towards b, else only a.
void reduceSimplexLine(Simplex& s, Vec& v) {
    const Vec b = s.p[0];
    const Vec a = s.p[1];
    const Vec ab = b - a;
    const Vec ao = -a;
    if (ab.dot(ao) < 0) {
        s.set({a});
        v = ao;
    } else {
        v = ab.cross(ao).cross(ab);
    }
}

// Simplex (c, b, a): falls back to an edge through a when the origin lies outside it, else keeps
// the triangle and searches along its normal on the origin's side.
void reduceSimplexTriangle(Simplex& s, Vec& v) {
    const Vec c = s.p[0];
    const Vec b = s.p[1];
    const Vec a = s.p[2];
    const Vec ab = b - a;
    const Vec ac = c - a;
    const Vec ao = -a;
    const Vec n = ab.cross(ac);
    if (n.cross(ac).dot(ao) > 0) {
        s.set({c, a});
        reduceSimplexLine(s, v);
    } else if (ab.cross(n).dot(ao) > 0) {
        s.set({b, a});
        reduceSimplexLine(s, v);
    } else {
        v = n.dot(ao) > 0 ? n : -n;
    }
}

// Simplex (d, c, b, a): true when no face through a separates the origin from the fourth point
// (the origin is enclosed, a face plane counting as inside); otherwise reduces to that face.
bool reduceSimplexTetrahedron(Simplex& s, Vec& v) {
    const Vec d = s.p[0];
    const Vec c = s.p[1];
    const Vec b = s.p[2];
    const Vec a = s.p[3];
    const Vec ab = b - a;
    const Vec ac = c - a;
    const Vec ad = d - a;
    const Vec ao = -a;
    const Vec n1 = ab.cross(ac);
    if (ad.dot(n1) * ao.dot(n1) < 0) {
        s.set({c, b, a});
        reduceSimplexTriangle(s, v);
        return false;
    }
    const Vec n2 = ac.cross(ad);
    if (ab.dot(n2) * ao.dot(n2) < 0) {
        s.set({d, c, a});
        reduceSimplexTriangle(s, v);
        return false;
    }
    const Vec n3 = ad.cross(ab);
    if (ac.dot(n3) * ao.dot(n3) < 0) {
        s.set({b, d, a});
        reduceSimplexTriangle(s, v);
        return false;
    }
    return true;
}

}  // namespace

Vec supportPoint(const std::vector<Vec>& set, const Vec& v) {
    if (set.empty()) {
        return {};
    }
    std::size_t best = 0;
    double bestDot = set[0].dot(v);
    for (std::size_t i = 1; i < set.size(); ++i) {
        const double d = set[i].dot(v);
        if (d > bestDot) {
            bestDot = d;
            best = i;
        }
    }
    return set[best];
}

bool convexSetsIntersect(const std::vector<Vec>& first, const std::vector<Vec>& second) {
    if (first.empty() || second.empty()) {
        return false;
    }
    Simplex s;
    s.set({first[0] - second[0]});
    Vec v = -s.p[0];
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        const Vec w = supportPoint(first, v) - supportPoint(second, -v);
        if (v.dot(w) < 0) {
            return false;
        }
        s.p[s.size++] = w;
        switch (s.size) {
            case 2:
                reduceSimplexLine(s, v);
                break;
            case 3:
                reduceSimplexTriangle(s, v);
                break;
            default:
                if (reduceSimplexTetrahedron(s, v)) {
                    return true;
                }
                break;
        }
    }
    return false;
}

}  // namespace orb
