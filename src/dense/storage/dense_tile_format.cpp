/*
 * Encodes and decodes the node file: a header with field descriptors, one record per node, an
 * index, and a trailer that says where the index starts. Writing runs front to back in that order,
 * while reading starts at the trailer, goes to the index and only then to single records.
 * DenseOctree joins the two: open fills its index from the file, and readNode uses the offsets and
 * sizes held there to find a record. Values taken from a file are checked against its length
 * before they size an allocation or a seek, so the order of the checks matters. Node numbers in
 * the file are pre-order, and the tree's links are stored as one byte of child bits per node.
 */
#include "dense/storage/dense_tile_format.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>

#include "foundation/input_files.h"

namespace orb {

static_assert(std::endian::native == std::endian::little,
              "the node file codec copies little-endian fields as they lie in memory");

namespace {

// A point is ten bytes: three of position, three of normal, three of colour and one of class. A
// record stores them as ten planes, each holding one of these bytes for all its points.
constexpr int kPlaneCount = 10;
// Four characters with no terminating zero, so this must be compared by length and not as a C
// string.
constexpr char kNodeMagic[4] = {'N', 'O', 'D', 'E'};

// Copying through memcpy lets a field sit at any byte offset without an aligned pointer. Neither
// this nor get checks bounds, so the caller's buffer must hold sizeof(T) bytes from `at`.
template <class T>
void put(std::uint8_t* buffer, std::size_t at, T value) {
    std::memcpy(buffer + at, &value, sizeof(T));
}

template <class T>
T get(const std::uint8_t* buffer, std::size_t at) {
    T value;
    std::memcpy(&value, buffer + at, sizeof(T));
    return value;
}

// The common head of every chunk: tag, a zero word, the size field.
void putChunkHead(std::uint8_t* buffer, std::uint32_t tag, std::uint64_t size) {
    put<std::uint32_t>(buffer, 0, tag);
    put<std::uint32_t>(buffer, 4, 0);
    put<std::uint64_t>(buffer, 8, size);
}

// Checks the tag and the zero word but not the size field, because what size is right depends on
// the chunk. Callers with a rule for it compare it themselves.
bool hasChunkHead(const std::uint8_t* buffer, std::uint32_t tag) {
    return get<std::uint32_t>(buffer, 0) == tag && get<std::uint32_t>(buffer, 4) == 0;
}

// Takes exactly four characters in memory order, so the number equals the word that put and get
// move for the same four bytes in a file. The text must have at least four.
std::uint32_t tagValue(const char* text) {
    std::uint32_t value = 0;
    std::memcpy(&value, text, 4);
    return value;
}

bool writeBytes(std::ostream& out, const void* data, std::size_t size) {
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return out.good();
}

// A read that ends exactly at the end of the file still leaves the stream good, while one byte
// more sets the fail and end flags. Reading zero bytes succeeds on a good stream, which is how
// empty nodes and empty texts pass.
bool readBytes(std::istream& in, void* data, std::size_t size) {
    in.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
    return in.good() && static_cast<std::size_t>(in.gcount()) == size;
}

// The stream's length, the read position restored. Fails: false for a stream that cannot seek.
bool streamLength(std::istream& in, std::uint64_t& length) {
    // Returns false with `length` untouched when a position cannot be had. Callers can go on
    // reading afterwards from where they were.
    const std::streampos here = in.tellg();
    in.seekg(0, std::ios_base::end);
    const std::streampos end = in.tellg();
    in.seekg(here);
    if (!in.good() || here < 0 || end < 0) {
        return false;
    }
    length = static_cast<std::uint64_t>(end);
    return true;
}

// Reads the 16-byte head of a node record; its point count must be `expectedCount`.
bool readNodeHead(std::istream& in, std::uint64_t expectedCount) {
    std::uint8_t head[kOc3NodeHeadSize];
    if (!readBytes(in, head, sizeof(head))) {
        return false;
    }
    // The count in the head has to equal the one derived from the record's size in the index. A
    // wrong offset or a stale index is thus noticed before any point is used.
    return std::memcmp(head, kNodeMagic, 4) == 0 && get<std::uint32_t>(head, 4) == 0 &&
           get<std::uint32_t>(head, 12) == 0 && get<std::uint32_t>(head, 8) == expectedCount;
}

// The count is narrowed to 32 bits here, so callers compare it with kMaxNodePoints first.
void writeNodeHead(std::uint8_t* head, std::uint64_t count) {
    std::memcpy(head, kNodeMagic, 4);
    put<std::uint32_t>(head, 4, 0);
    put<std::uint32_t>(head, 8, static_cast<std::uint32_t>(count));
    put<std::uint32_t>(head, 12, 0);
}

// The arrays of the index, in pre-order of the table whatever its numbering.
struct PreorderArrays {
    std::vector<std::uint8_t> masks;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint32_t> sizes;
};

// Walks the links from node 0 with its own stack and emits one entry per node visited, so entry k
// of every filled array belongs to the same node. Nodes that cannot be reached from node 0 are
// left out, which writeOc3Index notices by comparing counts.
PreorderArrays preorderArrays(const DenseTree::Index& index) {
    PreorderArrays out;
    if (index.nodes.empty()) {
        return out;
    }
    // Either array may be absent from the table, and then its output stays empty. One that is
    // present must have an entry for each node, as it is indexed by node number.
    const bool withOffsets = !index.offsets.empty();
    const bool withSizes = !index.sizes.empty();
    std::vector<std::int32_t> stack{0};
    while (!stack.empty()) {
        const std::int32_t n = stack.back();
        stack.pop_back();
        const DenseTree::Node& node = index.nodes[static_cast<std::size_t>(n)];
        std::uint8_t mask = 0;
        // Children are pushed from slot 7 down to 0, so the lowest slot is on top and is visited
        // first. With children in slots 1 and 4 the mask is 0x12, slot 4 is pushed before slot 1,
        // and slot 1's whole subtree comes out before slot 4. buildOc3NodeTable relies on this
        // order.
        for (int s = 7; s >= 0; --s) {
            if (node.child[s] >= 0) {
                mask = static_cast<std::uint8_t>(mask | (1u << s));
                stack.push_back(node.child[s]);
            }
        }
        out.masks.push_back(mask);
        if (withOffsets) {
            out.offsets.push_back(index.offsets[static_cast<std::size_t>(n)]);
        }
        if (withSizes) {
            out.sizes.push_back(index.sizes[static_cast<std::size_t>(n)]);
        }
    }
    return out;
}

// Writes one index array, head and data. An empty array writes nothing at all, not even a head, so
// writeOc3Index must leave it out of its array count as well.
bool writeArray(std::ostream& out, const char* tag, std::uint32_t bits, const void* data,
                std::uint64_t count) {
    if (count == 0) {
        return out.good();
    }
    std::uint8_t head[kOc3ArrayHeaderSize] = {};
    // Five 64-bit offsets make 40 bytes of data, and the size field holds those 40 plus the head.
    // The words at 20 and 24 stay zero, as readIndexArray demands of the arrays it knows.
    const std::uint64_t bytes = count * (bits / 8);
    putChunkHead(head, kOc3ArrayTag, bytes + kOc3ArrayHeaderSize);
    put<std::uint32_t>(head, 16, tagValue(tag));
    put<std::uint32_t>(head, 28, bits);
    put<std::uint64_t>(head, 32, count);
    return writeBytes(out, head, sizeof(head)) && writeBytes(out, data, bytes);
}

// What the index arrays of a file hold, before they are checked against each other.
struct IndexArrays {
    std::vector<std::uint8_t> masks;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint32_t> sizes;
};

// Reads one index array at the current position; `end` bounds its data.
bool readIndexArray(std::istream& in, std::uint64_t end, IndexArrays& arrays) {
    // The stream must stand at the head of an array. On success it is left just after the data,
    // ready for the next array or the coordinate chunk.
    std::uint8_t head[kOc3ArrayHeaderSize];
    if (!readBytes(in, head, sizeof(head)) || !hasChunkHead(head, kOc3ArrayTag)) {
        return false;
    }
    const std::uint32_t tag = get<std::uint32_t>(head, 16);
    const std::uint32_t reserved = get<std::uint32_t>(head, 20);
    const std::uint32_t isSigned = get<std::uint32_t>(head, 24);
    const std::uint32_t bits = get<std::uint32_t>(head, 28);
    const std::uint64_t count = get<std::uint64_t>(head, 32);
    const std::uint64_t size = get<std::uint64_t>(head, 8);
    // Widths up to 64 bits and counts below 2^31 keep the product computed next under 2^34, so it
    // cannot overflow 64 bits.
    if (bits % 8 != 0 || bits > 64 ||
        count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return false;
    }
    const std::uint64_t bytes = count * (bits / 8);
    const auto here = static_cast<std::uint64_t>(in.tellg());
    // Testing bytes > end first keeps end - bytes from wrapping below zero. Since this comes
    // before any resize, a count larger than the file can hold is refused without allocating for
    // it.
    if (size != bytes + kOc3ArrayHeaderSize || bytes > end || here > end - bytes) {
        return false;
    }
    // Only arrays with a known tag have to match in width, sign and reserved word. If a tag occurs
    // twice, the later array replaces the earlier one.
    const auto readInto = [&](auto& vector, std::uint32_t wantBits) {
        if (reserved != 0 || isSigned != 0 || bits != wantBits) {
            return false;
        }
        vector.resize(count);
        return readBytes(in, vector.data(), bytes);
    };
    if (tag == tagValue("TREE")) {
        return readInto(arrays.masks, 8);
    }
    if (tag == tagValue("OFFS")) {
        return readInto(arrays.offsets, 64);
    }
    if (tag == tagValue("SIZE")) {
        return readInto(arrays.sizes, 32);
    }
    // An array with an unknown tag is stepped over and does not fail the index, so extra arrays do
    // not stop a file from being read.
    in.seekg(static_cast<std::streamoff>(bytes), std::ios_base::cur);
    return in.good();
}

// Every record lies between the header chunk and the index chunk, its length is that of a whole
// number of points, and no two records share a byte: a reader then never seeks or allocates
// beyond the file, and the points it reads are at most the file's bytes / 10 (nodes naming one
// record would multiply them).
bool recordsFit(const IndexArrays& arrays, std::uint64_t indexOffset) {
    // The masks decide how many nodes there are, and each needs one offset and one size. This also
    // catches a file that lacks one of the three arrays.
    const std::size_t n = arrays.masks.size();
    if (arrays.offsets.size() != n || arrays.sizes.size() != n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t count = 0;
        const std::uint64_t offset = arrays.offsets[i];
        // The offset is compared with indexOffset before the subtraction, which would otherwise
        // wrap for an offset beyond the index and let any size through.
        if (!oc3RecordPointCount(arrays.sizes[i], count) || offset < kOc3HeaderSize ||
            offset > indexOffset || arrays.sizes[i] > indexOffset - offset) {
            return false;
        }
    }
    // Records in file order: each must end where the next may begin (n log n; 4 bytes a node
    // beside the 13 the arrays already hold).
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) {
        order[i] = static_cast<std::uint32_t>(i);
    }
    // Two records with the same offset may sort either way, and both orders fail below, because a
    // record is never shorter than its head.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return arrays.offsets[a] < arrays.offsets[b];
    });
    for (std::size_t k = 1; k < n; ++k) {
        const std::uint32_t before = order[k - 1];
        // Comparing neighbours is enough once the records are sorted. A record at 1000 with 3
        // points is 16 + 30 = 46 bytes long, so the next may start at 1046 but not at 1045. Gaps
        // are accepted. The sum cannot overflow, as the first loop has kept it within indexOffset.
        if (arrays.offsets[before] + arrays.sizes[before] > arrays.offsets[order[k]]) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The order here is the order of the planes in a record and of the bytes in a DenseTree::Point,
// which writeOc3NodePoints copies by position. Changing one means changing all of them, and
// kPlaneCount too. Only the normals are signed.
const std::vector<Oc3Field>& oc3PointFields() {
    static const std::vector<Oc3Field> fields = {
        {"POSX", 0, 8}, {"POSY", 0, 8}, {"POSZ", 0, 8}, {"NRMX", 1, 8}, {"NRMY", 1, 8},
        {"NRMZ", 1, 8}, {"CLRR", 0, 8}, {"CLRG", 0, 8}, {"CLRB", 0, 8}, {"CLAS", 0, 8}};
    return fields;
}

// Turns a record's length into its point count: 16 bytes give 0 points, 46 give 3, and 47 is
// refused. The first test keeps the unsigned subtraction from wrapping. `count` is left alone when
// the size is refused.
bool oc3RecordPointCount(std::uint32_t size, std::uint64_t& count) {
    if (size < kOc3NodeHeadSize || (size - kOc3NodeHeadSize) % kPlaneCount != 0) {
        return false;
    }
    count = (size - kOc3NodeHeadSize) / kPlaneCount;
    return true;
}

// --- Writers ---

bool writeOc3Header(std::ostream& out) {
    return writeOc3Schema(out, oc3PointFields());
}

// Writes the header and then one descriptor for each field, in the order given. readOc3Header uses
// the stored number of fields to find where the descriptors end.
bool writeOc3Schema(std::ostream& out, const std::vector<Oc3Field>& fields) {
    std::uint8_t head[kOc3HeaderSize] = {};
    putChunkHead(head, kOc3HeaderTag, kOc3HeaderSize);
    put<std::uint32_t>(head, 16, static_cast<std::uint32_t>(fields.size()));
    if (!writeBytes(out, head, sizeof(head))) {
        return false;
    }
    for (const Oc3Field& field : fields) {
        // tagValue copies four bytes whatever the length, so a shorter tag must not reach it. The
        // header and any earlier descriptors are already written by then, so false means the
        // output is incomplete.
        if (field.tag.size() != 4) {
            return false;
        }
        std::uint8_t descriptor[kOc3FieldSize] = {};
        putChunkHead(descriptor, kOc3FieldTag, kOc3FieldSize);
        put<std::uint32_t>(descriptor, 16, tagValue(field.tag.c_str()));
        put<std::uint32_t>(descriptor, 24, field.isSigned);
        put<std::uint32_t>(descriptor, 28, field.bits);
        if (!writeBytes(out, descriptor, sizeof(descriptor))) {
            return false;
        }
    }
    return out.good();
}

// Writes a record from separate arrays, where positions, normals and colours hold three values per
// point and classes one. Arrays that do not match are refused before anything is written.
bool writeOc3NodeRecord(const std::vector<std::uint8_t>& positions,
                        const std::vector<std::int8_t>& normals,
                        const std::vector<std::uint8_t>& colours,
                        const std::vector<std::uint8_t>& classes, std::ostream& out) {
    // The division rounds down, so the test below also catches lengths that are not a multiple of
    // 3: 7 bytes give n = 2, and 3 * 2 is not 7.
    const std::uint64_t n = positions.size() / 3;
    if (positions.size() != 3 * n || normals.size() != 3 * n || colours.size() != 3 * n ||
        classes.size() != n || n > kMaxNodePoints) {
        return false;
    }
    std::uint8_t head[kOc3NodeHeadSize];
    writeNodeHead(head, n);
    if (!writeBytes(out, head, sizeof(head))) {
        return false;
    }
    std::vector<std::uint8_t> plane(n);
    // Splits x0 y0 z0 x1 y1 z1 into the planes x0 x1, y0 y1 and z0 z1. For normals the cast keeps
    // the bits, so -1 is stored as 255 and becomes -1 again in readOc3NodeRecord.
    const auto writeTriple = [&](const auto& array) {
        for (int c = 0; c < 3; ++c) {
            for (std::uint64_t i = 0; i < n; ++i) {
                plane[i] = static_cast<std::uint8_t>(array[3 * i + c]);
            }
            if (!writeBytes(out, plane.data(), n)) {
                return false;
            }
        }
        return true;
    };
    return writeTriple(positions) && writeTriple(normals) && writeTriple(colours) &&
           writeBytes(out, classes.data(), n);
}

// Writes the same record as writeOc3NodeRecord, but from interleaved points. `planes` is working
// memory owned by the caller, so writing many nodes in turn can reuse one allocation.
bool writeOc3NodePoints(const DenseTree::NodeData& node, std::ostream& out,
                        std::vector<std::uint8_t>& planes) {
    const std::uint64_t n = node.count;
    if (n > kMaxNodePoints || (n != 0 && node.points == nullptr)) {
        return false;
    }
    std::uint8_t head[kOc3NodeHeadSize];
    writeNodeHead(head, n);
    if (!writeBytes(out, head, sizeof(head))) {
        return false;
    }
    // A node without points is still a record, made of its head alone, so it has an offset and a
    // size like any other.
    if (n == 0) {
        return true;
    }
    planes.resize(n * kPlaneCount);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(node.points);
    for (int p = 0; p < kPlaneCount; ++p) {
        // Plane p starts at p * n, and byte p of point i goes to place i in it. With n = 3, the
        // class byte (p = 9) of point 1 moves from 10 + 9 = 19 to 27 + 1 = 28. readOc3NodePoints
        // runs the same loop the other way.
        std::uint8_t* plane = planes.data() + p * n;
        for (std::uint64_t i = 0; i < n; ++i) {
            plane[i] = bytes[i * kPlaneCount + p];
        }
    }
    return writeBytes(out, planes.data(), planes.size());
}

// Ends the file: index head, arrays, coordinate chunk and trailer, in this order. The node records
// must be written already, because their offsets and sizes are taken from the octree's index.
bool writeOc3Index(const DenseOctree& octree, std::ostream& out) {
    const std::streampos start = out.tellp();
    if (!out.good() || start < 0) {
        return false;
    }
    const DenseTree::Index& index = octree.index();
    const PreorderArrays arrays = preorderArrays(index);
    if (arrays.masks.size() != index.nodes.size()) {
        return false;  // a table whose links do not form one tree from node 0
    }
    // Counts only the arrays that writeArray will really write. The reader takes this many arrays
    // and expects the coordinate chunk right after them, so a wrong number would make it misread
    // what follows.
    const std::uint32_t arrayCount = (arrays.masks.empty() ? 0 : 1) +
                                     (arrays.offsets.empty() ? 0 : 1) +
                                     (arrays.sizes.empty() ? 0 : 1);
    std::uint8_t head[kOc3IndexSize] = {};
    putChunkHead(head, kOc3IndexTag, kOc3IndexSize);
    put<std::uint32_t>(head, 16, kOc3IndexVersion);
    put<std::uint32_t>(head, 20, arrayCount);
    put<std::int32_t>(head, 24, index.levels);
    // Each line fills three doubles, 24 bytes, so the four groups start at 64, 88, 112 and 136 and
    // end at 160. readOc3Index reads the same offsets.
    for (int a = 0; a < 3; ++a) {
        put<double>(head, 64 + 8 * a, index.rootOrigin[a]);
        put<double>(head, 88 + 8 * a, index.rootSize[a]);
        put<double>(head, 112 + 8 * a, index.bounds[a]);
        put<double>(head, 136 + 8 * a, index.bounds[3 + a]);
    }
    if (!writeBytes(out, head, sizeof(head)) ||
        !writeArray(out, "TREE", 8, arrays.masks.data(), arrays.masks.size()) ||
        !writeArray(out, "OFFS", 64, arrays.offsets.data(), arrays.offsets.size()) ||
        !writeArray(out, "SIZE", 32, arrays.sizes.data(), arrays.sizes.size()) ||
        !writeOc3CoordinateChunk(octree, out)) {
        return false;
    }
    return writeOc3Trailer(static_cast<std::uint64_t>(start), out);
}

// Writes the transform and the text of the coordinate system. An invalid system is stored as an
// empty text, which reads back as the local one.
bool writeOc3CoordinateChunk(const DenseOctree& octree, std::ostream& out) {
    const std::string text =
        octree.coordinateSystem().isValid() ? octree.coordinateSystem().wkt() : std::string();
    std::uint8_t head[kOc3CoordinateSize] = {};
    putChunkHead(head, kOc3CoordinateTag, kOc3CoordinateSize + text.size());
    put<std::uint32_t>(head, 16, static_cast<std::uint32_t>(text.size()));
    for (int i = 0; i < 16; ++i) {
        put<double>(head, 32 + 8 * i, octree.transform().m[i]);
    }
    return writeBytes(out, head, sizeof(head)) && writeBytes(out, text.data(), text.size());
}

// Must be called straight after the last byte of the index, since the index length is measured
// from the current position. With an index from 5000 and the stream at 5900, the trailer holds
// 5000 and 900.
bool writeOc3Trailer(std::uint64_t indexStart, std::ostream& out) {
    const std::streampos here = out.tellp();
    if (!out.good() || here < 0 || static_cast<std::uint64_t>(here) < indexStart) {
        return false;
    }
    std::uint8_t trailer[kOc3TrailerSize] = {};
    putChunkHead(trailer, kOc3TrailerTag, kOc3TrailerSize);
    put<std::uint64_t>(trailer, 16, indexStart);
    put<std::uint64_t>(trailer, 24, static_cast<std::uint64_t>(here) - indexStart);
    return writeBytes(out, trailer, sizeof(trailer));
}

// --- Readers ---

bool readOc3Header(std::istream& in) {
    // Leaves the stream just after the last descriptor. The number of descriptors comes from the
    // file, but a number too large ends at the first short read and allocates nothing.
    std::uint8_t head[kOc3HeaderSize];
    if (!readBytes(in, head, sizeof(head)) || !hasChunkHead(head, kOc3HeaderTag) ||
        get<std::uint64_t>(head, 8) != kOc3HeaderSize) {
        return false;
    }
    const std::uint32_t count = get<std::uint32_t>(head, 16);
    // The descriptors are passed over unread; each must be there in full.
    std::uint8_t descriptor[kOc3FieldSize];
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!readBytes(in, descriptor, sizeof(descriptor))) {
            return false;
        }
    }
    return true;
}

