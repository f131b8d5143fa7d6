/*
 * Sets up one OpenCL device with a context and a queue, and wraps buffers, kernels and programs
 * with logging of failed calls. OclEngine::init must succeed first: it picks platform and device,
 * reads the limits that createBuffer and enqueueKernel check against, then creates context and
 * queue. OclProgram::build compiles in that context, and OclKernel::create takes a kernel from a
 * program and stores its work-group limit for enqueueKernel. Copies and kernel launches end in
 * trackEvent, which waits for them, while reads and writes wait only when asked to block.
 */
#include "dense/stereo/ocl_engine.h"

#include <cstring>
#include <string>
#include <vector>

#include "dense/stereo/ocl_diagnostics.h"
#include "foundation/log.h"

namespace orb {
namespace {

// One failure line of the engine: "ocl_engine line <n>: <text><error>".
void printFailure(int line, const char* text, const std::string& error) {
    logOut() << "ocl_engine line " << line << ": " << text << error << "\n";
}

// Reads one device value into a field; prints the query's line when it fails.
template <class T>
bool queryDevice(cl_device_id device, cl_device_info what, T& value, int line, const char* text) {
    // T comes from the argument, so its size is the number of bytes requested. An array such as
    // char[1024] binds by reference without decaying to a pointer, and the whole array is offered
    // to the driver.
    const cl_int code = oclGetDeviceInfo(device, what, sizeof(T), &value, nullptr);
    if (code != CL_SUCCESS) {
        printFailure(line, text, oclErrorShortForm(code));
        return false;
    }
    return true;
}

}  // namespace

std::string oclErrorShortForm(cl_int code) {
    // Only codes -1 to -12 are turned into text by oclErrorString; a code such as -30 comes back
    // as the plain number "-30".
    if (code <= -1 && code >= -12) {
        return oclErrorString(code);
    }
    return std::to_string(code);
}

// Prefers the first platform whose name contains the string searched for below and otherwise falls
// back to the first in the list. Returns null when the count query fails or no platform exists.
cl_platform_id selectOpenClPlatform() {
    cl_uint count = 0;
    const cl_int code = oclGetPlatformIDs(0, nullptr, &count);
    if (code != CL_SUCCESS) {
        logOut() << "clGetPlatformIDs error " << code << "\n";
        return nullptr;
    }
    if (count == 0) {
        return nullptr;
    }
    std::vector<cl_platform_id> platforms(count, nullptr);
    (void)oclGetPlatformIDs(count, platforms.data(), nullptr);  // a failure leaves null entries
    for (cl_platform_id platform : platforms) {
        char name[1024] = {};
        // Offering one byte less than the zeroed array keeps a terminator at its end for strstr. A
        // platform whose name cannot be read is skipped here, yet can still be the fallback if it
        // is first.
        if (oclGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof(name) - 1, name, nullptr) !=
            CL_SUCCESS) {
            continue;
        }
        if (std::strstr(name, "NVIDIA") != nullptr) {
            // A null entry is not returned as a match; leaving the loop hands the decision to the
            // fallback.
            if (platform == nullptr) {
                break;
            }
            return platform;
        }
    }
    return platforms.front();
}

OclEngine::~OclEngine() {
    releaseQueueAndContext();
}

void OclEngine::releaseQueueAndContext() {
    // The queue was created from the context, so it goes first. Both pointers are nulled
    // afterwards, which lets init and the destructor call this repeatedly without a double
    // release.
    if (queue_ != nullptr) {
        (void)oclReleaseCommandQueue(queue_);  // nothing left to do on failure
    }
    if (context_ != nullptr) {
        (void)oclReleaseContext(context_);
    }
    queue_ = nullptr;
    context_ = nullptr;
}

