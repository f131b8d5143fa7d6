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

// Spherical mapping: replaces each face corner that lies across the seam (longitude +-pi) or a
// pole from its face's centre, in the (u, v) = (longitude, latitude) plane, by a copy of its
// vertex with the nearest of the wrapped, over-the-pole and over-the-pole-wrapped coordinates;
// one copy per vertex and kind, appended on first need and shared by later corners.
void cutSeamAndPoles(geom::Chart& chart);

// Marks the mesh as changed after its texture lists were replaced and recounts the model.
void textureListsReplaced(MeshModel& model, Mesh& mesh);

}  // namespace internal
}  // namespace orb
