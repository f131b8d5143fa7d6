// Orbisculp.Photo, Orbisculp.Mask and Orbisculp.Thumbnail.

#include <string>

#include "document/components/masks.h"
#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "scripting/components/image_wrapper.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/components/photo_wrappers.h"
#include "scripting/module/arguments.h"
#include "scripting/module/converters.h"
#include "scripting/module/file_problems.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/meta_data.h"

namespace orb {

namespace internal::photo_slots {

// Dereferences without a check, so a holder must always have a photo. photoNew fills one in at
// once, and create() relies on its caller for a non-null one.
Photo& of(PyObject* self) {
    return *pyHolderOf<PyPhoto>(self)->photo;
}

// After an edit of a camera's photo: the camera stores it again, which marks its frame modified.
void edited(PyObject* self) {
    const PyPhoto& h = *pyHolderOf<PyPhoto>(self);
    // A photo made by Photo() or copy() has no camera, and a camera may be gone by now. In both
    // cases lock() gives null and the edit stays in the photo alone.
    if (auto camera = h.camera.lock()) {
        // Stores only if the camera still has this very object at that plane. After p = c.photo
        // and c.photo = Photo(), an edit of p must not push the old photo back into the camera.
        if (camera->photo(h.plane) == h.photo) {
            camera->setPhoto(h.photo, h.plane);
        }
    }
}

// The arguments are ignored, so Photo(1, 2) works as Photo() does. Using the given type, not
// PyPhoto::type(), lets a Python subclass get instances of its own class.
PyObject* photoNew(PyTypeObject* type, PyObject*, PyObject*) {
    return pyCreateFilled<PyPhoto>(type, [](PyPhoto& h) { h.photo = std::make_shared<Photo>(); });
}

PyObject* getPath(PyObject* self, void*) {
    return pyFromString(of(self).path());
}
// The text is converted before anything changes, so a value of the wrong type leaves the path as
// it was. A setter reports failure with -1 and success with 0.
int setPath(PyObject* self, PyObject* value, void*) {
    std::string text;
    if (!pyToText(value, text)) {
        return -1;
    }
    return pyGuardSetter([&] {
        of(self).setPath(text);
        edited(self);
        return 0;
    });
}

PyObject* getLayer(PyObject* self, void*) {
    return pyFromInt(static_cast<int32_t>(of(self).layer));
}
// The number is stored without a range check: -5 is accepted and reads back as -5. Whether the
// file has such a layer matters only when the photo is read.
int setLayer(PyObject* self, PyObject* value, void*) {
    int32_t layer = 0;
    if (!pyToInt32Value(value, layer, "integer value expected")) {
        return -1;
    }
    return pyGuardSetter([&] {
        of(self).layer = layer;
        edited(self);
        return 0;
    });
}

// The meta object gets the camera and plane of this photo, because it outlives this call and a
// later write through it has to find the camera again. If the cast gives no holder, the object is
// returned as it came.
PyObject* getMeta(PyObject* self, void*) {
    return pyGuard([&] {
        const PyPhoto& h = *pyHolderOf<PyPhoto>(self);
        PyObject* object = pyOwnerMeta(h.photo, nullptr);
        if (PyMetaData* holder = PyMetaData::cast(object)) {
            holder->camera = h.camera;  // a write stores the photo again there (edited)
            holder->plane = h.plane;
        }
        return object;
    });
}

// Takes positional arguments only, as null is passed for the keywords and the method table has no
// METH_KEYWORDS. A file that cannot be opened gives False and a report, while wrong arguments
// raise.
PyObject* photoOpen(PyObject* self, PyObject* args) {
    const char* path = nullptr;
    int layer = 0;  // the first image: layer -1 names no image, so a plain open(path) would fail
    if (!pyParseArguments(args, nullptr, "s|i", {"path", "layer"}, &path, &layer)) {
        return nullptr;
    }
    return pyGuard([&] {
        Photo& photo = of(self);
        // A photo that fails to open keeps its path and layer: it may be a camera's photo,
        // which must not end up pointing at a file that cannot be read.
        const std::string oldPath = photo.path();
        const int oldLayer = photo.layer;
        // The camera is told only after a successful open. On failure the old values are put back,
        // so there is nothing new for it to store.
        if (photo.open(path, layer)) {
            edited(self);
            return pyFromBool(true);
        }
        // Both values are restored before the report, so the photo is whole again whatever the
        // report does. The old path was copied as a string, because a reference could change along
        // with the photo.
        photo.setPath(oldPath);
        photo.layer = oldLayer;
        pyReportUnreadable("open photo", path, pyNotAnImage(path, layer));
        return pyFromBool(false);
    });
}

// create() sets no camera, so the copy is detached: editing it marks no frame, even if the
// original belongs to a camera.
PyObject* photoCopy(PyObject* self, PyObject*) {
    return pyGuard([&] { return PyPhoto::create(of(self).copy()); });
}

// Reads the pixels through the photo's path and asks for the colour channels only; alpha() is the
// way to the other one.
PyObject* photoImage(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        const Photo& photo = of(self);
        Image image = pyDecodingImage("read photo", photo.path(), [&] {
            return photo.image(ChannelLayout(ChannelLayout::kRGB));
        });
        // An empty image stands for a failed read. The reason is taken from the photo right after
        // that read, and the script gets None, not an exception.
        if (image.empty()) {
            pyReportFileFailure("read photo", photo.path(), photo.loadFailure());
            Py_RETURN_NONE;
        }
        return PyImage::create(image);
    });
}

