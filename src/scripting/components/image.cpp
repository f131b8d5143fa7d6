// Orbisculp.Image.

#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "camera/calibration.h"
#include "foundation/file_utils.h"
#include "image/core/convert.h"
#include "image/core/image_format.h"
#include "image/core/image_ops.h"
#include "image/formats/image_io.h"
#include "image/processing/resize.h"
#include "image/processing/undistort.h"
#include "image/processing/warp.h"
#include "numeric/rotation.h"
#include "scripting/components/calibration_wrapper.h"
#include "scripting/components/image_wrapper.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/arguments.h"
#include "scripting/module/converters.h"
#include "scripting/module/file_problems.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/matrix.h"
#include "scripting/types/utils.h"

namespace orb {

namespace internal::image_slots {

Image& of(PyObject* self) {
    return pyHolderOf<PyImage>(self)->image;
}

// "U8", "U16", "U32", "F32", "F64" to their tags; None for any other text.
ImageDataType dataTypeOf(const std::string& name) {
    for (ImageDataType t : {ImageDataType::U8, ImageDataType::U16, ImageDataType::U32,
                            ImageDataType::F32, ImageDataType::F64}) {
        if (imageDataTypeName(t) == name) {
            return t;
        }
    }
    return ImageDataType::None;
}

// A channel string: one channel per character, R G B A I Z (any case) naming their channel,
// the later position winning.
ChannelLayout layoutOf(const std::string& text) {
    ChannelLayout layout;
    layout.count = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < layout.count; ++i) {
        switch (text[static_cast<size_t>(i)]) {
            case 'R':
            case 'r':
                layout.R = i;
                break;
            case 'G':
            case 'g':
                layout.G = i;
                break;
            case 'B':
            case 'b':
                layout.B = i;
                break;
            case 'A':
            case 'a':
                layout.A = i;
                break;
            case 'I':
            case 'i':
                layout.I = i;
                break;
            case 'Z':
            case 'z':
                layout.Z = i;
                break;
            default:
                break;
        }
    }
    return layout;
}

std::string channelsOf(const Image& image) {
    std::string text(static_cast<size_t>(std::max(image.channels, 0)), ' ');
    const std::pair<int32_t, char> roles[] = {{image.R, 'R'}, {image.G, 'G'}, {image.B, 'B'},
                                              {image.A, 'A'}, {image.I, 'I'}, {image.Z, 'Z'}};
    for (const auto& [index, letter] : roles) {
        if (index >= 0 && index < image.channels) {
            text[static_cast<size_t>(index)] = letter;
        }
    }
    return text;
}

void setRoles(Image& image, const ChannelLayout& layout) {
    const auto role = [&](int32_t i) { return i >= 0 && i < image.channels ? i : -1; };
    image.R = role(layout.R);
    image.G = role(layout.G);
    image.B = role(layout.B);
    image.A = role(layout.A);
    image.I = role(layout.I);
    image.Z = role(layout.Z);
}

// A tightly packed block of the size; throws std::bad_alloc when the byte count overflows.
Image allocate(ImageDataType type, uint64_t width, uint64_t height, int32_t channels) {
    const uint64_t element = elementSize(type);
    uint64_t bytes = width;
    for (uint64_t factor : {height, static_cast<uint64_t>(channels), element}) {
        if (factor != 0 && bytes > std::numeric_limits<uint64_t>::max() / factor) {
            throw std::bad_alloc();
        }
        bytes *= factor;
    }
    Image image;
    image.dataType = type;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.stride = width * static_cast<uint64_t>(channels) * element;
    image.buffer = ImageBuffer(bytes);
    image.data = image.buffer.data();
    return image;
}

PyObject* imageNew(PyTypeObject* subtype, PyObject* args, PyObject*) {
    PyObject* object = pyCreateFilled<PyImage>(subtype, [](PyImage&) {});
    if (object == nullptr || PyTuple_GET_SIZE(args) == 0) {
        return object;
    }
    long long width = 0;
    long long height = 0;
    const char* channels = nullptr;
    const char* datatype = "U8";
    if (!pyParseArguments(args, nullptr, "LLs|s", {"width", "height", "channels", "datatype"},
                          &width, &height, &channels, &datatype)) {
        Py_DECREF(object);
        return nullptr;
    }
    const ImageDataType type = dataTypeOf(datatype);
    const ChannelLayout layout = layoutOf(channels);
    if (layout.count == 0 || type == ImageDataType::None || width < 0 || height < 0) {
        Py_DECREF(object);
        PyErr_SetString(PyExc_ValueError, layout.count == 0 ? "channels must not be empty"
                                          : type == ImageDataType::None
                                              ? "unsupported data type"
                                              : "image size must not be negative");
        return nullptr;
    }
    try {
        Image& image = of(object);
        image = allocate(type, static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                         layout.count);
        setRoles(image, layout);
    } catch (...) {
        Py_DECREF(object);
        pySetErrorFromCurrentException();
        return nullptr;
    }
    return object;
}

PyObject* getWidth(PyObject* self, void*) {
    return pyFromInt(static_cast<uint64_t>(of(self).width));
}
PyObject* getHeight(PyObject* self, void*) {
    return pyFromInt(static_cast<uint64_t>(of(self).height));
}
PyObject* getCn(PyObject* self, void*) {
    return pyFromInt(of(self).channels);
}
PyObject* getChannels(PyObject* self, void*) {
    return pyFromString(channelsOf(of(self)));
}
PyObject* getDataType(PyObject* self, void*) {
    return pyFromString(imageDataTypeName(of(self).dataType));
}

// --- Pixels ---

// The pixel (x, y) of a key tuple; never narrowed: an index beyond the image is refused.
bool pixelOf(const Image& image, PyObject* key, size_t& x, size_t& y) {
    if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2) {
        PyErr_SetString(PyExc_TypeError, "tuple must contain 2 indices");
        return false;
    }
    long long v[2];
    for (int i = 0; i < 2; ++i) {
        PyObject* item = PyTuple_GET_ITEM(key, i);
        v[i] = PyLong_Check(item) ? PyLong_AsLongLong(item) : -1;
        PyErr_Clear();
    }
    if (v[0] < 0 || v[1] < 0 || static_cast<unsigned long long>(v[0]) >= image.width ||
        static_cast<unsigned long long>(v[1]) >= image.height) {
        PyErr_SetString(PyExc_IndexError, "out of range index");
        return false;
    }
    x = static_cast<size_t>(v[0]);
    y = static_cast<size_t>(v[1]);
    return true;
}

