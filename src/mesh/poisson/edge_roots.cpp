/*
 * Places the surface crossing on a cell edge and builds integer keys for edges and faces. The
 * crossing comes from a quadratic fitted to both end values, with a linear formula as fallback and
 * a final step that keeps the result in [0, 1]. The keys depend only on a node's depth and
 * offsets, so cells sharing an edge or face at one depth agree without consulting each other.
 */
#include "mesh/poisson/edge_roots.h"

#include <cmath>
#include <complex>
#include <cstdio>

#include "foundation/log.h"
#include "mesh/poisson/cube_tables.h"

namespace orb {

namespace {

constexpr double kRootTolerance = 1e-6;

void warnBadRoot(float r, float f0, float f1, double e0, double e1, float t) {
    char line[256];
    std::snprintf(line, sizeof line, "[WARNING] Bad average root: %f\n\t(%f %f) , (%f %f) (%f)\n",
                  r, f0, f1, e0, e1, t);
    logErr() << line;
}

}  // namespace

float edgeRoot(float f0, float f1, const float slopes[2], float width, float t) {
    const float d0 = slopes != nullptr ? slopes[0] * width : 0.0f;
    const float d1 = slopes != nullptr ? slopes[1] * width : 0.0f;
    const float delta = f1 - f0;
    // Scaling makes e0 + e1 equal 2 * delta, which a quadratic through both values requires.
    // Slopes summing to zero give no finite scale, and the linear formula takes over.
    const double scale = delta / ((d0 + d1) / 2);
    const double e0 = d0 * scale;
    const double e1 = d1 * scale;
    std::complex<double> roots[2];
    // For values 0.2 and 0.6, slopes 0.1 and 0.7, width 1 and t = 0.5, this solves 0.3x² + 0.1x -
    // 0.3 = 0; only 0.847 lies on the edge.
    const int found = quadraticRoots(3 * delta - e1 - 2 * e0, e0, f0 - t, kRootTolerance, roots);
    float sum = 0;
    int inside = 0;
    for (int i = 0; i < found; ++i) {
        const double x = roots[i].real();
        if (std::abs(roots[i].imag()) <= kRootTolerance && x >= 0 && x <= 1) {
            sum += static_cast<float>(x);
            ++inside;
        }
    }
    float r =
        inside > 0 && slopes != nullptr ? sum / static_cast<float>(inside) : (f0 - t) / (f0 - f1);
    // Equal corner values can divide to infinity, which is clamped here; NaN fails both
    // comparisons and needs its own branch.
    if (r < 0 || r > 1) {
        warnBadRoot(r, f0, f1, e0, e1, t);
        r = r < 0 ? 0.0f : 1.0f;
    } else if (std::isnan(r)) {
        // A position that is not a number would corrupt the mesh: the midpoint is the best guess.
        warnBadRoot(r, f0, f1, e0, e1, t);
        r = 0.5f;
    }
    return r;
}

uint64_t edgeKey(const OctNode& node, int edge, int levels) {
    int o[3];
    node.offsets(o[0], o[1], o[2]);
    const int d = node.depth();
    int orientation = 0;
    int i = 0;
    int j = 0;
    Cube::factorEdge(edge, orientation, i, j);
    const int bits[2] = {i, j};
    int k[3];
    int b = 0;
    for (int axis = 0; axis < 3; ++axis) {
        if (axis == orientation) {
            // Midpoints are odd multiples of this shift: with levels = 3 the root gives 8, its two
            // halves 4 and 12.
            k[axis] = (2 * o[axis] + 1) << (levels - d);
        } else {
            k[axis] = (o[axis] + bits[b++]) << (levels - d + 1);
        }
    }
    return packKey(k[0], k[1], k[2]);
}

uint64_t faceKey(const OctNode& node, int face, int levels) {
    int o[3];
    node.offsets(o[0], o[1], o[2]);
    const int d = node.depth();
    const int axis = face >> 1;
    int k[3];
    for (int a = 0; a < 3; ++a) {
        // With levels = 3, face 1 of the root's child 0 and face 0 of child 1 both give (8, 4, 4).
        k[a] = a == axis ? (o[a] + (face & 1)) << (levels - d + 1) : (2 * o[a] + 1) << (levels - d);
    }
    return packKey(k[0], k[1], k[2]);
}

}  // namespace orb
