// Orbisculp.Camera and Orbisculp.CameraReference.

#include <string>

#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/image_wrapper.h"
#include "scripting/components/internal/entity_slots.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/components/photo_wrappers.h"
#include "scripting/module/arguments.h"
#include "scripting/module/converters.h"
#include "scripting/module/file_problems.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/meta_data.h"
#include "scripting/types/vector.h"

namespace orb {

namespace internal::camera_slots {

using Slots = EntitySlots<PyCamera, &PyCamera::camera>;
// Kept as a named array because Slots::repr takes the name as a template argument, and a string
// literal can't be used as one.
constexpr char kCameraName[] = "Camera";

// Gives the camera together with the plane this object stands for. Slots whose result depends on
// the plane start here; those that treat the camera as a whole go through base() and drop the
// plane, so setting `enabled` on the object of plane 2 has the same effect as on plane 0.
PyCamera& of(PyObject* self) {
    return *pyHolderOf<PyCamera>(self);
}
CameraBase& base(PyObject* self) {
    return Slots::base(self);
}

PyObject* getEnabled(PyObject* self, void*) {
    return pyFromBool(base(self).enabled());
}
int setEnabled(PyObject* self, PyObject* value, void*) {
    bool flag = false;
    // The value is converted before the camera is touched, so a bad value leaves it unchanged. The
    // other setters keep this order too.
    if (!pyToFlag(value, flag, "boolean value expected")) {
        return -1;
    }
    return pyGuardSetter([&] {
        base(self).setEnabled(flag);
        return 0;
    });
}

PyObject* getSensor(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        auto sensor = base(self).sensor();
        if (sensor == nullptr) {
            Py_RETURN_NONE;
        }
        // The sensor object is made with 0 as its second argument, whatever plane this camera
        // object stands for.
        return PySensor::create(sensor, 0);
    });
}
int setSensor(PyObject* self, PyObject* value, void*) {
    const PySensor* sensor = PySensor::cast(value);
    // None is refused like any other object that isn't a Sensor, so a script can replace the
    // sensor but not clear it. The group setter below differs here.
    if (sensor == nullptr) {
        PyErr_SetString(PyExc_TypeError, "expected Sensor object");
        return -1;
    }
    return pyGuardSetter([&] {
        base(self).setSensor(sensor->sensor);
        return 0;
    });
}

PyObject* getGroup(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        auto group = base(self).group();
        if (group == nullptr) {
            Py_RETURN_NONE;
        }
        return PyCameraGroup::create(group);
    });
}
int setGroup(PyObject* self, PyObject* value, void*) {
    std::shared_ptr<CameraGroup> group;
    // None leaves `group` empty, and storing the empty pointer takes the camera out of its group.
    if (value != Py_None) {
        const PyCameraGroup* g = PyCameraGroup::cast(value);
        if (g == nullptr) {
            PyErr_SetString(PyExc_TypeError, "expected CameraGroup object");
            return -1;
        }
        group = g->group;
    }
    return pyGuardSetter([&] {
        base(self).setGroup(group);
        return 0;
    });
}

// Finds the same camera in the other frames by its key, as each frame holds its own Camera object.
// The resulting objects keep this object's plane, so asking a plane 2 object gives plane 2 in each
// frame.
PyObject* getFrames(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const PyCamera& holder = of(self);
        auto chunk = holder.camera->base()->chunk();
        // Without a chunk there are no frames to search, and the result is None, not an empty
        // list.
        if (chunk == nullptr) {
            Py_RETURN_NONE;
        }
        std::vector<std::shared_ptr<Camera>> cameras;
        for (const auto& frame : chunk->frames()) {
            // Frames that don't hold the key are skipped, so list positions need not match frame
            // positions: with three frames and the camera missing from the second, the list has
            // two items and item 1 belongs to the third frame.
            if (auto camera = frame->cameraByKey(holder.camera->key)) {
                cameras.push_back(camera);
            }
        }
        return PyCamera::createList(cameras, holder.plane);
    });
}

