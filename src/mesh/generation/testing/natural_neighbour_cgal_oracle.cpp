/*
 * Builds one Delaunay triangulation of all the points, then asks CGAL for the natural neighbours
 * of each query and maps the returned points back to input indices by their coordinates. The
 * presence of CGAL's header at build time selects this implementation or a pair of stubs with the
 * same signatures, so callers link either way.
 */
#include "mesh/generation/testing/natural_neighbour_cgal_oracle.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>

#if __has_include(<CGAL/natural_neighbor_coordinates_2.h>)
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/natural_neighbor_coordinates_2.h>
#define ORB_HAVE_CGAL_INTERPOLATION 1
#endif

namespace orb::natural_neighbour_oracle {

#ifdef ORB_HAVE_CGAL_INTERPOLATION

namespace {
// Header-only kernel: nothing to link.
using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_2;
using Delaunay = CGAL::Delaunay_triangulation_2<Kernel>;
}  // namespace

bool available() {
    return true;
}

std::vector<std::vector<std::pair<std::size_t, double>>> sibsonCoordinates(
    const std::vector<std::array<double, 2>>& points,
    const std::vector<std::array<double, 2>>& queries) {
    Delaunay dt;
    std::map<std::pair<double, double>, std::size_t> index;
    for (std::size_t i = 0; i < points.size(); ++i) {
        dt.insert(Point(points[i][0], points[i][1]));
        // CGAL hands back points, not indices. The exact double key works because this kernel
        // stores coordinates unrounded; for a repeated point the last index wins.
        index[{points[i][0], points[i][1]}] = i;
    }
    std::vector<std::vector<std::pair<std::size_t, double>>> out(queries.size());
    for (std::size_t q = 0; q < queries.size(); ++q) {
        std::vector<std::pair<Point, double>> coords;
        const auto result = CGAL::natural_neighbor_coordinates_2(
            dt, Point(queries[q][0], queries[q][1]), std::back_inserter(coords));
        // Skipping leaves this query's list empty, so out stays parallel to queries, and keeps the
        // division below from a zero norm.
        if (!result.third || result.second <= 0) {
            continue;
        }
        for (const auto& [p, c] : coords) {
            // Dividing by the norm makes the weights sum to 1: raw 1 and 3 with norm 4 give 0.25
            // and 0.75.
            out[q].emplace_back(index.at({p.x(), p.y()}), c / result.second);
        }
        // Pairs compare by index first, which replaces CGAL's output order.
        std::sort(out[q].begin(), out[q].end());
    }
    return out;
}

#else

bool available() {
    return false;
}

std::vector<std::vector<std::pair<std::size_t, double>>> sibsonCoordinates(
    const std::vector<std::array<double, 2>>&, const std::vector<std::array<double, 2>>&) {
    throw std::logic_error("CGAL's interpolation headers are not installed (libcgal-dev)");
}

#endif

}  // namespace orb::natural_neighbour_oracle
