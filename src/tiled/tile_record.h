#pragma once

// One tile record ("TILE") of the tiled model file: pages of vertices, texture coordinates,
// triangles and a JPEG texture. The builder encodes cell meshes into records; the view cache
// decodes them.
//
// Layout (32-bit little-endian integers): "TILE", 0, page count, 0; per page "PAGE", 0, vertex
// count V, face count F, flags (bit 0 texture coordinates, bit 1 texture image), then "INDX" with
// F x 3 vertex indices, "VERT" with V x 3 floats, "TEXC" with V x 2 floats, "TIMG" "JPEG", the
// byte length and the JPEG file.
//
// Only JPEG textures are written: the view cache reads no other kind, so a page whose texture is
// not a JPEG file is refused rather than written into a tile no viewer can show.
// Threads: free functions; no shared state.

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

// A page to encode: the mesh piece and its encoded JPEG texture.
struct TileMeshPage {
    std::vector<vector3<float>> vertices;
    std::vector<vector2<float>> texCoords;  // one per vertex
    std::vector<std::array<std::uint32_t, 3>> faces;
    std::string jpeg;  // the texture as a JPEG file
};

// Appends the record of `pages` to `out`. Fails: false with `reason` (and `out` unchanged) when a
// page's texture is not a JPEG file, its texture coordinates do not match its vertices, a face
// names a vertex the page does not have, or a count passes 32 bits.
[[nodiscard]] bool encodeTileRecord(const std::vector<TileMeshPage>& pages, std::string& out,
                                    std::string* reason = nullptr);

// A decoded page: its texture RGBA, rows stored bottom row first; empty when the JPEG cannot be
// decoded.
struct TilePage {
    std::vector<vector3<float>> vertices;
    std::vector<vector2<float>> texCoords;
    std::vector<std::array<std::uint32_t, 3>> faces;
    typed_image<unsigned char> texture;
};

// Reads a record of `size` bytes from the stream's position into `pages` (replaced). Every count
// is checked against the bytes left in the record before anything is allocated, every face
// index against the vertex count, every vertex and texture coordinate must be finite, and the
// pages must fill the record exactly.
// Fails: false with `reason` when the record is damaged, cut short or holds what the viewer does
// not read (normals, colours, another texture format). A texture that cannot be decoded gives
// an empty texture, not a failure.
// Texture decoding may raise std::bad_alloc (the decoding budget).
[[nodiscard]] bool decodeTileRecord(std::istream& in, std::uint64_t size,
                                    std::vector<std::shared_ptr<TilePage>>& pages,
                                    std::string* reason = nullptr);

// Decodes a JPEG texture to RGBA with the alpha grown by one pixel and the rows flipped (bottom
// row first); empty when it cannot be decoded.
typed_image<unsigned char> decodeTileTexture(const std::string& jpeg);

// Each pixel's alpha becomes 255 when any pixel of its 3 x 3 neighbourhood (clipped at the
// border) had a non-zero alpha; the other alphas stay. Images without 4 channels are unchanged.
void dilateAlpha(typed_image<unsigned char>& image);

}  // namespace orb
