#include "dense/building/depth_reprojection.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "dense/building/transform_helpers.h"
#include "foundation/internal/parallel_for.h"
#include "image/processing/camera_projection.h"

namespace orb {

std::mutex& TargetRowLocks::forRow(const void* target, std::int64_t row) {
    const std::size_t h =
        std::hash<const void*>()(target) ^ (std::size_t(row) * 0x9E3779B97F4A7C15ull);
    return stripes_[h % stripes_.size()];
}

namespace {

constexpr std::int64_t kB = kReprojectionBlockSize;

struct BlockVertices {
    // Target column, row and depth; e = 0 marks an absent vertex.
    std::array<float, kB * kB> u, v, e;
    std::array<vector3<float>, kB * kB> source;
    std::array<float, kB * kB> weight;
};

// Matrix3x3 * vector3 in its order of operations, inline: the vertex pass runs it twice for every
// pixel of every neighbour drawn into every reference.
inline vector3<double> times(const Matrix3x3& a, const vector3<double>& v) {
    return {a.m[0] * v.x + a.m[1] * v.y + a.m[2] * v.z, a.m[3] * v.x + a.m[4] * v.y + a.m[5] * v.z,
            a.m[6] * v.x + a.m[7] * v.y + a.m[8] * v.z};
}

// Carries source pixels into the target camera.
struct SourceToTarget {
    bool ideal = false;
    Matrix3x3 kInvS, kT, rM;
    vector3<double> tM;
    Matrix4x4 m;
    const Calibration& cs;
    const Calibration& ct;

    SourceToTarget(const DepthImage& s, const DepthImage& t)
        : cs(s.calibration), ct(t.calibration) {
        m = inverse(t.transform) * s.transform;
        ideal = cs.type == Calibration::ideal && ct.type == Calibration::ideal;
        if (ideal) {
            (void)inverse3x3(cameraMatrix(cs), kInvS);  // singular: all-zero, every point at 0
            kT = cameraMatrix(ct);
            rM = rotationPart(m);
            tM = vector3<double>(m(0, 3), m(1, 3), m(2, 3)) / m(3, 3);
        }
    }

