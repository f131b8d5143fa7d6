/*
 * Exercises the engine, kernel and program wrappers in two ways. Some tests install a scripted
 * function table in place of the OpenCL runtime; its plain callbacks take their answers from the
 * OclEngineFake that g_oclEngineFake points at, so a test sets its failure there and then calls
 * the engine. The fixture tests run a small kernel program on a real device and are skipped when
 * none is found. LogCapture collects the printed lines and has to exist before the call under
 * test, because many checks compare the message, or its absence, as well as the result.
 */
#include "dense/stereo/ocl_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dense/stereo/ocl_diagnostics.h"
#include "dense/stereo/testing/ocl_test_device.h"
#include "foundation/testing/log_capture.h"

namespace orb {
namespace ocl_engine_test {

using ::testing::HasSubstr;

// ---- A scripted runtime for the paths a real device cannot be made to take. ----

struct OclEngineFake {
    std::vector<std::string> platformNames;
    // Three is the smallest count that init accepts, so a fake left at its defaults passes that
    // check.
    cl_uint workItemDimensions = 3;
    // Reported as the execution status of the event. OpenCL uses negative values here for a
    // command that ended abnormally, which is separate from the result of waiting for it.
    cl_int eventStatus = CL_COMPLETE;
    cl_int flushResult = CL_SUCCESS;
    cl_int waitResult = CL_SUCCESS;
    int eventsReleased = 0;
};
// The OpenCL entry points are plain functions without a user-data argument for these queries, so
// the callbacks reach the test's script through this global. It is null outside the lifetime of an
// OclEngineFakeRuntime.
OclEngineFake* g_oclEngineFake = nullptr;

// Makes a distinct, non-null handle per index: 0 gives 0x1000 and 1 gives 0x1010. The handles are
// compared but never dereferenced by the fakes.
cl_platform_id oclEngineFakePlatform(std::size_t i) {
    return reinterpret_cast<cl_platform_id>(static_cast<std::uintptr_t>(0x1000 + 16 * i));
}

// Serves both halves of the usual OpenCL query: a call with a null list learns the count, a second
// call fetches the handles. The count is the full number of platforms even when n is smaller.
cl_int CL_API_CALL oclEngineFakeGetPlatformIDs(cl_uint n, cl_platform_id* list, cl_uint* count) {
    const auto& names = g_oclEngineFake->platformNames;
    if (count != nullptr) {
        *count = static_cast<cl_uint>(names.size());
    }
    for (cl_uint i = 0; list != nullptr && i < n && i < names.size(); ++i) {
        list[i] = oclEngineFakePlatform(i);
    }
    return CL_SUCCESS;
}

// Answers whatever property is asked for with the platform's name, after finding the index by
// comparing handles.
cl_int CL_API_CALL oclEngineFakeGetPlatformInfo(cl_platform_id platform, cl_platform_info,
                                                std::size_t size, void* value, std::size_t*) {
    const auto& names = g_oclEngineFake->platformNames;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (platform == oclEngineFakePlatform(i)) {
            std::strncpy(static_cast<char*>(value), names[i].c_str(), size);
            return CL_SUCCESS;
        }
    }
    return CL_INVALID_PLATFORM;
}

// Reports one device for any platform and type, which is why init prints "1 devices available" in
// the tests below.
cl_int CL_API_CALL oclEngineFakeGetDeviceIDs(cl_platform_id, cl_device_type, cl_uint n,
                                             cl_device_id* list, cl_uint* count) {
    if (count != nullptr) {
        *count = 1;
    }
    if (list != nullptr && n > 0) {
        list[0] = reinterpret_cast<cl_device_id>(0x2000);
    }
    return CL_SUCCESS;
}

cl_int CL_API_CALL oclEngineFakeGetDeviceInfo(cl_device_id, cl_device_info what, std::size_t size,
                                              void* value, std::size_t*) {
    // Clearing first gives properties without a branch below a defined answer: zero for numbers,
    // an empty text for strings.
    std::memset(value, 0, size);
    if (what == CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS) {
        std::memcpy(value, &g_oclEngineFake->workItemDimensions, sizeof(cl_uint));
    } else if (what == CL_DEVICE_MAX_WORK_GROUP_SIZE) {
        const std::size_t limit = 256;
        std::memcpy(value, &limit, sizeof(limit));
    } else if (what == CL_DEVICE_MAX_WORK_ITEM_SIZES) {
        // Fills as many entries as the caller's buffer holds; three 8-byte sizes (24 bytes) give
        // three limits of 256.
        for (std::size_t i = 0; i < size / sizeof(std::size_t); ++i) {
            const std::size_t limit = 256;
            std::memcpy(static_cast<char*>(value) + i * sizeof(limit), &limit, sizeof(limit));
        }
    }
    return CL_SUCCESS;
}

// Accepts any launch, even with null queue and kernel, and hands back a made-up event so that the
// waiting code after it runs.
cl_int CL_API_CALL oclEngineFakeEnqueueNDRangeKernel(cl_command_queue, cl_kernel, cl_uint,
                                                     const std::size_t*, const std::size_t*,
                                                     const std::size_t*, cl_uint, const cl_event*,
                                                     cl_event* event) {
    *event = reinterpret_cast<cl_event>(0x3000);
    return CL_SUCCESS;
}

cl_int CL_API_CALL oclEngineFakeFlush(cl_command_queue) {
    return g_oclEngineFake->flushResult;
}
cl_int CL_API_CALL oclEngineFakeWait(cl_uint, const cl_event*) {
    return g_oclEngineFake->waitResult;
}
// Ignores which property is requested and copies the scripted status, so this works for the
// execution-status query alone.
cl_int CL_API_CALL oclEngineFakeEventInfo(cl_event, cl_event_info, std::size_t, void* value,
                                          std::size_t*) {
    std::memcpy(value, &g_oclEngineFake->eventStatus, sizeof(cl_int));
    return CL_SUCCESS;
}
// Counting releases lets the tests detect both a leaked event and a double release.
cl_int CL_API_CALL oclEngineFakeReleaseEvent(cl_event) {
    ++g_oclEngineFake->eventsReleased;
    return CL_SUCCESS;
}

// Installs the scripted table for one scope. The fake is held by address, so it must be declared
// before this object and outlive it.
class OclEngineFakeRuntime {
  public:
    explicit OclEngineFakeRuntime(OclEngineFake& fake) : runtime_(&table_) {
        g_oclEngineFake = &fake;
        table_.clGetPlatformIDs = oclEngineFakeGetPlatformIDs;
        table_.clGetPlatformInfo = oclEngineFakeGetPlatformInfo;
        table_.clGetDeviceIDs = oclEngineFakeGetDeviceIDs;
        table_.clGetDeviceInfo = oclEngineFakeGetDeviceInfo;
        table_.clEnqueueNDRangeKernel = oclEngineFakeEnqueueNDRangeKernel;
        table_.clFlush = oclEngineFakeFlush;
        table_.clWaitForEvents = oclEngineFakeWait;
        table_.clGetEventInfo = oclEngineFakeEventInfo;
        table_.clReleaseEvent = oclEngineFakeReleaseEvent;
    }
    ~OclEngineFakeRuntime() { g_oclEngineFake = nullptr; }

