/*
 * Gives scripts a dict-like object over a property map that may belong to a chunk, a document or
 * another owner. Reads fetch the map through current(), and a null map reads as empty. Assignment
 * and deletion check their arguments and then meet in change(), which picks the way of writing
 * from the holder's fields: the chunk first, else the held map with its document or `changed`
 * callback. The creating functions fill those fields, and pyFollowHolder() renews them when the
 * object moves to another owner.
 */
#include "scripting/types/meta_data.h"

#include <string>

#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/photos/meta_data.h"
#include "project/loading/workspace.h"
#include "scripting/module/converters.h"
#include "scripting/module/lifeline.h"
#include "scripting/module/type_machinery.h"

namespace orb {

namespace meta_data_slots {

PyMetaData& of(PyObject* self) {
    return *pyHolderOf<PyMetaData>(self);
}

// Positional and keyword arguments are accepted and ignored, so MetaData(1, x=2) is an empty map.
// With no document, chunk or owner set, writes to it are made in place and notify nobody.
PyObject* metaNew(PyTypeObject* type, PyObject*, PyObject*) {
    auto* holder = new PyMetaData;
    holder->meta = std::make_shared<MetaData>();
    return pyCreateWith(type, holder);
}

// Replaces whatever the conversion raised by one TypeError, so subscript, assignment, deletion and
// `in` reject a bad key with the same words. On false the exception is set and the caller returns
// its own failure value.
bool keyOf(PyObject* key, std::string& text) {
    if (!PyUnicode_Check(key) || !pyToString(key, text)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected string subscript");
        return false;
    }
    return true;
}

Py_ssize_t metaLength(PyObject* self) {
    const auto map = of(self).current();
    return map != nullptr ? static_cast<Py_ssize_t>(map->size()) : 0;
}

PyObject* metaSubscript(PyObject* self, PyObject* key) {
    std::string name;
    if (!keyOf(key, name)) {
        return nullptr;
    }
    const auto map = of(self).current();
    if (map == nullptr || !map->contains(name)) {
        Py_RETURN_NONE;
    }
    return pyFromString(map->value(name));
}

// Sets (value given) or erases (value null) the key through the owner's rules.
void change(PyMetaData& holder, const std::string& key, const std::string* value) {
    // The chunk's map is copied, changed and then installed, because others may be holding the
    // present one. A chunk without a map starts from an empty one.
    if (holder.chunk != nullptr) {
        const auto old = holder.chunk->meta();
        auto copy =
            old != nullptr ? std::make_shared<MetaData>(*old) : std::make_shared<MetaData>();
        if (value != nullptr) {
            copy->setValue(key, *value);
        } else {
            copy->remove(key);
        }
        holder.chunk->setMeta(copy);  // marks modified, announces kChunkMeta
        return;
    }
    if (holder.meta == nullptr) {
        return;
    }
    if (value != nullptr) {
        holder.meta->setValue(key, *value);
    } else {
        holder.meta->remove(key);
    }
    // The map is already changed here, so listeners and `changed` read the new value. The callback
    // runs for holders without a document.
    if (holder.document != nullptr) {
        holder.document->setModified(true);
        holder.document->notifyModified(kWorkspaceMeta);
    } else if (holder.changed != nullptr && holder.owner != nullptr) {
        holder.changed(holder.owner.get());
    }
    // The camera is held weakly: where none was set, or it is gone, lock() yields null and the
    // step is skipped.
    if (const auto camera = holder.camera.lock()) {
        // The photo's metadata travels with its frame: store the photo again, which marks the
        // frame modified, while it still is that plane's photo.
        const auto photo = camera->photo(holder.plane);
        if (photo != nullptr && photo.get() == holder.owner.get()) {
            camera->setPhoto(photo, holder.plane);
        }
    }
}

// Python calls this slot for both m[k] = v and del m[k]; a null value means deletion. Key and
// value are checked before change() runs, so a rejected call leaves the map as it was.
int metaAssSubscript(PyObject* self, PyObject* key, PyObject* value) {
    std::string name;
    if (!keyOf(key, name)) {
        return -1;
    }
    std::string text;
    if (value != nullptr && (!PyUnicode_Check(value) || !pyToString(value, text))) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected string value");
        return -1;
    }
    return pyGuardSetter([&] {
        change(of(self), name, value != nullptr ? &text : nullptr);
        return 0;
    });
}

int metaContains(PyObject* self, PyObject* key) {
    std::string name;
    if (!keyOf(key, name)) {
        return -1;
    }
    const auto map = of(self).current();
    return map != nullptr && map->contains(name) ? 1 : 0;
}

enum class Listing { keys, values, items };

PyObject* list(PyObject* self, Listing what) {
    return pyGuard([&]() -> PyObject* {
        // The local shared pointer keeps this map alive through the loop, even if the chunk gets
        // another one meanwhile.
        const auto map = of(self).current();
        PyObject* result = PyList_New(0);
        if (result == nullptr || map == nullptr) {
            return result;
        }
        for (const auto& [key, value] : *map) {
            PyObject* item = nullptr;
            if (what == Listing::keys) {
                item = pyFromString(key);
            } else if (what == Listing::values) {
                item = pyFromString(value);
            } else {
                PyObject* k = pyFromString(key);
                PyObject* v = k != nullptr ? pyFromString(value) : nullptr;
                item = v != nullptr ? PyTuple_Pack(2, k, v) : nullptr;
                Py_XDECREF(k);
                Py_XDECREF(v);
            }
            // One text that can't be converted fails the entire listing: the partial list is
            // dropped and the exception stays set.
            if (item == nullptr || PyList_Append(result, item) != 0) {
                Py_XDECREF(item);
                Py_DECREF(result);
                return nullptr;
            }
            Py_DECREF(item);
        }
        return result;
    });
}

PyObject* metaKeys(PyObject* self, PyObject*) {
    return list(self, Listing::keys);
}
PyObject* metaValues(PyObject* self, PyObject*) {
    return list(self, Listing::values);
}
PyObject* metaItems(PyObject* self, PyObject*) {
    return list(self, Listing::items);
}

PyObject* metaRepr(PyObject* self) {
    return pyGuard([&] {
        std::string text = "{";
        if (const auto map = of(self).current()) {
            bool first = true;
            for (const auto& [key, value] : *map) {
                text += first ? "'" : ", '";
                text += key + "': '" + value + "'";
                first = false;
            }
        }
        text += "}";
        return pyFromString(text);
    });
}

PyMethodDef metaMethods[] = {
    {"keys", metaKeys, METH_NOARGS, "keys()\n\nList of item keys."},
    {"values", metaValues, METH_NOARGS, "values()\n\nList of item values."},
    {"items", metaItems, METH_NOARGS, "items()\n\nList of items."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace meta_data_slots

// A chunk is asked anew on each call, since a write gives it a new map and a pointer kept from
// before would go stale.
std::shared_ptr<MetaData> PyMetaData::current() const {
    return chunk != nullptr ? chunk->meta() : meta;
}

PyTypeObject* PyMetaData::type() {
    using namespace meta_data_slots;
    // The lambda runs once and its result is kept for later calls. No iteration or sequence item
    // slot is given, so iter(m) raises TypeError; scripts go through keys(), values() or items().
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyMetaData>)},
            {Py_tp_doc, const_cast<char*>("Collection of object properties")},
            {Py_tp_new, reinterpret_cast<void*>(&metaNew)},
            {Py_tp_repr, reinterpret_cast<void*>(&metaRepr)},
            {Py_tp_methods, metaMethods},
            {Py_mp_length, reinterpret_cast<void*>(&metaLength)},
            {Py_mp_subscript, reinterpret_cast<void*>(&metaSubscript)},
            {Py_mp_ass_subscript, reinterpret_cast<void*>(&metaAssSubscript)},
            {Py_sq_length, reinterpret_cast<void*>(&metaLength)},
            {Py_sq_contains, reinterpret_cast<void*>(&metaContains)},
            {0, nullptr},
        };
        PyType_Spec spec{"Orbisculp.MetaData", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        return pyBuildLivingType(spec, pyLivingSlots<PyMetaData>());
    }();
    return type;
}

