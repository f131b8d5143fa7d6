/*
 * Stores the node tree of a tiled model with its per-node values as bytes and reads it back. In
 * every layout the tree is one child mask per node in pre-order: flatten() produces the masks by a
 * NodeWalk, and rebuildNodeLinks() turns them into links again, so that a node's id after reading
 * is its pre-order position. TiledModelIndex::write() appends a checksummed block and a trailer to
 * a tile file, and read() starts from that trailer at the end. The stand-alone stream carries mesh
 * counts instead of tile offsets and goes into zip entries, where readIndexEntry() falls back to
 * the older container layout. Readers fill the index as they go, so after a false return its
 * contents must not be used.
 */
#include "tiled/tiled_model_index.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <utility>

#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/log.h"
#include "tiled/internal/binary_io.h"

namespace orb {

using internal::getLe;
using internal::putLe;

namespace {

// The first two bytes separate the current layout from the old one, and the last two tell the
// parts of a layout apart. Both are compared, so a reader that has lost its position in the stream
// stops at the next part.
constexpr std::uint8_t kFileMagic[4] = {0x54, 0x4C, 0x01, 0x02};
constexpr std::uint8_t kIndexMagic[4] = {0x54, 0x4C, 0x03, 0x04};
constexpr std::uint8_t kChunkMagic[4] = {0x54, 0x4C, 0x05, 0x06};
constexpr std::uint8_t kCoordMagic[4] = {0x54, 0x4C, 0x07, 0x08};
constexpr std::uint8_t kTrailerMagic[4] = {0x54, 0x4C, 0x09, 0x0A};
constexpr std::uint8_t kOldHeaderMagic[4] = {0x4F, 0x43, 0x01, 0x02};
constexpr std::uint8_t kOldEntryMagic[4] = {0x4F, 0x43, 0x03, 0x04};
constexpr std::uint8_t kOldBlockMagic[4] = {0x4F, 0x43, 0x05, 0x06};

constexpr std::size_t kFileHeaderBytes = 16;
// Bit 0 of the index header's word at offset 36 (zero in files of split levels).
constexpr std::uint32_t kFlatLevelsFlag = 1;
// The index header's word at offset 40: the CRC-32 of the whole index block of a tiled model
// file, taken with this word 0. The format has no checksum of its own and other writers leave
// the word 0, which reads as none; the stand-alone stream leaves it 0 too (its zip entry carries
// a CRC-32 of its own).
constexpr std::size_t kIndexChecksumAt = 40;
// These sizes are part of the stored format. Writers start from a zeroed array of the full size,
// so bytes they do not set go out as 0, and the length field at offset 8 counts these header bytes
// too.
constexpr std::size_t kIndexHeaderBytes = 160;
constexpr std::size_t kChunkHeaderBytes = 56;
constexpr std::size_t kCoordHeaderBytes = 160;
constexpr std::size_t kTrailerBytes = 32;
constexpr std::size_t kOldHeaderBytes = 288;
constexpr std::size_t kOldEntryHeaderBytes = 48;
constexpr std::size_t kOldBlockHeaderBytes = 16;

// Taking the magic as a reference to an array of four lets the compiler reject a table of another
// size; `bytes` must have at least four readable bytes.
bool hasMagic(const std::uint8_t* bytes, const std::uint8_t (&magic)[4]) {
    return std::memcmp(bytes, magic, 4) == 0;
}

// The reason is optional: with a null pointer the caller learns of the failure from the return
// value alone.
void fail(std::string* reason, const std::string& text) {
    if (reason != nullptr) {
        *reason = text;
    }
}

// CRC-32 (zlib's) of `n` bytes continuing `crc`, in pieces that zlib's 32-bit length takes.
std::uint32_t blockChecksum(std::uint32_t crc, const char* data, std::size_t n) {
    uLong c = crc;
    while (n > 0) {
        // A length above 32 bits would be cut by the cast to zlib's type. For 2.5 GiB the pieces
        // are 1, 1 and 0.5 GiB, and because each call continues from the last value the result
        // equals that of one pass.
        const auto piece = static_cast<uInt>(std::min<std::size_t>(n, std::size_t{1} << 30));
        c = crc32(c, reinterpret_cast<const Bytef*>(data), piece);
        data += piece;
        n -= piece;
    }
    return static_cast<std::uint32_t>(c);
}

// Whether the index block of `length` bytes at `offset` of `in` has the checksum `stated`,
// read again in bounded pieces with the checksum word taken as 0.
bool indexBlockMatches(std::istream& in, std::uint64_t offset, std::uint64_t length,
                       std::uint32_t stated) {
    // A stream whose fail flag is still set from an earlier read would refuse to seek, so the
    // flags are dropped first.
    in.clear();
    if (!in.seekg(static_cast<std::streamoff>(offset), std::ios::beg)) {
        return false;
    }
    // The buffer is no larger than one piece however long the block is, and no larger than the
    // block when that is short.
    std::vector<char> piece(
        static_cast<std::size_t>(std::min<std::uint64_t>(length, internal::kArrayPieceBytes)));
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < length;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - done));
        if (!internal::readBytes(in, piece.data(), n)) {
            return false;
        }
        // The checksum was taken before it was put into the header, over a block whose checksum
        // word was still 0. The same word must be 0 here or no block would match; it lies in the
        // first piece only.
        if (done == 0) {
            std::memset(piece.data() + kIndexChecksumAt, 0, 4);  // n holds the whole header
        }
        crc = blockChecksum(crc, piece.data(), n);
        done += n;
    }
    return crc == stated;
}

