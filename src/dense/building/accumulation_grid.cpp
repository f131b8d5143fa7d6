#include "dense/building/accumulation_grid.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "dense/building/depth_image.h"
#include "dense/building/depth_triangulation.h"
#include "dense/building/internal/stage_timer.h"
#include "dense/storage/dense_points.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/z_order.h"

namespace orb {

std::uint64_t AccumulationGrid::cellKey(std::uint64_t ix, std::uint64_t iy, std::uint64_t iz,
                                        int levels) {
    // Up to 21 levels the key is the three indices' low bits spread and interleaved; the loop
    // below does the same one level at a time.
    if (levels <= 0) {
        return 0;
    }
    if (levels <= kMaxLevels) {
        const std::uint64_t mask = (std::uint64_t(1) << levels) - 1;
        return spreadBits21(ix & mask) | spreadBits21(iy & mask) << 1 |
               spreadBits21(iz & mask) << 2;
    }
    std::uint64_t key = 0;
    for (int l = levels - 1; l >= 0; --l) {
        key = (key << 3) | ((ix >> l) & 1) | (((iy >> l) & 1) << 1) | (((iz >> l) & 1) << 2);
    }
    return key;
}

void AccumulationGrid::init(const Region& box, double cellSize) {
    if (!(cellSize > 0.0) || !std::isfinite(cellSize)) {
        throw std::runtime_error("Invalid cell size");
    }
    double m = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double cells = box.size[k] * (1.0 / cellSize);
        if (!(cells >= 0.0) || !std::isfinite(cells)) {
            throw std::runtime_error("Invalid cell size");
        }
        m = std::max(m, std::trunc(cells) + 2.0);
    }
    int levels = 0;
    while (std::ldexp(1.0, levels) < m) {
        if (++levels > kMaxLevels) {
            throw std::runtime_error("Too many cells");
        }
    }
    region_ = box;
    cellSize_ = cellSize;
    levelCount_ = levels;
    for (Bucket& b : buckets_) {
        b.keyBits = 3 * levels - 6;
        b.table.clear();
        b.used = 0;
        b.samples.clear();
    }
}