// Works like image() with the alpha layout, but an empty result returns None without printing a
// reason.
PyObject* photoAlpha(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        const Photo& photo = of(self);
        Image image = pyDecodingImage("read photo", photo.path(), [&] {
            return photo.image(ChannelLayout(ChannelLayout::kAlpha));
        });
        if (image.empty()) {
            Py_RETURN_NONE;
        }
        // The channel fields give the place of each channel in a pixel, with -1 for an absent one.
        // After this the only channel, at place 0, is labelled I, so a script sees the channels as
        // 'I'. The pixel values do not change, and an image with another channel count goes out as
        // it is.
        if (image.channels == 1) {
            // The alpha goes out as the intensity of a gray image.
            image.R = image.G = image.B = image.A = image.Z = -1;
            image.I = 0;
        }
        return PyImage::create(image);
    });
}

// The size is a box to fit into, and the proportions are kept: a 40 x 30 photo asked for 20 x 20
// is scaled by one half and gives 20 x 15.
PyObject* photoThumbnail(PyObject* self, PyObject* args, PyObject* keywords) {
    int width = 192;
    int height = 192;
    if (!pyParseArguments(args, keywords, "|ii", {"width", "height"}, &width, &height)) {
        return nullptr;
    }
    // Checked while the numbers are still signed. The casts to size_t below would turn -1 into a
    // huge size.
    if (width <= 0 || height <= 0) {
        PyErr_SetString(PyExc_ValueError, "thumbnail size must be positive");
        return nullptr;
    }
    return pyGuard([&]() -> PyObject* {
        const Photo& photo = of(self);
        auto thumbnail = pyDecodingImage("read photo", photo.path(), [&] {
            return photo.thumbnail<Thumbnail>(static_cast<size_t>(width),
                                              static_cast<size_t>(height));
        });
        // A null thumbnail stands for a photo that could not be read, and is handled like the
        // empty image in image().
        if (thumbnail == nullptr) {
            pyReportFileFailure("read photo", photo.path(), photo.loadFailure());
            Py_RETURN_NONE;
        }
        return PyThumbnail::create(thumbnail);
    });
}

// The %s format expects UTF-8 and replaces bytes it cannot decode, so an odd path does not make
// repr() raise.
PyObject* photoRepr(PyObject* self) {
    return PyUnicode_FromFormat("<Photo '%s'>", of(self).path().c_str());
}