bool finiteVector(const vector3<double>& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// What the node walk, the views and the exports compute with must be numbers: the root cube
// (of no negative size), the transform, and the bounds unless they are the empty box.
bool indexValuesAreNumbers(const TiledModelIndex& index, std::string* reason) {
    // The finite test has to come first because a NaN compares false with everything and would
    // pass the test for negative sizes. A size of 0 is allowed.
    if (!finiteVector(index.origin) || !finiteVector(index.size) || index.size.x < 0 ||
        index.size.y < 0 || index.size.z < 0) {
        fail(reason, "the root cube is not a finite box");
        return false;
    }
    for (const double m : index.transform.m) {
        if (!std::isfinite(m)) {
            fail(reason, "the transform is not finite");
            return false;
        }
    }
    const Box3& b = index.bounds;
    // The empty box means that there are no bounds, and it is what a new index starts with. It is
    // recognised by exact comparison and let through before the order of the corners is tested.
    const bool empty = b[0] == emptyBox()[0] && b[1] == emptyBox()[1] && b[2] == emptyBox()[2] &&
                       b[3] == emptyBox()[3] && b[4] == emptyBox()[4] && b[5] == emptyBox()[5];
    if (!empty) {
        for (int a = 0; a < 3; ++a) {
            // Entries 0 to 2 are the lower corner and 3 to 5 the upper one. Equal values pass, so
            // a model that is flat along an axis has valid bounds.
            if (!std::isfinite(b[a]) || !std::isfinite(b[a + 3]) || b[a] > b[a + 3]) {
                fail(reason, "the model bounds are not a finite box");
                return false;
            }
        }
    }
    return true;
}

// A tile record belongs to one node: records of two nodes must not share a byte.
bool recordsAreDisjoint(const std::vector<std::uint64_t>& offsets,
                        const std::vector<std::uint32_t>& sizes) {
    // Spans are half open, from the first byte to one past the last. The caller must already have
    // checked that the records lie inside the file and that there is an offset for each size,
    // because the sum here and the lookup are not tested again.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] != 0) {
            spans.emplace_back(offsets[i], offsets[i] + sizes[i]);
        }
    }
    // After sorting by start it is enough to compare neighbours. Records at 16 to 116 and 116 to
    // 200 only touch and pass; a second one starting at 115 would share a byte and fail.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second) {
            return false;
        }
    }
    return true;
}

struct MeshTag {
    int format;
    const char* tag;
};
// Only these formats have a tag. Other format numbers are written as tag 0, which matches no row
// here when it is read back.
constexpr MeshTag kMeshTags[] = {{1, "OBJ"}, {2, "3DS"}, {3, "WRL"},
                                 {4, "PLY"}, {5, "DAE"}, {11, "CTM"}};

// The tag is four characters read as a little-endian number: "PLY" with its zero is 50 4C 59 00
// and gives 0x00594C50. That is the number writeIndexHeader() stores, so the file shows the
// letters in order.
std::uint32_t meshTagOf(int format) {
    for (const auto& t : kMeshTags) {
        if (t.format == format) {
            // Three letters and the terminating zero.
            return internal::getLe<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(t.tag));
        }
    }
    return 0;
}

// `format` is left as it was when no row matches, so the caller can keep its earlier value.
bool meshFormatOfTag(std::uint32_t tag, int& format) {
    for (const auto& t : kMeshTags) {
        if (meshTagOf(t.format) == tag) {
            format = t.format;
            return true;
        }
    }
    return false;
}

// The child masks and per-node values of a tree walk, in pre-order. Fails: false when the records
// do not form one tree from node 0 (a child id out of range or a node reached twice), which would
// make the stored masks describe another tree than the records.
struct Flattened {
    // Bit j of a mask is set when the node has a child in slot j. Entry i of each list belongs to
    // the i-th node of the walk, and a list other than this one is empty when the index has no
    // such values.
    std::vector<std::uint8_t> masks;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> checksums;
};

// The values are looked up by node id but stored in walk order, so a tree whose ids are not in
// pre-order is renumbered. If the root has child 2 in slot 0 and child 1 in slot 1, the offsets go
// out in the order 0, 2, 1. An empty index succeeds with empty lists, and nodes that cannot be
// reached from node 0 do not appear in them.
bool flatten(const TiledModelIndex& index, Flattened& out) {
    const std::size_t n = index.nodes.size();
    if (n == 0) {
        return true;
    }
    if (n > kMaxTiledModelNodes) {
        return false;
    }
    std::vector<std::uint8_t> seen(n, 0);
    for (TiledModelIndex::NodeWalk walk(index); walk.node() >= 0; walk.advance()) {
        const auto id = static_cast<std::size_t>(walk.node());
        // Besides rejecting a node with two parents, this ends the walk when child links form a
        // loop, which would otherwise go round forever.
        if (seen[id] != 0) {
            return false;
        }
        seen[id] = 1;
        std::uint8_t mask = 0;
        for (int j = 0; j < 8; ++j) {
            const std::int32_t c = index.nodes[id].children[static_cast<std::size_t>(j)];
            if (c >= 0) {
                // The walk itself passes over such an id as if the slot were empty. Setting its
                // bit would then announce a child whose mask never follows, so the tree is refused
                // instead.
                if (static_cast<std::size_t>(c) >= n) {
                    return false;
                }
                // Children in slots 0 and 3 give 1 + 8 = 9.
                mask = static_cast<std::uint8_t>(mask | (1u << j));
            }
        }
        out.masks.push_back(mask);
        if (!index.offsets.empty()) {
            // A value list may be empty, but one that is present has to reach every node visited;
            // a missing entry would shift the values of the nodes after it.
            if (id >= index.offsets.size()) {
                return false;
            }
            out.offsets.push_back(index.offsets[id]);
        }
        if (!index.sizes.empty()) {
            if (id >= index.sizes.size()) {
                return false;
            }
            out.sizes.push_back(index.sizes[id]);
        }
        if (!index.meshCounts.empty()) {
            if (id >= index.meshCounts.size()) {
                return false;
            }
            out.counts.push_back(index.meshCounts[id]);
        }
        if (!index.checksums.empty()) {
            if (id >= index.checksums.size()) {
                return false;
            }
            out.checksums.push_back(index.checksums[id]);
        }
    }
    return true;
}

// Exactly four characters are copied, without a terminating zero, so the tag must have at least
// four.
void putTag(std::uint8_t* at, const char* tag) {
    std::memcpy(at, tag, 4);
}

void putVector(std::uint8_t* at, const vector3<double>& v) {
    putLe(at, v.x);
    putLe(at + 8, v.y);
    putLe(at + 16, v.z);
}

vector3<double> getVector(const std::uint8_t* at) {
    return {getLe<double>(at), getLe<double>(at + 8), getLe<double>(at + 16)};
}

// The 16 values go out in the order of the array, 8 bytes each, so the matrix takes 128 bytes of
// the header it is put into.
void putMatrix(std::uint8_t* at, const Matrix4x4& m) {
    for (int i = 0; i < 16; ++i) {
        putLe(at + 8 * i, m.m[i]);
    }
}

