// The builder state file of a distributed build: the settings and the derived grid as fixed
// native little-endian fields (texts as a 32-bit byte count and the bytes, booleans as four
// bytes), then the surface renderer's own stream. Every number read that sizes something or
// drives a loop is checked before it is used.

#include <cmath>
#include <cstdint>
#include <istream>
#include <limits>
#include <ostream>
#include <string>

#include "foundation/file_utils.h"
#include "foundation/staged_file.h"
#include "foundation/utf8_stream.h"
#include "ortho/internal/state_stream.h"
#include "ortho/orthoimage_block.h"
#include "ortho/orthoimage_renderer_dem.h"
#include "ortho/orthoimage_renderer_mesh.h"
#include "ortho/orthomosaic.h"
#include "ortho/orthomosaic_builder.h"

namespace orb {

namespace {

// A role is a channel index or -1 for none. With 3 channels, -1 to 2 fit and 3 does not.
bool roleFits(std::int32_t role, std::int32_t count) {
    return role >= -1 && role < count;
}

}  // namespace

// The fields carry no names or tags, so their order and widths are the whole format. A field
// added, moved or resized here needs the same change in `load`, or everything after it is misread.
bool OrthomosaicBuilder::save(std::ostream& stream) const {
    if (!stream) {
        return false;
    }
    // The tile sizes travel in 32 bits: a larger one would come back truncated, so it is not
    // written at all.
    if (tileWidth < 0 || tileHeight < 0 || tileWidth > std::numeric_limits<std::uint32_t>::max() ||
        tileHeight > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    // Both texts are made before the first field goes out, so that one too long for the format is
    // refused while the stream is still untouched.
    const std::string projectionText = internal::fieldSystemText(settings.projectionCrs);
    const std::string outputText = internal::fieldSystemText(outputCrs);
    if (projectionText.size() > internal::kMaxStateText ||
        outputText.size() > internal::kMaxStateText) {
        return false;
    }
    // The casts here and below fix the type that is written, and `load` reads each field back into
    // a variable of that same type.
    internal::putField(stream, static_cast<std::int32_t>(settings.projectionType));
    internal::putFieldText(stream, projectionText);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            internal::putField(stream, settings.projectionMatrix(r, c));
        }
    }
    for (const double v : settings.region) {
        internal::putField(stream, v);
    }
    internal::putField(stream, static_cast<std::int32_t>(settings.sizeType));
    internal::putField(stream, settings.resolution);
    internal::putField(stream, settings.resolutionX);
    internal::putField(stream, settings.resolutionY);
    // `load` picks these out by index: 4 and 5 are the TIFF tile sizes, 6 is the level count and 7
    // the JPEG quality. Inserting a value in the middle shifts all that follow.
    const std::int32_t fields[] = {settings.dimension,     settings.orthoSurface,
                                   settings.blendingMode,  settings.holeFillingDepth,
                                   settings.tiffTileWidth, settings.tiffTileHeight,
                                   settings.levelCount,    settings.jpegQuality};
    for (const std::int32_t v : fields) {
        internal::putField(stream, v);
    }
    internal::putField(stream, static_cast<std::uint32_t>(settings.northUp ? 1 : 0));
    internal::putField(stream, static_cast<std::uint32_t>(settings.colorCorrection ? 1 : 0));
    internal::putField(stream, static_cast<std::int32_t>(dataType));
    // The count leads because `load` checks the eight values after it against it.
    const std::int32_t layout[9] = {
        channelLayout.count, channelLayout.R,           channelLayout.G,
        channelLayout.B,     channelLayout.A,           channelLayout.I,
        channelLayout.Z,     channelLayout.colorSource, channelLayout.alphaSource};
    for (const std::int32_t v : layout) {
        internal::putField(stream, v);
    }
    internal::putFieldText(stream, outputText);
    internal::putField(stream, topLeft.x), internal::putField(stream, topLeft.y);
    internal::putField(stream, bottomRight.x), internal::putField(stream, bottomRight.y);
    internal::putField(stream, width);
    internal::putField(stream, height);
    // The range test at the top makes this narrowing lossless.
    internal::putField(stream, static_cast<std::uint32_t>(tileWidth));
    internal::putField(stream, static_cast<std::uint32_t>(tileHeight));
    // A failed stream stays failed, so this one test covers all the writes above and keeps the
    // renderer from adding its state to a broken stream.
    if (!stream) {
        return false;
    }
    // A missing renderer gives false only after the fields are written, so the stream then holds
    // an incomplete state that the caller has to discard.
    if (settings.orthoSurface == kElevationSurface) {
        return demRenderer && demRenderer->save(stream);
    }
    if (settings.orthoSurface == kMeshSurface) {
        return meshRenderer && meshRenderer->save(stream);
    }
    return true;
}

