#pragma once

// PointsWriter: the base of every point cloud exporter. A caller makes a writer for a format
// number (PointsWriter::create), sets its options (output transform, crop region, bounds,
// classes, encoding) and hands it a dense cloud (writeDenseCloud) or a tie point cloud
// (writePointCloud). The base walks the source, drops what the options exclude, carries every
// point into output coordinates and hands it to the format, one PointRecord at a time, between
// open and close. Formats that quantise coordinates (needsBounds) get offset, scale and extent
// before open.
//
// Conventions. The region is an oriented box in chunk-internal coordinates (foundation/region.h;
// cropping is on when any size component is non-zero; points on its faces are kept). `bounds` is
// an axis-aligned box in output coordinates, applied when min <= max on every axis (its limits
// kept). `classes` empty writes every class; classes outside 0..255 in the set are ignored.
// Normals are unit vectors in output coordinates, or zero. Classes of dense points are 0..63.
//
// Output files: every format writes under a temporary name beside the destination and renames it
// into place at close, so an export that fails or stops (an exception, a failed point) leaves
// the destination as it was and no partial file.
//
// Threads: one thread uses a writer at a time; it locks nothing of its own. A format that offers
// point batches (newBatch) has the dense walk's nodes read, carried and formatted on the worker
// pool (foundation/parallel_for.h), and their records appended in node order, on the calling
// thread or, where the format allows it (writesBatchesAlongside), on a worker while the next
// batches are formatted: the same bytes on any thread count.
// Owns: its options. Borrows: the cloud and the progress callback during a call.
// Fails: false from the write operations (open, a point or close failed; a missing tie point
// cloud, frame, points or tracks); exceptions of the dense reader, of the tie point loaders and
// of the progress callback pass through unchanged, after the output file was discarded.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_transform.h"
#include "dense/storage/dense_tree.h"
#include "foundation/progress.h"
#include "foundation/region.h"

namespace orb {

class DenseCloud;
class DenseReader;
class PointCloud;

// The number of a point format (persistent: stored in task parameters).
enum class PointsFormat : std::int32_t {
    None = 0,
    OBJ = 1,
    PLY = 2,
    OCT = 3,
    XYZ = 4,
    LAS = 5,
    Expe = 6,
    U3D = 7,
    PDF = 8,
    E57 = 9,
    OC3 = 10,
    Potree = 11,
    LAZ = 12,
    CL3 = 13,
    PTS = 14,
    DXF = 15,
};

// The format of an export path by its extension (case ignored): ".obj", ".ply", ".xyz", ".las",
// ".u3d", ".pdf", ".e57", ".oc3", ".laz", ".cl3", ".pts", ".dxf"; None for any other.
PointsFormat pointsFormatFromPath(const std::string& path);

// One point as handed to a format: position in output coordinates, unit normal in output
// coordinates (or zero), colour and class.
struct PointRecord {
    double x = 0;
    double y = 0;
    double z = 0;
    float nx = 0;
    float ny = 0;
    float nz = 0;
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::int32_t pointClass = 0;
};

// 10^floor(log10 x) for a positive finite x.
double powerOfTenBelow(double x);
// floor(a / c) * c with c = 10^ceil(log10 e), for a positive finite e: the start of the
// power-of-ten grid cell of size c that holds a.
double alignedOrigin(double a, double e);

class PointsWriter {
  public:
    // Capability bits: the controls an export dialog enables for the format.
    enum Capability : std::int32_t {
        Precision = 0x01,  // decimal places of text output
        Binary = 0x02,     // binary encoding (a choice only together with Precision)
        Colors = 0x04,
        Normals = 0x08,
        Comment = 0x10,
    };

    // A new writer of the format; null for a number no writer exists for. LAZ gives a LAS writer
    // in its compressed mode.
    static std::unique_ptr<PointsWriter> create(PointsFormat format);

    PointsWriter();
    virtual ~PointsWriter();
    PointsWriter(const PointsWriter&) = delete;
    PointsWriter& operator=(const PointsWriter&) = delete;

    virtual std::int32_t capabilities() const { return 0; }
    // Creates the output (under its temporary name) and writes a provisional header.
    // Fails: false, nothing left behind. The base opens nothing.
    [[nodiscard]] virtual bool open(const std::string& path);
    // Fails: false when the format cannot hold the point; the export then stops and discards.
    [[nodiscard]] virtual bool writePoint(const PointRecord& point);
    // Finishes the header, closes and renames the file into place. Fails: false when any write,
    // the close or the rename failed; the destination is then untouched.
    [[nodiscard]] virtual bool close();
    // Drops an open output without touching the destination; nothing when none is open.
    virtual void discard() {}
    // The format quantises coordinates: offset, scale and extent are set before open.
    virtual bool needsBounds() const { return false; }
    // The format stores normals; when false the dense walk does not carry them and hands
    // records with a zero normal.
    virtual bool storesNormals() const { return true; }

    // The records of a run of points, formatted away from the writer's thread: each format that
    // offers batches derives its own.
    class PointBatch {
      public:
        virtual ~PointBatch();
    };
    // A new, empty batch for formatBatch; null (the default) when the format takes its points
    // one at a time through writePoint only.
    virtual std::unique_ptr<PointBatch> newBatch() const { return nullptr; }
    // Formats `count` points into `batch` (made by newBatch, replacing what it held), as
    // writePoint would format them one by one. Called between open and close from several
    // threads at once, each with a batch of its own; it changes nothing of the writer.
    // Fails: false when the format cannot hold a point; the batch keeps what failed, and
    // writeBatch then fails on it.
    [[nodiscard]] virtual bool formatBatch(const PointRecord* points, std::size_t count,
                                           PointBatch& batch) const;
    // Appends a formatted batch to the output, batches in point order, one call at a time:
    // afterwards the file is as if its points had gone through writePoint. On the writer's
    // thread, or on a worker of the pool while formatBatch runs on others when
    // writesBatchesAlongside is true.
    // Fails: false (the reason logged) for a batch that failed to format or points beyond what
    // the format can count; the export then stops and discards.
    [[nodiscard]] virtual bool writeBatch(PointBatch& batch);
    // True when writeBatch may run on a worker of the pool beside formatBatch on others: it
    // touches nothing formatBatch reads and starts no parallel loop of its own (which would run
    // on one thread there). False by default.
    virtual bool writesBatchesAlongside() const { return false; }

