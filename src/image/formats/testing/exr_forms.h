// Photos in the forms OpenEXR writes them, by OpenEXR's own writer, for tests that compare what
// the program makes of an EXR photo with what it makes of another file of the same pixels: RGB,
// RGBA, luminance only (a channel "Y") or with alpha, and luminance-chroma (Y, RY and BY as the
// library's RGBA interface writes them, the chroma subsampled 2 x 2) with or without alpha, in
// half or float samples, by scanlines or by tiles (of one level or mipmaps); grey photos that
// hold a depth "Z" too (as renderers write them: Y and Z, Y, A and Z, or an unnamed channel "N"
// and Z); and any of the others as the first part of a two-part file. Plain types only, as
// exr_oracle.h: the test files compile without the library's headers.
//
// Fails: writeForm throws std::invalid_argument for a form the library cannot write (tiled, float
// or two-part luminance-chroma) and lets the library's exceptions through.
#pragma once

#include <string>
#include <vector>

#include "image/formats/testing/exr_oracle.h"

namespace orb::exr_forms {

enum class Channels {
    Rgb,              // R, G, B
    Rgba,             // R, G, B, A
    Luminance,        // Y alone
    LuminanceAlpha,   // Y, A
    LuminanceChroma,  // Y, RY, BY from R, G, B (the RGBA interface's WRITE_YC: half, scanlines)
    LuminanceChromaAlpha,  // the same and A (WRITE_YCA)
    LuminanceDepth,        // Y and a depth Z
    LuminanceAlphaDepth,   // Y, A and a depth Z
    UnnamedDepth,          // "N", a grey of no role's name, and a depth Z
};

// The tile size of tiled forms unless a form says otherwise: a photo whose sides are no multiple
// of it ends in partial tiles.
inline constexpr int kTile = 64;

struct Form {
    const char* name;  // for traces and file names
    Channels channels;
    exr_oracle::PixelType sample;         // Half or Float
    bool tiled;                           // kTile x kTile tiles, else scanlines
    exr_oracle::Compression compression;  // luminance-chroma: the RGBA interface's own, ZIP
    int tile = kTile;                     // the side of the tiles of a tiled form
    bool mipmap = false;                  // a tiled form's mipmap levels too
    int parts = 1;  // 2: the first part of a file whose second holds a depth (whole channels)
};

// Samples a pixel of the form's photo has (its depth not counted): 3, 4, 1, 2, 3 (R, G, B) or 4
// (and A) for luminance-chroma, and 1, 2, 1 for the forms with a depth.
int channelCount(Channels channels);
// Whether a pixel's last sample is alpha: RGBA, Y and A, luminance-chroma and A, Y, A and Z.
bool hasAlpha(Channels channels);
// Whether the photo is grey: luminance (with alpha, with a depth), or the unnamed channel.
bool isGrey(Channels channels);

// A file of `form` and what it holds.
struct Written {
    std::string file;  // the file's bytes
    // The samples as the library reads them back, channelCount per pixel in rows of the width
    // (luminance-chroma through its RGBA interface, as R, G, B and A): the pixels after
    // rounding to half, lossy compression and the chroma's subsampling; no depth.
    std::vector<float> held;
};

// The file of `form` holding `light` (scene-linear, channelCount floats per pixel in rows of
// `width`) over a data window at (0, 0); a form's depth Z holds 2 to 5, beyond any light that
// reads as white.
Written writeForm(const Form& form, int width, int height, const std::vector<float>& light);

// Writes at `path`, with libtiff itself, the 16-bit TIFF of the same pixels as `held` (a
// Written's samples of `form`): each light sample as round(65535 sRGB(v)) of v clipped to 0..1
// (IEC 61966-2-1's curve), the codes every other photo is read in; alpha as round(65535 a)
// clipped, the last sample, marked unassociated alpha; grey (one light sample) or RGB. False
// when libtiff refuses.
bool writeSixteenBitTiff(const std::string& path, const Form& form, int width, int height,
                         const std::vector<float>& held);

}  // namespace orb::exr_forms