Matrix4x4 getMatrix(const std::uint8_t* at) {
    Matrix4x4 m;
    for (int i = 0; i < 16; ++i) {
        m.m[i] = getLe<double>(at + 8 * i);
    }
    return m;
}

void writeIndexHeader(const TiledModelIndex& index, std::uint32_t chunkCount, std::uint32_t tag,
                      std::ostream& out) {
    // The checksum word at offset 40 stays 0 here. TiledModelIndex::write() relies on that when it
    // takes the checksum and fills the word in afterwards.
    std::uint8_t h[kIndexHeaderBytes] = {};
    std::memcpy(h, kIndexMagic, 4);
    putLe<std::uint64_t>(h + 8, kIndexHeaderBytes);
    putLe<std::uint32_t>(h + 16, 1);
    putLe<std::uint32_t>(h + 20, chunkCount);
    putLe<std::uint32_t>(h + 24, index.levelCount);
    putLe<std::uint32_t>(h + 28, index.tileSize);
    putLe<std::uint32_t>(h + 32, tag);
    putLe<std::uint32_t>(h + 36, index.flatLevels ? kFlatLevelsFlag : 0);
    // Four vectors of 24 bytes at 64, 88, 112 and 136 end exactly at 160, the header's size, so
    // nothing can be added behind them.
    putVector(h + 64, index.origin);
    putVector(h + 88, index.size);
    putVector(h + 112, {index.bounds[0], index.bounds[1], index.bounds[2]});
    putVector(h + 136, {index.bounds[3], index.bounds[4], index.bounds[5]});
    out.write(reinterpret_cast<const char*>(h), sizeof h);
}

// Fills the header fields of the index; the chunk count and mesh tag come back.
bool readIndexHeader(TiledModelIndex& index, std::istream& in, std::uint32_t& chunkCount,
                     std::uint32_t& tag, std::string* reason) {
    std::uint8_t h[kIndexHeaderBytes];
    if (!internal::readBytes(in, h, sizeof h)) {
        fail(reason, "the index header is cut short");
        return false;
    }
    // The magic and the zero word after it are tested before a field is stored, so a stream of
    // another kind leaves the index unchanged. readIndexEntry() counts on this when it tries the
    // old layout next.
    if (!hasMagic(h, kIndexMagic) || getLe<std::uint32_t>(h + 4) != 0) {
        fail(reason, "the index header is not a tiled model index");
        return false;
    }
    chunkCount = getLe<std::uint32_t>(h + 20);
    index.levelCount = getLe<std::uint32_t>(h + 24);
    index.tileSize = getLe<std::uint32_t>(h + 28);
    tag = getLe<std::uint32_t>(h + 32);
    // Only bit 0 is looked at; other bits of the word do not affect reading.
    index.flatLevels = (getLe<std::uint32_t>(h + 36) & kFlatLevelsFlag) != 0;
    index.origin = getVector(h + 64);
    index.size = getVector(h + 88);
    const auto lo = getVector(h + 112);
    const auto hi = getVector(h + 136);
    index.bounds = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
    return true;
}

// The stated length covers header and elements: five 64-bit offsets give 56 + 5 x 8 = 96. The
// words at 20 and 24 stay 0, which readChunks() requires of the tags it knows.
template <class T>
void writeChunk(const char* tag, const std::vector<T>& values, std::ostream& out) {
    std::uint8_t h[kChunkHeaderBytes] = {};
    std::memcpy(h, kChunkMagic, 4);
    putLe<std::uint64_t>(h + 8, kChunkHeaderBytes + values.size() * sizeof(T));
    putTag(h + 16, tag);
    putLe<std::uint32_t>(h + 28, static_cast<std::uint32_t>(sizeof(T) * 8));
    putLe<std::uint64_t>(h + 32, values.size());
    out.write(reinterpret_cast<const char*>(h), sizeof h);
    internal::writeArray(out, values);
}

// The arrays the chunks of an index block may carry.
struct ChunkArrays {
    std::vector<std::uint8_t> tree;
    std::vector<std::uint64_t> offs;
    std::vector<std::uint32_t> size;
    std::vector<std::uint32_t> cnts;
    std::vector<std::uint32_t> crcs;
    // The flags tell a chunk that is present but has no elements from one that is absent, which
    // the array alone cannot show.
    bool hasOffs = false;
    bool hasSize = false;
    bool hasCrcs = false;
};

// Reads `count` chunks, checking each header; unknown tags are skipped by their length.
bool readChunks(std::istream& in, std::uint32_t count, ChunkArrays& arrays, std::string* reason) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t h[kChunkHeaderBytes];
        if (!internal::readBytes(in, h, sizeof h)) {
            fail(reason, "a chunk of the index is cut short");
            return false;
        }
        if (!hasMagic(h, kChunkMagic) || getLe<std::uint32_t>(h + 4) != 0) {
            fail(reason, "a chunk of the index has a wrong header");
            return false;
        }
        const auto length = getLe<std::uint64_t>(h + 8);
        const auto bits = getLe<std::uint32_t>(h + 28);
        const auto elements = getLe<std::uint64_t>(h + 32);
        // A width below 8 bits gives 0 bytes, which the division below must not meet. Such a chunk
        // can then only state the bare 56 bytes of its header.
        const std::uint64_t elementBytes = bits / 8;
        // 56 + count x bytes, without wrapping around.
        if (elementBytes != 0 &&
            elements >
                (std::numeric_limits<std::uint64_t>::max() - kChunkHeaderBytes) / elementBytes) {
            fail(reason, "a chunk of the index states an impossible length");
            return false;
        }
        // With the overflow ruled out, this product is exact. Five elements of 64 bits must state
        // 96 bytes, and any other length would put the next chunk header in the wrong place.
        if (length != kChunkHeaderBytes + elements * elementBytes) {
            fail(reason, "a chunk's length does not match its element count");
            return false;
        }
        // The length 4 is given because a tag has no terminating zero in the stream.
        const std::string tag(reinterpret_cast<const char*>(h + 16), 4);
        std::uint32_t wanted = 0;
        if (tag == "TREE") {
            wanted = 8;
        } else if (tag == "OFFS") {
            wanted = 64;
        } else if (tag == "SIZE" || tag == "CNTS" || tag == "CRCS") {
            wanted = 32;
        }
        // Skipping unknown tags lets an index with further kinds of chunk be read. The subtraction
        // cannot wrap, as the length was just found to be at least 56.
        if (wanted == 0) {
            if (!internal::skipBytes(in, length - kChunkHeaderBytes)) {
                fail(reason, "a chunk of the index is cut short");
                return false;
            }
            continue;
        }
        if (getLe<std::uint32_t>(h + 20) != 0 || getLe<std::uint32_t>(h + 24) != 0 ||
            bits != wanted) {
            fail(reason, "the " + tag + " chunk has a wrong element size");
            return false;
        }
        // The count is bounded before an array is read, so a damaged number is turned away without
        // reading that far.
        if (elements > kMaxTiledModelNodes) {
            fail(reason, "the " + tag + " chunk states more nodes than an index can hold");
            return false;
        }
        bool ok = false;
        if (tag == "TREE") {
            ok = internal::readArray(in, elements, arrays.tree);
        } else if (tag == "OFFS") {
            ok = internal::readArray(in, elements, arrays.offs);
            arrays.hasOffs = true;
        } else if (tag == "SIZE") {
            ok = internal::readArray(in, elements, arrays.size);
            arrays.hasSize = true;
        } else if (tag == "CRCS") {
            ok = internal::readArray(in, elements, arrays.crcs);
            arrays.hasCrcs = true;
        } else {
            // Only CNTS can arrive here, because tags without a wanted width have already left
            // this round of the loop.
            ok = internal::readArray(in, elements, arrays.cnts);
        }
        if (!ok) {
            fail(reason, "the " + tag + " chunk is cut short");
            return false;
        }
    }
    return true;
}

}  // namespace