// Finds the trailer by its distance from the end of the stream, so nothing before it has to be
// read. Offset and length are handed back as stored, and the callers compare them with the file's
// length.
bool readOc3Trailer(std::istream& in, std::uint64_t& indexOffset, std::uint64_t& indexLength) {
    std::uint64_t length = 0;
    if (!streamLength(in, length) || length < kOc3TrailerSize) {
        return false;
    }
    in.seekg(static_cast<std::streamoff>(length - kOc3TrailerSize), std::ios_base::beg);
    std::uint8_t trailer[kOc3TrailerSize];
    if (!in.good() || !readBytes(in, trailer, sizeof(trailer)) ||
        get<std::uint32_t>(trailer, 0) != kOc3TrailerTag) {
        return false;
    }
    indexOffset = get<std::uint64_t>(trailer, 16);
    indexLength = get<std::uint64_t>(trailer, 24);
    return true;
}

bool readOc3CoordinateChunk(DenseOctree& octree, std::istream& in, std::uint64_t end) {
    std::uint8_t head[kOc3CoordinateSize];
    if (!readBytes(in, head, sizeof(head)) || !hasChunkHead(head, kOc3CoordinateTag)) {
        return false;
    }
    const std::uint32_t length = get<std::uint32_t>(head, 16);
    const auto here = static_cast<std::uint64_t>(in.tellg());
    // The text's length is held against the bytes left before `end` before a string of that size
    // is made.
    if (here > end || length > end - here) {
        return false;
    }
    CoordinateSystem crs;
    (void)crs.init("LOCAL");  // the built-in local system always reads
    if (length != 0) {
        std::string text(length, '\0');
        if (!readBytes(in, text.data(), length)) {
            return false;
        }
        // A text the reader does not know leaves what init leaves; the file stays readable.
        (void)crs.init(text);
    }
    Matrix4x4 transform;
    for (int i = 0; i < 16; ++i) {
        transform.m[i] = get<double>(head, 32 + 8 * i);
    }
    // The octree is changed only here, after the whole chunk has been read, so a failed read
    // leaves both its values as they were.
    octree.setTransform(transform);
    octree.setCoordinateSystem(crs);
    return true;
}