// Fills in whichever of the two handles the caller left null. They are references so that init
// goes on with the chosen values.
bool OclEngine::chooseDevice(cl_platform_id& platformId, cl_device_id& deviceId) {
    if (platformId == nullptr) {
        platformId = selectOpenClPlatform();
        // A device passed without its platform is dropped, since it may not belong to the platform
        // just selected.
        deviceId = nullptr;
        if (platformId == nullptr) {
            return false;
        }
    }
    if (deviceId != nullptr) {
        return true;
    }
    cl_uint count = 0;
    // OpenCL reports a platform without GPU devices as an error, so that case normally ends here,
    // before the count is logged.
    if (oclGetDeviceIDs(platformId, CL_DEVICE_TYPE_GPU, 0, nullptr, &count) != CL_SUCCESS) {
        return false;
    }
    logOut() << count << " devices available\n";
    if (count == 0) {
        return false;
    }
    std::vector<cl_device_id> devices(count, nullptr);
    if (oclGetDeviceIDs(platformId, CL_DEVICE_TYPE_GPU, count, devices.data(), nullptr) !=
        CL_SUCCESS) {
        return false;
    }
    deviceId = devices.front();
    return deviceId != nullptr;
}

// Reads all limits into locals and stores them together at the end, so a failing query leaves the
// earlier limits as they were. The chain stops at the first failure, which queryDevice has then
// already logged.
bool OclEngine::queryLimits(cl_device_id deviceId) {
    char name[1024] = {};
    cl_uint computeUnits = 0, dimensions = 0;
    cl_ulong allocSize = 0, globalSize = 0;
    std::size_t groupSize = 0;
    if (!queryDevice(deviceId, CL_DEVICE_NAME, name, 175,
                     "clGetDeviceInfo(device_id, CL_DEVICE_NAME, sizeof(device_string), "
                     "&device_string, NULL) failed, error ") ||
        !queryDevice(deviceId, CL_DEVICE_MAX_COMPUTE_UNITS, computeUnits, 176,
                     "clGetDeviceInfo(device_id, CL_DEVICE_MAX_COMPUTE_UNITS, "
                     "sizeof(max_compute_units), &max_compute_units, NULL) failed, error ") ||
        !queryDevice(deviceId, CL_DEVICE_MAX_MEM_ALLOC_SIZE, allocSize, 177,
                     "clGetDeviceInfo(device_id, CL_DEVICE_MAX_MEM_ALLOC_SIZE, "
                     "sizeof(max_mem_alloc_size), &max_mem_alloc_size, NULL) failed, error ") ||
        !queryDevice(deviceId, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, dimensions, 178,
                     "clGetDeviceInfo(device_id, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, "
                     "sizeof(max_work_item_dimensions), &max_work_item_dimensions, NULL) failed, "
                     "error ") ||
        !queryDevice(deviceId, CL_DEVICE_MAX_WORK_GROUP_SIZE, groupSize, 179,
                     "clGetDeviceInfo(device_id, CL_DEVICE_MAX_WORK_GROUP_SIZE, "
                     "sizeof(max_workgroup_size), &max_workgroup_size, NULL) failed, error ") ||
        !queryDevice(deviceId, CL_DEVICE_GLOBAL_MEM_SIZE, globalSize, 180,
                     "clGetDeviceInfo(device_id, CL_DEVICE_GLOBAL_MEM_SIZE, "
                     "sizeof(global_mem_size), &global_mem_size, NULL) failed, error ")) {
        return false;
    }
    // The stereo kernels launch two-dimensional work with a third dimension of 1.
    if (dimensions < 3) {
        return false;
    }
    std::vector<std::size_t> itemSizes(dimensions, 0);
    const cl_int code =
        oclGetDeviceInfo(deviceId, CL_DEVICE_MAX_WORK_ITEM_SIZES, dimensions * sizeof(std::size_t),
                         itemSizes.data(), nullptr);
    if (code != CL_SUCCESS) {
        printFailure(185,
                     "clGetDeviceInfo(device_id, CL_DEVICE_MAX_WORK_ITEM_SIZES, "
                     "max_work_item_dimensions * sizeof(size_t), max_work_item_sizes, NULL) "
                     "failed, error ",
                     oclErrorShortForm(code));
        return false;
    }
    name[sizeof(name) - 1] = '\0';  // a driver filling all 1024 bytes must not run us off the end
    deviceString_ = name;
    maxComputeUnits_ = computeUnits;
    maxMemAllocSize_ = allocSize;
    maxWorkgroupSize_ = groupSize;
    maxWorkItemSizes_ = {itemSizes[0], itemSizes[1], itemSizes[2]};
    globalMemSize_ = globalSize;
    return true;
}