// --- Node walk ---

TiledModelIndex::NodeWalk::NodeWalk(const TiledModelIndex& index) : index_(index) {
    // Without nodes the walk stays at its members' initial values. The root sits in no slot; its
    // slot number 0 is a filler that is not used for a search, since the stack is empty while the
    // walk is at the root.
    if (!index.nodes.empty()) {
        node_ = 0;
        cube_ = index.rootCube();
        childIndex_ = 0;
    }
}

// An id outside the node list counts as no child, so the walk does not index past the nodes.
std::int32_t TiledModelIndex::NodeWalk::childAt(std::int32_t node, int slot) const {
    const std::int32_t c =
        index_.nodes[static_cast<std::size_t>(node)].children[static_cast<std::size_t>(slot)];
    return c >= 0 && static_cast<std::size_t>(c) < index_.nodes.size() ? c : -1;
}

namespace {

// Bit a of the slot selects the upper half on axis a. In a cube from 0 to 4, slot 3 has bits 0 and
// 1 set and gives x and y from 2 to 4 and z from 0 to 2. With flat levels only x and y are halved,
// and z stays 0 to 4.
Box3 childCube(const Box3& parent, int slot, bool flatLevels) {
    Box3 c = parent;
    for (int a = 0; a < (flatLevels ? 2 : 3); ++a) {
        const double mid = (parent[a] + parent[a + 3]) / 2;
        if ((slot >> a) & 1) {
            c[a] = mid;
        } else {
            c[a + 3] = mid;
        }
    }
    return c;
}

}  // namespace

// Steps to the first child if there is one, otherwise to the next sibling of the node or of its
// nearest ancestor that has one. With 1 and 4 under node 0 and 2 and 3 under node 1, the order is
// 0, 1, 2, 3, 4.
void TiledModelIndex::NodeWalk::advance() {
    if (node_ < 0) {
        return;
    }
    for (int j = 0; j < 8; ++j) {
        const std::int32_t c = childAt(node_, j);
        if (c >= 0) {
            // The node is saved with its own cube and slot before these are overwritten. The cube
            // is needed for its later children, and the slot for continuing the search one level
            // up.
            stack_.push_back({node_, cube_, childIndex_});
            cube_ = childCube(cube_, j, index_.flatLevels);
            node_ = c;
            childIndex_ = j;
            // The path holds one char per level below the root, with the raw slot value 0 to 7 and
            // not a digit character.
            path_.push_back(static_cast<char>(j));
            return;
        }
    }
    while (!stack_.empty()) {
        const State& parent = stack_.back();
        // The search begins one slot after the current node's, since lower slots of the same
        // parent were already visited.
        for (int j = childIndex_ + 1; j < 8; ++j) {
            const std::int32_t c = childAt(parent.node, j);
            if (c >= 0) {
                cube_ = childCube(parent.cube, j, index_.flatLevels);
                node_ = c;
                childIndex_ = j;
                // A sibling has the same parent, so only the last step of the path changes and the
                // stack keeps its height.
                path_.back() = static_cast<char>(j);
                return;
            }
        }
        // The parent becomes the node whose siblings are searched next. Its slot is copied before
        // the pop, because `parent` refers to the element that the pop removes.
        childIndex_ = parent.childIndex;
        stack_.pop_back();
        path_.pop_back();
    }
    // The negative node marks the end for loops over the walk, and a further call returns at once.
    node_ = -1;
    childIndex_ = -1;
}

// --- Index ---

TiledModelIndex::TiledModelIndex()
    : bounds(emptyBox()), crs("LOCAL"), transform(Matrix4x4::identity()) {}

Box3 TiledModelIndex::rootCube() const {
    return {origin.x, origin.y, origin.z, origin.x + size.x, origin.y + size.y, origin.z + size.z};
}

