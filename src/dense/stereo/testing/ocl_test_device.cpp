/*
 * Picks an OpenCL platform and device for tests in a fixed order of preference. The runtime is
 * loaded first, then the platforms are listed, then each device type is searched over all of them.
 * Each step that cannot go on returns empty with its reason in the caller's string.
 */
#include "dense/stereo/testing/ocl_test_device.h"

#include <vector>

namespace orb::testing {
namespace {

std::optional<OclTestDevice> firstOfType(const std::vector<cl_platform_id>& platforms,
                                         cl_device_type type) {
    for (cl_platform_id platform : platforms) {
        cl_uint count = 0;
        // The first call only asks for the count. OpenCL reports a platform without devices of
        // this type as an error, so a failure here means trying the next platform.
        if (oclGetDeviceIDs(platform, type, 0, nullptr, &count) != CL_SUCCESS || count == 0) {
            continue;
        }
        std::vector<cl_device_id> devices(count);
        if (oclGetDeviceIDs(platform, type, count, devices.data(), nullptr) == CL_SUCCESS) {
            return OclTestDevice{platform, devices.front()};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<OclTestDevice> findOclTestDevice(std::string& why) {
    // This must come before the first ocl call, since the runtime is loaded on demand.
    if (!loadOpenClRuntime()) {
        why = "no OpenCL runtime (libOpenCL.so.1) on this machine";
        return std::nullopt;
    }
    cl_uint count = 0;
    if (oclGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) {
        why = "no OpenCL platform (install pocl-opencl-icd to run the kernels on the CPU)";
        return std::nullopt;
    }
    std::vector<cl_platform_id> platforms(count);
    if (oclGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) {
        why = "the OpenCL platforms cannot be listed";
        return std::nullopt;
    }
    // Type is the outer choice: with a CPU on the first platform and a GPU on the second, the GPU
    // is returned.
    for (cl_device_type type : {cl_device_type{CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR},
                                cl_device_type{CL_DEVICE_TYPE_CPU}}) {
        if (auto device = firstOfType(platforms, type)) {
            return device;
        }
    }
    why = "no OpenCL device on any platform";
    return std::nullopt;
}

}  // namespace orb::testing