  private:
    // Declared before runtime_, which receives its address: members are destroyed in reverse
    // order, so the table outlives the scope object that refers to it.
    OpenClEntryPoints table_;
    ScopedOpenClRuntime runtime_;
};

// Pins the edges of the named range: -12 is the last name, -13 the first number. OpenCL does have
// a name for -59, yet the short form still prints the number, and 0 is not turned into CL_SUCCESS.
TEST(OclErrorShortForm, NamesOnlyTheFirstTwelveCodes) {
    EXPECT_EQ(oclErrorShortForm(-5), "CL_OUT_OF_RESOURCES");
    EXPECT_EQ(oclErrorShortForm(-12), "CL_MAP_FAILURE");
    EXPECT_EQ(oclErrorShortForm(-13), "-13");
    EXPECT_EQ(oclErrorShortForm(-59), "-59");
    EXPECT_EQ(oclErrorShortForm(0), "0");
}

// The engine was never opened, so its allocation limit is still 0 and a 16-byte request already
// exceeds it; null comes back without a message.
TEST(OclEngine, FailsSilentlyWithoutARuntime) {
    ScopedOpenClRuntime none(nullptr);
    testing::LogCapture log;
    OclEngine engine;
    EXPECT_FALSE(engine.init(nullptr, nullptr));
    EXPECT_EQ(engine.createBuffer(CL_MEM_READ_WRITE, 16), nullptr);
    EXPECT_EQ(log.all(), "");
}

TEST(SelectOpenClPlatform, PrefersNvidiaElseTheFirst) {
    struct Case {
        std::vector<std::string> names;
        std::size_t expected;
    };
    const Case cases[] = {
        {{"Portable Computing Language", "NVIDIA CUDA"}, 1},
        {{"Portable Computing Language", "Intel(R) OpenCL"}, 0},
        {{"nvidia lowercase", "Other"}, 0},  // the match is case-sensitive
    };
    // Each case gets a fresh fake and runtime. The runtime is declared last and so goes first,
    // clearing the global before the fake it points at disappears.
    for (const Case& c : cases) {
        OclEngineFake fake;
        fake.platformNames = c.names;
        OclEngineFakeRuntime runtime(fake);
        EXPECT_EQ(selectOpenClPlatform(), oclEngineFakePlatform(c.expected)) << c.names[0];
    }
}

TEST(OclEngine, RefusesDevicesWithFewerThanThreeWorkItemDimensions) {
    OclEngineFake fake;
    fake.platformNames = {"Fake"};
    fake.workItemDimensions = 2;
    OclEngineFakeRuntime runtime(fake);
    testing::LogCapture log;
    OclEngine engine;
    // Null arguments make init choose platform and device itself, so the device count is printed
    // before the dimension check refuses the device.
    EXPECT_FALSE(engine.init(nullptr, nullptr));
    EXPECT_EQ(log.out(), "1 devices available\n");
    EXPECT_EQ(engine.maxWorkgroupSize(), 0u);  // limits stored only after every query passed
}

// Launch, flush and wait all succeed here; the error shows up in the event's status alone. Neither
// engine nor kernel is opened, which works because the callbacks ignore their handles and a null
// local size gives nothing to check against the limits.
TEST(OclEngine, ReportsAKernelThatEndsWithAnErrorStatus) {
    OclEngineFake fake;
    fake.eventStatus = CL_OUT_OF_RESOURCES;
    OclEngineFakeRuntime runtime(fake);
    testing::LogCapture log;
    OclEngine engine;
    OclKernel kernel;
    const std::size_t global = 64;
    EXPECT_FALSE(engine.enqueueKernel(kernel, 1, nullptr, &global, nullptr));
    EXPECT_EQ(log.out(), "ocl_engine line 334: trackEvent failed, CL_OUT_OF_RESOURCES\n");
    EXPECT_EQ(fake.eventsReleased, 1);
}

// Runs each outcome through both trackEvent and oclWaitEvent. The last row is the successful one,
// so releasing is checked there too.
TEST(OclEngine, ReleasesTheEventOnEveryFailedWait) {
    struct Case {
        cl_int flush, wait, status;
        const char* line;
    };
    const Case cases[] = {
        {CL_OUT_OF_HOST_MEMORY, CL_SUCCESS, CL_COMPLETE,
         "ocl_engine line 313: clFlush failed, CL_OUT_OF_HOST_MEMORY\n"},
        {CL_SUCCESS, CL_INVALID_EVENT, CL_COMPLETE,
         "ocl_engine line 320: clWaitForEvents failed, CL_INVALID_EVENT\n"},
        {CL_SUCCESS, CL_SUCCESS, CL_COMPLETE, ""},
    };
    for (const Case& c : cases) {
        OclEngineFake fake;
        fake.flushResult = c.flush;
        fake.waitResult = c.wait;
        fake.eventStatus = c.status;
        OclEngineFakeRuntime runtime(fake);
        testing::LogCapture log;
        OclEngine engine;
        // An empty expected line marks success, so the same field gives both the expected result
        // and the expected text.
        EXPECT_EQ(engine.trackEvent(reinterpret_cast<cl_event>(0x3000)), c.line[0] == '\0');
        EXPECT_EQ(log.out(), c.line);
        // A failing flush takes precedence over the wait's result. When both succeed this is
        // CL_SUCCESS, which matches the CL_COMPLETE status in the table.
        const cl_int first = c.flush != CL_SUCCESS ? c.flush : c.wait;
        EXPECT_EQ(oclWaitEvent(nullptr, reinterpret_cast<cl_event>(0x3000)), first);
        // One release from trackEvent and one from oclWaitEvent; any other count means a leak or a
        // double release in one of them.
        EXPECT_EQ(fake.eventsReleased, 2) << c.line;
    }
}

// The launch and the wait succeed, so the returned error can come from the event's status alone.
TEST(OclWaitEvent, ReturnsTheCommandsStatus) {
    OclEngineFake fake;
    fake.eventStatus = CL_OUT_OF_RESOURCES;
    OclEngineFakeRuntime runtime(fake);
    EXPECT_EQ(oclRunKernelSync(nullptr, nullptr, 1, nullptr, nullptr, nullptr),
              CL_OUT_OF_RESOURCES);
    EXPECT_EQ(fake.eventsReleased, 1);
}

// ---- The real device (PoCL's CPU device where there is no GPU). ----

class OclEngineDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        const auto device = testing::findOclTestDevice(why);
        // GTEST_SKIP returns from SetUp, so the empty device is not dereferenced below, and
        // GoogleTest then does not run the test body.
        if (!device) {
            GTEST_SKIP() << "OpenCL engine tests skipped: " << why;
        }
        ASSERT_TRUE(engine.init(device->platform, device->device));
    }
    // Lives in the fixture, so it outlasts the programs and kernels local to a test body; they are
    // released while the context still exists.
    OclEngine engine;
};

