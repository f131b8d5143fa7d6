#pragma once

// Which of a frame's data a build reads: one meaning shared by the DEM, model, tiled model and
// contour builds, each of which reads the subset it supports (its task's parameter range and
// its builder's checks say which).
//
// Stored files, parameter maps and peers carry this as integers whose codes differ from one
// product to the next (the DEM counts tie points 0, the tiled model counts the dense cloud 0);
// those codes are kept where they are read and written, and converted to this enum there.
// Nothing here is stored as its enumerator value: each product's table below lists its sources
// in code order (the source at index c has code c).

#include <cstddef>
#include <cstdint>
#include <span>

namespace orb {

enum class DataSource {
    TiePoints,    // the frame's point cloud
    DenseCloud,   // the frame's dense cloud
    Model,        // the frame's mesh model
    Elevation,    // the frame's DEM
    Orthomosaic,  // the frame's orthomosaic
};

// The DEM's codes (task parameter "source_data", state file, "elevation/source_data").
inline constexpr DataSource kElevationSourceCodes[] = {
    DataSource::TiePoints, DataSource::DenseCloud, DataSource::Model, DataSource::Elevation};
// The model's codes (task parameter "source_data", "model/mesh_source_data").
inline constexpr DataSource kModelSourceCodes[] = {DataSource::TiePoints, DataSource::DenseCloud,
                                                   DataSource::Model, DataSource::Elevation};
// The tiled model's codes (task parameter "source_data", state file, "tiled_model/source_data").
inline constexpr DataSource kTiledSourceCodes[] = {DataSource::DenseCloud, DataSource::Model};
// The contours' codes (task parameter "source_data").
inline constexpr DataSource kContourSourceCodes[] = {DataSource::Elevation,
                                                     DataSource::Orthomosaic};

// The code of `source` in `codes`; -1 when the table does not name it.
constexpr std::int32_t dataSourceCode(DataSource source, std::span<const DataSource> codes) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == source) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

// The source of `code` in `codes`. Fails: false, `source` unchanged, for a code outside the table.
constexpr bool dataSourceFromCode(std::int32_t code, std::span<const DataSource> codes,
                                  DataSource& source) {
    if (code < 0 || static_cast<std::size_t>(code) >= codes.size()) {
        return false;
    }
    source = codes[static_cast<std::size_t>(code)];
    return true;
}

}  // namespace orb
