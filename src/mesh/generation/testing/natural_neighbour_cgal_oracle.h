#pragma once

// CGAL as the independent peer of the natural-neighbour weights, behind plain types: its
// Delaunay triangulation and Sibson coordinates (natural_neighbor_coordinates_2). Only
// natural_neighbour_cgal_oracle.cpp includes CGAL's headers.

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace orb::natural_neighbour_oracle {

// Whether CGAL (libcgal-dev) was there at build time; without it sibsonCoordinates throws
// std::logic_error.
bool available();

// Normalised Sibson coordinates of each query among the points, as (point index, coordinate)
// pairs sorted by index; an empty list for a query outside the points' convex hull. Points must be
// distinct and in general position (the kernel is plain double arithmetic).
std::vector<std::vector<std::pair<std::size_t, double>>> sibsonCoordinates(
    const std::vector<std::array<double, 2>>& points,
    const std::vector<std::array<double, 2>>& queries);

}  // namespace orb::natural_neighbour_oracle
