// Orbisculp.Image.

#include <string>

#include "image/formats/image_io.h"
#include "scripting/components/image_wrapper.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"

namespace orb {

namespace internal::image_slots {

Image& of(PyObject* self) {
    return pyHolderOf<PyImage>(self)->image;
}

PyObject* imageNew(PyTypeObject* type, PyObject*, PyObject*) {
    return pyCreateFilled<PyImage>(type, [](PyImage&) {});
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
PyObject* getDataType(PyObject* self, void*) {
    return pyGuard([&] { return pyFromString(imageDataTypeName(of(self).dataType)); });
}

PyGetSetDef getset[] = {
    {"width", getWidth, nullptr, "Image width.\n\n:type: int", nullptr},
    {"height", getHeight, nullptr, "Image height.\n\n:type: int", nullptr},
    {"cn", getCn, nullptr, "Number of color channels.\n\n:type: int", nullptr},
    {"data_type", getDataType, nullptr, "Data type used to store pixel values.\n\n:type: string",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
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
            {Py_tp_getset, getset},
            {0, nullptr},
        };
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

Image pyReadImageFile(const std::string& path, int layer, const ChannelLayout& layout) {
    return readImageFile(path, ImageFormat::None, layout, ImageDataType::U8, layer, TagMap());
}

}  // namespace orb