// Makes one object per plane, all sharing this Camera and differing only in the plane index. The
// index in the list is the plane index, and the plane of `self` plays no part.
PyObject* getPlanes(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const PyCamera& holder = of(self);
        const int count = holder.camera->base()->planeCount();
        PyObject* list = PyList_New(count);
        // The test for null covers a failed PyList_New: the loop is then skipped and null is
        // returned with Python's exception set.
        for (int plane = 0; list != nullptr && plane < count; ++plane) {
            PyObject* item = PyCamera::create(holder.camera, plane);
            if (item == nullptr) {
                // Releases the list with the items stored so far and sets `list` to null, so the
                // return below reports the failure. Slots not yet filled are null, which a list
                // allows when it is destroyed.
                Py_CLEAR(list);
                break;
            }
            // PyList_SET_ITEM takes over the reference to `item`, so it must not be released here.
            PyList_SET_ITEM(list, plane, item);
        }
        return list;
    });
}

PyObject* getTransform(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const PyCamera& holder = of(self);
        const CameraBase& camera = *holder.camera->base();
        // Asked for this object's own plane, so an unaligned camera gives None and not an identity
        // matrix.
        if (!camera.hasTransform(holder.plane)) {
            Py_RETURN_NONE;
        }
        return pyFromMatrix4x4(camera.transform(holder.plane));
    });
}
// Accepts the transform of the plane this object stands for and stores the matching one of the
// master plane. Reading the property back on the same object should then give the assigned matrix,
// since the getter asks for the same plane.
int setTransform(PyObject* self, PyObject* value, void*) {
    const PyCamera& holder = of(self);
    CameraBase& camera = *holder.camera->base();
    // None resets the transform of the whole camera, also when it is assigned through the object
    // of a single plane.
    if (value == Py_None) {
        return pyGuardSetter([&] {
            camera.resetTransform();
            return 0;
        });
    }
    Matrix4x4 m;
    if (!pyToMatrix4x4(value, m)) {
        return -1;
    }
    return pyGuardSetter([&] {
        // A plane's transform includes its rotation against the master plane; what is stored is
        // the master plane's, so the rotation is taken out again.
        const auto sensor = camera.sensor();
        // With no sensor, or no rotation for this plane, the matrix is already the master plane's
        // and is stored as given.
        if (sensor != nullptr && sensor->hasPlaneRotation(holder.plane)) {
            const Matrix3x3 r = sensor->planeRotation(holder.plane);
            // Starting from identity leaves the last row and column at 0, 0, 0, 1, so the inverse
            // is a pure rotation and adds no shift.
            Matrix4x4 inverse = Matrix4x4::identity();
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    // The inverse of a rotation is its transpose, hence the swapped indices. For a
                    // quarter turn about z, r(0, 1) = -1 and r(1, 0) = 1, so inverse(1, 0) = -1
                    // and inverse(0, 1) = 1, a quarter turn back.
                    inverse(i, j) = r(j, i);
                }
            }
            // The inverse must stand on the right: a plane transform is master * r, and (master *
            // r) * inverse gives master again. In this order the last column of `m`, its
            // translation, stays the same; with the factors swapped it would be rotated as well.
            m = m * inverse;
        }
        camera.setTransform(m);
        return 0;
    });
}

PyObject* getOrientation(PyObject* self, void*) {
    return pyFromInt(base(self).orientation());
}
int setOrientation(PyObject* self, PyObject* value, void*) {
    int32_t code = 0;
    if (!pyToInt32Value(value, code, "integer value expected")) {
        return -1;
    }
    return pyGuardSetter([&] {
        base(self).setOrientation(code);
        return 0;
    });
}

PyObject* getCenter(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const PyCamera& holder = of(self);
        const CameraBase& camera = *holder.camera->base();
        // The test is on plane 0, whose transform is the stored one. The centre itself is then
        // computed for this object's plane.
        if (!camera.hasTransform(0)) {
            Py_RETURN_NONE;
        }
        const auto c = camera.center(holder.plane);
        return pyFromVector3(c.x, c.y, c.z);
    });
}

// Each read makes a new object, but it refers to the same Camera and keeps no copy of the record.
// That is why `camera.reference.location = v` reaches the camera even though the temporary object
// is dropped at once. The plane isn't passed on: the reference belongs to the camera as a whole.
PyObject* getReference(PyObject* self, void*) {
    return PyCameraReference::create(of(self).camera);
}

