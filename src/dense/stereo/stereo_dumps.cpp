/*
 * Writes the matcher's images and parameters to disk in two layers. The write functions encode one
 * file at a given path and report success; the dump functions first build that path with
 * stereoDumpPath, skip the file when it comes back empty, and drop the writer's result. None of
 * them looks at the `dump` flag, so the caller has to test it first.
 */
#include "dense/stereo/stereo_dumps.h"

#include <cstring>
#include <limits>
#include <sstream>

#include "dense/stereo/disparity_debug_images.h"
#include "dense/stereo/wta_optimizer.h"
#include "foundation/file_utils.h"
#include "foundation/staged_file.h"
#include "foundation/utf8_stream.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"

namespace orb {

namespace {

// Both characters count on every platform, so a backslash in a name is refused even where the file
// system would allow it.
bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// True when some component of the path, between separators, is "..".
bool hasParentComponent(const std::string& path) {
    std::size_t start = 0;
    // Runs one position past the end so that a last component without a trailing separator is
    // checked too: in "/data/.." the final round, i = 8, compares the two characters from start =
    // 6.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || isSeparator(path[i])) {
            if (path.compare(start, i - start, "..") == 0 && i - start == 2) {
                return true;
            }
            start = i + 1;
        }
    }
    return false;
}

}  // namespace

std::string stereoDumpPath(const std::string& prefix, const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return "";
    }
    for (const char c : name) {
        // A NUL would end the path early in any call that takes a C string, so the file opened
        // would differ from the path checked here.
        if (isSeparator(c) || c == '\0') {
            return "";
        }
    }
    if (prefix.find('\0') != std::string::npos || hasParentComponent(prefix)) {
        return "";
    }
    const std::string path = prefix + name;
    // The file name (after the prefix's last separator) must be a plain name, not "." or "..".
    const std::string file = fileName(path);
    if (file == "." || file == "..") {
        return "";
    }
    return path;
}

bool writeStereoParams(const StereoMatcherParams& params, std::uint64_t width, std::uint64_t height,
                       const std::string& path) {
    // The whole text is built in memory first, so the file is replaced in one call with complete
    // contents. Floats print with the stream's default six significant digits: 0.005f, slightly
    // below 0.005 in binary, still appears as 0.005.
    std::ostringstream text;
    text << "photo_l:          " << params.photo_l << "\n"
         << "photo_r:          " << params.photo_r << "\n"
         << "width:            " << width << "\n"
         << "height:           " << height << "\n"
         << "disp_min:         " << params.disp_min << "\n"
         << "disp_num:         " << params.disp_num << "\n"
         << "p1:               " << params.p1 << "\n"
         << "p2:               " << params.p2 << "\n"
         << "filter_threshold: " << static_cast<double>(params.filter_threshold) << "\n"
         << "holes_threshold:  " << static_cast<double>(params.holes_threshold) << "\n"
         << "sigma_depth:      " << static_cast<double>(params.sigma_depth) << "\n"
         << "sigma_space:      " << static_cast<double>(params.sigma_space) << "\n";
    return replaceFileWithBytes(path, text.str());
}

bool writeRangePng(const typed_image<std::int32_t>& range, const std::string& path,
                   std::int32_t invalid) {
    if (range.empty()) {
        return false;
    }
    // The first pass finds the extremes of the valid pixels. If there are none, lo stays above hi,
    // which does no harm because the second pass then colours nothing and the canvas is written as
    // it was created.
    std::int32_t lo = 2147483647;
    std::int32_t hi = -2147483647;
    for (std::size_t y = 0; y < range.height; ++y) {
        for (std::size_t x = 0; x < range.width; ++x) {
            const std::int32_t v = range.row(y)[x];
            if (v != invalid) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    }
    typed_image<unsigned char> canvas = falseColorCanvas(range.width, range.height);
    for (std::size_t y = 0; y < range.height; ++y) {
        for (std::size_t x = 0; x < range.width; ++x) {
            const std::int32_t v = range.row(y)[x];
            if (v != invalid) {
                // Differences in 64 bits: the extremes may lie 2^32 apart.
                const auto t = static_cast<float>(static_cast<std::int64_t>(v) - lo) /
                               static_cast<float>(static_cast<std::int64_t>(hi) - lo);
                putFalseColor(canvas, y * range.width + x, falseColor(t));
            }
        }
    }
    return writeImageFile(path, ImageFormat::PNG, Image(canvas), TagMap());
}

bool writeDisparityTiff(const typed_image<float>& disparity, const std::string& path) {
    if (disparity.empty() || disparity.channels < 1) {
        return false;
    }
    // The sign change and the NaN marks go into a copy, so the caller's disparities stay usable
    // for matching.
    typed_image<float> copy(disparity.width, disparity.height, disparity.channels);
    // A fixed bit pattern gives every invalid pixel the same bytes in the file; memcpy moves it
    // into the float without breaking the aliasing rules.
    const std::uint32_t nanBits = 0x7FC00000u;
    float nan = 0.0f;
    std::memcpy(&nan, &nanBits, sizeof(nan));
    const std::size_t channels = static_cast<std::size_t>(disparity.channels);
    for (std::size_t y = 0; y < disparity.height; ++y) {
        std::copy_n(disparity.row(y), disparity.width * channels, copy.row(y));
        float* row = copy.row(y);
        for (std::size_t x = 0; x < disparity.width; ++x) {
            // All channels were copied, but only the first of each pixel is rewritten: 12.5
            // becomes -12.5, and the invalid marker becomes NaN instead of being negated.
            float& v = row[x * channels];
            v = v == kStereoInvalid ? nan : -v;
        }
    }
    return writeImageFile(path, ImageFormat::TIFF, Image(copy), TagMap());
}

void dumpImagePng(const std::string& prefix, const std::string& name, const Image& image) {
    const std::string path = stereoDumpPath(prefix, name);
    if (!path.empty()) {
        (void)saveImagePng(image, path);  // a dump never affects matching
    }
}

void dumpFalseColor(const std::string& prefix, const std::string& name,
                    const typed_image<float>& disparity) {
    const std::string path = stereoDumpPath(prefix, name);
    if (!path.empty()) {
        (void)saveFalseColorPng(disparity, path, kStereoInvalid);  // as above
    }
}

// An empty range image is skipped here before the writer is called, so a matcher without ranges
// simply produces no file.
void dumpRangePng(const std::string& prefix, const std::string& name,
                  const typed_image<std::int32_t>& range) {
    const std::string path = stereoDumpPath(prefix, name);
    if (!path.empty() && !range.empty()) {
        (void)writeRangePng(range, path, kStereoNoRange);  // as above
    }
}

void dumpDisparityTiff(const std::string& prefix, const std::string& name,
                       const typed_image<float>& disparity) {
    const std::string path = stereoDumpPath(prefix, name);
    if (!path.empty()) {
        (void)writeDisparityTiff(disparity, path);  // as above
    }
}

// Takes the prefix from the parameters themselves and uses a fixed file name, so a second run with
// the same prefix replaces the first run's text.
void dumpStereoParams(const StereoMatcherParams& params, std::uint64_t width,
                      std::uint64_t height) {
    const std::string path = stereoDumpPath(params.dump_prefix, "params.txt");
    if (!path.empty()) {
        (void)writeStereoParams(params, width, height, path);  // as above
    }
}

}  // namespace orb
