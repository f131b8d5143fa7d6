#pragma once

// The dense node file ("dense_cloud.oc3"): its codec and DenseOctree, one node file opened by
// path and read node by node as separate arrays.
//
// Layout (every integer little-endian, offsets absolute): the header chunk at 0 with its field
// descriptors (bytes 0 to 511 for the ten point fields), the node records in any order ("NODE",
// 0, point count, 0, then ten planes of n bytes: byte i of every point in plane i), the index
// chunk with its TREE (8-bit child masks), OFFS (64-bit record offsets) and SIZE (32-bit record
// lengths) arrays, all in node pre-order, the coordinate chunk (transform and WKT text) and the
// 32-byte trailer that holds the index chunk's offset. A file is complete only once its trailer
// is written: readers find the index through it.
//
// What a reader refuses, so that damaged or crafted files cannot steer it: any chunk whose tag,
// reserved word or size field is wrong; an index array whose length runs past the file; a TREE
// whose masks announce more or fewer children than there are nodes; OFFS or SIZE arrays whose
// element count differs from the node count, a record that does not lie between the header and
// the index chunk, a record length that is not 16 + 10 n, or two records that share a byte
// (nodes naming one record would multiply its points); a level count outside
// [0, DenseTree::kMaxDenseLevels], or a tree deeper than its level count (a node at depth
// levels or more; a root alone is accepted whatever the count); a coordinate text longer than
// the file; a node record whose head disagrees with its recorded length. Nothing is allocated
// beyond what the file's length justifies.
//
// Bounds that follow for every reader: a tree that opens is at most kMaxDenseLevels deep, so a
// node's cube or depth costs at most that many parent steps and every walk over it is linear in
// its node count; the points read are at most the file's bytes / 10. Opening costs O(n log n)
// in the node count n (at most the file's bytes / 13) for the order of the records; a crafted
// file of a few megabytes is refused or read in well under a second (the hostile-file tests run
// it in a child capped to 64 MiB more address space and 20 s).
//
// Fails: every function reports by its result (false), never by an exception or a message; the
// callers own the messages. After a failed read the outputs are unspecified and are discarded.
// Threads: the functions keep no state; a DenseOctree or a stream is used by one thread at a time.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "dense/storage/dense_tree.h"
#include "foundation/matrix.h"
#include "foundation/utf8_stream.h"

namespace orb {

// Chunk tags as 32-bit little-endian values.
inline constexpr std::uint32_t kOc3HeaderTag = 0x0201434F;
inline constexpr std::uint32_t kOc3FieldTag = 0x0403434F;
inline constexpr std::uint32_t kOc3IndexTag = 0x0605434F;
inline constexpr std::uint32_t kOc3ArrayTag = 0x0807434F;
inline constexpr std::uint32_t kOc3CoordinateTag = 0x0A09434F;
inline constexpr std::uint32_t kOc3TrailerTag = 0x0C0B434F;
inline constexpr std::uint64_t kOc3HeaderSize = 32;
inline constexpr std::uint64_t kOc3FieldSize = 48;
inline constexpr std::uint64_t kOc3IndexSize = 160;
inline constexpr std::uint64_t kOc3ArrayHeaderSize = 56;
inline constexpr std::uint64_t kOc3CoordinateSize = 160;
inline constexpr std::uint64_t kOc3TrailerSize = 32;
inline constexpr std::uint64_t kOc3NodeHeadSize = 16;
inline constexpr std::uint32_t kOc3IndexVersion = 1;
// Most points one record can hold (16 + 10 n must fit the 32-bit SIZE element).
inline constexpr std::uint64_t kMaxNodePoints = 429496727;

// One point field of the header: four-character tag, signedness (1 signed), bits per value.
struct Oc3Field {
    std::string tag;
    std::uint32_t isSigned = 0;
    std::uint32_t bits = 8;
};

// The ten point fields, in plane order: POSX POSY POSZ NRMX NRMY NRMZ CLRR CLRG CLRB CLAS.
const std::vector<Oc3Field>& oc3PointFields();

// One node file opened by path; nodes are read as separate arrays (the joiner's view).
// Owns: its file stream (closed on destruction).
// Threads: one thread at a time.
class DenseOctree {
  public:
    // One node read as separate arrays.
    struct NodePoints {
        std::vector<std::uint8_t> positions;  // 3 per point
        std::vector<std::int8_t> normals;     // 3 per point
        std::vector<std::uint8_t> colours;    // 3 per point
        std::vector<std::uint8_t> classes;    // 1 per point
        double origin[3] = {0, 0, 0};         // minimum corner of the node's cube
        double step[3] = {0, 0, 0};           // side of the node's cube / 256
    };

    // Empty index, identity transform, local coordinate system, no path, stream closed.
    DenseOctree();

