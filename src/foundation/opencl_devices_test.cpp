#include "foundation/opencl_devices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/testing/log_capture.h"

namespace orb {
namespace opencl_devices_test {

// A scripted OpenCL runtime: platforms and devices with names and handles, and errors injected per
// call. The fake entry points below serve it through a ScopedOpenClRuntime.
struct FakeDevice {
    FakeDevice(std::uintptr_t h, std::string n) : handle(h), name(std::move(n)) {}
    std::uintptr_t handle;
    std::string name;
    cl_device_type type = CL_DEVICE_TYPE_GPU;
    cl_uint computeUnits = 8;
    cl_ulong memory = 1ull << 32;
    cl_uint clock = 1500;
    std::map<cl_device_info, cl_int> failures;
};

struct FakePlatform {
    FakePlatform(std::uintptr_t h, std::string n, std::string v, std::string ver,
                 std::vector<FakeDevice> d)
        : handle(h),
          name(std::move(n)),
          vendor(std::move(v)),
          version(std::move(ver)),
          devices(std::move(d)) {}
    std::uintptr_t handle;
    std::string name, vendor, version;
    std::vector<FakeDevice> devices;
    cl_int countError = CL_SUCCESS;
    cl_int listError = CL_SUCCESS;
    std::map<cl_platform_info, cl_int> failures;
};

struct FakeWorld {
    std::vector<FakePlatform> platforms;
    cl_int countError = CL_SUCCESS;
    cl_int listError = CL_SUCCESS;
};

FakeWorld* g_world = nullptr;

FakePlatform* findPlatform(cl_platform_id id) {
    for (auto& p : g_world->platforms) {
        if (reinterpret_cast<cl_platform_id>(p.handle) == id) {
            return &p;
        }
    }
    return nullptr;
}

FakeDevice* findDevice(cl_device_id id) {
    for (auto& p : g_world->platforms) {
        for (auto& d : p.devices) {
            if (reinterpret_cast<cl_device_id>(d.handle) == id) {
                return &d;
            }
        }
    }
    return nullptr;
}

cl_int copyText(const std::string& text, size_t size, void* value, size_t* sizeRet) {
    if (sizeRet) {
        *sizeRet = text.size() + 1;
    }
    if (value == nullptr) {
        return CL_SUCCESS;
    }
    if (size < text.size() + 1) {
        return CL_INVALID_VALUE;
    }
    std::memcpy(value, text.c_str(), text.size() + 1);
    return CL_SUCCESS;
}

template <class T>
cl_int copyNumber(T number, size_t size, void* value, size_t* sizeRet) {
    if (sizeRet) {
        *sizeRet = sizeof(T);
    }
    if (value == nullptr) {
        return CL_SUCCESS;
    }
    if (size < sizeof(T)) {
        return CL_INVALID_VALUE;
    }
    std::memcpy(value, &number, sizeof(T));
    return CL_SUCCESS;
}

cl_int fakeGetPlatformIDs(cl_uint num, cl_platform_id* ids, cl_uint* numRet) {
    if (ids == nullptr) {
        if (g_world->countError != CL_SUCCESS) {
            return g_world->countError;
        }
        if (numRet) {
            *numRet = static_cast<cl_uint>(g_world->platforms.size());
        }
        return CL_SUCCESS;
    }
    if (g_world->listError != CL_SUCCESS) {
        return g_world->listError;
    }
    cl_uint n = 0;
    for (; n < num && n < g_world->platforms.size(); ++n) {
        ids[n] = reinterpret_cast<cl_platform_id>(g_world->platforms[n].handle);
    }
    if (numRet) {
        *numRet = n;
    }
    return CL_SUCCESS;
}

cl_int fakeGetPlatformInfo(cl_platform_id id, cl_platform_info param, size_t size, void* value,
                           size_t* sizeRet) {
    FakePlatform* p = findPlatform(id);
    if (p == nullptr) {
        return CL_INVALID_PLATFORM;
    }
    if (auto f = p->failures.find(param); f != p->failures.end()) {
        return f->second;
    }
    switch (param) {
        case CL_PLATFORM_NAME:
            return copyText(p->name, size, value, sizeRet);
        case CL_PLATFORM_VENDOR:
            return copyText(p->vendor, size, value, sizeRet);
        case CL_PLATFORM_VERSION:
            return copyText(p->version, size, value, sizeRet);
        default:
            return CL_INVALID_VALUE;
    }
}

cl_int fakeGetDeviceIDs(cl_platform_id id, cl_device_type type, cl_uint num, cl_device_id* ids,
                        cl_uint* numRet) {
    FakePlatform* p = findPlatform(id);
    if (p == nullptr) {
        return CL_INVALID_PLATFORM;
    }
    std::vector<cl_device_id> matching;
    for (const auto& d : p->devices) {
        if (d.type & type) {
            matching.push_back(reinterpret_cast<cl_device_id>(d.handle));
        }
    }
    if (ids == nullptr) {
        if (p->countError != CL_SUCCESS) {
            return p->countError;
        }
        if (matching.empty()) {
            return CL_DEVICE_NOT_FOUND;
        }
        if (numRet) {
            *numRet = static_cast<cl_uint>(matching.size());
        }
        return CL_SUCCESS;
    }
    if (p->listError != CL_SUCCESS) {
        return p->listError;
    }
    cl_uint n = 0;
    for (; n < num && n < matching.size(); ++n) {
        ids[n] = matching[n];
    }
    if (numRet) {
        *numRet = n;
    }
    return CL_SUCCESS;
}

cl_int fakeGetDeviceInfo(cl_device_id id, cl_device_info param, size_t size, void* value,
                         size_t* sizeRet) {
    FakeDevice* d = findDevice(id);
    if (d == nullptr) {
        return CL_INVALID_DEVICE;
    }
    if (auto f = d->failures.find(param); f != d->failures.end()) {
        return f->second;
    }
    switch (param) {
        case CL_DEVICE_NAME:
            return copyText(d->name, size, value, sizeRet);
        case CL_DEVICE_VENDOR:
            return copyText("Vendor of " + d->name, size, value, sizeRet);
        case CL_DEVICE_VERSION:
            return copyText("OpenCL 1.2", size, value, sizeRet);
        case CL_DEVICE_MAX_COMPUTE_UNITS:
            return copyNumber(d->computeUnits, size, value, sizeRet);
        case CL_DEVICE_GLOBAL_MEM_SIZE:
            return copyNumber(d->memory, size, value, sizeRet);
        case CL_DEVICE_MAX_CLOCK_FREQUENCY:
            return copyNumber(d->clock, size, value, sizeRet);
        default:
            return CL_INVALID_VALUE;
    }
}

class OpenCLDevicesFake : public ::testing::Test {
  protected:
    OpenCLDevicesFake() : runtime_(&table_) {
        table_.clGetPlatformIDs = fakeGetPlatformIDs;
        table_.clGetPlatformInfo = fakeGetPlatformInfo;
        table_.clGetDeviceIDs = fakeGetDeviceIDs;
        table_.clGetDeviceInfo = fakeGetDeviceInfo;
        g_world = &world_;
    }
    ~OpenCLDevicesFake() override { g_world = nullptr; }

