#pragma once

// Accuracy of an aligned camera block against its known truth, after the similarity that carries
// the block's stations onto the true ones (an alignment without references fixes its frame only up
// to a similarity), and the noisy ring those tests align.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "alignment/bundle/camera_block.h"
#include "alignment/bundle/testing/synthetic_block.h"
#include "numeric/similarity_transform.h"

namespace orb::testing {

struct BlockAccuracy {
    bool fitted = false;            // the similarity could be fitted (three stations at least)
    std::uint64_t aligned = 0;      // cameras aligned in the block
    double maxRotationDegrees = 0;  // largest camera rotation error
    double maxPositionError = 0;    // largest station error, truth units
    double similarity[16] = {};     // block coordinates to truth
};

// Fits the similarity that carries the stations' `centres` (three numbers a station) onto
// `trueCentres`, and measures each station through it: its centre, and its world-to-camera
// rotation (`rotations`, nine numbers a station, row-major) against `trueRotations`.
inline BlockAccuracy stationAccuracy(const std::vector<double>& centres,
                                     const std::vector<double>& rotations,
                                     const std::vector<double>& trueCentres,
                                     const std::vector<double>& trueRotations) {
    BlockAccuracy out;
    out.aligned = centres.size() / 3;
    out.fitted = estimateSimilarity(out.similarity, centres.data(), trueCentres.data(),
                                    centres.size() / 3, nullptr, true, nullptr);
    if (!out.fitted) {
        return out;
    }
    const double* T = out.similarity;
    double scale = 0;
    for (int i = 0; i < 3; ++i) {
        scale += T[4 * i] * T[4 * i];
    }
    scale = std::sqrt(scale);
    double G[9];  // the similarity's rotation
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            G[3 * i + j] = T[4 * i + j] / scale;
        }
    }
    for (std::size_t k = 0; k < centres.size() / 3; ++k) {
        double d2 = 0;
        for (int i = 0; i < 3; ++i) {
            const double v = T[4 * i] * centres[3 * k] + T[4 * i + 1] * centres[3 * k + 1] +
                             T[4 * i + 2] * centres[3 * k + 2] + T[4 * i + 3] -
                             trueCentres[3 * k + i];
            d2 += v * v;
        }
        out.maxPositionError = std::max(out.maxPositionError, std::sqrt(d2));
        // In the truth frame the station's rotation is R G^T; its difference from the true
        // rotation is the angle of (R G^T) R_true^T.
        const double* R = rotations.data() + 9 * k;
        const double* Rt = trueRotations.data() + 9 * k;
        double trace = 0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                trace += (R[3 * i] * G[3 * j] + R[3 * i + 1] * G[3 * j + 1] +
                          R[3 * i + 2] * G[3 * j + 2]) *
                         Rt[3 * i + j];
            }
        }
        const double angle = std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / M_PI;
        out.maxRotationDegrees = std::max(out.maxRotationDegrees, angle);
    }
    return out;
}

// Compares the aligned cameras of `block` with the same records of `truth`.
inline BlockAccuracy blockAccuracy(const CameraBlock& block, const CameraBlock& truth) {
    std::vector<double> centres, rotations, trueCentres, trueRotations;
    for (std::size_t c = 0; c < block.cameras.size(); ++c) {
        if (!block.cameras[c].aligned) {
            continue;
        }
        const double* p = block.stations[block.cameras[c].station].position;
        const double* q = truth.stations[truth.cameras[c].station].position;
        centres.insert(centres.end(), p, p + 3);
        trueCentres.insert(trueCentres.end(), q, q + 3);
        rotations.insert(rotations.end(), block.cameras[c].rotation, block.cameras[c].rotation + 9);
        trueRotations.insert(trueRotations.end(), truth.cameras[c].rotation,
                             truth.cameras[c].rotation + 9);
    }
    return stationAccuracy(centres, rotations, trueCentres, trueRotations);
}

// The ring of the bundle tests: 24 cameras of two sensor types, 0.5 pixel noise, and 10% of the
// tracks carry a gross outlier (one observation 20 to 60 pixels off, as a wrong match does).
inline SyntheticBlock noisyRing(std::uint64_t seed) {
    SyntheticOptions options;
    options.cameras = 24;
    options.points = 800;
    options.markers = 0;
    options.noise = 0.5;
    // A deep point volume, so that the principal point is not traded for camera rotation.
    options.depthRange = 1.0;
    options.sensorTypes = {Calibration::frame, Calibration::ideal};
    options.seed = seed;
    SyntheticBlock synthetic = makeSyntheticBlock(options);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    CameraBlock& block = synthetic.block;
    for (std::size_t p = 0; p < block.points.size(); p += 10) {
        const std::uint64_t first = block.ofs[block.points[p].track];
        const double magnitude = 20 + 40 * unit(rng), direction = 2 * M_PI * unit(rng);
        block.obs[first].x += static_cast<float>(magnitude * std::cos(direction));
        block.obs[first].y += static_cast<float>(magnitude * std::sin(direction));
    }
    return synthetic;
}

}  // namespace orb::testing
