#include "dense/depth/depth_map_builder.h"

#include <algorithm>
#include <stdexcept>

namespace orb {

void applyFilterMode(DepthMapSettings& settings, std::int32_t mode) {
    struct Row {
        std::int32_t p2;
        float threshold;
        bool speckle;
    };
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
    settings.pointThreshold = 10;
    settings.holesThreshold = 0.001f;
    settings.sigmaDepth = 4.0f;
    settings.sigmaSpace = 8.0f;
}

std::int32_t cpuWorkerThreads(std::int32_t processors, std::int32_t inactiveCores) {
    return std::min(processors, std::max(0, processors - inactiveCores));
}

bool deviceChosen(std::uint32_t mask, std::size_t j) {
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
    workerProgress.assign(count, WorkerProgress{});
    for (std::size_t i = 0; i < count; ++i) {
        workers[i].settings = settings;
        if (i < cpuWorkers) {
            continue;
        }
        if (!openDevice || !openDevice(workers[i], devices[i - cpuWorkers])) {
            throw std::runtime_error("Can't initialize OpenCL");
        }
    }
}

}  // namespace orb