    // Opens the file for binary input and reads its header and index; keeps the path and leaves
    // the stream open. Fails: false when the file cannot be opened or any check fails.
    [[nodiscard]] bool open(const std::string& path);
    // Closes the stream (kept: index, path); readNode opens it again by path.
    void close();
    // Reads one node as arrays, opening the file again when closed, seeking only when the
    // stream is elsewhere. Fails: false for a node outside the table, a failed stream or a bad
    // record.
    [[nodiscard]] bool readNode(std::int32_t node, NodePoints& out);
    // The cube of a node (minimum then maximum corner); the root cube for a negative number.
    Box3 nodeBox(std::int32_t node) const;
    void setTransform(const Matrix4x4& transform) { transform_ = transform; }
    void setCoordinateSystem(const CoordinateSystem& crs) { crs_ = crs; }

    DenseTree::Index& index() { return index_; }
    const DenseTree::Index& index() const { return index_; }
    const Matrix4x4& transform() const { return transform_; }
    const CoordinateSystem& coordinateSystem() const { return crs_; }
    const std::string& path() const { return path_; }

  private:
    DenseTree::Index index_;
    Matrix4x4 transform_ = Matrix4x4::identity();
    CoordinateSystem crs_;
    std::string path_;
    utf8::ifstream stream_;
};

// --- Writers: true when the stream is still good afterwards. ---
// The header chunk with the ten point fields.
[[nodiscard]] bool writeOc3Header(std::ostream& out);
// A header chunk for any list of fields (tags of four characters).
[[nodiscard]] bool writeOc3Schema(std::ostream& out, const std::vector<Oc3Field>& fields);
// One node record from separate arrays; the point count is positions.size() / 3, and the other
// arrays must hold as many points. Fails: false also for arrays of unequal counts.
[[nodiscard]] bool writeOc3NodeRecord(const std::vector<std::uint8_t>& positions,
                                      const std::vector<std::int8_t>& normals,
                                      const std::vector<std::uint8_t>& colours,
                                      const std::vector<std::uint8_t>& classes, std::ostream& out);
// One node record from the interleaved points of a node; `planes` is the caller's reused buffer.
[[nodiscard]] bool writeOc3NodePoints(const DenseTree::NodeData& node, std::ostream& out,
                                      std::vector<std::uint8_t>& planes);
// At the current position: the index chunk with its arrays (in pre-order, whatever the table's
// numbering), the coordinate chunk and the trailer, from the octree's index, transform and
// coordinate system.
[[nodiscard]] bool writeOc3Index(const DenseOctree& octree, std::ostream& out);
[[nodiscard]] bool writeOc3CoordinateChunk(const DenseOctree& octree, std::ostream& out);
[[nodiscard]] bool writeOc3Trailer(std::uint64_t indexStart, std::ostream& out);

// --- Readers: true when every check passes and the stream is good. ---
// The header chunk at the current position, passing over its field descriptors.
[[nodiscard]] bool readOc3Header(std::istream& in);
// Trailer, index chunk, arrays and coordinate chunk; on success replaces the octree's index,
// transform and coordinate system.
[[nodiscard]] bool readOc3Index(DenseOctree& octree, std::istream& in);
// Seeks to 32 bytes before the end and reads the index chunk's offset and length.
[[nodiscard]] bool readOc3Trailer(std::istream& in, std::uint64_t& indexOffset,
                                  std::uint64_t& indexLength);
// The coordinate chunk at the current position; its text may not run past `end`.
[[nodiscard]] bool readOc3CoordinateChunk(DenseOctree& octree, std::istream& in, std::uint64_t end);
// Rebuilds the node table of `index` from pre-order child masks. Fails: false also for a tree
// deeper than index.levels allows (see above).
[[nodiscard]] bool buildOc3NodeTable(const std::vector<std::uint8_t>& masks,
                                     DenseTree::Index& index);
// One node record at the current position into separate arrays; the record must hold
// `expectedCount` points.
[[nodiscard]] bool readOc3NodeRecord(std::istream& in, DenseOctree::NodePoints& out,
                                     std::uint64_t expectedCount);
// One node record at the current position into the interleaved points of `out` (storage resized,
// pointer and count set); the record must hold `expectedCount` points.
[[nodiscard]] bool readOc3NodePoints(std::istream& in, DenseTree::NodeData& out,
                                     std::vector<std::uint8_t>& planes,
                                     std::uint64_t expectedCount);

// The point count a record of `size` bytes holds. Fails: false when the size is not 16 + 10 n.
[[nodiscard]] bool oc3RecordPointCount(std::uint32_t size, std::uint64_t& count);

// Why the node file at the UTF-8 path is not whole: it cannot be opened, or it does not end in a
// trailer naming an index chunk that ends just before it (the file was cut short or written
// over); "" when it does. Reads its header and its last bytes only.
std::string incompleteOc3File(const std::string& path);

}  // namespace orb