bool buildOc3NodeTable(const std::vector<std::uint8_t>& masks, DenseTree::Index& index) {
    const std::size_t n = masks.size();
    // The stack holds a node and its ancestors, so its height is the node's depth + 1: a tree
    // deeper than its level count is refused here, before any walk over it (a root alone is
    // accepted whatever the count, as a join of empty parts writes it).
    const std::size_t deepest = static_cast<std::size_t>(std::max(index.levels, 1));
    std::vector<DenseTree::Node> nodes(n);
    // A working copy of the masks in which a bit is cleared once its child has arrived. A node
    // with no bits left has its subtree's direct children complete and can leave the stack.
    std::vector<std::uint8_t> left = masks;
    std::vector<std::int32_t> stack;
    for (std::size_t k = 0; k < n; ++k) {
        const auto node = static_cast<std::int32_t>(k);
        // The first node is the root and has no parent to look for. With no masks at all the loop
        // does not run, and the result is an empty table that counts as valid.
        if (k == 0) {
            stack.push_back(node);
            continue;
        }
        // In pre-order the next node belongs to the nearest ancestor still waiting for a child, so
        // finished nodes are dropped until that one is on top.
        while (!stack.empty() && left[static_cast<std::size_t>(stack.back())] == 0) {
            stack.pop_back();
        }
        if (stack.empty()) {
            return false;  // a node no mask announced
        }
        const std::int32_t parent = stack.back();
        std::uint8_t& mask = left[static_cast<std::size_t>(parent)];
        // The mask is not zero here, because the loop above removed the nodes that had none left.
        // The lowest bit comes first, matching the order in preorderArrays: masks 0x12, 0, 0 put
        // node 1 in slot 1 and node 2 in slot 4 of the root.
        const int slot = std::countr_zero(static_cast<unsigned>(mask));
        nodes[static_cast<std::size_t>(parent)].child[slot] = node;
        nodes[k].parent = parent;
        mask = static_cast<std::uint8_t>(mask & ~(1u << slot));
        stack.push_back(node);
        // With two levels, the root and a child give a height of 2 and pass, while a grandchild
        // makes it 3 and is refused.
        if (stack.size() > deepest) {
            return false;  // deeper than the level count says
        }
    }
    while (!stack.empty() && left[static_cast<std::size_t>(stack.back())] == 0) {
        stack.pop_back();
    }
    if (!stack.empty()) {
        return false;  // a mask announces children that never came
    }
    index.nodes = std::move(nodes);
    return true;
}