PyObject* getMeta(PyObject* self, void*) {
    return pyGuard([&] { return pyEntityMeta(of(self).camera->base()); });
}

PyObject* getPhoto(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const PyCamera& holder = of(self);
        auto photo = holder.camera->photo(holder.plane);
        if (photo == nullptr) {
            Py_RETURN_NONE;
        }
        PyObject* object = PyPhoto::create(photo);
        // The Photo object is told which camera and plane it came from. When the cast gives no
        // holder, `object` is returned as it is, so a null from create reaches Python with its
        // exception. The mask and thumbnail getters work the same way.
        if (PyPhoto* h = PyPhoto::cast(object)) {
            h->camera = holder.camera;
            h->plane = holder.plane;
        }
        return object;
    });
}
int setPhoto(PyObject* self, PyObject* value, void*) {
    const PyPhoto* photo = PyPhoto::cast(value);
    // The second test refuses a Photo object that holds no photo, so the setter can't store an
    // empty pointer and None can't be used to remove the photo. Masks and thumbnails follow the
    // same rule.
    if (photo == nullptr || photo->photo == nullptr) {
        PyErr_SetString(PyExc_TypeError, "expected Photo object");
        return -1;
    }
    return pyGuardSetter([&] {
        const PyCamera& holder = of(self);
        holder.camera->setPhoto(photo->photo, holder.plane);
        return 0;
    });
}

PyObject* getMask(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const PyCamera& holder = of(self);
        auto mask = holder.camera->mask(holder.plane);
        if (mask == nullptr) {
            Py_RETURN_NONE;
        }
        PyObject* object = PyMask::create(mask);
        if (PyMask* h = PyMask::cast(object)) {
            h->camera = holder.camera;
            h->plane = holder.plane;
        }
        return object;
    });
}
int setMask(PyObject* self, PyObject* value, void*) {
    const PyMask* mask = PyMask::cast(value);
    if (mask == nullptr || mask->mask == nullptr) {
        PyErr_SetString(PyExc_TypeError, "expected Mask object");
        return -1;
    }
    return pyGuardSetter([&] {
        const PyCamera& holder = of(self);
        holder.camera->setMask(mask->mask, holder.plane);
        return 0;
    });
}

// Thumbnails are kept by the frame, under the camera's key and plane, and not by the camera. The
// lookup therefore passes through three steps that may each come up empty: the frame, its
// thumbnail component and the entry itself. A gap in any of them gives None.
PyObject* getThumbnail(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const PyCamera& holder = of(self);
        const auto frame = holder.camera->frame();
        const auto thumbnails = frame != nullptr ? frame->thumbnails() : nullptr;
        const auto thumbnail = thumbnails != nullptr
                                   ? thumbnails->thumbnail(holder.camera->key, holder.plane)
                                   : nullptr;
        if (thumbnail == nullptr) {
            Py_RETURN_NONE;
        }
        PyObject* object = PyThumbnail::create(thumbnail);
        if (PyThumbnail* h = PyThumbnail::cast(object)) {
            h->camera = holder.camera;
            h->plane = holder.plane;
        }
        return object;
    });
}
int setThumbnail(PyObject* self, PyObject* value, void*) {
    const PyThumbnail* thumbnail = PyThumbnail::cast(value);
    if (thumbnail == nullptr || thumbnail->thumbnail == nullptr) {
        PyErr_SetString(PyExc_TypeError, "expected Thumbnail object");
        return -1;
    }
    return pyGuardSetter([&] {
        const PyCamera& holder = of(self);
        const auto frame = holder.camera->frame();
        // With no frame there is nowhere to keep the thumbnail, so this is raised as an error,
        // while the getter answers None in the same case.
        if (frame == nullptr) {
            PyErr_SetString(PyExc_RuntimeError, "camera is not in a frame");
            return -1;
        }
        auto thumbnails = frame->thumbnails();
        if (thumbnails == nullptr) {
            // A frame without previews yet gets its component with the first one.
            frame->setThumbnails(std::make_shared<Thumbnails>());
            // Read again from the frame, so that the entry below goes into the component the frame
            // now holds. `thumbnails` would still be null without this.
            thumbnails = frame->thumbnails();
        }
        thumbnails->setThumbnail(holder.camera->key, holder.plane, thumbnail->thumbnail);
        return 0;
    });
}

