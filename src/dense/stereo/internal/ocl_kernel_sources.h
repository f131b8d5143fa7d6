#pragma once

// The OpenCL C sources of the stereo kernels, embedded at build time from kernels/<name>.cl
// (see kernels/embed_kernel.cmake). One declaration per .cl file.

#include <string_view>

namespace orb::internal {

// kernels/sgm_aggregation.cl: clearing, direction penalties and semi-global path aggregation.
extern const std::string_view kOclSource_sgm_aggregation;

}  // namespace orb::internal
