#pragma once

// The records of the stereo matcher (stereo_matcher.h) that its disparity drivers share: the
// per-call parameters, the accumulated timings and the progress adaptor.

#include <cstdint>
#include <functional>
#include <string>

namespace orb {

// Accumulated timings of a matcher; durations in seconds.
struct StereoTimings {
    double disparity = 0.0;    // inside the disparity driver
    double borders = 0.0;      // border invalidation
    double filter = 0.0;       // median, region removal and smoothing together
    double fill = 0.0;         // hole filling
    std::int64_t samples = 0;  // pixel x disparity evaluations of the tiled drivers
};

// Parameters of one computeDisparity call. Owns its strings.
struct StereoMatcherParams {
    std::int32_t disp_min = 0;  // first disparity searched
    std::int32_t disp_num = 0;  // disparities searched: [disp_min, disp_min + disp_num)
    // The disparities a match may have, [keep_min, keep_min + keep_num), when keep_num > 0: a
    // search wider than this range finds the surfaces that lie outside it, whose pixels are then
    // no match (keepDisparityRange; with a probe, rejectSurfacesBeyondRange also judges each
    // pixel's own evidence). 0: every disparity searched counts.
    std::int32_t keep_min = 0;
    std::int32_t keep_num = 0;
    // Disparities beyond each end of the search that only each pixel's own evidence looks at (see
    // rejectSurfacesBeyondRange), never the optimiser: a surface just outside the range is found
    // at the cost of window sums, not of a wider semi-global search. 0: none.
    std::int32_t probe_num = 0;
    std::int32_t p1 = 0;             // semi-global penalty of a disparity step of one
    std::int32_t p2 = 0;             // semi-global penalty of larger steps
    std::int32_t sg_paths = 0;       // semi-global paths: 4, 8, else 16
    std::int32_t census_width = 0;   // census window width (CPU; the GPU window is 7)
    std::int32_t census_height = 0;  // census window height (CPU)
    float filter_threshold = 0.0f;   // share of valid pixels below which a region is removed
    float holes_threshold = 0.0f;    // share of valid pixels up to which a hole is filled
    float sigma_depth = 0.0f;        // range sigma of the smoothing, disparity units
    float sigma_space = 0.0f;        // spatial sigma of the smoothing, pixels
    bool coarse_to_fine = false;     // the coarse-to-fine driver instead of the tiled one
    // The tiled driver's disparities checked against the right image's own (left-right
    // consistency): a pixel hidden from the right image, to which the optimiser's smoothing
    // gives its neighbours' disparity, is then no match. A second matching (see lr_check_paths).
    bool lr_check = false;
    // Semi-global paths of lr_check's second (mirrored) matching, as sg_paths reads them; 0: the
    // same as sg_paths. The second matching only confirms or refutes the first one's
    // disparities, and fewer paths there cut its aggregation (16 to 8: about half).
    std::int32_t lr_check_paths = 0;
    bool self_check = false;  // compare a GPU run with the CPU chain
    bool dump = false;        // write the debug dump files (stereo_dumps.h)
    std::string dump_prefix;  // path prefix of every dump file (a folder ends with '/')
    std::string photo_l;      // label of the left photo, for params.txt
    std::string photo_r;      // label of the right photo, for params.txt
};

// Maps a driver's 0..100 onto [from, to] of a parent progress function (percent).
// Borrows: the parent, which must outlive the adaptor.
struct StereoProgressAdaptor {
    const std::function<void(double)>& parent;
    double from;
    double to;

    void progress(double p) const { parent(from + (to - from) * p / 100.0); }
    // progress bound into a function; valid while the adaptor lives.
    std::function<void(double)> asFunction() const {
        return [this](double p) { progress(p); };
    }
};

}  // namespace orb
