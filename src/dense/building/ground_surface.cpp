#include "dense/building/ground_surface.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "dense/building/internal/stage_timer.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"
#include "mesh/kernels/kd_tree.h"

namespace orb {
namespace {

constexpr int kLoopChunk = 10;
constexpr int kMaxIterations = 10000;
constexpr int kCoverThreshold = 10;  // a point is covered above this many steep points per quadrant
constexpr double kTolerance = 1e-6;

// Counts, per quadrant around p, the points that rise steeply above it; stops early once every
// quadrant is over the threshold, which cannot change the outcome.
bool isCovered(const KdTree& tree, const std::vector<vector3<float>>& pos, const vector3<float>& p,
               float h, std::vector<const KdNode*>& stack) {
    std::array<int, 4> count{};
    stack.clear();
    stack.push_back(&tree.root());
    while (!stack.empty()) {
        const KdNode* node = stack.back();
        stack.pop_back();
        const float top = node->boxMax.z - p.z;
        const float dx = std::max({node->boxMin.x - p.x, 0.0f, p.x - node->boxMax.x});
        const float dy = std::max({node->boxMin.y - p.y, 0.0f, p.y - node->boxMax.y});
        const float d2 = dx * dx + dy * dy;
        if (h > top || 16.0f * d2 > top * top) {
            continue;
        }
        if (!node->children.empty()) {
            stack.push_back(&node->children[0]);
            stack.push_back(&node->children[1]);
            continue;
        }
        for (std::uint64_t k = node->first; k < node->first + node->count; ++k) {
            const vector3<float>& q = pos[tree.permutation()[k]];
            const float dz = q.z - p.z;
            const float ex = p.x - q.x;
            const float ey = p.y - q.y;
            const float dh2 = ex * ex + ey * ey;
            if (dz >= h && 16.0f * dh2 <= dz * dz && dz * dz <= 100.0f * dh2) {
                ++count[(q.x - p.x > 0.0f ? 1 : 0) + (q.y - p.y > 0.0f ? 2 : 0)];
            }
        }
        if (*std::min_element(count.begin(), count.end()) > kCoverThreshold) {
            return true;
        }
    }
    return *std::min_element(count.begin(), count.end()) > kCoverThreshold;
}

// The per-point arrays and the tree must describe the same points: a stale tree or a short state
// array would be indexed past its end.
void checkRecord(const GroundClassifier& c, bool needsTree) {
    if (c.states.size() != c.positions.size()) {
        throw std::runtime_error("Point states do not match positions");
    }
    if (needsTree && c.tree.index().size() != c.positions.size()) {
        throw std::runtime_error("Point tree does not match positions");
    }
}

}  // namespace

void markCoveredPoints(GroundClassifier& c) {
    checkRecord(c, false);
    logOut() << "initializing... " << std::flush;
    internal::StageTimer timer;
    KdTree tree;
    if (!tree.build(c.positions, 16, 64)) {
        throw std::runtime_error("Index overflow");
    }
    logOut() << "done in " << timer.seconds() << " sec" << std::endl;

    const float h = static_cast<float>(1.0f / static_cast<float>(c.scale));
    const int threads = internal::loopThreads();
    std::vector<std::vector<const KdNode*>> stacks(static_cast<std::size_t>(std::max(1, threads)));
    internal::parallelForSlots(
        c.positions.size(), kLoopChunk, threads, [&](std::size_t i, int slot) {
            if (c.states[i] == kGroundCandidate &&
                isCovered(tree, c.positions, c.positions[i], h, stacks[std::size_t(slot)])) {
                c.states[i] = kGroundSettled;
            }
        });
}

namespace {

// The seeding grid: nx by ny cells over the margin box plus one ring outside.
struct SeedGrid {
    std::int64_t cols = 0;  // nx + 2
    std::int64_t rows = 0;  // ny + 2
    float cw = 0.0f;
    float ch = 0.0f;
    float gx = 0.0f;
    float gy = 0.0f;
    std::vector<vector3<float>> vertex;
    std::vector<std::uint8_t> status;  // 0 empty, 1 known, 2 filled in the current pass

