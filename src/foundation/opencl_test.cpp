/*
 * Checks the text given for OpenCL error codes and the forwarders that call OpenCL through a
 * replaceable table of entry points. A ScopedOpenClRuntime puts a table, or null for no runtime,
 * in force until its scope ends, so the forwarders can be tested without a driver. The last two
 * tests resolve a library by name instead, first one that does not exist and then the system's,
 * and the latter is skipped where that cannot be loaded.
 */
#include "foundation/opencl.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orb {
namespace opencl_test {

// Shared by every call of the fake and never reset by it, so a test that counts must zero it
// first.
cl_int g_fakeCalls = 0;

cl_int countingGetPlatformIDs(cl_uint num, cl_platform_id* ids, cl_uint* numRet) {
    ++g_fakeCalls;
    if (num > 0 && ids) {
        // An arbitrary non-null handle: the test only compares its value and never dereferences
        // it.
        ids[0] = reinterpret_cast<cl_platform_id>(std::uintptr_t{0x42});
    }
    if (numRet) {
        *numRet = 1;
    }
    return CL_SUCCESS;
}

TEST(OclErrorString, NamesEveryOpenCl10CodeAndNumbersTheRest) {
    struct Case {
        cl_int code;
        const char* name;
    };
    // Both sides of each range edge are here: -12 and -13, -29 and -30, -63 and -64.
    const Case kCases[] = {
        {0, "CL_SUCCESS"},
        {-1, "CL_DEVICE_NOT_FOUND"},
        {-5, "CL_OUT_OF_RESOURCES"},
        {-12, "CL_MAP_FAILURE"},
        {-30, "CL_INVALID_VALUE"},
        {-45, "CL_INVALID_PROGRAM_EXECUTABLE"},
        {-59, "CL_INVALID_OPERATION"},
        {-63, "CL_INVALID_GLOBAL_WORK_SIZE"},
        {-13, "error -13"},
        {-20, "error -20"},
        {-29, "error -29"},
        {-64, "error -64"},
        {-1001, "error -1001"},
        {1, "error 1"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(oclErrorString(c.code), c.name) << c.code;
    }
    // Every code of the two named ranges has a name.
    for (cl_int code = -63; code <= 0; ++code) {
        const bool named = code == 0 || (code >= -12) || (code <= -30);
        // rfind from position 0 can match only at the start, so this is a prefix test. For -20
        // both range checks are false, and the text must not begin with "CL_".
        EXPECT_EQ(oclErrorString(code).rfind("CL_", 0) == 0, named) << code;
    }
}

TEST(OpenClLoader, UnresolvedEntryPointsFallBackWithoutTouchingArguments) {
    ScopedOpenClRuntime missing(nullptr);
    EXPECT_FALSE(loadOpenClRuntime());
    // 77 here and 12345 below are marker values: any write by a fallback would change them.
    cl_uint count = 77;
    EXPECT_EQ(oclGetPlatformIDs(0, nullptr, &count), CL_INVALID_OPERATION);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(oclGetDeviceInfo(nullptr, CL_DEVICE_NAME, 0, nullptr, nullptr), -59);
    EXPECT_EQ(oclFinish(nullptr), CL_INVALID_OPERATION);
    cl_int err = 12345;
    EXPECT_EQ(oclCreateBuffer(nullptr, CL_MEM_READ_WRITE, 16, nullptr, &err), nullptr);
    // The fallback leaves err alone, so the null result is the only sign of failure here.
    EXPECT_EQ(err, 12345);
    EXPECT_EQ(oclCreateKernel(nullptr, "k", &err), nullptr);
    EXPECT_EQ(err, 12345);
    EXPECT_EQ(oclGetExtensionFunctionAddress("clFoo"), nullptr);
}

TEST(OpenClLoader, ForwardersCallThroughTheActiveTableAndOverridesNest) {
    OpenClEntryPoints table;
    table.clGetPlatformIDs = countingGetPlatformIDs;
    g_fakeCalls = 0;
    {
        ScopedOpenClRuntime fake(&table);
        EXPECT_TRUE(loadOpenClRuntime());
        cl_platform_id id = nullptr;
        cl_uint n = 0;
        EXPECT_EQ(oclGetPlatformIDs(1, &id, &n), CL_SUCCESS);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(id), 0x42u);
        EXPECT_EQ(n, 1u);
        // Entry points the table leaves out still fall back.
        EXPECT_EQ(oclGetPlatformInfo(id, CL_PLATFORM_NAME, 0, nullptr, nullptr),
                  CL_INVALID_OPERATION);
        {
            // Hides the fake until the inner scope ends; the call below must not reach the
            // counter.
            ScopedOpenClRuntime none(nullptr);
            EXPECT_FALSE(loadOpenClRuntime());
            EXPECT_EQ(oclGetPlatformIDs(0, nullptr, &n), CL_INVALID_OPERATION);
        }
        EXPECT_TRUE(loadOpenClRuntime());
        EXPECT_EQ(oclGetPlatformIDs(0, nullptr, &n), CL_SUCCESS);
    }
    // One call before the inner scope and one after it; the one made under the null runtime is not
    // counted.
    EXPECT_EQ(g_fakeCalls, 2);
    EXPECT_EQ(&activeOpenClEntryPoints().clGetPlatformIDs == &table.clGetPlatformIDs, false);
}

TEST(OpenClLoader, MissingLibraryLeavesTheTableUntouched) {
    OpenClEntryPoints table;
    // Any non-null pointer would do as a marker, since the entry is never called.
    table.clFlush = reinterpret_cast<decltype(table.clFlush)>(&oclFlush);
    EXPECT_FALSE(resolveOpenClEntryPoints("/nonexistent/libOpenCL-missing.so", table));
    EXPECT_NE(table.clFlush, nullptr);
    EXPECT_EQ(table.clGetPlatformIDs, nullptr);
}

TEST(OpenClLoader, LoadsTheSystemRuntimeOnceAndResolvesEveryEntryPoint) {
    OpenClEntryPoints table;
    if (!resolveOpenClEntryPoints(kOpenClLibraryName, table)) {
        GTEST_SKIP() << "the OpenCL runtime " << kOpenClLibraryName
                     << " is not installed (Debian package ocl-icd-libopencl1)";
    }
    int resolved = 0, total = 0;
// The comma keeps both updates in one statement per entry, and the comparison adds 1 or 0.
#define ORB_COUNT_ENTRY(name) ++total, resolved += table.name != nullptr;
    ORB_OPENCL_ENTRY_POINTS(ORB_COUNT_ENTRY)
#undef ORB_COUNT_ENTRY
    EXPECT_EQ(total, 66);
    // The ICD loader exports the whole OpenCL 1.0 interface.
    EXPECT_EQ(resolved, 66);

    EXPECT_TRUE(loadOpenClRuntime());
    EXPECT_TRUE(loadOpenClRuntime());
    EXPECT_EQ(activeOpenClEntryPoints().clGetPlatformIDs, table.clGetPlatformIDs);
    cl_uint count = 0;
    const cl_int err = oclGetPlatformIDs(0, nullptr, &count);
    // -1001 is the ICD loader's "no platform registered".
    EXPECT_TRUE(err == CL_SUCCESS || err == -1001) << oclErrorString(err);
}

}  // namespace opencl_test

}  // namespace orb
