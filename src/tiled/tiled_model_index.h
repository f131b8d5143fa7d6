#pragma once

// The node index of a tiled model and the byte layout of the tiled model file that holds it.
//
// A tiled model is an octree of textured mesh tiles. Its file ("tiled_model.tls") is, in order:
// a 16-byte file header, the tile records back to back, the index block (index header, chunks
// "TREE" / "OFFS" / "SIZE", coordinate block) and a 32-byte trailer naming where the index block
// starts. The stand-alone index stream ("index.dat" of the tile archive export) is the index
// block alone, with chunks "TREE" and "CNTS" and a mesh format tag; the old container form
// ("OC" magic) is read as well. All integers are little-endian, doubles IEEE binary64.
//
// Conventions: child slot j of a node is the sub-cube whose bit 0 selects the upper half along x,
// bit 1 along y, bit 2 along z (never along z in an index of flat levels). Node 0 is the root; an
// index read from a stream numbers its nodes in the depth-first pre-order of NodeWalk (children in
// increasing slot order).
//
// Hostile input: every reader sizes its arrays by the bytes that actually arrive (arrays are read
// in bounded pieces), never by a count alone; node counts above 2^31 - 1 are refused (node ids are
// 32-bit); a tile record must lie between the file header and the index block, and no two records
// may share a byte; `offsets` and `sizes` hold one entry per node or none. Trees are walked
// iteratively. In a tiled model file the index block must end where the trailer begins; the root
// cube, the transform and the bounds (unless empty) must be finite, the cube of no negative size.
//
// Checksums: the format has none of its own, so `write` puts the CRC-32 of the index block (taken
// with that word 0) in the index header's word at offset 40, which the layout leaves 0 and other
// readers ignore, and the CRC-32 of every tile record in a chunk "CRCS" (`checksums`), which
// readers skip as a chunk of a tag they do not know. `read` refuses a block that does not match
// its checksum and takes a 0 (files of other writers) as none; the readers of tile records
// refuse a record that does not match its node's checksum. So a damaged file written here reads
// exactly as written or not at all; in a file without checksums every value is still bounded.
//
// Fails: the readers return false with the index in an unspecified state (the caller discards
// it); `reason`, when given, says why in a few words. Writers return false when the stream fails
// or the node records do not form one tree from node 0.
// Threads: a plain value; no shared state.

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "foundation/matrix.h"
#include "foundation/region.h"
#include "foundation/vector.h"

namespace orb {

class ZipReader;
class ZipWriter;

// Mesh format numbers of the tile meshes of an export (the mesh file formats' numbering).
inline constexpr int kTiledMeshFormatCtm = 11;

class TiledModelIndex {
  public:
    struct Node {
        std::array<std::int32_t, 8> children{-1, -1, -1, -1, -1, -1, -1, -1};
        std::int32_t parent = -1;
    };

    // Depth-first pre-order walk over the nodes from node 0, children in increasing slot order,
    // with each node's cube derived from the root cube. Ended when node() is -1.
    // Borrows: the index, which must outlive the walk and not change during it.
    class NodeWalk {
      public:
        explicit NodeWalk(const TiledModelIndex& index);
        // Moves to the next node in pre-order; does nothing once ended. A child id outside the
        // node records is taken as no child.
        void advance();
        std::int32_t node() const { return node_; }
        const Box3& cube() const { return cube_; }
        // Slot of the current node in its parent (0 for the root, -1 when ended).
        int childIndex() const { return childIndex_; }
        // Number of ancestors of the current node.
        int depth() const { return static_cast<int>(stack_.size()); }
        // The child indices from the root down to the current node (one byte per level, root
        // side first), kept up to date step by step; empty for the root and once ended.
        const std::string& path() const { return path_; }

      private:
        struct State {
            std::int32_t node;
            Box3 cube;
            int childIndex;
        };
        std::int32_t childAt(std::int32_t node, int slot) const;

        const TiledModelIndex& index_;
        std::int32_t node_ = -1;
        Box3 cube_{};
        int childIndex_ = -1;
        std::vector<State> stack_;
        std::string path_;
    };

    TiledModelIndex();