template <class T>
T* elementAt(const Image& image, size_t x, size_t y) {
    auto* row = static_cast<unsigned char*>(image.data) + y * image.stride;
    return reinterpret_cast<T*>(row) + x * static_cast<size_t>(image.channels);
}

template <class T>
PyObject* pixelTuple(const Image& image, size_t x, size_t y) {
    const T* p = elementAt<T>(image, x, y);
    PyObject* tuple = PyTuple_New(image.channels);
    for (int32_t c = 0; tuple != nullptr && c < image.channels; ++c) {
        PyObject* v = std::is_floating_point_v<T> ? PyFloat_FromDouble(double(p[c]))
                                                  : PyLong_FromUnsignedLongLong(p[c]);
        if (v == nullptr) {
            Py_CLEAR(tuple);
            break;
        }
        PyTuple_SET_ITEM(tuple, c, v);
    }
    return tuple;
}

PyObject* subscript(PyObject* self, PyObject* key) {
    const Image& image = of(self);
    size_t x = 0;
    size_t y = 0;
    if (image.empty() || !pixelOf(image, key, x, y)) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_IndexError, "out of range index");
        }
        return nullptr;
    }
    switch (image.dataType) {
        case ImageDataType::U8:
            return pixelTuple<uint8_t>(image, x, y);
        case ImageDataType::U16:
            return pixelTuple<uint16_t>(image, x, y);
        case ImageDataType::U32:
            return pixelTuple<uint32_t>(image, x, y);
        case ImageDataType::F32:
            return pixelTuple<float>(image, x, y);
        case ImageDataType::F64:
            return pixelTuple<double>(image, x, y);
        default:
            Py_RETURN_NONE;
    }
}

