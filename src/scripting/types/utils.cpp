/*
 * Offers rotation conversions and two image functions to Python as class methods of one stateless
 * type. The four conversions are thin wrappers over two templates, one for each direction, which
 * parse the argument, call the conversion and wrap the result. The image functions cannot name the
 * Python image type, so they reach it through two function pointers installed by
 * registerPyImageBridge(). Until that has happened castImage() yields null and image arguments are
 * refused, while the rotation methods work regardless.
 */
#include "scripting/types/utils.h"

#include <atomic>
#include <vector>

#include "foundation/angles.h"
#include "image/core/convert.h"
#include "image/core/image.h"
#include "image/processing/mask_segmentation.h"
#include "image/processing/quality.h"
#include "scripting/module/arguments.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/internal/chunk_views.h"
#include "scripting/types/vector.h"

namespace orb {

namespace utils_slots {

// No state: the holder is a placeholder.
struct UtilsHolder {};

PyObject* utilsNew(PyTypeObject* type, PyObject*, PyObject*) {
    return pyGuard([&] { return pyCreateWith(type, new UtilsHolder); });
}

// The conversion is a template argument, so each wrapper gets an instance of its own. The format
// string carries the method name after the colon, which PyArg_ParseTuple puts into its error
// messages.
template <Matrix3x3 (*Convert)(const vector3<double>&)>
PyObject* anglesToMatrix(PyObject* args, const char* format) {
    return pyGuard([&]() -> PyObject* {
        PyObject* object = nullptr;
        // The parsed object is a borrowed reference and is not released. Text is turned away
        // before the conversion because a string is itself a Python sequence.
        if (!PyArg_ParseTuple(args, format, &object) ||
            !pyRefuseText(object, "angles", "a Vector")) {
            return nullptr;
        }
        double angles[3];
        if (!pyToVector3(object, angles)) {
            return nullptr;
        }
        return internal::matrix3x3To(Convert({angles[0], angles[1], angles[2]}));
    });
}

// The reverse direction is stricter about its input: R has to be a Matrix object, whereas the
// angles may be any sequence of three numbers.
template <vector3<double> (*Convert)(const Matrix3x3&)>
PyObject* matrixToAngles(PyObject* args, const char* format) {
    return pyGuard([&]() -> PyObject* {
        PyObject* object = nullptr;
        if (!PyArg_ParseTuple(args, format, &object) || !pyRefuseText(object, "R", "a Matrix")) {
            return nullptr;
        }
        Matrix3x3 m;
        if (!internal::matrix3x3From(object, m)) {
            PyErr_SetString(PyExc_TypeError, "expected 3x3 Matrix object");
            return nullptr;
        }
        const vector3<double> angles = Convert(m);
        return PyVector::fromVector3(angles.x, angles.y, angles.z);
    });
}

// Both pointers stay null until the bridge is registered. They are stored one after the other and
// not as a pair, so registration belongs before any script runs.
std::atomic<PyImageCaster> imageCaster{nullptr};
std::atomic<PyImageMaker> imageMaker{nullptr};

const Image* castImage(PyObject* object) {
    // Loaded once into a local, so the pointer tested is the one called even if the bridge is
    // replaced in between.
    const PyImageCaster caster = imageCaster.load();
    // Null comes back with no exception set, so the caller must raise one or try another reading
    // of the object.
    return caster != nullptr && object != nullptr ? caster(object) : nullptr;
}

PyObject* makeImage(const Image& image) {
    const PyImageMaker maker = imageMaker.load();
    if (maker == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "expected Image object");
        return nullptr;
    }
    return maker(image);
}

// An 8-bit Image argument; null with RuntimeError otherwise.
const Image* u8Image(PyObject* object) {
    // An empty image passes whatever its data type, so an F32 image without pixels is accepted
    // here while one with pixels is refused.
    const Image* image = castImage(object);
    if (image == nullptr || (!image->empty() && image->dataType != ImageDataType::U8)) {
        PyErr_SetString(PyExc_RuntimeError, "expected Image object in U8 mode");
        return nullptr;
    }
    return image;
}

PyObject* utilsCreateDifferenceMask(PyObject*, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject* imageObject = nullptr;
        PyObject* background = nullptr;
        // The parser leaves these untouched when the arguments are omitted, so the initial values
        // are the defaults. The flag is an int because the i format writes an int; True arrives as
        // 1.
        int tolerance = 10;
        int fitColors = 1;
        if (!pyParseArguments(args, keywords, "OO|ii:createDifferenceMask",
                              {"image", "background", "tolerance", "fit_colors"}, &imageObject,
                              &background, &tolerance, &fitColors)) {
            return nullptr;
        }
        const Image* image = u8Image(imageObject);
        if (image == nullptr) {
            return nullptr;
        }
        const typed_image<unsigned char> pixels(*image);
        typed_image<unsigned char> mask;
        // This first cast only decides whether the background is an image at all. An image that is
        // not 8-bit is then refused by u8Image() with the mode message, instead of being misread
        // as a colour.
        if (castImage(background) != nullptr) {
            const Image* backgroundImage = u8Image(background);
            if (backgroundImage == nullptr) {
                return nullptr;
            }
            mask = segmentMask(pixels, typed_image<unsigned char>(*backgroundImage), tolerance,
                               fitColors != 0);
        } else {
            std::vector<int32_t> values;
            if (!pyRefuseText(background, "background", "an Image or a colour")) {
                return nullptr;
            }
            // The colour needs exactly one value per channel, so a three-channel image refuses a
            // four-value colour.
            if (!pyToIntVector(background, values) ||
                values.size() != static_cast<size_t>(image->channels)) {
                // A failed conversion may have set an error and a wrong count has not, so clearing
                // first gives both the same message.
                PyErr_Clear();
                PyErr_SetString(PyExc_RuntimeError, "invalid color format");
                return nullptr;
            }
            std::vector<unsigned char> color;
            for (const int32_t v : values) {
                // Out-of-range values wrap instead of being clamped: 260 becomes 4 and -1 becomes
                // 255.
                color.push_back(static_cast<unsigned char>(v & 0xff));
            }
            mask = createDifferenceMask(pixels, color, tolerance, fitColors != 0);
        }
        // An empty result is not an error, so it becomes None and never reaches the image maker.
        if (mask.width == 0 || mask.height == 0 || mask.data == nullptr) {
            Py_RETURN_NONE;
        }
        return makeImage(Image(mask));
    });
}

