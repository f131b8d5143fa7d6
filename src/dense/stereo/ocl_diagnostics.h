#pragma once

// OpenCL diagnostics over the forwarders of foundation/opencl.h. Results are OpenCL error codes
// (0 = success) unless said otherwise; the printing functions write to the log. None throws
// except std::bad_alloc.
// Threads: as OpenCL allows for the objects passed.

#include <cstddef>

#include "foundation/opencl.h"

namespace orb {

// Flushes queue, waits for event and reads its execution status; releases event in every path.
// Returns the first failing call's code, else the status (0 = CL_COMPLETE, negative = the
// command's error).
int oclWaitEvent(cl_command_queue queue, cl_event event);

// Launches kernel (empty wait list, with an event) and waits for it: the enqueue's code when it
// fails, else oclWaitEvent's result.
int oclRunKernelSync(cl_command_queue queue, cl_kernel kernel, cl_uint workDim,
                     const std::size_t* globalOffset, const std::size_t* globalSize,
                     const std::size_t* localSize);

// Copies size bytes between buffers and waits, as oclRunKernelSync.
int oclCopyBufferSync(cl_command_queue queue, cl_mem src, cl_mem dst, std::size_t srcOffset,
                      std::size_t dstOffset, std::size_t size);

// Reads the first 4 bytes of buffer (blocking) and discards them: a cheap way to wait for all
// work on it. Returns the read's code.
int oclReadFirstWord(cl_command_queue queue, cl_mem buffer);

// For every device of program, numbered from 1: "Device <n>", then its build log and two line
// ends. Returns the code of a failing device-list query, else 0.
int oclPrintBuildLog(cl_program program);

// Prints the binaries of program (NUL-terminated) one after another and two line ends. Returns
// the code of a failing size query, else 0.
int oclPrintProgramBinaries(cl_program program);

// For every device of kernel's program, numbered from 1: "Device <n>" and
// "Workgroup size: <size>". False when the device list cannot be read.
bool oclPrintKernelWorkGroupSize(cl_kernel kernel);

}  // namespace orb