    // Source point P, target pixel (u, v) and depth e of source pixel (x, y) at depth d.
    void operator()(double x, double y, double d, vector3<double>& p, double& u, double& v,
                    double& e) const {
        const vector3<double> pixel(x + 0.5, y + 0.5, 1.0);
        if (ideal) {
            p = times(kInvS, pixel) * d;
            const vector3<double> q = times(rM, p) + tM;
            e = q.z;
            const double* k = kT.m;
            u = (k[0] * q.x + k[1] * q.y + k[2] * q.z) / e;
            v = (k[3] * q.x + k[4] * q.y + k[5] * q.z) / e;
            return;
        }
        p = cs.unproject({pixel.x, pixel.y}) * d;
        const double w = m(3, 0) * p.x + m(3, 1) * p.y + m(3, 2) * p.z + m(3, 3);
        const vector3<double> q = transformPoint(m, p) / w;
        const vector2<double> uv = ct.project(q);
        u = uv.x;
        v = uv.y;
        e = ct.type <= Calibration::equisolid_fisheye ? q.z : q.norm();
    }
};

struct Corner {
    double x, y, z, w;
};

// std::floor for the finite, bounded coordinates of a triangle, as an integer, without the
// library call the scan loop paid for three times a row.
std::int64_t floorInt(double x) {
    const auto i = std::int64_t(x);
    return double(i) > x ? i - 1 : i;
}

// The least and the greatest of three finite values, as std::min and std::max of an
// initializer list give them, without their loop over the list.
inline double least(double a, double b, double c) {
    return std::min(a, std::min(b, c));
}
inline double greatest(double a, double b, double c) {
    return std::max(a, std::max(b, c));
}

// Sorts three corners by y as std::sort does them (an insertion sort: equal y keep their order),
// without its call.
void sortByY(Corner c[3]) {
    if (c[1].y < c[0].y) {
        std::swap(c[0], c[1]);
    }
    if (c[2].y < c[1].y) {
        std::swap(c[1], c[2]);
        if (c[1].y < c[0].y) {
            std::swap(c[0], c[1]);
        }
    }
}

// Scan-converts one triangle given in target coordinates (pixel centres at integers).
void drawTriangle(Corner c[3], DepthImage& target, typed_image<float>& targetWeights,
                  TargetRowLocks* locks) {
    sortByY(c);
    const Corner &t = c[0], &m = c[1], &b = c[2];
    const double det = (m.y - t.y) * (b.x - t.x) - (m.x - t.x) * (b.y - t.y);
    if (det == 0.0) {
        return;
    }
    // Planes value = value_t + A (X - X_t) + B (Y - Y_t) for depth and weight, set up at the
    // first pixel drawn: most triangles of a similar view's grid cover no pixel centre at all.
    auto plane = [&](double vt, double vm, double vb, double& a, double& bb) {
        a = -((vm - vt) * (b.y - t.y) - (m.y - t.y) * (vb - vt)) / det;
        bb = -((m.x - t.x) * (vb - vt) - (vm - vt) * (b.x - t.x)) / det;
    };
    double za = 0, zb = 0, wa = 0, wb = 0;
    bool planesSet = false;
    const auto tw = std::int64_t(target.width), th = std::int64_t(target.height);
    auto edgeX = [](const Corner& p, const Corner& q, double r) {
        return p.x + (r - p.y) * (q.x - p.x) / (q.y - p.y);
    };
    const std::int64_t rFirst = std::max<std::int64_t>(floorInt(t.y) + 1, 0);
    const std::int64_t rLast = std::min<std::int64_t>(floorInt(b.y), th - 1);
    for (std::int64_t r = rFirst; r <= rLast; ++r) {
        const double rr = double(r);
        const double xLong = edgeX(t, b, rr);
        const double xShort = rr <= m.y ? edgeX(t, m, rr) : edgeX(m, b, rr);
        const double xl = std::min(xLong, xShort), xr = std::max(xLong, xShort);
        const std::int64_t cFirst = std::max<std::int64_t>(floorInt(xl) + 1, 0);
        const std::int64_t cLast = std::min<std::int64_t>(floorInt(xr), tw - 1);
        if (cFirst > cLast) {
            continue;
        }
        if (!planesSet) {
            plane(t.z, m.z, b.z, za, zb);
            plane(t.w, m.w, b.w, wa, wb);
            planesSet = true;
        }
        std::unique_lock<std::mutex> lock;
        if (locks != nullptr) {
            lock = std::unique_lock<std::mutex>(locks->forRow(&target, r));
        }
        float* depthRow = target.data + std::size_t(r) * target.width;
        float* weightRow = targetWeights.data + std::size_t(r) * targetWeights.width;
        for (std::int64_t col = cFirst; col <= cLast; ++col) {
            const double dx = double(col) - t.x, dy = rr - t.y;
            const float z = float(t.z + za * dx + zb * dy);
            if (depthRow[col] == 0.0f || depthRow[col] > z) {
                depthRow[col] = z;
                weightRow[col] = float(t.w + wa * dx + wb * dy);
            }
        }
    }
}

// Facing test in source camera space, and the target-space drop tests; draws what survives.
void renderTriangle(const BlockVertices& bv, const int idx[3], DepthImage& target,
                    typed_image<float>& targetWeights, TargetRowLocks* locks) {
    // No pixel row centre within the triangle's rows: nothing to draw (the rows drawTriangle
    // scans, floor(top) + 1 to floor(bottom), are empty).
    const double top = least(double(bv.v[idx[0]]), double(bv.v[idx[1]]), double(bv.v[idx[2]]));
    const double bottom =
        greatest(double(bv.v[idx[0]]), double(bv.v[idx[1]]), double(bv.v[idx[2]]));
    if (floorInt(top - 0.5) >= floorInt(bottom - 0.5)) {
        return;
    }
    // Likewise no pixel column centre within its columns: drawTriangle draws columns in (xl, xr]
    // of each row, edge crossings that lie between the corners up to rounding far below 1e-6.
    const double left = least(double(bv.u[idx[0]]), double(bv.u[idx[1]]), double(bv.u[idx[2]]));
    const double right = greatest(double(bv.u[idx[0]]), double(bv.u[idx[1]]), double(bv.u[idx[2]]));
    if (floorInt(right - 0.5 + 1e-6) <= floorInt(left - 0.5 - 1e-6)) {
        return;
    }
    const vector3<float>& p0 = bv.source[idx[0]];
    const vector3<float> n = (bv.source[idx[1]] - p0).cross(bv.source[idx[2]] - p0);
    const vector3<float> g = (p0 + bv.source[idx[1]] + bv.source[idx[2]]) * 0.33333334f;
    const float h = -g.dot(n);
    if (!(h >= 0.0f) ||
        !(0.0025 * double(g.norm2()) * double(n.norm2()) <= double(h) * double(h))) {
        return;
    }
    Corner c[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = {double(bv.u[idx[k]]) - 0.5, double(bv.v[idx[k]]) - 0.5, double(bv.e[idx[k]]),
                double(bv.weight[idx[k]])};
    }
    const double minX = least(c[0].x, c[1].x, c[2].x), maxX = greatest(c[0].x, c[1].x, c[2].x);
    const double minY = least(c[0].y, c[1].y, c[2].y), maxY = greatest(c[0].y, c[1].y, c[2].y);
    const double tw = double(target.width), th = double(target.height);
    const double area =
        (c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[1].y - c[0].y) * (c[2].x - c[0].x);
    if (minX > tw || minY > th || maxX < 0.0 || maxY < 0.0 || maxX - minX > 0.25 * tw ||
        maxY - minY > 0.25 * th || !(area < 0.0)) {
        return;
    }
    drawTriangle(c, target, targetWeights, locks);
}

void checkWeights(const DepthImage& d, const typed_image<float>& w) {
    if (w.width != d.width || w.height != d.height || w.channels != 1 || w.stride != w.width ||
        (d.pixelCount() > 0 && w.data == nullptr)) {
        throw std::runtime_error("Depth and weight image sizes differ");
    }
}

}  // namespace

void reprojectDepthBlock(const DepthImage& source, const typed_image<float>& sourceWeights,
                         DepthImage& target, typed_image<float>& targetWeights, std::int64_t x0,
                         std::int64_t y0, std::int64_t x1, std::int64_t y1, TargetRowLocks* locks) {
    if (x0 < 0 || y0 < 0 || y1 > std::int64_t(source.height) || x1 > std::int64_t(source.width) ||
        x1 > x0 + kB || y1 > y0 + kB) {
        throw std::runtime_error("Out of bounds block size");
    }
    checkWeights(source, sourceWeights);
    checkWeights(target, targetWeights);
    if (x1 <= x0 || y1 <= y0 || target.pixelCount() == 0) {
        return;
    }
    const SourceToTarget carry(source, target);
    BlockVertices bv;
    const double tw = double(target.width), th = double(target.height);
    for (std::int64_t y = y0; y < y1; ++y) {
        for (std::int64_t x = x0; x < x1; ++x) {
            const std::size_t i = std::size_t((y - y0) * kB + (x - x0));
            bv.e[i] = 0.0f;
            const float d = source.at(std::uint64_t(x), std::uint64_t(y));
            if (d == 0.0f) {
                continue;
            }
            vector3<double> p;
            double u, v, e;
            carry(double(x), double(y), double(d), p, u, v, e);
            if (!(e > 0.0 && u >= 0.0 && u <= tw && v >= 0.0 && v <= th)) {
                continue;
            }
            bv.u[i] = float(u);
            bv.v[i] = float(v);
            bv.e[i] = float(e);
            bv.source[i] = vector3<float>(p);
            bv.weight[i] = sourceWeights.data[std::size_t(y) * source.width + std::size_t(x)];
        }
    }
    for (std::int64_t y = y0; y + 1 < y1; ++y) {
        for (std::int64_t x = x0; x + 1 < x1; ++x) {
            const int a = int((y - y0) * kB + (x - x0)), b = a + 1, c = a + int(kB), d = c + 1;
            const bool pa = bv.e[a] > 0.0f, pb = bv.e[b] > 0.0f, pc = bv.e[c] > 0.0f,
                       pd = bv.e[d] > 0.0f;
            const int count = pa + pb + pc + pd;
            if (count < 3) {
                continue;
            }
            if (count == 3) {
                const int t[3] = {!pd   ? a
                                  : !pc ? a
                                  : !pb ? a
                                        : b,
                                  !pd   ? c
                                  : !pc ? d
                                        : c,
                                  !pd   ? b
                                  : !pc ? b
                                        : d};
                renderTriangle(bv, t, target, targetWeights, locks);
                continue;
            }
            if (std::fabs(bv.e[a] - bv.e[d]) <= std::fabs(bv.e[b] - bv.e[c])) {
                const int t1[3] = {a, d, b}, t2[3] = {a, c, d};
                renderTriangle(bv, t1, target, targetWeights, locks);
                renderTriangle(bv, t2, target, targetWeights, locks);
            } else {
                const int t1[3] = {a, c, b}, t2[3] = {b, c, d};
                renderTriangle(bv, t1, target, targetWeights, locks);
                renderTriangle(bv, t2, target, targetWeights, locks);
            }
        }
    }
}

namespace {

// Checks one block's view against the lists and draws it.
void drawListedBlock(const ReprojectionBlock& b,
                     const std::vector<std::shared_ptr<DepthImage>>& depthImages,
                     const std::vector<std::shared_ptr<typed_image<float>>>& weightImages,
                     const std::vector<std::shared_ptr<DepthImage>>& reprojectedDepths,
                     const std::vector<std::shared_ptr<typed_image<float>>>& reprojectedWeights,
                     TargetRowLocks* locks) {
    const auto i = std::size_t(b.view);
    if (b.view < 0 || i >= depthImages.size() || i >= weightImages.size() ||
        i >= reprojectedDepths.size() || i >= reprojectedWeights.size()) {
        throw std::runtime_error("Out of bounds depth map index");
    }
    if (!depthImages[i] || !weightImages[i] || !reprojectedDepths[i] || !reprojectedWeights[i]) {
        throw std::runtime_error("Null depth image");
    }
    reprojectDepthBlock(*depthImages[i], *weightImages[i], *reprojectedDepths[i],
                        *reprojectedWeights[i], b.x0, b.y0, b.x1, b.y1, locks);
}

// The blocks grouped by the target they draw into (a view index out of range or without a
// target forms a group of its own, to fail when drawn), groups in order of first appearance and
// each group's blocks in list order.
std::vector<std::vector<std::size_t>> blocksByTarget(
    const std::vector<ReprojectionBlock>& blocks,
    const std::vector<std::shared_ptr<DepthImage>>& reprojectedDepths) {
    std::vector<std::vector<std::size_t>> groups;
    std::vector<const DepthImage*> targets;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const auto i = std::size_t(blocks[k].view);
        const DepthImage* target = blocks[k].view >= 0 && i < reprojectedDepths.size()
                                       ? reprojectedDepths[i].get()
                                       : nullptr;
        const auto found =
            target ? std::find(targets.begin(), targets.end(), target) : targets.end();
        if (found == targets.end()) {
            targets.push_back(target);
            groups.emplace_back();
            groups.back().push_back(k);
        } else {
            groups[std::size_t(found - targets.begin())].push_back(k);
        }
    }
    return groups;
}

}  // namespace

