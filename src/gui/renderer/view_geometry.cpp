/*
 * Carries points between world, window and eye space with 4x4 matrices, and measures on the screen
 * what a box covers. The two transform functions at the top do the matrix work for the rest;
 * boxCorners feeds both box tests. projectedBoxArea takes one of two paths: boxes that need no
 * cutting are summed face by face, the others are cut in eye space, projected and measured through
 * their convex hull. Nothing is kept between calls, so the functions may be called in any order.
 */
#include "gui/renderer/view_geometry.h"

#include <algorithm>
#include <cmath>

namespace orb {

namespace {

// For a rotation times a uniform scale s, the nine squares sum to 3 s², so the root gives s: a
// diagonal of 2, 2, 2 gives sqrt(12 / 3) = 2. Uneven scales give an average.
double rootMeanSquareScale(const Matrix4x4& m) {
    double sum = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            sum += m(r, c) * m(r, c);
        }
    }
    return std::sqrt(sum / 3);
}

// Andrew's monotone chain; the hull of the window x, y of the points, counter-clockwise.
std::vector<vector2<double>> convexHull(std::vector<vector2<double>> p) {
    std::sort(p.begin(), p.end(), [](const vector2<double>& a, const vector2<double>& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    if (p.size() < 3) {
        return p;
    }
    // Each of the two passes pushes a point at most once, so twice the input is always room
    // enough.
    std::vector<vector2<double>> hull(2 * p.size());
    std::size_t k = 0;
    auto turn = [](const vector2<double>& o, const vector2<double>& a, const vector2<double>& b) {
        return (a - o).cross(b - o);
    };
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Popping on zero as well drops collinear and repeated points, which the near-plane cut
        // can produce.
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], p[i]) <= 0) {
            --k;
        }
        hull[k++] = p[i];
    }
    // The way back builds the other chain; `lower` keeps it from popping the points of the
    // finished first chain.
    for (std::size_t i = p.size() - 1, lower = k + 1; i > 0; --i) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], p[i - 1]) <= 0) {
            --k;
        }
        hull[k++] = p[i - 1];
    }
    // The second pass ends on the starting point again, so the last entry is a duplicate.
    hull.resize(k - 1);
    return hull;
}

double polygonArea(const std::vector<vector2<double>>& p) {
    double twice = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // The modulo closes the outline from the last point to the first; an empty list never
        // reaches it.
        twice += p[i].cross(p[(i + 1) % p.size()]);
    }
    return std::abs(twice) / 2;
}

// The box edges as corner pairs (corner numbers of boxCorners).
constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                               {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Neighbouring numbers in a face differ in one bit, so each face is walked along box edges, as
// quadArea needs to split it along a diagonal.
constexpr int kFaces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                              {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};

}  // namespace

void transformHomogeneous(const Matrix4x4& m, const vector3<double>& p, double out[4]) {
    for (int r = 0; r < 4; ++r) {
        out[r] = m(r, 0) * p.x + m(r, 1) * p.y + m(r, 2) * p.z + m(r, 3);
    }
}

vector3<double> transformProjective(const Matrix4x4& m, const vector3<double>& p) {
    double h[4];
    transformHomogeneous(m, p, h);
    return vector3<double>(h[0], h[1], h[2]) / h[3];
}

Matrix4x4 modelviewProjection(const RenderView& view) {
    Matrix4x4 window = Matrix4x4::identity();
    // The offsets stand in the fourth column, so they are multiplied by the fourth component and
    // survive the later division: at width 400, x = -1 lands on 0 and x = 1 on 400.
    window(0, 0) = view.width / 2.0;
    window(0, 3) = view.width / 2.0;
    window(1, 1) = view.height / 2.0;
    window(1, 3) = view.height / 2.0;
    return window * view.projection() * view.modelview();
}

vector3<double> unproject(const RenderView& view, const vector3<double>& window) {
    const Matrix4x4 inv = inverse(view.projection() * view.modelview());
    const vector3<double> ndc(2 * window.x / view.width - 1, 2 * window.y / view.height - 1,
                              2 * window.z - 1);
    return transformProjective(inv, ndc);
}

double pixelSize(const RenderView& view, const vector3<double>& world) {
    const Matrix4x4 m = view.modelview();
    const double s = rootMeanSquareScale(m);
    if (view.perspective) {
        double e[4];
        transformHomogeneous(m, world, e);
        // The window height at the near plane grows in proportion to depth, and dividing by s
        // turns eye lengths into world lengths. With near 0.1, a 60° field and 400 pixels, depth
        // 10 gives about 0.0289.
        return -(e[2] / e[3]) * (view.top - view.bottom) / (view.height * view.nearPlane * s);
    }
    return (view.top - view.bottom) / (view.height * s);
}

bool isVisible(const RenderView& view, const vector3<double>& world) {
    const vector3<double> w = view.project(world);
    return w.x >= 0 && w.x <= view.width && w.y >= 0 && w.y <= view.height && w.z >= 0 && w.z <= 1;
}

