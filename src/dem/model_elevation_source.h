#pragma once

// The heights of a frame's model (mesh) as a source of DEM grids: the model's render mesh with
// every vertex carried into output coordinates (relative to the output point of the model's
// centre, in single precision), partitioned into leaves so that a grid only draws the faces
// near it, and drawn from above with the highest surface winning.
//
// Cells sample the surface at their centres, as the point sources bin points into cells: the cell
// of column c, row r of a grid over corners c0 (the outer corner of cell (0, 0)) and c1 takes
// the height at c0 + (c + 0.5, r + 0.5) (c1 - c0) / (width, height).
//
// Owns: a share of the model, its render mesh and the partition. Threads: one thread at a time.

#include <cstdint>
#include <memory>

#include "crs/coordinate_transform.h"
#include "foundation/region.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

class MeshModel;
class MeshPartition;

class ModelElevationSource {
  public:
    ModelElevationSource();
    ~ModelElevationSource();

    // Chunk coordinates into output coordinates; set before binding.
    void setTransform(const CoordinateTransform& transform) { transform_ = transform; }
    // The value of cells no face covers (default -32767).
    void setNoDataValue(float value) { nodata_ = value; }
    // Binds the model: its resolution ("model/resolution" of its metadata, else its own
    // estimate), its box in output coordinates, the render mesh in output offsets and the
    // partition. Fails: null_model for a null model; "Empty extent" for a model without
    // vertices in output coordinates; "Empty model" for a mesh without vertices.
    void setModel(const std::shared_ptr<MeshModel>& model);

    // Spacing of the model in chunk units; 0 before binding.
    double resolution() const { return resolution_; }
    // The model's box in output coordinates (empty before binding).
    const Box3& extent() const { return extent_; }

    // Fills `grid` (one channel) with the highest surface height at each cell centre over the
    // ground window c0-c1, the no-data value where no face is. Prints "selected <n> faces".
    // Fails: "Null data source" before binding; null_image for a grid without pixels;
    // std::runtime_error "Wrong buffer size" for a grid of more than one channel.
    void rasterize(typed_image<float>& grid, const vector2<double>& c0,
                   const vector2<double>& c1) const;

  private:
    CoordinateTransform transform_;
    float nodata_ = -32767.0f;
    double resolution_ = 0;
    Box3 extent_;
    vector2<double> origin_;
    std::shared_ptr<MeshModel> model_;
    std::shared_ptr<MeshPartition> partition_;
};

}  // namespace orb
