/*
 * Lays a pyramid of tile grids over a dense cloud or a mesh model, writes tiles and their index
 * into one file, and saves a job's settings and grid to a state file. The levels, matrix and
 * extent come from initializeFromDenseCloud or readState, and the camera selection, the node tree
 * and the model's metadata are all worked out from them, so one of the two has to run first.
 * TiledModelWriter writes under a temporary name, remembers the size and checksum of each tile,
 * and gives the file its real name in close(). The tile offsets and sizes held in the levels'
 * cells become the node tree in buildNodes, and saveIndex writes that tree after the last tile.
 */
#include "tiled/tiled_model_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>

#include "crs/projections.h"
#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_reader.h"
#include "document/components/mesh_model.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/photos/meta_data.h"
#include "formats/mesh/tls_meshes.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/output_file.h"
#include "foundation/path_confinement.h"
#include "foundation/staged_file.h"
#include "foundation/utf8.h"
#include "foundation/utf8_stream.h"
#include "tiled/internal/binary_io.h"
#include "tiled/tiled_model.h"

namespace orb {

// --- Tiled model file ---

TiledModelWriter::~TiledModelWriter() {
    // A writer destroyed before close() removes its unfinished file; after a successful close()
    // temporary_ is empty and the finished file stays.
    abandon();
}

// Drops the file in progress and may be called at any time, also when nothing is open. A stream
// lent through setStream is not owned here, so its pointer is left alone.
void TiledModelWriter::abandon() {
    if (stream == out_.get()) {
        stream = nullptr;
    }
    // Destroying the stream closes the file before it is removed; some platforms refuse to delete
    // a file that is still open.
    out_.reset();
    if (!temporary_.empty()) {
        (void)removeFile(temporary_);  // a file no one will rename; its removal may fail
        temporary_.clear();
    }
}

// Starts a new file under a temporary name, giving up any file still in progress. Whatever stood
// at path stays untouched until close() renames the temporary over it. On failure the writer holds
// no stream of its own.
bool TiledModelWriter::open(const std::string& path, OutputUse use) {
    abandon();
    target_ = path;
    temporary_ = OutputFile(path, use).release();
    if (temporary_.empty()) {
        return false;
    }
    // output: the temporary of an OutputFile claimed above
    auto out = std::make_unique<utf8::ofstream>(temporary_,
                                                std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out->is_open() || !writeTiledModelFileHeader(*out)) {
        abandon();
        return false;
    }
    out_ = std::move(out);
    stream = out_.get();
    // Offsets count from the start of the file, so the first tile starts right behind the header
    // just written.
    position_ = 16;
    written_.clear();
    return true;
}

// Directs the header, string, mesh and index calls to a stream the caller owns and must keep
// alive. writeTile refuses such a stream, because it needs the file made by open().
void TiledModelWriter::setStream(std::ostream* out) {
    abandon();
    stream = out;
    written_.clear();
}

// Meant for a stream given to setStream: open() has already put a header in its own file, and
// position_ does not count the bytes written here.
bool TiledModelWriter::writeHeader() {
    return stream != nullptr && stream->good() && writeTiledModelFileHeader(*stream);
}

// Writes the bytes as they are, with no length in front. Neither position_ nor written_ changes,
// so these bytes are unknown to later tile offsets.
bool TiledModelWriter::writeString(const std::string& bytes) {
    if (stream == nullptr || !stream->good()) {
        return false;
    }
    stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return stream->good();
}

// Exports geometry and texture without normals or vertex colours. As with writeString, position_
// does not move.
bool TiledModelWriter::writeMesh(MeshModel& model) {
    if (stream == nullptr || !stream->good()) {
        return false;
    }
    MeshWriterTLS writer;
    writer.exportNormals = false;
    writer.exportColors = false;
    writer.exportTexture = true;
    writer.textureFormat = 1;
    return writer.writeStream(&model, *stream, ProgressCallback()) && stream->good();
}

// Appends one encoded tile and reports where it starts. The first two records of 100 and 50 bytes
// get offsets 16 and 116 and leave position_ at 166. When the write fails, position_ and written_
// keep their old values, and offset must not be used.
bool TiledModelWriter::writeTile(const std::string& record, std::uint64_t& offset) {
    if (!out_ || !out_->good()) {
        return false;
    }
    offset = position_;
    out_->write(record.data(), static_cast<std::streamsize>(record.size()));
    if (!out_->good()) {
        return false;
    }
    position_ += record.size();
    // Keyed by offset, so that writeIndex can match a node to its record and take the checksum
    // without reading the file back.
    written_[offset] = {record.size(), tileRecordChecksum(record)};
    return true;
}

// Fills index.checksums before writing, which is why the index is not const. Checksums are all or
// nothing: a single tile that this writer did not write, or whose size differs from the one
// recorded, leaves the whole list empty.
bool TiledModelWriter::writeIndex(TiledModelIndex& index) {
    if (stream == nullptr || !stream->good()) {
        return false;
    }
    std::vector<std::uint32_t> sums(index.sizes.size(), 0);
    bool known = index.offsets.size() == index.sizes.size();
    for (std::size_t i = 0; known && i < index.sizes.size(); ++i) {
        // Nodes without a tile keep checksum 0 and do not count as unknown.
        if (index.sizes[i] != 0) {
            const auto it = written_.find(index.offsets[i]);
            known = it != written_.end() && it->second.first == index.sizes[i];
            sums[i] = known ? it->second.second : 0;
        }
    }
    index.checksums = known && !sums.empty() ? std::move(sums) : std::vector<std::uint32_t>();
    return index.write(*stream);
}

// Finishes the file and moves it to its target name. Flushing and closing are checked separately,
// because buffered data may fail to reach the disk as late as the close. Any failure removes the
// temporary and leaves the old target in place.
bool TiledModelWriter::close() {
    if (!out_) {
        return false;
    }
    out_->flush();
    const bool written = out_->good();
    static_cast<std::ofstream&>(*out_).close();  // output: the temporary
    const bool closed = !out_->fail();
    // The stream is destroyed before the rename, so the file is no longer open when its name
    // changes.
    out_.reset();
    if (!written || !closed || !renameFile(target_, temporary_)) {  // output: the temporary
        abandon();
        return false;
    }
    // Forgetting the name keeps a later abandon() or the destructor from trying to remove it.
    temporary_.clear();
    return true;
}

// --- Builder ---

void TiledModelBuilder::Settings::check() const {
    // Written as a negation so that a NaN pixel size is refused too. Zero passes: it asks
    // initializeFromDenseCloud to take the frame's own resolution.
    if (tileSize <= 0 || !(pixelSize >= 0)) {
        throw std::runtime_error("Grid size overflow");
    }
    if (sourceData != DataSource::DenseCloud && sourceData != DataSource::Model) {
        throw std::runtime_error("Null data source");
    }
}

TiledModelBuilder::TiledModelBuilder() : extent(emptyBox()) {}

// Builds levels from the finest up, doubling the pixel size until a single cell holds the box,
// then reverses them so that the root comes first. With lodType 0, 64-pixel tiles at 0.02 and a
// 9.6 by 9.6 box, the cells are 1.28 wide and the grids are 8x8, 4x4, 2x2 and 1x1. The one way to
// succeed is the return inside the loop; every other way out throws.
void TiledModelBuilder::initializeGrid(const Box3& box, int denseLevels, double resolution,
                                       double denseResolution) {
    levels.clear();
    const double c = denseResolution * 16 / 15;
    double r = resolution;
    const double sides[3] = {box[3] - box[0], box[4] - box[1], box[5] - box[2]};
    constexpr double kTwoTo64 = 18446744073709551616.0;
    for (int k = 0; settings.tileSize > 0 && r > 0; ++k) {
        const double e = settings.tileSize * r;
        // A side that is NaN fails these negated comparisons as well and ends in the overflow
        // error, instead of reaching the integer conversion below.
        if (!(sides[0] <= kTwoTo64 * e) || !(sides[1] <= kTwoTo64 * e) ||
            !(sides[2] <= kTwoTo64 * e)) {
            break;
        }
        Level level;
        // Below 2^64 here: the sides are at most 2^64 cell edges.
        const auto count = [&](double side) {
            // One more than the index of the last cell, so a side of zero still gets a cell, and a
            // side of exactly two edges gets three. It also makes halving work: if the last index
            // here is 7, the next level's last index is 3, so every cell has a parent inside the
            // coarser grid.
            const double n = std::floor(side / e + 1);
            // A double of 2^64 does not fit the integer type and converting it would be undefined,
            // so it is capped at the largest value.
            return n >= kTwoTo64 ? std::numeric_limits<std::uint64_t>::max()
                                 : static_cast<std::uint64_t>(n);
        };
        level.nx = count(sides[0]);
        level.ny = count(sides[1]);
        // With lodType 0 the pyramid halves in x and y alone: there is one layer of cells, each as
        // tall as the box.
        level.nz = settings.lodType != 0 ? count(sides[2]) : 1;
        const std::uint64_t all = std::numeric_limits<std::uint64_t>::max();
        // Dividing step by step tests whether nx * ny * nz fits in 64 bits without computing a
        // product that could wrap. cellKey depends on this to give each cell its own number.
        if (level.nx == 0 || level.ny == 0 || level.nz == 0 ||
            all / level.nx / level.ny / level.nz == 0) {
            throw std::runtime_error("Grid size overflow");
        }
        level.resolution = r;
        // The finest grid level uses the last dense level, and each coarser one steps down until
        // level 0 is reached. With three dense levels, k = 0, 1, 2, 3 gives 2, 1, 0, 0, and the
        // dense resolution below becomes c, 2c, 4c, 4c.
        level.denseLevel = std::max(denseLevels - 1 - k, 0);
        level.index = k;
        level.denseResolution = std::ldexp(c, denseLevels - 1 - level.denseLevel);
        level.cellSize = {e, e, settings.lodType != 0 ? e : sides[2]};
        levels.push_back(std::move(level));
        const Level& last = levels.back();
        if (last.nx == 1 && last.ny == 1 && last.nz == 1) {
            const Level& finest = levels.front();
            logOut() << "grid: " << finest.nx << "x" << finest.ny << "x" << finest.nz << " ("
                     << levels.size() << " levels)" << std::endl;
            // buildNodes and nodeForCell need the root at the front. The index stored in each
            // level is not renumbered and still counts from the finest.
            std::reverse(levels.begin(), levels.end());
            return;
        }
        r *= 2;
    }
    // No partial pyramid is left behind when the grid fails.
    levels.clear();
    throw std::runtime_error("Grid size overflow");
}

// Sets matrix, extent and levels for either source, the mesh model as well as the dense cloud. The
// matrix takes chunk coordinates to a frame whose origin is the low corner of the data, and the
// extent is the data's box in that frame with a margin around it.
void TiledModelBuilder::initializeFromDenseCloud(const std::shared_ptr<Frame>& frame,
                                                 const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    const auto chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const ChunkTransform t = chunk->frameBase()->transform();
    const CoordinateSystem chunkCrs = chunk->frameBase()->crs();
    Matrix4x4 m = t.matrix();
    // A georeferenced chunk is laid out in a local frame at its own place on the globe, so that
    // the grid's axes follow the ground there. Otherwise the chunk's transform is used as it is.
    if (t.isComplete() && chunkCrs.isValid()) {
        const CoordinateSystem wgs84("EPSG::4326");
        CoordinateSystem system = chunkCrs;
        // WGS 84 is used when the datum can be converted; if not, the local frame is taken in the
        // chunk's own system.
        if (isDatumTransformSupported(chunkCrs.datum(), wgs84.datum())) {
            m = datumTransform(chunkCrs.datum(), wgs84.datum()) * m;
            system = wgs84;
        }
        // The last column divided by the corner element is where the chunk's origin (0, 0, 0)
        // lands under m; the local frame is set up at that point.
        const vector3<double> p{m.m[3] / m.m[15], m.m[7] / m.m[15], m.m[11] / m.m[15]};
        m = system.localframe(p) * m;
    }
    double r = settings.pixelSize;
    if (r == 0) {
        // The chunk's scale brings the frame's resolution into the units of m, in which the extent
        // is measured.
        r = frame->resolution(progress) * (t.hasScale ? t.scale() : 1.0);
    }
    if (r == 0) {
        throw std::runtime_error("Zero resolution");
    }
    Box3 e = emptyBox();
    int denseLevels = 0;
    double denseResolution = 0;
    if (settings.sourceData == DataSource::DenseCloud) {
        const auto cloud = frame->denseCloud();
        if (!cloud) {
            throw null_dense_cloud();
        }
        DenseReader reader;
        reader.open(cloud);
        e = reader.computeExtent(m, chunk->frameBase()->region());
        denseLevels = reader.index().levels;
        denseResolution = stringToDouble(cloud->meta()->value("dense_cloud/resolution"));
        if (denseResolution == 0) {
            throw std::runtime_error("Zero dense cloud resolution");
        }
    } else {
        const auto model = frame->model();
        if (!model) {
            throw null_model();
        }
        e = model->bounds(m);
    }
    if (isEmptyBox(e)) {
        throw std::runtime_error("Empty extent");
    }
    // Moves the low corner of the data to the origin. The shift is multiplied on the left so that
    // it acts after the rest of m.
    Matrix4x4 shift = Matrix4x4::identity();
    shift.m[3] = -e[0];
    shift.m[7] = -e[1];
    shift.m[11] = -e[2];
    m = shift * m;
    Box3 extended{};
    for (int a = 0; a < 3; ++a) {
        // Each side gets a tenth of its length as margin at both ends. Data from 5 to 15 is
        // shifted to 0 to 10 and the extent runs from -1 to 11.
        const double s = e[a + 3] - e[a];
        extended[a] = -0.1 * s;
        extended[a + 3] = 1.1 * s;
    }
    initializeGrid(extended, denseLevels, r, denseResolution);
    // Assigned after the grid has been accepted, so a grid that throws leaves the old matrix and
    // extent in place.
    matrix = m;
    extent = extended;
}

// Turns a box aligned with the grid's axes into an oriented region in the coordinates the
// transform starts from. The transform is replaced by its local matrix at the box's centre, and
// the inverse of that matrix supplies the centre, axes and size.
Region TiledModelBuilder::blockBox(const Box3& box, const CoordinateTransform& transform) {
    const vector3<double> c{(box[0] + box[3]) / 2, (box[1] + box[4]) / 2, (box[2] + box[5]) / 2};
    const vector3<double> q = transform.inverseTransformPoint(c);
    const Matrix4x4 s = inverse(transform.localMatrix(q));
    Region region;
    const double w = s.m[12] * c.x + s.m[13] * c.y + s.m[14] * c.z + s.m[15];
    region.center = {(s.m[0] * c.x + s.m[1] * c.y + s.m[2] * c.z + s.m[3]) / w,
                     (s.m[4] * c.x + s.m[5] * c.y + s.m[6] * c.z + s.m[7]) / w,
                     (s.m[8] * c.x + s.m[9] * c.y + s.m[10] * c.z + s.m[11]) / w};
    const double size[3] = {box[3] - box[0], box[4] - box[1], box[5] - box[2]};
    double d[3];
    for (int r = 0; r < 3; ++r) {
        // The box's diagonal is a direction, so the matrix's translation is left out.
        d[r] = s.m[4 * r] * size[0] + s.m[4 * r + 1] * size[1] + s.m[4 * r + 2] * size[2];
    }
    double extents[3];
    for (int j = 0; j < 3; ++j) {
        double col[3] = {s.m[j], s.m[4 + j], s.m[8 + j]};
        const double length = std::sqrt(col[0] * col[0] + col[1] * col[1] + col[2] * col[2]);
        // A column of zero length is kept as it is, which avoids a division by zero and gives that
        // axis an extent of 0.
        if (length != 0) {
            for (double& v : col) {
                v /= length;
            }
        }
        for (int r = 0; r < 3; ++r) {
            region.rot.m[3 * r + j] = col[r];
        }
        // Projecting the mapped diagonal on each unit axis gives the region's side along it. For a
        // transform that enlarges by 2 without rotation, a box of 4 x 2 x 6 becomes a region of 2
        // x 1 x 3.
        extents[j] = col[0] * d[0] + col[1] * d[1] + col[2] * d[2];
    }
    region.size = {extents[0], extents[1], extents[2]};
    return region;
}

// Returns the keys of enabled cameras that have a transform and see the extent, margin included.
// The extent and matrix must be set beforehand.
KeySet TiledModelBuilder::selectCameras(const std::shared_ptr<Frame>& frame) const {
    if (!frame) {
        throw null_frame();
    }
    const Region box = blockBox(extent, CoordinateTransform(matrix));
    KeySet keys;
    for (const auto& camera : frame->cameras()) {
        const auto base = camera ? camera->base() : nullptr;
        if (base && base->hasTransform() && base->enabled() && base->seesBox(box, 0)) {
            keys.insert(camera->key);
        }
    }
    return keys;
}

// The largest power of two of tiles whose joined side stays within 4096 pixels, and at least 1: 64
// for 64-pixel tiles, 16 for 256, and 1 for 3000. Needs a positive tileSize, as Settings::check
// demands.
std::uint64_t TiledModelBuilder::levelTileCount() const {
    std::uint64_t p = 1;
    while (2 * static_cast<std::uint64_t>(settings.tileSize) * p <= 4096) {
        p *= 2;
    }
    return p;
}

namespace {

// Node tables per level, filled only for cells that have nodes: a cell key is its position.
using NodeTable = std::map<std::uint64_t, std::int32_t>;

// Numbers cells with x running fastest, then y, then z. buildNodes takes the same numbering apart,
// so the two must change together.
std::uint64_t cellKey(const TiledModelBuilder::Level& l, std::uint64_t x, std::uint64_t y,
                      std::uint64_t z) {
    return x + l.nx * (y + l.ny * z);
}

// The node of cell (x, y, z) of `level`, made with its missing ancestors (parents first);
// -1 outside the grid. Walks up without recursion.
std::int32_t nodeForCell(TiledModelIndex& index,
                         const std::vector<TiledModelBuilder::Level>& levels, std::size_t level,
                         std::uint64_t x, std::uint64_t y, std::uint64_t z,
                         std::vector<NodeTable>& tables) {
    struct Missing {
        std::size_t level;
        std::uint64_t x, y, z;
    };
    // Collects the cells without a node from the wanted one up towards the root. Nothing is added
    // to the index during this walk, so a cell outside the grid leaves it unchanged.
    std::vector<Missing> missing;
    std::int32_t parent = -1;
    for (std::size_t l = level + 1; l-- > 0;) {
        const auto& g = levels[l];
        if (x >= g.nx || y >= g.ny || z >= g.nz) {
            return -1;
        }
        const auto found = tables[l].find(cellKey(g, x, y, z));
        // A node that exists already has all its ancestors, because parents are made first, so the
        // walk can stop here.
        if (found != tables[l].end()) {
            parent = found->second;
            break;
        }
        missing.push_back({l, x, y, z});
        x /= 2;
        y /= 2;
        z /= 2;
    }
    // Going backwards makes the cell nearest the root first, so each node's parent id is known
    // when the node is added.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (index.nodes.size() >= kMaxTiledModelNodes) {
            throw std::runtime_error("Too many tiled model nodes");
        }
        const auto id = static_cast<std::int32_t>(index.nodes.size());
        TiledModelIndex::Node node;
        node.parent = parent;
        index.nodes.push_back(node);
        if (parent >= 0) {
            // One bit per axis picks the child slot: cell (5, 2, 0) is child 1 of cell (2, 1, 0).
            // The root has no parent and skips this.
            const auto slot = (it->x % 2) + 2 * (it->y % 2) + 4 * (it->z % 2);
            index.nodes[static_cast<std::size_t>(parent)].children[slot] = id;
        }
        // Offsets and sizes grow in step with nodes, so one id indexes all three. Size 0 marks a
        // node without a tile, which an ancestor made just to link its children remains.
        index.offsets.push_back(0);
        index.sizes.push_back(0);
        tables[it->level][cellKey(levels[it->level], it->x, it->y, it->z)] = id;
        parent = id;
    }
    return parent;
}

}  // namespace

