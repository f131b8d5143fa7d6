#pragma once

// The machine's OpenCL GPU and accelerator devices, numbered as the device mask numbers them, and
// the machine's physical memory.
//
// Threads: an OpenCLDevices belongs to one thread. Fails: messages go to the log; only memory
// exhaustion throws.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/opencl.h"

namespace orb {

// The OpenCL GPU and accelerator devices of the machine. The device mask of the settings and of
// the command line numbers devices by their position in `devices`, which enumerate sorts by name
// (byte-wise, a prefix first) and then by handle value, across all platforms. CPU devices are not
// listed. The runtime is reached through the loader of foundation/opencl.h.
//
// Every message goes to the log (logOut()) as one line. Nothing here throws except on memory
// exhaustion. An object belongs to one thread; build a fresh one per enumeration.
class OpenCLDevices {
  public:
    struct Platform {
        cl_platform_id platform = nullptr;
        std::string name;     // CL_PLATFORM_NAME, empty when it could not be read
        std::string vendor;   // CL_PLATFORM_VENDOR
        std::string version;  // CL_PLATFORM_VERSION
    };

    struct Device {
        cl_device_id device = nullptr;
        cl_platform_id platform = nullptr;
        std::string name;                     // CL_DEVICE_NAME, empty when it could not be read
        std::string vendor;                   // CL_DEVICE_VENDOR
        std::string version;                  // CL_DEVICE_VERSION
        std::uint32_t computeUnits = 0;       // CL_DEVICE_MAX_COMPUTE_UNITS
        std::uint64_t globalMemSize = 0;      // CL_DEVICE_GLOBAL_MEM_SIZE, bytes
        std::uint32_t maxClockFrequency = 0;  // CL_DEVICE_MAX_CLOCK_FREQUENCY, MHz
    };

    std::vector<Device> devices;
    std::vector<Platform> platforms;

    // Loads the runtime and appends every platform and its GPU and accelerator devices, then sorts
    // the devices. False (with "Can't load OpenCL library" printed and the lists untouched) when
    // the runtime cannot be loaded, or when the platforms cannot be listed. A platform whose
    // devices cannot be listed prints "<platform name>: can't enumerate devices" and contributes
    // none; the result is still true.
    [[nodiscard]] bool enumerate();

    // Appends every platform with its name, vendor and version. A failing information query prints
    // its message and leaves that string empty. False when the platform list itself cannot be
    // read; platforms are then left as they were.
    [[nodiscard]] bool queryPlatforms();

    // Appends the GPU and accelerator devices of platform with their information. A platform
    // without such devices gives true and no device. False when the device list cannot be read.
    // A device whose numeric information (compute units, memory, clock) cannot be read is not
    // listed: "<device name>: can't query device info" is printed.
    [[nodiscard]] bool queryDevices(cl_platform_id platform);

    // Reads name, vendor, version, compute units, global memory and clock of device.device. A
    // failing query prints "clGetDeviceInfo(<parameter>) failed: <error>" and leaves that field as
    // it was. Returns false when any of the three numbers could not be read (a missing text alone
    // still gives true).
    [[nodiscard]] bool queryDeviceInfo(Device& device);
};

// Physical memory of the machine. Only totalPhysical is read by callers.
struct MemoryInfo {
    std::uint64_t totalPhysical = 0;  // bytes
    std::uint64_t reserved1 = 0;
    std::uint64_t reserved2 = 0;
    std::uint64_t reserved3 = 0;
};

// Stores the total physical memory in info.totalPhysical, sets the other fields to 0 and returns
// true. Returns false and leaves info untouched when the system cannot tell.
[[nodiscard]] bool physicalMemorySize(MemoryInfo& info);

}  // namespace orb