namespace {

// The first slot to probe for a key in a table of 2^bits slots (Fibonacci hashing: the high bits
// of the product mix every key bit).
std::size_t firstSlot(std::uint64_t key, int bits) {
    return std::size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

}  // namespace

std::int32_t AccumulationGrid::Bucket::find(std::uint64_t key, std::int32_t newIndex) {
    if (keyBits <= 0) {
        return 0;
    }
    if (keyBits < 64) {
        key &= (std::uint64_t(1) << keyBits) - 1;
    }
    // Grown before the probe so that a free slot always ends it; at most half full keeps probe
    // runs short. A hash table instead of a bit-by-bit trie: one or two cache lines per lookup
    // instead of one node per key bit.
    if (2 * (std::size_t(used) + 1) > table.size()) {
        std::vector<Slot> old(std::max<std::size_t>(1024, 2 * table.size()));
        old.swap(table);
        const int bits = std::countr_zero(table.size());
        for (const Slot& s : old) {
            if (s.value >= 0) {
                std::size_t i = firstSlot(s.key, bits);
                while (table[i].value >= 0) {
                    i = (i + 1) & (table.size() - 1);
                }
                table[i] = s;
            }
        }
    }
    const int bits = std::countr_zero(table.size());
    std::size_t i = firstSlot(key, bits);
    while (table[i].value >= 0) {
        if (table[i].key == key) {
            return table[i].value;
        }
        i = (i + 1) & (table.size() - 1);
    }
    table[i] = Slot{key, newIndex};
    ++used;
    return newIndex;
}

void AccumulationGrid::Bucket::merge(const std::vector<Contribution>& list) {
    for (const Contribution& c : list) {
        const auto s = static_cast<std::int32_t>(samples.size());
        const std::int32_t i = find(c.key, s);
        if (i == s) {
            samples.push_back(c.sample);
            continue;
        }
        Sample& t = samples[std::size_t(i)];
        if (c.sample.score > t.score) {
            for (int k = 0; k < 3; ++k) {
                t.position[k] = c.sample.position[k];
                t.normal[k] = c.sample.normal[k];
            }
            t.score = c.sample.score;
        }
        for (int k = 0; k < 3; ++k) {
            t.colourSum[k] += c.sample.colourSum[k];
        }
        t.weight += c.sample.weight;
    }
}

bool AccumulationGrid::addDepthImage(const typed_image<float>& depth,
                                     const typed_image<std::uint8_t>& colour,
                                     const Matrix4x4& transform, const Calibration& calibration,
                                     PointLists& lists) const {
    if (depth.empty() || depth.channels != 1 || depth.stride != depth.width ||
        (!colour.empty() && (colour.width != depth.width || colour.height != depth.height ||
                             colour.channels != 3 || colour.stride != 3 * colour.width))) {
        return false;
    }
    const std::size_t n = depth.width * depth.height;
    std::vector<float> weights(n);
    DepthImage(depth.width, depth.height, depth.data).validityWeights(weights.data(), false);
    std::vector<float> geometry;
    (void)DepthTriangulation().pointsAndNormals(depth, transform, calibration, geometry, false);

    vector3<float> axis[3];
    float offset[3];
    const vector3<float> centre(region_.center);
    for (int k = 0; k < 3; ++k) {
        axis[k] = vector3<float>(float(region_.rot(0, k)), float(region_.rot(1, k)),
                                 float(region_.rot(2, k)));
        offset[k] = axis[k].dot(centre) - float(region_.size[k]) / 2.0f;
    }
    for (auto& list : lists) {
        list.reserve(list.size() + n / 64);
    }
    const double inverseCell = 1.0 / cellSize_;
    for (std::size_t j = 0; j < n; ++j) {
        const float* g = &geometry[6 * j];
        const vector3<float> p(g[0], g[1], g[2]);
        if (g[3] * g[3] + g[4] * g[4] + g[5] * g[5] == 0.0f ||
            !(std::fabs(p.x) <= 3.4028235e38f && std::fabs(p.y) <= 3.4028235e38f &&
              std::fabs(p.z) <= 3.4028235e38f)) {
            continue;
        }
        std::uint64_t cell[3];
        bool inside = true;
        for (int k = 0; k < 3 && inside; ++k) {
            const float u = axis[k].dot(p) - offset[k];
            inside = u >= 0.0f && double(u) <= region_.size[k];
            // Inside the box the index is below 2^21 (init), where the signed conversion
            // truncates as the unsigned one would.
            cell[k] = inside ? std::uint64_t(std::int64_t(double(u) * inverseCell)) : 0;
        }
        if (!inside) {
            continue;
        }
        const std::uint64_t key = cellKey(cell[0], cell[1], cell[2], levelCount_);
        Contribution c;
        c.key = key >> 6;
        const float w = weights[j];
        for (int k = 0; k < 3; ++k) {
            c.sample.position[k] = g[k];
            c.sample.normal[k] = g[3 + k];
            c.sample.colourSum[k] = colour.empty() ? 0.0f : float(colour.data[3 * j + k]) * w;
        }
        c.sample.weight = w;
        c.sample.score = w;
        lists[key & 63].push_back(c);
    }
    return true;
}

void AccumulationGrid::mergeLists(PointLists& lists) {
    // Merges one list under its bucket's mutex, which is released even when the merge throws.
    auto mergeLocked = [&](std::size_t i) {
        struct Unlock {
            Mutex& m;
            ~Unlock() { (void)m.unlock(); }
        } unlock{buckets_[i].mutex};
        buckets_[i].merge(lists[i]);
        lists[i].clear();
        lists[i].shrink_to_fit();
    };
    while (true) {
        bool merged = false;
        for (std::size_t i = 0; i < lists.size() && !merged; ++i) {
            if (!lists[i].empty() && buckets_[i].mutex.tryLock()) {
                mergeLocked(i);
                merged = true;
            }
        }
        if (merged) {
            continue;
        }
        std::size_t first = 0;
        while (first < lists.size() && lists[first].empty()) {
            ++first;
        }
        if (first == lists.size()) {
            return;
        }
        (void)buckets_[first].mutex.lock();
        mergeLocked(first);
    }
}

namespace {

// A straggler cell lies off the surface its neighbours describe by more than this share of a
// cell. A tenth: noise-free depth maps put their points within about a fiftieth of the surface,
// and on noisy maps of a rendered scene a tenth removes about as many cells as the noise added
// (the point count falls back to the noise-free maps'), where a twelfth removes more.
constexpr double kStragglerOffset = 0.1;
// Neighbouring cells whose unit normals agree this far (cosine) describe the same surface.
constexpr double kSameSurfaceCosine = 0.8;

using CellVec = vector3<double>;

// One occupied cell as the straggler test reads it.
// In floats, as the samples hold them, so that the pass adds less than the grid's hash tables
// (freed before it) to a tile's memory.
struct CellPoint {
    std::uint64_t order = 0;  // (iz << K | iy) << K | ix for K levels: rows of x along y, then z
    vector3<float> position;
    vector3<float> normal;  // unit, rounded to float, or (0, 0, 0) where the sample has none
    float weight = 0;
    std::uint32_t bucket = 0;
    std::uint32_t sample = 0;
};

CellVec wide(const vector3<float>& v) {
    return CellVec(v.x, v.y, v.z);
}

// Whether cell `c` is a straggler among `neighbours` (the occupied cells of its 3 x 3 x 3
// neighbourhood but itself; cell orders with `shift` bits an axis), see
// AccumulationGrid::takePoints.
bool isStraggler(const CellPoint& c, const CellPoint* const* neighbours, int count, int shift,
                 double cellSize) {
    const CellVec cn = wide(c.normal);
    if (cn.norm2() == 0) {
        return false;
    }
    double sw = 0;
    CellVec sp(0, 0, 0), sn(0, 0, 0);
    for (int i = 0; i < count; ++i) {
        const CellPoint& o = *neighbours[i];
        const CellVec on = wide(o.normal);
        if (!(on.dot(cn) >= kSameSurfaceCosine)) {
            continue;
        }
        const double w = o.weight;
        sw += w;
        sp = sp + wide(o.position) * w;
        sn = sn + on * w;
    }
    if (!(sw > 0)) {
        return false;
    }
    const CellVec centroid = sp / sw;
    const CellVec sum = sn + cn * double(c.weight);
    const double length = sum.norm();
    if (!(length > 0)) {
        return false;
    }
    const CellVec n = sum / length;
    const double offset = n.dot(wide(c.position) - centroid);
    if (!(std::fabs(offset) > kStragglerOffset * cellSize)) {
        return false;
    }
    // The face neighbour one cell toward the plane, along the axis nearest its normal.
    int axis = 0;
    for (int k = 1; k < 3; ++k) {
        if (std::fabs(n[k]) > std::fabs(n[axis])) {
            axis = k;
        }
    }
    const std::uint64_t unit = std::uint64_t(1) << (shift * axis);
    const std::uint64_t toward = (offset > 0) == (n[axis] > 0) ? c.order - unit : c.order + unit;
    for (int i = 0; i < count; ++i) {
        const CellPoint& o = *neighbours[i];
        if (o.order == toward) {
            return o.weight > c.weight && wide(o.normal).dot(cn) >= kSameSurfaceCosine &&
                   std::fabs(n.dot(wide(o.position) - centroid)) < std::fabs(offset);
        }
    }
    return false;
}

// The first index from `at` on whose cell order is at least `order` (cells sorted by order):
// steps that double from `at`, then halving, so that a cursor moving forward costs the log of
// its step.
std::size_t advanceTo(const std::vector<CellPoint>& cells, std::size_t at, std::uint64_t order) {
    std::size_t step = 1;
    std::size_t lo = at;
    std::size_t hi = at;
    while (hi < cells.size() && cells[hi].order < order) {
        lo = hi + 1;
        hi = std::min(cells.size(), hi + step);
        step *= 2;
    }
    // The answer lies in [lo, hi]: cells[lo - 1] is below `order`, cells[hi] (or the end) not.
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (cells[mid].order < order) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Marks the stragglers among the cells [begin, end) of `cells` (sorted by order) in `drop`, by
// index into `cells`. Each of the nine neighbouring rows of a cell is found by a cursor that only
// moves forward as the cells do.
void markStragglers(const std::vector<CellPoint>& cells, std::size_t begin, std::size_t end,
                    int shift, double cellSize, std::vector<char>& drop) {
    const std::uint64_t columnMask = (std::uint64_t(1) << shift) - 1;
    std::size_t cursors[9] = {};  // each gallops forward from the first cell
    const CellPoint* neighbours[26];
    for (std::size_t i = begin; i < end; ++i) {
        const CellPoint& c = cells[i];
        const std::uint64_t x = c.order & columnMask;
        const std::uint64_t row = c.order >> shift;  // iz << K | iy
        int count = 0;
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                // Indices stay below 2^K - 1 (init keeps two cells to spare), so a row one below
                // y = 0 is one that no cell has; one below z = 0 (or the first row) is passed
                // by, leaving its cursor where it is. Each target grows with the cells' rows.
                const std::int64_t signedTarget = std::int64_t(row) + (dz << shift) + dy;
                if (signedTarget < 0) {
                    continue;
                }
                const auto target = std::uint64_t(signedTarget);
                const std::uint64_t first = target << shift | (x == 0 ? 0 : x - 1);
                const std::uint64_t last = target << shift | (x + 1);
                std::size_t& at = cursors[(dz + 1) * 3 + (dy + 1)];
                at = advanceTo(cells, at, first);
                for (std::size_t j = at; j < cells.size() && cells[j].order <= last; ++j) {
                    if (j != i) {
                        neighbours[count++] = &cells[j];
                    }
                }
            }
        }
        drop[i] = isStraggler(c, neighbours, count, shift, cellSize) ? 1 : 0;
    }
}

// Sorts (key, value) pairs by key, keys below 2^bits, by least significant digit first.
void radixSort(std::vector<std::pair<std::uint64_t, std::uint64_t>>& items, int bits) {
    constexpr int kDigit = 11;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> other(items.size());
    for (int low = 0; low < bits; low += kDigit) {
        std::vector<std::size_t> start((std::size_t(1) << kDigit) + 1, 0);
        for (const auto& item : items) {
            ++start[((item.first >> low) & ((1u << kDigit) - 1)) + 1];
        }
        for (std::size_t d = 1; d < start.size(); ++d) {
            start[d] += start[d - 1];
        }
        for (const auto& item : items) {
            other[start[(item.first >> low) & ((1u << kDigit) - 1)]++] = item;
        }
        items.swap(other);
    }
}

}  // namespace

