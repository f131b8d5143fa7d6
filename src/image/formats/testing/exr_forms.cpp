#include "image/formats/testing/exr_forms.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <cstddef>
#include <stdexcept>

namespace orb::exr_forms {

namespace {

std::vector<std::string> namesOf(Channels channels) {
    switch (channels) {
        case Channels::Rgb:
            return {"R", "G", "B"};
        case Channels::Rgba:
            return {"R", "G", "B", "A"};
        case Channels::Luminance:
            return {"Y"};
        case Channels::LuminanceChroma:
            break;
    }
    return {};
}

// The interleaved samples of `light` as planes of the form's sample type (half bits or floats),
// one per channel, inserted into `frame` over the window (0, 0)-(width - 1, height - 1).
struct Planes {
    std::vector<std::vector<half>> halves;
    std::vector<std::vector<float>> floats;
    Imf::FrameBuffer frame;
};

void fillPlanes(const Form& form, int width, int height, const std::vector<float>& light,
                Planes& planes) {
    const std::vector<std::string> names = namesOf(form.channels);
    const size_t n = size_t(width) * size_t(height);
    const bool halfSamples = form.sample == exr_oracle::PixelType::Half;
    planes.halves.resize(halfSamples ? names.size() : 0);
    planes.floats.resize(halfSamples ? 0 : names.size());
    for (size_t c = 0; c < names.size(); ++c) {
        char* base = nullptr;
        size_t sample = 0;
        if (halfSamples) {
            planes.halves[c].resize(n);
            for (size_t i = 0; i < n; ++i) {
                planes.halves[c][i] = half(light[i * names.size() + c]);
            }
            base = reinterpret_cast<char*>(planes.halves[c].data());
            sample = sizeof(half);
        } else {
            planes.floats[c].resize(n);
            for (size_t i = 0; i < n; ++i) {
                planes.floats[c][i] = light[i * names.size() + c];
            }
            base = reinterpret_cast<char*>(planes.floats[c].data());
            sample = sizeof(float);
        }
        planes.frame.insert(names[c], Imf::Slice(static_cast<Imf::PixelType>(form.sample), base,
                                                 sample, sample * size_t(width)));
    }
}

std::string writeChannels(const Form& form, int width, int height,
                          const std::vector<float>& light) {
    Imf::Header header(width, height);
    header.compression() = static_cast<Imf::Compression>(form.compression);
    for (const std::string& name : namesOf(form.channels)) {
        header.channels().insert(name, Imf::Channel(static_cast<Imf::PixelType>(form.sample)));
    }
    Planes planes;
    fillPlanes(form, width, height, light, planes);
    Imf::StdOSStream out;
    if (form.tiled) {
        header.setTileDescription(Imf::TileDescription(kTile, kTile, Imf::ONE_LEVEL));
        Imf::TiledOutputFile file(out, header);
        file.setFrameBuffer(planes.frame);
        file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
    } else {
        Imf::OutputFile file(out, header);
        file.setFrameBuffer(planes.frame);
        file.writePixels(height);
    }
    return out.str();
}

// The named channels of `file` (scanlines or tiles: the library's scanline interface reads
// both) as interleaved floats.
std::vector<float> readBack(const std::string& file, const std::vector<std::string>& names) {
    Imf::StdISStream in;
    in.str(file);
    Imf::InputFile library(in);
    const Imath::Box2i window = library.header().dataWindow();
    const size_t w = size_t(window.max.x - window.min.x + 1);
    const size_t h = size_t(window.max.y - window.min.y + 1);
    std::vector<float> samples(w * h * names.size());
    const size_t xStride = names.size() * sizeof(float);
    Imf::FrameBuffer frame;
    for (size_t c = 0; c < names.size(); ++c) {
        frame.insert(names[c],
                     Imf::Slice::Make(Imf::FLOAT, &samples[c], window, xStride, xStride * w));
    }
    library.setFrameBuffer(frame);
    library.readPixels(window.min.y, window.max.y);
    return samples;
}

}  // namespace

int channelCount(Channels channels) {
    return channels == Channels::LuminanceChroma ? 3 : int(namesOf(channels).size());
}

Written writeForm(const Form& form, int width, int height, const std::vector<float>& light) {
    if (form.channels != Channels::LuminanceChroma) {
        Written w;
        w.file = writeChannels(form, width, height, light);
        w.held = readBack(w.file, namesOf(form.channels));
        return w;
    }
    if (form.tiled || form.sample != exr_oracle::PixelType::Half) {
        throw std::invalid_argument(std::string(form.name) +
                                    ": the RGBA interface writes luminance-chroma as half "
                                    "scanlines only");
    }
    const size_t n = size_t(width) * size_t(height);
    std::vector<float> rgba(4 * n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            rgba[4 * i + c] = light[3 * i + c];
        }
        rgba[4 * i + 3] = 1.0f;
    }
    Written w;
    w.file = exr_oracle::writeLuminanceChroma(width, height, rgba, false);
    const std::vector<float> back = exr_oracle::readRgba(w.file);
    w.held.resize(3 * n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            w.held[3 * i + c] = back[4 * i + c];
        }
    }
    return w;
}

}  // namespace orb::exr_forms
