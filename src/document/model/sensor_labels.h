#pragma once

// The label a sensor made from photo metadata starts with: the camera model and the focal length
// of its first plane, so that users can tell apart the sensors of a chunk that mixes cameras and
// zoom settings. It is set once, when the sensor is created; users may rename the sensor later.
//
// Threads: pure functions, safe on any thread.

#include <string>

namespace orb {

// Label text stored for a sensor with neither a model nor a focal length.
inline constexpr const char* kUnknownSensorLabel = "unknown";

// The model text followed by " (" focal ")" where focal is the focal length in mm written as
// printf's %g would (6 significant digits, trailing zeros and point dropped, exponent form below
// 1e-4 and from 1e6 on, "nan" for NaN; classic locale whatever the user's) followed by " mm":
// "X-1 (24 mm)". An empty model gives the focal text alone ("4.5 mm"); a focal length of exactly
// 0 (also -0) adds nothing ("X-1"); both empty give kUnknownSensorLabel. A model made of blanks
// counts as not empty. The model is the "Exif/Model" value with its stereo suffix (" L", " R")
// already appended.
std::string makeSensorLabel(const std::string& model, double focalLength);

}  // namespace orb
