/*
 * Implements the Python type Orbisculp.Chunk, whose holder pairs a chunk with one of its frames;
 * the same type serves for chunks and for single frames. create() starts from a chunk and takes
 * its current frame, createForFrame() starts from a frame and takes its chunk. Attributes such as
 * the label and the sensors go to the chunk, while cameras, markers, scale bars and the components
 * go to the held frame. type() builds the Python type on first use from the tables here joined
 * with those for processing, reference, import and export. The slots accept a holder whose
 * pointers are null.
 */
#include "scripting/document/chunk.h"

#include <cstdint>
#include <limits>
#include <string>

#include "dem/elevation.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/depth_maps.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "ortho/orthomosaic.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/document/internal/chunk_methods.h"
#include "scripting/module/arguments.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/chunk_bridge.h"
#include "scripting/types/meta_data.h"

namespace orb {

namespace chunk_slots {

// Python checks the receiver before it calls a method or attribute of a type, so self is a Chunk
// object in the slots that use this.
PyChunk& of(PyObject* self) {
    return *pyHolderOf<PyChunk>(self);
}

PyObject* chunkRepr(PyObject* self) {
    return pyGuard([&]() -> PyObject* {
        const PyChunk& h = of(self);
        const std::string label = h.chunk != nullptr ? h.chunk->label() : std::string();
        return pyFromString("<Chunk '" + label + "'>");
    });
}

// Identity goes by frame: two wrappers are equal when they hold the same frame, so a chunk made by
// create() equals the wrapper of its current frame, and two frames of one chunk differ. Returning
// NotImplemented for another type lets Python ask the other operand.
PyObject* chunkCompare(PyObject* a, PyObject* b, int op) {
    const PyChunk* left = PyChunk::cast(a);
    const PyChunk* right = PyChunk::cast(b);
    if (left == nullptr || right == nullptr) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    // Compared as integers because C++ leaves the order of unrelated pointers unspecified. The
    // order that results from < and > has no meaning beyond the addresses, and two wrappers
    // without a frame are equal.
    const auto x = reinterpret_cast<std::uintptr_t>(left->frame.get());
    const auto y = reinterpret_cast<std::uintptr_t>(right->frame.get());
    Py_RETURN_RICHCOMPARE(x, y, op);
}

// The truth of an integer (an enumeration value or bool included), the whole value: a number
// beyond 32 bits is not cut to its low bits.
bool truthOf(PyObject* value, bool& truth) {
    // A float skips both conversions and is refused, so 1.0 raises although 1 is accepted.
    PyObject* index = PyFloat_Check(value) ? nullptr : PyNumber_Index(value);
    if (index == nullptr && !PyFloat_Check(value) && Py_TYPE(value)->tp_as_number != nullptr &&
        Py_TYPE(value)->tp_as_number->nb_int != nullptr) {
        PyErr_Clear();
        index = PyNumber_Long(value);  // an enumeration value's integer conversion
    }
    // Whatever the conversion raised is replaced, so that callers report one message for every
    // unusable value.
    if (index == nullptr) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "boolean value expected");
        return false;
    }
    // Tests the Python int itself: 4294967296 is true here, although its low 32 bits are all zero.
    truth = PyObject_IsTrue(index) == 1;
    Py_DECREF(index);
    return true;
}

// --- Attributes ---

PyObject* getKey(PyObject* self, void*) {
    const PyChunk& h = of(self);
    if (h.chunk == nullptr) {
        Py_RETURN_NONE;
    }
    return pyFromInt(static_cast<uint32_t>(h.chunk->key()));
}

// A wrapper without a chunk reads as False.
PyObject* getEnabled(PyObject* self, void*) {
    const PyChunk& h = of(self);
    return pyFromBool(h.chunk != nullptr && h.chunk->enabled());
}

int setEnabled(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        bool truth = false;
        // Python passes a null value for "del chunk.enabled". That case needs its message set
        // below, while truthOf has already set one for a value it refused.
        if (value == nullptr || !truthOf(value, truth)) {
            if (value == nullptr) {
                PyErr_SetString(PyExc_TypeError, "boolean value expected");
            }
            return -1;
        }
        // The value is checked before the chunk, so a wrong value raises even on a wrapper without
        // a chunk; a good one is then ignored.
        if (of(self).chunk != nullptr) {
            of(self).chunk->setEnabled(truth);
        }
        return 0;
    });
}

