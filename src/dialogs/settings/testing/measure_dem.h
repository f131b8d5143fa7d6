#pragma once

// Test support of the shape measurements: small DEMs with real tile files whose heights are
// given by a function of the cell, in a local metric system (one metre per unit) or another
// system, with tiles left out to make gaps; and shapes and frames holding them.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "foundation/vector.h"

namespace orb {
class Chunk;
class Elevation;
class Frame;
class Shape;
class Shapes;
}  // namespace orb

namespace orb::testing {

// The local metric system ("LOCAL").
CoordinateSystem localMetres();

// Height of cell (column, row); return the DEM's no-data value to leave a cell empty.
using CellHeight = std::function<float(std::uint64_t column, std::uint64_t row)>;

struct MeasureDemSpec {
    std::uint64_t width = 512;
    std::uint64_t height = 512;
    // Ground corners (left, top) and (right, bottom).
    vector2<double> topLeft{0, 512};
    vector2<double> bottomRight{512, 0};
    CoordinateSystem crs;  // kind None: localMetres()
    // Tiles (column, row of the 256-cell tile grid) written without a file: no data there.
    std::set<std::pair<std::uint64_t, std::uint64_t>> missingTiles;
};

// A DEM whose tile files are written into `folder`.
std::shared_ptr<Elevation> makeMeasureDem(const std::string& folder, const MeasureDemSpec& spec,
                                          const CellHeight& heightOf);

// A frame of a new chunk, with the DEM (may be null) and a shapes component in `crs`.
struct MeasureScene {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Shapes> shapes;
};
MeasureScene makeMeasureScene(const std::shared_ptr<Elevation>& dem, const CoordinateSystem& crs);

// A shape of the type with these vertices (has_z set) added to the component.
std::shared_ptr<Shape> addMeasureShape(Shapes& shapes, int type,
                                       const std::vector<vector3<double>>& vertices);

}  // namespace orb::testing
