// The reconstruction of a frame's depth maps on all workers at once (DepthMapBuilder).

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "dense/building/depth_image.h"
#include "dense/depth/camera_depth.h"
#include "dense/depth/depth_map_builder.h"
#include "dense/depth/depth_map_cache.h"
#include "dense/depth/pair_depth.h"
#include "dense/stereo/disparity_drivers.h"
#include "document/components/depth_maps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/frame.h"
#include "foundation/elapsed.h"
#include "foundation/log.h"
#include "foundation/opencl_devices.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"

namespace orb {

namespace {

double since(double start) {
    return std::max(0.0, internal::stageClockSeconds() - start);
}

// The progress of one worker's current camera, merged by the builder with every other worker's.
class ProgressMultiGPU : public ProgressCallback {
  public:
    ProgressMultiGPU(DepthMapBuilder& builder, int index) : builder_(builder), index_(index) {}
    void setProgress(double percent) const override {
        builder_.reportWorkerProgress(index_, pairsDone, percent);
    }
    void setSubrange(double, double) const override {}
    void setStatus(const char*) const override {}

    std::int32_t pairsDone = 0;

  private:
    DepthMapBuilder& builder_;
    int index_;
};

// Decodes every camera's photo into the cache on up to 4 threads, reporting 0 to 100.
void preloadPhotos(const std::vector<std::shared_ptr<Camera>>& cameras, DepthMapBuilderCache& cache,
                   std::int32_t downscale, const ProgressCallback& progress) {
    ExceptionHolder holder;
    std::mutex insertMutex;
    std::size_t loaded = 0;
    const int threads = std::min(omp_get_num_procs(), 4);
    internal::parallelFor(cameras.size(), 1, threads, [&](size_t i) {
        runCapturing(holder, [&] {
            const Image image = loadCameraImage(cameras[i], downscale);
            const std::lock_guard<std::mutex> lock(insertMutex);
            cache.insert(cameras[i]->key, image);
            ++loaded;
            progress.setProgress(100.0 * static_cast<double>(loaded) /
                                 static_cast<double>(cameras.size()));
        });
    });
    rethrowCaptured(holder);
}

}  // namespace

void DepthMapBuilder::buildDepthMaps(const std::shared_ptr<Frame>& frame_,
                                     const std::set<int>& keys, const ProgressCallback& progress_) {
    progress_.setStatus("Initializing...");
    std::vector<CameraPairs> work;
    selectCameraPairsOrFewest(frame_, keys, work, ProgressAdaptor(progress_, 0, 5, false));
    reconstructDepth(frame_, work, ProgressAdaptor(progress_, 5, 100, false));
}

void DepthMapBuilder::selectCameraPairsOrFewest(const std::shared_ptr<Frame>& frame_,
                                                const std::set<int>& keys,
                                                std::vector<CameraPairs>& out,
                                                const ProgressCallback& progress_) {
    selectCameraPairs(frame_, keys, out, ProgressAdaptor(progress_, 0, 50, false));
    if (out.empty() && settings.pointThreshold > kFewestSharedTracks) {
        logOut() << "no camera pair shares " << settings.pointThreshold << " tracks, trying "
                 << kFewestSharedTracks << std::endl;
        settings.pointThreshold = kFewestSharedTracks;
        selectCameraPairs(frame_, keys, out, ProgressAdaptor(progress_, 50, 100, false));
    }
    progress_.setProgress(100);
}

std::set<int> allDepthMapCameras(const Frame& frame) {
    std::set<int> keys;
    for (std::size_t i = 0; i < frame.cameraCount(); ++i) {
        const std::shared_ptr<Camera> camera = frame.cameraAt(i);
        const CameraBase& base = *camera->base();
        const int plane = base.masterPlane();
        if (base.enabled() && base.hasTransform(plane) && base.hasPlane(plane)) {
            keys.insert(camera->key);
        }
    }
    return keys;
}

void DepthMapBuilder::buildAllDepthMaps(const std::shared_ptr<Frame>& frame_,
                                        const ProgressCallback& progress_) {
    buildDepthMaps(frame_, allDepthMapCameras(*frame_), progress_);
}

std::int32_t processorLanes(std::int32_t threads, std::size_t cameras, std::uint64_t photoBytes,
                            std::uint64_t photoLimit, std::uint64_t matcherBytes,
                            std::uint64_t memoryBytes) {
    std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(1, threads)),
                                              std::max<std::size_t>(1, cameras));
    if (photoLimit != 0 && photoBytes != 0) {
        n = std::min(n, photoLimit / photoBytes);
    }
    if (matcherBytes != 0) {
        n = std::min(n, memoryBytes / matcherBytes);
    }
    return static_cast<std::int32_t>(std::max<std::uint64_t>(1, n));
}