// Reads from the back: the trailer gives the index's place, then head, arrays and coordinate chunk
// follow in turn. It moves the stream, so the caller must seek before reading records.
bool readOc3Index(DenseOctree& octree, std::istream& in) {
    std::uint64_t length = 0;
    std::uint64_t indexOffset = 0;
    std::uint64_t indexLength = 0;
    // The trailer is read before the subtraction on purpose: readOc3Trailer fails when the file is
    // shorter than a trailer, so length - kOc3TrailerSize cannot wrap.
    if (!streamLength(in, length) || !readOc3Trailer(in, indexOffset, indexLength) ||
        indexOffset > length - kOc3TrailerSize) {
        return false;
    }
    const std::uint64_t end = length - kOc3TrailerSize;  // nothing of the index lies past this
    in.seekg(static_cast<std::streamoff>(indexOffset), std::ios_base::beg);
    std::uint8_t head[kOc3IndexSize];
    if (!in.good() || !readBytes(in, head, sizeof(head)) || !hasChunkHead(head, kOc3IndexTag)) {
        return false;
    }
    DenseTree::Index index;
    index.levels = get<std::int32_t>(head, 24);
    // The level count must be in range before it reaches buildOc3NodeTable, which takes its depth
    // limit from it.
    if (index.levels < 0 || index.levels > DenseTree::kMaxDenseLevels) {
        return false;
    }
    for (int a = 0; a < 3; ++a) {
        index.rootOrigin[a] = get<double>(head, 64 + 8 * a);
        index.rootSize[a] = get<double>(head, 88 + 8 * a);
        index.bounds[a] = get<double>(head, 112 + 8 * a);
        index.bounds[3 + a] = get<double>(head, 136 + 8 * a);
    }
    const std::uint32_t arrayCount = get<std::uint32_t>(head, 20);
    IndexArrays arrays;
    // Each pass must read a full array head, so a huge count in the file stops at the first one
    // that is missing.
    for (std::uint32_t i = 0; i < arrayCount; ++i) {
        if (!readIndexArray(in, end, arrays)) {
            return false;
        }
    }
    // Transform and coordinate system go into a temporary octree first. The caller's octree is
    // touched only after every check has passed, so a bad file leaves its index and both of these
    // values unchanged.
    DenseOctree parsed;
    // The records are checked before the node table is made: it is the one allocation larger
    // than the arrays read, and the arrays then hold at least 13 file bytes per node.
    if (!readOc3CoordinateChunk(parsed, in, end) || !recordsFit(arrays, indexOffset) ||
        !buildOc3NodeTable(arrays.masks, index)) {
        return false;
    }
    // recordsFit has shown that both arrays are as long as the masks, so each node of the table
    // has its offset and size.
    index.offsets = std::move(arrays.offsets);
    index.sizes = std::move(arrays.sizes);
    octree.index() = std::move(index);
    octree.setTransform(parsed.transform());
    octree.setCoordinateSystem(parsed.coordinateSystem());
    return true;
}

