// The data files of the distributed tiled model job. Every reader takes the file's length first
// and checks each count and length against the bytes that remain before it allocates or seeks: a
// damaged or hostile file is refused, never allowed to make a huge allocation or read elsewhere.

#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "formats/mesh/tls_meshes.h"
#include "foundation/utf8_stream.h"
#include "network/jobs/group_file.h"
#include "network/jobs/job_build_tiled_model.h"

#include <limits>
#include <sstream>

namespace orb {

namespace {

// Writes the raw bytes in the host's byte order, so the width of T is the width of the field.
// Callers name std::uint64_t where they pass a size, to keep that field at 8 bytes.
template <class T>
void putValue(std::ostream& out, const T& value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

// An open data file with its length, read with checks against it.
struct DataFile {
    utf8::ifstream in;
    std::uint64_t length = 0;

    bool open(const std::string& path) {
        in.open(path, std::ios::binary);
        if (!in.is_open()) {
            return false;
        }
        const std::int64_t n = internal::streamLength(in);
        if (n < 0) {
            return false;
        }
        length = static_cast<std::uint64_t>(n);
        return true;
    }
    // tellg() gives -1 once the stream has failed, so a failed stream has 0 bytes left and fits()
    // then refuses every count but 0.
    std::uint64_t left() {
        const auto at = in.tellg();
        return at < 0 || static_cast<std::uint64_t>(at) > length
                   ? 0
                   : length - static_cast<std::uint64_t>(at);
    }
    // `count` records of `bytes` bytes each can still follow.
    bool fits(std::uint64_t count, std::uint64_t bytes) { return count <= left() / bytes; }
    template <class T>
    bool get(T& value) {
        return internal::readValue(in, value);
    }
    template <class T>
    bool getAll(std::vector<T>& out, std::uint64_t count) {
        // fits() divides instead of multiplying, so a huge count cannot wrap past it. Once it
        // holds, count * sizeof(T) is at most the bytes left, which bounds both the resize and the
        // read.
        if (!fits(count, sizeof(T))) {
            return false;
        }
        out.resize(static_cast<std::size_t>(count));
        // An empty vector may have a null data(), so nothing is read for a count of 0 and the
        // result is the state the stream already had.
        if (count != 0) {
            in.read(reinterpret_cast<char*>(out.data()),
                    static_cast<std::streamsize>(count * sizeof(T)));
        }
        return static_cast<bool>(in);
    }
};

// The sum of `lengths`, false when it overflows or exceeds `limit`.
bool sumWithin(const std::vector<std::uint64_t>& lengths, std::uint64_t limit,
               std::uint64_t& total) {
    total = 0;
    for (const std::uint64_t n : lengths) {
        // total never exceeds limit, so limit - total cannot wrap. With a limit of 10 and lengths
        // 6 and 5, the 5 is compared with 4 and refused before it is added.
        if (n > limit - total) {
            return false;
        }
        total += n;
    }
    return true;
}

bool readBoxes(DataFile& file, std::uint64_t& count, std::vector<Box3>& boxes,
               std::uint64_t expected) {
    // An expected count of 0 accepts whatever count the file states. A box is six doubles, 48
    // bytes; passing that check also keeps count * 6 below from wrapping. On success the stream
    // stands right behind the boxes, where the length table starts.
    if (!file.get(count) || (expected != 0 && count != expected) || !file.fits(count, 48)) {
        return false;
    }
    std::vector<double> values;
    if (!file.getAll(values, count * 6)) {
        return false;
    }
    boxes.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        for (int k = 0; k < 6; ++k) {
            boxes[i][k] = values[6 * i + k];
        }
    }
    return true;
}

}  // namespace

std::uint64_t TiledModelBlock::cellCount() const {
    // An empty or inverted range on one axis makes the whole block count as 0 cells, so only
    // positive differences reach the unsigned product. x 16 to 21, y 0 to 8, z 0 to 1 gives 5 * 8
    // * 1 = 40.
    if (x1 <= x0 || y1 <= y0 || z1 <= z0) {
        return 0;
    }
    return static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0) *
           static_cast<std::uint64_t>(z1 - z0);
}

bool JobBuildTiledModel::saveDownscaleGroups(const std::vector<std::set<int>>& groups,
                                             const std::string& path) {
    std::vector<std::vector<std::int32_t>> lists;
    lists.reserve(groups.size());
    for (const std::set<int>& group : groups) {
        // A std::set iterates in ascending order without duplicates, which is the order
        // loadCameraKeys insists on.
        lists.emplace_back(group.begin(), group.end());
    }
    return writeGroups(lists, path);
}

bool JobBuildTiledModel::loadCameraKeys(std::uint64_t group, std::set<int>& keys,
                                        const std::string& path) {
    std::vector<std::int32_t> list;
    if (!readGroup(group, list, path)) {
        return false;
    }
    // A group that cannot be read leaves keys untouched, but one that is out of order leaves the
    // keys accepted so far. The result counts only when true is returned.
    keys.clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The writer keeps keys ascending: anything else is not its file.
        if (i > 0 && list[i] <= list[i - 1]) {
            return false;
        }
        keys.insert(list[i]);
    }
    return true;
}