void reprojectDepthBlocks(
    const std::vector<ReprojectionBlock>& blocks,
    const std::vector<std::shared_ptr<DepthImage>>& depthImages,
    const std::vector<std::shared_ptr<typed_image<float>>>& weightImages,
    const std::vector<std::shared_ptr<DepthImage>>& reprojectedDepths,
    const std::vector<std::shared_ptr<typed_image<float>>>& reprojectedWeights,
    ExceptionHolder& errors) {
    const int threads = internal::loopThreads();
    const auto groups = blocksByTarget(blocks, reprojectedDepths);
    if (groups.size() >= std::size_t(std::max(1, threads))) {
        // Enough targets to keep every thread busy: each target is drawn by one thread, its
        // blocks in order, without locks.
        internal::parallelFor(groups.size(), 1, threads, [&](std::size_t g) {
            runCapturing(errors, [&] {
                for (const std::size_t k : groups[g]) {
                    if (errors.failed()) {
                        return;
                    }
                    drawListedBlock(blocks[k], depthImages, weightImages, reprojectedDepths,
                                    reprojectedWeights, nullptr);
                }
            });
        });
        return;
    }
    TargetRowLocks locks;
    internal::parallelFor(blocks.size(), 1, threads, [&](std::size_t k) {
        runCapturing(errors, [&] {
            drawListedBlock(blocks[k], depthImages, weightImages, reprojectedDepths,
                            reprojectedWeights, &locks);
        });
    });
}

}  // namespace orb
