/*
 * Turns a textured mesh and a list of cameras into finished texture pages. blend validates its
 * input, gives each requested page an accumulator and walks the cameras in groups the size of the
 * thread count. blendGroup prepares the cameras of a group in parallel, then adds their views to
 * the accumulators one after another. Once the last group is done, the accumulators are resolved
 * into float images, which page hands out. The stored pages are dropped at the start and replaced
 * in the last step, so an exception in between leaves none behind.
 */
#include "texture/blend/texture_renderer.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <stdexcept>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "foundation/elapsed.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/progress.h"

namespace orb {

TextureRenderer::ImageSource::~ImageSource() = default;

bool TextureRenderer::ImageSource::hasImage(EntityKey) const {
    return false;
}

// This answer decides which pixel getter applies, so a source that overrides image or imageFloat
// but not this method still counts as having no photo.
ImageDataType TextureRenderer::ImageSource::dataType(EntityKey) const {
    return ImageDataType::None;
}

typed_image<unsigned char> TextureRenderer::ImageSource::image(EntityKey) const {
    return {};
}

typed_image<float> TextureRenderer::ImageSource::imageFloat(EntityKey) const {
    return {};
}

void TextureRenderer::setColorCorrection(const Camera* camera,
                                         const ImageColorCorrection& correction) {
    colorCorrections_[camera] = correction;
}

// Null covers both an index past the last slot and a slot inside the range whose page was not
// requested.
typed_image<float>* TextureRenderer::page(std::uint32_t index) const {
    return index < pages_.size() ? pages_[index].get() : nullptr;
}

namespace {

void checkModel(const MeshModel* model) {
    if (model == nullptr) {
        throw null_model();
    }
    const std::shared_ptr<const Mesh> mesh = model->mesh();
    if (!mesh) {
        throw null_mesh();
    }
    // Also catches a mesh without texture coordinates, with n faces against 0 texture faces; a
    // mesh with no faces at all passes.
    if (mesh->faces.size() != mesh->texFaces.size()) {
        throw std::runtime_error("Missing uv coordinates");
    }
}

}  // namespace

// Cameras differ widely in cost, so they are prepared one per step; their sums enter the pages
// in camera order, which keeps the pages independent of timing and thread count.
std::size_t TextureRenderer::blendGroup(
    const MeshModel* model, const std::vector<const Camera*>& cameras, std::size_t first,
    std::size_t count, const std::array<float, 4>& uvRect, const PageAccumulators& accumulators,
    const ProgressCallback& progress, std::size_t finished) const {
    const std::vector<std::uint8_t> flags = pageFlags(accumulators);
    std::vector<std::vector<BlendView>> views(count);
    // Bytes rather than vector<bool>, whose packed bits would make workers writing neighbouring
    // cameras race on the same memory.
    std::vector<std::uint8_t> seen(count, 0), begun(count, 0);
    std::deque<ExceptionHolder> errors(count);
    std::atomic<bool> failed{false};
    internal::parallelFor(count, 1, static_cast<int>(count), [&](std::size_t k) {
        if (failed.load(std::memory_order_relaxed)) {
            return;  // an earlier error ends the blend: skip the cameras not yet begun
        }
        begun[k] = 1;
        // The exception is kept in the camera's own slot instead of leaving the worker, so the
        // ordered loop below can choose which one to rethrow.
        runCapturing(errors[k], [&] {
            const Camera* camera = cameras[first + k];
            if (camera == nullptr) {
                throw null_camera();
            }
            seen[k] = prepareCamera(model, *camera, flags, views[k]) ? 1 : 0;
        });
        if (errors[k].failed()) {
            failed.store(true, std::memory_order_relaxed);
        }
    });
    const double total = static_cast<double>(cameras.size());
    for (std::size_t k = 0; k < count; ++k) {
        // A skipped camera holds no error itself, so the scan runs on to the later camera whose
        // failure caused the skip. If camera 1 was skipped because camera 2 failed, camera 0 is
        // still blended, then camera 2's error is thrown from k = 1.
        if (!begun[k] || errors[k].failed()) {
            // The first failure in camera order is the one reported, whatever finished first.
            logOut() << "?" << std::flush;
            for (std::size_t j = k; j < count; ++j) {
                rethrowCaptured(errors[j]);
            }
        }
        for (BlendView& view : views[k]) {
            blendView(model, uvRect, view, settings(), accumulators);
        }
        // Releases this camera's views as soon as they are blended, while the rest of the group
        // still holds its own.
        views[k].clear();
        logOut() << (seen[k] ? "*" : "?") << std::flush;
        progress.setProgress(100.0 * static_cast<double>(++finished) / total);
    }
    return finished;
}

void TextureRenderer::blend(const MeshModel* model, const std::vector<const Camera*>& cameras,
                            const std::set<std::int32_t>& pageNumbers, std::size_t width,
                            std::size_t height, const std::array<float, 4>& uvRect,
                            const ProgressCallback& progress) {
    pages_.clear();
    checkModel(model);
    if (downscale < 1) {
        throw std::runtime_error("Invalid downscale factor");
    }
    // Page numbers index the result list: a negative one would ask for billions of slots.
    if (!pageNumbers.empty() && *pageNumbers.begin() < 0) {
        throw std::runtime_error("Invalid page number");
    }
    if (pageNumbers.size() != 1) {
        logOut() << "rendering " << pageNumbers.size() << " pages" << std::endl;
    }
    // The set is sorted, so its last element is the largest number: pages {0, 3} give 4 slots,
    // with 1 and 2 left null. An empty set gives one null slot.
    const std::size_t pageCount =
        pageNumbers.empty() ? 1 : static_cast<std::size_t>(*pageNumbers.rbegin()) + 1;
    PageAccumulators accumulators(pageCount);
    for (const std::int32_t number : pageNumbers) {
        accumulators[static_cast<std::size_t>(number)] =
            std::make_unique<PageAccumulator>(width, height, accumulatorChannels(blendingMode));
    }

    const auto start = internal::StageClock::now();
    logOut() << "blending textures... " << std::flush;
    const std::size_t n = cameras.size();
    // Bounds how many cameras' prepared views exist at once. The minimum of 1 keeps the loop
    // advancing; 10 cameras in groups of 4 run as 4, 4 and 2.
    const auto group = static_cast<std::size_t>(std::max(1, internal::loopThreads()));
    std::size_t finished = 0;
    for (std::size_t first = 0; first < n; first += group) {
        finished = blendGroup(model, cameras, first, std::min(group, n - first), uvRect,
                              accumulators, progress, finished);
    }
    progress.setProgress(100);
    logOut() << " done in " << internal::secondsSince(start) << " sec" << std::endl;

    std::vector<std::shared_ptr<typed_image<float>>> pages(pageCount);
    for (const std::int32_t number : pageNumbers) {
        std::unique_ptr<PageAccumulator>& accumulator =
            accumulators[static_cast<std::size_t>(number)];
        pages[static_cast<std::size_t>(number)] =
            std::make_shared<typed_image<float>>(resolvePage(accumulator->texels));
        // Frees each accumulator once its page is resolved, so the two sets of buffers do not all
        // exist together.
        accumulator.reset();
    }
    pages_ = std::move(pages);
}

}  // namespace orb
