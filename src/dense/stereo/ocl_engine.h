#pragma once

// The thin layer through which the GPU stereo code drives one OpenCL device: the engine chooses a
// platform and device, records the device's limits, owns the context and the in-order command
// queue, and wraps buffers, transfers, kernels and launches so that every failing OpenCL call
// prints one line ("ocl_engine line <n>: <call> failed, <error>") to the log and reports false or
// null. Launches and copies are synchronous: each is flushed and waited for before it returns.
// All OpenCL calls go through the forwarders of foundation/opencl.h, so without an OpenCL runtime
// every operation simply fails.
//
// Fails: by result (false / null) with the line printed; some limit checks fail silently (see
// each function). Nothing throws except std::bad_alloc.
// Threads: an engine, and everything created through it, is used by one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/opencl.h"

namespace orb {

// "CL_DEVICE_NOT_FOUND" ... "CL_MAP_FAILURE" for codes -1 to -12, the signed decimal number for
// every other code: the error text of the device queries of OclEngine::init and of program
// creation and building.
std::string oclErrorShortForm(cl_int code);

// The first platform whose name contains "NVIDIA", else the first platform; null when there is
// none or the list cannot be read ("clGetPlatformIDs error <code>" printed then).
cl_platform_id selectOpenClPlatform();

// One OpenCL device with its context and command queue.
// Owns: context and queue (released queue first). Buffers, programs and kernels belong to whoever
// created them.
class OclEngine {
  public:
    OclEngine() = default;
    ~OclEngine();
    OclEngine(const OclEngine&) = delete;
    OclEngine& operator=(const OclEngine&) = delete;

    // Opens the engine on platform and device, releasing any previous queue and context first. A
    // null platform is chosen with selectOpenClPlatform and then the device is ignored; a null
    // device becomes the platform's first GPU (the count is printed as "<n> devices available").
    // False without a message when the runtime is missing, there is no platform or GPU, the
    // device has fewer than 3 work-item dimensions, or the context or queue cannot be made; a
    // failing device query prints its line. The limits are stored only after all queries
    // succeeded.
    [[nodiscard]] bool init(cl_platform_id platformId, cl_device_id deviceId);

    // A buffer of size bytes with the given memory flags and no host pointer; null when size
    // exceeds max_mem_alloc_size (silently, without asking OpenCL) or creation fails.
    [[nodiscard]] cl_mem createBuffer(cl_mem_flags flags, std::size_t size);
    // True for a null mem or a successful release.
    [[nodiscard]] bool releaseBuffer(cl_mem mem);
    // One transfer on the engine's queue; the caller's host memory must hold size bytes.
    [[nodiscard]] bool writeBuffer(cl_mem mem, bool blocking, std::size_t offset, std::size_t size,
                                   const void* host);
    [[nodiscard]] bool readBuffer(cl_mem mem, bool blocking, std::size_t offset, std::size_t size,
                                  void* host);
    // Copies size bytes between device buffers and waits for the copy.
    [[nodiscard]] bool copyBuffer(cl_mem src, cl_mem dst, std::size_t srcOffset,
                                  std::size_t dstOffset, std::size_t size);

    // Launches a kernel and waits for it. Offset and local size may be null. False without a
    // message for a dimension count outside 1..3 or a local size over the device's or the
    // kernel's limits.
    [[nodiscard]] bool enqueueKernel(const class OclKernel& kernel, cl_uint workDim,
                                     const std::size_t* globalOffset, const std::size_t* globalSize,
                                     const std::size_t* localSize);
    // Flushes the queue, waits for event and checks that it completed; releases event always.
    [[nodiscard]] bool trackEvent(cl_event event);

    cl_command_queue queue() const { return queue_; }
    cl_context context() const { return context_; }
    cl_platform_id platform() const { return platform_; }
    cl_device_id device() const { return deviceId_; }
    const std::string& deviceName() const { return deviceString_; }
    std::uint64_t maxComputeUnits() const { return maxComputeUnits_; }
    std::uint64_t maxMemAllocSize() const { return maxMemAllocSize_; }
    std::size_t maxWorkgroupSize() const { return maxWorkgroupSize_; }
    const std::array<std::size_t, 3>& maxWorkItemSizes() const { return maxWorkItemSizes_; }
    std::uint64_t globalMemSize() const { return globalMemSize_; }

  private:
    void releaseQueueAndContext();
    [[nodiscard]] bool chooseDevice(cl_platform_id& platformId, cl_device_id& deviceId);
    [[nodiscard]] bool queryLimits(cl_device_id deviceId);

    cl_platform_id platform_ = nullptr;
    cl_device_id deviceId_ = nullptr;
    cl_context context_ = nullptr;
    cl_command_queue queue_ = nullptr;
    std::string deviceString_;
    std::uint64_t maxComputeUnits_ = 0;
    std::uint64_t maxMemAllocSize_ = 0;
    std::size_t maxWorkgroupSize_ = 0;
    std::array<std::size_t, 3> maxWorkItemSizes_{};
    std::uint64_t globalMemSize_ = 0;
};

// A kernel slot: one kernel and its work-group limit on the engine's device.
// Owns: the kernel.
class OclKernel {
  public:
    OclKernel() = default;
    ~OclKernel();
    OclKernel(const OclKernel&) = delete;
    OclKernel& operator=(const OclKernel&) = delete;

    // Creates kernel `name` of program into the slot (releasing a previous one) and reads its
    // CL_KERNEL_WORK_GROUP_SIZE on the engine's device. False with the line printed otherwise.
    [[nodiscard]] bool create(const OclEngine& engine, cl_program program, const char* name);
    // clSetKernelArg; a null value with a non-zero size reserves local memory.
    [[nodiscard]] bool setArg(cl_uint index, std::size_t size, const void* value);

    cl_kernel kernel() const { return kernel_; }
    std::size_t workGroupSize() const { return workGroupSize_; }

  private:
    cl_kernel kernel_ = nullptr;
    std::size_t workGroupSize_ = 0;
};

// An OpenCL program built from source texts for the engine's device.
// Owns: the program.
class OclProgram {
  public:
    OclProgram() = default;
    ~OclProgram();
    OclProgram(const OclProgram&) = delete;
    OclProgram& operator=(const OclProgram&) = delete;

    // Creates one program from all texts and builds it with options (may be null). Prints the
    // build log when the build fails or alwaysPrintLog is set. Failures print
    // "stereo line 201: error <code>" (creation) or "stereo line 206: error <code>" (build) and
    // return false.
    [[nodiscard]] bool build(const OclEngine& engine, const std::vector<std::string>& texts,
                             const char* options, bool alwaysPrintLog);

    cl_program program() const { return program_; }

  private:
    cl_program program_ = nullptr;
};

}  // namespace orb
