#pragma once

// Cutting charts that cannot be flattened whole into regions of nearly constant orientation
// (variational shape approximation with plane proxies) and straightening the region borders.
//
// Borrows: ProxyClustering borrows its chart. Threads: one object serves one call on one thread.

#include "foundation/vector.h"
#include "texture/atlas/chart.h"

#include <cstdint>
#include <vector>

namespace orb::geom {

// Variational shape approximation of one chart with plane proxies under the normal (L2,1) metric:
// every region has a proxy normal, regions are grown from one seed face each in order of
// increasing deviation (ties: the lower face, then the lower label), and proxies are added one at a
// time at the worst face. The deviation of face f from proxy P is area(f) |n(f) - N_P|^2 with n(f)
// the face's unit normal (zero for a degenerate face). Used to cut charts that cannot be flattened
// whole. Borrows: the chart, which must outlive the object and stay unchanged; only positions and
// `adj` links are read. Threads: none of its own; one object serves one call on one thread.
class ProxyClustering {
  public:
    // Binds the chart and records its surface area. Every face index in `adj` must lie within the
    // chart.
    explicit ProxyClustering(const Chart& chart);

    // First partition: one region per edge-connected component, labelled in face order of first
    // visit. Returns its distortion.
    double initialize();
    // Adds up to `count` proxies, each at the worst face of the worst region and followed by
    // `iterations` relaxations; stops early (true) once the distortion is below `threshold` with at
    // least `minProxies` proxies. False when no region has more than one face to take from.
    bool insertProxies(std::int32_t count, std::int32_t iterations, std::int32_t minProxies,
                       double threshold);
    // max(iterations, 1) rounds of seed selection, growth and proxy fitting; the last distortion.
    double relax(std::int32_t iterations);

    void selectSeeds();
    void grow();
    void fitProxies();
    // Sum of the faces' deviations from their proxies over the chart's area (0 for no area).
    double distortion() const;
    // Label with the largest summed deviation among labels of more than one face, -1 for none.
    std::int32_t worstRegion() const;
    // Face of largest deviation in the worst region, -1 for none.
    std::int32_t worstFace() const;

    // The deviation of chart face `face` from the proxy of `label` (which must exist).
    double deviation(std::size_t face, std::int32_t label) const;

    const std::vector<std::int32_t>& labels() const { return labels_; }
    std::size_t proxyCount() const { return proxies_.size(); }
    const std::vector<std::int32_t>& seeds() const { return seeds_; }

  private:
    const Chart& chart_;
    std::vector<std::int32_t> labels_;
    std::vector<vector3<double>> proxies_;
    std::vector<std::int32_t> seeds_;
    double chartArea_ = 0.0;
    std::vector<vector3<double>> normals_;   // unit normal per face, zero when degenerate
    std::vector<vector3<double>> weighted_;  // cross product / 2 per face (area-weighted normal)
    std::vector<double> areas_;
    // The flood walks the faces in an order of places near each other on the surface (a Z-order
    // curve through their centroids), so that a face's neighbours sit near it in memory; chart
    // faces come sorted by area, scattered over the surface. Per place in that order: the face's
    // normal and area, its neighbours' places (-1 for none) and the chart face: one record, read
    // when the face is queued and again when taken. Places decide nothing: ties go by chart face.
    struct NearFace {
        vector3<double> normal;
        double area;
        std::int32_t adj[3];
        std::int32_t face;
    };
    std::vector<NearFace> near_;
    // Per label the sum of its faces' area-weighted normals in face order, as fitProxies() takes
    // them; fresh while the labels are those they were summed from (grow() sums as it writes).
    std::vector<vector3<double>> grownSums_;
    bool sumsFresh_ = false;
    std::vector<std::int32_t> nearOf_;  // per chart face its place
    // Per place the label while growing and the label it last waited for, side by side: one byte
    // each while the labels allow, so that the flood's test of a neighbour stays in cache.
    std::vector<std::uint8_t> narrowState_;
    std::vector<std::int32_t> wideState_;
    std::vector<std::uint32_t> basin_;  // the flood's, kept for its room
    // The distortion, the worst region and its worst face, from one pass over the faces: a
    // relaxation ends with the first and the next insertion starts from the last.
    struct Measures {
        double distortion = 0.0;
        std::int32_t worstRegion = -1;
        std::int32_t worstFace = -1;
    };
    Measures measure() const;
    Measures relaxMeasured(std::int32_t iterations);
    // The one expression of a deviation, so that the flood's records and the per-face arrays give
    // the same bits.
    static double deviationOf(const vector3<double>& normal, double area,
                              const vector3<double>& proxy);
    template <typename Label>
    void flood(std::vector<Label>& state);
};

// Inline: the passes over every face take it once a face.
inline double ProxyClustering::deviationOf(const vector3<double>& normal, double area,
                                           const vector3<double>& proxy) {
    return area * (normal - proxy).norm2();
}
inline double ProxyClustering::deviation(std::size_t face, std::int32_t label) const {
    return deviationOf(normals_[face], areas_[face], proxies_[label]);
}

// Straightens the borders between labelled regions of a linked chart: a vertex on the border of
// exactly two regions, inside a closed fan, moves its whole fan into one region when that shortens
// the border (lengths measured in texture coordinates). At most `maxPasses` passes, each applying
// at most one move per vertex neighbourhood; nothing happens for maxPasses <= 0. `labels` holds one
// label per face.
void smoothRegionBorders(const Chart& chart, std::vector<std::int32_t>& labels,
                         std::int32_t maxPasses);

}  // namespace orb::geom
