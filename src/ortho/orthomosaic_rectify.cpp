// Orthorectification into an image block: every camera's orthophoto over the window of its
// footprint, cut to what it covers, as a pyramid of rasters with masks whose pixels line up with
// the mosaic's level grids, written into one block by OrthoimageBlockWriter.

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/zip/zip_writer.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/output_file.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"
#include "image/core/image.h"
#include "image/processing/pyramid_reduce.h"
#include "ortho/internal/dem_surface.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/orthoimage_renderer_mesh.h"
#include "ortho/orthomosaic_builder.h"

namespace orb {

namespace {

// Level-0 origins are padded down to a multiple of this many pixels at most, so that the
// pyramid's pixels line up with the mosaic's level grids on the first levels (2^10: ten levels
// exactly) without a photo growing by more than this on its top and left.
constexpr int kMaxAlignedLevels = 10;

// A zeroed image of w x h with the channels, type and roles of `like`, holding `like`'s pixels
// [x, x + cw) x [y, y + ch) at (dx, dy).
Image paddedCopy(const Image& like, std::uint64_t x, std::uint64_t y, std::uint64_t cw,
                 std::uint64_t ch, std::uint64_t dx, std::uint64_t dy, std::uint64_t w,
                 std::uint64_t h) {
    Image out;
    const auto make = [&](auto element) {
        using T = decltype(element);
        typed_image<T> image(w, h, like.channels);
        image.clear();
        const typed_image<T> source(like);
        const std::size_t n = static_cast<std::size_t>(like.channels);
        for (std::uint64_t r = 0; r < ch; ++r) {
            std::memcpy(image.row(dy + r) + dx * n, source.row(y + r) + x * n, cw * n * sizeof(T));
        }
        out = Image(image);
    };
    switch (like.dataType) {
        case ImageDataType::U8:
            make(static_cast<unsigned char>(0));
            break;
        case ImageDataType::U16:
            make(static_cast<unsigned short>(0));
            break;
        case ImageDataType::U32:
            make(0u);
            break;
        case ImageDataType::F32:
            make(0.0f);
            break;
        case ImageDataType::F64:
            make(0.0);
            break;
        default:
            throw std::runtime_error("Unsupported orthomosaic data type");
    }
    out.R = like.R, out.G = like.G, out.B = like.B;
    out.A = like.A, out.I = like.I, out.Z = like.Z;
    return out;
}

// A view of the columns and rows [x, x + w) x [y, y + h) of an image (no copy).
Image imageWindow(const Image& image, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                  std::uint64_t h) {
    Image view = image;
    view.data = static_cast<char*>(image.data) + y * image.stride +
                x * static_cast<std::size_t>(image.channels) * elementSize(image.dataType);
    view.width = w;
    view.height = h;
    return view;
}

typed_image<unsigned char> maskWindow(const typed_image<unsigned char>& mask, std::uint64_t x,
                                      std::uint64_t y, std::uint64_t w, std::uint64_t h) {
    typed_image<unsigned char> view = mask;
    view.data = mask.data + y * mask.stride + x;
    view.width = w;
    view.height = h;
    return view;
}

std::uint64_t halfUp(std::uint64_t n) {
    return (n + 1) / 2;
}

}  // namespace

std::array<std::uint64_t, 4> OrthomosaicBuilder::maskBounds(
    const typed_image<unsigned char>& mask) {
    if (mask.empty() || mask.channels != 1 || mask.width == 0 || mask.height == 0) {
        return {0, 0, 0, 0};
    }
    const auto rowHasData = [&](std::size_t r) {
        const unsigned char* row = mask.row(r);
        return std::any_of(row, row + mask.width, [](unsigned char v) { return v != 0; });
    };
    std::size_t first = 0;
    while (first < mask.height && !rowHasData(first)) {
        ++first;
    }
    if (first == mask.height) {
        return {0, 0, 0, 0};
    }
    std::size_t last = mask.height - 1;
    while (!rowHasData(last)) {
        --last;
    }
    std::size_t c0 = mask.width, c1 = 0;
    for (std::size_t r = first; r <= last; ++r) {
        const unsigned char* row = mask.row(r);
        for (std::size_t c = 0; c < c0; ++c) {
            if (row[c] != 0) {
                c0 = c;
                break;
            }
        }
        for (std::size_t c = mask.width; c > c1 + 1; --c) {
            if (row[c - 1] != 0) {
                c1 = c - 1;
                break;
            }
        }
        c1 = std::max(c1, c0);
    }
    return {c0, first, c1 + 1 - c0, last + 1 - first};
}

void OrthomosaicBuilder::renderCamera(const std::shared_ptr<Frame>& frame,
                                      const std::shared_ptr<Camera>& camera, Image& image,
                                      typed_image<unsigned char>& mask, std::int64_t& x,
                                      std::int64_t& y) const {
    (void)frame;
    if (!demRenderer && !meshRenderer) {
        throw std::runtime_error("Null renderer");
    }
    const OrthoimageRendererDem::Extent box =
        meshRenderer ? meshRenderer->cameraFootprint(camera) : demRenderer->cameraFootprint(camera);
    if (OrthoimageRendererDem::isEmptyExtent(box)) {
        image = Image();
        mask = typed_image<unsigned char>();
        return;
    }
    const double sx = (bottomRight.x - topLeft.x) / static_cast<double>(width);
    const double sy = (bottomRight.y - topLeft.y) / static_cast<double>(height);
    double px0 = (box[0] - topLeft.x) / sx, px1 = (box[2] - topLeft.x) / sx;
    double py0 = (box[1] - topLeft.y) / sy, py1 = (box[3] - topLeft.y) / sy;
    if (px0 > px1) {
        std::swap(px0, px1);
    }
    if (py0 > py1) {
        std::swap(py0, py1);
    }
    // A window at most twice the photo's larger side, kept around the camera.
    const CameraBase& base = *camera->base();
    const double limit = 2.0 * static_cast<double>(std::max(base.width(0), base.height(0)));
    if (px1 - px0 > limit || py1 - py0 > limit) {
        const std::shared_ptr<Chunk> chunk = internal::chunkOfCamera(*camera);
        const vector3<double> centre = outputPosition(*chunk, base.center(0));
        const double hx = std::min(px1 - px0, limit) / 2, hy = std::min(py1 - py0, limit) / 2;
        const double cx = std::min(std::max((centre.x - topLeft.x) / sx, px0 + hx), px1 - hx);
        const double cy = std::min(std::max((centre.y - topLeft.y) / sy, py0 + hy), py1 - hy);
        px0 = cx - hx, px1 = cx + hx, py0 = cy - hy, py1 = cy + hy;
    }
    // Only the mosaic's pixels are rendered: the window is clipped to its grid (floor, then
    // clamp, so that no coordinate outside it reaches an unsigned conversion).
    const std::uint64_t x0 = floorToCell(px0, width), x1 = floorToCell(px1, width);
    const std::uint64_t y0 = floorToCell(py0, height), y1 = floorToCell(py1, height);
    x = static_cast<std::int64_t>(x0);
    y = static_cast<std::int64_t>(y0);
    if (x1 <= x0 || y1 <= y0) {
        image = Image();
        mask = typed_image<unsigned char>();
        return;
    }
    const vector2<double> first = {topLeft.x + static_cast<double>(x0) * sx,
                                   topLeft.y + static_cast<double>(y0) * sy};
    const vector2<double> second = {topLeft.x + static_cast<double>(x1) * sx,
                                    topLeft.y + static_cast<double>(y1) * sy};
    if (demRenderer) {
        demRenderer->renderBlock(camera, first, second, x1 - x0, y1 - y0, image, mask);
    } else {
        meshRenderer->renderBlock(camera, first, second, x1 - x0, y1 - y0, image, mask);
    }
}

bool OrthomosaicBuilder::rectifyCamera(const std::shared_ptr<Frame>& frame,
                                       const std::shared_ptr<Camera>& camera,
                                       OrthoimageBlock::ImageInfo& info,
                                       std::vector<OrthomosaicTileLevel>& levels) const {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk) {
        throw null_chunk();
    }
    levels.clear();
    Image image;
    typed_image<unsigned char> mask;
    std::int64_t x = 0, y = 0;
    renderCamera(frame, camera, image, mask, x, y);
    if (image.empty() || mask.empty()) {
        return false;
    }
    const std::array<std::uint64_t, 4> crop = maskBounds(mask);
    if (crop[2] == 0 || crop[3] == 0) {
        return false;
    }
    logOut() << camera->base()->label() << ": " << image.width << "x" << image.height << " -> "
             << crop[2] << "x" << crop[3] << std::endl;