PyObject* utilsEstimateImageQuality(PyObject*, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject* imageObject = nullptr;
        if (!pyParseArguments(args, keywords, "O:estimateImageQuality", {"image"}, &imageObject)) {
            return nullptr;
        }
        const Image* image = castImage(imageObject);
        if (image == nullptr) {
            PyErr_SetString(PyExc_RuntimeError, "expected Image object");
            return nullptr;
        }
        // Converting to one float channel lets this method take images of other data types, unlike
        // the mask method. The F32 type has to match the typed_image<float> used below.
        const Image gray =
            convertImage(*image, ChannelLayout(ChannelLayout::kGray), ImageDataType::F32);
        // Tested before scoring, so an image without pixels gives None and not a number.
        if (gray.empty()) {
            Py_RETURN_NONE;
        }
        return pyFromDouble(estimateImageQuality(typed_image<float>(gray)));
    });
}

PyObject* utilsYpr2mat(PyObject*, PyObject* args) {
    return anglesToMatrix<&ypr2mat>(args, "O:ypr2mat");
}
PyObject* utilsMat2ypr(PyObject*, PyObject* args) {
    return matrixToAngles<&mat2ypr>(args, "O:mat2ypr");
}
// Works in the opposite direction to ypr2mat (world to camera), so a matrix from one pair of
// methods must not be passed to the other pair.
PyObject* utilsOpk2mat(PyObject*, PyObject* args) {
    return anglesToMatrix<&opk2mat>(args, "O:opk2mat");
}
PyObject* utilsMat2opk(PyObject*, PyObject* args) {
    return matrixToAngles<&mat2opk>(args, "O:mat2opk");
}