std::int32_t laneThreads(std::int32_t threads, std::int32_t busy, std::int32_t lane) {
    busy = std::max(1, busy);
    const std::int32_t extra = std::max(0, lane) % busy < threads % busy ? 1 : 0;
    return std::max(1, threads / busy + extra);
}

std::uint64_t pairMatcherBytes(const RectifiedPair& pair) {
    // The matcher's own search, which is wider than the range for a pair that sees beyond the
    // region; such a pair is also matched widened to its far matches.
    StereoMatcherParams search;
    search.disp_min = pair.disparityStart;
    search.disp_num = pair.disparityCount;
    if (pair.beyondRegion) {
        searchBeyondRegion(pair, search);
    }
    // One tile of the pair at a time, with its margins.
    const auto [regionWidth, regionHeight] =
        stereoLargestCpuRegion(std::max(0, matchedWidth(pair, search)), std::max(0, pair.height));
    const auto pixels =
        static_cast<std::uint64_t>(regionWidth) * static_cast<std::uint64_t>(regionHeight);
    const auto disparities =
        static_cast<std::uint64_t>(stereoChunkSize(std::max(0, search.disp_num), false));
    return 2 * pixels * disparities * sizeof(std::uint16_t);
}

int DepthMapBuilder::nextWorkerIndex() {
    const MutexLocker lock(workerMutex);
    return nextWorker++;
}

bool DepthMapBuilder::nextTask(CameraPairs& task) {
    const MutexLocker lock(queueMutex);
    if (errors.failed() || workQueue.empty()) {
        return false;
    }
    task = std::move(workQueue.front());
    workQueue.pop_front();
    return true;
}

void DepthMapBuilder::reportWorkerProgress(int index, std::int32_t pairsDone, double percent) {
    // A scoped lock: the callback may throw (`aborted`), and the other workers must still report.
    const MutexLocker lock(progressMutex);
    workerProgress[static_cast<std::size_t>(index)] = {pairsDone, percent};
    double sum = 0;
    for (const WorkerProgress& p : workerProgress) {
        sum += p.pairsDone + p.percent * 0.01f;
    }
    if (progress != nullptr) {
        progress->setProgress(sum * 100 / totalPairs);
    }
}

void DepthMapBuilder::storeDepthMap(int key, const DepthImage& depth) {
    typed_image<float> view;
    if (depth.data != nullptr) {
        view.width = depth.width;
        view.height = depth.height;
        view.channels = 1;
        view.stride = depth.width;
        view.data = depth.data;
        view.Z = 0;
    }
    auto map = std::make_shared<DepthMap>();
    map->setImage(view);
    map->calibration = depth.calibration;
    const MutexLocker lock(storeMutex);
    depthMaps->setDepthMap(key, map);
}

int DepthMapBuilder::laneThreadShare(int lane) const {
    return laneThreads(processorThreads, busyLanes.load(), lane);
}