// Rebuilds the index from the written cells of all levels. Its transform is the product of the way
// back from the grid to chunk coordinates and chunkMatrix, so stored vertices end up where
// chunkMatrix puts the chunk.
void TiledModelBuilder::buildNodes(const Matrix4x4& chunkMatrix, const CoordinateSystem* crs,
                                   const Box3& bounds, TiledModelIndex& index) const {
    index.origin = {extent[0], extent[1], extent[2]};
    if (!levels.empty()) {
        // The front level is the root, so its single cell gives the size of the root node.
        const auto& top = levels.front().cellSize;
        index.size = {top[0], top[1], top[2]};
    }
    index.levelCount = static_cast<std::uint32_t>(levels.size());
    index.tileSize = static_cast<std::uint32_t>(settings.tileSize);
    index.bounds = bounds;
    index.flatLevels = settings.lodType == 0;
    if (crs != nullptr) {
        index.crs = *crs;
    }
    index.transform = chunkMatrix * inverse(matrix);
    index.nodes.clear();
    index.offsets.clear();
    index.sizes.clear();
    std::vector<NodeTable> tables(levels.size());
    for (std::size_t l = 0; l < levels.size(); ++l) {
        const Level& g = levels[l];
        // Only the cells that were written are visited (the grid may hold billions).
        for (std::size_t i = 0; i < g.cells.size(); ++i) {
            const TileLocation& cell = g.cells[i];
            if (cell.size == 0) {
                continue;
            }
            if (cell.size > std::numeric_limits<std::uint32_t>::max()) {
                throw std::runtime_error("Tile larger than 4 GiB");  // sizes are 32-bit
            }
            // The reverse of cellKey: in an 8 x 8 grid, position 83 is x = 3, y = 2, z = 1, since
            // 3 + 8 * (2 + 8 * 1) = 83.
            const std::uint64_t x = i % g.nx;
            const std::uint64_t y = (i / g.nx) % g.ny;
            const std::uint64_t z = i / g.nx / g.ny;
            const std::int32_t n = nodeForCell(index, levels, l, x, y, z, tables);
            if (n >= 0) {
                index.offsets[static_cast<std::size_t>(n)] = cell.offset;
                index.sizes[static_cast<std::size_t>(n)] = static_cast<std::uint32_t>(cell.size);
            }
        }
    }
}

