#include "foundation/opencl_devices.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>

#include "foundation/log.h"

namespace orb {

namespace {

// Size of the buffer that platform and device texts are read into.
constexpr std::size_t kInfoTextSize = 1024;

// Reads a text query into text, up to its first NUL; returns the OpenCL error code. The text is
// left as it was on failure.
template <class Query>
cl_int readInfoText(Query query, std::string& text) {
    char buffer[kInfoTextSize];
    std::memset(buffer, 0, sizeof buffer);
    size_t written = 0;
    const cl_int err = query(sizeof buffer, buffer, &written);
    if (err != CL_SUCCESS) {
        return err;
    }
    // Bounded both by the buffer and by what the runtime says it wrote, in case it wrote no NUL.
    const size_t limit = std::min(sizeof buffer, written == 0 ? sizeof buffer : written);
    text.assign(buffer, strnlen(buffer, limit));
    return CL_SUCCESS;
}

void printLine(const std::string& line) {
    logOut() << line << std::endl;
}

}  // namespace

bool OpenCLDevices::enumerate() {
    if (!loadOpenClRuntime()) {
        printLine("Can't load OpenCL library");
        return false;
    }
    const std::size_t firstNewPlatform = platforms.size();
    if (!queryPlatforms()) {
        return false;
    }
    for (std::size_t i = firstNewPlatform; i < platforms.size(); ++i) {
        if (!queryDevices(platforms[i].platform)) {
            printLine(platforms[i].name + ": can't enumerate devices");
        }
    }
    std::sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
        // std::string compares as unsigned bytes, a prefix first.
        const int byName = a.name.compare(b.name);
        if (byName != 0) {
            return byName < 0;
        }
        return reinterpret_cast<std::uintptr_t>(a.device) <
               reinterpret_cast<std::uintptr_t>(b.device);
    });
    return true;
}

bool OpenCLDevices::queryPlatforms() {
    cl_uint count = 0;
    cl_int err = oclGetPlatformIDs(0, nullptr, &count);
    if (err != CL_SUCCESS) {
        printLine("clGetPlatformIDs failed: " + oclErrorString(err));
        return false;
    }
    if (count == 0) {
        return true;
    }
    std::vector<cl_platform_id> ids;
    try {
        ids.assign(count, nullptr);
    } catch (const std::bad_alloc&) {
        printLine("Can't allocate space for " + std::to_string(count) + " platform ids");
        return false;
    }
    cl_uint returned = 0;
    err = oclGetPlatformIDs(count, ids.data(), &returned);
    if (err != CL_SUCCESS) {
        printLine("clGetPlatformIDs for " + std::to_string(count) +
                  " platforms failed: " + oclErrorString(err));
        return false;
    }
    // A runtime that reports fewer handles the second time leaves the rest unset; skip those.
    ids.resize(std::min(count, returned));

    struct TextQuery {
        cl_platform_info param;
        const char* paramName;
        std::string Platform::*field;
    };
    const TextQuery kQueries[] = {
        {CL_PLATFORM_NAME, "CL_PLATFORM_NAME", &Platform::name},
        {CL_PLATFORM_VENDOR, "CL_PLATFORM_VENDOR", &Platform::vendor},
        {CL_PLATFORM_VERSION, "CL_PLATFORM_VERSION", &Platform::version},
    };
    for (cl_platform_id id : ids) {
        Platform platform;
        platform.platform = id;
        for (const TextQuery& q : kQueries) {
            err = readInfoText(
                [&](size_t size, void* value, size_t* sizeRet) {
                    return oclGetPlatformInfo(id, q.param, size, value, sizeRet);
                },
                platform.*q.field);
            if (err != CL_SUCCESS) {
                printLine(std::string("clGetPlatformInfo(") + q.paramName +
                          ") failed: " + oclErrorString(err));
            }
        }
        platforms.push_back(std::move(platform));
    }
    return true;
}