PyObject* getSelected(PyObject* self, void*) {
    const PyChunk& h = of(self);
    return pyFromBool(h.chunk != nullptr && h.chunk->selected());
}

// Follows the same rules as setEnabled, for deletion, refused values and a missing chunk.
int setSelected(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        bool truth = false;
        if (value == nullptr || !truthOf(value, truth)) {
            if (value == nullptr) {
                PyErr_SetString(PyExc_TypeError, "boolean value expected");
            }
            return -1;
        }
        if (of(self).chunk != nullptr) {
            of(self).chunk->setSelected(truth);
        }
        return 0;
    });
}

PyObject* getLabel(PyObject* self, void*) {
    return pyGuard([&] {
        const PyChunk& h = of(self);
        return pyFromString(h.chunk != nullptr ? h.chunk->label() : std::string());
    });
}

int setLabel(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        std::string text;
        // Deletion, a value that is not a str and a str that cannot be converted all end in the
        // same message; the clear removes any error the conversion left.
        if (value == nullptr || !PyUnicode_Check(value) || !pyToString(value, text)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "expected string value");
            return -1;
        }
        if (of(self).chunk != nullptr) {
            of(self).chunk->setLabel(text);
        }
        return 0;
    });
}

// Wraps the current frame of the chunk, which need not be the frame that self holds: on a wrapper
// made for another frame the two differ.
PyObject* getFrame(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const PyChunk& h = of(self);
        const auto frame = h.chunk != nullptr ? h.chunk->currentFrame() : nullptr;
        if (frame == nullptr) {
            Py_RETURN_NONE;
        }
        return PyChunk::createForFrame(frame);
    });
}

// The current frame index: any integer that names a place, no range check against the frames
// (an index without a frame reads None), but never a negative or oversized value wrapped round.
int setFrame(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        // bool is a subclass of int in Python, so True passes and selects index 1. Floats and None
        // are refused, and so is deletion.
        if (value == nullptr || !PyLong_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "integer value expected");
            return -1;
        }
        int32_t index = 0;
        if (!pyToInt(value, index)) {
            return -1;
        }
        // Without this check the cast below would turn -1 into the largest size_t value.
        if (index < 0) {
            PyErr_SetString(PyExc_OverflowError, "value out of range");
            return -1;
        }
        if (of(self).chunk != nullptr) {
            // This changes the chunk and not the frame held by self, so self.cameras still reads
            // the old frame while self.frame gives the new one.
            of(self).chunk->setCurrentFrame(static_cast<std::size_t>(index));
        }
        return 0;
    });
}

// Each frame comes back as a Chunk object that holds that frame.
PyObject* getFrames(PyObject* self, void*) {
    return pyGuard([&] {
        const PyChunk& h = of(self);
        return PyChunk::createFrameList(h.chunk != nullptr ? h.chunk->frames()
                                                           : std::vector<std::shared_ptr<Frame>>());
    });
}

PyObject* getMeta(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const PyChunk& h = of(self);
        if (h.chunk == nullptr) {
            Py_RETURN_NONE;
        }
        return PyMetaData::fromChunk(h.chunk);
    });
}

// --- Entity lists (new wrappers on every read) ---

PyObject* getSensors(PyObject* self, void*) {
    return pyGuard([&] {
        const auto& c = of(self).chunk;
        return PySensor::createList(c ? c->sensors() : std::vector<std::shared_ptr<Sensor>>(), 0);
    });
}

PyObject* getCameraGroups(PyObject* self, void*) {
    return pyGuard([&] {
        const auto& c = of(self).chunk;
        return PyCameraGroup::createList(c ? c->cameraGroups()
                                           : std::vector<std::shared_ptr<CameraGroup>>());
    });
}

