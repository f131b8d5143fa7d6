#pragma once

// The stereo matcher's debug dump files: its input images, raw and final disparities, search
// ranges and parameters, written only when the `dump` flag of StereoMatcherParams is set. Every
// file name is appended directly to the caller's `dump_prefix` (no separator is inserted and no
// folder created: a folder prefix ends with its separator and must exist; "pair7_" makes
// "pair7_image_l.png").
//
// The prefix only names where the files go: a prefix with a ".." component or a NUL byte, or a
// name that would add a folder level, is refused (the file is skipped), so the files land in the
// folder the prefix names and nowhere else. Every file is written under a temporary name in that
// folder and renamed into place: a symbolic link standing at the final name is replaced, never
// written through, and a failed write leaves nothing behind.
// Fails: false (nothing printed; callers ignore it: a dump never affects matching); image
// allocation may throw std::bad_alloc.
// Threads: any number of callers on different prefixes; two matchers dumping into one prefix
// overwrite each other's files.

#include <cstdint>
#include <string>

#include "dense/stereo/stereo_matcher_params.h"
#include "foundation/typed_image.h"

namespace orb {

// The value marking a pixel without a search range in range images.
inline constexpr std::int32_t kStereoNoRange = 2147483647;

// prefix + name when that path stays where the prefix points, else "" (see above).
std::string stereoDumpPath(const std::string& prefix, const std::string& name);

// params.txt: twelve lines of an 18-character label and a value (photo labels, width, height,
// disp_min, disp_num, p1, p2 and the four thresholds and sigmas in the default stream format).
[[nodiscard]] bool writeStereoParams(const StereoMatcherParams& params, std::uint64_t width,
                                     std::uint64_t height, const std::string& path);

// An int32 range image as a false-colour PNG between its smallest and largest valid value;
// pixels holding `invalid` are black.
[[nodiscard]] bool writeRangePng(const typed_image<std::int32_t>& range, const std::string& path,
                                 std::int32_t invalid);

// A one-channel disparity image as a 32-bit float TIFF holding the negated disparities (the right
// column minus the left column of a match) and NaN where there is no disparity.
[[nodiscard]] bool writeDisparityTiff(const typed_image<float>& disparity, const std::string& path);

// The dump steps of the matcher and its drivers: each writes prefix + name with the writer above
// when stereoDumpPath accepts the path. Results are dropped on purpose: a dump that cannot be
// written only loses that file.
class Image;
void dumpImagePng(const std::string& prefix, const std::string& name, const Image& image);
void dumpFalseColor(const std::string& prefix, const std::string& name,
                    const typed_image<float>& disparity);
void dumpRangePng(const std::string& prefix, const std::string& name,
                  const typed_image<std::int32_t>& range);
void dumpDisparityTiff(const std::string& prefix, const std::string& name,
                       const typed_image<float>& disparity);
void dumpStereoParams(const StereoMatcherParams& params, std::uint64_t width, std::uint64_t height);

}  // namespace orb
