/*
 * Turns filter mode, stereo-pair and matching-scale choices into depth-map settings, and sets up
 * the worker records that a build runs on. The free functions keep no state; initDevices reads the
 * settings, thread count and device list held by the builder, so these must be filled in before it
 * is called. It leaves workers, devices and progress records consistent with each other, with the
 * processor worker, if present, at index 0.
 */
#include "dense/depth/depth_map_builder.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "foundation/log.h"

namespace orb {

void applyFilterMode(DepthMapSettings& settings, std::int32_t mode) {
    struct Row {
        std::int32_t p2;
        float threshold;
        bool speckle;
    };
    // These values stay in force for an unknown mode, since the default branch changes nothing.
    Row row{2000, 0.0f, true};
    switch (mode) {
        case MildFiltering:
            row = {200, 0.001f, false};
            break;
        case ModerateFiltering:
            row = {800, 0.002f, false};
            break;
        case AggressiveFiltering:
            row = {2000, 0.005f, true};
            break;
        case NoFiltering:
            row = {200, 0.0f, false};
            break;
        default:
            break;
    }
    settings.p1 = 40;
    settings.p2 = row.p2;
    settings.filterThreshold = row.threshold;
    settings.pairSpeckleFilter = row.speckle;
}

void applyStereoPairSettings(DepthMapSettings& settings) {
    settings.pointThreshold = kFewestSharedTracks;
    settings.holesThreshold = 0.001f;
    settings.sigmaDepth = 4.0f;
    settings.sigmaSpace = 8.0f;
}

std::int32_t pointThresholdForMatching(std::int32_t pointThreshold, std::int32_t matchDownscale) {
    if (matchDownscale <= 1 || pointThreshold <= kFewestSharedTracks) {
        return pointThreshold;
    }
    // The product is taken in 64 bits so that a large downscale can't overflow. For threshold 1000
    // and downscale 4 the result is 1000 / 16 = 62; for 100 it is 6, raised to 10.
    const std::int64_t area = std::int64_t{matchDownscale} * matchDownscale;
    return static_cast<std::int32_t>(
        std::max<std::int64_t>(kFewestSharedTracks, pointThreshold / area));
}

std::int32_t cpuWorkerThreads(std::int32_t processors, std::int32_t inactiveCores) {
    // The outer min matters for a negative inactiveCores: 8 processors and -3 would otherwise give
    // 11 threads.
    return std::min(processors, std::max(0, processors - inactiveCores));
}

bool deviceChosen(std::uint32_t mask, std::size_t j) {
    // The modulo keeps the shift below the width of the mask, where a larger one would be
    // undefined; device 32 therefore shares bit 0 with device 0.
    return (mask >> (j % 32)) & 1u;
}

DepthMapBuilder::DepthMapBuilder()
    : openDevice([](DepthWorkerContext& worker, const OpenCLDeviceRef& device) {
          return worker.initOpenCL(device.platform, device.device);
      }) {}

DepthMapBuilder::~DepthMapBuilder() = default;

void DepthMapBuilder::addDevice(cl_platform_id platform, cl_device_id device,
                                const std::string& name) {
    devices.push_back({platform, device, name});
}

void DepthMapBuilder::initDevices() {
    if (devices.empty()) {
        cpuThreads = 0;
    }
    const std::size_t cpuWorkers = (devices.empty() || cpuThreads != 0) ? 1 : 0;
    const std::size_t count = devices.size() + cpuWorkers;
    workers.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        workers[i].settings = settings;
    }
    // A device that cannot be opened is dropped with a message, so the build still completes on
    // the devices that work and, when none does, on the processor.
    std::vector<OpenCLDeviceRef> opened;
    // Here i is the worker and d the device. After a failure the erase moves the next worker into
    // slot i, so i advances only on success.
    for (std::size_t i = cpuWorkers, d = 0; d < devices.size(); ++d) {
        if (openDevice && openDevice(workers[i], devices[d])) {
            opened.push_back(devices[d]);
            ++i;
            continue;
        }
        logErr() << "Can't initialize OpenCL on device " << devices[d].name
                 << ", continuing without it" << std::endl;
        workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(i));
    }
    devices = std::move(opened);
    // This happens only without a processor worker, because the loop never erases that one.
    if (workers.empty()) {
        // Every device failed and no processor worker was asked for: one takes all the work, with
        // the default thread count.
        cpuThreads = 0;
        workers.resize(1);
        workers[0].settings = settings;
        logErr() << "no OpenCL device could be opened: depth maps are computed on the CPU"
                 << std::endl;
    }
    workerProgress.assign(workers.size(), WorkerProgress{});
}

}  // namespace orb