// Cameras, markers and scale bars come from the held frame and not from the chunk, so wrappers for
// two frames of one chunk read separate lists. Sensors and camera groups above are the same for
// both.
PyObject* getCameras(PyObject* self, void*) {
    return pyGuard([&] {
        const auto& f = of(self).frame;
        return PyCamera::createList(f ? f->cameras() : std::vector<std::shared_ptr<Camera>>(), 0);
    });
}

PyObject* getMarkers(PyObject* self, void*) {
    return pyGuard([&] {
        const auto& f = of(self).frame;
        return PyMarker::createList(f ? f->markers() : std::vector<std::shared_ptr<Marker>>());
    });
}

PyObject* getScalebars(PyObject* self, void*) {
    return pyGuard([&] {
        const auto& f = of(self).frame;
        return PyScalebar::createList(f ? f->scalebars()
                                        : std::vector<std::shared_ptr<Scalebar>>());
    });
}

// --- The seven component attributes: read through the frame's getter (loading on first use),
// assigned through its setter (which ignores a component of another frame), None removes ---

template <class Wrapper, class Component, std::shared_ptr<Component> Wrapper::*Field,
          std::shared_ptr<Component> (Frame::*Get)() const,
          void (Frame::*Set)(const std::shared_ptr<Component>&), void (Frame::*Remove)()>
struct ComponentSlot {
    // The member pointers are template arguments, so one get and one set serve all the component
    // attributes and differ only in the types and Frame methods filled in.
    static PyObject* get(PyObject* self, void*) {
        return pyGuard([&]() -> PyObject* {
            const auto& f = of(self).frame;
            const auto component = f ? ((*f).*Get)() : nullptr;
            if (component == nullptr) {
                Py_RETURN_NONE;
            }
            return Wrapper::create(component);
        });
    }
    // The message is the closure pointer of the attribute's table entry, so an entry that uses
    // this setter must supply the text of its TypeError there.
    static int set(PyObject* self, PyObject* value, void* message) {
        return pyGuardSetter([&] {
            const Wrapper* holder = value != nullptr ? Wrapper::cast(value) : nullptr;
            // Deleting the attribute is refused, unlike assigning None, which removes the
            // component. None needs its own test because it is not a Wrapper object.
            if (value == nullptr || (value != Py_None && holder == nullptr)) {
                PyErr_SetString(PyExc_TypeError, static_cast<const char*>(message));
                return -1;
            }
            const auto& f = of(self).frame;
            if (f == nullptr) {
                return 0;
            }
            // A wrapper of the right type that holds no component changes nothing: the frame keeps
            // what it has and no error is raised.
            if (value == Py_None) {
                ((*f).*Remove)();
            } else if (const auto component = holder->*Field) {
                ((*f).*Set)(component);
            }
            return 0;
        });
    }
};

// For Model this yields ModelSlotOf with Frame::model<MeshModel> as getter,
// Frame::setModel<MeshModel> as setter and Frame::removeModel as remover, so the names in Frame
// have to follow this pattern.
#define ORB_COMPONENT_SLOT(Alias, Wrapper, Component, field, getter, Name)                      \
    using Alias = ComponentSlot<Wrapper, Component, &Wrapper::field, &Frame::getter<Component>, \
                                &Frame::set##Name<Component>, &Frame::remove##Name>;
ORB_COMPONENT_SLOT(PointCloudSlotOf, PyPointCloud, PointCloud, points, pointCloud, PointCloud)
ORB_COMPONENT_SLOT(DepthMapsSlotOf, PyDepthMaps, DepthMaps, depthMaps, depthMaps, DepthMaps)
ORB_COMPONENT_SLOT(DenseCloudSlotOf, PyDenseCloud, DenseCloud, cloud, denseCloud, DenseCloud)
ORB_COMPONENT_SLOT(ModelSlotOf, PyModel, MeshModel, model, model, Model)
ORB_COMPONENT_SLOT(ElevationSlotOf, PyElevation, Elevation, elevation, elevation, Elevation)
ORB_COMPONENT_SLOT(OrthomosaicSlotOf, PyOrthomosaic, Orthomosaic, orthomosaic, orthomosaic,
                   Orthomosaic)