template <class T, class Converter>
int storePixel(const Image& image, size_t x, size_t y, PyObject* value, Converter&& convert) {
    std::vector<T> values;
    if (!convert(value, values)) {
        // Out of range values keep their OverflowError: a pixel never takes their low bits.
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "expected tuple of numbers");
        }
        return -1;
    }
    if (values.size() != static_cast<size_t>(image.channels)) {
        PyErr_SetString(PyExc_TypeError, "expected tuple of numbers");
        return -1;
    }
    std::copy(values.begin(), values.end(), elementAt<T>(image, x, y));
    return 0;
}

int assignSubscript(PyObject* self, PyObject* key, PyObject* value) {
    const Image& image = of(self);
    size_t x = 0;
    size_t y = 0;
    if (image.empty() || !pixelOf(image, key, x, y)) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_IndexError, "out of range index");
        }
        return -1;
    }
    if (value == nullptr || PyUnicode_Check(value) || PyBytes_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "expected tuple of numbers");
        return -1;
    }
    switch (image.dataType) {
        case ImageDataType::U8:
            return storePixel<uint8_t>(image, x, y, value, pyToUInt8Vector);
        case ImageDataType::U16:
            return storePixel<uint16_t>(image, x, y, value, pyToUInt16Vector);
        case ImageDataType::U32:
            return storePixel<uint32_t>(image, x, y, value, pyToUInt32Vector);
        case ImageDataType::F32:
            return storePixel<float>(image, x, y, value, pyToFloatVector);
        case ImageDataType::F64:
            return storePixel<double>(image, x, y, value, pyToDoubleVector);
        default:
            PyErr_SetString(PyExc_TypeError, "expected tuple of numbers");
            return -1;
    }
}

Py_ssize_t length(PyObject* self) {
    return static_cast<Py_ssize_t>(of(self).width * of(self).height);
}

// --- Arithmetic ---

// A constant image shaped as `like` from a number or a sequence of channel-count numbers; empty
// when the value does not fit.
Image constantLike(const Image& like, PyObject* value) {
    std::vector<double> values;
    double single = 0;
    if (PyFloat_Check(value) || PyLong_Check(value)) {
        if (!pyToDouble(value, single)) {
            return Image();
        }
        values.assign(static_cast<size_t>(like.channels), single);
    } else if (!pyToDoubleVector(value, values) ||
               values.size() != static_cast<size_t>(like.channels)) {
        return Image();
    }
    if (like.empty()) {
        return Image();
    }
    Image image = allocate(like.dataType, like.width, like.height, like.channels);
    const auto fill = [&](auto* p, double lo, double hi) -> bool {
        using T = std::remove_pointer_t<decltype(p)>;
        for (double v : values) {
            if (!(v >= lo && v <= hi)) {
                return false;  // beyond the element type: no constant image
            }
        }
        for (size_t y = 0; y < image.height; ++y) {
            for (size_t x = 0; x < image.width; ++x) {
                T* px = elementAt<T>(image, x, y);
                for (int32_t c = 0; c < image.channels; ++c) {
                    px[c] = static_cast<T>(values[static_cast<size_t>(c)]);
                }
            }
        }
        return true;
    };
    bool ok = false;
    switch (like.dataType) {
        case ImageDataType::U8:
            ok = fill(static_cast<uint8_t*>(nullptr), 0, 255);
            break;
        case ImageDataType::U16:
            ok = fill(static_cast<uint16_t*>(nullptr), 0, 65535);
            break;
        case ImageDataType::U32:
            ok = fill(static_cast<uint32_t*>(nullptr), 0, 4294967295.0);
            break;
        case ImageDataType::F32:
            ok = fill(static_cast<float*>(nullptr), -std::numeric_limits<float>::max(),
                      std::numeric_limits<float>::max());
            break;
        case ImageDataType::F64:
            ok = fill(static_cast<double*>(nullptr), -std::numeric_limits<double>::max(),
                      std::numeric_limits<double>::max());
            break;
        default:
            break;
    }
    return ok ? image : Image();
}