// Reverses flatten() and uses up the masks: a bit is cleared when its child is found, and all are
// 0 on success. For {9, 3, 0, 0, 0}, node 1 takes slot 0 of node 0, nodes 2 and 3 take slots 0 and
// 1 of node 1, and node 4 takes slot 3 of node 0. Callers that need the masks later must copy them
// first.
bool rebuildNodeLinks(TiledModelIndex& index, std::vector<std::uint8_t>& masks) {
    index.nodes.assign(masks.size(), TiledModelIndex::Node{});
    if (masks.empty()) {
        return true;
    }
    if (masks.size() > kMaxTiledModelNodes) {
        return false;
    }
    std::vector<std::int32_t> stack{0};
    for (std::size_t c = 1; c < masks.size(); ++c) {
        // A node whose mask is 0 has received its children or never had any. Dropping it makes the
        // next node belong to the nearest ancestor that still waits for a child.
        while (!stack.empty() && masks[static_cast<std::size_t>(stack.back())] == 0) {
            stack.pop_back();
        }
        // No ancestor waits for a child, so there are more nodes than the masks announce.
        if (stack.empty()) {
            return false;
        }
        const std::int32_t p = stack.back();
        std::uint8_t& mask = masks[static_cast<std::size_t>(p)];
        // The lowest set bit comes first because the walk visits slots in rising order. The
        // builtin has no defined result for 0, which the loop above rules out.
        const int j = __builtin_ctz(mask);
        const auto child = static_cast<std::int32_t>(c);
        index.nodes[static_cast<std::size_t>(p)].children[static_cast<std::size_t>(j)] = child;
        index.nodes[c].parent = p;
        mask = static_cast<std::uint8_t>(mask & ~(1u << j));
        stack.push_back(child);
    }
    // Whatever remains after the last node must be complete. For {3, 0} the root announces two
    // children and only one follows, so bit 1 stays set and the result is false.
    while (!stack.empty() && masks[static_cast<std::size_t>(stack.back())] == 0) {
        stack.pop_back();
    }
    return stack.empty();
}

bool writeTiledModelFileHeader(std::ostream& out) {
    std::uint8_t h[kFileHeaderBytes] = {};
    std::memcpy(h, kFileMagic, 4);
    putLe<std::uint64_t>(h + 8, kFileHeaderBytes);
    out.write(reinterpret_cast<const char*>(h), sizeof h);
    return out.good();
}

// Reads from the current position, so the stream must stand at the start of the file. The magic,
// the zero word and the length 16 must all match.
bool checkTiledModelFileHeader(std::istream& in) {
    std::uint8_t h[kFileHeaderBytes];
    return internal::readBytes(in, h, sizeof h) && hasMagic(h, kFileMagic) &&
           getLe<std::uint32_t>(h + 4) == 0 && getLe<std::uint64_t>(h + 8) == kFileHeaderBytes;
}

bool writeCoordinateBlock(const TiledModelIndex& index, std::ostream& out) {
    // An invalid system is stored as an empty text, and a block with length 0 is read back as the
    // local system.
    const std::string text = index.crs.isValid() ? index.crs.wkt() : std::string();
    // The text length has a field of only 32 bits, and a longer text would be stored with a cut
    // number.
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    std::uint8_t h[kCoordHeaderBytes] = {};
    std::memcpy(h, kCoordMagic, 4);
    putLe<std::uint64_t>(h + 8, kCoordHeaderBytes + text.size());
    putLe<std::uint32_t>(h + 16, static_cast<std::uint32_t>(text.size()));
    // The matrix takes the 128 bytes from offset 32 to the header's end at 160, where the text
    // follows directly.
    putMatrix(h + 32, index.transform);
    out.write(reinterpret_cast<const char*>(h), sizeof h);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return out.good();
}

bool readCoordinateBlock(TiledModelIndex& index, std::istream& in, std::string* reason) {
    std::uint8_t h[kCoordHeaderBytes];
    if (!internal::readBytes(in, h, sizeof h)) {
        fail(reason, "the coordinate block is cut short");
        return false;
    }
    if (!hasMagic(h, kCoordMagic) || getLe<std::uint32_t>(h + 4) != 0) {
        fail(reason, "the coordinate block has a wrong header");
        return false;
    }
    // The system is built in a local object and stored only after the text has been read, so a
    // block that is cut short leaves the index's system and transform as they were.
    CoordinateSystem crs("LOCAL");
    const auto length = getLe<std::uint32_t>(h + 16);
    if (length != 0) {
        std::vector<char> text;
        if (!internal::readArray(in, length, text)) {
            fail(reason, "the coordinate system text is cut short");
            return false;
        }
        // A text this system cannot read leaves the local system: the tiles are still usable.
        (void)crs.init(std::string(text.begin(), text.end()));
    }
    index.crs = std::move(crs);
    index.transform = getMatrix(h + 32);
    return true;
}

// Has to be called when the stream stands right behind the index block, because the block's length
// is the current position less `indexOffset`. The position is taken before the trailer itself is
// written.
bool writeIndexTrailer(std::uint64_t indexOffset, std::ostream& out) {
    const auto end = out.tellp();
    std::uint8_t t[kTrailerBytes] = {};
    std::memcpy(t, kTrailerMagic, 4);
    putLe<std::uint64_t>(t + 8, kTrailerBytes);
    putLe<std::uint64_t>(t + 16, indexOffset);
    // Without a known position, or with one in front of the block, the length is stored as 0; the
    // unsigned difference would otherwise be a huge number.
    const std::uint64_t length = end >= 0 && static_cast<std::uint64_t>(end) >= indexOffset
                                     ? static_cast<std::uint64_t>(end) - indexOffset
                                     : 0;
    putLe<std::uint64_t>(t + 24, length);
    out.write(reinterpret_cast<const char*>(t), sizeof t);
    return out.good();
}

bool readIndexTrailer(std::istream& in, std::uint64_t& indexOffset, std::uint64_t& indexLength) {
    std::uint8_t t[kTrailerBytes];
    // An end-of-file or failure left by earlier reading is dropped so that the seek can work. The
    // trailer is found from the end alone, which needs a seekable stream with nothing after the
    // trailer.
    in.clear();
    if (!in.seekg(-static_cast<std::streamoff>(kTrailerBytes), std::ios::end) ||
        !internal::readBytes(in, t, sizeof t) || !hasMagic(t, kTrailerMagic)) {
        return false;
    }
    indexOffset = getLe<std::uint64_t>(t + 16);
    indexLength = getLe<std::uint64_t>(t + 24);
    return true;
}

