#pragma once

// The entry point of depth-map building for one frame: the settings, the OpenCL devices chosen by
// the user, one worker record per device plus the optional processor worker, and camera pair
// selection. The caller constructs a builder, assigns `settings` (and `cpuThreads`), calls
// addDevice for each chosen device, then initDevices, then runs the build, reads the result and
// destroys the builder; selectCameraPairs alone needs no initDevices. A builder serves one build.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dense/depth/depth_map_records.h"
#include "foundation/opencl.h"

namespace orb {

class Frame;
class ProgressCallback;

// One registered OpenCL device, as the device enumeration gave it.
struct OpenCLDeviceRef {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    std::string name;
};

// Progress of one worker.
struct WorkerProgress {
    std::int32_t pairsDone = 0;
    double percent = 0;
};

// Filter modes of the dense cloud parameters.
enum FilterMode : std::int32_t {
    MildFiltering = 0,
    ModerateFiltering = 1,
    AggressiveFiltering = 2,
    NoFiltering = 3,
};

// Sets p1, p2, filterThreshold and pairSpeckleFilter by filter mode: mild 40/200/0.001/off,
// moderate 40/800/0.002/off, aggressive 40/2000/0.005/on, none 40/200/0/off, any other value the
// defaults 40/2000/0/on.
void applyFilterMode(DepthMapSettings& settings, std::int32_t mode);
// The settings of a chunk that is a stereo pair: pointThreshold 10, holesThreshold 0.001,
// sigmaDepth 4, sigmaSpace 8.
void applyStereoPairSettings(DepthMapSettings& settings);
// Threads of the processor worker beside the devices: min(P, max(0, P - inactive)) for P
// processors.
std::int32_t cpuWorkerThreads(std::int32_t processors, std::int32_t inactiveCores);
// Whether device j (in enumeration order) is chosen by the device mask: bit j mod 32.
bool deviceChosen(std::uint32_t mask, std::size_t j);

// Opens device `device` for a worker; false when it cannot be opened.
using DeviceOpener = std::function<bool(DepthWorkerContext& worker, const OpenCLDeviceRef& device)>;

// Threads: the public operations are called from one thread; pair selection runs its own
// parallel loop inside.
class DepthMapBuilder {
  public:
    DepthMapBuilder();
    DepthMapBuilder(const DepthMapBuilder&) = delete;
    DepthMapBuilder& operator=(const DepthMapBuilder&) = delete;
    ~DepthMapBuilder();

    // Appends a device; no check is made (the ids come from the device enumeration).
    void addDevice(cl_platform_id platform, cl_device_id device, const std::string& name);

    // Builds the worker records: with no device one processor worker (cpuThreads becomes 0: the
    // default thread count); with devices one worker per device, preceded by a processor worker
    // when cpuThreads is not 0. Every worker gets a copy of `settings`; each device worker is
    // opened through `openDevice`.
    // Fails: std::runtime_error "Can't initialize OpenCL" when a device cannot be opened (the
    // workers built so far stay).
    void initDevices();

    // Chooses the camera pairs of the reference cameras `cameraKeys` of `frame` into `out`
    // (cleared first; one element per enabled, aligned camera in the region that has a photo and
    // at least one pair, in frame order whatever the thread count), reporting 0 to 100 to
    // `progress`. Prints "initializing..." and "selected N cameras from M in T sec". With
    // allCameras set and exactly two keys, only the smaller key gets pairs.
    // Fails: null_point_cloud when the frame has no tie points (nothing printed); the first
    // exception of the parallel loop, rethrown by kind (ExceptionHolder) after it.
    void selectCameraPairs(const std::shared_ptr<Frame>& frame, const std::set<int>& cameraKeys,
                           std::vector<CameraPairs>& out, const ProgressCallback& progress);

    DepthMapSettings settings;
    // Processor threads of the processor worker; with devices, 0 means no processor worker.
    std::int32_t cpuThreads = 0;
    std::vector<OpenCLDeviceRef> devices;
    std::vector<DepthWorkerContext> workers;
    std::vector<WorkerProgress> workerProgress;
    // How initDevices opens a device. The default opens it for the worker's stereo matcher
    // (DepthWorkerContext::initOpenCL); tests replace it to stand in for devices.
    DeviceOpener openDevice;
};

}  // namespace orb
