#pragma once

// Run-time access to the system's OpenCL runtime. The program never links OpenCL: the library is
// opened with dlopen on first use and every OpenCL 1.0 entry point is looked up by name into one
// process-wide table. Code reaches OpenCL only through the forwarders below (oclX for clX), so a
// machine without OpenCL runs everything except GPU processing.
//
// Include this header rather than <CL/cl.h>: it selects the OpenCL 1.2 headers with the older
// entry points declared, which the table needs for its types.
//
// Threads: the runtime is loaded once per process (std::call_once) and the table is then only read,
// so the forwarders may be called from any thread; OpenCL's own rules hold for its objects.

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_0_APIS
#define CL_USE_DEPRECATED_OPENCL_1_0_APIS
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_1_APIS
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_2_APIS
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#endif
#include <CL/cl.h>

#include <string>
#include <type_traits>

// The 66 entry points of OpenCL 1.0, in the order of its header (and of resolution).
#define ORB_OPENCL_ENTRY_POINTS(X) \
    X(clGetPlatformIDs)            \
    X(clGetPlatformInfo)           \
    X(clGetDeviceIDs)              \
    X(clGetDeviceInfo)             \
    X(clCreateContext)             \
    X(clCreateContextFromType)     \
    X(clRetainContext)             \
    X(clReleaseContext)            \
    X(clGetContextInfo)            \
    X(clCreateCommandQueue)        \
    X(clRetainCommandQueue)        \
    X(clReleaseCommandQueue)       \
    X(clGetCommandQueueInfo)       \
    X(clSetCommandQueueProperty)   \
    X(clCreateBuffer)              \
    X(clCreateImage2D)             \
    X(clCreateImage3D)             \
    X(clRetainMemObject)           \
    X(clReleaseMemObject)          \
    X(clGetSupportedImageFormats)  \
    X(clGetMemObjectInfo)          \
    X(clGetImageInfo)              \
    X(clCreateSampler)             \
    X(clRetainSampler)             \
    X(clReleaseSampler)            \
    X(clGetSamplerInfo)            \
    X(clCreateProgramWithSource)   \
    X(clCreateProgramWithBinary)   \
    X(clRetainProgram)             \
    X(clReleaseProgram)            \
    X(clBuildProgram)              \
    X(clUnloadCompiler)            \
    X(clGetProgramInfo)            \
    X(clGetProgramBuildInfo)       \
    X(clCreateKernel)              \
    X(clCreateKernelsInProgram)    \
    X(clRetainKernel)              \
    X(clReleaseKernel)             \
    X(clSetKernelArg)              \
    X(clGetKernelInfo)             \
    X(clGetKernelWorkGroupInfo)    \
    X(clWaitForEvents)             \
    X(clGetEventInfo)              \
    X(clRetainEvent)               \
    X(clReleaseEvent)              \
    X(clGetEventProfilingInfo)     \
    X(clFlush)                     \
    X(clFinish)                    \
    X(clEnqueueReadBuffer)         \
    X(clEnqueueWriteBuffer)        \
    X(clEnqueueCopyBuffer)         \
    X(clEnqueueReadImage)          \
    X(clEnqueueWriteImage)         \
    X(clEnqueueCopyImage)          \
    X(clEnqueueCopyImageToBuffer)  \
    X(clEnqueueCopyBufferToImage)  \
    X(clEnqueueMapBuffer)          \
    X(clEnqueueMapImage)           \
    X(clEnqueueUnmapMemObject)     \
    X(clEnqueueNDRangeKernel)      \
    X(clEnqueueTask)               \
    X(clEnqueueNativeKernel)       \
    X(clEnqueueMarker)             \
    X(clEnqueueWaitForEvents)      \
    X(clEnqueueBarrier)            \
    X(clGetExtensionFunctionAddress)

namespace orb {

// One function pointer per entry point, typed like the OpenCL function; null when unresolved.
struct OpenClEntryPoints {
#define ORB_OPENCL_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;
    ORB_OPENCL_ENTRY_POINTS(ORB_OPENCL_DECLARE_ENTRY)
#undef ORB_OPENCL_DECLARE_ENTRY
};

// The library that loadOpenClRuntime opens.
inline constexpr const char* kOpenClLibraryName = "libOpenCL.so.1";

// Loads the OpenCL runtime once per process (later calls return the first result at once) and
// returns true when the library could be opened. Entry points missing from the library stay
// null; only their forwarders fall back. Prints nothing and never throws. The library stays
// loaded until the process ends.
[[nodiscard]] bool loadOpenClRuntime();

// Opens the library at libraryPath (immediate binding) and stores every entry point found by name
// into table, null for the missing ones. Returns false, leaving table untouched, when the library
// cannot be opened. loadOpenClRuntime uses it for the process-wide table; the library stays
// loaded for the life of the process.
[[nodiscard]] bool resolveOpenClEntryPoints(const char* libraryPath, OpenClEntryPoints& table);

// The table the forwarders call through: the loaded runtime's, or an override's.
const OpenClEntryPoints& activeOpenClEntryPoints() noexcept;

// Replaces the runtime for the lifetime of the object, for tests of OpenCL users: while it lives,
// loadOpenClRuntime returns whether table is non-null and the forwarders call through table (or
// fall back everywhere when it is null). Overrides nest; they must not be created or destroyed
// while other threads use OpenCL. The table must outlive the object.
class ScopedOpenClRuntime {
  public:
    explicit ScopedOpenClRuntime(const OpenClEntryPoints* table);
    ~ScopedOpenClRuntime();
    ScopedOpenClRuntime(const ScopedOpenClRuntime&) = delete;
    ScopedOpenClRuntime& operator=(const ScopedOpenClRuntime&) = delete;

  private:
    friend const OpenClEntryPoints& activeOpenClEntryPoints() noexcept;
    friend bool loadOpenClRuntime();
    const OpenClEntryPoints* table_;
    const ScopedOpenClRuntime* previous_;
};

// The OpenCL 1.0 name of an error code ("CL_SUCCESS", "CL_INVALID_VALUE" ...) for 0, -1 to -12
// and -30 to -63; any other code gives "error " and the code in signed decimal ("error -20").
std::string oclErrorString(cl_int code);

namespace internal {

template <auto Entry, class Fn>
struct Forwarder;

// Calls the entry point when it is resolved; otherwise returns null (object-creating and pointer
// results) or CL_INVALID_OPERATION and touches no argument.
template <auto Entry, class R, class... Args>
struct Forwarder<Entry, R (*)(Args...)> {
    static R call(Args... args) {
        const auto fn = activeOpenClEntryPoints().*Entry;
        if (fn == nullptr) {
            if constexpr (std::is_pointer_v<R>) {
                return nullptr;
            } else {
                return CL_INVALID_OPERATION;
            }
        }
        return fn(args...);
    }
};

}  // namespace internal

// The forwarders: oclGetPlatformIDs for clGetPlatformIDs and so on, with exactly the parameters,
// result and meaning of the OpenCL function. When the entry point is not resolved they return
// null (the 13 functions that return an object or pointer) or CL_INVALID_OPERATION (-59), and
// leave every out-parameter, an error-code out-parameter included, as the caller set it.
#define ORB_OPENCL_DECLARE_FORWARDER(name) \
    inline constexpr auto& o##name =       \
        internal::Forwarder<&OpenClEntryPoints::name, decltype(OpenClEntryPoints::name)>::call;
ORB_OPENCL_ENTRY_POINTS(ORB_OPENCL_DECLARE_FORWARDER)
#undef ORB_OPENCL_DECLARE_FORWARDER

}  // namespace orb
