#include "scripting/module/finite_values.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "scripting/module/converters.h"

namespace orb {

namespace {

// Containers nested deeper than this are no value an attribute takes (a list of Vectors is two
// levels); they are left to the setter.
constexpr int kNestingLimit = 4;

struct Registry {
    std::unordered_map<PyTypeObject*, PyNumbersSlot> numbers;
    std::unordered_set<PyTypeObject*> module;
};

Registry& registry() {
    static auto* all = new Registry();  // never freed: the types it names live as long
    return *all;
}

// Whether `type` is one of the module's (or derives from one); `numbers` is then the slot of the
// nearest registered value type, or null.
bool isModuleType(PyTypeObject* type, PyNumbersSlot& numbers) {
    numbers = nullptr;
    const Registry& r = registry();
    PyObject* mro = type->tp_mro;
    const Py_ssize_t n = mro != nullptr && PyTuple_Check(mro) ? PyTuple_GET_SIZE(mro) : 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        const auto found = r.numbers.find(base);
        if (found != r.numbers.end()) {
            numbers = found->second;
            return true;
        }
        if (r.module.count(base) != 0) {
            return true;
        }
    }
    return false;
}

bool isModuleObject(PyObject* value) {
    PyNumbersSlot numbers = nullptr;
    return isModuleType(Py_TYPE(value), numbers);
}

bool nonFinite(double v, double& bad) {
    if (std::isfinite(v)) {
        return false;
    }
    bad = v;
    return true;
}

bool findNonFinite(PyObject* value, int depth, double& bad);

// The items of a container an iteration gives (a set, another library's sequence); an item that
// raises ends the walk here, for the setter to report.
bool findInIteration(PyObject* container, int depth, double& bad) {
    PyObject* iterator = PyObject_GetIter(container);
    if (iterator == nullptr) {
        PyErr_Clear();
        return false;
    }
    bool found = false;
    while (!found) {
        PyObject* item = PyIter_Next(iterator);
        if (item == nullptr) {
            PyErr_Clear();
            break;
        }
        found = findNonFinite(item, depth + 1, bad);
        Py_DECREF(item);
    }
    Py_DECREF(iterator);
    return found;
}

bool findNonFinite(PyObject* value, int depth, double& bad) {
    if (PyFloat_Check(value)) {
        return nonFinite(PyFloat_AS_DOUBLE(value), bad);
    }
    if (value == Py_None || PyLong_Check(value) || PyUnicode_Check(value) || PyBytes_Check(value) ||
        PyByteArray_Check(value)) {
        return false;
    }
    PyNumbersSlot numbers = nullptr;
    if (isModuleType(Py_TYPE(value), numbers)) {
        std::vector<double> held;
        if (numbers != nullptr) {
            numbers(value, held);
        }
        for (const double v : held) {
            if (nonFinite(v, bad)) {
                return true;
            }
        }
        return false;
    }
    if (depth >= kNestingLimit) {
        return false;
    }
    if (PyList_Check(value) || PyTuple_Check(value)) {
        // By index, each time against the current size: an item's conversion may change a list.
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(value); ++i) {
            PyObject* item = PySequence_Fast_GET_ITEM(value, i);
            Py_INCREF(item);
            const bool found = findNonFinite(item, depth + 1, bad);
            Py_DECREF(item);
            if (found) {
                return true;
            }
        }
        return false;
    }
    if (PyDict_Check(value)) {
        PyObject* items = PyDict_Items(value);
        if (items == nullptr) {
            PyErr_Clear();
            return false;
        }
        const bool found = findNonFinite(items, depth, bad);  // pairs of key and value
        Py_DECREF(items);
        return found;
    }
    if (PyAnySet_Check(value) || PySequence_Check(value)) {
        return findInIteration(value, depth, bad);  // another library's array, as a sequence
    }
    PyNumberMethods* number = Py_TYPE(value)->tp_as_number;
    if (number != nullptr && number->nb_float != nullptr) {
        const double v = PyFloat_AsDouble(value);  // another library's scalar
        if (v == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        return nonFinite(v, bad);
    }
    return false;
}

// An attribute's own getter, setter and closure behind the checking ones.
struct CheckedAttribute {
    getter get = nullptr;
    setter set = nullptr;
    void* closure = nullptr;
    const char* name = nullptr;
};

PyObject* checkedGet(PyObject* self, void* closure) {
    const auto* a = static_cast<const CheckedAttribute*>(closure);
    return a->get(self, a->closure);
}

// A setter whose conversion refused a str as no sequence: the refusal names the attribute
// ("location must be a sequence, not str"), which the converter's words cannot. Refusals in the
// setter's own words are left as they are.
int nameRefusedText(const char* name, PyObject* value, int result) {
    if (result == 0 || !PyUnicode_Check(value) || !PyErr_ExceptionMatches(PyExc_TypeError)) {
        return result;
    }
    PyObject* type = nullptr;
    PyObject* error = nullptr;
    PyObject* trace = nullptr;
    PyErr_Fetch(&type, &error, &trace);
    PyObject* text = error != nullptr ? PyObject_Str(error) : nullptr;
    const char* message = text != nullptr ? PyUnicode_AsUTF8(text) : nullptr;
    if (message != nullptr && std::strcmp(message, kPyTextForSequence) == 0) {
        PyErr_Format(PyExc_TypeError, "%s must be a sequence, not str", name);
        Py_XDECREF(type);
        Py_XDECREF(error);
        Py_XDECREF(trace);
    } else {
        PyErr_Clear();
        PyErr_Restore(type, error, trace);
    }
    Py_XDECREF(text);
    return result;
}

int checkedSet(PyObject* self, PyObject* value, void* closure) {
    const auto* a = static_cast<const CheckedAttribute*>(closure);
    if (value == nullptr) {
        return a->set(self, value, a->closure);  // deletion: the setter's own answer
    }
    if (PyIter_Check(value) && !isModuleObject(value)) {
        // Read once: the setter gets what the check saw.
        PyObject* items = PySequence_Tuple(value);
        if (items == nullptr) {
            return -1;
        }
        const int result =
            pyCheckFiniteValue(a->name, items) ? a->set(self, items, a->closure) : -1;
        Py_DECREF(items);
        return result;
    }
    if (!pyCheckFiniteValue(a->name, value)) {
        return -1;
    }
    return nameRefusedText(a->name, value, a->set(self, value, a->closure));
}

}  // namespace