ORB_COMPONENT_SLOT(ShapesSlotOf, PyShapes, Shapes, shapes, shapes, Shapes)
#undef ORB_COMPONENT_SLOT

// --- Methods ---

PyObject* addFrame(PyObject* self, PyObject*) {
    // The result holds the new frame itself, so it can be filled without first making that frame
    // current.
    return pyGuard([&]() -> PyObject* {
        const PyChunk& h = of(self);
        if (h.chunk == nullptr) {
            Py_RETURN_NONE;
        }
        return PyChunk::createForFrame(h.chunk->addFrame());
    });
}

PyObject* addSensor(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        const auto& c = of(self).chunk;
        if (c == nullptr) {
            Py_RETURN_NONE;
        }
        return PySensor::create(c->addSensor(), 0);
    });
}

PyObject* addCameraGroup(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        const auto& c = of(self).chunk;
        if (c == nullptr) {
            Py_RETURN_NONE;
        }
        return PyCameraGroup::create(c->addCameraGroup());
    });
}

// The camera is added through the held frame. None comes back when there is no frame or when the
// frame returns no camera.
PyObject* addCamera(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        const auto& f = of(self).frame;
        const auto camera = f != nullptr ? f->addCamera() : nullptr;
        if (camera == nullptr) {
            Py_RETURN_NONE;
        }
        return PyCamera::create(camera, 0);
    });
}

PyObject* addMarker(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        const auto& f = of(self).frame;
        const auto marker = f != nullptr ? f->addMarker() : nullptr;
        if (marker == nullptr) {
            Py_RETURN_NONE;
        }
        return PyMarker::create(marker);
    });
}

// A scale bar between two markers or two cameras of this chunk; its ends follow key order.
PyObject* addScalebar(PyObject* self, PyObject* args) {
    return pyGuard([&]() -> PyObject* {
        PyObject* first = nullptr;
        PyObject* second = nullptr;
        if (!PyArg_ParseTuple(args, "OO", &first, &second)) {
            return nullptr;
        }
        const auto& frame = of(self).frame;
        const auto chunk = frame != nullptr ? frame->chunk() : nullptr;
        if (chunk == nullptr) {
            Py_RETURN_NONE;
        }
        // Keys go into ordered sets, which also drop duplicates. The same marker given twice
        // leaves one key, and a camera with a marker leaves one key in each set; both cases end in
        // the pair error below.
        KeySet cameras, markers;
        for (PyObject* item : {first, second}) {
            const PyCamera* camera = PyCamera::cast(item);
            const PyMarker* marker = PyMarker::cast(item);
            // Membership is tested by chunk and not by frame, so a camera wrapper taken from
            // another frame of this chunk is accepted.
            if (camera != nullptr && camera->camera != nullptr &&
                camera->camera->base()->chunk() == chunk) {
                cameras.insert(camera->camera->key);
            } else if (marker != nullptr && marker->marker != nullptr &&
                       marker->marker->base()->chunk() == chunk) {
                markers.insert(marker->marker->key);
            } else {
                PyErr_SetString(PyExc_ValueError,
                                "sequence element is not a Camera or Marker object");
                return nullptr;
            }
        }
        std::shared_ptr<Scalebar> scalebar;
        if (markers.size() == 2) {
            // The keys are looked up again in this frame, so the ends belong to it whichever frame
            // the wrappers came from. Markers 7 and 3 give a bar from 3 to 7.
            scalebar = frame->addMarkerScalebar(frame->markerByKey(*markers.begin()),
                                                frame->markerByKey(*markers.rbegin()));
        } else if (cameras.size() == 2) {
            scalebar = frame->addCameraScalebar(frame->cameraByKey(*cameras.begin()),
                                                frame->cameraByKey(*cameras.rbegin()));
        }
        // Also reached when the frame itself returns no scale bar for a valid pair.
        if (scalebar == nullptr) {
            PyErr_SetString(PyExc_ValueError, "expected a pair of Marker or Camera objects");
            return nullptr;
        }
        return PyScalebar::create(scalebar);
    });
}

// The key sets of remove(), by kind.
struct Removal {
    // Filled completely before anything is removed, so a refused item leaves the chunk untouched.
    // As sets, they also absorb an item listed twice.
    KeySet frames, sensors, groups, cameras, markers, scalebars;
};

