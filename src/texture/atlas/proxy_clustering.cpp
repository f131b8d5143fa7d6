#include "texture/atlas/proxy_clustering.h"

#include "texture/atlas/chart_measures.h"
#include "texture/atlas/chart_segmenter.h"
#include "texture/atlas/internal/tiny_length.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orb::geom {
namespace {}  // namespace

ProxyClustering::ProxyClustering(const Chart& chart)
    : chart_(chart), labels_(chart.faces.size(), -1), chartArea_(surfaceArea(chart)) {
    for (const ChartFace& face : chart.faces) {
        const vector3<double> p0 = vector3<double>(position(chart.vertices[face.v[0]]));
        const vector3<double> n =
            (vector3<double>(position(chart.vertices[face.v[1]])) - p0)
                .cross(vector3<double>(position(chart.vertices[face.v[2]])) - p0);
        const double length = n.norm();
        normals_.push_back(length < internal::kTiny ? vector3<double>{0, 0, 0} : n / length);
        weighted_.push_back(n * 0.5);
        areas_.push_back(length / 2);
    }
    // Breadth first from the lowest face not yet reached.
    const std::size_t faceCount = chart.faces.size();
    nearOf_.assign(faceCount, -1);
    near_.reserve(faceCount);
    for (std::size_t start = 0; start < faceCount; ++start) {
        if (nearOf_[start] >= 0) {
            continue;
        }
        nearOf_[start] = std::int32_t(near_.size());
        near_.push_back({normals_[start], areas_[start], std::int32_t(start), {-1, -1, -1}});
        for (std::size_t at = near_.size() - 1; at < near_.size(); ++at) {
            for (std::int32_t g : chart.faces[near_[at].face].adj) {
                if (g >= 0 && nearOf_[g] < 0) {
                    nearOf_[g] = std::int32_t(near_.size());
                    near_.push_back({normals_[g], areas_[g], g, {-1, -1, -1}});
                }
            }
        }
    }
    for (NearFace& entry : near_) {
        const ChartFace& face = chart.faces[entry.face];
        for (int k = 0; k < 3; ++k) {
            entry.adj[k] = face.adj[k] >= 0 ? nearOf_[face.adj[k]] : -1;
        }
    }
}

double ProxyClustering::deviation(std::size_t face, std::int32_t label) const {
    return areas_[face] * (normals_[face] - proxies_[label]).norm2();
}

double ProxyClustering::initialize() {
    labelComponents(chart_, labels_);
    fitProxies();
    return distortion();
}

void ProxyClustering::fitProxies() {
    std::int32_t largest = -1;
    for (std::int32_t label : labels_) {
        largest = std::max(largest, label);
    }
    std::vector<vector3<double>> sums(std::size_t(largest + 1), vector3<double>{0, 0, 0});
    for (std::size_t f = 0; f < labels_.size(); ++f) {
        if (labels_[f] >= 0) {
            sums[labels_[f]] += weighted_[f];
        }
    }
    proxies_.clear();
    for (const vector3<double>& sum : sums) {
        const double length = sum.norm();
        proxies_.push_back(length < internal::kTiny ? vector3<double>{1, 0, 0} : sum / length);
    }
    if (proxies_.empty()) {
        proxies_.push_back({1, 0, 0});
    }
}

double ProxyClustering::distortion() const {
    if (!(chartArea_ > internal::kTiny)) {
        return 0.0;
    }
    double sum = 0.0;
    for (std::size_t f = 0; f < labels_.size(); ++f) {
        sum += labels_[f] >= 0 ? deviation(f, labels_[f]) : 0.0;
    }
    return sum / chartArea_;
}

void ProxyClustering::selectSeeds() {
    seeds_.assign(proxies_.size(), -1);
    std::vector<double> least(proxies_.size(), 1e20);
    for (std::size_t f = 0; f < labels_.size(); ++f) {
        const std::int32_t label = labels_[f];
        if (label < 0 || std::size_t(label) >= proxies_.size()) {
            continue;
        }
        const double d = deviation(f, label);
        if (d < least[label]) {
            least[label] = d;
            seeds_[label] = std::int32_t(f);
        }
    }
}