    // Runs enumerate on a fresh list and returns what it printed.
    std::string enumerate(OpenCLDevices& list, bool& ok) {
        testing::LogCapture log;
        ok = list.enumerate();
        return log.out();
    }

    static std::vector<std::string> names(const OpenCLDevices& list) {
        std::vector<std::string> out;
        for (const auto& d : list.devices) {
            out.push_back(d.name);
        }
        return out;
    }
    static std::vector<std::uintptr_t> handles(const OpenCLDevices& list) {
        std::vector<std::uintptr_t> out;
        for (const auto& d : list.devices) {
            out.push_back(reinterpret_cast<std::uintptr_t>(d.device));
        }
        return out;
    }

    FakeWorld world_;
    OpenClEntryPoints table_;
    ScopedOpenClRuntime runtime_;
};

TEST(OpenCLDevices, WithoutRuntimeReportsAndListsNothing) {
    ScopedOpenClRuntime missing(nullptr);
    OpenCLDevices list;
    testing::LogCapture log;
    EXPECT_FALSE(list.enumerate());
    EXPECT_EQ(log.out(), "Can't load OpenCL library\n");
    EXPECT_TRUE(list.devices.empty());
    EXPECT_TRUE(list.platforms.empty());
}

TEST_F(OpenCLDevicesFake, SortsDevicesByNameThenHandleAcrossPlatforms) {
    world_.platforms = {
        {0x100,
         "First",
         "V1",
         "OpenCL 1.2",
         {{0x30, "GPU B"}, {0x20, "GPU A"}, {0x50, "Twin"}, {0x10, "GPU 2"}}},
        {0x200, "Second", "V2", "OpenCL 1.1", {{0x40, "Twin"}, {0x60, "GPU"}, {0x05, "Accel"}}},
    };
    world_.platforms[1].devices[2].type = CL_DEVICE_TYPE_ACCELERATOR;
    OpenCLDevices list;
    bool ok = false;
    EXPECT_EQ(enumerate(list, ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(names(list), (std::vector<std::string>{"Accel", "GPU", "GPU 2", "GPU A", "GPU B",
                                                     "Twin", "Twin"}));
    EXPECT_EQ(handles(list),
              (std::vector<std::uintptr_t>{0x05, 0x60, 0x10, 0x20, 0x30, 0x40, 0x50}));
    ASSERT_EQ(list.platforms.size(), 2u);
    EXPECT_EQ(list.platforms[0].name, "First");
    EXPECT_EQ(list.platforms[1].vendor, "V2");
    EXPECT_EQ(list.platforms[1].version, "OpenCL 1.1");
    // Each device keeps its own platform and properties.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(list.devices[5].platform), 0x200u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(list.devices[6].platform), 0x100u);
    EXPECT_EQ(list.devices[0].vendor, "Vendor of Accel");
    EXPECT_EQ(list.devices[0].computeUnits, 8u);
    EXPECT_EQ(list.devices[0].globalMemSize, 1ull << 32);
    EXPECT_EQ(list.devices[0].maxClockFrequency, 1500u);
}

TEST_F(OpenCLDevicesFake, ComparesNamesAsUnsignedBytes) {
    world_.platforms = {{0x100, "P", "V", "1", {{0x1, "\xC3\xA9t\xC3\xA9"}, {0x2, "zeta"}}}};
    OpenCLDevices list;
    bool ok = false;
    enumerate(list, ok);
    EXPECT_EQ(names(list), (std::vector<std::string>{"zeta", "\xC3\xA9t\xC3\xA9"}));
}

TEST_F(OpenCLDevicesFake, CpuOnlyPlatformContributesNothingSilently) {
    world_.platforms = {{0x100, "CPU platform", "V", "1", {{0x1, "cpu"}}},
                        {0x200, "GPU platform", "V", "1", {{0x2, "gpu"}}}};
    world_.platforms[0].devices[0].type = CL_DEVICE_TYPE_CPU;
    OpenCLDevices list;
    bool ok = false;
    EXPECT_EQ(enumerate(list, ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(names(list), (std::vector<std::string>{"gpu"}));
    EXPECT_EQ(list.platforms.size(), 2u);
}

TEST_F(OpenCLDevicesFake, PlatformWhoseDevicesCannotBeListedIsSkipped) {
    struct Case {
        const char* what;
        cl_int countError, listError;
        const char* expectedOutput;
    };
    const Case kCases[] = {
        {"count query", CL_INVALID_PLATFORM, CL_SUCCESS,
         "clGetDeviceIDs failed: CL_INVALID_PLATFORM\nBroken: can't enumerate devices\n"},
        {"list query", CL_SUCCESS, CL_OUT_OF_HOST_MEMORY,
         "clGetDeviceIDs for 2 devices failed: CL_OUT_OF_HOST_MEMORY\n"
         "Broken: can't enumerate devices\n"},
        {"unknown code", -1001, CL_SUCCESS,
         "clGetDeviceIDs failed: error -1001\nBroken: can't enumerate devices\n"},
    };
    for (const Case& c : kCases) {
        world_.platforms = {{0x100, "Broken", "V", "1", {{0x1, "a"}, {0x2, "b"}}},
                            {0x200, "Fine", "V", "1", {{0x3, "c"}}}};
        world_.platforms[0].countError = c.countError;
        world_.platforms[0].listError = c.listError;
        OpenCLDevices list;
        bool ok = false;
        EXPECT_EQ(enumerate(list, ok), c.expectedOutput) << c.what;
        EXPECT_TRUE(ok) << c.what;
        EXPECT_EQ(names(list), (std::vector<std::string>{"c"})) << c.what;
        EXPECT_EQ(list.platforms.size(), 2u) << c.what;
    }
}

TEST_F(OpenCLDevicesFake, FailedPlatformListingReturnsFalseAndKeepsTheLists) {
    struct Case {
        cl_int countError, listError;
        const char* expectedOutput;
    };
    const Case kCases[] = {
        {CL_OUT_OF_HOST_MEMORY, CL_SUCCESS, "clGetPlatformIDs failed: CL_OUT_OF_HOST_MEMORY\n"},
        {CL_SUCCESS, CL_INVALID_VALUE,
         "clGetPlatformIDs for 1 platforms failed: CL_INVALID_VALUE\n"},
    };
    for (const Case& c : kCases) {
        world_.platforms = {{0x100, "P", "V", "1", {{0x1, "new"}}}};
        world_.countError = c.countError;
        world_.listError = c.listError;
        OpenCLDevices list;
        list.platforms.push_back({reinterpret_cast<cl_platform_id>(0x9), "earlier", "", ""});
        list.devices.push_back({});
        list.devices.back().name = "earlier device";
        bool ok = true;
        EXPECT_EQ(enumerate(list, ok), c.expectedOutput);
        EXPECT_FALSE(ok);
        ASSERT_EQ(list.platforms.size(), 1u);
        EXPECT_EQ(list.platforms[0].name, "earlier");
        EXPECT_EQ(names(list), (std::vector<std::string>{"earlier device"}));
    }
}

TEST_F(OpenCLDevicesFake, NoPlatformsIsSuccessWithEmptyLists) {
    OpenCLDevices list;
    bool ok = false;
    EXPECT_EQ(enumerate(list, ok), "");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(list.platforms.empty());
    EXPECT_TRUE(list.devices.empty());
}

TEST_F(OpenCLDevicesFake, UnreadablePlatformTextsStayEmpty) {
    world_.platforms = {{0x100, "P", "Vendor", "1.2", {{0x1, "gpu"}}}};
    world_.platforms[0].failures[CL_PLATFORM_VENDOR] = CL_INVALID_VALUE;
    OpenCLDevices list;
    bool ok = false;
    EXPECT_EQ(enumerate(list, ok),
              "clGetPlatformInfo(CL_PLATFORM_VENDOR) failed: CL_INVALID_VALUE\n");
    EXPECT_TRUE(ok);
    ASSERT_EQ(list.platforms.size(), 1u);
    EXPECT_EQ(list.platforms[0].name, "P");
    EXPECT_EQ(list.platforms[0].vendor, "");
    EXPECT_EQ(list.platforms[0].version, "1.2");
    EXPECT_EQ(names(list), (std::vector<std::string>{"gpu"}));
}

TEST_F(OpenCLDevicesFake, DeviceWithUnreadableTextIsKeptWithThatTextEmpty) {
    world_.platforms = {{0x100, "P", "V", "1", {{0x1, "gpu"}}}};
    world_.platforms[0].devices[0].failures[CL_DEVICE_VERSION] = CL_OUT_OF_RESOURCES;
    OpenCLDevices list;
    bool ok = false;
    EXPECT_EQ(enumerate(list, ok),
              "clGetDeviceInfo(CL_DEVICE_VERSION) failed: CL_OUT_OF_RESOURCES\n");
    ASSERT_EQ(list.devices.size(), 1u);
    EXPECT_EQ(list.devices[0].name, "gpu");
    EXPECT_EQ(list.devices[0].version, "");
    EXPECT_EQ(list.devices[0].computeUnits, 8u);
}

TEST_F(OpenCLDevicesFake, DeviceWhoseNumbersCannotBeReadIsNotReportedAsUsable) {
    struct Case {
        cl_device_info param;
        const char* message;
    };
    const Case kCases[] = {
        {CL_DEVICE_MAX_COMPUTE_UNITS,
         "clGetDeviceInfo(CL_DEVICE_MAX_COMPUTE_UNITS) failed: CL_INVALID_DEVICE\n"},
        {CL_DEVICE_GLOBAL_MEM_SIZE,
         "clGetDeviceInfo(CL_DEVICE_GLOBAL_MEM_SIZE) failed: CL_INVALID_DEVICE\n"},
        {CL_DEVICE_MAX_CLOCK_FREQUENCY,
         "clGetDeviceInfo(CL_DEVICE_MAX_CLOCK_FREQUENCY) failed: CL_INVALID_DEVICE\n"},
    };
    for (const Case& c : kCases) {
        // A good device first, so that a record reused between devices would carry its numbers.
        world_.platforms = {{0x100, "P", "V", "1", {{0x1, "good"}, {0x2, "bad"}}}};
        world_.platforms[0].devices[0].computeUnits = 77;
        world_.platforms[0].devices[1].failures[c.param] = CL_INVALID_DEVICE;
        OpenCLDevices list;
        bool ok = false;
        EXPECT_EQ(enumerate(list, ok), std::string(c.message) + "bad: can't query device info\n");
        EXPECT_TRUE(ok);
        EXPECT_EQ(names(list), (std::vector<std::string>{"good"}));

        // Called directly, the query reports the failure and leaves the field as it was.
        OpenCLDevices direct;
        OpenCLDevices::Device device;
        EXPECT_EQ(device.computeUnits, 0u);
        EXPECT_EQ(device.globalMemSize, 0u);
        EXPECT_EQ(device.maxClockFrequency, 0u);
        device.device = reinterpret_cast<cl_device_id>(0x2);
        device.computeUnits = 999;
        device.globalMemSize = 999;
        device.maxClockFrequency = 999;
        testing::LogCapture log;
        EXPECT_FALSE(direct.queryDeviceInfo(device));
        EXPECT_EQ(log.out(), c.message);
        EXPECT_EQ(device.name, "bad");
        EXPECT_EQ(device.computeUnits, c.param == CL_DEVICE_MAX_COMPUTE_UNITS ? 999u : 8u);
        EXPECT_EQ(device.globalMemSize, c.param == CL_DEVICE_GLOBAL_MEM_SIZE ? 999u : 1ull << 32);
        EXPECT_EQ(device.maxClockFrequency,
                  c.param == CL_DEVICE_MAX_CLOCK_FREQUENCY ? 999u : 1500u);
    }
}

TEST_F(OpenCLDevicesFake, MissingEntryPointFallsBackToInvalidOperation) {
    world_.platforms = {{0x100, "P", "V", "1", {{0x1, "gpu"}}}};
    table_.clGetDeviceInfo = nullptr;
    OpenCLDevices list;
    bool ok = false;
    const std::string out = enumerate(list, ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(out.find("clGetDeviceInfo(CL_DEVICE_NAME) failed: CL_INVALID_OPERATION\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(": can't query device info\n"), std::string::npos) << out;
    EXPECT_TRUE(list.devices.empty());
}

TEST_F(OpenCLDevicesFake, EnumerationAppendsToExistingLists) {
    world_.platforms = {{0x100, "P", "V", "1", {{0x1, "b"}}}};
    OpenCLDevices list;
    bool ok = false;
    enumerate(list, ok);
    world_.platforms[0].devices[0].name = "a";
    enumerate(list, ok);
    EXPECT_EQ(list.platforms.size(), 2u);
    EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b"}));
}

TEST(OpenCLDevices, RealRuntimeLoadsAndListsOnlyConsistentGpuDevices) {
    if (!loadOpenClRuntime()) {
        GTEST_SKIP() << "the OpenCL runtime " << kOpenClLibraryName
                     << " is not installed (Debian packages ocl-icd-libopencl1, pocl-opencl-icd)";
    }
    OpenCLDevices list;
    testing::LogCapture log;
    const bool ok = list.enumerate();
    const std::string out = log.out();
    ASSERT_TRUE(ok) << "enumeration failed with an installed runtime: " << out;
    EXPECT_FALSE(list.platforms.empty()) << "no OpenCL platform registered (is an ICD installed?)";
    for (const auto& p : list.platforms) {
        EXPECT_FALSE(p.name.empty());
    }
    for (std::size_t i = 0; i < list.devices.size(); ++i) {
        const auto& d = list.devices[i];
        bool known = false;
        for (const auto& p : list.platforms) {
            known = known || p.platform == d.platform;
        }
        EXPECT_TRUE(known) << d.name;
        EXPECT_GT(d.computeUnits, 0u) << d.name;
        EXPECT_GT(d.globalMemSize, 0u) << d.name;
        if (i > 0) {
            EXPECT_LE(list.devices[i - 1].name, d.name);
        }
    }
}

TEST(PhysicalMemorySize, MatchesTheKernelsMemoryTotal) {
    MemoryInfo info;
    info.reserved1 = info.reserved2 = info.reserved3 = 12345;
    ASSERT_TRUE(physicalMemorySize(info));
    EXPECT_EQ(info.reserved1, 0u);
    EXPECT_EQ(info.reserved2, 0u);
    EXPECT_EQ(info.reserved3, 0u);
    std::ifstream meminfo("/proc/meminfo");
    if (!meminfo) {
        GTEST_SKIP() << "/proc/meminfo is not readable; no independent memory total";
    }
    std::string key;
    std::uint64_t kib = 0;
    while (meminfo >> key) {
        if (key == "MemTotal:") {
            meminfo >> kib;
            break;
        }
        meminfo.ignore(1 << 20, '\n');
    }
    ASSERT_GT(kib, 0u) << "no MemTotal line in /proc/meminfo";
    // Both come from the kernel's count of usable pages; they differ at most by rounding to pages.
    const double diff = double(info.totalPhysical) - double(kib) * 1024;
    EXPECT_LT(std::abs(diff), 1 << 16);
}

}  // namespace opencl_devices_test

}  // namespace orb
