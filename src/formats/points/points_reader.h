#pragma once

// PointsReader: the importers of point files into the dense point octree (DensePoints). The
// project loader reads the PLY dense cloud entry of an older project archive through
// PointsReaderPLY::readFromArchive.
//
// PointsReaderPLY reads the last "vertex" element of an ASCII or little-endian binary PLY file
// through the project's one PLY reader (document/components/point_cloud_ply.h): x, y, z, nx,
// ny, nz, red, green, blue and class, absent values 0, colours only as a full triple. Points are
// carried back from file coordinates with the inverse of `transform` when it is set. The octree
// is laid over the box of the points with a quantisation step of a quarter of 1/4096 of the
// larger horizontal extent; a cloud with no horizontal extent takes the box's diagonal instead
// (a vertical line of points), and a cloud of one position any positive step (one level).
//
// What a reader refuses, so that a damaged or crafted file costs bounded memory and time: a
// header stating more points than one decode may hold (image/core/decode_budget.h: the records
// and the octree's points), a file that ends before its last record, a value that is not a
// number, a non-finite coordinate. Memory grows only with records read.
//
// Threads: one thread at a time. Borrows: `transform`, the stream and the progress callback.
// Fails: false with the octree untouched; the octree's own std::invalid_argument and
// std::bad_alloc pass.

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "crs/coordinate_transform.h"
#include "dense/storage/dense_points.h"
#include "foundation/progress.h"

namespace orb {

class ZipReader;

class PointsReader {
  public:
    // A reader of the format number: 2 (PLY), 3 (the octree store of older archives,
    // points_store_oct.h); null for any other.
    static std::unique_ptr<PointsReader> create(std::int32_t number);

    virtual ~PointsReader();

    // Chunk-internal to file coordinates; its inverse carries every point read. Null: points
    // are stored as read. Not owned.
    const CoordinateTransform* transform = nullptr;
};

class PointsReaderPLY : public PointsReader {
  public:
    // Reads the stream from its current position. `bytesPresent`: bytes known to follow (a
    // stored archive entry's), for which room is made at once; 0 when unknown.
    [[nodiscard]] bool readStream(DensePoints& points, const ProgressCallback& progress,
                                  std::istream& in, const CoordinateTransform* fileTransform,
                                  std::uint64_t bytesPresent = 0);
    // The entry `entry` of an open archive.
    [[nodiscard]] bool readFromArchive(DensePoints& points, ZipReader& archive,
                                       const std::string& entry, const ProgressCallback& progress);
    // The file at the UTF-8 path.
    [[nodiscard]] bool readFile(DensePoints& points, const std::string& path,
                                const ProgressCallback& progress);
};

// The quantisation step of an octree over the box: max(dx, dy) / 4096 / 4; the diagonal in
// place of max(dx, dy) when that is zero; 1 for a box of no extent; never so small that the
// tree would need more levels than a tile may have. Positive and finite for every finite box.
double plyPointStep(const Box3& box);

}  // namespace orb