// Only meta has no setter: the object cannot be exchanged, but writing through it still reaches
// the photo.
PyGetSetDef getset[] = {
    {"path", getPath, setPath, "Path to the image file.\n\n:type: string", nullptr},
    {"layer", getLayer, setLayer, "Layer index in the image file.\n\n:type: int", nullptr},
    {"meta", getMeta, nullptr, "Frame meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The flags must match the C++ signatures. thumbnail takes a third parameter for the keywords,
// which Python passes only with METH_KEYWORDS, and the cast through void (*)() avoids a compiler
// warning about the differing function type.
PyMethodDef methods[] = {
    {"open", photoOpen, METH_VARARGS,
     "open(path, layer=0)\n\nLoads specified image file.\n\n:arg path: Path to the image file to "
     "be loaded.\n:type path: string\n:arg layer: Optional layer index in case of multipage "
     "files.\n:type layer: int\n:returns: Success of operation.\n:rtype: bool"},
    {"copy", photoCopy, METH_NOARGS,
     "copy()\n\nReturns a copy of the photo.\n\n:returns: Copy of the photo.\n"
     ":rtype: :class:`Photo`"},
    {"image", photoImage, METH_NOARGS,
     "image()\n\nReturns image data: the photo's colours in its own depth, an OpenEXR or LogLuv "
     "photo's light as 16-bit sRGB codes (U16), as a 16-bit TIFF's (Image.open of an "
     "OpenEXR file gives the floats it holds).\n\n:returns: Image data, None when the photo "
     "cannot be read (the reason is printed).\n:rtype: :class:`Image`"},
    {"alpha", photoAlpha, METH_NOARGS,
     "alpha()\n\nReturns alpha channel data.\n\n:returns: Alpha channel data.\n"
     ":rtype: :class:`Image`"},
    {"thumbnail", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(photoThumbnail)),
     METH_VARARGS | METH_KEYWORDS,
     "thumbnail(width=192, height=192)\n\n"
     "Creates new thumbnail with specified dimensions.\n\n"
     ":arg width: Width in pixels.\n:type width: int\n:arg height: Height in pixels.\n"
     ":type height: int\n:return: Thumbnail data.\n:rtype: :class:`Thumbnail`"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace internal::photo_slots

// Save As (lifeline.h): an image of a camera follows the camera and is read from it again; a
// read that fails keeps the image it has.
bool pyFollowHolder(PyPhoto& h) {
    // The camera has to move first, since the photo is then looked up through it. If it cannot
    // follow, the photo is left alone and the caller gets false.
    if (!pyFollow(h.camera)) {
        return false;
    }
    if (const auto camera = h.camera.lock()) {
        if (auto photo = camera->photo(h.plane)) {
            h.photo = std::move(photo);
        }
    }
    return true;
}

// Goes the way of the photo, camera first, but fetching the mask may throw. That counts as
// followed all the same, because by then the camera has moved.
bool pyFollowHolder(PyMask& h) {
    if (!pyFollow(h.camera)) {
        return false;
    }
    try {
        if (const auto camera = h.camera.lock()) {
            if (auto mask = camera->mask(h.plane)) {
                h.mask = std::move(mask);
            }
        }
    } catch (const std::exception&) {
        // the masks of the new file cannot be read: the object keeps the mask it shows
    }
    return true;
}

// A thumbnail is not held by the camera itself. The way leads from the camera to its frame, to the
// frame's thumbnails and then by camera key and plane; a missing link keeps the thumbnail the
// object has.
bool pyFollowHolder(PyThumbnail& h) {
    if (!pyFollow(h.camera)) {
        return false;
    }
    try {
        const auto camera = h.camera.lock();
        const auto frame = camera != nullptr ? camera->frame() : nullptr;
        if (const auto thumbnails = frame != nullptr ? frame->thumbnails() : nullptr) {
            // The camera needs no check of its own here: thumbnails can be non-null only if both
            // the camera and the frame were.
            if (auto thumbnail = thumbnails->thumbnail(camera->key, h.plane)) {
                h.thumbnail = std::move(thumbnail);
            }
        }
    } catch (const std::exception&) {
        // as for a mask
    }
    return true;
}

// Built once on the first call and then shared, so the type checks made by cast() compare against
// the same type object each time.
PyTypeObject* PyPhoto::type() {
    using namespace internal::photo_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyPhoto>)},
            {Py_tp_doc, const_cast<char*>("Photo instance")},
            {Py_tp_new, reinterpret_cast<void*>(&photoNew)},
            {Py_tp_repr, reinterpret_cast<void*>(&photoRepr)},
            {Py_tp_getset, getset},
            {Py_tp_methods, methods},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.Photo", slots, true, pyLivingSlots<PyPhoto>());
    }();
    return type;
}