PyObject* arithmetic(PyObject* a, PyObject* b, bool add) {
    return pyGuard([&]() -> PyObject* {
        const PyImage* left = PyImage::cast(a);
        const PyImage* right = PyImage::cast(b);
        Image x = left != nullptr ? left->image : Image();
        Image y = right != nullptr ? right->image : Image();
        if (left == nullptr && right != nullptr) {
            x = constantLike(y, a);
        } else if (right == nullptr && left != nullptr) {
            y = constantLike(x, b);
        }
        PyErr_Clear();
        if (x.empty() || y.empty()) {
            PyErr_SetString(PyExc_NotImplementedError, "not implemented");
            return nullptr;
        }
        if (x.width != y.width || x.height != y.height) {
            PyErr_SetString(PyExc_AttributeError, "image size mismatch");
            return nullptr;
        }
        if (x.channels != y.channels) {
            PyErr_SetString(PyExc_AttributeError, "image channel count mismatch");
            return nullptr;
        }
        if (x.dataType != y.dataType) {
            PyErr_SetString(PyExc_AttributeError, "image data type mismatch");
            return nullptr;
        }
        Image result = add ? addImages(x, y) : subtractImages(x, y);
        if (result.empty()) {
            Py_RETURN_NONE;
        }
        setRoles(result, ChannelLayout());
        return PyImage::create(result);
    });
}
PyObject* add(PyObject* a, PyObject* b) {
    return arithmetic(a, b, true);
}
PyObject* subtract(PyObject* a, PyObject* b) {
    return arithmetic(a, b, false);
}

// --- Methods ---

PyObject* resultOrNone(const Image& image) {
    if (image.empty()) {
        Py_RETURN_NONE;
    }
    return PyImage::create(image);
}

Image copyOf(const Image& source) {
    if (source.empty()) {
        return Image();
    }
    Image copy = allocate(source.dataType, source.width, source.height, source.channels);
    for (size_t y = 0; y < source.height; ++y) {
        std::memcpy(static_cast<unsigned char*>(copy.data) + y * copy.stride,
                    static_cast<const unsigned char*>(source.data) + y * source.stride,
                    copy.stride);
    }
    return copy;
}

PyObject* imageCopy(PyObject* self, PyObject*) {
    return pyGuard([&] { return resultOrNone(copyOf(of(self))); });
}

PyObject* imageResize(PyObject* self, PyObject* args, PyObject* keywords) {
    long long width = 0;
    long long height = 0;
    if (!pyParseArguments(args, keywords, "LL:resize", {"width", "height"}, &width, &height)) {
        return nullptr;
    }
    if (width < 0 || height < 0) {
        PyErr_SetString(PyExc_ValueError, "image size must not be negative");
        return nullptr;
    }
    return pyGuard([&] {
        return resultOrNone(
            resizeImage(of(self), static_cast<size_t>(width), static_cast<size_t>(height)));
    });
}

PyObject* imageConvert(PyObject* self, PyObject* args, PyObject* keywords) {
    const char* channels = nullptr;
    const char* datatype = nullptr;
    if (!pyParseArguments(args, keywords, "s|s:convert", {"channels", "datatype"}, &channels,
                          &datatype)) {
        return nullptr;
    }
    const ImageDataType type = datatype != nullptr ? dataTypeOf(datatype) : of(self).dataType;
    if (type == ImageDataType::None) {
        Py_RETURN_NONE;
    }
    return pyGuard([&] { return resultOrNone(convertImage(of(self), layoutOf(channels), type)); });
}