void AccumulationGrid::dropStragglers() {
    std::size_t total = 0;
    for (const Bucket& b : buckets_) {
        total += b.samples.size();
    }
    if (total < 2) {
        return;
    }
    // Each sample's cell order, then the cells gathered in that order.
    const int shift = std::max(1, levelCount_);
    auto cellOrder = [&](std::uint64_t key) {
        return (compactBits21(key >> 2) << shift | compactBits21(key >> 1)) << shift |
               compactBits21(key);
    };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> order;  // (order, bucket << 32 | sample)
    order.reserve(total);
    for (std::size_t b = 0; b < buckets_.size(); ++b) {
        const Bucket& bucket = buckets_[b];
        if (bucket.keyBits <= 0) {
            // At most 2 levels: the bucket index is the whole key of its single cell.
            if (!bucket.samples.empty()) {
                order.push_back({cellOrder(b), std::uint64_t(b) << 32});
            }
            continue;
        }
        for (const Slot& slot : bucket.table) {
            if (slot.value >= 0) {
                order.push_back({cellOrder(slot.key << 6 | b),
                                 std::uint64_t(b) << 32 | std::uint32_t(slot.value)});
            }
        }
    }
    // The tables are not read again (takePoints frees them): gone before the pass's own arrays.
    for (Bucket& bucket : buckets_) {
        std::vector<Slot>().swap(bucket.table);
        bucket.used = 0;
    }
    radixSort(order, 3 * shift);
    std::vector<CellPoint> cells(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + 8 < order.size()) {
            const auto& ahead = order[i + 8].second;
            __builtin_prefetch(&buckets_[ahead >> 32].samples[std::uint32_t(ahead)]);
        }
        const auto bucket = std::uint32_t(order[i].second >> 32);
        const auto index = std::uint32_t(order[i].second);
        const Sample& s = buckets_[bucket].samples[index];
        CellPoint& p = cells[i];
        p.order = order[i].first;
        p.position = vector3<float>(s.position[0], s.position[1], s.position[2]);
        const CellVec n(s.normal[0], s.normal[1], s.normal[2]);
        const double length = n.norm();
        const CellVec unit = length > 0 && std::isfinite(length) ? n / length : CellVec(0, 0, 0);
        p.normal = vector3<float>(float(unit.x), float(unit.y), float(unit.z));
        p.weight = s.weight;
        p.bucket = bucket;
        p.sample = index;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>>().swap(order);
    std::vector<char> drop(cells.size(), 0);
    constexpr std::size_t kChunk = 4096;
    internal::parallelFor(
        (cells.size() + kChunk - 1) / kChunk, 1, internal::loopThreads(), [&](std::size_t chunk) {
            markStragglers(cells, chunk * kChunk, std::min(cells.size(), (chunk + 1) * kChunk),
                           shift, cellSize_, drop);
        });
    std::array<std::vector<char>, 64> dropped;
    for (std::size_t b = 0; b < buckets_.size(); ++b) {
        dropped[b].assign(buckets_[b].samples.size(), 0);
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        dropped[cells[i].bucket][cells[i].sample] = drop[i];
    }
    // Samples keep their order.
    for (std::size_t b = 0; b < buckets_.size(); ++b) {
        std::vector<Sample>& samples = buckets_[b].samples;
        std::size_t kept = 0;
        for (std::size_t s = 0; s < samples.size(); ++s) {
            if (!dropped[b][s]) {
                samples[kept++] = samples[s];
            }
        }
        samples.resize(kept);
    }
}

