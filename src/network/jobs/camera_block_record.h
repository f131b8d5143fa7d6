#pragma once

// The byte record of a camera block (alignment/bundle/camera_block.h), in which the distributed
// alignment hands blocks from one work item to the next, possibly on another node, and the block
// files that hold several records.
//
// A record is ten sections in this order, each a u64 count and that many records (little-endian,
// packed, flags as u32 0 or 1): antennas, sensor planes, stations, cameras, images, markers (each
// with its projections), scale bars, valid points (those with flag bit 0 set); then the block's
// reference similarity (translation, rotation, scale and their three flags) and its tie-point
// weight. Every field of every record is stored, the whole calibration of each sensor plane
// included (its distortion and residual-correction switches, s1, s2, the residual terms, the
// covariance): a block read back is the block written, so alignment steps that store cameras
// from it never lose calibration terms. Points are stored with their chunk track id; reading
// numbers the tracks anew in point order (tracks[i] = id, point i's track = i). Observations
// (ofs, obs, fre) are not stored: the chunk rebuilds them.
//
// Block file: u64 n, n u64 absolute offsets (the first 8 + 8 n), then the n records back to back.
//
// Readers check every count against the bytes left and every index a record holds (images,
// cameras, sensors, stations, antennas, markers) against the lists it refers to: a damaged or
// crafted record is refused, never a huge allocation or an out-of-range index later.
//
// Threads: free functions. Fails: by result only (false); on false the output must not be used.

#include "alignment/bundle/camera_block.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orb {

// The record's bytes.
std::string cameraBlockRecord(const CameraBlock& block);
// The record's size in bytes (188 for a new block).
std::uint64_t cameraBlockRecordSize(const CameraBlock& block);
// Reads one record from `data` into a new block; `used` gets the bytes it took.
[[nodiscard]] bool readCameraBlockRecord(const char* data, std::size_t size, CameraBlock& block,
                                         std::size_t* used = nullptr);

// The block file at `path` (written under a temporary name and renamed into place).
[[nodiscard]] bool writeCameraBlocks(const std::vector<std::shared_ptr<CameraBlock>>& blocks,
                                     const std::string& path);
[[nodiscard]] bool readCameraBlocks(std::vector<std::shared_ptr<CameraBlock>>& blocks,
                                    const std::string& path);
// Record `index` of the file; false for an index at or past its count.
[[nodiscard]] bool readCameraBlockAt(std::uint64_t index, CameraBlock& block,
                                     const std::string& path);

}  // namespace orb
