#include "texture/atlas/proxy_clustering.h"

#include "texture/atlas/chart_measures.h"
#include "texture/atlas/chart_segmenter.h"
#include "texture/atlas/internal/tiny_length.h"

#include <algorithm>
#include <cmath>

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

// Least deviation first; ties go to the lower face, then the lower label, so the order in which
// faces join their regions is fixed by the candidates alone, not by how the heap holds them (a
// type rather than a function, so that the heap calls inline it).
struct PopsLater {
    bool operator()(const ProxyClustering::Candidate& a,
                    const ProxyClustering::Candidate& b) const {
        if (a.deviation != b.deviation) {
            return a.deviation > b.deviation;
        }
        return a.face != b.face ? a.face > b.face : a.label > b.label;
    }
};

}  // namespace

void ProxyClustering::pushNeighbours(std::int32_t face, std::vector<Candidate>& heap) {
    const std::int32_t label = labels_[face];
    for (std::int32_t g : chart_.faces[face].adj) {
        // A face already waiting with this label would come out at the same place again.
        if (g != -1 && labels_[g] < 0 && queuedLabel_[g] != label) {
            queuedLabel_[g] = label;
            heap.push_back({g, label, deviation(std::size_t(g), label)});
            std::push_heap(heap.begin(), heap.end(), PopsLater());
        }
    }
}

void ProxyClustering::grow() {
    std::fill(labels_.begin(), labels_.end(), -1);
    queuedLabel_.assign(labels_.size(), -1);
    for (std::size_t p = 0; p < seeds_.size(); ++p) {
        if (seeds_[p] >= 0) {
            labels_[seeds_[p]] = std::int32_t(p);
        }
    }
    std::vector<Candidate> heap;
    for (std::int32_t seed : seeds_) {
        if (seed >= 0) {
            pushNeighbours(seed, heap);
        }
    }
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), PopsLater());
        const Candidate top = heap.back();
        heap.pop_back();
        if (labels_[top.face] < 0) {
            labels_[top.face] = top.label;
            pushNeighbours(top.face, heap);
        }
    }
}

double ProxyClustering::relax(std::int32_t iterations) {
    double result = 0.0;
    for (std::int32_t k = 0; k < std::max(iterations, 1); ++k) {
        selectSeeds();
        grow();
        fitProxies();
        result = distortion();
    }
    return result;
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
