/*
 * Scores reconstructed depths against a depth sensor that recorded the same 30 views. The loader
 * checks that the sequence can be read and returns paths, intrinsics and the pose; the depth
 * images themselves are parsed only when scoring starts. Each one is then resampled into the
 * colour camera's pixel grid, so that both depth maps and cloud points can look up a sensed value
 * at a photo position. The lookups yield ratios of sensed to reconstructed depth, and the
 * statistics come from those. Depth 0 means "nothing sensed" throughout, so each stage skips it.
 */
#include "alignment/sfm/testing/castel_sequence.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "document/components/depth_maps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "numeric/rotation.h"

namespace orb::testing {

namespace {

constexpr std::size_t kFrameWidth = 640;
constexpr std::size_t kFrameHeight = 480;

// A file that can't be opened gives the same empty string as an empty file. Callers need no check
// of their own: the intrinsics become NaN, the pose fails at its first number and a depth image
// lacks its header.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The number in <tag>...</tag> inside the <camera> element; NaN when absent.
double cameraValue(const std::string& xml, const std::string& tag) {
    const std::size_t camera = xml.find("<camera>");
    if (camera == std::string::npos) {
        return NAN;
    }
    const std::size_t open = xml.find("<" + tag + ">", camera);
    if (open == std::string::npos) {
        return NAN;
    }
    // The 2 covers the angle brackets: for "px" the number starts 4 characters after the tag
    // opens. strtod stops by itself at the closing tag.
    const char* begin = xml.c_str() + open + tag.size() + 2;
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    return end == begin ? NAN : v;
}

bool readIntrinsics(const std::string& path, ViSPIntrinsics& out) {
    const std::string xml = fileText(path);
    out.px = cameraValue(xml, "px");
    out.py = cameraValue(xml, "py");
    out.u0 = cameraValue(xml, "u0");
    out.v0 = cameraValue(xml, "v0");
    // A comparison with NaN is false, so an absent px or py fails here too. The principal point
    // may be zero or negative, hence only the test for finiteness.
    return out.px > 0 && out.py > 0 && std::isfinite(out.u0) && std::isfinite(out.v0);
}

bool readPose(const std::string& path, Matrix4x4& out) {
    std::istringstream in(fileText(path));
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (!(in >> out(r, c))) {
                return false;
            }
        }
    }
    // The last element of a rigid transform is exactly 1, so another value means the 16 numbers
    // read were not such a matrix.
    return out(3, 3) == 1;
}

// Built byte by byte, so neither the host's byte order nor the alignment of `p` matters. The casts
// come before the shifts because a byte would otherwise be promoted to a signed int, which a shift
// by 24 can overflow.
std::uint32_t littleEndian32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

}  // namespace

CastelSequence loadCastelSequence(std::string* missing) {
    const char* cache = std::getenv("ORB_TESTDATA_DIR");
    // A variable that is set but empty counts as unset.
    const std::string root = cache != nullptr && *cache ? cache : "/var/cache/orbisculp-testdata";
    CastelSequence s;
    const std::string folder =
        root + "/visp-images-data/usr/share/visp-images-data/ViSP-images/mbt-depth/castel";
    // Returns a fresh sequence rather than `s`, so whatever was already read is dropped and
    // found() is false.
    const auto fail = [&](const std::string& what) {
        if (missing != nullptr) {
            *missing = what;
        }
        return CastelSequence();
    };
    if (!readIntrinsics(folder + "/chateau.xml", s.colour)) {
        return fail(folder + "/chateau.xml");
    }
    if (!readIntrinsics(folder + "/chateau_depth.xml", s.depth)) {
        return fail(folder + "/chateau_depth.xml");
    }
    if (!readPose(folder + "/depth_M_color.txt", s.depthFromColour)) {
        return fail(folder + "/depth_M_color.txt");
    }
    for (std::size_t k = 0; k < kCastelFrames; ++k) {
        char name[32];
        // Frame 7 becomes image_0007.pgm and depth_image_0007.bin. The shared index is what pairs
        // a photo with its depth image.
        std::snprintf(name, sizeof name, "%04zu", k);
        const std::string frame = folder + "/castel/image_" + name + ".pgm";
        const std::string depth = folder + "/castel/depth_image_" + name + ".bin";
        for (const std::string& path : {frame, depth}) {
            if (!std::ifstream(path).good()) {
                return fail(path);
            }
        }
        s.frames.push_back(frame);
        s.depthFiles.push_back(depth);
    }
    // Set last, since found() looks at nothing but the folder.
    s.folder = folder;
    return s;
}