// Calling the type runs photoNew, whose empty photo is replaced at once. The given pointer is not
// checked and must not be null, as of() dereferences it. Camera and plane stay unset, so edits
// reach no camera until the holder gets them.
PyObject* PyPhoto::create(const std::shared_ptr<Photo>& photo) {
    PyObject* object = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type()));
    if (object != nullptr) {
        pyHolderOf<PyPhoto>(object)->photo = photo;
    }
    return object;
}

PyPhoto* PyPhoto::cast(PyObject* object) {
    return pyCastTo<PyPhoto>(object, type());
}

// --- Mask ---

namespace internal::mask_slots {

// Needs a mask in the holder at all times. An empty Mask, not a null pointer, stands for one
// without pixels.
Mask& of(PyObject* self) {
    return *pyHolderOf<PyMask>(self)->mask;
}

// After new pixels: the camera the mask was read from stores it again (its masks component is
// then modified), also when the mask was a private copy read from an unloaded archive.
void edited(PyObject* self) {
    const PyMask& h = *pyHolderOf<PyMask>(self);
    // Unlike for a photo, there is no test that the camera has this same object. For a private
    // copy the pointers would differ, and such a test would drop the edit.
    if (auto camera = h.camera.lock()) {
        camera->setMask(h.mask, h.plane);
    }
}

// Starts with a mask that has no pixels, for which image() returns None and invert() gives another
// empty mask.
PyObject* maskNew(PyTypeObject* type, PyObject*, PyObject*) {
    return pyCreateFilled<PyMask>(type, [](PyMask& h) { h.mask = std::make_shared<Mask>(); });
}

// The copy has no camera, so new pixels in it do not touch the mask that a camera holds.
PyObject* maskCopy(PyObject* self, PyObject*) {
    return pyGuard([&] { return PyMask::create(of(self).copy()); });
}

PyObject* maskInvert(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        // The original keeps its pixels, as the inversion goes into a new mask: a value of 200
        // becomes 255 - 200 = 55 there. Null has to be replaced before create(), which takes it
        // unchecked.
        auto inverted = of(self).inverted();
        if (inverted == nullptr) {
            inverted = std::make_shared<Mask>();  // a mask without image inverts to itself
        }
        return PyMask::create(inverted);
    });
}

PyObject* maskImage(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        const typed_image<unsigned char> image = of(self).image();
        if (image.empty()) {
            Py_RETURN_NONE;
        }
        return PyImage::create(image);
    });
}

PyObject* maskSetImage(PyObject* self, PyObject* args) {
    PyObject* object = nullptr;
    // The O! format rejects anything but an Image or a subclass of it and sets the TypeError
    // itself. The object it gives is borrowed from args, so it is not released here.
    if (!PyArg_ParseTuple(args, "O!", PyImage::type(), &object)) {
        return nullptr;
    }
    const PyImage* image = PyImage::cast(object);
    // An image without pixels gets the same message as a wrong class, so a mask cannot be emptied
    // through this method.
    if (image == nullptr || image->image.empty()) {
        PyErr_SetString(PyExc_TypeError, "setImage(): expected argument of class Image");
        return nullptr;
    }
    // Mask pixels are unsigned char, so deeper images are refused and not scaled down. The channel
    // count is not tested: an RGB image with 8 bits per channel is accepted.
    if (image->image.dataType != ImageDataType::U8) {
        PyErr_SetString(PyExc_TypeError, "setImage(): 8bpc color depth required");
        return nullptr;
    }
    return pyGuard([&] {
        // New pixels first, then the camera: edited() hands over the mask as it is at that moment.
        of(self).setImage(typed_image<unsigned char>(image->image));
        edited(self);
        return pyFromBool(true);
    });
}

