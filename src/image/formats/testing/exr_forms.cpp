/*
 * Turns a photo given as interleaved light samples into EXR bytes and reads those bytes back, so
 * the caller gets both the file and the pixels it really holds. writeForm picks one of two routes:
 * whole-resolution channels go through writeChannels and readBack, luminance-chroma through the
 * oracle's RGBA writer and reader. The held samples can then go to writeSixteenBitTiff, which
 * encodes them as a 16-bit TIFF. Starting that TIFF from the samples read back, not from the
 * input, keeps the EXR's rounding and lossy compression out of a comparison between the two files.
 */
#include "image/formats/testing/exr_forms.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "image/formats/testing/tiff_test_support.h"

namespace orb::exr_forms {

namespace {

// The channels in the order of the interleaved samples. Depth forms list just their light here:
// writeChannels adds "Z" itself, which keeps the depth out of readBack and channelCount.
std::vector<std::string> namesOf(Channels channels) {
    switch (channels) {
        case Channels::Rgb:
            return {"R", "G", "B"};
        case Channels::Rgba:
            return {"R", "G", "B", "A"};
        case Channels::Luminance:
            return {"Y"};
        case Channels::LuminanceAlpha:
            return {"Y", "A"};
        case Channels::LuminanceDepth:
            return {"Y"};
        case Channels::LuminanceAlphaDepth:
            return {"Y", "A"};
        case Channels::UnnamedDepth:
            return {"N"};
        // Luminance-chroma has no list, since the RGBA interface makes its channels; channelCount
        // answers for it before asking here.
        case Channels::LuminanceChroma:
        case Channels::LuminanceChromaAlpha:
            break;
    }
    return {};
}

bool hasDepth(Channels channels) {
    return channels == Channels::LuminanceDepth || channels == Channels::LuminanceAlphaDepth ||
           channels == Channels::UnnamedDepth;
}

// The depth a form holds at pixel p: 2 to 5.
float depthAt(size_t p) {
    // Pixel 6 gives 5 and pixel 7 starts again at 2.
    return 2.0f + 0.5f * float(p % 7);
}

// The file of a form of whole-resolution channels, by the oracle's writer.
std::string writeChannels(const Form& form, int width, int height,
                          const std::vector<float>& light) {
    exr_oracle::ValuesFile spec;
    spec.width = width;
    spec.height = height;
    spec.channels = namesOf(form.channels);
    spec.type = form.sample;
    spec.values = light;
    if (hasDepth(form.channels)) {
        // Counted before "Z" joins the list, because it is the stride of `light`. With Y and A (n
        // = 2), pixel 1 takes light[2] and light[3], then its depth.
        const size_t n = spec.channels.size();
        spec.values.clear();
        for (size_t p = 0; p < size_t(width) * size_t(height); ++p) {
            spec.values.insert(spec.values.end(), light.begin() + long(p * n),
                               light.begin() + long((p + 1) * n));
            spec.values.push_back(depthAt(p));
        }
        spec.channels.push_back("Z");
    }
    spec.tiled = form.tiled;
    spec.tileWidth = form.tile;
    spec.tileHeight = form.tile;
    spec.mipmap = form.mipmap;
    spec.compression = form.compression;
    spec.parts = form.parts;
    return exr_oracle::writeValues(spec);
}

// The named channels of `file` (scanlines or tiles: the library's scanline interface reads
// both) as interleaved floats.
std::vector<float> readBack(const std::string& file, const std::vector<std::string>& names) {
    const std::vector<std::vector<float>> planes = exr_oracle::readScanlineFloats(file, names);
    const size_t n = planes.empty() ? 0 : planes[0].size();
    std::vector<float> samples(n * names.size());
    for (size_t c = 0; c < planes.size(); ++c) {
        for (size_t i = 0; i < n; ++i) {
            // From planes to interleaved: with three names, sample 5 of plane 1 goes to index 5 *
            // 3 + 1 = 16.
            samples[i * names.size() + c] = planes[c][i];
        }
    }
    return samples;
}

}  // namespace

int channelCount(Channels channels) {
    switch (channels) {
        case Channels::LuminanceChroma:
            return 3;
        case Channels::LuminanceChromaAlpha:
            return 4;
        default:
            return int(namesOf(channels).size());
    }
}

bool hasAlpha(Channels channels) {
    return channels == Channels::Rgba || channels == Channels::LuminanceAlpha ||
           channels == Channels::LuminanceChromaAlpha || channels == Channels::LuminanceAlphaDepth;
}

bool isGrey(Channels channels) {
    return channels == Channels::Luminance || channels == Channels::LuminanceAlpha ||
           hasDepth(channels);
}

Written writeForm(const Form& form, int width, int height, const std::vector<float>& light) {
    const bool alpha = form.channels == Channels::LuminanceChromaAlpha;
    if (form.channels != Channels::LuminanceChroma && !alpha) {
        Written w;
        w.file = writeChannels(form, width, height, light);
        w.held = readBack(w.file, namesOf(form.channels));
        return w;
    }
    // Refused before anything is written: writeLuminanceChroma has no argument for tiles, sample
    // type or parts, so the file would be of another form than the one asked for.
    if (form.tiled || form.sample != exr_oracle::PixelType::Half || form.parts != 1) {
        throw std::invalid_argument(std::string(form.name) +
                                    ": the RGBA interface writes luminance-chroma as half "
                                    "scanlines of one part only");
    }
    const size_t n = size_t(width) * size_t(height);
    const size_t stride = alpha ? 4 : 3;
    std::vector<float> rgba(4 * n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t c = 0; c < 4; ++c) {
            // The RGBA interface takes four samples a pixel, so a form without alpha gets an
            // opaque 1 as its fourth.
            rgba[4 * i + c] = c < stride ? light[stride * i + c] : 1.0f;
        }
    }
    Written w;
    w.file = exr_oracle::writeLuminanceChroma(width, height, rgba, alpha);
    const std::vector<float> back = exr_oracle::readRgba(w.file);
    w.held.resize(stride * n);
    for (size_t i = 0; i < n; ++i) {
        for (size_t c = 0; c < stride; ++c) {
            // Drops the fourth sample of a form without alpha, so that `held` keeps channelCount
            // samples a pixel.
            w.held[stride * i + c] = back[4 * i + c];
        }
    }
    return w;
}

