#include "scripting/module/lifeline.h"

#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "document/model/chunk.h"

namespace orb {

namespace {

// A living type: its lifeline slot and the container slots it was built with, which its objects
// reach through the checking slots below.
struct LivingType {
    PyLifelineSlot lifeline = nullptr;
    binaryfunc subscript = nullptr;
    objobjargproc assignSubscript = nullptr;
    ssizeargfunc item = nullptr;
    ssizeobjargproc assignItem = nullptr;
    lenfunc mappingLength = nullptr;
    lenfunc sequenceLength = nullptr;
    getiterfunc iterate = nullptr;
};

std::unordered_map<PyTypeObject*, LivingType>& livingTypes() {
    static auto* types = new std::unordered_map<PyTypeObject*, LivingType>();
    return *types;
}

// The living type `type` is, or derives from; null for any other.
const LivingType* livingType(PyTypeObject* type) {
    const auto& types = livingTypes();
    for (PyTypeObject* t = type; t != nullptr; t = t->tp_base) {
        const auto found = types.find(t);
        if (found != types.end()) {
            return &found->second;
        }
    }
    return nullptr;
}

PyLifelineSlot slotOf(PyTypeObject* type) {
    const LivingType* living = livingType(type);
    return living != nullptr ? living->lifeline : nullptr;
}

// The container slots: the check, then the slot the type was built with.
PyObject* livingSubscript(PyObject* self, PyObject* key) {
    return pyCheckAlive(self) ? livingType(Py_TYPE(self))->subscript(self, key) : nullptr;
}
int livingAssignSubscript(PyObject* self, PyObject* key, PyObject* value) {
    return pyCheckAlive(self) ? livingType(Py_TYPE(self))->assignSubscript(self, key, value) : -1;
}
PyObject* livingItem(PyObject* self, Py_ssize_t i) {
    return pyCheckAlive(self) ? livingType(Py_TYPE(self))->item(self, i) : nullptr;
}
int livingAssignItem(PyObject* self, Py_ssize_t i, PyObject* value) {
    return pyCheckAlive(self) ? livingType(Py_TYPE(self))->assignItem(self, i, value) : -1;
}
Py_ssize_t livingMappingLength(PyObject* self) {
    return pyCheckAlive(self) ? livingType(Py_TYPE(self))->mappingLength(self) : -1;
}
Py_ssize_t livingSequenceLength(PyObject* self) {
    return pyCheckAlive(self) ? livingType(Py_TYPE(self))->sequenceLength(self) : -1;
}
PyObject* livingIterate(PyObject* self) {
    return pyCheckAlive(self) ? livingType(Py_TYPE(self))->iterate(self) : nullptr;
}

bool isSpecialName(PyObject* name) {
    const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return false;
    }
    const std::size_t n = std::strlen(text);
    return n > 4 && std::strncmp(text, "__", 2) == 0 && std::strcmp(text + n - 2, "__") == 0;
}

void passOn(PyObject* from, PyObject* to) {
    PyLifeline* source = pyLifelineOf(from);
    PyLifeline* target = pyLifelineOf(to);
    if (source != nullptr && target != nullptr && source->bound() && !target->bound()) {
        *target = *source;
    }
}

PyObject* livingGetAttr(PyObject* self, PyObject* name) {
    if (isSpecialName(name)) {
        return PyObject_GenericGetAttr(self, name);
    }
    if (!pyCheckAlive(self)) {
        return nullptr;
    }
    return pyPassLifeline(self, PyObject_GenericGetAttr(self, name));
}

int livingSetAttr(PyObject* self, PyObject* name, PyObject* value) {
    if (!isSpecialName(name) && !pyCheckAlive(self)) {
        return -1;
    }
    return PyObject_GenericSetAttr(self, name, value);
}

}  // namespace

PyLifeline::PyLifeline(const std::shared_ptr<Chunk>& chunk) {
    if (chunk == nullptr) {
        return;
    }
    membership_ = chunk->membership();
    if (membership_ != nullptr) {
        chunk_ = chunk;
        label_ = chunk->label();
    }
}

std::string PyLifeline::gone() const {
    if (membership_ == nullptr) {
        return {};
    }
    const ChunkDeparture departure = membership_->departure();
    if (departure == ChunkDeparture::none) {
        return {};
    }
    const std::shared_ptr<const Chunk> chunk = chunk_.lock();
    const std::string named = "chunk '" + (chunk != nullptr ? chunk->label() : label_) + "'";
    switch (departure) {
        case ChunkDeparture::removed:
            return named + " was removed from its document";
        case ChunkDeparture::cleared:
            return "the document of " + named + " was cleared";
        default:
            return "the document of " + named + " was closed";
    }
}

PyTypeObject* pyBuildLivingType(PyType_Spec& spec, PyLifelineSlot slot) {
    LivingType living;
    living.lifeline = slot;
    std::vector<PyType_Slot> slots;
    for (PyType_Slot* s = spec.slots; s->slot != 0; ++s) {
        PyType_Slot checked = *s;
        const auto use = [&](auto& original, auto* wrapper) {
            original = reinterpret_cast<std::remove_reference_t<decltype(original)>>(s->pfunc);
            checked.pfunc = reinterpret_cast<void*>(wrapper);
        };
        switch (s->slot) {
            case Py_mp_subscript:
                use(living.subscript, &livingSubscript);
                break;
            case Py_mp_ass_subscript:
                use(living.assignSubscript, &livingAssignSubscript);
                break;
            case Py_sq_item:
                use(living.item, &livingItem);
                break;
            case Py_sq_ass_item:
                use(living.assignItem, &livingAssignItem);
                break;
            case Py_mp_length:
                use(living.mappingLength, &livingMappingLength);
                break;
            case Py_sq_length:
                use(living.sequenceLength, &livingSequenceLength);
                break;
            case Py_tp_iter:
                use(living.iterate, &livingIterate);
                break;
            default:
                break;
        }
        slots.push_back(checked);
    }
    slots.push_back({Py_tp_getattro, reinterpret_cast<void*>(&livingGetAttr)});
    slots.push_back({Py_tp_setattro, reinterpret_cast<void*>(&livingSetAttr)});
    slots.push_back({0, nullptr});
    PyType_Slot* own = spec.slots;
    spec.slots = slots.data();
    PyTypeObject* type = pyBuildType(spec);
    spec.slots = own;
    if (type != nullptr) {
        livingTypes()[type] = living;
    }
    return type;
}

PyLifeline* pyLifelineOf(PyObject* object) {
    if (object == nullptr) {
        return nullptr;
    }
    const PyLifelineSlot slot = slotOf(Py_TYPE(object));
    return slot != nullptr ? slot(object) : nullptr;
}

bool pyCheckAlive(PyObject* object) {
    const PyLifeline* lifeline = pyLifelineOf(object);
    if (lifeline == nullptr) {
        return true;
    }
    const std::string gone = lifeline->gone();
    if (gone.empty()) {
        return true;
    }
    PyErr_SetString(PyExc_RuntimeError, gone.c_str());
    return false;
}

PyObject* pyPassLifeline(PyObject* from, PyObject* made) {
    if (made == nullptr) {
        return made;
    }
    if (PyList_Check(made)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(made); ++i) {
            passOn(from, PyList_GET_ITEM(made, i));
        }
    } else {
        passOn(from, made);
    }
    return made;
}

}  // namespace orb
