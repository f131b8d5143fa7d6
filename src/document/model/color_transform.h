#pragma once

// The two colour settings of a chunk: the raster transform (`ColorTransform`: a band-math formula,
// a palette and the value range the palette spans) and the colour-infrared calibration
// (`CirCalibration`: a 3x3 matrix applied to three-channel images). A value installed in a chunk
// is never changed: callers copy it (makeColorTransform, makeCirCalibration), edit the copy and
// install that. The enabled flags are read by the callers, not here.
//
// Threads: both are plain values; several threads may apply one transform at once.

#include <memory>
#include <string>

#include "document/model/palette.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"

namespace orb {

class Image;

// Raster transform: `formula` over the bands b1, b2, ... of a pixel (foundation/band_math.h),
// coloured through `palette` with levelMin at palette position 0 and levelMax at 1.
struct ColorTransform {
    ColorTransform();
    // Back to the defaults: empty formula, the Heat palette, levels 0 and 1, interpolation and
    // enabled on.
    void reset();

    // The formula value of every pixel: one float channel (intensity role), packed rows.
    // Fails: the empty image for an image without pixels, a data type other than U8, U16, U32,
    // F32 and F64, or a formula that does not parse; std::bad_alloc when the output cannot be
    // allocated. Bands above the image's channel count read as 0.
    typed_image<float> evaluate(const Image& image) const;
    // The formula values coloured through the palette: three 8-bit channels (RGB), packed rows.
    // Fails as evaluate.
    typed_image<unsigned char> applyToSource(const Image& image) const;

    std::string formula;
    Palette palette;
    double levelMin = 0;
    double levelMax = 1.0;
    bool interpolation = true;
    bool enabled = true;
};

// A new transform with every field copied.
std::shared_ptr<ColorTransform> makeColorTransform(const ColorTransform& source);

// Colour-infrared calibration: output channel k = sum_j coeffs(k, j) * channel j.
struct CirCalibration {
    CirCalibration() = default;
    // Identity matrix, enabled.
    void reset();

    // Applies the matrix in place to a three-channel image of U8, U16, U32, F32 or F64, rows in
    // parallel; results are clamped to the range of the data type (integers truncated). Fails:
    // false with the image untouched for an image without pixels, another channel count or data
    // type.
    [[nodiscard]] bool applyInPlace(Image& image) const;

    Matrix3x3 coeffs = Matrix3x3::identity();
    bool enabled = true;
};

// A new calibration with both fields copied.
std::shared_ptr<CirCalibration> makeCirCalibration(const CirCalibration& source);

// What an editor of a chunk's colours works on: a copy of `held`, or a reset one when it is null
// (the stored objects are never changed in place).
std::shared_ptr<ColorTransform> editableColorTransform(const std::shared_ptr<ColorTransform>& held);
std::shared_ptr<CirCalibration> editableCirCalibration(const std::shared_ptr<CirCalibration>& held);

}  // namespace orb
