#include "tasks/export/mask_import_task.h"

#include <cstddef>
#include <cstdint>
#include <new>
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
#include "foundation/file_utils.h"
#include "foundation/input_files.h"
#include "foundation/log.h"
#include "image/core/decode_budget.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"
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

// "W x H" of an image size.
std::string sizeText(std::size_t w, std::size_t h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

// Why a file of `fw` x `fh` pixels cannot be a camera's of `w` x `h`.
std::string sizeReason(std::size_t fw, std::size_t fh, std::size_t w, std::size_t h) {
    return " (" + sizeText(fw, fh) + " pixels, the camera's image " + sizeText(w, h) + ")";
}

// The cameras a failed run gave masks to, and the files it could not use.
struct MaskTally {
    std::size_t imported = 0;
    std::size_t cameras = 0;
    std::vector<std::string> failed;  // file names, in camera order

    // How far the run came, after the failure `first`: the masks imported and the files not
    // used, the first kListedFiles of them by name.
    std::string after(const std::string& first) const {
        static constexpr std::size_t kListedFiles = 10;
        std::string text = first + "\nMasks imported for " + std::to_string(imported) + " of " +
                           std::to_string(cameras) + (cameras == 1 ? " camera" : " cameras");
        if (failed.empty()) {
            return text + ".";
        }
        text += "; not for " + std::to_string(failed.size()) + ", whose files were not used:";
        for (std::size_t i = 0; i < failed.size() && i < kListedFiles; ++i) {
            text += (i == 0 ? " " : ", ") + fileName(failed[i]);
        }
        if (failed.size() > kListedFiles) {
            text += " and " + std::to_string(failed.size() - kListedFiles) + " more";
        }
        return text + ".";
    }
};

// The camera's photo as 8 bits in `layout`, of w x h pixels. Fails: "Can't load image: ",
// "Image resolution mismatch: " with the photo's path and the reason, then how far `tally` came.
typed_image<unsigned char> photoOf(const Camera& camera, int layout, std::size_t w, std::size_t h,
                                   const MaskTally& tally) {
    // Its own size check below says the sizes, in this step's words.
    typed_image<unsigned char> image = camera.imageOfAnySize(ChannelLayout(layout), false, false);
    if (image.empty()) {
        const std::shared_ptr<Photo> photo = camera.photo(0);
        const std::string reason =
            photo ? photo->loadFailure() : std::string("the camera has no photo");
        throw std::runtime_error(
            tally.after("Can't load image: " + photoPath(camera) + " (" + reason + ")"));
    }
    if (image.width != w || image.height != h) {
        throw std::runtime_error(tally.after("Image resolution mismatch: " + photoPath(camera) +
                                             sizeReason(image.width, image.height, w, h)));
    }
    return image;
}

// Why memory ran out for a camera of w x h pixels: the decoder's own sentence when it names the
// image (past the decoding budget, or short of memory within it), else the mask's size.
std::string memoryFailure(const std::bad_alloc& e, std::size_t w, std::size_t h) {
    if (dynamic_cast<const DecodeBudgetExceeded*>(&e) != nullptr ||
        dynamic_cast<const DecodeMemoryExhausted*>(&e) != nullptr) {
        return e.what();
    }
    return "memory ran out for a mask of " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels (" + std::to_string(static_cast<std::uint64_t>(w) * h) + " bytes)";
}

}  // namespace

void TaskImportMasks::visitParams(ParamVisitor& v) {
    v.integer("method", method, Alpha, Model);
    v.integer("operation", operation, Replacement, Difference);
    v.integer("tolerance", tolerance, 0, 255);
    visitSinglePath(v, "path", path);
    v.keySet("cameras", cameras);
}

void TaskImportMasks::checkNeededParams() const {
    if (method != Alpha && method != Model) {
        AbstractTask::checkNeededParams();
    }
}

bool TaskImportMasks::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->frameCount() != 0 && chunk->cameraCount() != 0;
}

