#pragma once

// The entry point of depth-map building for one frame: the settings, the OpenCL devices chosen by
// the user, one worker record per device plus the optional processor worker, and camera pair
// selection. The caller constructs a builder, assigns `settings` (and `cpuThreads`), calls
// addDevice for each chosen device, then initDevices, then runs the build, reads the result and
// destroys the builder; selectCameraPairs alone needs no initDevices. A builder serves one build.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dense/depth/depth_map_records.h"
#include "foundation/exceptions.h"
#include "foundation/opencl.h"
#include "foundation/thread.h"

namespace orb {

class DepthImage;
class DepthMaps;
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
// The fewest shared tracks a camera pair is ever asked for (a stereo pair's threshold).
inline constexpr std::int32_t kFewestSharedTracks = 10;
// The settings of a chunk that is a stereo pair: pointThreshold kFewestSharedTracks,
// holesThreshold 0.001, sigmaDepth 4, sigmaSpace 8.
void applyStereoPairSettings(DepthMapSettings& settings);
// The shared-track threshold for tie points matched on photos reduced `matchDownscale` times a
// side (the matching accuracy; 0 and 1 are full size). The task's threshold is meant for
// full-size matching, and a pair's tie points fall with the matched area: it is divided by
// matchDownscale squared, but never below kFewestSharedTracks nor above what was given. Without
// it a chunk aligned at medium accuracy or lower had no camera pair at all.
std::int32_t pointThresholdForMatching(std::int32_t pointThreshold, std::int32_t matchDownscale);
// Threads of the processor worker beside the devices: min(P, max(0, P - inactive)) for P
// processors.
std::int32_t cpuWorkerThreads(std::int32_t processors, std::int32_t inactiveCores);
// Whether device j (in enumeration order) is chosen by the device mask: bit j mod 32.
bool deviceChosen(std::uint32_t mask, std::size_t j);

// Cameras the processor worker matches at once (its lanes): one per thread and per camera; when
// `photoLimit` is not 0 (the photos were not all preloaded), no more than that limit of the photo
// cache holds `photoBytes` (the photos one camera's pairs need, the most of any camera) for; and
// no more than `memoryBytes` holds `matcherBytes` (one camera's matching buffers, the most of any
// camera) for. At least 1.
std::int32_t processorLanes(std::int32_t threads, std::size_t cameras, std::uint64_t photoBytes,
                            std::uint64_t photoLimit, std::uint64_t matcherBytes,
                            std::uint64_t memoryBytes);
// Threads of lane `lane` when `busy` lanes share `threads`: an even share, the remainder one each
// to the lanes whose number modulo busy is below it, so that busy lanes numbered 0 .. busy - 1
// get exactly `threads` together. At least 1.
std::int32_t laneThreads(std::int32_t threads, std::int32_t busy, std::int32_t lane);
// Bytes the matcher's buffers take for `pair` on the processor: its cost volume and path sums of
// its largest tile (stereoLargestCpuRegion) and one chunk of at most 256 of the disparities it
// searches (more than the pair's range for a pair that sees beyond the region, which is also
// matched widened to farMatchWidth columns, see pair_depth.h).
std::uint64_t pairMatcherBytes(const RectifiedPair& pair);

// Opens device `device` for a worker; false when it cannot be opened.
using DeviceOpener = std::function<bool(DepthWorkerContext& worker, const OpenCLDeviceRef& device)>;

// Threads: the public operations are called from one thread; pair selection runs its own
// parallel loop inside, reconstruction one thread per worker record (joined before it returns)
// that share the work queue, the progress and the result under the builder's four mutexes (never
// two held at once, each taken by a scoped lock, so an exception leaves none held). The processor
// worker's thread runs several cameras at once, each on a lane thread of its own with its own
// matcher and buffers (processorLanes), the threads shared out among the lanes that have a camera;
// every step gives the same bytes whatever its thread count, so the maps do not depend on how the
// cameras fell to the lanes.
// The cameras buildAllDepthMaps gives depth maps: the enabled cameras of the frame whose master
// plane exists and is aligned.
std::set<int> allDepthMapCameras(const Frame& frame);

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
    // A device that cannot be opened is logged ("Can't initialize OpenCL on device <name>, ...",
    // on the error stream) and removed from `devices` with its worker; when no worker is left, one
    // processor worker with the default thread count does the work (cpuThreads becomes 0). The
    // build thus completes whatever the devices do; nothing is thrown.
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

    // selectCameraPairs, and when no camera gets a pair (sparse tie points: few photos, little
    // overlap) while settings.pointThreshold is above kFewestSharedTracks, once more with
    // pointThreshold lowered to kFewestSharedTracks for the rest of the build ("no camera pair
    // shares N tracks, trying 10"): a dense cloud would otherwise fail for want of a depth map.
    // The first selection reports 0 to 50 of `progress`, the second 50 to 100.
    // Fails: as selectCameraPairs.
    void selectCameraPairsOrFewest(const std::shared_ptr<Frame>& frame,
                                   const std::set<int>& cameraKeys, std::vector<CameraPairs>& out,
                                   const ProgressCallback& progress);