// A point of 3 (w = 1) or 4 components.
bool pointOf(PyObject* object, vector4<double>& point) {
    std::vector<double> values;
    if (!pyToDoubleVector(object, values)) {
        return false;
    }
    // Checked before the elements are read below, since values[2] and values[3] exist only for
    // these sizes.
    if (values.size() != 3 && values.size() != 4) {
        PyErr_SetString(PyExc_TypeError, "expected 3 or 4 component vector");
        return false;
    }
    // A fourth component is passed on undivided: (1, 2, 3) becomes (1, 2, 3, 1), while (2, 4, 6,
    // 2) stays as it is although it names the same point.
    point = {values[0], values[1], values[2], values.size() == 4 ? values[3] : 1.0};
    return true;
}

PyObject* cameraOpen(PyObject* self, PyObject* args) {
    const char* path = nullptr;
    int layer = 0;
    // `path` points into the Python string held by `args` and is valid only during this call; keep
    // a copy if it must last longer. `layer` is optional and stays 0 when it isn't given.
    if (!pyParseArguments(args, nullptr, "s|i", {"path", "layer"}, &path, &layer)) {
        return nullptr;
    }
    return pyGuard([&] {
        const PyCamera& holder = of(self);
        // The new photo is set only once it opened: a failed open keeps the old photo and path.
        auto photo = std::make_shared<Photo>();
        if (!photo->open(path, layer)) {
            pyReportUnreadable("open photo", path, pyNotAnImage(path, layer));
            return pyFromBool(false);
        }
        // Only the photo of this object's plane is replaced. For a camera with several planes,
        // each plane's file is opened through its own object from `planes`.
        holder.camera->setPhoto(photo, holder.plane);
        return pyFromBool(true);
    });
}

PyObject* cameraProject(PyObject* self, PyObject* args) {
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O", &object) || !pyRefuseText(object, "point", "a Vector")) {
        return nullptr;
    }
    vector4<double> point;
    if (!pointOf(object, point)) {
        return nullptr;
    }
    return pyGuard([&]() -> PyObject* {
        const PyCamera& holder = of(self);
        vector2<double> pixel;
        // A point that has no projection on this plane gives None and raises nothing, so scripts
        // have to test the result before using it.
        if (!holder.camera->base()->project(point, pixel, holder.plane)) {
            Py_RETURN_NONE;
        }
        return PyVector::fromVector2(pixel.x, pixel.y);
    });
}

PyObject* cameraError(PyObject* self, PyObject* args) {
    PyObject* object = nullptr;
    PyObject* projection = nullptr;
    // The checks run from left to right and stop at the first failure, so the exception a script
    // sees belongs to the first argument found wrong. The name after the colon in the format is
    // what Python shows in its own messages about the argument count.
    if (!PyArg_ParseTuple(args, "OO:error", &object, &projection) ||
        !pyRefuseText(object, "point", "a Vector") ||
        !pyRefuseText(projection, "proj", "a Vector")) {
        return nullptr;
    }
    vector4<double> point;
    double pixel[2];
    if (!pointOf(object, point) || !pyToVector2(projection, pixel)) {
        return nullptr;
    }
    return pyGuard([&] {
        const PyCamera& holder = of(self);
        // Measured on the object's own plane (the plane the projection was taken on).
        const auto e = holder.camera->base()->error(point, {pixel[0], pixel[1]}, holder.plane);
        return PyVector::fromVector2(e.x, e.y);
    });
}

// Hashes by key alone, so separate objects made for one camera land in the same place in a dict or
// set. Objects for its other planes or frames share the hash too; that costs only an extra
// comparison. The slot is needed because Python makes a type unhashable when it defines comparison
// without a hash.
Py_hash_t cameraHash(PyObject* self) {
    return static_cast<Py_hash_t>(of(self).camera->key);
}

