#pragma once

// The OpenCL device the stereo tests run their kernels on. The product's device list admits GPUs
// and accelerators only; the tests also admit CPU devices (PoCL) so that every kernel runs for
// real on machines without a GPU.

#include <optional>
#include <string>

#include "foundation/opencl.h"

namespace orb::testing {

struct OclTestDevice {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
};

// The first GPU or accelerator of any platform, else the first CPU device; empty (with the reason
// in `why`) when no OpenCL runtime or device is present.
std::optional<OclTestDevice> findOclTestDevice(std::string& why);

}  // namespace orb::testing