constexpr const char* kOclEngineTestSource = R"(
__kernel void scale(__global int* data, int factor) {
    data[get_global_id(0)] *= factor;
}
)";

// Follows data through the whole wrapper: write, scale in place, copy to a second buffer, read
// back. Reading the copy rather than the original makes the final comparison cover copyBuffer as
// well.
TEST_F(OclEngineDevice, BuildsRunsAndReadsBack) {
    EXPECT_FALSE(engine.deviceName().empty());
    EXPECT_GT(engine.maxWorkgroupSize(), 0u);
    OclProgram program;
    ASSERT_TRUE(program.build(engine, {kOclEngineTestSource}, nullptr, false));
    OclKernel kernel;
    ASSERT_TRUE(kernel.create(engine, program.program(), "scale"));
    EXPECT_GT(kernel.workGroupSize(), 0u);

    std::vector<cl_int> data{1, 2, 3, 4, 5, 6, 7, 8};
    const std::size_t bytes = data.size() * sizeof(cl_int);
    cl_mem buffer = engine.createBuffer(CL_MEM_READ_WRITE, bytes);
    ASSERT_NE(buffer, nullptr);
    cl_mem copy = engine.createBuffer(CL_MEM_READ_WRITE, bytes);
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(engine.writeBuffer(buffer, true, 0, bytes, data.data()));
    const cl_int factor = 3;
    ASSERT_TRUE(kernel.setArg(0, sizeof(cl_mem), &buffer));
    ASSERT_TRUE(kernel.setArg(1, sizeof(cl_int), &factor));
    // One work-item per element, eight in total; each multiplies the element at its own global id.
    // The null local size leaves the grouping to OpenCL.
    const std::size_t global = data.size();
    ASSERT_TRUE(engine.enqueueKernel(kernel, 1, nullptr, &global, nullptr));
    ASSERT_TRUE(engine.copyBuffer(buffer, copy, 0, 0, bytes));
    std::vector<cl_int> out(data.size());
    ASSERT_TRUE(engine.readBuffer(copy, true, 0, bytes, out.data()));
    EXPECT_EQ(out, (std::vector<cl_int>{3, 6, 9, 12, 15, 18, 21, 24}));
    EXPECT_TRUE(engine.releaseBuffer(buffer));
    EXPECT_TRUE(engine.releaseBuffer(copy));
    // Releasing null counts as success, so callers can release a buffer that was never created.
    EXPECT_TRUE(engine.releaseBuffer(nullptr));
}