    // Writes the valid tie points (flags bit 0 set, w not 0) with their track colours, class 0,
    // estimated normals when `normals` is set; progress per point.
    // Fails: false for a null cloud, a cloud without frame, points or tracks, or as open, a
    // point and close fail.
    [[nodiscard]] virtual bool writePointCloud(PointCloud* cloud, const std::string& path,
                                               const ProgressCallback& progress);
    // Writes the points of the deepest level of the cloud's first tile that are not removed,
    // pass the class set, lie in the region and inside the bounds; nodes whose boxes miss the
    // region or the bounds are not read. Progress per node.
    // Fails: false as open, a point and close fail; the dense reader's runtime_error passes.
    [[nodiscard]] virtual bool writeDenseCloud(DenseCloud* cloud, const std::string& path,
                                               const ProgressCallback& progress);

    // Sets offset, scale and extent for a box of output coordinates and a point spacing
    // (`resolution`, chunk-internal units): per axis the largest power of ten not above the
    // spacing in output units, and the minimum rounded down to a multiple of the power of ten
    // that covers the extent; when some axis's maximum would pass 2147483647 steps, offset =
    // minimum and scale = extent / 2147483647 on every axis. With cropping on, the extent is the
    // box of the region's corners (in output coordinates) where that box is not empty.
    // Offset and scale are finite and the scale positive for every input: an empty or
    // non-finite box gives offset 0, an axis of no extent its minimum rounded down to the scale,
    // a spacing that is not positive and finite a scale of 0.001.
    void computeOffsetScale(const Box3& box, double resolution);
    void setOffsetScale(const double offset[3], const double scale[3]);
    // `bounds` as an oriented box in chunk-internal coordinates (CoordinateTransform::boxToRegion).
    Region boundsRegion() const;
    // The median over the tie points seen by aligned cameras of the mean ground size of one pixel
    // (depth times the camera's angular resolution); 1 when no point is seen, the frame is gone
    // or the points are missing. Fails: the tie point loaders' disk_io_error passes.
    double sparseCloudResolution(PointCloud* cloud) const;

    // --- Options (set by the caller between construction and writing) ---
    CoordinateTransform transform;   // chunk-internal to output coordinates
    bool normals = true;             // write normals
    bool colors = true;              // write colours
    bool binary = true;              // binary encoding where the format offers text too
    std::int32_t precision = 6;      // decimal places of text numbers
    std::string comment;             // free text for formats that store one
    Viewpoint viewpoint;             // initial view for formats that embed one
    Region region;                   // crop box (chunk-internal); zero size crops nothing
    Box3 bounds = emptyBox();        // limit in output coordinates; ignored while empty
    std::set<std::int32_t> classes;  // classes to write; empty writes all

    // --- Set by computeOffsetScale before open (formats with needsBounds) ---
    double offset[3] = {0, 0, 0};  // origin of quantised coordinates
    double scale[3] = {1, 1, 1};   // quantum of quantised coordinates
    Box3 extent = emptyBox();      // box of what is written, output coordinates

    // --- What the base knows of the next write before open (0 or -1: unknown) ---
    // Highest class the write may hand over (from the cloud's class counters and the class set);
    // -1 when unknown. Formats whose class field is narrow choose a wider layout from it.
    std::int32_t expectedMaxClass = -1;
    // Most points the write may hand over (the cloud's point count); 0 when unknown.
    std::uint64_t expectedPointCount = 0;

  private:
    // What the dense walk applies to each stored point of a node: the cloud's matrix, the crop
    // region, the bounds, the class set and the output transform of `writer`.
    struct NodeWalk {
        Matrix4x4 cloudMatrix;
        Matrix3x3 cloudLinear;
        bool crop = false;
        bool limit = false;
        Region limitRegion;                   // `bounds` as a region, when limiting
        std::vector<std::uint8_t> classMask;  // by class; empty writes every class
        bool carryNormals = true;
        const PointsWriter* writer = nullptr;
        // Appends the records of the node's points that are kept, in stored order.
        // Threads: any number of callers at once.
        void gather(const DenseTree::NodeData& data, std::vector<PointRecord>& records) const;
    };
    // The dense walk through batches: groups of nodes read, carried and formatted on the worker
    // pool, written in node order; reportNode(n) after the n-th node is written.
    [[nodiscard]] bool writeNodesInBatches(DenseCloud& cloud, DenseReader& reader,
                                           const NodeWalk& walk,
                                           const std::vector<DenseTree::NodeCursor>& used,
                                           const std::function<void(std::size_t)>& reportNode);
    bool cropping() const;
    bool boundsValid() const;
    // Widens `box` (output coordinates) to the box of the tile's stored points (its root cube
    // when the index holds none) carried through the cloud's matrix and the output transform,
    // limited to the crop region's box when cropping.
    void addCoveringBox(Box3& box, const DenseTree::Index& index, const Matrix4x4& cloudMatrix,
                        bool crop) const;
};

}  // namespace orb
