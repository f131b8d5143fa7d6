#pragma once

// The partition files the dense-cloud phase of the distributed dense cloud job passes from its
// planning step to its work items, in the job's dense-cloud folder: "volumes.dat" (the chosen
// cameras' viewing volumes), "regions.dat" (the tiles of the working volume some camera sees)
// and "filtered.grp" (the filter groups, sets of camera keys, in the group-file framing of
// group_file.h). All little-endian, no magic or version:
//   volumes.dat   u32 N, then N records of 288 bytes in ascending key order: i32 key, f32
//                 maxDepth, f32 minX, minY, maxX, maxY, 16 f64 transform (row by row), i32
//                 calibration type, f32 maxRange (0 but for a volume around its centre),
//                 i64 width, i64 height, f64 f, cx, cy, b1, b2, k1..k4, p1..p4, radius limit
//   regions.dat   u32 R, then R records of 15 f64: rotation (row by row), centre, size
//   filtered.grp  group file of i32 camera keys, ascending within each group
// A volume's calibration is CameraVolume::viewingCalibration, all of which the record holds: a
// volume read back is the volume written.
//
// Readers check every count against the bytes the file holds before they allocate, and refuse
// records that no writer makes: an unknown calibration type, a negative or absurd size, values
// that are not finite where a geometry needs them, keys out of order or repeated in a group.
// Writers write under a temporary name and rename into place (an old file stays on failure).
//
// Threads: free functions, one file per call. Fails: by result (false); on false the caller's
// container may hold partial data and must not be used.

#include "dense/building/camera_volume.h"
#include "document/model/entity_table.h"
#include "foundation/region.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orb {

// Bytes of one "volumes.dat" record and one "regions.dat" record.
constexpr std::uint64_t kVolumeRecordBytes = 288;
constexpr std::uint64_t kRegionRecordBytes = 120;
// Largest calibration side a volume record may state, pixels (a depth map is never larger).
constexpr std::int64_t kMaxVolumeCalibrationSide = 1 << 20;

[[nodiscard]] bool saveVolumes(const std::map<EntityKey, CameraVolume>& volumes,
                               const std::string& path);
// Replaces the map's contents; a key stated twice keeps its later record.
[[nodiscard]] bool loadVolumes(std::map<EntityKey, CameraVolume>& volumes, const std::string& path);

[[nodiscard]] bool saveRegions(const std::vector<Region>& regions, const std::string& path);
// Refuses a region whose numbers are not finite or whose size is negative.
[[nodiscard]] bool loadRegions(std::vector<Region>& regions, const std::string& path);

[[nodiscard]] bool saveFilterGroups(const std::vector<KeySet>& groups, const std::string& path);
[[nodiscard]] bool loadFilterGroups(std::vector<KeySet>& groups, const std::string& path);

}  // namespace orb