// Files `item` under its kind when it belongs to `chunk`: 1 filed, 0 of a known kind but
// another chunk, -1 of no known kind.
int classify(PyObject* item, const std::shared_ptr<Chunk>& chunk, Removal& removal) {
    // A Chunk object counts as the frame it holds, so passing a wrapper made by create() files the
    // frame that was current when it was made.
    if (const PyChunk* c = PyChunk::cast(item)) {
        if (c->chunk != chunk || c->frame == nullptr) {
            return 0;
        }
        removal.frames.insert(c->frame->key);
        return 1;
    }
    if (const PySensor* s = PySensor::cast(item)) {
        if (s->sensor == nullptr || s->sensor->chunk() != chunk) {
            return 0;
        }
        removal.sensors.insert(s->sensor->key);
        return 1;
    }
    if (const PyCameraGroup* g = PyCameraGroup::cast(item)) {
        if (g->group == nullptr || g->group->chunk() != chunk) {
            return 0;
        }
        removal.groups.insert(g->group->key);
        return 1;
    }
    if (const PyCamera* c = PyCamera::cast(item)) {
        // Only the key is kept, so the camera may come from a wrapper for any frame of the chunk.
        // Markers and scale bars are treated the same way.
        if (c->camera == nullptr || c->camera->base()->chunk() != chunk) {
            return 0;
        }
        removal.cameras.insert(c->camera->key);
        return 1;
    }
    if (const PyMarker* m = PyMarker::cast(item)) {
        if (m->marker == nullptr || m->marker->base()->chunk() != chunk) {
            return 0;
        }
        removal.markers.insert(m->marker->key);
        return 1;
    }
    if (const PyScalebar* b = PyScalebar::cast(item)) {
        if (b->scalebar == nullptr || b->scalebar->base()->chunk() != chunk) {
            return 0;
        }
        removal.scalebars.insert(b->scalebar->key);
        return 1;
    }
    return -1;
}

PyObject* remove(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject* items = nullptr;
        // Text would otherwise pass as a sequence of characters.
        if (!pyParseArguments(args, keywords, "O:remove", {"items"}, &items) ||
            !pyRefuseText(items, "items")) {
            return nullptr;
        }
        // A copy of the shared pointer, which keeps the chunk alive through all the removals
        // below.
        const std::shared_ptr<Chunk> chunk = of(self).chunk;
        if (chunk == nullptr) {
            Py_RETURN_FALSE;
        }
        Removal removal;
        if (pyIsSequence(items)) {
            PyObject* sequence = pySequenceItems(items, "object is not a sequence");
            if (sequence == nullptr) {
                return nullptr;
            }
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence);
            for (Py_ssize_t i = 0; i < n; ++i) {
                // Within a sequence an item of another chunk is refused just like one of an
                // unknown kind.
                if (classify(PySequence_Fast_GET_ITEM(sequence, i), chunk, removal) != 1) {
                    Py_DECREF(sequence);
                    PyErr_SetString(PyExc_ValueError,
                                    "sequence element is not a Frame, Sensor, Camera, Marker or "
                                    "Scalebar object");
                    return nullptr;
                }
            }
            Py_DECREF(sequence);
        } else if (classify(items, chunk, removal) < 0) {
            PyErr_SetString(
                PyExc_ValueError,
                "item is not a Frame, Sensor, CameraGroup, Camera, Marker or Scalebar object");
            return nullptr;
        }
        // Every item has been classified by now. Kinds with no keys are skipped, so the chunk sees
        // only the removals that were asked for.
        if (!removal.frames.empty()) {
            chunk->removeFrames(removal.frames);
        }
        if (!removal.sensors.empty()) {
            chunk->removeSensors(removal.sensors);
        }
        if (!removal.groups.empty()) {
            chunk->removeCameraGroups(removal.groups);
        }
        if (!removal.cameras.empty()) {
            chunk->removeCameras(removal.cameras, ProgressCallback());
        }
        if (!removal.markers.empty()) {
            chunk->removeMarkers(removal.markers);
        }
        if (!removal.scalebars.empty()) {
            chunk->removeScalebars(removal.scalebars);
        }
        Py_RETURN_TRUE;
    });
}

