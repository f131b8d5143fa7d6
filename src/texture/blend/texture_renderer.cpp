#include "texture/blend/texture_renderer.h"

#include <mutex>
#include <stdexcept>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "foundation/exceptions.h"
#include "foundation/internal/elapsed.h"
#include "foundation/internal/parallel_for.h"
#include "foundation/log.h"
#include "foundation/progress.h"

namespace orb {

TextureRenderer::ImageSource::~ImageSource() = default;

bool TextureRenderer::ImageSource::hasImage(EntityKey) const {
    return false;
}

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
    if (mesh->faces.size() != mesh->texFaces.size()) {
        throw std::runtime_error("Missing uv coordinates");
    }
}

}  // namespace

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
    std::mutex console;
    std::size_t finished = 0;
    ExceptionHolder holder;
    // One camera per step: cameras differ widely in cost.
    internal::parallelFor(n, 1, internal::loopThreads(), [&](std::size_t i) {
        if (holder.failed()) {
            return;
        }
        bool contributed = false;
        runCapturing(holder, [&] {
            if (cameras[i] == nullptr) {
                throw null_camera();
            }
            contributed = renderCamera(model, *cameras[i], uvRect, accumulators);
        });
        const std::lock_guard<std::mutex> lock(console);
        logOut() << (contributed ? "*" : "?") << std::flush;
        ++finished;
        runCapturing(holder, [&] {
            progress.setProgress(100.0 * static_cast<double>(finished) / static_cast<double>(n));
        });
    });
    rethrowCaptured(holder);
    progress.setProgress(100);
    logOut() << " done in " << internal::secondsSince(start) << " sec" << std::endl;

    std::vector<std::shared_ptr<typed_image<float>>> pages(pageCount);
    for (const std::int32_t number : pageNumbers) {
        std::unique_ptr<PageAccumulator>& accumulator =
            accumulators[static_cast<std::size_t>(number)];
        pages[static_cast<std::size_t>(number)] =
            std::make_shared<typed_image<float>>(resolvePage(accumulator->texels));
        accumulator.reset();
    }
    pages_ = std::move(pages);
}

}  // namespace orb