// A null in the setter column makes the attribute read-only: Python raises AttributeError on
// assignment. The row of nulls ends the table and must stay last. Python types keep a pointer to
// this table and don't copy it, so it needs static storage.
PyGetSetDef getset[] = {
    {"key", Slots::getKey, nullptr, "Camera identifier.\n\n:type: int", nullptr},
    {"enabled", getEnabled, setEnabled, "Enables/disables the photo.\n\n:type: bool", nullptr},
    {"selected", Slots::getSelected, Slots::setSelected,
     "Selects/deselects the photo.\n\n:type: bool", nullptr},
    {"label", Slots::getLabel, Slots::setLabel, "Camera label.\n\n:type: string", nullptr},
    {"sensor", getSensor, setSensor, "Camera sensor.\n\n:type: :class:`Sensor`", nullptr},
    {"group", getGroup, setGroup, "Camera group.\n\n:type: :class:`CameraGroup`", nullptr},
    {"frames", getFrames, nullptr, "Camera frames.\n\n:type: list of :class:`Camera`", nullptr},
    {"planes", getPlanes, nullptr, "Camera planes.\n\n:type: list of :class:`Camera`", nullptr},
    {"photo", getPhoto, setPhoto, "Camera photo.\n\n:type: :class:`Photo`", nullptr},
    {"mask", getMask, setMask, "Camera mask.\n\n:type: :class:`Mask`", nullptr},
    {"thumbnail", getThumbnail, setThumbnail, "Camera thumbnail.\n\n:type: :class:`Thumbnail`",
     nullptr},
    {"transform", getTransform, setTransform,
     "4x4 matrix describing photo location in the chunk coordinate system.\n\n"
     ":type: :class:`Matrix`",
     nullptr},
    {"orientation", getOrientation, setOrientation,
     "Image orientation (1 - normal, 6 - 90 degree, 3 - 180 degree, 8 - 270 degree).\n\n"
     ":type: int",
     nullptr},
    {"center", getCenter, nullptr,
     "Camera station coordinates for the photo in the chunk coordinate system.\n\n"
     ":type: :class:`Vector`",
     nullptr},
    {"reference", getReference, nullptr,
     "Camera reference data.\n\n:type: :class:`CameraReference`", nullptr},
    {"meta", getMeta, nullptr, "Camera meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// With METH_VARARGS alone the methods take positional arguments only: `open("a.tif", 1)` works,
// and `open("a.tif", layer=1)` raises TypeError before cameraOpen runs.
PyMethodDef methods[] = {
    {"open", cameraOpen, METH_VARARGS,
     "open(path, layer=0)\n\nLoads specified image file.\n\n:arg path: Path to the image file to "
     "be loaded.\n:type path: string\n:arg layer: Optional layer index in case of multipage "
     "files.\n:type layer: int\n:returns: Success of operation.\n:rtype: bool"},
    {"project", cameraProject, METH_VARARGS,
     "project(point)\n\nReturns coordinates of the point projection on the photo.\n\n"
     ":arg point: Coordinates of the point to be projected.\n:type point: :class:`Vector`\n"
     ":returns: 2D point coordinates.\n:rtype: :class:`Vector`"},
    {"error", cameraError, METH_VARARGS,
     "error(point, proj)\n\nReturns projection error.\n\n:arg point: Coordinates of the 3D "
     "point.\n:type point: :class:`Vector`\n:arg proj: Coordinates of the 2D projection.\n"
     ":type proj: :class:`Vector`\n:returns: 2D projection error.\n:rtype: :class:`Vector`"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace internal::camera_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyCamera& h) {
    // Only the camera pointer is handed on; the plane is a plain index and stays as it was.
    return pyFollowAll(h.camera);
}

PyTypeObject* PyCamera::type() {
    using namespace internal::camera_slots;
    // The type is built on the first call and kept for the life of the process. create and cast
    // must see the same type object, or cast would refuse objects that create made.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyCamera>)},
            {Py_tp_doc, const_cast<char*>("Camera instance")},
            {Py_tp_repr, reinterpret_cast<void*>(&Slots::repr<kCameraName>)},
            {Py_tp_hash, reinterpret_cast<void*>(&cameraHash)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&Slots::compare)},
            {Py_tp_getset, getset},
            {Py_tp_methods, methods},
            {0, nullptr},
        };
        return internal::buildFixedType("Orbisculp.Camera", slots, false,
                                        pyLivingSlots<PyCamera>());
    }();
    return type;
}