PyObject* imageUndistort(PyObject* self, PyObject* args, PyObject* keywords) {
    PyObject* calib = nullptr;
    int center = 1;
    int square = 1;
    if (!pyParseArguments(args, keywords, "|Oii:undistort",
                          {"calib", "center_principal_point", "square_pixels"}, &calib, &center,
                          &square)) {
        return nullptr;
    }
    const Image& image = of(self);
    if (image.channels != 3) {
        PyErr_SetString(PyExc_TypeError, "source image should contain 3 color channels");
        return nullptr;
    }
    const Calibration* c = PyCalibration::cast(calib);
    if (c == nullptr) {
        PyErr_SetString(PyExc_TypeError, "expected Calibration object");
        return nullptr;
    }
    return pyGuard([&]() -> PyObject* {
        Matrix3x3 k = Matrix3x3::identity();
        if (static_cast<uint32_t>(c->type) <= 3) {
            k(0, 0) = c->f + c->b1;
            k(0, 1) = c->b2;
            k(0, 2) = double(c->width) / 2 + c->cx;
            k(1, 1) = c->f;
            k(1, 2) = double(c->height) / 2 + c->cy;
        }
        Matrix3x3 target = Matrix3x3::identity();
        target(0, 2) = center ? double(image.width) / 2 : k(0, 2);
        target(1, 2) = center ? double(image.height) / 2 : k(1, 2);
        if (square) {
            target(0, 0) = target(1, 1) = (k(0, 0) + k(1, 1)) / 2;
        } else {
            target(0, 0) = k(0, 0);
            target(1, 1) = k(1, 1);
            target(0, 1) = k(0, 1);
        }
        Matrix3x3 inverse;
        if (!invert(k, inverse)) {
            Py_RETURN_NONE;  // a calibration without focal length maps nothing
        }
        return resultOrNone(undistortImage(image, target * inverse, *c, image.width, image.height));
    });
}

bool transformOf(PyObject* object, Matrix4x4& m) {
    if (object == nullptr || !pyToMatrix4x4(object, m)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected 4x4 matrix");
        return false;
    }
    return true;
}

PyObject* imageWarp(PyObject* self, PyObject* args, PyObject* keywords) {
    PyObject* calib0 = nullptr;
    PyObject* trans0 = nullptr;
    PyObject* calib1 = nullptr;
    PyObject* trans1 = nullptr;
    if (!pyParseArguments(args, keywords, "|O!O!O!O!:warp",
                          {"calib0", "trans0", "calib1", "trans1"}, PyCalibration::type(), &calib0,
                          PyMatrix::type(), &trans0, PyCalibration::type(), &calib1,
                          PyMatrix::type(), &trans1)) {
        return nullptr;
    }
    if (calib0 == nullptr || calib1 == nullptr) {
        PyErr_SetString(PyExc_TypeError, "expected Calibration object");
        return nullptr;
    }
    Matrix4x4 t0;
    Matrix4x4 t1;
    if (!transformOf(trans0, t0) || !transformOf(trans1, t1)) {
        return nullptr;
    }
    return pyGuard([&] {
        return resultOrNone(warpImage(of(self), t0, t1, *PyCalibration::cast(calib0),
                                      *PyCalibration::cast(calib1)));
    });
}

PyObject* imageSave(PyObject* self, PyObject* args) {
    const char* path = nullptr;
    if (!pyParseArguments(args, nullptr, "s:save", {"path"}, &path)) {
        return nullptr;
    }
    const ImageFormat format = imageFormatFromExtension(path);
    if (format == ImageFormat::None) {
        pyReportFileFailure("save image", path, "no image format has that file name extension");
        return pyFromBool(false);
    }
    // Written under a temporary name and renamed into place: a failed save keeps the old file.
    return pyGuard([&] {
        const bool written = writeImageFile(path, format, of(self), TagMap());
        if (!written) {
            pyReportUnwritable("save image", path, "the image could not be written in that format");
        }
        return pyFromBool(written);
    });
}

