#include "alignment/sfm/incremental_alignment.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>

#include "alignment/sfm/block_maintenance.h"
#include "alignment/sfm/block_refinement.h"
#include "alignment/sfm/camera_resection.h"
#include "alignment/sfm/growth_calibration.h"
#include "alignment/sfm/initial_pair.h"
#include "alignment/sfm/point_triangulation.h"
#include "alignment/sfm/reference_alignment.h"
#include "foundation/log.h"

namespace orb {

namespace {

std::uint64_t alignedCount(const CameraBlock& block) {
    return static_cast<std::uint64_t>(
        std::count_if(block.cameras.begin(), block.cameras.end(),
                      [](const BlockCamera& camera) { return camera.aligned; }));
}

// An ideal (pinhole) plane never applies distortion: its distortion terms have no derivative, and
// asking the adjuster for them would make every solve singular.
constexpr std::int32_t kPinholeTerms =
    (1 << kParamF) | (1 << kParamCx) | (1 << kParamCy) | (1 << kParamB1) | (1 << kParamB2);

void addFitFlags(CameraBlock& block, std::int32_t flags) {
    for (BlockSensor& sensor : block.sensors) {
        sensor.fitFlags |=
            sensor.calibration.type == Calibration::ideal ? flags & kPinholeTerms : flags;
    }
}

void printKeys(const char* what, const std::vector<std::int32_t>& keys) {
    if (keys.empty()) {
        return;
    }
    LogMessage line = logOut();
    line << keys.size() << " cameras " << what << ": ";
    for (std::size_t k = 0; k < keys.size(); ++k) {
        line << (k > 0 ? ", " : "") << keys[k];
    }
    line << std::endl;
}

}  // namespace

UnalignedCameras unalignedCameras(const CameraBlock& block) {
    std::vector<bool> observed(block.cameras.size(), false);
    auto mark = [&](const std::vector<BlockObservation>& list) {
        for (const BlockObservation& ob : list) {
            if (ob.image < block.images.size() && block.images[ob.image].camera < observed.size()) {
                observed[block.images[ob.image].camera] = true;
            }
        }
    };
    mark(block.obs);
    UnalignedCameras out;
    for (std::size_t c = 0; c < block.cameras.size(); ++c) {
        if (block.cameras[c].aligned) {
            continue;
        }
        (observed[c] ? out.notConnected : out.withoutTiePoints).push_back(block.cameras[c].key);
    }
    return out;
}

void reportUnalignedCameras(const CameraBlock& block) {
    const UnalignedCameras unaligned = unalignedCameras(block);
    printKeys("without tie points", unaligned.withoutTiePoints);
    printKeys("not aligned", unaligned.notConnected);
}

bool addCamerasOnce(CameraBlock& block, const AlignmentSettings& settings, std::uint64_t seed) {
    std::vector<std::int32_t> attempts(block.cameras.size(), 0);
    return addCameras(block, settings, attempts, seed);
}

bool alignIncremental(CameraBlock& block, const AlignmentSettings& settings,
                      SFM::Progress* progress, std::uint64_t seed) {
    (void)alignToReference(block);  // a refused fit is reported by the chunk's georeferencing
    const std::uint64_t n = block.cameras.size();
    if (n == 0) {
        return false;
    }
    if (!settings.adaptiveFitting) {
        addFitFlags(block, kGrowthFitFlags);
    }
    const auto start = std::chrono::steady_clock::now();
    logOut() << "processing block: " << n << " photos" << std::endl;

    const std::uint64_t a0 = alignedCount(block);
    std::uint64_t a = a0;
    // Planes whose calibration the block determines; the others are held while it grows.
    std::vector<std::uint8_t> determined;
    const auto growthRefinement = [&] {
        refineGrowing(block, settings, determined, [&] {
            refineBlock(block, 10, false, settings, nullptr, settings.modelThreshold);
        });
    };
    if (a0 <= 1) {
        for (BlockCamera& camera : block.cameras) {
            camera.aligned = false;
        }
        for (BlockStation& station : block.stations) {
            station.hasPosition = false;
        }
        // Coordinates loaded with the points belong to the frame of an earlier alignment; judged
        // in the new pair's frame they would all be far and take the pair down with them.
        invalidatePoints(block);
        if (!initialPair(block, settings, seed)) {
            reportUnalignedCameras(block);
            return false;
        }
        (void)updatePoints(block, settings, settings.modelThreshold);
        growthRefinement();
        a = 2;
    } else {
        (void)updatePoints(block, settings, settings.modelThreshold);
    }

    std::vector<std::int32_t> attemptCounts(n, 0);
    for (std::uint64_t pass = 1;; ++pass) {
        if (progress != nullptr && a0 < n) {
            progress->progress(static_cast<double>(a - a0) * kGrowthProgress /
                               static_cast<double>(n - a0));
        }
        // Each pass draws its own samples, still reproducibly.
        if (!addCameras(block, settings, attemptCounts, seed + pass)) {
            break;
        }
        (void)updatePoints(block, settings, settings.modelThreshold);
        growthRefinement();
        a = alignedCount(block);
    }
    // A pair whose points all land behind it is removed again by the first refinement; the run
    // then holds no aligned camera and must fail like a run without a pair rather than report
    // success with nothing aligned.
    if (alignedCount(block) == 0) {
        for (BlockStation& station : block.stations) {
            station.hasPosition = false;
        }
        reportUnalignedCameras(block);
        return false;
    }

    // A calibration growth held to its end is released in a refinement of its own and kept free
    // when the block then determines it (else put back as it was).
    (void)releaseHeldCalibrations(block, settings, determined, [&] {
        refineBlock(block, kReleaseIterations, false, settings, nullptr, settings.modelThreshold);
    });
    (void)alignToReference(block);  // a refused fit is reported by the chunk's georeferencing
    if (!settings.adaptiveFitting) {
        addFitFlags(block, kFinalFitFlags);
    }
    // Every calibration is free here (the references, when there are any, now take part); one
    // this leaves implausible is refused and held at its value from the growth.
    (void)refineRefusingImplausible(block, {}, settings.growthCalibration, [&] {
        SFM::ProgressAdaptor adaptor(progress, kGrowthProgress, 100);
        refineBlock(block, 20, settings.filterSigma, settings, &adaptor, settings.modelThreshold);
    });
    (void)removeShortTracks(
        block, static_cast<std::uint64_t>(std::max<std::int64_t>(settings.minImages, 0)));
    removeInvalid(block, settings.verbose);
    for (const BlockSensor& sensor : block.sensors) {
        printCalibration(sensor.calibration);
    }
    reportUnalignedCameras(block);
    if (progress != nullptr) {
        progress->progress(100);
    }
    const double seconds = std::max(
        0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    logOut() << "finished sfm in " << seconds << " seconds" << std::endl;
    return true;
}

bool align(CameraBlock& block, const AlignmentSettings& settings, const ProgressCallback* callback,
           std::uint64_t seed) {
    ProgressSFM progress(callback);
    return alignIncremental(block, settings, &progress, seed);
}

}  // namespace orb