TEST_F(OclEngineDevice, PrintsTheBuildLogOfABadSource) {
    testing::LogCapture log;
    OclProgram program;
    // alwaysPrintLog is false, so the log text expected below appears because the build failed.
    EXPECT_FALSE(program.build(engine, {"__kernel void broken( { nonsense }"}, nullptr, false));
    EXPECT_THAT(log.out(), HasSubstr("Device 1\n"));
    EXPECT_THAT(log.out(), HasSubstr("error"));  // the compiler's own diagnostics
    EXPECT_THAT(log.out(), HasSubstr("stereo line 206: error " +
                                     oclErrorShortForm(CL_BUILD_PROGRAM_FAILURE) + "\n"));
}

TEST_F(OclEngineDevice, ReportsAMissingKernelName) {
    OclProgram program;
    ASSERT_TRUE(program.build(engine, {kOclEngineTestSource}, nullptr, false));
    // Capturing starts after the build, so that anything the build prints cannot disturb the exact
    // comparison.
    testing::LogCapture log;
    OclKernel kernel;
    EXPECT_FALSE(kernel.create(engine, program.program(), "no_such_kernel"));
    EXPECT_EQ(log.out(), "ocl_engine line 74: clCreateKernel failed, CL_INVALID_KERNEL_NAME\n");
    EXPECT_EQ(kernel.kernel(), nullptr);
}