PyObject* maskLoad(PyObject* self, PyObject* args, PyObject* keywords) {
    const char* path = nullptr;
    int layer = 0;
    if (!pyParseArguments(args, keywords, "s|i", {"path", "layer"}, &path, &layer)) {
        return nullptr;
    }
    return pyGuard([&] {
        // The gray layout is asked for at reading, so a colour picture arrives with one channel.
        const Image image = pyDecodingImage("load mask", path, [&] {
            return pyReadImageFile(path, layer, ChannelLayout(ChannelLayout::kGray));
        });
        // Returns before the mask is touched, so a failed load keeps the earlier pixels and does
        // not mark the camera's masks as modified.
        if (image.empty()) {
            pyReportUnreadable("load mask", path, pyNotAnImage(path, layer));
            return pyFromBool(false);
        }
        of(self).setImage(typed_image<unsigned char>(image));
        edited(self);
        return pyFromBool(true);
    });
}

PyMethodDef methods[] = {
    {"copy", maskCopy, METH_NOARGS,
     "copy()\n\nReturns a copy of the mask.\n\n:returns: Copy of the mask.\n"
     ":rtype: :class:`Mask`"},
    {"invert", maskInvert, METH_NOARGS,
     "invert()\n\nCreate inverted copy of the mask.\n\n:returns: Inverted copy of the mask.\n"
     ":rtype: :class:`Mask`"},
    {"image", maskImage, METH_NOARGS,
     "image()\n\nReturns image data.\n\n:returns: Image data, None when the photo cannot be read "
     "(the reason is printed).\n:rtype: :class:`Image`"},
    {"setImage", maskSetImage, METH_VARARGS,
     "setImage(image)\n\n:arg image: Image object with mask data.\n:type image: :class:`Image`"},
    {"load", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(maskLoad)),
     METH_VARARGS | METH_KEYWORDS,
     "load(path, layer=0)\n\nLoads mask from file.\n\n:arg path: Path to the image file to be "
     "loaded.\n:type path: string\n:arg layer: Optional layer index in case of multipage files.\n"
     ":type layer: int"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace internal::mask_slots

// The three types each have their own namespace for their slots, because of, edited and methods
// exist in every one. The using line below picks the set that belongs to Mask.
PyTypeObject* PyMask::type() {
    using namespace internal::mask_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyMask>)},
            {Py_tp_doc, const_cast<char*>("Mask instance")},
            {Py_tp_new, reinterpret_cast<void*>(&maskNew)},
            {Py_tp_methods, methods},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.Mask", slots, true, pyLivingSlots<PyMask>());
    }();
    return type;
}

// Follows the same rules as PyPhoto::create: the mask must not be null, and the new object belongs
// to no camera yet.
PyObject* PyMask::create(const std::shared_ptr<Mask>& mask) {
    PyObject* object = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type()));
    if (object != nullptr) {
        pyHolderOf<PyMask>(object)->mask = mask;
    }
    return object;
}

PyMask* PyMask::cast(PyObject* object) {
    return pyCastTo<PyMask>(object, type());
}

// --- Thumbnail ---

namespace internal::thumbnail_slots {

// Valid only while the holder has a thumbnail, which thumbnailNew sees to from the start.
Thumbnail& of(PyObject* self) {
    return *pyHolderOf<PyThumbnail>(self)->thumbnail;
}

// After new pixels: stored again for the camera plane it was read from (thumbnails modified).
void edited(PyObject* self) {
    const PyThumbnail& h = *pyHolderOf<PyThumbnail>(self);
    const auto camera = h.camera.lock();
    const auto frame = camera != nullptr ? camera->frame() : nullptr;
    // With no camera, frame or thumbnails component the edit stays in this object and nothing is
    // reported.
    if (auto thumbnails = frame != nullptr ? frame->thumbnails() : nullptr) {
        // Stored without comparing objects, as for a mask, so this thumbnail replaces whatever is
        // there for that camera key and plane.
        thumbnails->setThumbnail(camera->key, h.plane, h.thumbnail);
    }
}

PyObject* thumbnailNew(PyTypeObject* type, PyObject*, PyObject*) {
    return pyCreateFilled<PyThumbnail>(
        type, [](PyThumbnail& h) { h.thumbnail = std::make_shared<Thumbnail>(); });
}

// The copy is detached from the camera, like the copies of a photo and a mask.
PyObject* thumbnailCopy(PyObject* self, PyObject*) {
    return pyGuard([&] { return PyThumbnail::create(of(self).copy()); });
}

PyObject* thumbnailImage(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        // The colours are asked for as RGB, so the alpha that load() may have read does not show
        // in this image.
        const typed_image<unsigned char> image =
            of(self).image(ChannelLayout(ChannelLayout::kRGB), nullptr, nullptr, 1.0);
        if (image.empty()) {
            Py_RETURN_NONE;
        }
        return PyImage::create(image);
    });
}