    // Level 0 from a grid position aligned to the coarse levels, padded with empty pixels.
    const std::uint64_t align = std::uint64_t{1}
                                << std::clamp(settings.levelCount - 1, 0, kMaxAlignedLevels);
    const std::uint64_t ox = static_cast<std::uint64_t>(x) + crop[0];
    const std::uint64_t oy = static_cast<std::uint64_t>(y) + crop[1];
    const std::uint64_t ax = ox - ox % align, ay = oy - oy % align;
    const std::uint64_t w0 = ox + crop[2] - ax, h0 = oy + crop[3] - ay;
    OrthomosaicTileLevel level;
    level.image = paddedCopy(image, crop[0], crop[1], crop[2], crop[3], ox - ax, oy - ay, w0, h0);
    level.mask = typed_image<unsigned char>(w0, h0, 1);
    level.mask.clear();
    for (std::uint64_t r = 0; r < crop[3]; ++r) {
        std::memcpy(level.mask.row(oy - ay + r) + (ox - ax), mask.row(crop[1] + r) + crop[0],
                    crop[2]);
    }

    const double sx = (bottomRight.x - topLeft.x) / static_cast<double>(width);
    const double sy = (bottomRight.y - topLeft.y) / static_cast<double>(height);
    info.id = static_cast<std::int32_t>(camera->key);
    info.left = topLeft.x + static_cast<double>(ax) * sx;
    info.top = topLeft.y + static_cast<double>(ay) * sy;
    info.right = info.left + static_cast<double>(w0) * sx;
    info.bottom = info.top + static_cast<double>(h0) * sy;
    const vector3<double> centre = outputPosition(*chunk, camera->base()->center(0));
    info.centerX = centre.x;
    info.centerY = centre.y;

