/*
 * Runs single OpenCL commands to completion and writes program and kernel facts to the log. The
 * two launching helpers enqueue with an event and hand it to oclWaitEvent, which takes over the
 * reference. The printing functions ask for sizes first and contents second, and those that go
 * device by device get their list from programDevices. Failures of a single item while printing do
 * not stop the rest.
 */
#include "dense/stereo/ocl_diagnostics.h"

#include <string>
#include <vector>

#include "foundation/log.h"

namespace orb {
namespace {

// The devices of program; code receives the first failing query's code.
std::vector<cl_device_id> programDevices(cl_program program, cl_int& code) {
    std::size_t bytes = 0;
    // The first call only learns the byte count, which sizes the array for the second. An empty
    // result alone does not mean failure; callers test code.
    code = oclGetProgramInfo(program, CL_PROGRAM_DEVICES, 0, nullptr, &bytes);
    if (code != CL_SUCCESS) {
        return {};
    }
    std::vector<cl_device_id> devices(bytes / sizeof(cl_device_id));
    code = oclGetProgramInfo(program, CL_PROGRAM_DEVICES, devices.size() * sizeof(cl_device_id),
                             devices.data(), nullptr);
    if (code != CL_SUCCESS) {
        return {};
    }
    return devices;
}

}  // namespace

int oclWaitEvent(cl_command_queue queue, cl_event event) {
    // The flush hands queued commands to the device before the wait begins. Each later step runs
    // only while code is still CL_SUCCESS, so the first error survives to the return.
    cl_int code = oclFlush(queue);
    if (code == CL_SUCCESS) {
        code = oclWaitForEvents(1, &event);
    }
    cl_int status = 0;
    if (code == CL_SUCCESS) {
        code = oclGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status,
                               nullptr);
    }
    (void)oclReleaseEvent(event);  // nothing to do if releasing fails
    return code != CL_SUCCESS ? code : status;
}

int oclRunKernelSync(cl_command_queue queue, cl_kernel kernel, cl_uint workDim,
                     const std::size_t* globalOffset, const std::size_t* globalSize,
                     const std::size_t* localSize) {
    cl_event event = nullptr;
    const cl_int code = oclEnqueueNDRangeKernel(queue, kernel, workDim, globalOffset, globalSize,
                                                localSize, 0, nullptr, &event);
    // No event exists after a failed enqueue, so there is nothing to wait for or release.
    if (code != CL_SUCCESS) {
        return code;
    }
    return oclWaitEvent(queue, event);
}

int oclCopyBufferSync(cl_command_queue queue, cl_mem src, cl_mem dst, std::size_t srcOffset,
                      std::size_t dstOffset, std::size_t size) {
    cl_event event = nullptr;
    const cl_int code =
        oclEnqueueCopyBuffer(queue, src, dst, srcOffset, dstOffset, size, 0, nullptr, &event);
    if (code != CL_SUCCESS) {
        return code;
    }
    // Passes on the only reference to the event; it must not be touched after this call.
    return oclWaitEvent(queue, event);
}

int oclReadFirstWord(cl_command_queue queue, cl_mem buffer) {
    cl_int word = 0;
    // CL_TRUE makes the call return only when the data has arrived, which on an in-order queue
    // means that all earlier commands are done too. A buffer smaller than 4 bytes makes the read
    // fail with an error code.
    return oclEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, sizeof(word), &word, 0, nullptr,
                                nullptr);
}

int oclPrintBuildLog(cl_program program) {
    cl_int code = CL_SUCCESS;
    const std::vector<cl_device_id> devices = programDevices(program, code);
    if (code != CL_SUCCESS) {
        return code;
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        logOut() << "Device " << (i + 1) << "\n";
        std::size_t bytes = 0;
        std::string text;
        if (oclGetProgramBuildInfo(program, devices[i], CL_PROGRAM_BUILD_LOG, 0, nullptr, &bytes) ==
            CL_SUCCESS) {
            // The extra zero byte ends the text even if the driver returns a log without a
            // terminator.
            std::vector<char> buffer(bytes + 1, '\0');
            if (oclGetProgramBuildInfo(program, devices[i], CL_PROGRAM_BUILD_LOG, bytes,
                                       buffer.data(), nullptr) == CL_SUCCESS) {
                text = buffer.data();
            }
        }
        // When either log query failed, text is empty and the device still gets its heading and
        // blank lines, so the numbering stays complete.
        logOut() << text << "\n\n";
    }
    return CL_SUCCESS;
}

int oclPrintProgramBinaries(cl_program program) {
    std::size_t bytes = 0;
    cl_int code = oclGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, 0, nullptr, &bytes);
    if (code != CL_SUCCESS) {
        return code;
    }
    // One size per device of the program, in the order in which the binaries are delivered later.
    std::vector<std::size_t> sizes(bytes / sizeof(std::size_t));
    code = oclGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizes.size() * sizeof(std::size_t),
                             sizes.data(), nullptr);
    if (code != CL_SUCCESS) {
        return code;
    }
    std::vector<std::vector<char>> binaries;
    std::vector<unsigned char*> pointers;
    for (const std::size_t size : sizes) {
        // One byte more than the binary, left at zero, so that printing through a char pointer
        // ends inside the buffer.
        binaries.emplace_back(size + 1, '\0');
    }
    for (auto& binary : binaries) {
        pointers.push_back(reinterpret_cast<unsigned char*>(binary.data()));
    }
    // This query fills caller-owned buffers through an array of pointers, so both vectors must be
    // complete before it. If it fails, only the line ends are printed and the result is still
    // success.
    if (oclGetProgramInfo(program, CL_PROGRAM_BINARIES, pointers.size() * sizeof(unsigned char*),
                          pointers.data(), nullptr) == CL_SUCCESS) {
        for (const auto& binary : binaries) {
            logOut() << binary.data();
        }
    }
    logOut() << "\n\n";
    return CL_SUCCESS;
}

bool oclPrintKernelWorkGroupSize(cl_kernel kernel) {
    cl_program program = nullptr;
    // The query hands out the program without adding a reference, so it is not released here.
    if (oclGetKernelInfo(kernel, CL_KERNEL_PROGRAM, sizeof(program), &program, nullptr) !=
        CL_SUCCESS) {
        return false;
    }
    cl_int code = CL_SUCCESS;
    const std::vector<cl_device_id> devices = programDevices(program, code);
    if (code != CL_SUCCESS) {
        return false;
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        std::size_t size = 0;
        (void)oclGetKernelWorkGroupInfo(kernel, devices[i], CL_KERNEL_WORK_GROUP_SIZE, sizeof(size),
                                        &size, nullptr);  // 0 printed on failure
        logOut() << "Device " << (i + 1) << "\n"
                 << "Workgroup size: " << size << "\n";
    }
    return true;
}

}  // namespace orb