TEST_F(OclEngineDevice, RefusesBuffersOverTheAllocationLimitWithoutAsking) {
    testing::LogCapture log;
    // One byte over the limit, the smallest size that must be refused; the empty log shows that it
    // is refused silently.
    EXPECT_EQ(engine.createBuffer(CL_MEM_READ_WRITE, engine.maxMemAllocSize() + 1), nullptr);
    EXPECT_EQ(log.all(), "");
}

TEST_F(OclEngineDevice, ChecksLaunchShapesBeforeLaunching) {
    OclProgram program;
    ASSERT_TRUE(program.build(engine, {kOclEngineTestSource}, nullptr, false));
    OclKernel kernel;
    ASSERT_TRUE(kernel.create(engine, program.program(), "scale"));
    testing::LogCapture log;
    const std::size_t global[2] = {64, 64};
    // One more work-item than the kernel allows in a group, while the dimension count of 2 is
    // valid, so the local size alone causes the refusal.
    const std::size_t overLimit[2] = {kernel.workGroupSize() + 1, 1};
    EXPECT_FALSE(engine.enqueueKernel(kernel, 0, nullptr, global, nullptr));
    // global has two entries, so a count of 4 must be refused before any sizes are read.
    EXPECT_FALSE(engine.enqueueKernel(kernel, 4, nullptr, global, nullptr));
    EXPECT_FALSE(engine.enqueueKernel(kernel, 2, nullptr, global, overLimit));
    // Must come before the last launch, which does print a line.
    EXPECT_EQ(log.all(), "");
    // Arguments never set: the launch itself fails and says so.
    EXPECT_FALSE(engine.enqueueKernel(kernel, 1, nullptr, global, nullptr));
    EXPECT_THAT(log.out(), HasSubstr("ocl_engine line 298: clEnqueueNDRangeKernel failed, "
                                     "CL_INVALID_KERNEL_ARGS\n"));
}

}  // namespace ocl_engine_test

}  // namespace orb
