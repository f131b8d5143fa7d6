/*
 * Turns nodes of a tiled model file into mesh files inside a zip archive. An export first opens
 * its source, which leaves an open stream and a node index; levelOrder gives an order in which to
 * visit the nodes, and exportTiledNode then handles one node per call. Each call seeks to its own
 * record, so nodes can be exported in whatever order the caller likes. The index is also output:
 * it takes the export's transform and coordinate system, and collects the mesh file count of each
 * exported node.
 */
#include "tiled/tiled_model_export.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include "crs/coordinate_transform.h"
#include "document/components/mesh_model.h"
#include "formats/mesh/mesh_writer.h"
#include "formats/mesh/tls_meshes.h"
#include "formats/zip/zip_writer.h"
#include "foundation/elapsed.h"
#include "foundation/log.h"
#include "foundation/utf8_stream.h"
#include "tiled/tiled_model.h"
#include "tiled/tiled_model_nodes.h"

namespace orb {

bool TiledExportSource::open(const std::string& path) {
    in = std::make_unique<utf8::ifstream>(path, std::ios::in | std::ios::binary);
    if (!in->is_open() || !checkTiledModelFileHeader(*in)) {
        logOut() << "can't open TLS file" << std::endl;
        return false;
    }
    // Reset so that nothing from an earlier open on the same object remains.
    index = TiledModelIndex();
    const auto start = internal::StageClock::now();
    // Every node needs its record's place: an index without them is of no use to an export.
    if (!index.read(*in) || index.offsets.size() != index.nodes.size() ||
        index.sizes.size() != index.nodes.size()) {
        logOut() << "can't load TLS index" << std::endl;
        return false;
    }
    logOut() << "index loaded in " << internal::secondsSince(start) << " sec" << std::endl;
    // An index without nodes still fails here, after the load time has been logged.
    return !index.nodes.empty();
}

bool TiledExportSource::openFor(const std::string& path, const std::string& output) {
    if (isSameFile(path, output)) {
        logOut() << "can't export onto the source file" << std::endl;
        return false;
    }
    return open(path);
}

bool TiledExportSource::openFor(const std::string& path, const std::string& output,
                                const Matrix4x4& transform, const CoordinateSystem& crs) {
    if (!openFor(path, output)) {
        return false;
    }
    // Must follow the open, which replaces the whole index. Only the copy in memory changes, not
    // the source file.
    index.transform = transform;
    index.crs = crs;
    return true;
}

// The pointer refers into the model's own list, so it is valid only while the model lives and its
// tiles are not changed.
const std::string* firstTileFile(const std::shared_ptr<TiledModel>& model) {
    if (!model || model->tiles.empty()) {
        return nullptr;
    }
    return &model->tiles.front();
}

std::vector<std::int32_t> levelOrder(const TiledModelIndex& index, std::int32_t root) {
    std::vector<std::vector<std::int32_t>> depths;
    if (root < 0 || static_cast<std::size_t>(root) >= index.nodes.size()) {
        return {};
    }
    // Pre-order from `root` without recursion; a node reached twice (links that do not form a
    // tree) is listed once.
    std::vector<std::uint8_t> seen(index.nodes.size(), 0);
    std::vector<std::pair<std::int32_t, std::size_t>> stack{{root, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        // Checked when popped, not when pushed, so a node may wait on the stack twice; the first
        // visit decides its depth. This also ends the walk when links form a cycle.
        if (seen[static_cast<std::size_t>(node)] != 0) {
            continue;
        }
        seen[static_cast<std::size_t>(node)] = 1;
        if (depths.size() <= depth) {
            depths.resize(depth + 1);
        }
        depths[depth].push_back(node);
        const auto& children = index.nodes[static_cast<std::size_t>(node)].children;
        // Pushed from the last slot down so that the lowest slot is popped first: with children in
        // slots 2 and 5, the whole subtree of slot 2 is visited before slot 5.
        for (int slot = 7; slot >= 0; --slot) {
            const std::int32_t child = children[static_cast<std::size_t>(slot)];
            if (child >= 0 && static_cast<std::size_t>(child) < index.nodes.size()) {
                stack.emplace_back(child, depth + 1);
            }
        }
    }
    // If node 0 has children 1 and 3, and 1 has child 2, the walk visits 0, 1, 2, 3, the depths
    // hold {0}, {1, 3}, {2}, and the result is 0, 1, 3, 2.
    std::vector<std::int32_t> out;
    for (const auto& level : depths) {
        out.insert(out.end(), level.begin(), level.end());
    }
    return out;
}

// The caller must make sure that n lies within both offsets and sizes; only the checksums may be
// shorter.
bool readNodeRecord(std::istream& source, const TiledModelIndex& index, std::size_t n,
                    std::string& record) {
    // A failed read of an earlier node leaves the stream's fail bit set, which would make this
    // seek fail too.
    source.clear();
    source.seekg(static_cast<std::streamoff>(index.offsets[n]));
    if (!source) {
        return false;
    }
    record.assign(index.sizes[n], '\0');
    source.read(record.data(), static_cast<std::streamsize>(record.size()));
    // A record that no longer matches its checksum was damaged after it was written.
    return static_cast<bool>(source) &&
           (index.checksums.size() <= n || tileRecordChecksum(record) == index.checksums[n]);
}

bool exportTiledNode(std::istream& source, ZipWriter& zip, TiledModelIndex& index,
                     std::int32_t node, const Matrix4x4& matrix, const std::string& prefix,
                     int meshFormat, int textureFormat) {
    if (node < 0 || static_cast<std::size_t>(node) >= index.nodes.size() ||
        static_cast<std::size_t>(node) >= index.sizes.size() ||
        static_cast<std::size_t>(node) >= index.offsets.size()) {
        return false;
    }
    // Only ever grows, so counts of nodes already exported are kept.
    if (index.meshCounts.size() < index.nodes.size()) {
        index.meshCounts.resize(index.nodes.size(), 0);
    }
    const auto n = static_cast<std::size_t>(node);
    if (index.sizes[n] == 0) {
        index.meshCounts[n] = 0;
        return true;
    }
    std::string record;
    if (!readNodeRecord(source, index, n, record)) {
        return false;
    }
    // Decoding works on a copy in memory, so it cannot run on into the next record. The record is
    // moved from here, hence the length below comes from the index.
    std::istringstream in(std::move(record));
    auto model = std::make_shared<MeshModel>();
    MeshReaderTLS reader;
    if (!reader.readStream(model.get(), in, index.sizes[n], ProgressCallback())) {
        return false;
    }
    std::unique_ptr<MeshWriter> writer = MeshWriter::create(meshFormat);
    if (!writer) {
        return false;
    }
    const CoordinateTransform transform(matrix);
    // The writer holds only the address, so the transform has to outlive the write calls below.
    writer->transform = &transform;
    writer->exportNormals = false;
    writer->exportTexture = true;
    writer->precision = 3;
    writer->textureFormat = textureFormat;
    const std::string path = nodePath(index, node);
    if (meshFormat == kTiledMeshFormatCtm) {
        const auto ids = model->textureIds();
        const auto names = meshFileNames(index, path, static_cast<int>(ids.size()));
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Pages are picked by position, not by texture id; the ids only supply the count.
            const auto page = model->withMesh(static_cast<std::int32_t>(i));
            if (!page ||
                !writer->writeToArchive(page.get(), zip, prefix + names[i], ProgressCallback())) {
                return false;
            }
        }
        // Set only after the last page is written: a failure midway leaves the previous count,
        // though earlier pages may already be in the archive.
        index.meshCounts[n] = static_cast<std::uint32_t>(names.size());
        return true;
    }
    const auto names = meshFileNames(index, path, 1);
    if (names.empty() ||
        !writer->writeToArchive(model.get(), zip, prefix + names[0], ProgressCallback())) {
        return false;
    }
    index.meshCounts[n] = 1;
    return true;
}

bool isSameFile(const std::string& source, const std::string& output) {
    std::error_code error;
    // Paths are UTF-8 bytes, as the file system takes them.
    const bool same = std::filesystem::equivalent(source, output, error);
    // An error counts as different files, so an output that does not exist yet does not stop the
    // export.
    return !error && same;
}

}  // namespace orb