std::vector<std::string> copyCastelFrames(const CastelSequence& sequence,
                                          const std::string& folder) {
    std::vector<std::string> copies;
    for (const std::string& frame : sequence.frames) {
        const std::filesystem::path to =
            std::filesystem::path(folder) / std::filesystem::path(frame).filename();
        std::filesystem::copy_file(frame, to, std::filesystem::copy_options::overwrite_existing);
        copies.push_back(to.string());
    }
    return copies;
}

Calibration colourCalibration(const CastelSequence& sequence) {
    Calibration c;
    c.type = Calibration::frame;
    c.width = kFrameWidth;
    c.height = kFrameHeight;
    // The vertical focal length is the base and b1 holds the horizontal excess, so f + b1 gives
    // back px.
    c.f = sequence.colour.py;
    c.b1 = sequence.colour.px - sequence.colour.py;
    // Half a pixel moves the origin from the first pixel's centre to its edge; half the frame then
    // moves it to the image centre. A u0 of 319.5 thus gives cx = 0.
    c.cx = sequence.colour.u0 + 0.5 - double(kFrameWidth) / 2;
    c.cy = sequence.colour.v0 + 0.5 - double(kFrameHeight) / 2;
    return c;
}

SensedDepth readSensedDepth(const std::string& path) {
    const std::string bytes = fileText(path);
    // An unreadable file also ends here, as its text is empty.
    if (bytes.size() < 8) {
        throw std::runtime_error(path + ": no depth image header");
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint64_t height = littleEndian32(p), width = littleEndian32(p + 4);
    // The size limits are tested before the product, which two arbitrary 32-bit words could wrap
    // around. A 640 x 480 image must have exactly 8 + 614400 bytes.
    if (width == 0 || height == 0 || width > 1u << 14 || height > 1u << 14 ||
        bytes.size() != 8 + 2 * width * height) {
        throw std::runtime_error(path + ": not a " + std::to_string(width) + " x " +
                                 std::to_string(height) + " depth image");
    }
    SensedDepth d;
    d.width = width;
    d.height = height;
    d.metres.resize(width * height);
    for (std::size_t k = 0; k < d.metres.size(); ++k) {
        // Low byte first: the bytes 64 and 31 make 64 + 31 * 256 = 8000 counts, which is 1 metre.
        const unsigned v = unsigned(p[8 + 2 * k]) | unsigned(p[9 + 2 * k]) << 8;
        d.metres[k] = float(v * kCastelDepthUnit);
    }
    return d;
}

// Works forward from the sensor's pixels, so colour pixels that none of them lands on stay 0.
// sensedDepthAt tolerates such holes by asking for a majority of its window, not all of it.
SensedDepth sensedDepthInColour(const CastelSequence& sequence, const SensedDepth& sensed) {
    SensedDepth out;
    out.width = kFrameWidth;
    out.height = kFrameHeight;
    out.metres.assign(out.width * out.height, 0.0f);
    const Matrix4x4 colourFromDepth = inverse(sequence.depthFromColour);
    const ViSPIntrinsics& d = sequence.depth;
    const ViSPIntrinsics& c = sequence.colour;
    for (std::size_t y = 0; y < sensed.height; ++y) {
        for (std::size_t x = 0; x < sensed.width; ++x) {
            const double z = sensed.at(x, y);
            if (!(z > 0)) {
                continue;
            }
            // No half pixel is added to x and y, because these intrinsics put pixel centres at
            // whole numbers. The rounding to u and v below relies on the same convention.
            const vector3<double> inDepth((double(x) - d.u0) / d.px * z,
                                          (double(y) - d.v0) / d.py * z, z);
            const vector3<double> p = transformPoint(colourFromDepth, inDepth);
            if (!(p.z > 0)) {
                continue;
            }
            const long u = std::lround(c.px * p.x / p.z + c.u0);
            const long v = std::lround(c.py * p.y / p.z + c.v0);
            if (u < 0 || v < 0 || u >= long(out.width) || v >= long(out.height)) {
                continue;
            }
            float& held = out.metres[std::size_t(v) * out.width + std::size_t(u)];
            // 0 marks a pixel not yet hit. Without that test no depth could ever be stored, as
            // none is smaller than 0.
            if (held == 0 || p.z < held) {
                held = float(p.z);
            }
        }
    }
    return out;
}

double sensedDepthAt(const SensedDepth& colourDepth, double x, double y, double spread,
                     int radius) {
    // Here pixel edges are at whole numbers, so floor finds the pixel: 10.7 lies in pixel 10,
    // whose centre is 10.5.
    const long cx = long(std::floor(x)), cy = long(std::floor(y));
    std::vector<double> window;
    window.reserve(std::size_t((2 * radius + 1) * (2 * radius + 1)));
    for (long v = cy - radius; v <= cy + radius; ++v) {
        for (long u = cx - radius; u <= cx + radius; ++u) {
            if (u < 0 || v < 0 || u >= long(colourDepth.width) || v >= long(colourDepth.height)) {
                continue;
            }
            const float z = colourDepth.at(std::size_t(u), std::size_t(v));
            if (z > 0) {
                window.push_back(z);
            }
        }
    }
    // Counts the full window, including cells beyond the image border. With radius 1, an image
    // corner has only 4 of its 9 cells inside, fewer than the 5 needed, and so gives 0.
    const std::size_t cells = std::size_t((2 * radius + 1) * (2 * radius + 1));
    if (window.size() <= cells / 2) {
        return 0;
    }
    std::nth_element(window.begin(), window.begin() + std::ptrdiff_t(window.size() / 2),
                     window.end());
    const double median = window[window.size() / 2];
    for (const double z : window) {
        if (std::abs(z - median) > spread * median) {
            return 0;
        }
    }
    return median;
}

// Takes the ratios by value because nth_element reorders them. A scale that isn't positive asks
// for the median; with an even count that is the upper of the two middle values. No samples leave
// every figure at 0, even if a scale was given.
DepthScore scoreDepthRatios(std::vector<double> ratios, double scale) {
    DepthScore s;
    s.samples = ratios.size();
    if (ratios.empty()) {
        return s;
    }
    if (!(scale > 0)) {
        std::nth_element(ratios.begin(), ratios.begin() + std::ptrdiff_t(ratios.size() / 2),
                         ratios.end());
        scale = ratios[ratios.size() / 2];
    }
    s.scale = scale;
    std::vector<double> errors;
    errors.reserve(ratios.size());
    std::size_t inFront = 0;
    for (const double r : ratios) {
        // With r = sensed / ours, scale / r is our scaled depth over the sensed one. For scale 2
        // and r = 2.5 that is 0.8: an error of 0.2, and in front, since 2 < 0.9 * 2.5 = 2.25.
        errors.push_back(std::abs(scale / r - 1));
        inFront += scale < 0.9 * r ? 1 : 0;
    }
    std::nth_element(errors.begin(), errors.begin() + std::ptrdiff_t(errors.size() / 2),
                     errors.end());
    s.medianError = errors[errors.size() / 2];
    s.inFrontShare = double(inFront) / double(ratios.size());
    return s;
}

namespace {

// The sensed depths and the cameras' poses the scores share.
struct SensorView {
    // The three vectors run in parallel: entry k of each belongs to the camera at index k.
    std::vector<SensedDepth> sensed;
    std::vector<Matrix3x3> rotations;
    // World positions, subtracted from a point before the rotation is applied.
    std::vector<vector3<double>> centres;
};

// Adds to `withMaps` instead of setting it, so the caller must pass a valid pointer to a counter
// that starts at 0.
DepthScore scoreMaps(const SensorView& view, const std::vector<std::shared_ptr<Camera>>& cameras,
                     const DepthMaps& maps, int radius, std::size_t* withMaps) {
    std::vector<double> ratios;
    for (std::size_t k = 0; k < cameras.size(); ++k) {
        const std::shared_ptr<DepthMap> map = maps.depthMap(cameras[k]->key);
        if (!map) {
            continue;
        }
        *withMaps += 1;
        const typed_image<float> depth = map->image();
        // Depth maps may be smaller than the photo. At a width of 320 the factor is 2, and map
        // pixel 10 is looked up at (10 + 0.5) * 2 = 21. The one factor serves both axes, so a map
        // must keep the photo's proportions.
        const double toPhoto = double(kFrameWidth) / double(depth.width);
        for (std::size_t y = 0; y < depth.height; ++y) {
            for (std::size_t x = 0; x < depth.width; ++x) {
                const float ours = depth.at(x, y, 0);
                if (!(ours > 0) || !std::isfinite(ours)) {
                    continue;
                }
                const double theirs =
                    sensedDepthAt(view.sensed[k], (double(x) + 0.5) * toPhoto,
                                  (double(y) + 0.5) * toPhoto, kDepthSpread, radius);
                if (theirs > 0) {
                    ratios.push_back(theirs / ours);
                }
            }
        }
    }
    return scoreDepthRatios(ratios);
}

// Each point contributes one ratio however many cameras see it, so widely seen points carry no
// extra weight. There is no test for occlusion; the median over the cameras keeps a minority of
// views with another surface in front from deciding the ratio.
DepthScore scorePoints(const SensorView& view, const Calibration& calibration,
                       const std::vector<vector3<double>>& points, int radius, double scale) {
    std::vector<double> ratios, seen;
    for (const vector3<double>& p : points) {
        seen.clear();
        for (std::size_t k = 0; k < view.sensed.size(); ++k) {
            const vector3<double> q = view.rotations[k] * (p - view.centres[k]);
            if (!(q.z > 0)) {
                continue;
            }
            const vector2<double> pixel = calibration.project(q);
            // A point that projects just outside the photo needs no check here: too few cells of
            // its window are inside, and the lookup gives 0.
            const double theirs =
                sensedDepthAt(view.sensed[k], pixel.x, pixel.y, kDepthSpread, radius);
            if (theirs > 0) {
                seen.push_back(theirs / q.z);
            }
        }
        if (!seen.empty()) {
            std::nth_element(seen.begin(), seen.begin() + std::ptrdiff_t(seen.size() / 2),
                             seen.end());
            ratios.push_back(seen[seen.size() / 2]);
        }
    }
    return scoreDepthRatios(ratios, scale);
}

}  // namespace

SensorScores scoreAgainstSensor(const CastelSequence& sequence,
                                const std::vector<std::shared_ptr<Camera>>& cameras,
                                const Calibration& calibration, const DepthMaps& maps,
                                const std::vector<vector3<double>>& points) {
    SensorView view;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        // Cameras are matched to depth files by position alone, so `cameras` must start at the
        // first frame and leave none out, and must not outnumber the depth files.
        const std::size_t k = view.sensed.size();
        view.sensed.push_back(
            sensedDepthInColour(sequence, readSensedDepth(sequence.depthFiles[k])));
        view.rotations.emplace_back();
        // The transposed rotation takes world directions into the camera, as scorePoints needs.
        transpose(rotationPart(camera->base()->transform(0)), view.rotations.back());
        view.centres.push_back(camera->base()->center(0));
    }
    SensorScores out;
    out.maps = scoreMaps(view, cameras, maps, 1, &out.withMaps);
    // The second pass counts the same cameras again; a separate counter keeps withMaps from
    // doubling.
    std::size_t again = 0;
    out.mapsAwayFromEdges = scoreMaps(view, cameras, maps, kEdgeRadius, &again);
    out.points = points.size();
    // The maps must be scored first, as their scale is used for both cloud scores. If they gave no
    // samples that scale is 0, and each cloud score falls back to its own median.
    out.cloud = scorePoints(view, calibration, points, 1, out.maps.scale);
    out.cloudAwayFromEdges = scorePoints(view, calibration, points, kEdgeRadius, out.maps.scale);
    return out;
}

}  // namespace orb::testing