void TiledModelBuilder::buildNodes(const std::shared_ptr<Frame>& frame, const Box3& bounds,
                                   TiledModelIndex& index) const {
    if (!frame) {
        throw null_frame();
    }
    const auto chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const ChunkTransform t = chunk->frameBase()->transform();
    const CoordinateSystem crs = chunk->frameBase()->crs();
    // The coordinate system is handed over for a complete transform; otherwise a null pointer
    // leaves index.crs as the caller had it.
    buildNodes(t.matrix(), t.isComplete() ? &crs : nullptr, bounds, index);
}

// Call this after the last writeTile: nodes without a tile get the end of the tile data as their
// offset, which is final by then.
void TiledModelBuilder::saveIndex(TiledModelIndex& index, TiledModelWriter& writer) {
    for (std::size_t i = 0; i < index.sizes.size(); ++i) {
        if (index.sizes[i] == 0) {
            index.offsets[i] = writer.position();
        }
    }
    if (!writer.writeIndex(index)) {
        throw std::runtime_error("Can't save index");
    }
}

// Makes a model holding the metadata and the transform from the grid back to chunk coordinates.
// The pixel size is divided by chunkScale to undo the scaling into the grid's units, so chunkScale
// must not be zero. The tile file is not attached here.
std::shared_ptr<TiledModel> TiledModelBuilder::createTiledModel(
    double chunkScale, const TiledModelIndex& index) const {
    auto model = std::make_shared<TiledModel>();
    model->meta->setValue(kTiledMetaSourceData,
                          intToString(dataSourceCode(settings.sourceData, kTiledSourceCodes)));
    model->meta->setValue(kTiledMetaTileSize, intToString(settings.tileSize));
    model->meta->setValue(kTiledMetaLevelCount, uint64ToString(levels.size()));
    model->meta->setValue(kTiledMetaNodeCount, uint64ToString(index.nodes.size()));
    model->meta->setValue(kTiledMetaResolution, doubleToString(settings.pixelSize / chunkScale));
    model->setTransform(inverse(matrix));
    return model;
}

