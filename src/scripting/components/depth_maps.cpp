// Orbisculp.DepthMaps and Orbisculp.DepthMap.

#include <string>
#include <vector>

#include "document/components/depth_maps.h"
#include "document/model/camera.h"
#include "document/model/frame.h"
#include "scripting/components/calibration_wrapper.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/image_wrapper.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"

namespace orb {

namespace internal::depth_map_slots {

PyDepthMap& holder(PyObject* self) {
    return *pyHolderOf<PyDepthMap>(self);
}

// Ignores the constructor arguments and starts with an empty DepthMap instead of a null pointer,
// because the getters and methods dereference depthMap without a check. Owner and key stay unset,
// so edits to such an object remain its own.
PyObject* depthMapNew(PyTypeObject* type, PyObject*, PyObject*) {
    return pyCreateFilled<PyDepthMap>(
        type, [](PyDepthMap& h) { h.depthMap = std::make_shared<DepthMap>(); });
}

// After an edit: the block that holds this very depth map stores it again, which marks the
// block modified, so the next save writes the change.
void edited(const PyDepthMap& h) {
    // Set before the owner is looked up, so that a depth map outside any set is flagged too.
    h.depthMap->modified = true;
    // The owner is held weakly. Nothing comes back when the set is gone or when the object never
    // belonged to one, as with DepthMap() or the result of copy().
    const auto owner = h.owner.lock();
    if (owner == nullptr) {
        return;
    }
    for (const auto& block : owner->blocks()) {
        // Compares the pointers, not the contents. If the set holds another depth map under this
        // key by now, no block matches and the newer one is not overwritten by an edit to the old.
        if (block->depthMapHandle(h.key) == h.depthMap) {
            block->setDepthMap(h.key, h.depthMap);
            return;
        }
    }
}

// The script gets a calibration of its own: changing its fields does not touch the depth map until
// the object is assigned back through the setter below.
PyObject* getCalibration(PyObject* self, void*) {
    return PyCalibration::create(holder(self).depthMap->calibration);
}
int setCalibration(PyObject* self, PyObject* value, void*) {
    const Calibration* c = PyCalibration::cast(value);
    if (c == nullptr) {
        PyErr_SetString(PyExc_TypeError, "expected Calibration object");
        return -1;
    }
    return pyGuardSetter([&] {
        // Copies the value, so later changes to the script's Calibration object do not leak in.
        // The edit comes first and edited() second, since the latter stores the depth map in its
        // block again.
        holder(self).depthMap->calibration = *c;
        edited(holder(self));
        return 0;
    });
}

// The new object gets neither owner nor key, so edits to the copy do not reach the set that the
// source came from.
PyObject* depthMapCopy(PyObject* self, PyObject*) {
    return pyGuard([&] { return PyDepthMap::create(holder(self).depthMap->copy()); });
}

PyObject* depthMapImage(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        const typed_image<float> image = holder(self).depthMap->image();
        // A depth map without data reads as None, so scripts can test for it without examining an
        // image of zero size.
        if (image.empty()) {
            Py_RETURN_NONE;
        }
        return PyImage::create(Image(image));
    });
}

PyObject* depthMapSetImage(PyObject* self, PyObject* args) {
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:setImage", &object)) {
        return nullptr;
    }
    const PyImage* image = PyImage::cast(object);
    if (image == nullptr) {
        PyErr_SetString(PyExc_TypeError, "setDepth(): expected argument of class Image");
        return nullptr;
    }
    // The type is checked before the conversion to typed_image<float> below. Images of other types
    // are refused with TypeError and not converted, so an 8-bit image cannot pass for depth
    // values.
    if (image->image.dataType != ImageDataType::F32) {
        PyErr_SetString(PyExc_TypeError, "setDepth(): 32 floating point image required");
        return nullptr;
    }
    return pyGuard([&] {
        // Replaces the data first and then reports the edit; if setImage throws, edited() is not
        // reached and the guard handles the exception.
        holder(self).depthMap->setImage(typed_image<float>(image->image));
        edited(holder(self));
        return pyFromBool(true);
    });
}

