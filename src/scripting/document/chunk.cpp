#include "scripting/document/chunk.h"

#include <cstdint>
#include <limits>
#include <string>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "scripting/document/internal/chunk_methods.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/meta_data.h"

namespace orb {

namespace chunk_slots {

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

PyObject* chunkCompare(PyObject* a, PyObject* b, int op) {
    const PyChunk* left = PyChunk::cast(a);
    const PyChunk* right = PyChunk::cast(b);
    if (left == nullptr || right == nullptr) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const auto x = reinterpret_cast<std::uintptr_t>(left->frame.get());
    const auto y = reinterpret_cast<std::uintptr_t>(right->frame.get());
    Py_RETURN_RICHCOMPARE(x, y, op);
}

// The truth of an integer (an enumeration value or bool included), the whole value: a number
// beyond 32 bits is not cut to its low bits.
bool truthOf(PyObject* value, bool& truth) {
    PyObject* index = PyFloat_Check(value) ? nullptr : PyNumber_Index(value);
    if (index == nullptr && !PyFloat_Check(value) && Py_TYPE(value)->tp_as_number != nullptr &&
        Py_TYPE(value)->tp_as_number->nb_int != nullptr) {
        PyErr_Clear();
        index = PyNumber_Long(value);  // an enumeration value's integer conversion
    }
    if (index == nullptr) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "boolean value expected");
        return false;
    }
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

PyObject* getEnabled(PyObject* self, void*) {
    const PyChunk& h = of(self);
    return pyFromBool(h.chunk != nullptr && h.chunk->enabled());
}

int setEnabled(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        bool truth = false;
        if (value == nullptr || !truthOf(value, truth)) {
            if (value == nullptr) {
                PyErr_SetString(PyExc_TypeError, "boolean value expected");
            }
            return -1;
        }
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
        if (value == nullptr || !PyLong_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "integer value expected");
            return -1;
        }
        int32_t index = 0;
        if (!pyToInt(value, index)) {
            return -1;
        }
        if (index < 0) {
            PyErr_SetString(PyExc_OverflowError, "value out of range");
            return -1;
        }
        if (of(self).chunk != nullptr) {
            of(self).chunk->setCurrentFrame(static_cast<std::size_t>(index));
        }
        return 0;
    });
}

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

// --- Methods ---

PyObject* addFrame(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        const PyChunk& h = of(self);
        if (h.chunk == nullptr) {
            Py_RETURN_NONE;
        }
        return PyChunk::createForFrame(h.chunk->addFrame());
    });
}

// The key sets of remove(), by kind.
struct Removal {
    KeySet frames;
};

// Files `item` under its kind when it belongs to `chunk`: 1 filed, 0 of a known kind but
// another chunk, -1 of no known kind.
int classify(PyObject* item, const std::shared_ptr<Chunk>& chunk, Removal& removal) {
    if (const PyChunk* c = PyChunk::cast(item)) {
        if (c->chunk != chunk || c->frame == nullptr) {
            return 0;
        }
        removal.frames.insert(c->frame->key);
        return 1;
    }
    return -1;
}

PyObject* remove(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        static const char* names[] = {"items", nullptr};
        PyObject* items = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, keywords, "O", const_cast<char**>(names), &items)) {
            return nullptr;
        }
        const std::shared_ptr<Chunk> chunk = of(self).chunk;
        if (chunk == nullptr) {
            Py_RETURN_FALSE;
        }
        Removal removal;
        if (PySequence_Check(items)) {
            PyObject* sequence = PySequence_Fast(items, "object is not a sequence");
            if (sequence == nullptr) {
                return nullptr;
            }
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence);
            for (Py_ssize_t i = 0; i < n; ++i) {
                if (classify(PySequence_Fast_GET_ITEM(sequence, i), chunk, removal) != 1) {
                    Py_DECREF(sequence);
                    PyErr_SetString(
                        PyExc_ValueError,
                        "sequence element is not a Frame, Sensor, Camera, Marker or Scalebar object");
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
        if (!removal.frames.empty()) {
            chunk->removeFrames(removal.frames);
        }
        Py_RETURN_TRUE;
    });
}