void frustumPlanes(const RenderView& view, std::vector<std::array<double, 4>>& planes) {
    const Matrix4x4 m = view.projection() * view.modelview();
    planes.resize(6);
    const int rows[6] = {0, 0, 1, 1, 2, 2};
    const double signs[6] = {-1, 1, -1, 1, -1, 1};
    for (int i = 0; i < 6; ++i) {
        for (int c = 0; c < 4; ++c) {
            // Inside means -w < x < w in homogeneous coordinates, and likewise for y and z; each
            // half of that is the fourth row plus or minus one other row.
            planes[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] =
                m(3, c) + signs[i] * m(rows[i], c);
        }
    }
}

std::array<vector3<double>, 8> boxCorners(const Matrix4x4& w, const double lower[3],
                                          const double upper[3]) {
    std::array<vector3<double>, 8> corners;
    for (int i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of the number pick the upper x, y and z: corner 5 has upper x, lower y,
        // upper z. kEdges and kFaces rely on this numbering.
        const vector3<double> p((i & 1) ? upper[0] : lower[0], (i & 2) ? upper[1] : lower[1],
                                (i & 4) ? upper[2] : lower[2]);
        corners[static_cast<std::size_t>(i)] = transformProjective(w, p);
    }
    return corners;
}

double quadArea(const vector3<double>& p0, const vector3<double>& p1, const vector3<double>& p2,
                const vector3<double>& p3) {
    const vector2<double> a(p0.x, p0.y), b(p1.x, p1.y), c(p2.x, p2.y), d(p3.x, p3.y);
    // Taking each triangle's absolute value makes the winding irrelevant.
    return std::abs((b - a).cross(c - a)) / 2 + std::abs((d - c).cross(a - c)) / 2;
}

bool isBoxVisible(const RenderView& view, const Matrix4x4& w, const double lower[3],
                  const double upper[3]) {
    const auto corners = boxCorners(w, lower, upper);
    return view.intersectsFrustum(std::vector<vector3<double>>(corners.begin(), corners.end()));
}

double projectedBoxArea(const RenderView& view, const Matrix4x4& w, const double lower[3],
                        const double upper[3]) {
    const auto world = boxCorners(w, lower, upper);
    std::array<vector3<double>, 8> eye;
    const Matrix4x4 modelview = view.modelview();
    bool allInFront = true;
    for (std::size_t i = 0; i < 8; ++i) {
        eye[i] = transformProjective(modelview, world[i]);
        // A box that cannot be measured (a NaN or an infinity from a damaged index or a
        // degenerate view) covers nothing: its corners must not reach the sort below, whose
        // ordering NaN would break.
        if (!std::isfinite(eye[i].x) || !std::isfinite(eye[i].y) || !std::isfinite(eye[i].z)) {
            return 0;
        }
        // The eye looks along -z, so in front means more negative; a corner exactly on the near
        // plane already sends a perspective box to the cut.
        allInFront = allInFront && eye[i].z < -view.nearPlane;
    }
    if (!view.perspective || allInFront) {
        std::array<vector3<double>, 8> window;
        for (std::size_t i = 0; i < 8; ++i) {
            window[i] = view.project(world[i]);
        }
        double sum = 0;
        for (const auto& f : kFaces) {
            sum += quadArea(
                window[static_cast<std::size_t>(f[0])], window[static_cast<std::size_t>(f[1])],
                window[static_cast<std::size_t>(f[2])], window[static_cast<std::size_t>(f[3])]);
        }
        // A line of sight through the box enters by one face and leaves by another, so the faces
        // count the silhouette twice.
        return sum / 2;
    }
    // Cut at the near plane: the corners in front and the points where edges cross the plane
    // span what is left of the box; its outline on the screen is their hull.
    const double zCut = -view.nearPlane;
    std::vector<vector3<double>> kept;
    for (const auto& e : eye) {
        if (e.z <= zCut) {
            kept.push_back(e);
        }
    }
    for (const auto& edge : kEdges) {
        const vector3<double>& a = eye[static_cast<std::size_t>(edge[0])];
        const vector3<double>& b = eye[static_cast<std::size_t>(edge[1])];
        if ((a.z < zCut) != (b.z < zCut) && a.z != b.z) {
            // From z = -3 to z = 1 with the cut at -0.1, t = 2.9 / 4 = 0.725, which lands on z =
            // -0.1.
            const double t = (zCut - a.z) / (b.z - a.z);
            kept.push_back(a + (b - a) * t);
        }
    }
    if (kept.size() < 3) {
        return 0;
    }
    const Matrix4x4 projection = view.projection();
    std::vector<vector2<double>> window;
    window.reserve(kept.size());
    for (const auto& e : kept) {
        // Every kept point is at or beyond the near plane, so this division cannot mirror it.
        const vector3<double> ndc = transformProjective(projection, e);
        window.emplace_back((ndc.x + 1) * view.width / 2, (ndc.y + 1) * view.height / 2);
    }
    return polygonArea(convexHull(std::move(window)));
}

}  // namespace orb