bool writeSixteenBitTiff(const std::string& path, const Form& form, int width, int height,
                         const std::vector<float>& held) {
    const int channels = channelCount(form.channels);
    const bool alpha = hasAlpha(form.channels);
    std::vector<uint16_t> codes(held.size());
    for (size_t i = 0; i < held.size(); ++i) {
        const double v = std::clamp(double(held[i]), 0.0, 1.0);
        const bool isAlpha = alpha && int(i % size_t(channels)) == channels - 1;
        // Alpha stays linear while light takes the curve: a light of 0.5 becomes 0.7354 and code
        // 48192, an alpha of 0.5 becomes 32768. Below 0.0031308 the straight piece applies: 0.001
        // gives code 847.
        const double code = isAlpha          ? v
                            : v <= 0.0031308 ? 12.92 * v
                                             : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        codes[i] = static_cast<uint16_t>(std::lround(65535 * code));
    }
    std::vector<uint8_t> bytes(codes.size() * sizeof(uint16_t));
    std::memcpy(bytes.data(), codes.data(), bytes.size());
    // Alpha does not count towards the photometric choice: RGBA has four channels but three of
    // light, so it is written as RGB with one extra sample.
    const int light = channels - (alpha ? 1 : 0);
    const tiff_test::LibtiffLayout layout{
        uint32_t(width),    uint32_t(height),
        uint16_t(channels), 16,
        SAMPLEFORMAT_UINT,  uint16_t(light == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK)};
    return tiff_test::writeLibtiffFile(path, layout, bytes, [&](TIFF* tif) {
        if (alpha) {
            const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
    });
}

}  // namespace orb::exr_forms