bool OpenCLDevices::queryDevices(cl_platform_id platform) {
    const cl_device_type kListedTypes = CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR;
    cl_uint count = 0;
    cl_int err = oclGetDeviceIDs(platform, kListedTypes, 0, nullptr, &count);
    if (err == CL_DEVICE_NOT_FOUND) {
        return true;
    }
    if (err != CL_SUCCESS) {
        printLine("clGetDeviceIDs failed: " + oclErrorString(err));
        return false;
    }
    if (count == 0) {
        return true;
    }
    std::vector<cl_device_id> ids;
    try {
        ids.assign(count, nullptr);
    } catch (const std::bad_alloc&) {
        printLine("Can't allocate space for " + std::to_string(count) + " device ids");
        return false;
    }
    cl_uint returned = 0;
    err = oclGetDeviceIDs(platform, kListedTypes, count, ids.data(), &returned);
    if (err != CL_SUCCESS) {
        printLine("clGetDeviceIDs for " + std::to_string(count) +
                  " devices failed: " + oclErrorString(err));
        return false;
    }
    ids.resize(std::min(count, returned));
    for (cl_device_id id : ids) {
        Device device;
        device.device = id;
        device.platform = platform;
        if (queryDeviceInfo(device)) {
            devices.push_back(std::move(device));
        } else {
            printLine(device.name + ": can't query device info");
        }
    }
    return true;
}

bool OpenCLDevices::queryDeviceInfo(Device& device) {
    const cl_device_id id = device.device;
    auto report = [](const char* paramName, cl_int err) {
        printLine(std::string("clGetDeviceInfo(") + paramName + ") failed: " + oclErrorString(err));
    };
    struct TextQuery {
        cl_device_info param;
        const char* paramName;
        std::string Device::*field;
    };
    const TextQuery kTexts[] = {
        {CL_DEVICE_NAME, "CL_DEVICE_NAME", &Device::name},
        {CL_DEVICE_VENDOR, "CL_DEVICE_VENDOR", &Device::vendor},
        {CL_DEVICE_VERSION, "CL_DEVICE_VERSION", &Device::version},
    };
    for (const TextQuery& q : kTexts) {
        const cl_int err = readInfoText(
            [&](size_t size, void* value, size_t* sizeRet) {
                return oclGetDeviceInfo(id, q.param, size, value, sizeRet);
            },
            device.*q.field);
        if (err != CL_SUCCESS) {
            report(q.paramName, err);
        }
    }

    // Numbers are read into temporaries, so a failed query leaves the field as it was.
    bool numbersRead = true;
    cl_uint computeUnits = 0;
    cl_int err = oclGetDeviceInfo(id, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof computeUnits,
                                  &computeUnits, nullptr);
    if (err == CL_SUCCESS) {
        device.computeUnits = computeUnits;
    } else {
        report("CL_DEVICE_MAX_COMPUTE_UNITS", err);
        numbersRead = false;
    }
    cl_ulong memory = 0;
    err = oclGetDeviceInfo(id, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof memory, &memory, nullptr);
    if (err == CL_SUCCESS) {
        device.globalMemSize = memory;
    } else {
        report("CL_DEVICE_GLOBAL_MEM_SIZE", err);
        numbersRead = false;
    }
    cl_uint clock = 0;
    err = oclGetDeviceInfo(id, CL_DEVICE_MAX_CLOCK_FREQUENCY, sizeof clock, &clock, nullptr);
    if (err == CL_SUCCESS) {
        device.maxClockFrequency = clock;
    } else {
        report("CL_DEVICE_MAX_CLOCK_FREQUENCY", err);
        numbersRead = false;
    }
    return numbersRead;
}

bool physicalMemorySize(MemoryInfo& info) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) {
        return false;
    }
    info.totalPhysical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    info.reserved1 = info.reserved2 = info.reserved3 = 0;
    return true;
}

}  // namespace orb
