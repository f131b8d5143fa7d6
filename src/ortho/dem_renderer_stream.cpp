// The DEM renderer's state as a binary stream, for the nodes of a distributed build: fields in a
// fixed order, native little-endian numbers, texts as a 32-bit byte count and the bytes. Every
// count read from a stream is checked against the bytes the stream still holds before anything
// is sized from it.

#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <string>

#include "dem/elevation.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "ortho/orthoimage_renderer_dem.h"

namespace orb {

namespace {

template <class T>
void putRaw(std::ostream& out, const T& value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof(T));
}

template <class T>
bool getRaw(std::istream& in, T& value) {
    in.read(reinterpret_cast<char*>(&value), sizeof(T));
    return static_cast<bool>(in);
}

void putCrs(std::ostream& out, const CoordinateSystem& crs) {
    const std::string wkt = crs.isValid() ? crs.wkt() : std::string();
    putRaw(out, static_cast<std::uint32_t>(wkt.size()));
    out.write(wkt.data(), static_cast<std::streamsize>(wkt.size()));
}

// Bytes left between the read position and the end; the largest count when the stream cannot
// tell (then reads fail at its end instead).
std::uint64_t bytesLeft(std::istream& in) {
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1)) {
        in.clear(in.rdstate() & ~std::ios::failbit);
        return std::numeric_limits<std::uint64_t>::max();
    }
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    in.seekg(here);
    if (end == std::istream::pos_type(-1) || end < here) {
        return 0;
    }
    return static_cast<std::uint64_t>(end - here);
}

// Reads a count of items of `itemBytes` each, refused when the stream holds fewer bytes.
bool getCount(std::istream& in, std::uint32_t& count, std::uint64_t itemBytes) {
    return getRaw(in, count) && static_cast<std::uint64_t>(count) <= bytesLeft(in) / itemBytes;
}

// A CRS field: with a text, the member becomes the system it names; without, it stays.
bool getCrs(std::istream& in, CoordinateSystem& crs) {
    std::uint32_t n = 0;
    if (!getCount(in, n, 1)) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    std::string text(n, '\0');
    in.read(text.data(), n);
    if (!in) {
        return false;
    }
    CoordinateSystem parsed;
    if (!parsed.init(text)) {
        return false;
    }
    crs = parsed;
    return true;
}

constexpr std::uint64_t kTileBoxBytes = 6 * sizeof(double);
constexpr std::uint64_t kPolynomialBytes = sizeof(ColorPolynomial);

}  // namespace

bool OrthoimageRendererDem::save(std::ostream& out) const {
    if (!out) {
        return false;
    }
    putCrs(out, surfaceCrs_);
    putRaw(out, gridWidth_);
    putRaw(out, gridHeight_);
    putRaw(out, static_cast<std::uint32_t>(tileWidth_));
    putRaw(out, static_cast<std::uint32_t>(tileHeight_));
    putRaw(out, topLeft_.x), putRaw(out, topLeft_.y);
    putRaw(out, bottomRight_.x), putRaw(out, bottomRight_.y);
    putRaw(out, nodataValue_);
    putRaw(out, static_cast<std::uint32_t>(tileColumns_));
    putRaw(out, static_cast<std::uint32_t>(tileRows_));
    if (tileColumns_ != 0 && tileRows_ != 0) {
        for (const TileBox& box : tileBoxes_) {
            for (const double v : box) {
                putRaw(out, v);
            }
        }
    }
    putRaw(out, static_cast<std::uint32_t>(cameraCorrections_.size()));
    for (const auto& [key, correction] : cameraCorrections_) {
        putRaw(out, key);
        putRaw(out, static_cast<std::uint32_t>(correction.size()));
        for (const ColorPolynomial& p : correction) {
            out.write(reinterpret_cast<const char*>(p.coefficients), sizeof(p.coefficients));
        }
    }
    const std::int32_t layout[9] = {
        channelLayout_.count, channelLayout_.R,           channelLayout_.G,
        channelLayout_.B,     channelLayout_.A,           channelLayout_.I,
        channelLayout_.Z,     channelLayout_.colorSource, channelLayout_.alphaSource};
    out.write(reinterpret_cast<const char*>(layout), sizeof(layout));
    putRaw(out, static_cast<std::int32_t>(dataType_));
    putCrs(out, outputCrs_);
    for (const double v : extent_) {
        putRaw(out, v);
    }
    putRaw(out, resolution_);
    return static_cast<bool>(out);
}

bool OrthoimageRendererDem::load(std::istream& in, const std::shared_ptr<Frame>& frame) {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Elevation> dem = frame->elevation();
    if (!dem) {
        throw null_elevation();
    }
    elevationRaster_.setElevation(dem);
    if (!in || !getCrs(in, surfaceCrs_)) {
        return false;
    }
    std::uint32_t tw = 0, th = 0, columns = 0, rows = 0;
    if (!getRaw(in, gridWidth_) || !getRaw(in, gridHeight_) || !getRaw(in, tw) || !getRaw(in, th)) {
        return false;
    }
    tileWidth_ = tw, tileHeight_ = th;
    if (!getRaw(in, topLeft_.x) || !getRaw(in, topLeft_.y) || !getRaw(in, bottomRight_.x) ||
        !getRaw(in, bottomRight_.y) || !getRaw(in, nodataValue_) || !getRaw(in, columns) ||
        !getRaw(in, rows)) {
        return false;
    }
    tileColumns_ = columns, tileRows_ = rows;
    if (columns != 0 && rows != 0) {
        const std::uint64_t boxes = static_cast<std::uint64_t>(columns) * rows;
        if (boxes > bytesLeft(in) / kTileBoxBytes) {
            return false;  // more boxes than the stream holds
        }
        tileBoxes_.resize(boxes);
        for (TileBox& box : tileBoxes_) {
            for (double& v : box) {
                if (!getRaw(in, v)) {
                    return false;
                }
            }
        }
    }
    std::uint32_t corrections = 0;
    if (!getCount(in, corrections, 2 * sizeof(std::uint32_t))) {
        return false;
    }
    for (std::uint32_t i = 0; i < corrections; ++i) {
        std::uint32_t key = 0, count = 0;
        if (!getRaw(in, key) || !getCount(in, count, kPolynomialBytes)) {
            return false;
        }
        ImageColorCorrection correction(count);
        for (ColorPolynomial& p : correction) {
            in.read(reinterpret_cast<char*>(p.coefficients), sizeof(p.coefficients));
            if (!in) {
                return false;
            }
        }
        cameraCorrections_[key] = std::move(correction);
    }
    std::int32_t layout[9];
    std::int32_t dataType = 0;
    in.read(reinterpret_cast<char*>(layout), sizeof(layout));
    if (!in || !getRaw(in, dataType)) {
        return false;
    }
    channelLayout_.count = layout[0], channelLayout_.R = layout[1], channelLayout_.G = layout[2];
    channelLayout_.B = layout[3], channelLayout_.A = layout[4], channelLayout_.I = layout[5];
    channelLayout_.Z = layout[6], channelLayout_.colorSource = layout[7];
    channelLayout_.alphaSource = layout[8];
    dataType_ = dataType;
    if (!getCrs(in, outputCrs_)) {
        return false;
    }
    for (double& v : extent_) {
        if (!getRaw(in, v)) {
            return false;
        }
    }
    return getRaw(in, resolution_);
}

}  // namespace orb