// Reads a record into separate arrays, the reverse of writeOc3NodeRecord. The buffers are sized
// only after the head has confirmed the count. If a later plane is cut short, `out` is left partly
// filled, so its contents count only when the result is true.
bool readOc3NodeRecord(std::istream& in, DenseOctree::NodePoints& out,
                       std::uint64_t expectedCount) {
    if (!readNodeHead(in, expectedCount)) {
        return false;
    }
    const std::uint64_t n = expectedCount;
    out.positions.resize(3 * n);
    out.normals.resize(3 * n);
    out.colours.resize(3 * n);
    out.classes.resize(n);
    std::vector<std::uint8_t> plane(n);
    const auto readTriple = [&](auto& array) {
        for (int c = 0; c < 3; ++c) {
            if (!readBytes(in, plane.data(), n)) {
                return false;
            }
            for (std::uint64_t i = 0; i < n; ++i) {
                array[3 * i + c] =
                    static_cast<typename std::decay_t<decltype(array)>::value_type>(plane[i]);
            }
        }
        return true;
    };
    return readTriple(out.positions) && readTriple(out.normals) && readTriple(out.colours) &&
           readBytes(in, out.classes.data(), n);
}

// Reads a record into interleaved points, with `planes` as the caller's reusable working memory.
// All planes are fetched in one read and then spread over the points.
bool readOc3NodePoints(std::istream& in, DenseTree::NodeData& out,
                       std::vector<std::uint8_t>& planes, std::uint64_t expectedCount) {
    if (!readNodeHead(in, expectedCount)) {
        return false;
    }
    const std::uint64_t n = expectedCount;
    planes.resize(n * kPlaneCount);
    if (!readBytes(in, planes.data(), planes.size())) {
        return false;
    }
    out.storage.resize(n);
    auto* bytes = reinterpret_cast<std::uint8_t*>(out.storage.data());
    for (int p = 0; p < kPlaneCount; ++p) {
        const std::uint8_t* plane = planes.data() + p * n;
        for (std::uint64_t i = 0; i < n; ++i) {
            bytes[i * kPlaneCount + p] = plane[i];
        }
    }
    // Comes last, so that `out` takes up its storage only once every byte of it has been filled.
    out.adoptStorage();
    return true;
}