bool OclEngine::init(cl_platform_id platformId, cl_device_id deviceId) {
    // Loading comes before the release, so a missing runtime leaves an existing context and queue
    // in place. Any later failure has already given them up.
    if (!loadOpenClRuntime()) {
        return false;
    }
    releaseQueueAndContext();
    if (!chooseDevice(platformId, deviceId) || !queryLimits(deviceId)) {
        return false;
    }
    // The property list consists of name and value pairs and must end with 0.
    const cl_context_properties properties[] = {
        CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platformId), 0};
    cl_int code = CL_SUCCESS;
    context_ = oclCreateContext(properties, 1, &deviceId, nullptr, nullptr, &code);
    // A forwarder without an entry point returns null and leaves code alone: test both.
    if (code != CL_SUCCESS || context_ == nullptr) {
        return false;
    }
    code = CL_SUCCESS;
    // Properties of 0 give an in-order queue, so a later blocking call also waits for non-blocking
    // transfers enqueued before it.
    queue_ = oclCreateCommandQueue(context_, deviceId, 0, &code);
    // On failure the new context stays in context_; the next init or the destructor releases it.
    if (code != CL_SUCCESS || queue_ == nullptr) {
        return false;
    }
    platform_ = platformId;
    deviceId_ = deviceId;
    return true;
}

// Returns a buffer that the caller must give back through releaseBuffer, or null. A size above the
// device's allocation limit is refused without a log line, whereas a driver error is logged.
cl_mem OclEngine::createBuffer(cl_mem_flags flags, std::size_t size) {
    if (size > maxMemAllocSize_) {
        return nullptr;
    }
    cl_int code = CL_SUCCESS;
    cl_mem mem = oclCreateBuffer(context_, flags, size, nullptr, &code);
    if (code != CL_SUCCESS) {
        printFailure(219, "clCreateBuffer failed, ", oclErrorString(code));
        return nullptr;
    }
    return mem;
}

bool OclEngine::releaseBuffer(cl_mem mem) {
    // Null counts as released, so the result of a failed createBuffer can be passed in without a
    // check.
    if (mem == nullptr) {
        return true;
    }
    const cl_int code = oclReleaseMemObject(mem);
    if (code != CL_SUCCESS) {
        printFailure(271, "clReleaseMemObject failed, ", oclErrorString(code));
        return false;
    }
    return true;
}

bool OclEngine::writeBuffer(cl_mem mem, bool blocking, std::size_t offset, std::size_t size,
                            const void* host) {
    // With blocking false the driver may still read host after the return, so the memory must stay
    // valid and unchanged until the command has finished. No event is handed out; completion shows
    // only through a later blocking call on the queue.
    const cl_int code = oclEnqueueWriteBuffer(queue_, mem, blocking ? CL_TRUE : CL_FALSE, offset,
                                              size, host, 0, nullptr, nullptr);
    if (code != CL_SUCCESS) {
        printFailure(231, "clEnqueueWriteBuffer failed, ", oclErrorString(code));
        return false;
    }
    return true;
}

