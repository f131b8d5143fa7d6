#pragma once

// What the tiled model exporters share: opening a tiled model file with its node index, the
// level order of its nodes, one node's tile written as mesh files into a zip archive, and the
// check that an export does not overwrite its own source.
//
// Printing (foundation/log.h): "can't open TLS file", "can't load TLS index" and "index loaded in
// <s> sec" when a source is opened, "can't export onto the source file".
// Threads: plain values and free functions; one caller per source.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "foundation/matrix.h"
#include "tiled/tiled_model_index.h"

namespace orb {

class TiledModel;
class ZipWriter;

// An opened tiled model file: its stream (at no particular position) and its index.
struct TiledExportSource {
    std::unique_ptr<std::ifstream> in;
    TiledModelIndex index;

    // Opens the file and reads its index. Fails: false for a file that cannot be opened or has
    // no tiled model header ("can't open TLS file" on the log), an unreadable index ("can't load
    // TLS index"), or an index without nodes (silently).
    [[nodiscard]] bool open(const std::string& path);
    // Opens `path` as the source of an export to `output`; refused first, with "can't export onto
    // the source file" on the log, when writing the output would replace the source (the model
    // would be lost).
    [[nodiscard]] bool openFor(const std::string& path, const std::string& output);
    // openFor, then gives the index the export's transform and coordinate system.
    [[nodiscard]] bool openFor(const std::string& path, const std::string& output,
                               const Matrix4x4& transform, const CoordinateSystem& crs);
};

// The file an export of `model` reads: its first tile file. Null for a null model or one
// without tile files.
const std::string* firstTileFile(const std::shared_ptr<TiledModel>& model);

// Every node once, those of depth 0 first, then depth 1 and so on, each depth in pre-order; from
// `root` down when given (the subtree of one node).
std::vector<std::int32_t> levelOrder(const TiledModelIndex& index, std::int32_t root = 0);

// Reads the record of node `n` (index.sizes[n] bytes at index.offsets[n]) into `record`. The
// index reader keeps every record between the file header and the index block, so the buffer is
// no larger than the file. Fails: false when the seek or the read falls short, or the record
// does not match the node's entry of `checksums` (when the index has one).
[[nodiscard]] bool readNodeRecord(std::istream& source, const TiledModelIndex& index, std::size_t n,
                                  std::string& record);

// Writes the tile of `node` as the archive's entries named `prefix` plus its mesh file names
// (meshFileNames): with `meshFormat` 11 one file per texture page, otherwise one file; vertices
// through `matrix`, no normals, texture coordinates, precision 3, textures in `textureFormat`.
// Sets `index.meshCounts[node]` (sized to the nodes first if needed) to the files written; a
// node without a record writes nothing and counts 0. Fails: false for a record that cannot be
// read or decoded, a format without a writer, or a writer that fails.
[[nodiscard]] bool exportTiledNode(std::istream& source, ZipWriter& zip, TiledModelIndex& index,
                                   std::int32_t node, const Matrix4x4& matrix,
                                   const std::string& prefix, int meshFormat, int textureFormat);

// Whether writing `output` would replace the file at `source` (the same file by any name, also
// through links). False when either does not exist.
bool isSameFile(const std::string& source, const std::string& output);

}  // namespace orb