// --- DenseOctree ---

DenseOctree::DenseOctree() {
    (void)crs_.init("LOCAL");
}

bool DenseOctree::open(const std::string& path) {
    // The stream may still be open on another file or carry failure flags from an earlier read, so
    // both are reset before it is used again.
    stream_.close();
    stream_.clear();
    stream_.open(path, std::ios_base::in | std::ios_base::binary);
    if (!stream_.is_open() || !readOc3Header(stream_) || !readOc3Index(*this, stream_)) {
        return false;
    }
    // Remembered so that readNode can open the file again after close().
    path_ = path;
    return true;
}

// Gives up the file handle but keeps the index and the path, so the octree can still be asked for
// nodes. The next readNode opens the file again.
void DenseOctree::close() {
    if (stream_.is_open()) {
        stream_.close();
    }
}

// Reads one node by its number and adds the geometry needed to place its points. It moves the
// octree's one stream, so calls from several threads have to be kept apart by the caller.
bool DenseOctree::readNode(std::int32_t node, NodePoints& out) {
    // Offsets and sizes are checked apart from the nodes, because an index can have nodes but no
    // records, as preorderArrays also allows for.
    if (node < 0 || static_cast<std::size_t>(node) >= index_.nodes.size() ||
        static_cast<std::size_t>(node) >= index_.offsets.size() ||
        static_cast<std::size_t>(node) >= index_.sizes.size()) {
        return false;
    }
    if (!stream_.is_open()) {
        stream_.clear();
        stream_.open(path_, std::ios_base::in | std::ios_base::binary);
    }
    if (!stream_.good()) {
        return false;
    }
    const std::uint64_t offset = index_.offsets[static_cast<std::size_t>(node)];
    // Records read one after another in file order need no seek, since the stream already stands
    // at the next one. A seek can throw away what the stream has buffered.
    if (stream_.tellg() != static_cast<std::streamoff>(offset)) {
        stream_.seekg(static_cast<std::streamoff>(offset), std::ios_base::beg);
    }
    std::uint64_t count = 0;
    if (!stream_.good() ||
        !oc3RecordPointCount(index_.sizes[static_cast<std::size_t>(node)], count) ||
        !readOc3NodeRecord(stream_, out, count)) {
        return false;
    }
    // The points hold cell numbers and not coordinates. `origin` is the low corner of the node's
    // cube and `step` is its edge divided by the cells per axis, so a reader gets a position from
    // the origin plus a number of steps.
    const Box3 box = nodeBox(node);
    for (int a = 0; a < 3; ++a) {
        out.origin[a] = box[a];
        out.step[a] = (box[3 + a] - box[a]) / DenseTree::kCellsPerAxis;
    }
    return true;
}