PyObject* imageTostring(PyObject* self, PyObject*) {
    const Image& image = of(self);
    if (image.empty() || imageDataTypeName(image.dataType).empty()) {
        Py_RETURN_NONE;
    }
    const size_t row =
        image.width * static_cast<size_t>(image.channels) * elementSize(image.dataType);
    PyObject* bytes =
        PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(row * image.height));
    if (bytes == nullptr) {
        return nullptr;
    }
    char* out = PyBytes_AS_STRING(bytes);
    for (size_t y = 0; y < image.height; ++y) {
        std::memcpy(out + y * row, static_cast<const char*>(image.data) + y * image.stride, row);
    }
    return bytes;
}

PyObject* imageOpen(PyObject*, PyObject* args, PyObject* keywords) {
    const char* path = nullptr;
    int layer = 0;
    const char* datatype = "U8";
    const char* channels = nullptr;
    if (!pyParseArguments(args, keywords, "s|iss:open", {"path", "layer", "datatype", "channels"},
                          &path, &layer, &datatype, &channels)) {
        return nullptr;
    }
    const ChannelLayout layout = channels != nullptr ? layoutOf(channels) : ChannelLayout();
    return pyGuard([&]() -> PyObject* {
        const Image image = pyDecodingImage("open image", path, [&] {
            return readImageFile(path, ImageFormat::None, layout, dataTypeOf(datatype), layer,
                                 TagMap());
        });
        if (image.empty()) {
            pyReportUnreadable("open image", path, pyNotAnImage(path, layer));
            Py_RETURN_NONE;
        }
        return PyImage::create(image);
    });
}

PyObject* imageFromstring(PyObject*, PyObject* args, PyObject* keywords) {
    PyObject* data = nullptr;
    long long width = 0;
    long long height = 0;
    const char* channels = nullptr;
    const char* datatype = "U8";
    if (!pyParseArguments(args, keywords, "OLLs|s:fromstring",
                          {"data", "width", "height", "channels", "datatype"}, &data, &width,
                          &height, &channels, &datatype)) {
        return nullptr;
    }
    const char* bytes = nullptr;
    Py_ssize_t size = 0;
    if (PyUnicode_Check(data)) {
        bytes = PyUnicode_AsUTF8AndSize(data, &size);
    } else if (PyBytes_Check(data)) {
        bytes = PyBytes_AS_STRING(data);
        size = PyBytes_GET_SIZE(data);
    } else {
        PyErr_SetString(PyExc_TypeError, "expected bytes");
        return nullptr;
    }
    if (bytes == nullptr) {
        return nullptr;
    }
    const ImageDataType type = dataTypeOf(datatype);
    const ChannelLayout layout = layoutOf(channels);
    // The expected length, computed without overflow: a product past the buffer never matches.
    unsigned long long expected = type == ImageDataType::None ? 0 : 1;
    for (long long f : {width, height, static_cast<long long>(layout.count),
                        static_cast<long long>(elementSize(type))}) {
        if (f < 0 || (f != 0 && expected > static_cast<unsigned long long>(PY_SSIZE_T_MAX) /
                                               static_cast<unsigned long long>(f))) {
            expected = static_cast<unsigned long long>(PY_SSIZE_T_MAX) + 1;
            break;
        }
        expected *= static_cast<unsigned long long>(f);
    }
    if (expected != static_cast<unsigned long long>(size)) {
        PyErr_SetString(PyExc_ValueError, "wrong buffer size");
        return nullptr;
    }
    if (type == ImageDataType::None) {
        PyErr_SetString(PyExc_ValueError, "unsupported data type");
        return nullptr;
    }
    return pyGuard([&] {
        Image image = allocate(type, static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                               layout.count);
        setRoles(image, layout);
        if (size > 0) {
            std::memcpy(image.data, bytes, static_cast<size_t>(size));
        }
        return PyImage::create(image);
    });
}