    // Each level the masked binomial reduction of the one before, cut to the half size the
    // block keeps; its first pixel stays on the level grid's position of the photo's corner.
    levels.push_back(level);
    std::uint64_t gx = ax, gy = ay;
    for (int k = 1; k < settings.levelCount; ++k) {
        const OrthomosaicTileLevel& previous = levels.back();
        Image reduced = previous.image;
        typed_image<unsigned char> weights = previous.mask;
        reduced.xOrigin = static_cast<std::int64_t>(gx);
        reduced.yOrigin = static_cast<std::int64_t>(gy);
        pyramidReduceMasked(reduced, weights);
        gx /= 2, gy /= 2;
        const std::uint64_t w = halfUp(previous.image.width), h = halfUp(previous.image.height);
        const std::uint64_t dx = gx - static_cast<std::uint64_t>(reduced.xOrigin);
        const std::uint64_t dy = gy - static_cast<std::uint64_t>(reduced.yOrigin);
        OrthomosaicTileLevel next;
        next.image = imageWindow(reduced, dx, dy, w, h);
        next.image.xOrigin = next.image.yOrigin = 0;
        next.image.R = level.image.R, next.image.G = level.image.G, next.image.B = level.image.B;
        next.image.A = level.image.A, next.image.I = level.image.I, next.image.Z = level.image.Z;
        next.mask = maskWindow(weights, dx, dy, w, h);
        levels.push_back(next);
    }
    return true;
}