// The file is an 8-byte count and then seven 4-byte integers per block, so two blocks take 8 + 2 *
// 28 = 64 bytes. loadBlocks takes the fields by position, so both must change together.
bool JobBuildTiledModel::saveBlocks(const std::vector<TiledModelBlock>& blocks,
                                    const std::string& path) {
    return internal::writeFileReplacing(path, [&](std::ostream& out) {
        putValue<std::uint64_t>(out, blocks.size());
        for (const TiledModelBlock& b : blocks) {
            for (const std::int32_t v : {b.level, b.x0, b.y0, b.z0, b.x1, b.y1, b.z1}) {
                putValue(out, v);
            }
        }
        return out.good();
    });
}

bool JobBuildTiledModel::loadBlocks(std::vector<TiledModelBlock>& blocks, const std::string& path) {
    DataFile file;
    std::uint64_t count = 0;
    std::vector<std::int32_t> values;
    // Each test relies on the one before it: the count is read only from an open file, and fits()
    // bounds it before count * 7 is formed.
    if (!file.open(path) || !file.get(count) || !file.fits(count, 28) ||
        !file.getAll(values, count * 7)) {
        return false;
    }
    blocks.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::int32_t* v = values.data() + 7 * i;
        TiledModelBlock& b = blocks[i];
        b = {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
        // Equal bounds pass and give a block of 0 cells; the level is not checked. On a refusal
        // blocks already holds part of the file, so it is to be used only after true.
        if (b.x0 < 0 || b.y0 < 0 || b.z0 < 0 || b.x1 < b.x0 || b.y1 < b.y0 || b.z1 < b.z0) {
            return false;
        }
    }
    return true;
}

bool JobBuildTiledModel::loadBlock(std::uint64_t index, TiledModelBlock& block,
                                   const std::string& path) {
    std::vector<TiledModelBlock> blocks;
    // The whole file is read and checked, so a bad record anywhere refuses every index. block is
    // written only on success.
    if (!loadBlocks(blocks, path) || index >= blocks.size()) {
        return false;
    }
    block = blocks[static_cast<std::size_t>(index)];
    return true;
}

// The layout is the cell count, 48 bytes of bounds per cell, an 8-byte stream length per cell,
// then the mesh streams back to back.
bool JobBuildTiledModel::saveModelBlock(const std::vector<TiledModelCell>& cells,
                                        const std::string& path) {
    // Encoded first: a mesh that cannot be encoded leaves no file at all.
    std::vector<std::string> streams(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // A cell without a mesh keeps its empty string; the length 0 written for it is what tells
        // loadModelBlock to leave the mesh null.
        if (!cells[i].mesh) {
            continue;
        }
        MeshWriterTLS writer;
        writer.exportNormals = false;
        writer.exportColors = false;
        writer.exportTexture = true;
        writer.textureFormat = 0;  // coordinates only: the textures travel in tex<k>.dat
        std::ostringstream out(std::ios::out | std::ios::binary);
        if (!writer.writeStream(cells[i].mesh.get(), out, ProgressCallback())) {
            return false;
        }
        streams[i] = std::move(out).str();
    }
    return internal::writeFileReplacing(path, [&](std::ostream& out) {
        putValue<std::uint64_t>(out, cells.size());
        for (const TiledModelCell& cell : cells) {
            for (const double v : cell.bounds) {
                putValue(out, v);
            }
        }
        for (const std::string& s : streams) {
            putValue<std::uint64_t>(out, s.size());
        }
        // No offsets are stored: the streams must follow in cell order, because the loader finds
        // each one by adding up the lengths before it.
        for (const std::string& s : streams) {
            out.write(s.data(), static_cast<std::streamsize>(s.size()));
        }
        return out.good();
    });
}

bool JobBuildTiledModel::loadModelExtents(std::vector<Box3>& boxes, const std::string& path,
                                          std::uint64_t expectedCells) {
    DataFile file;
    std::uint64_t count = 0;
    // Only the boxes are read. The last test asks that a length table could still follow, without
    // looking at the lengths or the streams.
    return file.open(path) && readBoxes(file, count, boxes, expectedCells) && file.fits(count, 8);
}