bool TiledModelIndex::write(std::ostream& out) const {
    // The current position becomes the block's offset in the trailer, so a stream that cannot tell
    // it is refused. read() seeks to that offset from the start of its stream, so the output has
    // to begin where the file begins.
    const auto start = out.tellp();
    if (start < 0) {
        return false;
    }
    Flattened flat;
    // The tree is checked before a byte goes out, so an index that is not one tree leaves the
    // stream as it was.
    if (!flatten(*this, flat)) {
        return false;
    }
    // The count has to follow the same conditions as the chunks written below. The reader takes
    // exactly this many and expects the coordinate block next. Mesh counts are not stored in this
    // form.
    const std::uint32_t chunks = (flat.masks.empty() ? 0 : 1) + (flat.offsets.empty() ? 0 : 1) +
                                 (flat.sizes.empty() ? 0 : 1) + (flat.checksums.empty() ? 0 : 1);
    // The block is made whole first: its checksum goes into its own header.
    std::ostringstream block;
    writeIndexHeader(*this, chunks, 0, block);
    if (!flat.masks.empty()) {
        writeChunk("TREE", flat.masks, block);
    }
    if (!flat.offsets.empty()) {
        writeChunk("OFFS", flat.offsets, block);
    }
    if (!flat.sizes.empty()) {
        writeChunk("SIZE", flat.sizes, block);
    }
    if (!flat.checksums.empty()) {
        writeChunk("CRCS", flat.checksums, block);
    }
    if (!writeCoordinateBlock(*this, block)) {
        return false;
    }
    std::string bytes = std::move(block).str();
    const std::uint32_t checksum = blockChecksum(0, bytes.data(), bytes.size());
    // The word is filled in only after the sum was taken over the block with 0 there. A sum that
    // happens to be 0 reads as no checksum.
    putLe<std::uint32_t>(reinterpret_cast<std::uint8_t*>(bytes.data()) + kIndexChecksumAt,
                         checksum);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return writeIndexTrailer(static_cast<std::uint64_t>(start), out);
}

bool TiledModelIndex::read(std::istream& in, std::string* reason) {
    std::uint64_t indexOffset = 0;
    std::uint64_t indexLength = 0;
    if (!readIndexTrailer(in, indexOffset, indexLength)) {
        fail(reason, "the file has no index trailer");
        return false;
    }
    in.seekg(0, std::ios::end);
    // Reading the trailer has succeeded, so the file has at least 32 bytes and taking the
    // trailer's size off the end cannot wrap. The block may start no earlier than the end of the
    // 16-byte file header.
    const auto end = in.tellg();
    if (end < 0 || indexOffset < kFileHeaderBytes ||
        indexOffset > static_cast<std::uint64_t>(end) - kTrailerBytes) {
        fail(reason, "the trailer names an index block outside the file");
        return false;
    }
    if (!in.seekg(static_cast<std::streamoff>(indexOffset), std::ios::beg)) {
        fail(reason, "the index block cannot be reached");
        return false;
    }
    std::uint32_t chunkCount = 0;
    std::uint32_t tag = 0;
    if (!readIndexHeader(*this, in, chunkCount, tag, reason)) {
        return false;
    }
    ChunkArrays arrays;
    // The coordinate block has no offset of its own and is simply what comes after the last chunk,
    // so the chunks must be read first and to their full count.
    if (!readChunks(in, chunkCount, arrays, reason) || !readCoordinateBlock(*this, in, reason)) {
        return false;
    }
    // The trailer follows the index block: a block that ends elsewhere has a damaged length.
    const auto blockEnd = in.tellg();
    const std::uint64_t trailerAt = static_cast<std::uint64_t>(end) - kTrailerBytes;
    if (blockEnd < 0 || static_cast<std::uint64_t>(blockEnd) != trailerAt) {
        fail(reason, "the index block does not end at the trailer");
        return false;
    }
    std::uint8_t stated[4];
    // The header reader does not hand out the checksum word, so it is fetched again from the
    // block's offset plus 40.
    in.seekg(static_cast<std::streamoff>(indexOffset + kIndexChecksumAt), std::ios::beg);
    if (!internal::readBytes(in, stated, 4)) {
        fail(reason, "the index block cannot be reached");
        return false;
    }
    const auto checksum = getLe<std::uint32_t>(stated);
    // The sum covers the block up to the trailer but not the trailer. The value 0 means that the
    // file states none, and the comparison is left out.
    if (checksum != 0 && !indexBlockMatches(in, indexOffset, trailerAt - indexOffset, checksum)) {
        fail(reason, "the index block does not match its checksum");
        return false;
    }
    // A block without a checksum has had its numbers tested by nothing so far, so the values are
    // looked at in either case.
    if (!indexValuesAreNumbers(*this, reason)) {
        return false;
    }
    const std::size_t n = arrays.tree.size();
    // Offsets and sizes must come together and match the node count: five nodes need five of each.
    // An index with neither is accepted and has a tree alone.
    if ((arrays.hasOffs && arrays.offs.size() != n) ||
        (arrays.hasSize && arrays.size.size() != n) || arrays.hasOffs != arrays.hasSize) {
        fail(reason, "the tile offsets and sizes do not give one entry per node");
        return false;
    }
    if (arrays.hasCrcs && (arrays.crcs.size() != n || !arrays.hasSize)) {
        fail(reason, "the tile checksums do not give one entry per tile");
        return false;
    }
    // A tile record lies between the file header and the index block.
    for (std::size_t i = 0; i < arrays.size.size(); ++i) {
        // The room left is found by subtraction, since offset plus size could wrap around for a
        // damaged offset. With the index at 1000, a record at 900 may have 100 bytes but not 101.
        // A size of 0 means no record, and its offset is not tested.
        if (arrays.size[i] != 0 &&
            (arrays.offs[i] < kFileHeaderBytes || arrays.offs[i] > indexOffset ||
             arrays.size[i] > indexOffset - arrays.offs[i])) {
            fail(reason, "a tile record lies outside the tile area of the file");
            return false;
        }
    }
    if (!recordsAreDisjoint(arrays.offs, arrays.size)) {
        fail(reason, "two tile records overlap");
        return false;
    }
    // The tree comes last because rebuilding clears the masks. Afterwards a node's id is its place
    // in the masks, so the arrays can be taken over without reordering.
    if (!rebuildNodeLinks(*this, arrays.tree)) {
        fail(reason, "the node masks do not describe one tree");
        return false;
    }
    offsets = std::move(arrays.offs);
    sizes = std::move(arrays.size);
    checksums = std::move(arrays.crcs);
    return true;
}

// The same CRC-32 as for the index block, started at 0 over the whole record. A record without
// bytes gives 0.
std::uint32_t tileRecordChecksum(const std::string& record) {
    return blockChecksum(0, record.data(), record.size());
}