PyObject* repr(PyObject* self) {
    const Image& image = of(self);
    return PyUnicode_FromFormat("<Image '%zux%zux%d%s'>", image.width, image.height, image.channels,
                                imageDataTypeName(image.dataType).c_str());
}

PyCFunction withKeywords(PyCFunctionWithKeywords f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyGetSetDef getset[] = {
    {"width", getWidth, nullptr, "Image width.\n\n:type: int", nullptr},
    {"height", getHeight, nullptr, "Image height.\n\n:type: int", nullptr},
    {"cn", getCn, nullptr, "Number of color channels.\n\n:type: int", nullptr},
    {"channels", getChannels, nullptr, "Channel mapping for the image.\n\n:type: string", nullptr},
    {"data_type", getDataType, nullptr, "Data type used to store pixel values.\n\n:type: string",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"copy", imageCopy, METH_NOARGS, "copy()\n\nReturn a copy of the image.\n\n:rtype: Image"},
    {"resize", withKeywords(imageResize), METH_VARARGS | METH_KEYWORDS,
     "resize(width, height)\n\n"
     "Resize image to specified dimensions.\n\n"
     ":arg width: New width in pixels.\n:type width: int\n:arg height: New height in pixels.\n"
     ":type height: int\n:return: The resized image.\n:rtype: :class:`Image`"},
    {"convert", withKeywords(imageConvert), METH_VARARGS | METH_KEYWORDS,
     "convert(channels, datatype=None)\n\n"
     "Convert image to specified data type and channel layout.\n\n"
     ":arg channels: Channel layout, a letter per channel from 'R', 'G', 'B', 'A', 'I' and 'Z'"
     " ('RGB').\n:type channels: string\n"
     ":arg datatype: Data type: 'U8', 'U16', 'U32', 'F32' or 'F64' (the image's when not given).\n"
     ":type datatype: string\n:return: The converted image.\n:rtype: :class:`Image`"},
    {"undistort", withKeywords(imageUndistort), METH_VARARGS | METH_KEYWORDS,
     "undistort(calib, center_principal_point=True, square_pixels=True)\n\n"
     "Undistort image using provided calibration.\n\n"
     ":arg calib: Calibration of the photo.\n:type calib: :class:`Calibration`\n"
     ":arg center_principal_point: Put the principal point in the centre.\n"
     ":type center_principal_point: bool\n:arg square_pixels: Make the pixels square.\n"
     ":type square_pixels: bool\n:return: The undistorted image.\n:rtype: :class:`Image`"},
    {"warp", withKeywords(imageWarp), METH_VARARGS | METH_KEYWORDS,
     "warp(calib0, trans0, calib1, trans1)\n\n"
     "Warp image by rotating virtual viewpoint.\n\n"
     ":arg calib0: Calibration of the image.\n:type calib0: :class:`Calibration`\n"
     ":arg trans0: Camera transform of the image.\n:type trans0: :class:`Matrix`\n"
     ":arg calib1: Calibration of the warped image.\n:type calib1: :class:`Calibration`\n"
     ":arg trans1: Camera transform of the warped image.\n:type trans1: :class:`Matrix`\n"
     ":return: The warped image.\n:rtype: :class:`Image`"},
    {"save", imageSave, METH_VARARGS,
     "save(path)\n\nSave image to the file.\n\n:arg path: Path to the image file.\n"
     ":type path: string\n:rtype: bool"},
    {"tostring", imageTostring, METH_NOARGS,
     "tostring()\n\nConvert image to string representation.\n\n:rtype: string"},
    {"open", withKeywords(imageOpen), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "open(path, layer=0, datatype='U8', channels=None)\n\n"
     "Load image from file.\n\n"
     ":arg path: Path to the image file.\n:type path: string\n"
     ":arg layer: Image of a file with several.\n:type layer: int\n"
     ":arg datatype: Data type: 'U8', 'U16', 'U32', 'F32' or 'F64'.\n:type datatype: string\n"
     ":arg channels: Channel layout (letters from 'R', 'G', 'B', 'A', 'I' and 'Z'; the file's when"
     " not given).\n:type channels: string\n"
     ":return: The image, None when the file cannot be read (the reason is printed).\n"
     ":rtype: :class:`Image`"},
    {"fromstring", withKeywords(imageFromstring), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "fromstring(data, width, height, channels, datatype='U8')\n\n"
     "Create image from byte array.\n\n"
     ":arg data: Pixels, row after row, channels interleaved.\n:type data: bytes\n"
     ":arg width: Width in pixels.\n:type width: int\n:arg height: Height in pixels.\n"
     ":type height: int\n"
     ":arg channels: Channel layout, a letter per channel from 'R', 'G', 'B', 'A', 'I' and 'Z'.\n"
     ":type channels: string\n:arg datatype: Data type: 'U8', 'U16', 'U32', 'F32' or 'F64'.\n"
     ":type datatype: string\n:return: The image.\n:rtype: :class:`Image`"},
    {nullptr, nullptr, 0, nullptr},
};

const char kImageDoc[] = "Image(width, height, channels, datatype='U8')\n\n1 or 3-channel image";

}  // namespace internal::image_slots