void DepthMapBuilder::laneMain(DepthWorkerContext& lane, int progressIndex) {
    ProgressMultiGPU report(*this, progressIndex);
    std::int32_t done = 0;
    CameraPairs task;
    for (;;) {
        // Counted busy before the queue is asked, so that the shares taken meanwhile never add up
        // to more than the worker's threads.
        ++busyLanes;
        if (!nextTask(task)) {
            --busyLanes;
            // No more cameras for this lane: its buffers go back while other lanes still match.
            if (!lane.matcher.hasOpenCL()) {
                lane.matcher.releaseBuffers();
            }
            break;
        }
        if (lane.beforeStep) {
            lane.beforeStep();  // the photos load with the lane's share too
        }
        runCapturing(errors, [&] {
            report.pairsDone = done;
            reportWorkerProgress(progressIndex, done, 0);
            DepthImage depth(0, 0);
            computeCameraDepth(lane, *frame, task, depth, report);
            const std::int32_t before = done;
            done += static_cast<std::int32_t>(task.pairs.size());
            storeDepthMap(task.cameraKey, depth);
            reportWorkerProgress(progressIndex, before, 100);
        });
        --busyLanes;
    }
}

void DepthMapBuilder::workerMain() {
    const int index = nextWorkerIndex();
    DepthWorkerContext& worker = workers[static_cast<std::size_t>(index)];
    const bool processor = index == 0 && (devices.empty() || cpuThreads != 0);
    if (!processor) {
        // A device worker (or a stand-in for one that matches on the processor).
        if (!worker.matcher.hasOpenCL() && cpuThreads != 0) {
            omp_set_num_threads(cpuThreads);
        }
        laneMain(worker, index);
        return;
    }
    // The processor worker: its lanes each take cameras from the queue with a matcher (and so
    // buffers) of their own. A lane's loops use its share of the threads, taken again before
    // every pair, so the last cameras get the threads that the lanes without work leave.
    std::vector<DepthWorkerContext> copies(static_cast<std::size_t>(std::max(0, lanes - 1)),
                                           worker);
    std::vector<DepthWorkerContext*> all{&worker};
    for (DepthWorkerContext& copy : copies) {
        copy.totalSamples = 0;
        copy.totalDisparitySeconds = 0;
        all.push_back(&copy);
    }
    for (std::size_t k = 0; k < all.size(); ++k) {
        all[k]->beforeStep = [this, lane = static_cast<int>(k)] {
            omp_set_num_threads(laneThreadShare(lane));
        };
    }
    std::vector<std::thread> threads;
    // A lane that cannot be started is an error of the run: no camera is handed out after it.
    runCapturing(errors, [&] {
        // Each lane's matching buffers grow with the pairs it is handed, not to the run's largest
        // pair up front: N lanes would hold N of the largest whatever they match.
        for (std::size_t k = 1; k < all.size(); ++k) {
            const int progressIndex = static_cast<int>(workers.size() + k - 1);
            threads.emplace_back(
                [this, lane = all[k], progressIndex] { laneMain(*lane, progressIndex); });
        }
    });
    laneMain(worker, index);
    for (std::thread& thread : threads) {
        thread.join();
    }
    worker.beforeStep = nullptr;
    // The lanes matched side by side: the worker's rate is the sum of theirs, so its seconds are
    // their mean.
    double seconds = 0;
    for (DepthWorkerContext* lane : all) {
        seconds += lane->totalDisparitySeconds;
    }
    for (const DepthWorkerContext& copy : copies) {
        worker.totalSamples += copy.totalSamples;
    }
    worker.totalDisparitySeconds = seconds / static_cast<double>(all.size());
}

