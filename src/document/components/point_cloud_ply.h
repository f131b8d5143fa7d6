#pragma once

// The count-only read of a tie point member. The
// members' writers and readers are the writePly/readPly members of PointCloud::Tracks, ::Points
// and ::Projections (point_cloud.h).
//
// Threads: stateless; each call uses only the stream it is given.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "document/components/ply_header.h"
#include "document/components/point_cloud.h"
#include "foundation/progress.h"
#include "foundation/vector.h"

namespace orb {

// Reads only the header of a member and stores the count of its last "vertex" element (0 when it
// has none) as the holder's stored `count`. Fails: false (holder untouched) for a header that
// does not parse.
[[nodiscard]] bool readPlyVertexCount(PointCloudHolder<PointCloud::Track>& holder,
                                      std::istream& in);
[[nodiscard]] bool readPlyVertexCount(PointCloudHolder<PointCloud::Point>& holder,
                                      std::istream& in);
[[nodiscard]] bool readPlyVertexCount(PointCloudHolder<PointCloud::Projection>& holder,
                                      std::istream& in);

// The older single tie point member: one vertex per track with "x", "y", "z" (the track's point,
// 0 for a track without one), "red", "green", "blue", "frame" (only when `frames` holds at least
// one entry; entry j, or 0 past its end) and "flags" (1 when the track has a valid point). The
// points are matched to tracks by one forward walk, so they must be ordered by track id (as
// sortByTrack leaves them). Progress every 100 tracks.
// Fails: false for a null cloud or one without tracks; disk_io_error when its holders cannot be
// read; stream errors stay in the stream.
[[nodiscard]] bool writeTiePointsPly(const std::shared_ptr<PointCloud>& cloud,
                                     const ProgressCallback& progress, std::ostream& out,
                                     const std::vector<std::uint32_t>* frames);
// Reads that member: record i becomes track i (colour, white when absent) and a point of track i
// (x, y, z, w 1) whose valid flag is bit 0 of "flags" (valid when absent); installs the points,
// then the tracks. With `frames` and a "frame" property, `frames` gets the frame of every record.
// `memberBytes`: the member's stated size, as the holder readers take it (point_cloud.h). A record
// is held as kTiePointRecordBytes until the points and tracks are made.
// Fails: false (cloud and frames unchanged) as the holder readers fail, or for a null cloud.
inline constexpr std::size_t kTiePointRecordBytes = 24;
[[nodiscard]] bool readTiePointsPly(const std::shared_ptr<PointCloud>& cloud,
                                    const ProgressCallback& progress, std::istream& in,
                                    std::vector<std::uint32_t>* frames,
                                    std::uint64_t memberBytes = UINT64_MAX);

// One point of a PLY point file as read (28 bytes, the layout of the dense octree's input point).
struct PlyPointRecord {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    std::uint8_t colour[3] = {0, 0, 0};
    std::uint8_t pointClass = 0;
};
static_assert(sizeof(PlyPointRecord) == 28, "a PLY point record is 28 bytes");

// Which values a PLY point file carried.
struct PlyPointFields {
    bool normals = false;  // nx, ny and nz
    bool colours = false;  // red, green and blue (all three; otherwise every colour reads 0)
    bool classes = false;  // class
};

// The points of the last "vertex" element of a PLY point file, ASCII or little-endian binary:
// x, y, z, nx, ny, nz (as float), red, green, blue and class (integers by their low 8 bits,
// floats truncated toward zero first); a value the element lacks reads 0; other properties and
// elements are passed over. The same reader as the tie point members: memory grows only with
// records read (or `bytesPresent`, see PointCloud::Points::readPly), never with a count a header
// states, and a header stating more than `maxRecords` points is refused before any is read (a
// deflated entry can hold far more records than its size suggests). Progress every 256 records.
// Fails: false (points and fields untouched) for a header that does not parse, a big-endian file,
// more than `maxRecords` points, a file that ends before its last record or a text value that is
// not a number.
[[nodiscard]] bool readPlyPoints(std::istream& in, const ProgressCallback& progress,
                                 std::vector<PlyPointRecord>& points, PlyPointFields& fields,
                                 std::uint64_t maxRecords, std::uint64_t bytesPresent = 0);

// A mask polygon member: whitespace-separated numbers, the polygon count, then per polygon its
// point count and that many "x y" pairs. Replaces `polygons` on success.
// Fails: false (polygons unchanged) for a bad stream, a number that cannot be read, a negative
// count, or fewer numbers than the counts announce; memory grows only with numbers read.
[[nodiscard]] bool readMaskPolygons(std::vector<std::vector<vector2<float>>>& polygons,
                                    std::istream& in);

}  // namespace orb