std::vector<std::string> TaskImportMasks::frameInputs(const std::shared_ptr<Frame>& frame) const {
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk || (method != File && method != Background)) {
        return {};
    }
    const std::vector<std::shared_ptr<Camera>> list =
        frame->camerasByKeys(cameras.empty() ? chunk->cameraKeys() : cameras);
    std::vector<std::string> files;
    for (std::size_t i = 0; i < list.size(); ++i) {
        files.push_back(cameraOutputPath(path, list[i], i, "path"));
    }
    return files;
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
    MaskTally tally;
    tally.cameras = list.size();
    std::string lastWarning;
    const auto warn = [&lastWarning, &tally](const std::string& file, const std::string& message) {
        logErr() << "Warning! " << message << std::endl;
        lastWarning = message;
        tally.failed.push_back(file);
    };
    // The file of a camera when it has the camera's size; empty (after a warning) otherwise.
    // Measured from its header before decoding: a file of another size is never decoded. A mask
    // file is read as it stores its values; a background is a photo of the scene, read as photos
    // are (an OpenEXR background as its colours, not its light taken for codes) and in RGB as
    // photoOf reads the photo it is compared with.
    const auto readFile = [&warn](const std::string& file, bool background, std::size_t w,
                                  std::size_t h) {
        const std::string cantLoad = "Can't load image: " + file + " (";
        Photo photo;
        photo.setPath(file);
        const std::string& read = background ? photo.path() : file;  // the file decoded
        if (const std::string refused = nonRegularFileReason(read); !refused.empty()) {
            warn(file, cantLoad + refused + ")");
            return typed_image<unsigned char>();
        }
        std::size_t fw = 0;
        std::size_t fh = 0;
        bool measured = false;
        if (background) {
            const ImageInfo header = photo.readHeader();
            measured = header.channels != 0;
            fw = static_cast<std::size_t>(header.width);
            fh = static_cast<std::size_t>(header.height);
        } else {
            measured = readImageFileSize(read, fw, fh);
        }
        if (!measured) {
            warn(file, cantLoad + imageFileFailure(read) + ")");
            return typed_image<unsigned char>();
        }
        if (fw != w || fh != h) {
            warn(file, "Image resolution mismatch: " + file + sizeReason(fw, fh, w, h));
            return typed_image<unsigned char>();
        }
        typed_image<unsigned char> image =
            background
                ? photo.displayImage(ChannelLayout(ChannelLayout::kRGB), nullptr, nullptr, 1.0)
                : loadImageFile(read, ChannelLayout(), 0);
        if (image.empty()) {
            warn(file, cantLoad + imageFileFailure(read) + ")");
        } else if (image.width != w || image.height != h) {
            warn(file, "Image resolution mismatch: " + file +
                           sizeReason(image.width, image.height, w, h));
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
        try {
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
                    mask = thresholded(photoOf(camera, ChannelLayout::kRGBA, w, h, tally), 3);
                    break;
                case File: {
                    const typed_image<unsigned char> file = readFile(files[i], false, w, h);
                    if (!file.empty()) {
                        mask = thresholded(file, file.A >= 0 ? file.A : 0);
                    }
                    break;
                }
                case Background: {
                    const typed_image<unsigned char> background = readFile(files[i], true, w, h);
                    if (!background.empty()) {
                        mask = segmentMask(photoOf(camera, ChannelLayout::kRGB, w, h, tally),
                                           background, tolerance, true);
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
            ++tally.imported;
        } catch (const std::bad_alloc& e) {
            // Memory for a camera's images ran out: say which camera, and what it needed.
            throw std::runtime_error(tally.after("Can't import mask: " + photoPath(camera) + " (" +
                                                 memoryFailure(e, w, h) + ")"));
        }
    }
    if (!lastWarning.empty()) {
        throw std::runtime_error(tally.after(lastWarning));
    }
    progress.setProgress(100);
}

}  // namespace orb