// The order is the three minimums and then the three maximums, and readNode depends on it when it
// subtracts box[a] from box[3 + a].
Box3 DenseOctree::nodeBox(std::int32_t node) const {
    const DenseTree::NodeCursor cube = DenseTree::nodeCube(index_, node);
    return {cube.minimum[0], cube.minimum[1], cube.minimum[2],
            cube.maximum[0], cube.maximum[1], cube.maximum[2]};
}

// Returns an empty string when the file looks whole, and otherwise a reason worded to follow
// another sentence. It looks at the two ends of the file and does not decode the index or the
// records, so it costs little even for a large file.
std::string incompleteOc3File(const std::string& path) {
    utf8::ifstream in(path, std::ios::in | std::ios::binary);
    // errno is used at once, before another call can overwrite the cause of the failed open.
    if (!in.is_open()) {
        return lostKeptFileReason(path, errno);
    }
    std::uint64_t length = 0, indexOffset = 0, indexLength = 0;
    if (!streamLength(in, length) || !readOc3Header(in)) {
        return "it no longer begins as a node file";
    }
    // The index must fill the space up to the trailer exactly. An index at 5000 that is 900 bytes
    // long needs its trailer at 5900, so a file that lost its tail, or has bytes added at its end,
    // does not match.
    if (!readOc3Trailer(in, indexOffset, indexLength) || indexOffset < kOc3HeaderSize ||
        indexOffset > length || indexLength != length - kOc3TrailerSize - indexOffset) {
        return "it no longer ends in its index (" + std::to_string(length) +
               " bytes): another program cut it short";
    }
    return std::string();
}

}  // namespace orb