// Python keeps pointers into this table for as long as the type lives, so the vector is static and
// must not grow after it is built.
const std::vector<PyMethodDef>& methods() {
    static const std::vector<PyMethodDef> table = [] {
        std::vector<PyMethodDef> t = {
            {"addFrame", reinterpret_cast<PyCFunction>(&addFrame), METH_NOARGS,
             "addFrame()\n\nAdd a new frame to the chunk.\n\n:rtype: Chunk"},
            {"addSensor", reinterpret_cast<PyCFunction>(&addSensor), METH_NOARGS,
             "addSensor()\n\nAdd new sensor to the chunk.\n\n:rtype: Sensor"},
            {"addCameraGroup", reinterpret_cast<PyCFunction>(&addCameraGroup), METH_NOARGS,
             "addCameraGroup()\n\nAdd new camera group to the chunk.\n\n:rtype: CameraGroup"},
            {"addCamera", reinterpret_cast<PyCFunction>(&addCamera), METH_NOARGS,
             "addCamera()\n\nAdd new camera to the chunk.\n\n:rtype: Camera"},
            {"addMarker", reinterpret_cast<PyCFunction>(&addMarker), METH_NOARGS,
             "addMarker()\n\nAdd new marker to the chunk.\n\n:rtype: Marker"},
            {"addScalebar", reinterpret_cast<PyCFunction>(&addScalebar), METH_VARARGS,
             "addScalebar(point1, point2)\n\nAdd new scale bar to the chunk.\n\n"
             ":arg point1: First endpoint.\n:type point1: Marker or Camera\n"
             ":arg point2: Second endpoint.\n:type point2: Marker or Camera\n:rtype: Scalebar"},
            {"remove", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&remove)),
             METH_VARARGS | METH_KEYWORDS,
             "remove(items)\n\nRemove items from the chunk.\n\n"
             ":arg items: A list of items to be removed.\n:type items: list of Frame, Sensor, "
             "CameraGroup, Camera, Marker or Scalebar"},
        };
        // The parts must go in before the closing entry, since Python stops reading at the first
        // null name.
        for (const auto* part :
             {&internal::chunkProcessingMethods(), &internal::chunkReferenceMethods(),
              &internal::chunkImportMethods(), &internal::chunkExportMethods()}) {
            t.insert(t.end(), part->begin(), part->end());
        }
        t.push_back({nullptr, nullptr, 0, nullptr});
        return t;
    }();
    return table;
}