    std::size_t at(std::int64_t r, std::int64_t k) const {
        return static_cast<std::size_t>(r * cols + k);
    }
};

SeedGrid makeGrid(const PlanarPointTree::Node& box, float cell) {
    SeedGrid g;
    const float m = cell / 100.0f;
    const float x0 = box.minx - m;
    const float y0 = box.miny - m;
    const float w = box.maxx + m - x0;
    const float hh = box.maxy + m - y0;
    // A cloud narrower than one cell would give no cell across and a division by zero: it gets
    // one cell instead.
    const std::int64_t nx = std::max<std::int64_t>(1, static_cast<std::int64_t>(w / cell));
    const std::int64_t ny = std::max<std::int64_t>(1, static_cast<std::int64_t>(hh / cell));
    if (!std::isfinite(w) || !std::isfinite(hh) ||
        double(nx + 2) * double(ny + 2) > double(std::numeric_limits<std::int32_t>::max())) {
        throw std::runtime_error("Invalid cell size");
    }
    g.cols = nx + 2;
    g.rows = ny + 2;
    g.cw = w / static_cast<float>(nx);
    g.ch = hh / static_cast<float>(ny);
    g.gx = x0 - g.cw;
    g.gy = y0 - g.ch;
    g.vertex.assign(static_cast<std::size_t>(g.cols * g.rows), vector3<float>{});
    g.status.assign(g.vertex.size(), 0);
    return g;
}

void seedLowestPoints(GroundClassifier& c, SeedGrid& g) {
    for (std::int64_t r = 0; r < g.rows; ++r) {
        for (std::int64_t k = 0; k < g.cols; ++k) {
            const float x0 = g.gx + static_cast<float>(k) * g.cw;
            const float y0 = g.gy + static_cast<float>(r) * g.ch;
            const float x1 = x0 + g.cw;
            const float y1 = y0 + g.ch;
            std::int64_t best = -1;
            c.tree.forEachInRect(x0, y0, x1, y1, [&](std::uint32_t i) {
                const vector3<float>& p = c.positions[i];
                if (c.states[i] != kGroundCandidate || p.x < x0 || p.x > x1 || p.y < y0 ||
                    p.y > y1) {
                    return;
                }
                if (best < 0 || p.z < c.positions[std::size_t(best)].z) {
                    best = i;
                }
            });
            if (best >= 0) {
                g.vertex[g.at(r, k)] = c.positions[std::size_t(best)];
                g.status[g.at(r, k)] = 1;
                c.states[std::size_t(best)] = kGroundSettled;
            }
        }
    }
}

// Fills empty cells from their known diagonal neighbours until a pass fills nothing.
void fillFromDiagonals(SeedGrid& g) {
    static constexpr int kDr[4] = {-1, 1, -1, 1};
    static constexpr int kDk[4] = {-1, -1, 1, 1};
    bool filled = true;
    while (filled) {
        filled = false;
        for (std::int64_t r = 0; r < g.rows; ++r) {
            for (std::int64_t k = 0; k < g.cols; ++k) {
                if (g.status[g.at(r, k)] == 1) {
                    continue;
                }
                float sum = 0.0f;
                int count = 0;
                for (int n = 0; n < 4; ++n) {
                    const std::int64_t rr = r + kDr[n], kk = k + kDk[n];
                    if (rr >= 0 && rr < g.rows && kk >= 0 && kk < g.cols &&
                        g.status[g.at(rr, kk)] == 1) {
                        sum += g.vertex[g.at(rr, kk)].z;
                        ++count;
                    }
                }
                if (count > 0) {
                    g.vertex[g.at(r, k)] = {(static_cast<float>(k) + 0.5f) * g.cw + g.gx,
                                            (static_cast<float>(r) + 0.5f) * g.ch + g.gy,
                                            sum / static_cast<float>(count)};
                    g.status[g.at(r, k)] = 2;
                    filled = true;
                }
            }
        }
        for (std::uint8_t& s : g.status) {
            s = s == 2 ? 1 : s;
        }
    }
}

}  // namespace

void buildInitialSurface(GroundClassifier& c, GroundTriangulation& surface, float cell) {
    checkRecord(c, true);
    if (!(cell > 0.0f) || !std::isfinite(cell)) {
        throw std::runtime_error("Invalid cell size");
    }
    if (c.tree.root().count == 0) {
        return;  // no points: no surface, and the tree's box is no box
    }
    SeedGrid g = makeGrid(c.tree.root(), cell);
    seedLowestPoints(c, g);
    fillFromDiagonals(g);
    for (std::size_t i = 0; i < g.vertex.size(); ++i) {
        if (g.status[i] == 1) {
            // A vertex at the x-y of one inserted before (possible for filled cells) is left out.
            (void)surface.insert(g.vertex[i], 0);
        }
    }
}

namespace {

using Vec3f = vector3<float>;

// Unit normal of the triangle a, b, c; zero when the cross product is shorter than 1e-20.
Vec3f triangleUnitNormal(const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    const Vec3f n = (b - a).cross(c - a);
    const float len = n.norm();
    return double(len) < 1e-20 ? Vec3f{} : n / len;
}

// Whether the projection of p along n falls on the triangle a, b, c (edge planes, boundary in).
bool projectsOnto(const Vec3f& a, const Vec3f& b, const Vec3f& c, const Vec3f& n, const Vec3f& p) {
    return !((b - a).cross(n).dot(p - a) > 0.0f || (c - b).cross(n).dot(p - b) > 0.0f ||
             (a - c).cross(n).dot(p - c) > 0.0f);
}

// p's signed height over the plane through a with unit normal n, and the distances from its
// foot to a, b and c; false when the foot is at a vertex.
bool heightAndFootDistances(const Vec3f& a, const Vec3f& b, const Vec3f& c, const Vec3f& n,
                            const Vec3f& p, float& height, std::array<float, 3>& d) {
    height = (p - a).dot(n);
    const Vec3f foot = p - n * height;
    d = {(foot - a).norm(), (foot - b).norm(), (foot - c).norm()};
    return !(double(d[0]) < kTolerance || double(d[1]) < kTolerance || double(d[2]) < kTolerance);
}

float horizontal2(const Vec3f& p, const Vec3f& q) {
    const float dx = p.x - q.x;
    const float dy = p.y - q.y;
    return dx * dx + dy * dy;
}

// The mirror test: a point too steep for its triangle is still accepted when its mirror image
// through the nearest vertex (within 4 spacings) lies gently on the surface there.
bool mirrorPasses(const GroundTriangulation& surface, std::int32_t t, const Vec3f& p,
                  const std::array<float, 3>& dist2, const SurfaceLimits& lim) {
    const auto& tri = surface.triangles()[std::size_t(t)];
    const auto vert = [&](const GroundTriangle& g, int i) -> const Vec3f& {
        return surface.vertices()[std::size_t(g.v[i])];
    };
    const float m = std::min({dist2[0], dist2[1], dist2[2]});
    if (m > 16.0f * lim.spacing * lim.spacing) {
        return false;
    }
    const int nearest = (dist2[0] < dist2[1] && dist2[0] < dist2[2]) ? 0
                        : (dist2[1] < dist2[2])                      ? 1
                                                                     : 2;
    const Vec3f& v = vert(tri, nearest);
    const Vec3f q{2.0f * v.x - p.x, 2.0f * v.y - p.y, p.z};
    const GroundTriangulation::Location loc = surface.locate(q, t);
    if (loc.triangle < 0) {
        return false;
    }
    const auto& other = surface.triangles()[std::size_t(loc.triangle)];
    const Vec3f &p0 = vert(other, 0), &p1 = vert(other, 1), &p2 = vert(other, 2);
    const Vec3f n = triangleUnitNormal(p0, p1, p2);
    float height = 0.0f;
    std::array<float, 3> d{};
    if (!projectsOnto(p0, p1, p2, n, q) || !heightAndFootDistances(p0, p1, p2, n, q, height, d)) {
        return false;
    }
    const float ah = std::fabs(height);
    return ah <= lim.maxDist && ah / d[0] <= lim.tanA && ah / d[1] <= lim.tanA &&
           ah / d[2] <= lim.tanA;
}

}  // namespace

std::int64_t selectSurfaceCandidate(const GroundClassifier& c, const GroundTriangulation& surface,
                                    std::int32_t t, const SurfaceLimits& lim,
                                    std::vector<std::uint32_t>& tooClose) {
    const GroundTriangle& tri = surface.triangles()[std::size_t(t)];
    if (tri.done) {
        return -1;
    }
    const Vec3f& a = surface.vertices()[std::size_t(tri.v[0])];
    const Vec3f& b = surface.vertices()[std::size_t(tri.v[1])];
    const Vec3f& cc = surface.vertices()[std::size_t(tri.v[2])];
    const float x0 = std::min({a.x, b.x, cc.x}), x1 = std::max({a.x, b.x, cc.x});
    const float y0 = std::min({a.y, b.y, cc.y}), y1 = std::max({a.y, b.y, cc.y});
    const float s2 = lim.spacing * lim.spacing;
    const Vec3f n = triangleUnitNormal(a, b, cc);
    std::int64_t best = -1;
    c.tree.forEachInRect(x0, y0, x1, y1, [&](std::uint32_t i) {
        const Vec3f& p = c.positions[i];
        if (c.states[i] != kGroundCandidate || p.x < x0 || p.x > x1 || p.y < y0 || p.y > y1 ||
            GroundTriangulation::cross(a, b, p) < -kTolerance ||
            GroundTriangulation::cross(b, cc, p) < -kTolerance ||
            GroundTriangulation::cross(cc, a, p) < -kTolerance) {
            return;
        }
        const std::array<float, 3> dist2 = {horizontal2(p, a), horizontal2(p, b),
                                            horizontal2(p, cc)};
        if (dist2[0] < s2 || dist2[1] < s2 || dist2[2] < s2) {
            tooClose.push_back(i);
            return;
        }
        float height = 0.0f;
        std::array<float, 3> d{};
        if (!projectsOnto(a, b, cc, n, p) || !heightAndFootDistances(a, b, cc, n, p, height, d)) {
            return;
        }
        const bool gentle = height / d[0] <= lim.tanA && height / d[1] <= lim.tanA &&
                            height / d[2] <= lim.tanA && height <= lim.maxDist;
        if (!gentle && !mirrorPasses(surface, t, p, dist2, lim)) {
            return;
        }
        if (best < 0 || p.z < c.positions[std::size_t(best)].z) {
            best = i;
        }
    });
    return best;
}

namespace {

struct IterationResult {
    int inserted = 0;
    // Chosen points that turned out never insertable (too close to another triangle's vertex, or
    // at a vertex's exact x-y): their triangles choose again in the next iteration.
    int lost = 0;
};

// One iteration: every triangle chooses against the states at the iteration's start; the
// choices are applied in triangle order and the chosen points inserted.
IterationResult densifyOnce(GroundClassifier& c, GroundTriangulation& surface,
                            const SurfaceLimits& lim, std::vector<std::int32_t>& choice,
                            std::vector<std::int64_t>& chosen,
                            std::vector<std::vector<std::uint32_t>>& tooClose) {
    const std::size_t triangles = surface.triangles().size();
    chosen.assign(triangles, -1);
    for (auto& list : tooClose) {
        list.clear();
    }
    internal::parallelForSlots(
        triangles, kLoopChunk, static_cast<int>(tooClose.size()), [&](std::size_t t, int slot) {
            const auto ti = static_cast<std::int32_t>(t);
            chosen[t] = selectSurfaceCandidate(c, surface, ti, lim, tooClose[std::size_t(slot)]);
            if (chosen[t] < 0) {
                surface.setDone(ti);
            }
        });
    for (const auto& list : tooClose) {
        for (std::uint32_t i : list) {
            c.states[i] = kGroundTooClose;
        }
    }
    IterationResult result;
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::int64_t k = chosen[t];
        if (k >= 0 && c.states[std::size_t(k)] == kGroundTooClose) {
            ++result.lost;
        } else if (k >= 0) {
            c.states[std::size_t(k)] = kGroundChosen;
            choice[std::size_t(k)] = static_cast<std::int32_t>(t);
        }
    }
    for (std::size_t k = 0; k < c.positions.size(); ++k) {
        if (c.states[k] != kGroundChosen) {
            continue;
        }
        const auto kind = surface.tryInsert(c.positions[k], choice[k]);
        if (kind == GroundTriangulation::LocationKind::failed) {
            c.states[k] = kGroundCandidate;  // another walk may still find it a place
        } else if (kind == GroundTriangulation::LocationKind::duplicate) {
            // It can never be inserted: left a candidate, it would be chosen again and again and
            // keep its triangle from taking any other point.
            c.states[k] = kGroundTooClose;
            ++result.lost;
        } else {
            c.states[k] = kGroundSettled;
            ++result.inserted;
        }
    }
    return result;
}

}  // namespace

int densifySurface(GroundClassifier& c, GroundTriangulation& surface, const SurfaceLimits& lim,
                   std::vector<std::int32_t>& choice, const ProgressCallback& progress) {
    checkRecord(c, true);
    logOut() << "estimating ground surface... " << std::flush;
    internal::StageTimer timer;
    choice.assign(c.positions.size(), 0);
    std::vector<std::int64_t> chosen;
    std::vector<std::vector<std::uint32_t>> tooClose(
        static_cast<std::size_t>(std::max(1, internal::loopThreads())));
    int iterations = 0;
    while (iterations < kMaxIterations) {
        ++iterations;
        const IterationResult r = densifyOnce(c, surface, lim, choice, chosen, tooClose);
        if (r.inserted == 0 && r.lost == 0) {
            break;
        }
        if (r.inserted > 0) {
            logOut() << "*" << std::flush;
        }
        progress.checkAborted();
    }
    logOut() << " done in " << timer.seconds() << " sec" << std::endl;
    progress.setProgress(100);
    return iterations;
}

}  // namespace orb