void OrthomosaicBuilder::rectifyImages(const std::shared_ptr<Frame>& frame,
                                       const std::set<int>& keys, const std::string& blockPath,
                                       const ProgressCallback& progress) const {
    if (!frame) {
        throw null_frame();
    }
    if (!demRenderer && !meshRenderer) {
        throw std::runtime_error("Null renderer");
    }
    KeySet cameraKeys;
    for (const int key : keys) {
        cameraKeys.insert(static_cast<EntityKey>(key));
    }
    const std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(cameraKeys);
    progress.setStatus("Orthorectifying images...");
    const auto start = internal::StageClock::now();
    logOut() << "Orthorectifying " << cameras.size() << " images" << std::endl;

    OrthoimageBlockWriter writer;
    OrthoimageBlockWriter::Settings blockSettings;
    blockSettings.crs = outputCrs;
    blockSettings.tiffTileWidth = settings.tiffTileWidth;
    blockSettings.tiffTileHeight = settings.tiffTileHeight;
    blockSettings.jpegQuality = settings.jpegQuality;
    clearOutputFailure();
    if (!writer.open(blockPath, blockSettings)) {
        // The writer's own reason when it gave one (a missing folder, a full disk).
        const std::string& why = lastOutputFailure();
        throw std::runtime_error(why.empty() ? "Can't create file: " + blockPath : why);
    }
    // Photos join the block in camera order whatever order their rectification finishes in,
    // so the block and the blending that adds its photos in block order are the same on every
    // run. A photo done early waits in `ready` for those before it; a thread runs at most
    // `window` photos ahead of the last one written, which bounds what waits. The pool hands
    // cameras out in order to running threads, so the one waited for is under way.
    struct Rectified {
        bool used = false;
        OrthoimageBlock::ImageInfo info;
        std::vector<OrthomosaicTileLevel> levels;
    };
    const int threads = internal::loopThreads();
    const std::size_t window = 2 * static_cast<std::size_t>(std::max(1, threads));
    ExceptionHolder failure;
    std::mutex section;
    std::condition_variable advanced;
    std::map<std::size_t, Rectified> ready;
    std::size_t nextToWrite = 0;
    // Writes the photos that are next in order; under `section`.
    const auto writeReady = [&] {
        for (auto it = ready.find(nextToWrite); it != ready.end(); it = ready.find(nextToWrite)) {
            if (it->second.used && !failure.failed()) {
                if (!writer.addImage(it->second.info, it->second.levels)) {
                    throw std::runtime_error("Can't write pyramid data");
                }
            }
            ready.erase(it);
            ++nextToWrite;
            progress.setProgress(100.0 * static_cast<double>(nextToWrite) /
                                 static_cast<double>(cameras.size()));
        }
    };
    internal::parallelFor(cameras.size(), 1, threads, [&](std::size_t i) {
        Rectified result;
        try {
            {
                std::unique_lock<std::mutex> lock(section);
                advanced.wait(lock, [&] { return i < nextToWrite + window || failure.failed(); });
            }
            if (!failure.failed()) {
                result.used = rectifyCamera(frame, cameras[i], result.info, result.levels);
            }
        } catch (const std::exception& e) {
            failure.capture(e);
        } catch (...) {
            failure.captureUnknown();
        }
        try {
            const std::lock_guard<std::mutex> lock(section);
            ready.emplace(i, std::move(result));
            writeReady();
        } catch (const std::exception& e) {
            failure.capture(e);
        } catch (...) {
            failure.captureUnknown();
        }
        advanced.notify_all();
    });
    rethrowCaptured(failure);
    if (!writer.close()) {
        throw std::runtime_error("Can't write file: " + blockPath);
    }
    logOut() << "Finished orthorectification in " << internal::secondsSince(start) << " sec"
             << std::endl;
}

}  // namespace orb