// An entry with a null setter is read-only in Python. The last field is passed to the getter and
// setter as their void pointer; the component entries use it for the setter's error text.
PyGetSetDef ownAttributes[] = {
    {"key", &getKey, nullptr, "Chunk identifier.\n\n:type: int", nullptr},
    {"enabled", &getEnabled, &setEnabled, "Enables/disables the chunk.\n\n:type: bool", nullptr},
    {"selected", &getSelected, &setSelected, "Selects/deselects the chunk.\n\n:type: bool",
     nullptr},
    {"label", &getLabel, &setLabel, "Chunk label.\n\n:type: string", nullptr},
    {"frame", &getFrame, &setFrame, "Current frame.\n\n:type: Chunk", nullptr},
    {"frames", &getFrames, nullptr, "List of frames in the chunk.\n\n:type: list of Chunk",
     nullptr},
    {"meta", &getMeta, nullptr, "Chunk meta data.\n\n:type: MetaData", nullptr},
    {"sensors", &getSensors, nullptr, "List of sensors in the chunk.\n\n:type: list of Sensor",
     nullptr},
    {"camera_groups", &getCameraGroups, nullptr,
     "List of camera groups in the chunk.\n\n:type: list of CameraGroup", nullptr},
    {"cameras", &getCameras, nullptr, "List of cameras in the chunk.\n\n:type: list of Camera",
     nullptr},
    {"markers", &getMarkers, nullptr, "List of markers in the chunk.\n\n:type: list of Marker",
     nullptr},
    {"scalebars", &getScalebars, nullptr,
     "List of scale bars in the chunk.\n\n:type: list of Scalebar", nullptr},
    {"point_cloud", &PointCloudSlotOf::get, &PointCloudSlotOf::set,
     "Generated sparse point cloud.\n\n:type: PointCloud",
     const_cast<char*>("expected PointCloud object")},
    {"depth_maps", &DepthMapsSlotOf::get, &DepthMapsSlotOf::set,
     "Generated depth maps.\n\n:type: DepthMaps", const_cast<char*>("expected DepthMaps object")},
    {"dense_cloud", &DenseCloudSlotOf::get, &DenseCloudSlotOf::set,
     "Generated dense point cloud.\n\n:type: DenseCloud",
     const_cast<char*>("expected DenseCloud object")},
    {"model", &ModelSlotOf::get, &ModelSlotOf::set, "Generated model.\n\n:type: Model",
     const_cast<char*>("expected Model object")},
    {"elevation", &ElevationSlotOf::get, &ElevationSlotOf::set,
     "Elevation model.\n\n:type: Elevation", const_cast<char*>("expected Elevation object")},
    {"orthomosaic", &OrthomosaicSlotOf::get, &OrthomosaicSlotOf::set,
     "Orthomosaic.\n\n:type: Orthomosaic", const_cast<char*>("expected Orthomosaic object")},
    {"shapes", &ShapesSlotOf::get, &ShapesSlotOf::set,
     "Shapes for the current frame.\n\n:type: Shapes", const_cast<char*>("expected Shapes object")},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// This file's attributes followed by the georeferencing ones, with the closing sentinel.
PyGetSetDef* attributes() {
    static std::vector<PyGetSetDef> table = [] {
        std::vector<PyGetSetDef> t;
        // The loop stops at the closing entry without copying it; a null name in the middle would
        // hide the attributes appended after it.
        for (PyGetSetDef* a = ownAttributes; a->name != nullptr; ++a) {
            t.push_back(*a);
        }
        const auto& reference = internal::chunkReferenceAttributes();
        t.insert(t.end(), reference.begin(), reference.end());
        t.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
        return t;
    }();
    return table.data();
}

}  // namespace chunk_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyChunk& h) {
    return pyFollowAll(h.chunk, h.frame);
}

PyTypeObject* PyChunk::type() {
    using namespace chunk_slots;
    // The initialiser runs once, and its result is kept even when it is null, so callers of type()
    // have to check for null.
    static PyTypeObject* type = [] {
        // This array may be local because Python reads it while building the type. The method and
        // attribute tables it points to are static because they are still used afterwards.
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyChunk>)},
            {Py_tp_doc, const_cast<char*>("A Chunk object:\n\n"
                                          "* provides access to all chunk components (sensors, "
                                          "cameras, camera groups, markers, scale bars)\n"
                                          "* contains data inherent to individual frames (point "
                                          "cloud, model, etc)\n"
                                          "* implements processing methods (matchPhotos, "
                                          "alignCameras, buildDenseCloud, buildModel, etc)\n")},
            {Py_tp_new, reinterpret_cast<void*>(&pyNotCreatable)},
            {Py_tp_repr, reinterpret_cast<void*>(&chunkRepr)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&chunkCompare)},
            {Py_tp_methods, const_cast<PyMethodDef*>(methods().data())},
            {Py_tp_getset, attributes()},
            {0, nullptr},
        };
        PyType_Spec spec{"Orbisculp.Chunk", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        // The chunk views of the value types (ChunkTransform, CirTransform, RasterTransform) are
        // made from Chunk objects; they recognise them through this.
        registerPyChunkCaster([](PyObject* object, std::shared_ptr<Chunk>& chunk) {
            // PyChunk::cast calls type() again, so this function must not run until the
            // initialiser around it has finished; registering it here only stores it for later.
            const PyChunk* holder = PyChunk::cast(object);
            if (holder == nullptr) {
                return false;
            }
            // Success means that the object is a Chunk, not that it has one: the pointer handed
            // out is null for an empty holder.
            chunk = holder->chunk;
            return true;
        });
        return pyBuildLivingType(spec, pyLivingSlots<PyChunk>());
    }();
    return type;
}