std::vector<AccumulationGrid::Point> AccumulationGrid::takePoints(const Matrix4x4& matrix) {
    dropStragglers();
    std::array<std::size_t, 65> start{};
    for (std::size_t i = 0; i < 64; ++i) {
        start[i + 1] = start[i] + buckets_[i].samples.size();
    }
    std::vector<Point> points(start[64]);
    internal::parallelFor(64, 1, internal::loopThreads(), [&](std::size_t i) {
        Bucket& b = buckets_[i];
        for (std::size_t s = 0; s < b.samples.size(); ++s) {
            const Sample& sample = b.samples[s];
            Point& p = points[start[i] + s];
            const float scale = sample.weight == 0.0f ? 1.0f : 1.0f / sample.weight;
            for (int k = 0; k < 3; ++k) {
                p.position[k] = sample.position[k];
                p.normal[k] = sample.normal[k];
                // Truncated toward zero, low 8 bits kept.
                p.colour[k] = std::uint8_t(std::int64_t(sample.colourSum[k] * scale) & 0xFF);
            }
        }
        std::vector<Sample>().swap(b.samples);
        std::vector<Slot>().swap(b.table);
        b.used = 0;
    });
    const Matrix4x4 a = inverse(matrix);
    internal::parallelForEach(points.size(), [&](std::size_t i) {
        Point& p = points[i];
        const vector3<double> x(p.position[0], p.position[1], p.position[2]);
        const double w = a(3, 0) * x.x + a(3, 1) * x.y + a(3, 2) * x.z + a(3, 3);
        const vector3<double> y = transformPoint(a, x) / w;
        const vector3<double> n(p.normal[0], p.normal[1], p.normal[2]);
        for (int k = 0; k < 3; ++k) {
            p.position[k] = float(y[k]);
            p.normal[k] = float(a(k, 0) * n.x + a(k, 1) * n.y + a(k, 2) * n.z);
        }
    });
    return points;
}