void TiledModelBuilder::saveTiledModel(TiledModel& model, const std::string& archivePath) {
    if (!model.save(archivePath)) {
        throw std::runtime_error("Can't save tiled model: " + archivePath);
    }
}

// --- State file ---

namespace {

// Appends the bare bytes of one value with no padding. Callers name T explicitly, because its
// width fixes the record's layout.
template <class T>
void put(std::string& out, T value) {
    char b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    out.append(b, sizeof(T));
}

}  // namespace

// Packs the whole state in memory and replaces the file in one go, so a refused grid or path
// leaves the old file alone. The order and widths must match readState: 40 bytes of settings and
// level count, 60 bytes a level, the block paths, then 176 bytes of matrix and extent. The levels'
// cells are not saved.
bool TiledModelBuilder::writeState(const std::string& path) const {
    constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
    if (levels.size() > kMax32 || blockPaths.size() > kMax32) {
        return false;
    }
    std::string bytes;
    put<std::int32_t>(bytes, dataSourceCode(settings.sourceData, kTiledSourceCodes));
    put<std::int32_t>(bytes, settings.lodType);
    put<std::int32_t>(bytes, settings.textureFormat);
    put<double>(bytes, settings.pixelSize);
    put<double>(bytes, settings.faceSize);
    put<std::int32_t>(bytes, settings.tileSize);
    put<std::uint32_t>(bytes, settings.buildLod ? 1 : 0);
    put<std::uint32_t>(bytes, static_cast<std::uint32_t>(levels.size()));
    for (const Level& l : levels) {
        // The record holds 32-bit cell counts: a larger grid is refused, never cut.
        if (l.nx > kMax32 || l.ny > kMax32 || l.nz > kMax32) {
            return false;
        }
        put<std::uint32_t>(bytes, static_cast<std::uint32_t>(l.nx));
        put<std::uint32_t>(bytes, static_cast<std::uint32_t>(l.ny));
        put<std::uint32_t>(bytes, static_cast<std::uint32_t>(l.nz));
        put<double>(bytes, l.resolution);
        put<std::int32_t>(bytes, l.denseLevel);
        put<std::int32_t>(bytes, l.index);
        put<double>(bytes, l.denseResolution);
        for (double s : l.cellSize) {
            put<double>(bytes, s);
        }
    }
    put<std::uint32_t>(bytes, static_cast<std::uint32_t>(blockPaths.size()));
    for (const auto& p : blockPaths) {
        // Stored relative to the state file, whose folder readState resolves them against, so the
        // job's folder can be moved as a whole.
        const std::string relative = utf8::relativePath(p, path, 0);
        if (relative.size() > kMax32) {
            return false;
        }
        put<std::uint32_t>(bytes, static_cast<std::uint32_t>(relative.size()));
        bytes += relative;
    }
    for (double m : matrix.m) {
        put<double>(bytes, m);
    }
    for (double e : extent) {
        put<double>(bytes, e);
    }
    return replaceFileWithBytes(path, bytes, nullptr, OutputUse::ProjectData);
}

