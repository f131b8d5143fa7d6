#include "foundation/opencl.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace orb {

namespace {

// The process-wide table. Written once under g_loadOnce, read-only afterwards.
OpenClEntryPoints g_table;
bool g_loaded = false;
std::once_flag g_loadOnce;

// What an override without a table (no runtime) forwards to: every entry unresolved.
const OpenClEntryPoints kNoEntryPoints{};

std::atomic<const ScopedOpenClRuntime*> g_override{nullptr};

}  // namespace

bool resolveOpenClEntryPoints(const char* libraryPath, OpenClEntryPoints& table) {
    // The handle is deliberately never closed: forwarders may be called until the process ends.
    void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return false;
    }
#define ORB_OPENCL_RESOLVE_ENTRY(name) \
    table.name = reinterpret_cast<decltype(table.name)>(dlsym(library, #name));
    ORB_OPENCL_ENTRY_POINTS(ORB_OPENCL_RESOLVE_ENTRY)
#undef ORB_OPENCL_RESOLVE_ENTRY
    return true;
}

bool loadOpenClRuntime() {
    if (const ScopedOpenClRuntime* o = g_override.load(std::memory_order_acquire)) {
        return o->table_ != nullptr;
    }
    std::call_once(g_loadOnce,
                   [] { g_loaded = resolveOpenClEntryPoints(kOpenClLibraryName, g_table); });
    return g_loaded;
}

const OpenClEntryPoints& activeOpenClEntryPoints() noexcept {
    if (const ScopedOpenClRuntime* o = g_override.load(std::memory_order_acquire)) {
        return o->table_ != nullptr ? *o->table_ : kNoEntryPoints;
    }
    return g_table;
}

ScopedOpenClRuntime::ScopedOpenClRuntime(const OpenClEntryPoints* table)
    : table_(table), previous_(g_override.load(std::memory_order_acquire)) {
    g_override.store(this, std::memory_order_release);
}

ScopedOpenClRuntime::~ScopedOpenClRuntime() {
    g_override.store(previous_, std::memory_order_release);
}

std::string oclErrorString(cl_int code) {
    switch (code) {
#define ORB_OPENCL_ERROR_NAME(name) \
    case name:                      \
        return #name;
        ORB_OPENCL_ERROR_NAME(CL_SUCCESS)
        ORB_OPENCL_ERROR_NAME(CL_DEVICE_NOT_FOUND)
        ORB_OPENCL_ERROR_NAME(CL_DEVICE_NOT_AVAILABLE)
        ORB_OPENCL_ERROR_NAME(CL_COMPILER_NOT_AVAILABLE)
        ORB_OPENCL_ERROR_NAME(CL_MEM_OBJECT_ALLOCATION_FAILURE)
        ORB_OPENCL_ERROR_NAME(CL_OUT_OF_RESOURCES)
        ORB_OPENCL_ERROR_NAME(CL_OUT_OF_HOST_MEMORY)
        ORB_OPENCL_ERROR_NAME(CL_PROFILING_INFO_NOT_AVAILABLE)
        ORB_OPENCL_ERROR_NAME(CL_MEM_COPY_OVERLAP)
        ORB_OPENCL_ERROR_NAME(CL_IMAGE_FORMAT_MISMATCH)
        ORB_OPENCL_ERROR_NAME(CL_IMAGE_FORMAT_NOT_SUPPORTED)
        ORB_OPENCL_ERROR_NAME(CL_BUILD_PROGRAM_FAILURE)
        ORB_OPENCL_ERROR_NAME(CL_MAP_FAILURE)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_VALUE)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_DEVICE_TYPE)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_PLATFORM)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_DEVICE)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_CONTEXT)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_QUEUE_PROPERTIES)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_COMMAND_QUEUE)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_HOST_PTR)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_MEM_OBJECT)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_IMAGE_FORMAT_DESCRIPTOR)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_IMAGE_SIZE)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_SAMPLER)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_BINARY)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_BUILD_OPTIONS)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_PROGRAM)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_PROGRAM_EXECUTABLE)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_KERNEL_NAME)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_KERNEL_DEFINITION)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_KERNEL)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_ARG_INDEX)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_ARG_VALUE)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_ARG_SIZE)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_KERNEL_ARGS)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_WORK_DIMENSION)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_WORK_GROUP_SIZE)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_WORK_ITEM_SIZE)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_GLOBAL_OFFSET)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_EVENT_WAIT_LIST)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_EVENT)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_OPERATION)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_GL_OBJECT)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_BUFFER_SIZE)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_MIP_LEVEL)
        ORB_OPENCL_ERROR_NAME(CL_INVALID_GLOBAL_WORK_SIZE)
#undef ORB_OPENCL_ERROR_NAME
        default:
            return "error " + std::to_string(code);
    }
}

}  // namespace orb