// Writes strictly forward and never asks for the position, so it suits an output that cannot seek.
// There is no trailer, and tile offsets and sizes are left out, as they only mean something inside
// a tile file.
bool writeIndexStream(const TiledModelIndex& index, std::ostream& out) {
    Flattened flat;
    if (!flatten(index, flat)) {
        return false;
    }
    const std::uint32_t chunks = (flat.masks.empty() ? 0 : 1) + (flat.counts.empty() ? 0 : 1);
    writeIndexHeader(index, chunks, meshTagOf(index.meshFormat), out);
    if (!flat.masks.empty()) {
        writeChunk("TREE", flat.masks, out);
    }
    if (!flat.counts.empty()) {
        writeChunk("CNTS", flat.counts, out);
    }
    return writeCoordinateBlock(index, out);
}

bool readIndexStream(TiledModelIndex& index, std::istream& in, std::string* reason) {
    std::uint32_t chunkCount = 0;
    std::uint32_t tag = 0;
    if (!readIndexHeader(index, in, chunkCount, tag, reason)) {
        return false;
    }
    int format = 0;
    // An unknown tag, or the 0 of a format without one, leaves the mesh format the index already
    // had.
    if (meshFormatOfTag(tag, format)) {
        index.meshFormat = format;
    }
    ChunkArrays arrays;
    if (!readChunks(in, chunkCount, arrays, reason) || !readCoordinateBlock(index, in, reason)) {
        return false;
    }
    // Missing or empty counts are accepted; otherwise there must be one per node. They are
    // compared before the masks are used up, though only their number matters here.
    if (!arrays.cnts.empty() && arrays.cnts.size() != arrays.tree.size()) {
        fail(reason, "the mesh counts do not give one entry per node");
        return false;
    }
    if (!rebuildNodeLinks(index, arrays.tree)) {
        fail(reason, "the node masks do not describe one tree");
        return false;
    }
    index.meshCounts = std::move(arrays.cnts);
    return true;
}

// --- Old container ---

