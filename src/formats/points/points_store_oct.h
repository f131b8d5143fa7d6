#pragma once

// The octree store of older project archives (".oct" entries): a block stream
// (block_stream.h) whose arrays describe the deepest level of a dense octree compactly. "nodes"
// holds, in depth-first pre-order, a child-mask byte per internal octree node and, inside each
// deepest-level node, the bytes of an 8-level voxel trie whose leaves are the points (their
// positions are the trie paths: points in ascending Morton order, x's bit k at bit 3k, y's at
// 3k + 1, z's at 3k + 2; two points of one voxel are stored once); "nx", "ny", "nz" (signed),
// "r", "g", "b" and "classes" hold the other values of the points in that order. The number of
// points is the sum of the mask bits less the number of bytes plus one. Stores of the oldest form
// carry positions as "x", "y", "z" and per-node counts ("node_counts") instead of tries; they are
// read, never written. Header: levels = depth + 8 (depth alone in the oldest form), the root
// cube's origin, the voxel size of a deepest-level node and the box of the points.
//
// Threads: one thread at a time. Borrows: the reader or streams during a call.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "dense/storage/dense_points.h"
#include "dense/storage/dense_reader.h"
#include "formats/points/points_reader.h"
#include "formats/points/points_writer.h"
#include "foundation/staged_file.h"

namespace orb {

class ZipReader;
class ZipWriter;

// Writes the deepest level of a dense cloud as an octree store. Removed points are dropped, and
// of the points of one voxel the first read is kept.
// Fails: false when the stream or file fails (the destination untouched); the dense reader's
// runtime_error passes.
class PointsWriterOCT : public PointsWriter {
  public:
    std::int32_t capabilities() const override { return Binary | Colors | Normals; }
    [[nodiscard]] bool writeDenseCloud(DenseCloud* cloud, const std::string& path,
                                       const ProgressCallback& progress) override;
    void discard() override { file_.discard(); }
    // The store of the tile the reader has open.
    [[nodiscard]] bool writeStream(DenseReader& reader, std::ostream& out,
                                   const ProgressCallback& progress);
    // What the last writeStream left out of the deepest level: the points marked removed, and
    // the valid points after the first of their voxel (the store keeps one point a voxel).
    std::uint64_t removedPoints() const { return removedPoints_; }
    std::uint64_t mergedPoints() const { return mergedPoints_; }
    // The store of the cloud as the deflated entry `entry` of an open archive (project saving
    // in the older versions names it "dense_points" and a number, then ".oct").
    [[nodiscard]] bool writeToArchive(DenseCloud* cloud, ZipWriter& archive,
                                      const std::string& entry, const ProgressCallback& progress);

  private:
    StagedFile file_;
    std::uint64_t removedPoints_ = 0;
    std::uint64_t mergedPoints_ = 0;
};

// Reads an octree store into a DensePoints (finalized: coarse levels computed).
// What it refuses, so that a damaged or crafted store costs bounded memory and time: everything
// the block stream refuses; a depth outside 1..DenseTree::kMaxDenseLevels; a voxel size or
// origin that is not finite, or a voxel size that is not positive; per-point arrays whose
// lengths differ from the point count; a "nodes" sequence that ends before the tree does or
// leaves bytes over; more points decoded than the arrays hold; a per-node count of an oldest-form
// store that names a node the counts do not cover. The tree is decoded iteratively.
// Fails: false with the target untouched.
class PointsReaderOCT : public PointsReader {
  public:
    [[nodiscard]] bool readStream(DensePoints& points, std::istream& in,
                                  const ProgressCallback& progress);
    [[nodiscard]] bool readFromArchive(DensePoints& points, ZipReader& archive,
                                       const std::string& entry, const ProgressCallback& progress);
};

// Installs the octree store as the dense cloud entries of zipped projects of versions "1.0.0"
// and "1.1.0" (written and read, one store a tile) and the PLY point file as the member older
// archives may hold (read), beside the node files that registerDenseCloudComponent installs
// (project/saving/dense_cloud_entries.h, project/loading/dense_cloud_members.h); call after it.
// Threads: call before documents are saved or loaded.
void registerDenseCloudOctreeStores();

// The 24-bit Morton code of a voxel: x's bit k at bit 3k, y's at 3k + 1, z's at 3k + 2.
std::uint32_t voxelMortonCode(std::uint8_t x, std::uint8_t y, std::uint8_t z);

}  // namespace orb