PyTypeObject* PyImage::type() {
    using namespace internal::image_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyImage>)},
            {Py_tp_doc, const_cast<char*>(kImageDoc)},
            {Py_tp_new, reinterpret_cast<void*>(&imageNew)},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_getset, getset},
            {Py_tp_methods, methods},
            {Py_mp_length, reinterpret_cast<void*>(&length)},
            {Py_mp_subscript, reinterpret_cast<void*>(&subscript)},
            {Py_mp_ass_subscript, reinterpret_cast<void*>(&assignSubscript)},
            {Py_nb_add, reinterpret_cast<void*>(&add)},
            {Py_nb_subtract, reinterpret_cast<void*>(&subtract)},
            {0, nullptr},
        };
        // Utils' image methods sit below this library and reach Image objects through this.
        registerPyImageBridge(
            [](PyObject* object) -> const Image* {
                const PyImage* holder = PyImage::cast(object);
                return holder != nullptr ? &holder->image : nullptr;
            },
            [](const Image& image) { return PyImage::create(image); });
        return internal::buildOpenType("Orbisculp.Image", slots, true);
    }();
    return type;
}

PyObject* PyImage::create(const Image& image) {
    return internal::pyCreateFilled<PyImage>(type(), [&](PyImage& h) { h.image = image; });
}

PyImage* PyImage::cast(PyObject* object) {
    return pyCastTo<PyImage>(object, type());
}

std::string pyNotAnImage(const std::string& path, int layer) {
    return imageFileFailure(path, layer);
}

Image pyReadImageFile(const std::string& path, int layer, const ChannelLayout& layout) {
    return readImageFile(path, ImageFormat::None, layout, ImageDataType::U8, layer, TagMap());
}

namespace {

// Exhausted memory that names the image it was decoding.
class ImageMemoryExhausted : public std::bad_alloc {
  public:
    explicit ImageMemoryExhausted(std::shared_ptr<const std::string> message)
        : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_->c_str(); }

  private:
    std::shared_ptr<const std::string> message_;  // shared: copying an exception must not throw
};

}  // namespace

void pyThrowImageMemory(const std::string& action, const std::string& path,
                        const std::bad_alloc& cause) {
    std::shared_ptr<const std::string> message;
    try {
        // A plain std::bad_alloc says only its class; the decoder's own kinds say what it needed.
        const bool plain = typeid(cause) == typeid(std::bad_alloc);
        message = std::make_shared<const std::string>(
            "Can't " + action + ": " + path + ": " +
            (plain ? std::string("memory ran out while decoding it") : std::string(cause.what())));
    } catch (const std::bad_alloc&) {
        throw std::bad_alloc();  // no memory even for the message
    }
    throw ImageMemoryExhausted(std::move(message));
}

}  // namespace orb