// Python reads this table up to the entry with a null name, so new attributes go before the last
// row. The same holds for the method table below.
PyGetSetDef getset[] = {
    {"calibration", getCalibration, setCalibration,
     "Depth map calibration.\n\n:type: :class:`Calibration`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"copy", depthMapCopy, METH_NOARGS,
     "copy()\n\nReturns a copy of the depth map.\n\n:rtype: :class:`DepthMap`"},
    {"image", depthMapImage, METH_NOARGS,
     "image()\n\nReturns image data.\n\n:rtype: :class:`Image`"},
    {"setImage", depthMapSetImage, METH_VARARGS,
     "setImage(image)\n\n:arg image: Image object with depth map data.\n"
     ":type image: :class:`Image`"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace internal::depth_map_slots

// Save As (lifeline.h): a depth map of a set follows the set and is found in it again by its
// key; one that cannot be read keeps the depth map it has.
bool pyFollowHolder(PyDepthMap& h) {
    if (!pyFollow(h.owner)) {
        return false;
    }
    try {
        // A depth map with no living owner skips the search and still counts as followed.
        if (const auto owner = h.owner.lock()) {
            for (const auto& block : owner->blocks()) {
                // A null handle means that this block has nothing under the key, so the search
                // goes on to the next block and stops at the first hit. Without any hit the holder
                // keeps its present depth map.
                if (auto depthMap = block->depthMapHandle(h.key)) {
                    h.depthMap = std::move(depthMap);
                    break;
                }
            }
        }
    } catch (const std::exception&) {
        // keeps the depth map it has
    }
    return true;
}

PyTypeObject* PyDepthMap::type() {
    using namespace internal::depth_map_slots;
    // The static local builds the type on the first call and returns that same type afterwards.
    // create() and cast() both go through type(), so they agree on one type object.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyDepthMap>)},
            {Py_tp_doc, const_cast<char*>("Depth map data.")},
            {Py_tp_new, reinterpret_cast<void*>(&depthMapNew)},
            {Py_tp_getset, getset},
            {Py_tp_methods, methods},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.DepthMap", slots, true,
                                       pyLivingSlots<PyDepthMap>());
    }();
    return type;
}

// Leaves owner and key unset; depthMapOf fills them in for depth maps that belong to a set.
PyObject* PyDepthMap::create(const std::shared_ptr<DepthMap>& depthMap) {
    return internal::pyCreateFilled<PyDepthMap>(type(),
                                                [&](PyDepthMap& h) { h.depthMap = depthMap; });
}

PyDepthMap* PyDepthMap::cast(PyObject* object) {
    return pyCastTo<PyDepthMap>(object, type());
}

// --- DepthMaps ---

namespace internal::depth_maps_slots {

const std::shared_ptr<DepthMaps>& maps(PyObject* self) {
    return pyHolderOf<PyDepthMaps>(self)->depthMaps;
}

// A DepthMap object that knows its set and key (so its edits reach the set).
PyObject* depthMapOf(PyObject* self, const Camera& camera) {
    auto depthMap = maps(self)->depthMapOfCamera(camera);
    PyObject* object = pyPassLifeline(self, PyDepthMap::create(depthMap));
    if (PyDepthMap* h = PyDepthMap::cast(object)) {
        // edited() needs both values to find the block to mark, and pyFollowHolder needs them to
        // find the depth map again. Without them, edits made through d[camera] would not be stored
        // in the set's block.
        h->owner = maps(self);
        h->key = camera.key;
    }
    return object;
}

// The frame's cameras with a depth map, in key order; false (RuntimeError) when the set is in
// no live frame.
bool camerasOf(PyObject* self, std::vector<std::shared_ptr<Camera>>& cameras) {
    // The Python error is set here, so callers just return nullptr. Since keys, values and items
    // all take their cameras from this function, their results line up position by position while
    // the set is unchanged.
    const auto frame = maps(self)->frame();
    if (frame == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "depth maps are not in a frame");
        return false;
    }
    cameras = frame->camerasByKeys(maps(self)->items());
    return true;
}

