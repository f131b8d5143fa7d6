#pragma once

// What the UV mappings share inside the library: the packer set-up and the final write.

#include <cstdint>

#include "texture/atlas/chart_packer.h"

namespace orb {

class Mesh;
class MeshModel;

namespace internal {

// Sets the packer's flattening method from an atlas `parameterizer` value (0 LSCM, 1 ABF,
// 2 linearised ABF, 3 none). Fails: false, packer unchanged, for any other value.
[[nodiscard]] bool setFlattening(geom::ChartPacker& packer, std::int32_t parameterizer);

// The fixed packing of the orthophoto and spherical mappings: one page, derived scale, the fixed
// chart limits, quiet.
void setFixedPacking(geom::ChartPacker& packer);

// Runs the packer and writes its charts into the model's mesh, marking it modified and
// recounting the model's statistics. Fails: false, the mesh unchanged, when packing or writing
// fails.
[[nodiscard]] bool packAndWrite(geom::ChartPacker& packer, MeshModel& model, Mesh& mesh);

// Marks the mesh as changed after its texture lists were replaced and recounts the model.
void textureListsReplaced(MeshModel& model, Mesh& mesh);

}  // namespace internal
}  // namespace orb