PyChunk* PyChunk::cast(PyObject* object) {
    return pyCastTo<PyChunk>(object, type());
}

// A null chunk gives a wrapper with null chunk and frame, not an error. Null is returned when the
// type could not be built.
PyObject* PyChunk::create(const std::shared_ptr<Chunk>& chunk) {
    PyTypeObject* t = type();
    if (t == nullptr) {
        return nullptr;
    }
    auto* holder = new PyChunk;
    holder->chunk = chunk;
    // The frame is chosen now, so a later change of the chunk's current frame does not by itself
    // move this wrapper to it.
    holder->frame = chunk != nullptr ? chunk->currentFrame() : nullptr;
    holder->lifeline = PyLifeline(chunk);
    return pyCreateWith(t, holder);
}

PyObject* PyChunk::createForFrame(const std::shared_ptr<Frame>& frame) {
    PyTypeObject* t = type();
    if (t == nullptr) {
        return nullptr;
    }
    auto* holder = new PyChunk;
    holder->frame = frame;
    holder->chunk = frame != nullptr ? frame->chunk() : nullptr;
    // Tied to the chunk and not to the frame, as in create(), so both kinds of wrapper depend on
    // the same object.
    holder->lifeline = PyLifeline(holder->chunk);
    return pyCreateWith(t, holder);
}

namespace {

// Expects make to return a new reference, which the list takes over. When one call fails,
// releasing the list also releases the objects stored so far, and the slots still empty do no
// harm.
template <class Item, class Make>
PyObject* listOf(const std::vector<std::shared_ptr<Item>>& items, Make make) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
    if (list == nullptr) {
        return nullptr;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* object = make(items[i]);
        if (object == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), object);
    }
    return list;
}

// Picks the chunk or the frame out of each Chunk object through take. The output is complete only
// when the result is true, since a bad element stops the loop after earlier ones were added.
template <class Item, class Take>
bool fromSequence(PyObject* object, std::vector<std::shared_ptr<Item>>& out, Take take) {
    out.clear();
    PyObject* sequence = pySequenceItems(object, "object is not a sequence");
    if (sequence == nullptr) {
        // Only a TypeError gets the common message; another error, such as one raised by an
        // iterator while it is read, reaches the caller unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_SetString(PyExc_TypeError, "object is not a sequence");
        }
        return false;
    }
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence);
    for (Py_ssize_t i = 0; i < n; ++i) {
        const PyChunk* holder = PyChunk::cast(PySequence_Fast_GET_ITEM(sequence, i));
        if (holder == nullptr) {
            Py_DECREF(sequence);
            PyErr_SetString(PyExc_TypeError, "sequence element is not a Chunk object");
            return false;
        }
        out.push_back(take(*holder));
    }
    Py_DECREF(sequence);
    return true;
}

}  // namespace

bool pyRequireChunkInDocument(PyObject* self) {
    return pyCheckAlive(self);
}

PyObject* PyChunk::createList(const std::vector<std::shared_ptr<Chunk>>& chunks) {
    return listOf(chunks, [](const std::shared_ptr<Chunk>& c) { return create(c); });
}

// Uses createForFrame because create() would pair each entry with the chunk's current frame: three
// frames would come out as the same one three times.
PyObject* PyChunk::createFrameList(const std::vector<std::shared_ptr<Frame>>& frames) {
    return listOf(frames, [](const std::shared_ptr<Frame>& f) { return createForFrame(f); });
}

// Keeps one entry per element, so a sequence with two frames of one chunk yields that chunk twice.
bool pyToChunkList(PyObject* object, std::vector<std::shared_ptr<Chunk>>& chunks) {
    return fromSequence(object, chunks, [](const PyChunk& h) { return h.chunk; });
}

// For a wrapper made by create() this gives the frame it took at that time.
bool pyToFrameList(PyObject* object, std::vector<std::shared_ptr<Frame>>& frames) {
    return fromSequence(object, frames, [](const PyChunk& h) { return h.frame; });
}

}  // namespace orb