// Every cell gets its bounds, but meshes are read only for the cells in `only`, or for all cells
// when it is empty.
bool JobBuildTiledModel::loadModelBlock(std::vector<TiledModelCell>& cells, const std::string& path,
                                        const std::set<std::uint64_t>& only,
                                        std::uint64_t expectedCells) {
    DataFile file;
    std::uint64_t count = 0;
    std::vector<Box3> boxes;
    std::vector<std::uint64_t> lengths;
    if (!file.open(path) || !readBoxes(file, count, boxes, expectedCells) ||
        !file.getAll(lengths, count)) {
        return false;
    }
    // The position right behind the length table, which is where cell 0's stream begins.
    const std::uint64_t streams = file.length - file.left();
    std::uint64_t total = 0;
    // The set is ordered, so testing its largest index against count covers all of them.
    if (!sumWithin(lengths, file.left(), total) || (!only.empty() && *only.rbegin() >= count)) {
        return false;
    }
    // Swapping in new cells drops meshes of an earlier load, which a resize would leave in the
    // cells that are not selected. Any refusal above this line leaves the caller's cells as they
    // were.
    std::vector<TiledModelCell>(static_cast<std::size_t>(count)).swap(cells);
    std::uint64_t at = streams;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        cells[i].bounds = boxes[i];
        const std::uint64_t n = lengths[i];
        if (n != 0 && (only.empty() || only.count(i) != 0)) {
            // Seeking for each mesh jumps the streams that were not selected and makes the start
            // independent of where the reader stopped in the previous one.
            file.in.seekg(static_cast<std::streamoff>(at));
            auto mesh = std::make_shared<MeshModel>();
            MeshReaderTLS reader;
            if (!file.in || !reader.readStream(mesh.get(), file.in, n, ProgressCallback())) {
                return false;
            }
            cells[i].mesh = std::move(mesh);
        }
        // Advances for skipped cells too. With streams starting at 200 and lengths 100, 0 and 50,
        // cell 2 is read at 300.
        at += n;
    }
    return true;
}

// The layout is the cell count, a 4-byte slot count per cell, an 8-byte length per slot over all
// cells, then the image bytes in the same order.
bool JobBuildTiledModel::saveTextureBlock(const std::vector<TiledModelCell>& cells,
                                          const std::string& path) {
    std::vector<std::uint32_t> counts(cells.size(), 0);
    std::vector<std::shared_ptr<Texture>> textures;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!cells[i].mesh) {
            continue;
        }
        const std::set<std::uint64_t> ids = cells[i].mesh->textureIds();
        // Ids are not stored but follow from the slot's place, so a cell needs its highest id + 1
        // slots. Ids 0 and 2 take three slots, with a null texture of length 0 for id 1.
        const std::uint64_t t = ids.empty() ? 0 : *ids.rbegin() + 1;
        if (t > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
        counts[i] = static_cast<std::uint32_t>(t);
        for (std::uint64_t j = 0; j < t; ++j) {
            textures.push_back(ids.count(j) != 0 ? cells[i].mesh->textureById(j) : nullptr);
        }
    }
    return internal::writeFileReplacing(path, [&](std::ostream& out) {
        putValue<std::uint64_t>(out, cells.size());
        for (const std::uint32_t c : counts) {
            putValue(out, c);
        }
        for (const auto& t : textures) {
            putValue<std::uint64_t>(out, t ? t->imageData.size() : 0);
        }
        for (const auto& t : textures) {
            if (t) {
                out.write(t->imageData.data(), static_cast<std::streamsize>(t->imageData.size()));
            }
        }
        return out.good();
    });
}

// The textures go into meshes the cells already hold, so the model block has to be loaded first
// and have the same number of cells.
bool JobBuildTiledModel::loadTextureBlock(std::vector<TiledModelCell>& cells,
                                          const std::string& path) {
    DataFile file;
    std::uint64_t count = 0;
    std::vector<std::uint32_t> counts;
    if (!file.open(path) || !file.get(count) || count != cells.size() ||
        !file.getAll(counts, count)) {
        return false;
    }
    // Each texture needs its 8-byte length: more than the bytes left hold cannot be real.
    const std::uint64_t room = file.left() / 8;
    std::uint64_t textures = 0;
    for (const std::uint32_t c : counts) {
        // textures stays at or below room, so the subtraction cannot wrap and the sum of the
        // counts cannot overflow.
        if (c > room - textures) {
            return false;
        }
        textures += c;
    }
    std::vector<std::uint64_t> lengths;
    std::uint64_t total = 0;
    if (!file.getAll(lengths, textures) || !sumWithin(lengths, file.left(), total)) {
        return false;
    }
    std::size_t k = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // j restarts at 0 in each cell because it is the texture id, while k runs on through the
        // shared length table. That table has exactly the sum of the counts as entries, so k stays
        // inside it.
        for (std::uint32_t j = 0; j < counts[i]; ++j, ++k) {
            // No bytes are stored for such a slot, so the id is left unset instead of receiving an
            // empty texture.
            if (lengths[k] == 0) {
                continue;
            }
            std::string bytes(static_cast<std::size_t>(lengths[k]), '\0');
            // The images are read one after another without seeking, so the bytes must be consumed
            // even for a cell without a mesh; otherwise the next image would start at the wrong
            // place.
            if (!file.in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
                return false;
            }
            if (cells[i].mesh) {
                cells[i].mesh->setTexture(j, Texture::fromData(bytes));
            }
        }
    }
    return true;
}

}  // namespace orb