// METH_CLASS passes the type as the first argument, which the functions ignore, so they work on
// the type and on an instance alike. The two image functions take a third parameter for keywords
// and depend on METH_KEYWORDS for the interpreter to pass it.
PyMethodDef utilsMethods[] = {
    {"createDifferenceMask",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&utilsCreateDifferenceMask)),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "createDifferenceMask(image, background, tolerance=10, fit_colors=True)\n\n"
     "Creates mask from a pair of images or an image and specified color.\n\n"
     ":arg image: Image to be masked.\n:type image: :class:`Image`\n"
     ":arg background: Background image or color value.\n"
     ":type background: :class:`Image` or color tuple\n"
     ":arg tolerance: Tolerance value.\n:type tolerance: int\n"
     ":arg fit_colors: Enables white balance correction.\n:type fit_colors: bool\n"
     ":return: Resulting mask.\n:rtype: :class:`Image`"},
    {"estimateImageQuality",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&utilsEstimateImageQuality)),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "estimateImageQuality(image)\n\nEstimates image sharpness.\n\n"
     ":arg image: Image to be analyzed.\n:type image: :class:`Image`\n"
     ":return: Quality value.\n:rtype: float"},
    {"ypr2mat", utilsYpr2mat, METH_VARARGS | METH_CLASS,
     "ypr2mat(angles)\n\nCalculate camera to world rotation matrix from yaw, pitch, roll "
     "angles.\n\n:arg angles: Yaw, pitch and roll angles in degrees.\n"
     ":type angles: :class:`Vector`\n:return: Rotation matrix.\n:rtype: :class:`Matrix`"},
    {"mat2ypr", utilsMat2ypr, METH_VARARGS | METH_CLASS,
     "mat2ypr(R)\n\nCalculate yaw, pitch, roll from camera to world rotation matrix.\n\n"
     ":arg R: Rotation matrix.\n:type R: :class:`Matrix`\n"
     ":return: Yaw, pitch and roll angles in degrees.\n:rtype: :class:`Vector`"},
    {"opk2mat", utilsOpk2mat, METH_VARARGS | METH_CLASS,
     "opk2mat(angles)\n\nCalculate world to camera rotation matrix from omega, phi, kappa "
     "angles.\n\n:arg angles: Omega, phi and kappa angles in degrees.\n"
     ":type angles: :class:`Vector`\n:return: Rotation matrix.\n:rtype: :class:`Matrix`"},
    {"mat2opk", utilsMat2opk, METH_VARARGS | METH_CLASS,
     "mat2opk(R)\n\nCalculate omega, phi, kappa from world to camera rotation matrix.\n\n"
     ":arg R: Rotation matrix.\n:type R: :class:`Matrix`\n"
     ":return: Omega, phi and kappa angles in degrees.\n:rtype: :class:`Vector`"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace utils_slots

// Passing nulls makes castImage() return null again, so both image methods go back to raising
// RuntimeError.
void registerPyImageBridge(PyImageCaster caster, PyImageMaker maker) {
    utils_slots::imageCaster.store(caster);
    utils_slots::imageMaker.store(maker);
}

PyTypeObject* PyUtils::type() {
    using namespace utils_slots;
    // Built once on first use. The method table it refers to is a namespace-level array because
    // the type goes on using it, while the slots are needed only during the build.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<UtilsHolder>)},
            {Py_tp_doc, const_cast<char*>("Utility functions.")},
            {Py_tp_new, reinterpret_cast<void*>(&utilsNew)},
            {Py_tp_methods, utilsMethods},
            {0, nullptr},
        };
        PyType_Spec spec{"Orbisculp.Utils", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        return pyBuildType(spec);
    }();
    return type;
}

}  // namespace orb
