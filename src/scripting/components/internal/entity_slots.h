#pragma once

// The slots the wrappers of a chunk's entities share (Orbisculp.Camera, Marker and Scalebar):
// written once over the wrapper's holder and the member that holds the frame entity, whose
// base() is the chunk-level entity with its key, selection and label.
//
// EntitySlots<PyMarker, &PyMarker::marker>::getKey and the like are the getters and setters of
// the types' getset tables; frames<&Frame::markerByKey, &PyMarker::createList> the "frames"
// getter of an entity without planes; repr<kName> gives "<Name 'label'>".
//
// Threads: with the interpreter lock held. Fails: as the setters' messages say; a native
// exception becomes the mapped Python exception.

#include <Python.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"

namespace orb::internal {

template <class Holder, auto Entity>
struct EntitySlots {
    // The frame entity the object holds, and its chunk-level base.
    static auto& entity(PyObject* self) { return *(pyHolderOf<Holder>(self)->*Entity); }
    static auto& base(PyObject* self) { return *entity(self).base(); }

    static PyObject* getKey(PyObject* self, void*) {
        return pyGuard([&] { return pyFromInt(static_cast<uint32_t>(base(self).key)); });
    }

    static PyObject* getSelected(PyObject* self, void*) {
        return pyFromBool(base(self).selected());
    }
    static int setSelected(PyObject* self, PyObject* value, void*) {
        bool flag = false;
        if (!pyToFlag(value, flag, "boolean value expected")) {
            return -1;
        }
        return pyGuardSetter([&] {
            base(self).setSelected(flag);
            return 0;
        });
    }

    static PyObject* getLabel(PyObject* self, void*) {
        return pyGuard([&] { return pyFromString(base(self).label()); });
    }
    static int setLabel(PyObject* self, PyObject* value, void*) {
        std::string text;
        if (!pyToText(value, text)) {
            return -1;
        }
        return pyGuardSetter([&] {
            base(self).setLabel(text);
            return 0;
        });
    }

    // The entity in every frame of its chunk that has it, by `lookup` of its key; None without a
    // chunk.
    template <auto Lookup, auto CreateList>
    static PyObject* frames(PyObject* self, void*) {
        return pyGuard([&]() -> PyObject* {
            auto chunk = base(self).chunk();
            if (chunk == nullptr) {
                Py_RETURN_NONE;
            }
            std::vector<std::decay_t<decltype(std::declval<Holder&>().*Entity)>> found;
            for (const auto& frame : chunk->frames()) {
                if (auto e = ((*frame).*Lookup)(entity(self).key)) {
                    found.push_back(e);
                }
            }
            return CreateList(found);
        });
    }

    template <const char* Name>
    static PyObject* repr(PyObject* self) {
        return pyGuard(
            [&] { return PyUnicode_FromFormat("<%s '%s'>", Name, base(self).label().c_str()); });
    }

    // Two objects are ordered by the addresses of their entities.
    static PyObject* compare(PyObject* a, PyObject* b, int op) {
        const Holder* x = Holder::cast(a);
        const Holder* y = Holder::cast(b);
        if (x == nullptr || y == nullptr) {
            Py_RETURN_NOTIMPLEMENTED;
        }
        return pyCompareAddresses((x->*Entity).get(), (y->*Entity).get(), op);
    }
};

}  // namespace orb::internal