bool OclEngine::readBuffer(cl_mem mem, bool blocking, std::size_t offset, std::size_t size,
                           void* host) {
    // With blocking false host must stay alive, and its contents mean nothing until a later
    // blocking call on the queue has returned.
    const cl_int code = oclEnqueueReadBuffer(queue_, mem, blocking ? CL_TRUE : CL_FALSE, offset,
                                             size, host, 0, nullptr, nullptr);
    if (code != CL_SUCCESS) {
        printFailure(243, "clEnqueueReadBuffer failed, ", oclErrorString(code));
        return false;
    }
    return true;
}

bool OclEngine::copyBuffer(cl_mem src, cl_mem dst, std::size_t srcOffset, std::size_t dstOffset,
                           std::size_t size) {
    cl_event event = nullptr;
    const cl_int code =
        oclEnqueueCopyBuffer(queue_, src, dst, srcOffset, dstOffset, size, 0, nullptr, &event);
    if (code != CL_SUCCESS) {
        printFailure(256, "clEnqueueCopyBuffer failed, ", oclErrorString(code));
        return false;
    }
    // Waits for the copy, so dst holds the data when true is returned.
    return trackEvent(event);
}

// Launches the kernel and waits for it. Arguments must have been set through OclKernel::setArg
// beforehand. Sizes that break a limit are refused without a log line; only errors from OpenCL
// itself are logged.
bool OclEngine::enqueueKernel(const OclKernel& kernel, cl_uint workDim,
                              const std::size_t* globalOffset, const std::size_t* globalSize,
                              const std::size_t* localSize) {
    // The device's item sizes are kept for three dimensions, so a larger workDim would read past
    // them.
    if (workDim < 1 || workDim > 3) {
        return false;
    }
    // A null localSize leaves the grouping to the driver, and there is nothing to check.
    if (localSize != nullptr) {
        std::size_t product = 1;
        for (cl_uint d = 0; d < workDim; ++d) {
            if (localSize[d] > maxWorkItemSizes_[d]) {
                return false;
            }
            product *= localSize[d];
        }
        // The kernel's own limit can be lower than the device's. A local size of 32 x 16 makes 512
        // items and is refused for a kernel limited to 256, even if the device allows 1024.
        if (product > maxWorkgroupSize_ || product > kernel.workGroupSize()) {
            return false;
        }
    }
    cl_event event = nullptr;
    const cl_int code = oclEnqueueNDRangeKernel(queue_, kernel.kernel(), workDim, globalOffset,
                                                globalSize, localSize, 0, nullptr, &event);
    if (code != CL_SUCCESS) {
        printFailure(298, "clEnqueueNDRangeKernel failed, ", oclErrorString(code));
        return false;
    }
    return trackEvent(event);
}

// Takes over the event and releases it exactly once on every path, so callers must not use it
// afterwards. True means that the command ran to completion, not merely that it was accepted.
bool OclEngine::trackEvent(cl_event event) {
    cl_int code = oclFlush(queue_);
    if (code != CL_SUCCESS) {
        (void)oclReleaseEvent(event);  // the failure is reported below
        printFailure(313, "clFlush failed, ", oclErrorString(code));
        return false;
    }
    code = oclWaitForEvents(1, &event);
    if (code != CL_SUCCESS) {
        (void)oclReleaseEvent(event);
        printFailure(320, "clWaitForEvents failed, ", oclErrorString(code));
        return false;
    }
    cl_int status = 0;
    // The status has to be read before the release, which may destroy the event.
    code =
        oclGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr);
    (void)oclReleaseEvent(event);
    if (code != CL_SUCCESS) {
        printFailure(329, "clGetEventInfo failed, ", oclErrorString(code));
        return false;
    }
    // A negative status is the error code of the command itself, so it can go through
    // oclErrorString like a call's result.
    if (status != CL_COMPLETE) {
        printFailure(334, "trackEvent failed, ", oclErrorString(status));
        return false;
    }
    return true;
}

OclKernel::~OclKernel() {
    if (kernel_ != nullptr) {
        (void)oclReleaseKernel(kernel_);  // nothing to do on failure
    }
}

