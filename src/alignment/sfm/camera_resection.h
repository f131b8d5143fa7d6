#pragma once

// Adding cameras to a camera block by resection: every image whose camera can be placed (or whose
// sensor plane is still to be found on an aligned camera) is matched to world data already known
// (markers and tie points with a position; directions from the camera's station when its centre
// is known), its pose is estimated, and the best-supported images are accepted, strongest first.
// `addCameras` is the block operation CameraBlock::addCameras as a free function.
//
// Randomness: the RANSAC samples come from a SampleGenerator (numeric/sample_generator.h) seeded
// per image from the image index and `seed`, so a pass gives the same result whatever the thread
// count and whichever thread resects which image.
//
// Threads: the block is used by the calling thread; the resection of the images runs in an
// OpenMP loop that only reads the block.

#include <cstdint>
#include <vector>

#include "alignment/bundle/camera_block.h"
#include "alignment/sfm/alignment_params.h"
#include "foundation/matrix.h"
#include "foundation/vector.h"

namespace orb {

// Pose of an image whose centre is unknown from world points and their pixels. Robust: RANSAC
// over P3P (500 samples, inlier threshold settings.filterThreshold), then up to five passes of
// refinement and inlier re-marking; otherwise (markers) the best P3P pose over all triples,
// refined once (more than 30 correspondences take the robust path: the exhaustive search would
// grow with the cube of their number). R is world-to-camera (of the plane), centre in world
// coordinates. Returns the inlier count when above 4 (robust) or 3 (not robust), else 0 (outputs
// untouched).
std::uint64_t resectCamera(const BlockSensor& sensor, const std::vector<vector3<double>>& world,
                           const std::vector<vector2<double>>& pixels, bool robust,
                           const AlignmentSettings& settings, Matrix3x3& R, vector3<double>& centre,
                           std::uint64_t seed);

// Rotation of an image whose centre is known from unit directions and their pixels; the focal
// length is fitted too when the sensor is neither calibrationFixed nor initialised and is of type
// frame or fisheye. Not robust: the best rotation over all pairs (more than 200 correspondences
// take the robust path). `calibration` receives the (possibly refitted) calibration.
// Returns the inlier count when above 2 (robust) or 1 (not robust), else 0.
std::uint64_t resectRotation(const BlockSensor& sensor,
                             const std::vector<vector3<double>>& directions,
                             const std::vector<vector2<double>>& pixels, bool robust,
                             const AlignmentSettings& settings, Matrix3x3& R,
                             Calibration& calibration, std::uint64_t seed);

// One pass of resection over the block; `attemptCounts` (one per camera, resized with zeros when
// shorter) counts how often a camera was added and stops a camera added three times. Prints
// "adding camera K (i of n), c of m used" / "adding sensor K.P (i of n), c of m used" when
// settings.verbose is not 0. Returns true when a camera or sensor plane was added.
// A camera added by rotation alone (its station's centre already known) on a sensor plane that is
// neither initialised nor calibrationFixed gives that plane the calibration fitted with the
// rotation, as an added sensor plane does: the rotation was found with that focal length, does not
// fit the observations with the old one, and the plane, now initialised, is never refitted here.
[[nodiscard]] bool addCameras(CameraBlock& block, const AlignmentSettings& settings,
                              std::vector<std::int32_t>& attemptCounts, std::uint64_t seed = 0);

// The acceptance threshold for the best inlier count: floor(3 best / 4), at least 2, up to 99;
// floor(best / 2) from 100.
std::uint64_t resectionAcceptanceThreshold(std::uint64_t best);

}  // namespace orb
