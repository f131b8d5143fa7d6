// The report's preview images from the orthomosaic and the elevation model.

#include <cmath>

#include "crs/coordinate_system.h"
#include "crs/projections.h"
#include "dem/elevation.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "formats/raster_export/geo_image.h"
#include "formats/raster_export/raster_source.h"
#include "formats/report/report_data.h"
#include "foundation/exceptions.h"
#include "foundation/matrix.h"
#include "image/core/convert.h"
#include "image/core/image.h"
#include "image/processing/tone.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_raster_levels.h"

namespace orb {

namespace {

// The two preview corners back through the inverse projection (geocentric) and into `crs`.
std::pair<vector2<double>, vector2<double>> cornersIn(const ReportImages& data,
                                                      const CoordinateSystem& crs,
                                                      const PreviewCorner& topLeft,
                                                      const PreviewCorner& bottomRight) {
    Matrix4x4 m;
    std::copy(data.projection.begin(), data.projection.end(), m.m);
    const Matrix4x4 back = inverse(m);
    const auto corner = [&](const PreviewCorner& c) {
        const double p[4] = {c[0], c[1], 0, 1};
        double q[4] = {0, 0, 0, 0};
        for (int r = 0; r < 4; ++r) {
            for (int k = 0; k < 4; ++k) {
                q[r] += back(r, k) * p[k];
            }
        }
        const double w = q[3] != 0 ? q[3] : 1;
        const vector3<double> projected = crs.project({q[0] / w, q[1] / w, q[2] / w});
        return vector2<double>{projected.x, projected.y};
    };
    return {corner(topLeft), corner(bottomRight)};
}

bool referencedChunk(const Chunk& chunk) {
    return chunk.frameBase()->transform().isComplete();
}

}  // namespace

typed_image<unsigned char> renderOrthomosaicColors(const ReportImages& data,
                                                   const std::shared_ptr<Frame>& frame,
                                                   std::size_t width, std::size_t height,
                                                   const PreviewCorner& topLeft,
                                                   const PreviewCorner& bottomRight) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const std::shared_ptr<Orthomosaic> mosaic = frame->orthomosaic();
    if (!mosaic) {
        throw null_orthomosaic();
    }
    const FrameBase& base = *chunk->frameBase();
    const CoordinateSystem crs = base.crs();
    const auto [c1, c2] = cornersIn(data, crs, topLeft, bottomRight);
    const auto raster = base.rasterTransform();
    const int mode = raster && raster->enabled ? 2 : 0;

    RasterSource source;
    source.setLevels(std::make_shared<OrthomosaicRasterLevels>(mosaic));
    source.setRasterTransform(mode);
    source.setBand(base.masterChannel());
    const int level = source.levelFor(width, height, c1, c2, crs);
    GeoImage block;
    source.readBlock(block, width, height, c1, c2, crs, level);
    if (mode == 0 && base.imageBrightness() != 1.0) {
        adjustBrightness(block.image, base.imageBrightness());
    }
    typed_image<unsigned char> colours(
        convertImage(block.image, ChannelLayout{ChannelLayout::kRGB}, ImageDataType::U8));
    if (colours.empty() || block.mask.empty()) {
        throw null_image();
    }
    for (std::size_t y = 0; y < colours.height && y < block.mask.height; ++y) {
        for (std::size_t x = 0; x < colours.width && x < block.mask.width; ++x) {
            if (block.mask.at(x, y, 0) == 0) {
                for (int c = 0; c < 3; ++c) {
                    colours.at(x, y, c) = 255;
                }
            }
        }
    }
    return colours;
}

typed_image<float> renderDemElevation(const ReportImages& data, const std::shared_ptr<Frame>& frame,
                                      std::size_t width, std::size_t height,
                                      const PreviewCorner& topLeft,
                                      const PreviewCorner& bottomRight, float noData) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    const std::shared_ptr<Elevation> dem = frame->elevation();
    if (!dem) {
        throw null_elevation();
    }
    CoordinateSystem crs = chunk->frameBase()->crs();
    crs.removeVertical();
    crs.makeGeographic();
    const auto [c1, c2] = cornersIn(data, crs, topLeft, bottomRight);
    RasterSource source;
    source.setElevation(dem);
    source.setNoDataValue(noData);
    const int level = source.levelFor(width, height, c1, c2, crs);
    GeoImage block;
    source.readBlock(block, width, height, c1, c2, crs, level);
    return typed_image<float>(block.image);
}

typed_image<unsigned char> renderColorPreview(const ReportImages& data,
                                              const std::shared_ptr<Frame>& frame,
                                              std::size_t width, std::size_t height,
                                              const PreviewCorner& topLeft,
                                              const PreviewCorner& bottomRight) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    if (const auto mosaic = frame->orthomosaic();
        mosaic && referencedChunk(*chunk) &&
        isDatumTransformSupported(chunk->frameBase()->crs().datum(), mosaic->crs.datum())) {
        return renderOrthomosaicColors(data, frame, width, height, topLeft, bottomRight);
    }
    return {};  // the model, dense cloud and tie point renderers are not written yet
}

typed_image<float> renderElevationPreview(const ReportImages& data,
                                          const std::shared_ptr<Frame>& frame, std::size_t width,
                                          std::size_t height, const PreviewCorner& topLeft,
                                          const PreviewCorner& bottomRight, float noData) {
    const std::shared_ptr<Chunk> chunk = reportChunk(frame);
    if (const auto dem = frame->elevation();
        dem && referencedChunk(*chunk) &&
        isDatumTransformSupported(chunk->frameBase()->crs().datum(), dem->crs().datum())) {
        return renderDemElevation(data, frame, width, height, topLeft, bottomRight, noData);
    }
    return {};
}

void ReportImages::renderPreviewImages(const std::shared_ptr<Frame>& frame,
                                       const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    const PreviewCorner topLeft{left, top}, bottomRight{right, bottom};
    colors = renderColorPreview(*this, frame, imageWidth, imageHeight, topLeft, bottomRight);
    elevation = renderElevationPreview(*this, frame, imageWidth, imageHeight, topLeft, bottomRight,
                                       kNoElevation);
    // The overlap preview is not rendered yet.
    overlap = typed_image<unsigned char>();
    meanOverlap = 0;
    if (!colors.empty() && !elevation.empty()) {
        for (std::size_t r = 0; r < imageHeight && r < colors.height && r < elevation.height; ++r) {
            for (std::size_t c = 0; c < imageWidth && c < colors.width && c < elevation.width;
                 ++c) {
                if (elevation.at(c, r, 0) == kNoElevation) {
                    for (int k = 0; k < 3; ++k) {
                        colors.at(c, r, k) = 255;
                    }
                }
            }
        }
    }
    progress.setProgress(100);
}

}  // namespace orb
