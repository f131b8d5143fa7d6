#include "tasks/export/mask_import_task.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "document/components/masks.h"
#include "document/components/mesh_model.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "foundation/exceptions.h"
#include "foundation/input_files.h"
#include "foundation/log.h"
#include "image/core/image.h"
#include "image/processing/image_file_helpers.h"
#include "image/processing/mask_segmentation.h"
#include "mesh/kernels/model_render.h"
#include "tasks/editing_tasks.h"
#include "tasks/output_paths.h"

namespace orb {

namespace {

constexpr unsigned char kKept = 255;
constexpr unsigned char kMasked = 0;
// A value above this keeps its pixel (alpha and mask files).
constexpr unsigned char kKeepAbove = 128;

// One channel of w x h pixels: kKept where channel `c` of `image` is above kKeepAbove.
typed_image<unsigned char> thresholded(const typed_image<unsigned char>& image, int c) {
    typed_image<unsigned char> out(image.width, image.height, 1);
    for (std::size_t y = 0; y < image.height; ++y) {
        for (std::size_t x = 0; x < image.width; ++x) {
            out.at(x, y, 0) = image.at(x, y, c) > kKeepAbove ? kKept : kMasked;
        }
    }
    return out;
}

// N combined with O in place, pixel by pixel.
void combine(typed_image<unsigned char>& n, const typed_image<unsigned char>& o,
             std::int32_t operation) {
    for (std::size_t y = 0; y < n.height; ++y) {
        for (std::size_t x = 0; x < n.width; ++x) {
            const bool newKeeps = n.at(x, y, 0) != 0;
            const bool oldKeeps = o.at(x, y, 0) != 0;
            bool keeps = newKeeps;
            switch (operation) {
                case TaskImportMasks::Union:
                    keeps = newKeeps && oldKeeps;
                    break;
                case TaskImportMasks::Intersection:
                    keeps = newKeeps || oldKeeps;
                    break;
                case TaskImportMasks::Difference:
                    keeps = !newKeeps || oldKeeps;
                    break;
                default:
                    break;
            }
            n.at(x, y, 0) = keeps ? kKept : kMasked;
        }
    }
}

std::string photoPath(const Camera& camera) {
    const std::shared_ptr<Photo> photo = camera.photo(0);
    return photo ? photo->path() : camera.base()->label();
}

// The camera's photo as 8 bits in `layout`, of w x h pixels. Fails: "Can't load image: ",
// "Image resolution mismatch: " with the photo's path.
typed_image<unsigned char> photoOf(const Camera& camera, int layout, std::size_t w, std::size_t h) {
    typed_image<unsigned char> image = camera.image(ChannelLayout(layout), false, false);
    if (image.empty()) {
        throw std::runtime_error("Can't load image: " + photoPath(camera));
    }
    if (image.width != w || image.height != h) {
        throw std::runtime_error("Image resolution mismatch: " + photoPath(camera));
    }
    return image;
}

}  // namespace

void TaskImportMasks::visitParams(ParamVisitor& v) {
    v.integer("method", method, Alpha, Model);
    v.integer("operation", operation, Replacement, Difference);
    v.integer("tolerance", tolerance, 0, 255);
    visitSinglePath(v, "path", path);
    v.keySet("cameras", cameras);
}

bool TaskImportMasks::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->frameCount() != 0 && chunk->cameraCount() != 0;
}

void TaskImportMasks::applyToFrame(const std::shared_ptr<Frame>& frame,
                                   const ProgressCallback& progress) {
    validateParams();
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    const std::vector<std::shared_ptr<Camera>> list =
        frame->camerasByKeys(cameras.empty() ? chunk->cameraKeys() : cameras);
    std::shared_ptr<MeshModel> model;
    if (method == Model) {
        model = frame->model();
        if (!model) {
            throw null_model();
        }
    }
    // Every file name first: a refused one changes no camera.
    std::vector<std::string> files(list.size());
    if (method == File || method == Background) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            files[i] = cameraOutputPath(path, list[i], i, "path");
        }
    }
    progress.setStatus("Generating masks...");
    std::string lastWarning;
    const auto warn = [&lastWarning](const std::string& message) {
        logErr() << "Warning! " << message << std::endl;
        lastWarning = message;
    };
    // The file of a camera read with `layout` when it has the camera's size; empty (after a
    // warning) otherwise. Measured before decoding: a file of another size is never decoded.
    const auto readFile = [&warn](const std::string& file, const ChannelLayout& layout,
                                  std::size_t w, std::size_t h) {
        std::size_t fw = 0;
        std::size_t fh = 0;
        if (const std::string refused = nonRegularFileMessage(file); !refused.empty()) {
            warn(refused);
            return typed_image<unsigned char>();
        }
        if (!readImageFileSize(file, fw, fh)) {
            warn("Can't load image: " + file);
            return typed_image<unsigned char>();
        }
        if (fw != w || fh != h) {
            warn("Image resolution mismatch: " + file);
            return typed_image<unsigned char>();
        }
        typed_image<unsigned char> image = loadImageFile(file, layout, 0);
        if (image.empty()) {
            warn("Can't load image: " + file);
        } else if (image.width != w || image.height != h) {
            warn("Image resolution mismatch: " + file);
            image = typed_image<unsigned char>();
        }
        return image;
    };

    const double n = static_cast<double>(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        progress.setProgress(static_cast<double>(i) * 100 / n);
        Camera& camera = *list[i];
        const std::shared_ptr<CameraBase> base = camera.base();
        if (!camera.photo(0) || !base) {
            continue;
        }
        const std::size_t w = base->width(0);
        const std::size_t h = base->height(0);
        typed_image<unsigned char> old;
        if (operation != Replacement) {
            if (const std::shared_ptr<Mask> mask = camera.mask(0)) {
                old = mask->image();
                if (old.width != w || old.height != h) {
                    old = typed_image<unsigned char>();
                }
            }
            if (old.empty() && (operation == Intersection || operation == Difference)) {
                // Nothing masked before: nothing stays masked.
                camera.removeMask(0);
                continue;
            }
        }
        typed_image<unsigned char> mask;
        switch (method) {
            case Alpha:
                mask = thresholded(photoOf(camera, ChannelLayout::kRGBA, w, h), 3);
                break;
            case File: {
                const typed_image<unsigned char> file = readFile(files[i], ChannelLayout(), w, h);
                if (!file.empty()) {
                    mask = thresholded(file, file.A >= 0 ? file.A : 0);
                }
                break;
            }
            case Background: {
                const typed_image<unsigned char> background =
                    readFile(files[i], ChannelLayout(ChannelLayout::kRGB), w, h);
                if (!background.empty()) {
                    mask = segmentMask(photoOf(camera, ChannelLayout::kRGB, w, h), background,
                                       tolerance, true);
                }
                break;
            }
            case Model:
                if (!base->hasTransform() || !base->hasPlane(0)) {
                    continue;
                }
                mask = typed_image<unsigned char>(w, h, 1);
                renderModelMask(model.get(), mask, base->transform(0), base->calibration(0));
                break;
            default:
                break;
        }
        if (mask.empty()) {
            continue;
        }
        if (!old.empty()) {
            combine(mask, old, operation);
        }
        auto stored = std::make_shared<Mask>();
        stored->setImage(mask);
        camera.setMask(stored, 0);
    }
    if (!lastWarning.empty()) {
        throw std::runtime_error(lastWarning);
    }
    progress.setProgress(100);
}

}  // namespace orb