PyObject* PyCamera::create(const std::shared_ptr<Camera>& camera, int32_t plane) {
    // A null camera becomes None here, so callers may pass on a lookup result without testing it.
    if (camera == nullptr) {
        Py_RETURN_NONE;
    }
    return internal::pyCreateFilled<PyCamera>(type(), [&](PyCamera& h) {
        h.camera = camera;
        h.plane = plane;
        // The lifeline is made from the chunk the camera has at this moment, which may be null for
        // a camera outside a chunk.
        h.lifeline = PyLifeline(camera->base()->chunk());
    });
}

PyObject* PyCamera::createList(const std::vector<std::shared_ptr<Camera>>& cameras, int32_t plane) {
    return internal::pyListOf(cameras, [&](const auto& c) { return create(c, plane); });
}

PyCamera* PyCamera::cast(PyObject* object) {
    return pyCastTo<PyCamera>(object, type());
}

// Takes the camera and drops the plane, so an object from `planes` counts as its whole camera.
// `camera` is written only on success.
bool pyToCamera(PyObject* object, std::shared_ptr<Camera>& camera) {
    const PyCamera* holder = PyCamera::cast(object);
    if (holder == nullptr) {
        PyErr_SetString(PyExc_ValueError, "value is not a Camera object");
        return false;
    }
    camera = holder->camera;
    return true;
}

bool pyToCameraList(PyObject* object, std::vector<std::shared_ptr<Camera>>& cameras) {
    // Cleared first so that no earlier content survives a failure. After a failure the list may
    // still hold the items before the bad one: for [a, b, 5] it returns false with two cameras in
    // it, so callers must go by the return value.
    cameras.clear();
    PyObject* sequence = pySequenceItems(object, "object is not a sequence");
    if (sequence == nullptr) {
        // A TypeError, or a failure with no exception set, is replaced by one fixed message. Other
        // exceptions, such as a MemoryError, are left in place so the real cause isn't hidden.
        if (!PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "object is not a sequence");
        }
        return false;
    }
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence);
    cameras.reserve(static_cast<size_t>(n));
    bool ok = true;
    for (Py_ssize_t i = 0; ok && i < n; ++i) {
        std::shared_ptr<Camera> camera;
        // GET_ITEM lends its reference, so the item isn't released here. The exception from
        // pyToCamera is left set for the caller.
        ok = pyToCamera(PySequence_Fast_GET_ITEM(sequence, i), camera);
        if (ok) {
            cameras.push_back(std::move(camera));
        }
    }
    // The loop ends through `ok` and not by a return, so the sequence is released on success and
    // failure alike.
    Py_DECREF(sequence);
    return ok;
}

// --- CameraReference ---

