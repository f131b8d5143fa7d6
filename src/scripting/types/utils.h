#pragma once

// Orbisculp.Utils: a namespace of class methods, the conversions between rotation matrices and
// camera angles in degrees (foundation/angles.h):
//   ypr2mat(angles)  (yaw, pitch, roll) -> the camera-to-world rotation, a 3 x 3 Matrix
//   mat2ypr(R)       the inverse: yaw in [0, 360), pitch in [-90, 90], roll in (-180, 180]
//   opk2mat(angles)  (omega, phi, kappa) -> the world-to-camera rotation
//   mat2opk(R)       the inverse
// Angles are a Vector or any sequence of three numbers; R must be a 3 x 3 Matrix. The module
// holds one instance as its attribute `utils`; the methods work the same on the type.
// Two image methods run the image processing library's own functions:
//   createDifferenceMask(image, background, tolerance=10, fit_colors=True)  an 8-bit mask of
//       the pixels that differ from a background Image (segmentMask) or colour, one integer per
//       channel kept as its low 8 bits (createDifferenceMask); None when the result is empty
//       (no pixels, or a background image of another size or channel count)
//   estimateImageQuality(image)  the sharpness score of the image made gray; None without pixels
// Orbisculp.Image lives in a library above this one: it registers the bridge below when its
// type is built; without one every image argument is refused.
//
// Threads: with the interpreter lock held; no state. Fails: TypeError "expected 3 component
// vector" / "expected 3x3 Matrix object"; RuntimeError "expected Image object in U8 mode",
// "invalid color format", "expected Image object".

#include <Python.h>

namespace orb {

class Image;

// The image held by an Orbisculp.Image object (or subclass instance); null, with no exception,
// for anything else.
using PyImageCaster = const Image* (*)(PyObject* object);
// A new Orbisculp.Image object sharing the pixels of `image` (new reference).
using PyImageMaker = PyObject* (*)(const Image& image);

// Installs the bridge (nulls uninstall). Register before scripts run.
void registerPyImageBridge(PyImageCaster caster, PyImageMaker maker);

class PyUtils {
  public:
    static PyTypeObject* type();
};

}  // namespace orb
