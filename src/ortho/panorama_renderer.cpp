// The panorama render: the accumulator, the parallel loop over the station's cameras and the
// final normalisation of the accumulated sums into colours and coverage.

#include "ortho/panorama_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <numbers>
#include <ostream>
#include <stdexcept>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"
#include "image/core/convert.h"

namespace orb {

namespace {

// Locks per accumulator: enough that cameras rarely wait for each other.
constexpr std::size_t kPanoramaStripes = 1024;

// The photo layout: the panorama's colour channels, without the coverage channel.
ChannelLayout panoramaPhotoLayout(const ChannelLayout& channels) {
    // The coverage channel is taken to be the last one, so roles pointing at or past the reduced
    // count are dropped. RGBA with 4 channels becomes a 3-channel layout with R, G and B kept and
    // A = -1.
    ChannelLayout layout = channels;
    layout.count = channels.count - 1;
    layout.A = -1;
    const auto keep = [&](std::int32_t role) { return role < layout.count ? role : -1; };
    layout.R = keep(layout.R), layout.G = keep(layout.G), layout.B = keep(layout.B);
    layout.I = keep(layout.I), layout.Z = keep(layout.Z);
    return layout;
}

// The result layout: N channels, each role of `channels` kept when it indexes one of them.
ChannelLayout panoramaResultLayout(const ChannelLayout& channels) {
    ChannelLayout layout;
    layout.count = channels.count;
    const auto keep = [&](std::int32_t role) {
        return role >= 0 && role < layout.count ? role : -1;
    };
    layout.R = keep(channels.R), layout.G = keep(channels.G), layout.B = keep(channels.B);
    layout.A = keep(channels.A), layout.I = keep(channels.I), layout.Z = keep(channels.Z);
    return layout;
}

// The data type is a plain integer setting; render checks it here before any photo is loaded and
// before casting it to ImageDataType.
bool isPanoramaDataType(int type) {
    return type == 2 || type == 4 || type == 6 || type == 7 || type == 10;
}

}  // namespace

// One mutex per pixel would cost far more memory than the pixels themselves, so pixels share a
// fixed set.
struct PanoramaAccumulator::Stripes {
    std::mutex locks[kPanoramaStripes];
};

PanoramaAccumulator::PanoramaAccumulator(std::uint64_t width, std::uint64_t height, int channels)
    : width_(width), height_(height), channels_(channels), stripes_(std::make_unique<Stripes>()) {
    // Both products are checked by division before they are formed, as a wrapped product would
    // allocate too little. With 64-bit sizes, 2^32 x 2^32 pixels would wrap to 0; here the limit
    // per column is 2^30 - 1 rows, so bad_alloc is thrown.
    const std::uint64_t limit = std::numeric_limits<std::size_t>::max() / sizeof(float);
    const std::uint64_t perPixel = static_cast<std::uint64_t>(channels < 0 ? 0 : channels);
    if (width != 0 && height > limit / width) {
        throw std::bad_alloc();
    }
    const std::uint64_t pixels = width * height;
    if (perPixel != 0 && pixels > limit / perPixel) {
        throw std::bad_alloc();
    }
    // The zeros matter: weight 0 marks a pixel without a sample, both while cameras are
    // accumulated and in the final normalisation.
    pixels_.assign(pixels * perPixel, 0.0f);
}

// Defined here, where Stripes is a complete type, as the unique_ptr needs that to delete it.
PanoramaAccumulator::~PanoramaAccumulator() = default;

// Pixels whose running index differs by a multiple of 1024 share a mutex; at width 1024 that is a
// whole column. A thread must therefore hold one pixel's lock at a time, and unlock with the same
// x and y, since a second lock could hit the mutex it already owns.
void PanoramaAccumulator::lock(std::uint64_t x, std::uint64_t y) {
    stripes_->locks[(y * width_ + x) % kPanoramaStripes].lock();
}

void PanoramaAccumulator::unlock(std::uint64_t x, std::uint64_t y) {
    stripes_->locks[(y * width_ + x) % kPanoramaStripes].unlock();
}

PanoramaRenderer::PanoramaRenderer() = default;

// Maps a pixel position linearly to longitude and latitude in degrees and returns the unit vector.
// Pixel centres are at +0.5. For longitudes -180..180 over 360 pixels, px = 180 at latitude 0
// gives (0, 0, 1) and px = 270 gives (1, 0, 0).
vector3<double> PanoramaRenderer::direction(double px, double py, std::uint64_t width,
                                            std::uint64_t height, const vector2<double>& regionMin,
                                            const vector2<double>& regionMax) {
    constexpr double toRadians = std::numbers::pi / 180;
    const double lon =
        (regionMin.x + px * (regionMax.x - regionMin.x) / static_cast<double>(width)) * toRadians;
    const double lat =
        (regionMin.y + py * (regionMax.y - regionMin.y) / static_cast<double>(height)) * toRadians;
    return {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
}

// Blends in float through blendCameras, then converts the result to the requested data type.
// Colour corrections have to be calculated beforehand.
Image PanoramaRenderer::render(const std::shared_ptr<Frame>& frame, const KeySet& cameraKeys,
                               const vector2<double>& regionMin, const vector2<double>& regionMax,
                               std::uint64_t width, std::uint64_t height,
                               const ProgressCallback& progress, bool preview) const {
    if (!frame) {
        throw null_frame();
    }
    if (!isPanoramaDataType(dataType)) {
        throw std::runtime_error("Unsupported orthomosaic data type");
    }
    const std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(cameraKeys);
    const Image blended =
        blendCameras(cameras, width, height, regionMin, regionMax, progress, preview);
    // Checked after blending, so a request of zero size still reports missing cameras or a bad
    // channel count. It has to precede the conversion, whose empty result would be reported as an
    // unsupported type.
    if (width == 0 || height == 0) {
        Image empty;
        empty.dataType = static_cast<ImageDataType>(dataType);
        return empty;
    }
    const ChannelLayout layout = panoramaResultLayout(channels);
    Image out = convertImage(blended, layout, static_cast<ImageDataType>(dataType));
    if (out.empty()) {
        throw std::runtime_error("Unsupported orthomosaic data type");
    }
    return out;
}

// Accumulates all cameras in parallel, then turns the sums into colours with a coverage of 0 or 1
// in the last channel. The normalisation must wait for the last camera, since any of them may
// still change any pixel.
Image PanoramaRenderer::blendCameras(const std::vector<std::shared_ptr<Camera>>& cameras,
                                     std::uint64_t width, std::uint64_t height,
                                     const vector2<double>& regionMin,
                                     const vector2<double>& regionMax,
                                     const ProgressCallback& progress, bool preview) const {
    // Keys that match no camera leave an empty list: a clear error, not a crash on its first.
    if (cameras.empty()) {
        throw std::runtime_error("No cameras to blend");
    }
    for (const std::shared_ptr<Camera>& camera : cameras) {
        if (!camera) {
            throw null_camera();
        }
    }
    // Keeps the chunk alive while its cameras are read.
    const std::shared_ptr<Chunk> chunk = cameras.front()->base()->chunk();
    if (channels.count < 1) {
        throw std::runtime_error("Negative channel count");
    }
    if (width == 0 || height == 0) {
        return Image();
    }
    const int n = channels.count;
    const int j = n - 1;
    const bool mosaic = blendingMode == 3;
    const ChannelLayout photoLayout = panoramaPhotoLayout(channels);
    // Mode 3 needs a second set of channels for the detail and its best weight, so 4 output
    // channels take 8 floats per pixel.
    PanoramaAccumulator accumulator(width, height, mosaic ? 2 * n : n);

    logOut() << "blending " << cameras.size() << " images... " << std::flush;
    const auto start = internal::StageClock::now();
    const ProgressAdaptor adaptor(progress, 0, 100);
    ExceptionHolder failure;
    std::mutex section;
    std::size_t done = 0;
    internal::parallelFor(cameras.size(), 1, internal::loopThreads(), [&](std::size_t i) {
        // After a failure the remaining cameras are skipped quickly; the loop itself still runs to
        // its end and the error is rethrown behind it.
        if (failure.failed()) {
            return;
        }
        bool ok = true;
        try {
            renderCamera(cameras[i], photoLayout, accumulator, regionMin, regionMax, preview);
        } catch (const std::exception& e) {
            failure.capture(e);
            ok = false;
        } catch (...) {
            failure.captureUnknown();
            ok = false;
        }
        // Guards the log, the counter and the progress callback together, so callbacks come one at
        // a time with rising values: the third of four cameras reports 75.
        const std::lock_guard<std::mutex> lock(section);
        logOut() << (ok ? "*" : "?") << std::flush;
        ++done;
        // An exception thrown by the callback is kept like a camera's failure and must not leave
        // the worker.
        runCapturing(failure, [&] {
            adaptor.setProgress(static_cast<double>(done) * 100.0 /
                                static_cast<double>(cameras.size()));
        });
    });
    rethrowCaptured(failure);
    adaptor.setProgress(100);
    logOut() << " done in " << internal::secondsSince(start) << " sec" << std::endl;

    typed_image<float> result(width, height, n);
    const std::uint64_t workers = static_cast<std::uint64_t>(std::max(1, internal::loopThreads()));
    // Rounded up so that the blocks cover every row: 10 rows on 4 workers give blocks of 3, 3, 3
    // and 1. With fewer rows than workers the surplus blocks start at or past the height and their
    // loops do not run.
    const std::uint64_t rowsEach = height == 0 ? 0 : (height + workers - 1) / workers;
    internal::parallelFor(rowsEach == 0 ? 0 : workers, 1, internal::loopThreads(),
                          [&](std::size_t part) {
                              const std::uint64_t y0 = part * rowsEach;
                              const std::uint64_t y1 = std::min(height, y0 + rowsEach);
                              for (std::uint64_t y = y0; y < y1; ++y) {
                                  float* out = result.row(y);
                                  for (std::uint64_t x = 0; x < width; ++x, out += n) {
                                      const float* p = accumulator.pixel(x, y);
                                      const float s = p[j];
                                      // A weight that is not a number counts as non-zero.
                                      if (s == 0.0f) {
                                          std::fill(out, out + n, 0.0f);
                                          continue;
                                      }
                                      for (int k = 0; k < j; ++k) {
                                          // Mode 3 adds the best camera's detail to the averaged
                                          // low band. Low values 100 and 120 with weights 1 and 3
                                          // average to 115; if the second camera's sample was 130,
                                          // its detail of 10 makes 125.
                                          out[k] = mosaic ? p[k] / s + p[j + 1 + k] : p[k] / s;
                                      }
                                      out[j] = 1.0f;
                                  }
                              }
                          });
    Image image(result);
    // The same layout that render passes to convertImage, so source and target agree on the role
    // of each channel.
    const ChannelLayout layout = panoramaResultLayout(channels);
    image.R = layout.R, image.G = layout.G, image.B = layout.B;
    image.A = layout.A, image.I = layout.I, image.Z = layout.Z;
    return image;
}

}  // namespace orb