void DepthMapBuilder::reconstructDepth(const std::shared_ptr<Frame>& frame_,
                                       const std::vector<CameraPairs>& work,
                                       const ProgressCallback& progress_) {
    const bool hasCpuWorker = devices.empty() || cpuThreads != 0;
    frame = frame_;
    auto cache = std::make_shared<DepthMapBuilderCache>(
        static_cast<std::uint64_t>(settings.imageCacheSize) * 1048576ull);
    for (DepthWorkerContext& worker : workers) {
        worker.setCache(cache);
    }
    depthMaps = std::make_shared<DepthMaps>();
    workQueue.clear();
    totalPairs = 0;
    for (const CameraPairs& entry : work) {
        cameraKeys.insert(entry.cameraKey);
        for (const RectifiedPair& pair : entry.pairs) {
            cameraKeys.insert(pair.neighbourKey);
        }
        workQueue.push_back(entry);
        totalPairs += static_cast<std::int32_t>(entry.pairs.size());
    }
    const std::vector<std::shared_ptr<Camera>> cameras =
        frame->camerasByKeys(KeySet(cameraKeys.begin(), cameraKeys.end()));
    std::uint64_t bytes = 0;
    std::map<int, std::uint64_t> photoBytesOf;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        const std::uint64_t b =
            static_cast<std::uint64_t>(estimateImageBytes(camera, settings.downscale));
        photoBytesOf[camera->key] = b;
        bytes += b;
    }
    double start = 0;
    if (bytes < cache->limitBytes()) {
        const ProgressAdaptor loading(progress_, 0, 30, true);
        progress_.setStatus("Loading photos...");
        loading.setProgress(0);
        const double t = internal::stageClockSeconds();
        preloadPhotos(cameras, *cache, settings.downscale, loading);
        logOut() << "loaded photos in " << since(t) << " seconds" << std::endl;
        start = 30;
    }
    // The processor worker's lanes: by its threads, the cameras, the photo cache when the photos
    // were not preloaded, and a quarter of the memory for the matching buffers.
    processorThreads = std::max(1, cpuThreads != 0 ? cpuThreads : internal::loopThreads());
    std::uint64_t photoBytes = 0;
    std::uint64_t matcherBytes = 0;
    largestPair = RectifiedPair{};
    for (const CameraPairs& entry : work) {
        std::set<int> used{entry.cameraKey};
        for (const RectifiedPair& pair : entry.pairs) {
            used.insert(pair.neighbourKey);
        }
        std::uint64_t photos = 0;
        for (const int key : used) {
            const auto it = photoBytesOf.find(key);
            photos += it != photoBytesOf.end() ? it->second : 0;
        }
        photoBytes = std::max(photoBytes, photos);
        for (const RectifiedPair& pair : entry.pairs) {
            const std::uint64_t bytes = pairMatcherBytes(pair);
            if (bytes > matcherBytes) {
                matcherBytes = bytes;
                largestPair = pair;
            }
        }
    }
    MemoryInfo memory;
    const std::uint64_t memoryBytes = physicalMemorySize(memory) && memory.totalPhysical != 0
                                          ? memory.totalPhysical / 4
                                          : (std::uint64_t{1} << 32);
    lanes = hasCpuWorker ? processorLanes(processorThreads, work.size(), photoBytes,
                                          bytes < cache->limitBytes() ? 0 : cache->limitBytes(),
                                          matcherBytes, memoryBytes)
                         : 1;
    busyLanes = 0;
    workerProgress.assign(workers.size() + static_cast<std::size_t>(lanes - 1), WorkerProgress{});

    const ProgressAdaptor reconstruction(progress_, start, 100, true);
    progress = &reconstruction;
    progress_.setStatus("Reconstructing depth...");
    reconstruction.setProgress(0);

    const double t = internal::stageClockSeconds();
    nextWorker = 0;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        threads.emplace_back([this] { workerMain(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    progress = nullptr;
    // Recorded rather than thrown, so that a callback that cancels here still gets the lines.
    runCapturing(errors, [&] { reconstruction.setProgress(100); });
    logOut() << "finished depth reconstruction in " << since(t) << " seconds" << std::endl;
    totalPerformance = 0;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        const float rate = workers[i].samplesPerSecond();
        const bool cpu = hasCpuWorker && i == 0;
        const std::string name = cpu ? "CPU" : devices[i - (hasCpuWorker ? 1 : 0)].name;
        logOut() << "Device " << i + 1 << " performance: " << rate / 1000000
                 << " million samples/sec (" << name << ")" << std::endl;
        totalPerformance += rate;
    }
    if (totalPerformance > 0) {
        logOut() << "Total performance: " << totalPerformance / 1000000 << " million samples/sec"
                 << std::endl;
    }
    rethrowCaptured(errors);
}

}  // namespace orb
