#pragma once

// Welding of a mesh's equal vertices and equal texture coordinates, as importers of formats that
// repeat a position per corner (STL, PLY with per-vertex texture coordinates) need.
//
// Threads: one call per mesh at a time.

namespace orb {

class Mesh;

// Sorts the vertices by position (x, then y, then z, as floats), merges vertices of exactly
// equal position (plain float comparison, so 0 and -0 merge) into the first of their run, which
// keeps its colour, and renumbers the faces. A position with a NaN never merges and sorts after
// all others in its original order. Texture faces are not touched. Nothing happens without a
// face. Face indices out of range are left as they are.
void mergeDuplicateVertices(Mesh& mesh);

// The same on the texture coordinates (u, then v) and the texture faces; pages stay. Nothing
// happens without a texture face.
void mergeDuplicateTextureVertices(Mesh& mesh);

}  // namespace orb
