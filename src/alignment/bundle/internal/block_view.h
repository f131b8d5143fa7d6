#pragma once

#include <cstddef>
#include <cstdint>

#include "alignment/bundle/block_optimizer.h"

namespace orb::internal {

// The reduced blocks a residual is evaluated against: the optimiser's own, or trial copies.
struct BlockView {
    const SFM::SimilarityBlock* similarity = nullptr;
    const SFM::AntennaBlock* antennas = nullptr;
    const SFM::PlaneBlock* planes = nullptr;
    const SFM::StationBlock* stations = nullptr;
    const SFM::OrientationBlock* orientations = nullptr;
    const SFM::MarkerBlock* markers = nullptr;
};

// Parameter counts of the block kinds.
std::size_t similaritySize(const SFM::SimilarityBlock& b);
std::size_t antennaSize(const SFM::AntennaBlock& b);
std::size_t planeSize(const SFM::PlaneBlock& b);
std::size_t stationSize(const SFM::StationBlock& b);
std::size_t orientationSize(const SFM::OrientationBlock& b);
std::size_t markerSize(const SFM::MarkerBlock& b);

// Update rules; each consumes its block's parameter count of values.
void updateSimilarity(SFM::SimilarityBlock& b, const double* s);
void updateAntenna(SFM::AntennaBlock& b, const double* s);
void updatePlane(SFM::PlaneBlock& b, const double* s);
void updateStation(SFM::StationBlock& b, const double* s);
void updateOrientation(SFM::OrientationBlock& b, const double* s);
void updateMarker(SFM::MarkerBlock& b, const double* s);

// Mask of the calibration bits a plane block can fit (0 .. 26).
constexpr std::int32_t kCalibrationBitsMask = (1 << 27) - 1;
// Lengths below this count as zero when a station is put back on its sphere.
constexpr double kTinyLengthForStations = 1e-20;

}  // namespace orb::internal