void AccumulationGrid::extractPoints(DensePoints& octree, const Matrix4x4& matrix,
                                     const Region* keepInside) {
    const std::vector<Point> taken = takePoints(matrix);
    std::vector<DensePoints::InputPoint> block;
    block.reserve(taken.size());
    for (const Point& p : taken) {
        DensePoints::InputPoint q;
        for (int k = 0; k < 3; ++k) {
            q.position[k] = p.position[k];
            q.normal[k] = p.normal[k];
            q.colour[k] = p.colour[k];
        }
        if (keepInside != nullptr) {
            // A cell at the region's face can hold a point the octree's quantisation moves out.
            const vector3<double> s = octree.storedPosition(q);
            const double w =
                matrix(3, 0) * s.x + matrix(3, 1) * s.y + matrix(3, 2) * s.z + matrix(3, 3);
            if (!keepInside->contains(transformPoint(matrix, s) / w)) {
                continue;
            }
        }
        block.push_back(q);
    }
    if (block.size() != taken.size()) {
        logOut() << taken.size() - block.size() << " points stored outside the region left out"
                 << std::endl;
    }
    internal::StageTimer timer;
    logOut() << "building point cloud... " << std::flush;
    if (!octree.addPoints(block)) {
        throw std::runtime_error("Can't add points to the dense octree");
    }
    logOut() << "done in " << timer.seconds() << " sec" << std::endl;
}

}  // namespace orb