PyObject* keys(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        std::vector<std::shared_ptr<Camera>> cameras;
        if (!camerasOf(self, cameras)) {
            return nullptr;
        }
        return PyCamera::createList(cameras, 0);
    });
}

PyObject* values(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        std::vector<std::shared_ptr<Camera>> cameras;
        if (!camerasOf(self, cameras)) {
            return nullptr;
        }
        return pyListOf(cameras, [&](const auto& c) { return depthMapOf(self, *c); });
    });
}

// Has no guard of its own; items and repr call it inside theirs, and any new caller must do so as
// well.
PyObject* itemsOf(PyObject* self) {
    std::vector<std::shared_ptr<Camera>> cameras;
    if (!camerasOf(self, cameras)) {
        return nullptr;
    }
    return pyListOf(cameras, [&](const auto& c) -> PyObject* {
        PyObject* k = PyCamera::create(c, 0);
        PyObject* v = k != nullptr ? depthMapOf(self, *c) : nullptr;
        // PyTuple_Pack takes its own references to k and v, so the ones created here are released
        // whether or not the tuple was made. If the camera wrapper fails, v and pair stay null,
        // Py_XDECREF accepts the nulls and the error travels up through the returned null.
        PyObject* pair = v != nullptr ? PyTuple_Pack(2, k, v) : nullptr;
        Py_XDECREF(k);
        Py_XDECREF(v);
        return pair;
    });
}

PyObject* items(PyObject* self, PyObject*) {
    return pyGuard([&] { return itemsOf(self); });
}

// An object that is not a camera is simply not contained, so "5 in d" is False, whereas d[5]
// raises TypeError in subscript.
int contains(PyObject* self, PyObject* key) {
    const PyCamera* camera = PyCamera::cast(key);
    if (camera == nullptr) {
        return 0;
    }
    try {
        return maps(self)->containsCamera(*camera->camera) ? 1 : 0;
    } catch (...) {
        // A C++ exception must not pass into the interpreter. This slot reports failure as -1 with
        // a Python error set, distinct from the answers 0 and 1.
        pySetErrorFromCurrentException();
        return -1;
    }
}

PyObject* subscript(PyObject* self, PyObject* key) {
    const PyCamera* camera = PyCamera::cast(key);
    if (camera == nullptr) {
        PyErr_SetString(PyExc_TypeError, "invalid item type");
        return nullptr;
    }
    return pyGuard([&]() -> PyObject* {
        if (!maps(self)->containsCamera(*camera->camera)) {
            // The KeyError carries the camera object itself, so its message is the camera's repr.
            PyErr_SetObject(PyExc_KeyError, key);
            return nullptr;
        }
        return depthMapOf(self, *camera->camera);
    });
}

// Python calls this one slot for both d[c] = v and del d[c], with a null value for the deletion.
// The key is checked first: an unknown camera, or a key that is no camera, gives KeyError in both
// cases. With a known camera, a value gives TypeError and a null value removes the depth map.
int assign(PyObject* self, PyObject* key, PyObject* value) {
    const PyCamera* camera = PyCamera::cast(key);
    return pyGuardSetter([&] {
        if (camera == nullptr || !maps(self)->containsCamera(*camera->camera)) {
            PyErr_SetObject(PyExc_KeyError, key);
            return -1;
        }
        if (value != nullptr) {
            PyErr_SetString(PyExc_TypeError, "item assignment is not supported");
            return -1;
        }
        maps(self)->removeCamera(*camera->camera);
        return 0;
    });
}