namespace {

struct OldEntry {
    const char* name;
    std::uint32_t bits;
};
// The position in this table is the link between the parts: `present` uses the same order, and so
// do the data blocks, which carry no name of their own.
constexpr OldEntry kOldEntries[] = {
    {"nodes/branch", 8}, {"nodes/offset", 64}, {"nodes/size", 32}, {"nodes/count", 32}};

void writeOldBlock(const void* data, std::uint64_t bytes, std::ostream& out) {
    std::uint8_t h[kOldBlockHeaderBytes] = {};
    std::memcpy(h, kOldBlockMagic, 4);
    // The length includes the 16 header bytes, so five 64-bit offsets are stated as 56.
    putLe<std::uint64_t>(h + 8, kOldBlockHeaderBytes + bytes);
    out.write(reinterpret_cast<const char*>(h), sizeof h);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

}  // namespace

// Writes the header and the coordinate text, then the entry headers with their names, and only
// then the data blocks in the same order. The tree entry is always announced; offsets, sizes and
// counts only when the index has them.
bool writeOldIndexStream(const TiledModelIndex& index, std::ostream& out) {
    Flattened flat;
    if (!flatten(index, flat)) {
        return false;
    }
    const std::string text = index.crs.isValid() ? index.crs.wkt() : std::string();
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    const bool present[4] = {true, !flat.offsets.empty(), !flat.sizes.empty(),
                             !flat.counts.empty()};
    std::uint32_t entries = 0;
    for (bool p : present) {
        entries += p ? 1 : 0;
    }
    std::uint8_t h[kOldHeaderBytes] = {};
    std::memcpy(h, kOldHeaderMagic, 4);
    putLe<std::uint64_t>(h + 8, kOldHeaderBytes + text.size());
    putLe<std::uint32_t>(h + 16, entries);
    putLe<std::uint32_t>(h + 20, index.levelCount);
    putLe<std::uint32_t>(h + 24, index.tileSize);
    putLe<std::uint32_t>(h + 28, static_cast<std::uint32_t>(text.size()));
    putVector(h + 64, index.origin);
    putVector(h + 88, index.size);
    putVector(h + 112, {index.bounds[0], index.bounds[1], index.bounds[2]});
    putVector(h + 136, {index.bounds[3], index.bounds[4], index.bounds[5]});
    // The matrix fills the header from 160 to 288, its last byte, and the text follows.
    putMatrix(h + 160, index.transform);
    out.write(reinterpret_cast<const char*>(h), sizeof h);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    for (int e = 0; e < 4; ++e) {
        if (!present[e]) {
            continue;
        }
        const std::string name = kOldEntries[e].name;
        std::uint8_t eh[kOldEntryHeaderBytes] = {};
        std::memcpy(eh, kOldEntryMagic, 4);
        // For "nodes/branch" the entry states 48 + 12 = 60 bytes, and the name length is stored on
        // its own as well.
        putLe<std::uint64_t>(eh + 8, kOldEntryHeaderBytes + name.size());
        putLe<std::uint32_t>(eh + 20, kOldEntries[e].bits);
        putLe<std::uint64_t>(eh + 24, name.size());
        out.write(reinterpret_cast<const char*>(eh), sizeof eh);
        out.write(name.data(), static_cast<std::streamsize>(name.size()));
    }
    // Blocks hold the elements little-endian; the host is (the build targets x86-64).
    static_assert(std::endian::native == std::endian::little);
    // A block must follow for each entry announced above, under the same conditions, or the reader
    // would pair a name with another entry's data.
    writeOldBlock(flat.masks.data(), flat.masks.size(), out);
    if (present[1]) {
        writeOldBlock(flat.offsets.data(), flat.offsets.size() * 8, out);
    }
    if (present[2]) {
        writeOldBlock(flat.sizes.data(), flat.sizes.size() * 4, out);
    }
    if (present[3]) {
        writeOldBlock(flat.counts.data(), flat.counts.size() * 4, out);
    }
    return out.good();
}

bool readOldIndexStream(TiledModelIndex& index, std::istream& in, std::string* reason) {
    if (!in.good()) {
        fail(reason, "the stream has already failed");
        return false;
    }
    std::uint8_t h[kOldHeaderBytes];
    if (!internal::readBytes(in, h, sizeof h)) {
        fail(reason, "the old index header is cut short");
        return false;
    }
    if (!hasMagic(h, kOldHeaderMagic) || getLe<std::uint32_t>(h + 4) != 0) {
        fail(reason, "the stream is not an old tiled model index");
        return false;
    }
    const auto entryCount = getLe<std::uint32_t>(h + 16);
    const auto textLength = getLe<std::uint32_t>(h + 28);
    if (textLength != 0) {
        std::vector<char> text;
        if (!internal::readArray(in, textLength, text)) {
            fail(reason, "the coordinate system text is cut short");
            return false;
        }
        // Unlike readCoordinateBlock(), this reader fails on a text that cannot be understood.
        // With a length of 0 the index keeps the system it had.
        CoordinateSystem crs;
        if (!crs.init(std::string(text.begin(), text.end()))) {
            fail(reason, "the coordinate system cannot be read");
            return false;
        }
        index.crs = std::move(crs);
    }
    index.levelCount = getLe<std::uint32_t>(h + 20);
    index.tileSize = getLe<std::uint32_t>(h + 24);
    index.origin = getVector(h + 64);
    index.size = getVector(h + 88);
    const auto lo = getVector(h + 112);
    const auto hi = getVector(h + 136);
    index.bounds = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
    index.transform = getMatrix(h + 160);

    // Entry names, one per entry header; each header costs 48 bytes of the stream, so the list
    // grows only as far as the stream holds headers.
    std::vector<std::string> names;
    for (std::uint32_t e = 0; e < entryCount; ++e) {
        std::uint8_t eh[kOldEntryHeaderBytes];
        if (!internal::readBytes(in, eh, sizeof eh) || !hasMagic(eh, kOldEntryMagic)) {
            fail(reason, "an entry header of the old index is damaged or cut short");
            return false;
        }
        const auto nameLength = getLe<std::uint64_t>(eh + 24);
        std::vector<char> name;
        if (!internal::readArray(in, nameLength, name)) {
            fail(reason, "an entry name of the old index is cut short");
            return false;
        }
        names.emplace_back(name.begin(), name.end());
    }
    ChunkArrays arrays;
    bool hasBranch = false;
    bool hasCount = false;
    // The n-th block belongs to the n-th name, so blocks of unknown names must still be passed
    // over to stay in step.
    for (const auto& name : names) {
        std::uint8_t bh[kOldBlockHeaderBytes];
        if (!internal::readBytes(in, bh, sizeof bh) || !hasMagic(bh, kOldBlockMagic) ||
            getLe<std::uint32_t>(bh + 4) != 0) {
            fail(reason, "a data block of the old index is damaged or cut short");
            return false;
        }
        const auto length = getLe<std::uint64_t>(bh + 8);
        // A length that does not even cover the block's own header would wrap around in the
        // subtraction below.
        if (length < kOldBlockHeaderBytes) {
            fail(reason, "a data block of the old index states a wrong length");
            return false;
        }
        const std::uint64_t bytes = length - kOldBlockHeaderBytes;
        bool ok = true;
        if (name == "nodes/branch") {
            ok = bytes <= kMaxTiledModelNodes && internal::readArray(in, bytes, arrays.tree);
            hasBranch = true;
        } else if (name == "nodes/offset") {
            // The bytes left over after the last whole element are skipped so that the next block
            // header is found: 44 bytes give five offsets and 4 bytes to skip. The element count
            // is bounded before anything is read.
            ok = bytes / 8 <= kMaxTiledModelNodes &&
                 internal::readArray(in, bytes / 8, arrays.offs) &&
                 internal::skipBytes(in, bytes % 8);
            arrays.hasOffs = true;
        } else if (name == "nodes/size") {
            ok = bytes / 4 <= kMaxTiledModelNodes &&
                 internal::readArray(in, bytes / 4, arrays.size) &&
                 internal::skipBytes(in, bytes % 4);
            arrays.hasSize = true;
        } else if (name == "nodes/count") {
            ok = bytes / 4 <= kMaxTiledModelNodes &&
                 internal::readArray(in, bytes / 4, arrays.cnts) &&
                 internal::skipBytes(in, bytes % 4);
            hasCount = true;
        } else {
            ok = internal::skipBytes(in, bytes);
        }
        if (!ok) {
            fail(reason, "the block \"" + name + "\" of the old index is damaged or cut short");
            return false;
        }
    }
    // An entry for the tree without any masks counts as missing too, so this layout cannot give an
    // empty index, whereas the current one can.
    if (!hasBranch || arrays.tree.empty()) {
        fail(reason, "the old index has no node tree");
        return false;
    }
    const std::size_t n = arrays.tree.size();
    // Each kind of value is optional by itself here, but one that is present must have as many
    // elements as there are masks.
    if ((arrays.hasOffs && arrays.offs.size() != n) ||
        (arrays.hasSize && arrays.size.size() != n) || (hasCount && arrays.cnts.size() != n)) {
        fail(reason, "the node values do not give one entry per node");
        return false;
    }
    if (!rebuildNodeLinks(index, arrays.tree)) {
        fail(reason, "the node masks do not describe one tree");
        return false;
    }
    index.offsets = std::move(arrays.offs);
    index.sizes = std::move(arrays.size);
    index.meshCounts = std::move(arrays.cnts);
    return true;
}

// --- Zip entries ---

bool writeIndexEntry(const TiledModelIndex& index, ZipWriter& zip, const std::string& name) {
    zip.beginEntry(name, false);
    // The zip writer is used as the output stream, so its state after opening the entry is tested
    // before the index is written into it.
    return zip.good() && writeIndexStream(index, zip);
}

bool readIndexEntry(TiledModelIndex& index, ZipReader& zip, const std::string& name,
                    std::string* reason) {
    // The entry is opened first on its own so that a missing name gets its own reason instead of
    // one about a header cut short.
    if (!zip.openEntry(name).good()) {
        fail(reason, "the archive has no entry " + name);
        return false;
    }
    if (readIndexStream(index, zip, reason)) {
        return true;
    }
    // The first attempt has consumed part of the entry, so it is opened again to start from its
    // first byte. When both readers fail, the reason is the old reader's, which replaces that of
    // the first attempt.
    if (!zip.openEntry(name).good() || !readOldIndexStream(index, zip, reason)) {
        return false;
    }
    logOut() << "warning: old index format" << std::endl;
    return true;
}

}  // namespace orb