namespace internal::camera_reference_slots {

CameraBase& base(PyObject* self) {
    return *pyHolderOf<PyCameraReference>(self)->camera->base();
}

// Reads the whole record, lets `edit` change it and stores it back (modified, code 8).
template <class Edit>
int edit(PyObject* self, Edit&& change) {
    return pyGuardSetter([&] {
        CameraBase& camera = base(self);
        // The change is made on a local copy and stored with one call, so fields that belong
        // together, such as a vector and its presence flag, reach the camera at the same time.
        CameraReference reference = camera.reference();
        change(reference);
        camera.setReference(reference);
        return 0;
    });
}

PyObject* getEnabled(PyObject* self, void*) {
    const CameraReference r = base(self).reference();
    // The stored flag counts only when there is a location or rotation to enable; accuracies alone
    // don't count. On an empty record, setting True reads back as False, but the flag is kept and
    // shows as True once a location is assigned.
    return pyFromBool((r.hasLocation || r.hasRotation) && r.enabled);
}
int setEnabled(PyObject* self, PyObject* value, void*) {
    bool flag = false;
    if (!pyToFlag(value, flag, "expected boolean value")) {
        return -1;
    }
    return edit(self, [&](CameraReference& r) { r.enabled = flag; });
}

// The four optional vectors of the record.
struct OptionalVector {
    // Pointers to members let one getter and one setter serve all four attributes: a row of
    // kVectors says which value and which flag to use.
    vector3<double> CameraReference::*value;
    bool CameraReference::*present;
    const char* name;
};
// The order is fixed: the getset table picks rows by index, and setVector recognises the location
// as row 0. Moving rows without changing both would tie an attribute to the wrong field. Python
// holds pointers to the rows, so the array must have static storage.
const OptionalVector kVectors[] = {
    {&CameraReference::location, &CameraReference::hasLocation, "location"},
    {&CameraReference::rotation, &CameraReference::hasRotation, "rotation"},
    {&CameraReference::accuracy, &CameraReference::hasAccuracy, "accuracy"},
    {&CameraReference::accuracy_ypr, &CameraReference::hasAccuracyYpr, "accuracy_ypr"},
};

// `closure` is the pointer stored with the attribute in the getset table, here a row of kVectors.
PyObject* getVector(PyObject* self, void* closure) {
    const OptionalVector& field = *static_cast<const OptionalVector*>(closure);
    const CameraReference r = base(self).reference();
    // The flag decides, not the numbers: a stored (0, 0, 0) with the flag set is returned as a
    // vector, and None means no value was given.
    if (!(r.*field.present)) {
        Py_RETURN_NONE;
    }
    const auto& v = r.*field.value;
    return pyFromVector3(v.x, v.y, v.z);
}
int setVector(PyObject* self, PyObject* value, void* closure) {
    const OptionalVector& field = *static_cast<const OptionalVector*>(closure);
    // Python calls a setter with null for `del reference.location`. This is refused with an
    // exception; None is the way to clear a vector.
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "expected 3 component vector");
        return -1;
    }
    if (value == Py_None) {
        // Only the flag is cleared. The old numbers stay in the record but can't be read through
        // getVector until a new vector is assigned.
        return edit(self, [&](CameraReference& r) { r.*field.present = false; });
    }
    double v[3];
    if (!pyToVector3(value, v)) {
        return -1;
    }
    return edit(self, [&](CameraReference& r) {
        r.*field.value = {v[0], v[1], v[2]};
        r.*field.present = true;
        // The comparison is by address, which works because the closure points into kVectors
        // itself and not at a copy. Assigning (10, 20, 0) thus marks the altitude as known, even
        // though it is 0.
        if (&field == &kVectors[0]) {
            r.hasAltitude = true;  // a location given whole has its altitude
        }
    });
}

// PyGetSetDef wants a plain void pointer, so const is removed here; getVector and setVector put it
// back before use, and the table is never written.
void* closureOf(const OptionalVector& field) {
    return const_cast<OptionalVector*>(&field);
}

// The last column links each vector attribute to its row of kVectors. `enabled` has its own
// functions and needs no closure.
PyGetSetDef getset[] = {
    {"enabled", getEnabled, setEnabled, "Enabled flag.\n\n:type: bool", nullptr},
    {"location", getVector, setVector,
     "Camera coordinates. A GPS position read without an altitude has 0 there and takes no part "
     "in georeferencing until a location is given whole.\n\n:type: :class:`Vector`",
     closureOf(kVectors[0])},
    {"rotation", getVector, setVector, "Camera rotation angles.\n\n:type: :class:`Vector`",
     closureOf(kVectors[1])},
    {"accuracy", getVector, setVector, "Camera location accuracy.\n\n:type: :class:`Vector`",
     closureOf(kVectors[2])},
    {"accuracy_ypr", getVector, setVector, "Camera rotation accuracy.\n\n:type: :class:`Vector`",
     closureOf(kVectors[3])},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace internal::camera_reference_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyCameraReference& h) {
    return pyFollowAll(h.camera);
}

PyTypeObject* PyCameraReference::type() {
    using namespace internal::camera_reference_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyCameraReference>)},
            {Py_tp_doc,
             const_cast<char*>("CameraReference object contains measured camera location data.")},
            {Py_tp_getset, getset},
            {0, nullptr},
        };
        return internal::buildFixedType("Orbisculp.CameraReference", slots, false,
                                        pyLivingSlots<PyCameraReference>());
    }();
    return type;
}

PyObject* PyCameraReference::create(const std::shared_ptr<Camera>& camera) {
    return internal::pyCreateFilled<PyCameraReference>(type(), [&](PyCameraReference& h) {
        h.camera = camera;
        h.lifeline = PyLifeline(camera != nullptr ? camera->base()->chunk() : nullptr);
    });
}

PyCameraReference* PyCameraReference::cast(PyObject* object) {
    return pyCastTo<PyCameraReference>(object, type());
}

}  // namespace orb