const std::vector<PyMethodDef>& methods() {
    static const std::vector<PyMethodDef> table = [] {
        std::vector<PyMethodDef> t = {
            {"addFrame", reinterpret_cast<PyCFunction>(&addFrame), METH_NOARGS,
             "addFrame()\n\nAdd a new frame to the chunk.\n\n:rtype: Chunk"},
            {"remove", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&remove)),
             METH_VARARGS | METH_KEYWORDS,
             "remove(items)\n\nRemove items from the chunk.\n\n"
             ":arg items: A list of items to be removed.\n:type items: list of Frame, Sensor, "
             "CameraGroup, Camera, Marker or Scalebar"},
        };
        const auto& processing = internal::chunkProcessingMethods();
        t.insert(t.end(), processing.begin(), processing.end());
        t.push_back({nullptr, nullptr, 0, nullptr});
        return t;
    }();
    return table;
}

PyGetSetDef attributes[] = {
    {"key", &getKey, nullptr, "Chunk identifier.\n\n:type: int", nullptr},
    {"enabled", &getEnabled, &setEnabled, "Enables/disables the chunk.\n\n:type: bool", nullptr},
    {"selected", &getSelected, &setSelected, "Selects/deselects the chunk.\n\n:type: bool",
     nullptr},
    {"label", &getLabel, &setLabel, "Chunk label.\n\n:type: string", nullptr},
    {"frame", &getFrame, &setFrame, "Current frame.\n\n:type: Chunk", nullptr},
    {"frames", &getFrames, nullptr, "List of frames in the chunk.\n\n:type: list of Chunk",
     nullptr},
    {"meta", &getMeta, nullptr, "Chunk meta data.\n\n:type: MetaData", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace chunk_slots

PyTypeObject* PyChunk::type() {
    using namespace chunk_slots;
    static PyTypeObject* type = [] {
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
            {Py_tp_getset, attributes},
            {0, nullptr},
        };
        PyType_Spec spec{"Orbisculp.Chunk", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        return pyBuildType(spec);
    }();
    return type;
}

PyChunk* PyChunk::cast(PyObject* object) {
    return pyCastTo<PyChunk>(object, type());
}

PyObject* PyChunk::create(const std::shared_ptr<Chunk>& chunk) {
    PyTypeObject* t = type();
    if (t == nullptr) {
        return nullptr;
    }
    auto* holder = new PyChunk;
    holder->chunk = chunk;
    holder->frame = chunk != nullptr ? chunk->currentFrame() : nullptr;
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
    return pyCreateWith(t, holder);
}

namespace {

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

template <class Item, class Take>
bool fromSequence(PyObject* object, std::vector<std::shared_ptr<Item>>& out, Take take) {
    out.clear();
    PyObject* sequence = PySequence_Fast(object, "object is not a sequence");
    if (sequence == nullptr) {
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

PyObject* PyChunk::createList(const std::vector<std::shared_ptr<Chunk>>& chunks) {
    return listOf(chunks, [](const std::shared_ptr<Chunk>& c) { return create(c); });
}

PyObject* PyChunk::createFrameList(const std::vector<std::shared_ptr<Frame>>& frames) {
    return listOf(frames, [](const std::shared_ptr<Frame>& f) { return createForFrame(f); });
}

bool pyToChunkList(PyObject* object, std::vector<std::shared_ptr<Chunk>>& chunks) {
    return fromSequence(object, chunks, [](const PyChunk& h) { return h.chunk; });
}

bool pyToFrameList(PyObject* object, std::vector<std::shared_ptr<Frame>>& frames) {
    return fromSequence(object, frames, [](const PyChunk& h) { return h.frame; });
}

}  // namespace orb
