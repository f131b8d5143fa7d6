// The DEM renderer's state as a binary stream, for the nodes of a distributed build: fields in a
// fixed order, native little-endian numbers, texts as a 32-bit byte count and the bytes. Every
// count read from a stream is checked against the bytes the stream still holds before anything
// is sized from it.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "dem/elevation.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "ortho/internal/state_stream.h"
#include "ortho/orthoimage_renderer_dem.h"

namespace orb {

namespace {

// Six doubles make 48 bytes, the space one tile box takes in the stream.
constexpr std::uint64_t kTileBoxBytes = 6 * sizeof(double);
// Serves as the space one polynomial needs when load checks a count, while the values themselves
// travel as the coefficients array.
constexpr std::uint64_t kPolynomialBytes = sizeof(ColorPolynomial);

}  // namespace

// The order of these writes is the format: load reads the same fields in the same order and
// widths, and nothing in the stream names a field. A change here needs the matching change there.
bool OrthoimageRendererDem::save(std::ostream& out) const {
    if (!out) {
        return false;
    }
    internal::putFieldText(out, internal::fieldSystemText(surfaceCrs_));
    internal::putField(out, gridWidth_);
    internal::putField(out, gridHeight_);
    internal::putField(out, static_cast<std::uint32_t>(tileWidth_));
    internal::putField(out, static_cast<std::uint32_t>(tileHeight_));
    internal::putField(out, topLeft_.x), internal::putField(out, topLeft_.y);
    internal::putField(out, bottomRight_.x), internal::putField(out, bottomRight_.y);
    internal::putField(out, nodataValue_);
    internal::putField(out, static_cast<std::uint32_t>(tileColumns_));
    internal::putField(out, static_cast<std::uint32_t>(tileRows_));
    // The number of boxes is not written, since load takes it as columns times rows. tileBoxes_
    // must therefore hold that many entries, and load repeats this zero test to know that no boxes
    // follow.
    if (tileColumns_ != 0 && tileRows_ != 0) {
        for (const TileBox& box : tileBoxes_) {
            for (const double v : box) {
                internal::putField(out, v);
            }
        }
    }
    internal::putField(out, static_cast<std::uint32_t>(cameraCorrections_.size()));
    for (const auto& [key, correction] : cameraCorrections_) {
        internal::putField(out, key);
        internal::putField(out, static_cast<std::uint32_t>(correction.size()));
        for (const ColorPolynomial& p : correction) {
            out.write(reinterpret_cast<const char*>(p.coefficients), sizeof(p.coefficients));
        }
    }
    // Copying the members into nine 32-bit integers fixes their order and the 36 bytes they take,
    // whatever the layout of the struct itself.
    const std::int32_t layout[9] = {
        channelLayout_.count, channelLayout_.R,           channelLayout_.G,
        channelLayout_.B,     channelLayout_.A,           channelLayout_.I,
        channelLayout_.Z,     channelLayout_.colorSource, channelLayout_.alphaSource};
    out.write(reinterpret_cast<const char*>(layout), sizeof(layout));
    internal::putField(out, static_cast<std::int32_t>(dataType_));
    internal::putFieldText(out, internal::fieldSystemText(outputCrs_));
    for (const double v : extent_) {
        internal::putField(out, v);
    }
    internal::putField(out, resolution_);
    // A stream keeps its failed state once a write goes wrong, so this one test answers for the
    // writes above.
    return static_cast<bool>(out);
}

// Throws for a missing frame or DEM before reading a byte, and returns false when the stream ends
// early or a count or system is refused. The fields go straight into the members, so after false
// the renderer holds new values up to the failed field.
bool OrthoimageRendererDem::load(std::istream& in, const std::shared_ptr<Frame>& frame) {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Elevation> dem = frame->elevation();
    if (!dem) {
        throw null_elevation();
    }
    elevationRaster_.setElevation(dem);
    if (!in || !internal::getFieldSystem(in, surfaceCrs_)) {
        return false;
    }
    std::uint32_t tw = 0, th = 0, columns = 0, rows = 0;
    if (!internal::getField(in, gridWidth_) || !internal::getField(in, gridHeight_) ||
        !internal::getField(in, tw) || !internal::getField(in, th)) {
        return false;
    }
    tileWidth_ = tw, tileHeight_ = th;
    if (!internal::getField(in, topLeft_.x) || !internal::getField(in, topLeft_.y) ||
        !internal::getField(in, bottomRight_.x) || !internal::getField(in, bottomRight_.y) ||
        !internal::getField(in, nodataValue_) || !internal::getField(in, columns) ||
        !internal::getField(in, rows)) {
        return false;
    }
    tileColumns_ = columns, tileRows_ = rows;
    if (columns != 0 && rows != 0) {
        // Widened before the multiplication, as the product of two 32-bit counts can need 64 bits.
        const std::uint64_t boxes = static_cast<std::uint64_t>(columns) * rows;
        // Dividing the bytes left avoids an overflow in boxes * 48. With 60 bytes left and two
        // boxes declared, 60 / 48 gives 1, so the load stops before the table is sized.
        if (boxes > internal::streamBytesLeft(in) / kTileBoxBytes) {
            return false;  // more boxes than the stream holds
        }
        tileBoxes_.resize(boxes);
        for (TileBox& box : tileBoxes_) {
            for (double& v : box) {
                if (!internal::getField(in, v)) {
                    return false;
                }
            }
        }
    }
    std::uint32_t corrections = 0;
    // A correction takes at least eight bytes, its key and its polynomial count, even when it has
    // no polynomials.
    if (!internal::getFieldCount(in, corrections, 2 * sizeof(std::uint32_t))) {
        return false;
    }
    for (std::uint32_t i = 0; i < corrections; ++i) {
        std::uint32_t key = 0, count = 0;
        if (!internal::getField(in, key) || !internal::getFieldCount(in, count, kPolynomialBytes)) {
            return false;
        }
        ImageColorCorrection correction(count);
        for (ColorPolynomial& p : correction) {
            in.read(reinterpret_cast<char*>(p.coefficients), sizeof(p.coefficients));
            if (!in) {
                return false;
            }
        }
        // A key that occurs twice keeps the later correction.
        cameraCorrections_[key] = std::move(correction);
    }
    std::int32_t layout[9];
    std::int32_t dataType = 0;
    in.read(reinterpret_cast<char*>(layout), sizeof(layout));
    if (!in || !internal::getField(in, dataType)) {
        return false;
    }
    channelLayout_.count = layout[0], channelLayout_.R = layout[1], channelLayout_.G = layout[2];
    channelLayout_.B = layout[3], channelLayout_.A = layout[4], channelLayout_.I = layout[5];
    channelLayout_.Z = layout[6], channelLayout_.colorSource = layout[7];
    channelLayout_.alphaSource = layout[8];
    dataType_ = dataType;
    if (!internal::getFieldSystem(in, outputCrs_)) {
        return false;
    }
    for (double& v : extent_) {
        if (!internal::getField(in, v)) {
            return false;
        }
    }
    if (!internal::getField(in, resolution_)) {
        return false;
    }
    // Not part of the stream: the frame that binds the DEM holds the cameras that decide it.
    if (frame->chunk()) {
        // Runs last because it works on the tile boxes, grid size and corners read above. It
        // throws without a chunk, hence the test, and seenFromBelow_ then stays as it was.
        decideViewingSide(*frame);
    }
    return true;
}

}  // namespace orb