    // Pair selection of `cameraKeys` (selectCameraPairsOrFewest), then reconstruction of their
    // depth maps into `depthMaps`: progress 0 to 5 for the selection and 5 to 100 for the
    // reconstruction; status "Initializing...". Fails: as selectCameraPairs and reconstructDepth.
    void buildDepthMaps(const std::shared_ptr<Frame>& frame, const std::set<int>& cameraKeys,
                        const ProgressCallback& progress);
    // buildDepthMaps for every enabled camera of the frame whose master plane exists and is
    // aligned.
    void buildAllDepthMaps(const std::shared_ptr<Frame>& frame, const ProgressCallback& progress);

    // One depth map per entry of `work` into a new `depthMaps` component, computed on every worker
    // at once (each takes the next camera from a shared queue). The processor worker has
    // cpuThreads threads, or with cpuThreads 0 the calling thread's OpenMP thread setting
    // (OMP_NUM_THREADS or the processor count unless the caller set it). Photos come through a new
    // shared cache of imageCacheSize MiB, preloaded on up to 4 threads when their estimated bytes
    // are strictly below its limit (progress 0 to 30, status "Loading photos...", then "loaded
    // photos in N seconds"). Reconstruction progress (status "Reconstructing depth...") merges the
    // workers' pairs. Prints "finished depth reconstruction in N seconds", one "Device i
    // performance: " line per worker and "Total performance: " when it is above 0.
    // Fails: a preload error before any worker starts; the first worker error (no camera is handed
    // out after it; maps stored before it stay) after all workers joined and the lines were
    // printed, by kind as ExceptionHolder keeps it (`aborted` from the progress callback included).
    void reconstructDepth(const std::shared_ptr<Frame>& frame, const std::vector<CameraPairs>& work,
                          const ProgressCallback& progress);

    // Worker internals, public for the workers' progress objects and for tests.
    // The next worker index, under workerMutex.
    int nextWorkerIndex();
    // Moves the front of the queue into `task`; false when the queue is empty or an error was
    // recorded. Under queueMutex.
    bool nextTask(CameraPairs& task);
    // Stores a worker's progress and reports the merged percentage to `progress`, under
    // progressMutex (released also when the callback throws; the exception passes on).
    void reportWorkerProgress(int index, std::int32_t pairsDone, double percent);
    // Encodes the depth image as the DepthMap of `key` in depthMaps, under storeMutex.
    void storeDepthMap(int key, const DepthImage& depth);
    // The body of one worker thread: takes cameras until nextTask refuses, recording errors.
    void workerMain();
    // The body of one lane of the processor worker: the same, on `lane` (the worker itself or a
    // copy of it), reporting progress as `progressIndex`.
    void laneMain(DepthWorkerContext& lane, int progressIndex);
    // The processor threads lane `lane` may use now: laneThreads of processorThreads among the
    // lanes that have a camera.
    int laneThreadShare(int lane) const;

    DepthMapSettings settings;
    // Processor threads of the processor worker; with devices, 0 means no processor worker.
    std::int32_t cpuThreads = 0;
    std::vector<OpenCLDeviceRef> devices;
    std::vector<DepthWorkerContext> workers;
    std::vector<WorkerProgress> workerProgress;
    // How initDevices opens a device. The default opens it for the worker's stereo matcher
    // (DepthWorkerContext::initOpenCL); tests replace it to stand in for devices.
    DeviceOpener openDevice;

    // State of the running (or last) reconstruction.
    const ProgressCallback* progress = nullptr;  // not owned; valid during reconstructDepth only
    int nextWorker = 0;
    ExceptionHolder errors;
    std::deque<CameraPairs> workQueue;
    std::int32_t totalPairs = 0;
    std::shared_ptr<Frame> frame;
    std::set<int> cameraKeys;
    std::shared_ptr<DepthMaps> depthMaps;
    Mutex workerMutex;
    Mutex queueMutex;
    Mutex storeMutex;
    Mutex progressMutex;
    float totalPerformance = 0;
    // The processor worker's threads and lanes in this run, and its lanes that hold a camera.
    std::int32_t processorThreads = 1;
    // The pair of the run whose matching buffers are the largest (pairMatcherBytes), which bounds
    // the lanes that memory allows. A lane's buffers grow with the pairs it is handed (none makes
    // room for this one up front) and are freed when the queue has no camera left for it.
    RectifiedPair largestPair;
    std::int32_t lanes = 1;
    std::atomic<std::int32_t> busyLanes{0};
};

}  // namespace orb
