#pragma once

// The OpenCL C sources of the stereo kernels, embedded at build time from kernels/<name>.cl
// (see kernels/embed_kernel.cmake). One declaration per .cl file.

#include <string_view>

namespace orb::internal {

// kernels/census.cl: census8u_c1, census8u_c3, census32f_c1, census32f_c3.
extern const std::string_view kOclSource_census;
// kernels/box_filter.cl: boxFilter.
extern const std::string_view kOclSource_box_filter;
// kernels/hamming.cl: hamming.
extern const std::string_view kOclSource_hamming;
// kernels/transpose.cl: transpose.
extern const std::string_view kOclSource_transpose;
// kernels/wta.cl: wta.
extern const std::string_view kOclSource_wta;
// kernels/sgm_aggregation.cl: clearing, direction penalties and semi-global path aggregation.
extern const std::string_view kOclSource_sgm_aggregation;

}  // namespace orb::internal
