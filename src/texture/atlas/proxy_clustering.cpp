#include "texture/atlas/proxy_clustering.h"

#include "foundation/z_order.h"
#include "texture/atlas/chart_measures.h"
#include "texture/atlas/chart_segmenter.h"
#include "texture/atlas/internal/flood_queue.h"
#include "texture/atlas/internal/tiny_length.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace orb::geom {
namespace {

// Equal bits give equal results, where == would take -0 for 0 and refuse a NaN its own copy.
bool sameBits(const std::vector<vector3<double>>& a, const std::vector<vector3<double>>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// Cells of the curve along each axis.
constexpr std::uint64_t kCurveCells = std::uint64_t(1) << 21;

// The cell of coordinate v along an axis starting at lo; any NaN or infinity gives cell 0.
std::uint64_t cell(double v, double lo, double scale) {
    const double t = (v - lo) * scale;
    return t >= 0.0 ? std::uint64_t(std::min(t, double(kCurveCells - 1))) : 0;
}

// Sorts (code, face) pairs listed in increasing face order by code, then face: a stable radix
// sort on the code, eleven bits a pass, up to its highest bit set.
void sortByCode(std::vector<std::pair<std::uint64_t, std::int32_t>>& order) {
    constexpr int kDigitBits = 11;
    constexpr std::size_t kBuckets = std::size_t(1) << kDigitBits;
    std::uint64_t all = 0;
    for (const auto& entry : order) {
        all |= entry.first;
    }
    std::vector<std::pair<std::uint64_t, std::int32_t>> sorted(order.size());
    std::vector<std::size_t> next(kBuckets);
    for (int shift = 0; shift < 64 && (all >> shift) != 0; shift += kDigitBits) {
        std::fill(next.begin(), next.end(), 0);
        for (const auto& entry : order) {
            ++next[(entry.first >> shift) & (kBuckets - 1)];
        }
        std::size_t at = 0;
        for (std::size_t& slot : next) {
            at += std::exchange(slot, at);
        }
        for (const auto& entry : order) {
            sorted[next[(entry.first >> shift) & (kBuckets - 1)]++] = entry;
        }
        order.swap(sorted);
    }
}

}  // namespace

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
    // Faces in the order of their centroids along a Z-order curve, so that faces near each other
    // on the surface, which a flood's front takes together, sit near each other in memory.
    const std::size_t faceCount = chart.faces.size();
    // Centroids times three (the scale does not matter), taken twice rather than held.
    const auto centroid = [&chart](std::size_t f) {
        vector3<double> c{0, 0, 0};
        for (std::uint32_t v : chart.faces[f].v) {
            c += vector3<double>(position(chart.vertices[v]));
        }
        return c;
    };
    vector3<double> lo{0, 0, 0}, hi{0, 0, 0};
    for (std::size_t f = 0; f < faceCount; ++f) {
        const vector3<double> c = centroid(f);
        lo = f == 0
                 ? c
                 : vector3<double>{std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
        hi = f == 0
                 ? c
                 : vector3<double>{std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
    }
    const double extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
    const double scale = extent > 0.0 ? double(kCurveCells - 1) / extent : 0.0;
    std::vector<std::pair<std::uint64_t, std::int32_t>> order(faceCount);
    for (std::size_t f = 0; f < faceCount; ++f) {
        const vector3<double> c = centroid(f);
        order[f] = {zOrder(cell(c.x, lo.x, scale), cell(c.y, lo.y, scale), cell(c.z, lo.z, scale)),
                    std::int32_t(f)};
    }
    sortByCode(order);
    nearOf_.resize(faceCount);
    near_.reserve(faceCount);
    for (const auto& [code, f] : order) {
        nearOf_[f] = std::int32_t(near_.size());
        near_.push_back({normals_[f], areas_[f], {-1, -1, -1}, f});
    }
    for (NearFace& entry : near_) {
        const ChartFace& face = chart.faces[entry.face];
        for (int k = 0; k < 3; ++k) {
            entry.adj[k] = face.adj[k] >= 0 ? nearOf_[face.adj[k]] : -1;
        }
    }
}

double ProxyClustering::initialize() {
    // labelComponents' labels (components numbered by their first face), walked through the
    // places' links: chart faces come by area, scattered over the surface, and their places sit
    // near their neighbours in memory.
    labels_.assign(near_.size(), -1);
    std::vector<std::int32_t> stack;
    std::int32_t component = 0;
    for (std::size_t start = 0; start < labels_.size(); ++start) {
        if (labels_[start] >= 0) {
            continue;
        }
        labels_[start] = component;
        stack.push_back(nearOf_[start]);
        while (!stack.empty()) {
            const NearFace& face = near_[stack.back()];
            stack.pop_back();
            for (std::int32_t g : face.adj) {
                if (g != -1 && labels_[near_[g].face] < 0) {
                    labels_[near_[g].face] = component;
                    stack.push_back(g);
                }
            }
        }
        ++component;
    }
    sumsFresh_ = false;
    fitProxies();
    return distortion();
}

void ProxyClustering::fitProxies() {
    if (!sumsFresh_) {
        std::int32_t largest = -1;
        for (std::int32_t label : labels_) {
            largest = std::max(largest, label);
        }
        grownSums_.assign(std::size_t(largest + 1), vector3<double>{0, 0, 0});
        for (std::size_t f = 0; f < labels_.size(); ++f) {
            if (labels_[f] >= 0) {
                grownSums_[labels_[f]] += weighted_[f];
            }
        }
        sumsFresh_ = true;
    }
    proxies_.clear();
    for (const vector3<double>& sum : grownSums_) {
        const double length = sum.norm();
        proxies_.push_back(length < internal::kTiny ? vector3<double>{1, 0, 0} : sum / length);
    }
    if (proxies_.empty()) {
        proxies_.push_back({1, 0, 0});
    }
}

double ProxyClustering::distortion() const {
    return measure().distortion;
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

template <typename Label>
void ProxyClustering::flood(std::vector<Label>& state) {
    // Per place: label, then the label it last waited for; Label(-1) for none.
    constexpr Label kNone = Label(-1);
    state.assign(2 * near_.size(), kNone);
    for (std::size_t p = 0; p < seeds_.size(); ++p) {
        if (seeds_[p] >= 0) {
            state[2 * std::size_t(nearOf_[seeds_[p]])] = Label(p);
        }
    }
    internal::FloodQueue queue([this](std::uint32_t near) { return near_[near].face; },
                               [&](std::uint32_t near) {
                                   __builtin_prefetch(&near_[near]);
                                   __builtin_prefetch(&state[2 * std::size_t(near)]);
                               });
    // The faces of the basin being filled, labelled as they join it, in that order; their
    // neighbours are offered in the same order.
    std::vector<std::uint32_t>& basin = basin_;
    basin.clear();
    const auto offerNeighbours = [&](const std::int32_t(&adj)[3], std::uint32_t label) {
        const vector3<double>& proxy = proxies_[label];
        for (std::int32_t g : adj) {
            // A face already waiting with this label waits above the peak (its entry comes out no
            // later than any peak above it), so it is no part of this basin, and its entry stands.
            if (g != -1 && state[2 * std::size_t(g)] == kNone &&
                state[2 * std::size_t(g) + 1] != Label(label)) {
                const NearFace& face = near_[g];
                const double d = deviationOf(face.normal, face.area, proxy);
                std::uint64_t bits = 0;
                std::memcpy(&bits, &d, sizeof bits);
                const internal::FloodEntry entry{bits, std::uint32_t(g), label};
                if (queue.below(entry)) {
                    state[2 * std::size_t(g)] = Label(label);
                    basin.push_back(std::uint32_t(g));
                    // Its neighbours are offered when its turn comes (first in, first out): their
                    // records have arrived by then.
                    for (std::int32_t h : face.adj) {
                        if (h != -1) {
                            __builtin_prefetch(&near_[h]);
                            __builtin_prefetch(reinterpret_cast<const char*>(&near_[h]) + 40);
                        }
                    }
                } else {
                    state[2 * std::size_t(g) + 1] = Label(label);
                    queue.push(entry);
                }
            }
        }
    };
    for (std::int32_t seed : seeds_) {
        if (seed >= 0) {
            const std::int32_t near = nearOf_[seed];
            offerNeighbours(near_[near].adj, std::uint32_t(state[2 * std::size_t(near)]));
        }
    }
    // Peak after peak, each followed by its basin: the labels a plain priority queue on
    // (deviation, face, label) gives, with a heap's work only for the peaks.
    while (!queue.empty()) {
        const internal::FloodEntry top = queue.pop();
        if (state[2 * std::size_t(top.near)] == kNone) {
            state[2 * std::size_t(top.near)] = Label(top.label);
            offerNeighbours(near_[top.near].adj, top.label);
            for (std::size_t next = 0; next < basin.size(); ++next) {
                offerNeighbours(near_[basin[next]].adj, top.label);
            }
            basin.clear();
        }
    }
    // The labels in face order, and with them the sums fitProxies() would take, in its order.
    grownSums_.assign(seeds_.size(), vector3<double>{0, 0, 0});  // labels come from seeds
    std::int32_t largest = -1;
    for (std::size_t f = 0; f < labels_.size(); ++f) {
        const Label label = state[2 * std::size_t(nearOf_[f])];
        if (label == kNone) {
            labels_[f] = -1;
        } else {
            labels_[f] = std::int32_t(label);
            largest = std::max(largest, std::int32_t(label));
            grownSums_[label] += weighted_[f];
        }
    }
    grownSums_.resize(std::size_t(largest + 1));
    sumsFresh_ = true;
}

void ProxyClustering::grow() {
    // One byte a label holds 255 labels and "none".
    if (proxies_.size() < 256) {
        flood(narrowState_);
    } else {
        flood(wideState_);
    }
}

ProxyClustering::Measures ProxyClustering::relaxMeasured(std::int32_t iterations) {
    // Only the last round's distortion is asked for. A growth from the seeds and proxies of the
    // round before gives that round's labels again, and with them the same proxies and seeds: every
    // round left would change nothing, so they are not run.
    std::vector<std::int32_t> grownSeeds;
    std::vector<vector3<double>> grownProxies;
    for (std::int32_t k = 0; k < std::max(iterations, 1); ++k) {
        selectSeeds();
        if (k > 0 && seeds_ == grownSeeds && sameBits(proxies_, grownProxies)) {
            break;
        }
        grownSeeds = seeds_;
        grownProxies = proxies_;
        grow();
        fitProxies();
    }
    return measure();
}

double ProxyClustering::relax(std::int32_t iterations) {
    return relaxMeasured(iterations).distortion;
}

ProxyClustering::Measures ProxyClustering::measure() const {
    Measures result;
    std::vector<std::size_t> counts(proxies_.size(), 0);
    std::vector<double> sums(proxies_.size(), 0.0);
    std::vector<std::int32_t> worstFaces(proxies_.size(), -1);
    std::vector<double> largest(proxies_.size(), 0.0);
    double total = 0.0;
    for (std::size_t f = 0; f < labels_.size(); ++f) {
        const std::int32_t label = labels_[f];
        if (label >= 0 && std::size_t(label) < proxies_.size()) {
            const double d = deviation(f, label);
            total += d;
            ++counts[label];
            sums[label] += d;
            if (worstFaces[label] < 0 || d > largest[label]) {
                worstFaces[label] = std::int32_t(f), largest[label] = d;
            }
        }
    }
    result.distortion = chartArea_ > internal::kTiny ? total / chartArea_ : 0.0;
    for (std::size_t label = 0; label < counts.size(); ++label) {
        if (counts[label] > 1 &&
            (result.worstRegion < 0 || sums[label] > sums[result.worstRegion])) {
            result.worstRegion = std::int32_t(label);
        }
    }
    result.worstFace = result.worstRegion >= 0 ? worstFaces[result.worstRegion] : -1;
    return result;
}

std::int32_t ProxyClustering::worstRegion() const {
    return measure().worstRegion;
}

std::int32_t ProxyClustering::worstFace() const {
    return measure().worstFace;
}

bool ProxyClustering::insertProxies(std::int32_t count, std::int32_t iterations,
                                    std::int32_t minProxies, double threshold) {
    Measures measures = measure();
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t face = measures.worstFace;
        if (face < 0) {
            return false;
        }
        labels_[face] = std::int32_t(proxies_.size());
        sumsFresh_ = false;
        fitProxies();
        measures = relaxMeasured(iterations);
        if (measures.distortion < threshold && std::int64_t(proxies_.size()) >= minProxies) {
            return true;
        }
    }
    return true;
}

}  // namespace orb::geom
