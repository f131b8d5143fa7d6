/*
 * Gives the chunk views their shared plumbing: pixels of the current frame's orthomosaic, a runner
 * for long jobs, and conversion between Python matrices and Matrix3x3. chunkOrthomosaicSource
 * walks from chunk to frame to orthomosaic and throws at the first missing link. When that happens
 * inside a job passed to runAnalysis, the exception ends as a line on stderr and a false result.
 */
#include "scripting/types/internal/chunk_views.h"

#include <stdexcept>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "ortho/orthomosaic.h"
#include "scripting/module/py_handler.h"
#include "scripting/module/script_output.h"
#include "scripting/types/matrix.h"

namespace orb::internal {

namespace {

class OrthomosaicRegionSource : public RasterRegionSource {
  public:
    explicit OrthomosaicRegionSource(std::shared_ptr<const Orthomosaic> mosaic)
        : mosaic_(std::move(mosaic)) {}

    ImageDataType dataType() const override {
        return static_cast<ImageDataType>(mosaic_->dataType);
    }
    int channelCount() const override { return mosaic_->channelLayout.count; }
    int levelCount() const override { return mosaic_->levelCount; }
    int64_t width(int level) const override { return static_cast<int64_t>(mosaic_->width(level)); }
    int64_t height(int level) const override {
        return static_cast<int64_t>(mosaic_->height(level));
    }
    void readRegion(int level, int64_t x, int64_t y, int64_t width, int64_t height, Image& image,
                    Image& mask) override {
        // Signs are checked before the casts below, since -1 would become 18446744073709551615 as
        // a uint64_t. Zero sizes pass.
        if (x < 0 || y < 0 || width < 0 || height < 0) {
            throw std::runtime_error("Invalid raster region");
        }
        typed_image<unsigned char> coverage;
        mosaic_->readRegion(level, static_cast<uint64_t>(x), static_cast<uint64_t>(y),
                            static_cast<uint64_t>(width), static_cast<uint64_t>(height), image,
                            coverage);
        mask = Image(coverage);
    }

  private:
    // Shared ownership keeps the mosaic readable even if the frame is given another one while a
    // job runs.
    std::shared_ptr<const Orthomosaic> mosaic_;
};

}  // namespace

std::shared_ptr<RasterRegionSource> chunkOrthomosaicSource(const std::shared_ptr<Chunk>& chunk) {
    if (chunk == nullptr) {
        throw null_chunk();
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    if (frame == nullptr) {
        throw null_frame();
    }
    std::shared_ptr<Orthomosaic> mosaic = frame->orthomosaic();
    if (mosaic == nullptr) {
        throw null_orthomosaic();
    }
    return std::make_shared<OrthomosaicRegionSource>(std::move(mosaic));
}

bool runAnalysis(const std::function<void(const ProgressCallback&)>& job) {
    // Fetched outside the try block, so a missing handler reaches the caller as an exception and
    // not as false.
    const std::shared_ptr<PyHandler> handler = pyRequireHandler();
    PyOutputScope output;
    try {
        handler->runWithProgress(job, {});
    } catch (const std::exception& e) {
        output.finish();
        pyWriteStderr(std::string("Error: ") + e.what() + "\n");
        return false;
    }
    return true;
}

// On false, m is left as it was, so a setter can refuse a value without losing the old one.
bool matrix3x3From(PyObject* object, Matrix3x3& m) {
    const PyMatrix* matrix = PyMatrix::cast(object);
    if (matrix == nullptr || matrix->rows != 3 || matrix->cols != 3) {
        return false;
    }
    // Copied index by index, which relies on both types keeping their nine elements in the same
    // order.
    for (size_t i = 0; i < 9; ++i) {
        m.m[i] = matrix->values[i];
    }
    return true;
}

PyObject* matrix3x3To(const Matrix3x3& m) {
    double values[9];
    for (size_t i = 0; i < 9; ++i) {
        values[i] = m.m[i];
    }
    return PyMatrix::create3x3(values);
}

bool pyFollowHolder(ChunkViewHolder& holder) {
    return pyFollow(holder.chunk);
}

}  // namespace orb::internal