PyObject* thumbnailSetImage(PyObject* self, PyObject* args) {
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O!", PyImage::type(), &object)) {
        return nullptr;
    }
    const PyImage* image = PyImage::cast(object);
    if (image == nullptr) {
        PyErr_SetString(PyExc_TypeError, "setImage(): expected argument of class Image");
        return nullptr;
    }
    // Tested apart from the class, so that an Image() without pixels gets a message of its own.
    // The depth is not tested here, unlike for a mask.
    if (image->image.empty()) {
        PyErr_SetString(PyExc_TypeError, "setImage(): null image");
        return nullptr;
    }
    return pyGuard([&] {
        of(self).setImage(image->image);
        edited(self);
        return pyFromBool(true);
    });
}

PyObject* thumbnailLoad(PyObject* self, PyObject* args, PyObject* keywords) {
    const char* path = nullptr;
    int layer = 0;
    if (!pyParseArguments(args, keywords, "s|i", {"path", "layer"}, &path, &layer)) {
        return nullptr;
    }
    return pyGuard([&] {
        // Reads with an alpha channel, where a mask is read as gray.
        const Image image = pyDecodingImage("load thumbnail", path, [&] {
            return pyReadImageFile(path, layer, ChannelLayout(ChannelLayout::kRGBA));
        });
        // As in a mask's load(), the old pixels stay and the script gets False.
        if (image.empty()) {
            pyReportUnreadable("load thumbnail", path, pyNotAnImage(path, layer));
            return pyFromBool(false);
        }
        of(self).setImage(image);
        edited(self);
        return pyFromBool(true);
    });
}

// copy and image take no arguments, setImage takes them by position only, and load also by
// keyword, which is why only load needs the cast.
PyMethodDef methods[] = {
    {"copy", thumbnailCopy, METH_NOARGS,
     "copy()\n\nReturns a copy of thumbnail.\n\n:returns: Copy of thumbnail.\n"
     ":rtype: :class:`Thumbnail`"},
    {"image", thumbnailImage, METH_NOARGS,
     "image()\n\nReturns image data.\n\n:returns: Image data, None when the photo cannot be read "
     "(the reason is printed).\n:rtype: :class:`Image`"},
    {"setImage", thumbnailSetImage, METH_VARARGS,
     "setImage(image)\n\n:arg image: Image object with thumbnail data.\n"
     ":type image: :class:`Image`"},
    {"load", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(thumbnailLoad)),
     METH_VARARGS | METH_KEYWORDS,
     "load(path, layer=0)\n\nLoads thumbnail from file.\n\n:arg path: Path to the image file to "
     "be loaded.\n:type path: string\n:arg layer: Optional layer index in case of multipage "
     "files.\n:type layer: int"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace internal::thumbnail_slots

// Has the same shape as the Mask type, with the functions of thumbnail_slots. Neither of the two
// sets a repr slot here, as Photo does.
PyTypeObject* PyThumbnail::type() {
    using namespace internal::thumbnail_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyThumbnail>)},
            {Py_tp_doc, const_cast<char*>("Thumbnail instance")},
            {Py_tp_new, reinterpret_cast<void*>(&thumbnailNew)},
            {Py_tp_methods, methods},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.Thumbnail", slots, true,
                                       pyLivingSlots<PyThumbnail>());
    }();
    return type;
}

// The pointer must not be null. A caller that wants edits to reach a frame has to set camera and
// plane on the holder afterwards.
PyObject* PyThumbnail::create(const std::shared_ptr<Thumbnail>& thumbnail) {
    PyObject* object = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type()));
    if (object != nullptr) {
        pyHolderOf<PyThumbnail>(object)->thumbnail = thumbnail;
    }
    return object;
}

PyThumbnail* PyThumbnail::cast(PyObject* object) {
    return pyCastTo<PyThumbnail>(object, type());
}

}  // namespace orb