namespace {

// A face waiting to join a region in grow(), keyed for the flood's order: least deviation first;
// ties go to the lower face, then the lower label, so the order in which faces join their regions
// is fixed by the candidates alone, not by how the queue holds them. A deviation is never
// negative, and the bits of non-negative doubles order as their values, so the key is two
// unsigned integers compared in turn.
struct FloodEntry {
    std::uint64_t deviationBits;
    std::uint64_t faceLabel;  // chart face above, label below
    std::int32_t near;        // the face's place in the flood's order
};

bool popsBefore(const FloodEntry& a, const FloodEntry& b) {
    return a.deviationBits != b.deviationBits ? a.deviationBits < b.deviationBits
                                              : a.faceLabel < b.faceLabel;
}

// A four-way heap: half the levels of a binary one, and the four children of a node share a
// cache line or two, which is where the flood spent its time.
class FloodQueue {
  public:
    bool empty() const { return heap_.empty(); }
    void push(const FloodEntry& entry) {
        std::size_t at = heap_.size();
        heap_.push_back(entry);
        while (at > 0) {
            const std::size_t parent = (at - 1) / 4;
            if (!popsBefore(entry, heap_[parent])) {
                break;
            }
            heap_[at] = heap_[parent];
            at = parent;
        }
        heap_[at] = entry;
    }
    FloodEntry pop() {
        const FloodEntry top = heap_.front();
        const FloodEntry last = heap_.back();
        heap_.pop_back();
        const std::size_t n = heap_.size();
        if (n == 0) {
            return top;
        }
        std::size_t at = 0;
        for (;;) {
            const std::size_t first = 4 * at + 1;
            if (first >= n) {
                break;
            }
            std::size_t best = first;
            const std::size_t end = std::min(first + 4, n);
            for (std::size_t c = first + 1; c < end; ++c) {
                best = popsBefore(heap_[c], heap_[best]) ? c : best;
            }
            if (!popsBefore(heap_[best], last)) {
                break;
            }
            heap_[at] = heap_[best];
            at = best;
        }
        heap_[at] = last;
        return top;
    }

  private:
    std::vector<FloodEntry> heap_;
};

}  // namespace

void ProxyClustering::grow() {
    nearLabels_.assign(near_.size(), -1);
    queuedLabel_.assign(near_.size(), -1);
    for (std::size_t p = 0; p < seeds_.size(); ++p) {
        if (seeds_[p] >= 0) {
            nearLabels_[nearOf_[seeds_[p]]] = std::int32_t(p);
        }
    }
    FloodQueue queue;
    const auto pushNeighbours = [&](std::int32_t near, std::int32_t label) {
        const vector3<double>& proxy = proxies_[label];
        for (std::int32_t g : near_[near].adj) {
            // A face already waiting with this label would come out at the same place again.
            if (g != -1 && nearLabels_[g] < 0 && queuedLabel_[g] != label) {
                queuedLabel_[g] = label;
                const NearFace& face = near_[g];
                // The same expression as deviation(), on the same values.
                const double d = face.area * (face.normal - proxy).norm2();
                std::uint64_t bits = 0;
                std::memcpy(&bits, &d, sizeof bits);
                queue.push({bits, std::uint64_t(face.face) << 32 | std::uint32_t(label), g});
            }
        }
    };
    for (std::int32_t seed : seeds_) {
        if (seed >= 0) {
            const std::int32_t near = nearOf_[seed];
            pushNeighbours(near, nearLabels_[near]);
        }
    }
    while (!queue.empty()) {
        const FloodEntry top = queue.pop();
        if (nearLabels_[top.near] < 0) {
            const auto label = std::int32_t(std::uint32_t(top.faceLabel));
            nearLabels_[top.near] = label;
            pushNeighbours(top.near, label);
        }
    }
    for (std::size_t n = 0; n < near_.size(); ++n) {
        labels_[near_[n].face] = nearLabels_[n];
    }
}

double ProxyClustering::relax(std::int32_t iterations) {
    // Only the last round's distortion is asked for.
    for (std::int32_t k = 0; k < std::max(iterations, 1); ++k) {
        selectSeeds();
        grow();
        fitProxies();
    }
    return distortion();
}

std::int32_t ProxyClustering::worstRegion() const {
    std::vector<std::size_t> counts(proxies_.size(), 0);
    std::vector<double> sums(proxies_.size(), 0.0);
    for (std::size_t f = 0; f < labels_.size(); ++f) {
        const std::int32_t label = labels_[f];
        if (label >= 0 && std::size_t(label) < proxies_.size()) {
            ++counts[label];
            sums[label] += deviation(f, label);
        }
    }
    std::int32_t worst = -1;
    for (std::size_t label = 0; label < counts.size(); ++label) {
        if (counts[label] > 1 && (worst < 0 || sums[label] > sums[worst])) {
            worst = std::int32_t(label);
        }
    }
    return worst;
}

std::int32_t ProxyClustering::worstFace() const {
    const std::int32_t region = worstRegion();
    std::int32_t worst = -1;
    double largest = 0.0;
    for (std::size_t f = 0; region >= 0 && f < labels_.size(); ++f) {
        if (labels_[f] == region) {
            const double d = deviation(f, region);
            if (worst < 0 || d > largest) {
                worst = std::int32_t(f), largest = d;
            }
        }
    }
    return worst;
}

bool ProxyClustering::insertProxies(std::int32_t count, std::int32_t iterations,
                                    std::int32_t minProxies, double threshold) {
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t face = worstFace();
        if (face < 0) {
            return false;
        }
        labels_[face] = std::int32_t(proxies_.size());
        fitProxies();
        const double e = relax(iterations);
        if (e < threshold && std::int64_t(proxies_.size()) >= minProxies) {
            return true;
        }
    }
    return true;
}

}  // namespace orb::geom
