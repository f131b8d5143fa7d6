#pragma once

// Where processing runs, one setting for the whole process: the OpenCL devices chosen by a mask
// over the device list (bit i selects device i of OpenCLDevices::enumerate) and the processor
// cores left idle. The interface loads them from its settings, a processing node from its command
// line; the dense cloud task reads them.
//
// Threads: read and written under one lock; a task takes a copy when it starts.

#include <cstdint>

namespace orb {

struct ProcessingDevices {
    std::uint32_t openclMask = 0;  // 0: no OpenCL device
    std::int32_t inactiveCores = 0;
};

ProcessingDevices processingDevices();
void setProcessingDevices(const ProcessingDevices& devices);

}  // namespace orb