// May be called again on the same object: the old kernel is released first, so a failed call does
// not bring it back. The engine must be initialised, because its device is asked for the
// work-group limit.
bool OclKernel::create(const OclEngine& engine, cl_program program, const char* name) {
    if (kernel_ != nullptr) {
        (void)oclReleaseKernel(kernel_);
    }
    kernel_ = nullptr;
    // With the limit at 0, enqueueKernel refuses any non-zero local size until the query below has
    // filled it in.
    workGroupSize_ = 0;
    cl_int code = CL_SUCCESS;
    kernel_ = oclCreateKernel(program, name, &code);
    if (code != CL_SUCCESS || kernel_ == nullptr) {
        printFailure(74, "clCreateKernel failed, ",
                     oclErrorString(code != CL_SUCCESS ? code : CL_INVALID_OPERATION));
        kernel_ = nullptr;
        return false;
    }
    code = oclGetKernelWorkGroupInfo(kernel_, engine.device(), CL_KERNEL_WORK_GROUP_SIZE,
                                     sizeof(workGroupSize_), &workGroupSize_, nullptr);
    // The kernel stays in kernel_ although false is returned; the destructor or the next create
    // releases it.
    if (code != CL_SUCCESS) {
        printFailure(82, "clGetKernelWorkGroupInfo failed, ", oclErrorString(code));
        return false;
    }
    return true;
}

bool OclKernel::setArg(cl_uint index, std::size_t size, const void* value) {
    // OpenCL copies size bytes from value during the call, so the variable may be reused at once.
    // For a buffer argument, value points to the cl_mem handle, not to the data. The setting holds
    // for later launches until it is replaced.
    const cl_int code = oclSetKernelArg(kernel_, index, size, value);
    if (code != CL_SUCCESS) {
        printFailure(96, "clSetKernelArg failed, ", oclErrorString(code));
        return false;
    }
    return true;
}

OclProgram::~OclProgram() {
    if (program_ != nullptr) {
        (void)oclReleaseProgram(program_);  // nothing to do on failure
    }
}

// Compiles the texts, joined in order, as one program. An empty list already fails at creation,
// since OpenCL demands at least one string. A program that was created but did not compile stays
// in program_ until the next build or the destructor.
bool OclProgram::build(const OclEngine& engine, const std::vector<std::string>& texts,
                       const char* options, bool alwaysPrintLog) {
    if (program_ != nullptr) {
        (void)oclReleaseProgram(program_);
    }
    program_ = nullptr;
    std::vector<const char*> strings;
    std::vector<std::size_t> lengths;
    for (const std::string& text : texts) {
        // These pointers refer to the strings in texts, which outlive the create call; OpenCL
        // keeps its own copy of the source.
        strings.push_back(text.c_str());
        lengths.push_back(text.size());
    }
    cl_int code = CL_SUCCESS;
    program_ = oclCreateProgramWithSource(engine.context(), static_cast<cl_uint>(strings.size()),
                                          strings.data(), lengths.data(), &code);
    if (code != CL_SUCCESS || program_ == nullptr) {
        logOut() << "stereo line 201: error "
                 << oclErrorShortForm(code != CL_SUCCESS ? code : CL_INVALID_OPERATION) << "\n";
        program_ = nullptr;
        return false;
    }
    // No device list means all devices of the program, here the single one of the engine's
    // context. Without a callback the call returns only when compiling is over, so the log can be
    // read right after it.
    code = oclBuildProgram(program_, 0, nullptr, options, nullptr, nullptr);
    // The log is printed before the error line, and also after a successful build when
    // alwaysPrintLog is set, which makes warnings visible.
    if (code != CL_SUCCESS || alwaysPrintLog) {
        (void)oclPrintBuildLog(program_);
    }
    if (code != CL_SUCCESS) {
        logOut() << "stereo line 206: error " << oclErrorShortForm(code) << "\n";
        return false;
    }
    return true;
}

}  // namespace orb