PyObject* getMeta(PyObject* self, void*) {
    return pyGuard([&] {
        // The callback gets the set back as a void pointer, so the cast inside must name the same
        // class as the pointer passed here.
        return pyOwnerMeta(maps(self), [](void* owner) {
            // The parameters are written in the component's archive: rewrite it.
            static_cast<DepthMaps*>(owner)->setModified(true);
        });
    });
}

PyObject* repr(PyObject* self) {
    return pyGuard([&]() -> PyObject* {
        // Answers before itemsOf can raise its RuntimeError, so printing a set outside a frame
        // works. The text is "{}" there even if the set holds depth maps.
        if (maps(self)->frame() == nullptr) {
            return pyFromString("{}");
        }
        PyObject* list = itemsOf(self);
        if (list == nullptr) {
            return nullptr;
        }
        PyObject* dict = PyDict_New();
        // Failure in PyDict_SetItem clears dict, which also ends the loop through its condition.
        // The items read from the list are borrowed, so the list must outlive the loop; the
        // dictionary keeps its own references, and the list can be released before the repr is
        // taken.
        for (Py_ssize_t i = 0; dict != nullptr && i < PyList_GET_SIZE(list); ++i) {
            PyObject* pair = PyList_GET_ITEM(list, i);
            if (PyDict_SetItem(dict, PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1)) != 0) {
                Py_CLEAR(dict);
            }
        }
        Py_DECREF(list);
        PyObject* text = dict != nullptr ? PyObject_Repr(dict) : nullptr;
        Py_XDECREF(dict);
        return text;
    });
}

// Without a setter the attribute meta cannot be replaced, though the entries of the object it
// returns can be changed.
PyGetSetDef getset[] = {
    {"meta", getMeta, nullptr, "Depth maps meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"keys", keys, METH_NOARGS, "keys()\n\nList of depth map keys.\n\n:rtype: list of Camera"},
    {"values", values, METH_NOARGS,
     "values()\n\nList of depth map values.\n\n:rtype: list of DepthMap"},
    {"items", items, METH_NOARGS, "items()\n\nList of items.\n\n:rtype: list of tuples"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace internal::depth_maps_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyDepthMaps& h) {
    return pyFollowAll(h.depthMaps);
}

PyTypeObject* PyDepthMaps::type() {
    using namespace internal::depth_maps_slots;
    static PyTypeObject* type = [] {
        // The mapping behaviour comes from three slots: contains serves "in", subscript serves
        // d[camera], and assign serves both deletion and the refused item assignment.
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyDepthMaps>)},
            {Py_tp_doc, const_cast<char*>("A set of depth maps generated for a chunk frame.")},
            {Py_tp_new,
             reinterpret_cast<void*>(
                 &internal::pyNewComponent<PyDepthMaps, DepthMaps, &PyDepthMaps::depthMaps>)},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_sq_contains, reinterpret_cast<void*>(&contains)},
            {Py_mp_subscript, reinterpret_cast<void*>(&subscript)},
            {Py_mp_ass_subscript, reinterpret_cast<void*>(&assign)},
            {Py_tp_getset, getset},
            {Py_tp_methods, methods},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.DepthMaps", slots, true,
                                       pyLivingSlots<PyDepthMaps>());
    }();
    return type;
}

PyObject* PyDepthMaps::create(const std::shared_ptr<DepthMaps>& depthMaps) {
    // A missing set becomes None in Python, so no PyDepthMaps made here holds a null pointer,
    // which maps() and its callers rely on.
    if (depthMaps == nullptr) {
        Py_RETURN_NONE;
    }
    return internal::pyCreateFilled<PyDepthMaps>(type(), [&](PyDepthMaps& h) {
        h.depthMaps = depthMaps;
        h.lifeline = internal::pyComponentLifeline(depthMaps);
    });
}

PyDepthMaps* PyDepthMaps::cast(PyObject* object) {
    return pyCastTo<PyDepthMaps>(object, type());
}

}  // namespace orb