namespace {

// Returns false so that a caller can set the reason and fail in one statement; a null reason is
// allowed.
bool stateFail(std::string* reason, const std::string& text) {
    if (reason != nullptr) {
        *reason = text;
    }
    return false;
}

}  // namespace

// Reads back what writeState wrote. On false the builder is unchanged, and the reason, if asked
// for, says what failed.
bool TiledModelBuilder::readState(const std::string& path, std::string* reason) {
    utf8::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        return stateFail(reason, "the state file cannot be opened");
    }
    std::uint64_t fileBytes = 0;
    if (!internal::streamBytes(in, fileBytes)) {
        return stateFail(reason, "the state file cannot be read");
    }
    std::uint8_t head[40];
    if (!internal::readBytes(in, head, sizeof head)) {
        return stateFail(reason, "the state file is cut short");
    }
    // Everything is read into a copy first: a file that fails part way leaves the builder as it
    // was, never with the settings of one job and the grid of another.
    TiledModelBuilder read;
    // Every code but the dense cloud's has always meant the model.
    read.settings.sourceData =
        internal::getLe<std::int32_t>(head) == 0 ? DataSource::DenseCloud : DataSource::Model;
    read.settings.lodType = internal::getLe<std::int32_t>(head + 4);
    read.settings.textureFormat = internal::getLe<std::int32_t>(head + 8);
    read.settings.pixelSize = internal::getLe<double>(head + 12);
    read.settings.faceSize = internal::getLe<double>(head + 20);
    read.settings.tileSize = internal::getLe<std::int32_t>(head + 28);
    read.settings.buildLod = internal::getLe<std::uint32_t>(head + 32) != 0;
    // Kept in 64 bits so that multiplying by the level size cannot wrap. The min in the check
    // below does the same for the subtraction when the file is shorter than the fixed part.
    const std::uint64_t levelCount = internal::getLe<std::uint32_t>(head + 36);
    // The levels and the fixed tail must fit in the file before anything is made for them.
    if (levelCount * kTiledStateLevelBytes >
        fileBytes - std::min(fileBytes, kTiledStateFixedBytes)) {
        return stateFail(reason, "the state file states more levels than it holds");
    }
    read.levels.resize(static_cast<std::size_t>(levelCount));
    for (Level& l : read.levels) {
        std::uint8_t r[kTiledStateLevelBytes];
        if (!internal::readBytes(in, r, sizeof r)) {
            return stateFail(reason, "the state file is cut short");
        }
        l.nx = internal::getLe<std::uint32_t>(r);
        l.ny = internal::getLe<std::uint32_t>(r + 4);
        l.nz = internal::getLe<std::uint32_t>(r + 8);
        l.resolution = internal::getLe<double>(r + 12);
        l.denseLevel = internal::getLe<std::int32_t>(r + 20);
        l.index = internal::getLe<std::int32_t>(r + 24);
        l.denseResolution = internal::getLe<double>(r + 28);
        for (int a = 0; a < 3; ++a) {
            // Three doubles starting at byte 36 end the 60-byte level record.
            l.cellSize[static_cast<std::size_t>(a)] = internal::getLe<double>(r + 36 + 8 * a);
        }
    }
    std::uint32_t pathCount = 0;
    if (!internal::readBytes(in, &pathCount, 4)) {
        return stateFail(reason, "the state file is cut short");
    }
    const std::string folder = directoryName(path);
    ConfinedFolder confined(folder.empty() ? "." : folder);  // resolved once for every block
    std::vector<std::string> paths;
    for (std::uint32_t i = 0; i < pathCount; ++i) {
        std::uint32_t length = 0;
        std::vector<char> text;
        if (!internal::readBytes(in, &length, 4) || !internal::readArray(in, length, text)) {
            return stateFail(reason, "the state file is cut short");
        }
        const std::string relative(text.begin(), text.end());
        // Block archives are work files the build deletes: one outside the job's folder would
        // let a crafted state file remove any file.
        const std::string absolute = confined.resolve(relative);
        if (absolute.empty()) {
            return stateFail(reason, "the block path \"" + relative + "\" leads out of " + folder);
        }
        paths.push_back(absolute);
    }
    std::uint8_t tail[176];
    if (!internal::readBytes(in, tail, sizeof tail)) {
        return stateFail(reason, "the state file is cut short");
    }
    // All reads have succeeded by this point and nothing below returns false.
    settings.sourceData = read.settings.sourceData;
    settings.lodType = read.settings.lodType;
    settings.textureFormat = read.settings.textureFormat;
    settings.pixelSize = read.settings.pixelSize;
    settings.faceSize = read.settings.faceSize;
    settings.tileSize = read.settings.tileSize;
    settings.buildLod = read.settings.buildLod;
    // The file carries no cells: levels kept keep theirs, new ones start without.
    levels.resize(read.levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // The cells are set aside because the assignment that follows replaces the whole level,
        // cells included.
        std::vector<TileLocation> cells = std::move(levels[i].cells);
        levels[i] = std::move(read.levels[i]);
        levels[i].cells = std::move(cells);
    }
    for (int i = 0; i < 16; ++i) {
        matrix.m[i] = internal::getLe<double>(tail + 8 * i);
    }
    for (int i = 0; i < 6; ++i) {
        // The extent follows the matrix's 16 doubles, hence byte 128 of the tail.
        extent[static_cast<std::size_t>(i)] = internal::getLe<double>(tail + 128 + 8 * i);
    }
    // Paths are added to those the builder already lists, whereas the levels, matrix and extent
    // are replaced.
    blockPaths.insert(blockPaths.end(), paths.begin(), paths.end());
    return true;
}

}  // namespace orb