// Reads in exactly the order of `save`, assigning members as it goes. Values with a range to keep
// are read into locals first and assigned once they have passed.
bool OrthomosaicBuilder::load(std::istream& stream, const std::shared_ptr<Frame>& frame) {
    if (!stream) {
        return false;
    }
    // Shared by the single 32-bit fields; each value is copied to its member before the next read
    // replaces it.
    std::int32_t i32 = 0;
    if (!internal::getField(stream, i32)) {
        return false;
    }
    settings.projectionType = i32;
    if (!internal::getFieldSystem(stream, settings.projectionCrs)) {
        return false;
    }
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (!internal::getField(stream, settings.projectionMatrix(r, c))) {
                return false;
            }
        }
    }
    for (double& v : settings.region) {
        if (!internal::getField(stream, v)) {
            return false;
        }
    }
    if (!internal::getField(stream, i32)) {
        return false;
    }
    settings.sizeType = i32;
    if (!internal::getField(stream, settings.resolution) ||
        !internal::getField(stream, settings.resolutionX) ||
        !internal::getField(stream, settings.resolutionY)) {
        return false;
    }
    std::int32_t fields[8] = {};
    for (std::int32_t& v : fields) {
        if (!internal::getField(stream, v)) {
            return false;
        }
    }
    // Tile sizes divide the rasters and the level count drives the pyramid loops and shifts:
    // both are checked before they are kept.
    const std::int32_t tiffWidth = fields[4], tiffHeight = fields[5], levels = fields[6];
    // The level range is the one `Settings::check` enforces, so a count that `initialize` accepted
    // is accepted here as well.
    if (tiffWidth <= 0 || tiffHeight <= 0 || levels < 1 ||
        levels > OrthoimageBlock::kMaxLevelCount - 1) {
        return false;
    }
    settings.dimension = fields[0];
    settings.orthoSurface = fields[1];
    settings.blendingMode = fields[2];
    settings.holeFillingDepth = fields[3];
    settings.tiffTileWidth = tiffWidth;
    settings.tiffTileHeight = tiffHeight;
    settings.levelCount = levels;
    settings.jpegQuality = fields[7];
    std::uint32_t flag = 0;
    if (!internal::getField(stream, flag)) {
        return false;
    }
    // Any non-zero value counts as true, although `save` writes only 0 and 1.
    settings.northUp = flag != 0;
    if (!internal::getField(stream, flag)) {
        return false;
    }
    settings.colorCorrection = flag != 0;
    if (!internal::getField(stream, i32)) {
        return false;
    }
    dataType = i32;
    std::int32_t layout[9] = {};
    for (std::int32_t& v : layout) {
        if (!internal::getField(stream, v)) {
            return false;
        }
    }
    // The channel count sizes every pixel; the roles index into it.
    const std::int32_t channels = layout[0];
    if (channels < 1 || channels > Orthomosaic::kMaxChannels) {
        return false;
    }
    // Starts at 1 because entry 0 is the count itself. `colorSource` and `alphaSource` are held to
    // the same range as the roles: with 4 channels, a value of 4 ends the load.
    for (int k = 1; k < 9; ++k) {
        if (!roleFits(layout[k], channels)) {
            return false;
        }
    }
    // Assigned only after all nine values have passed, so the layout is replaced as a whole or not
    // at all.
    channelLayout.count = channels;
    channelLayout.R = layout[1], channelLayout.G = layout[2], channelLayout.B = layout[3];
    channelLayout.A = layout[4], channelLayout.I = layout[5], channelLayout.Z = layout[6];
    channelLayout.colorSource = layout[7], channelLayout.alphaSource = layout[8];
    if (!internal::getFieldSystem(stream, outputCrs)) {
        return false;
    }
    // In the order topLeft x, y, then bottomRight x, y.
    double corners[4] = {};
    for (double& v : corners) {
        if (!internal::getField(stream, v)) {
            return false;
        }
    }
    std::uint64_t w = 0, h = 0;
    std::uint32_t tw = 0, th = 0;
    if (!internal::getField(stream, w) || !internal::getField(stream, h) ||
        !internal::getField(stream, tw) || !internal::getField(stream, th)) {
        return false;
    }
    // The grid sizes every window and tile loop: a grid of no pixels, no tile size or corners
    // that are not numbers describe no mosaic.
    if (w == 0 || h == 0 || tw == 0 || th == 0) {
        return false;
    }
    // Infinite corners are refused along with NaN ones; neither could yield a pixel position.
    for (const double v : corners) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    topLeft = {corners[0], corners[1]};
    bottomRight = {corners[2], corners[3]};
    width = w;
    height = h;
    // Widening from unsigned 32 to signed 64 bits cannot turn negative: even 4294967295 arrives
    // unchanged.
    tileWidth = tw;
    tileHeight = th;
    // The renderer's state starts right after the tile sizes, so nothing else may be read in
    // between. The member is set before the renderer loads and stays set when that load fails.
    if (settings.orthoSurface == kElevationSurface) {
        auto renderer = std::make_shared<OrthoimageRendererDem>();
        demRenderer = renderer;
        return renderer->load(stream, frame);
    }
    if (settings.orthoSurface == kMeshSurface) {
        auto renderer = std::make_shared<OrthoimageRendererMesh>();
        meshRenderer = renderer;
        return renderer->load(stream, frame);
    }
    // Matches `save`, which writes no renderer state for any other surface value.
    return true;
}

// `save` can fail halfway, for instance when the renderer is missing; writing through the staged
// file keeps such a partial state from replacing a good one at `path`.
bool OrthomosaicBuilder::writeState(const std::string& path) const {
    return writeFileStaged(
        path, [this](std::ostream& out) { return save(out); }, true, nullptr,
        OutputUse::ProjectData);
}

bool OrthomosaicBuilder::readState(const std::string& path, const std::shared_ptr<Frame>& frame) {
    // Binary mode because the fields are raw bytes, which a text mode with line-end translation
    // would alter. A file that does not open leaves the stream failed, and the first test in
    // `load` turns that into false.
    utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    return load(in, frame);
}

}  // namespace orb