// The map pointer is fetched again once the document or owner has been followed, or the object
// would go on using the former owner's map. The chunk branch needs no such step, as current() asks
// the chunk. A script-made map has no owner and gives false.
bool pyFollowHolder(PyMetaData& holder) {
    if (holder.document != nullptr) {
        if (!pyFollow(holder.document)) {
            return false;
        }
        holder.meta = holder.document->meta();
        return true;
    }
    if (holder.chunk != nullptr) {
        return pyFollow(holder.chunk);
    }
    (void)pyFollow(holder.camera);  // the photo follows below, as the owner
    if (holder.owner == nullptr || !pyFollow(holder.owner)) {
        return false;
    }
    if (holder.metaOf != nullptr) {
        holder.meta = holder.metaOf(holder.owner.get());
    }
    return true;
}

PyMetaData* PyMetaData::cast(PyObject* object) {
    return pyCastTo<PyMetaData>(object, type());
}

PyObject* PyMetaData::create(const std::shared_ptr<MetaData>& meta,
                             const std::shared_ptr<void>& owner) {
    PyTypeObject* t = type();
    if (t == nullptr) {
        return nullptr;
    }
    auto* holder = new PyMetaData;
    holder->meta = meta;
    holder->owner = owner;
    return pyCreateWith(t, holder);
}

// The document is attached after creation, and it is what makes change() mark and announce a
// write. A null document gives an object with a null map, which reads as empty and ignores writes.
PyObject* PyMetaData::fromDocument(const std::shared_ptr<Workspace>& document) {
    PyObject* object = create(document != nullptr ? document->meta() : nullptr);
    if (object != nullptr) {
        cast(object)->document = document;
    }
    return object;
}

// `meta` stays null here: with a chunk set, current() and change() work through the chunk and
// don't look at it.
PyObject* PyMetaData::fromChunk(const std::shared_ptr<Chunk>& chunk) {
    PyObject* object = create(nullptr);
    if (object != nullptr) {
        cast(object)->chunk = chunk;
        cast(object)->lifeline = PyLifeline(chunk);
    }
    return object;
}

}  // namespace orb