void pyRegisterNumbers(PyTypeObject* type, PyNumbersSlot numbers) {
    if (type != nullptr && numbers != nullptr) {
        registry().numbers[type] = numbers;
    }
}

bool pyCheckFiniteValue(const char* name, PyObject* value) {
    double bad = 0;
    if (value == nullptr || !findNonFinite(value, 0, bad)) {
        return true;
    }
    return pyRequireFinite(name, &bad, 1);  // false, with its message
}

namespace internal {

void pyRecordModuleType(PyTypeObject* type) {
    if (type != nullptr) {
        registry().module.insert(type);
    }
}

PyGetSetDef* pyCheckedAttributes(const PyGetSetDef* table) {
    // Kept for the life of the process, as the type objects that point into them are; reached
    // from static pointers, so the leak checker sees them in use.
    static auto* const tables = new std::deque<std::vector<PyGetSetDef>>();
    static auto* const attributes = new std::deque<CheckedAttribute>();
    std::vector<PyGetSetDef> checked;
    for (const PyGetSetDef* d = table; d->name != nullptr; ++d) {
        PyGetSetDef entry = *d;
        if (d->set != nullptr) {
            attributes->push_back({d->get, d->set, d->closure, d->name});
            entry.get = d->get != nullptr ? &checkedGet : nullptr;
            entry.set = &checkedSet;
            entry.closure = &attributes->back();  // a deque keeps earlier elements in place
        }
        checked.push_back(entry);
    }
    checked.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    tables->push_back(std::move(checked));
    return tables->back().data();
}

}  // namespace internal

}  // namespace orb
