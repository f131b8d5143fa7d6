#pragma once

// OpenCV as a benchmark's peer. The build defines ORB_BENCH_OPENCV and links OpenCV's core,
// imgproc and calib3d when the benchmark's .deps file names "opencv" and OpenCV is installed;
// with its headers present too, this includes them and defines ORB_BENCH_WITH_OPENCV. Without it
// a benchmark builds and times our side alone.

#if defined(ORB_BENCH_OPENCV) && __has_include(<opencv2/core.hpp>) && \
    __has_include(<opencv2/imgproc.hpp>) && __has_include(<opencv2/calib3d.hpp>)
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#define ORB_BENCH_WITH_OPENCV 1
#endif

namespace orb {}  // namespace orb