    vector3<double> origin{0, 0, 0};  // minimum corner of the root cube
    vector3<double> size{0, 0, 0};    // edge lengths of the root cube
    std::uint32_t levelCount = 0;
    std::uint32_t tileSize = 0;  // texture tile size in pixels
    Box3 bounds;                 // box of all tile geometry; empty after construction
    int meshFormat = kTiledMeshFormatCtm;
    int levelsPerFolder = 5;  // tree levels the export keeps in one folder
    CoordinateSystem crs;     // "LOCAL" after construction
    // Levels of one layer of cells, each as tall as the whole model (the builder's flat level
    // of detail): children halve their parent along x and y only, so every node's cube keeps
    // the root's full height. Stored as bit 0 of the index header's word at offset 36, which is
    // 0 in every other file (readers that do not know it ignore it).
    bool flatLevels = false;
    Matrix4x4 transform;  // row by row; identity after construction
    std::vector<Node> nodes;
    std::vector<std::uint64_t> offsets;     // per node: file offset of its tile record
    std::vector<std::uint32_t> sizes;       // per node: tile record length, 0 for none
    std::vector<std::uint32_t> meshCounts;  // per node: mesh files of an export
    // Per node: the CRC-32 of its tile record (tileRecordChecksum; 0 for a node without a tile),
    // or empty when the writer did not know them. Stored in the tiled model file as a chunk
    // "CRCS" of 32-bit elements after "SIZE", which readers that do not know it skip.
    std::vector<std::uint32_t> checksums;

    // The cube of the root (origin, origin + size).
    Box3 rootCube() const;

    // Writes the index block and the trailer at the stream's position (after the last tile
    // record). Fails: false when the stream fails or the nodes are not one tree from node 0.
    [[nodiscard]] bool write(std::ostream& out) const;
    // Reads the index of a whole tiled model file (trailer, then index block).
    [[nodiscard]] bool read(std::istream& in, std::string* reason = nullptr);
};

// The 16-byte file header. Fails: false when the stream fails.
[[nodiscard]] bool writeTiledModelFileHeader(std::ostream& out);
// Whether the next 16 bytes are exactly the file header.
[[nodiscard]] bool checkTiledModelFileHeader(std::istream& in);

[[nodiscard]] bool writeCoordinateBlock(const TiledModelIndex& index, std::ostream& out);
[[nodiscard]] bool readCoordinateBlock(TiledModelIndex& index, std::istream& in,
                                       std::string* reason = nullptr);
// The 32-byte trailer naming the index block's start. Fails: false when the stream fails.
[[nodiscard]] bool writeIndexTrailer(std::uint64_t indexOffset, std::ostream& out);
// Reads the last 32 bytes of the stream. Fails: false when the stream is shorter or the magic
// is not the trailer's.
[[nodiscard]] bool readIndexTrailer(std::istream& in, std::uint64_t& indexOffset,
                                    std::uint64_t& indexLength);

// The stand-alone index stream (header with mesh format tag, "TREE" and "CNTS", coordinates).
// Fails: false when the stream fails or the nodes are not one tree.
[[nodiscard]] bool writeIndexStream(const TiledModelIndex& index, std::ostream& out);
// Reads it from the current position; on success replaces the nodes and `meshCounts`, leaving
// `offsets` and `sizes`.
[[nodiscard]] bool readIndexStream(TiledModelIndex& index, std::istream& in,
                                   std::string* reason = nullptr);
// The old container form.
[[nodiscard]] bool writeOldIndexStream(const TiledModelIndex& index, std::ostream& out);
[[nodiscard]] bool readOldIndexStream(TiledModelIndex& index, std::istream& in,
                                      std::string* reason = nullptr);

// The stand-alone stream as the stored zip entry `name`. Fails: false when the entry cannot be
// written or the nodes are not one tree.
[[nodiscard]] bool writeIndexEntry(const TiledModelIndex& index, ZipWriter& zip,
                                   const std::string& name);
// Reads the entry `name` as a current stand-alone stream, else as an old container (then
// printing "warning: old index format" on the log). Fails: false when it is neither.
[[nodiscard]] bool readIndexEntry(TiledModelIndex& index, ZipReader& zip, const std::string& name,
                                  std::string* reason = nullptr);

// Rebuilds the node records from child masks in pre-order (one byte per node, used up in place).
// Fails: false when the masks do not describe one tree (a node finds no parent, or bits are left
// over); the links made so far stay.
[[nodiscard]] bool rebuildNodeLinks(TiledModelIndex& index, std::vector<std::uint8_t>& masks);

// The CRC-32 (zlib's) of a tile record's bytes, as `checksums` holds it.
std::uint32_t tileRecordChecksum(const std::string& record);

// Largest node count an index can hold (node ids are signed 32-bit).
inline constexpr std::uint64_t kMaxTiledModelNodes = 0x7fffffffu;

}  // namespace orb
