#include "scripting/module/type_machinery.h"

#include <deque>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "scripting/module/finite_values.h"

namespace orb {

PyObject* pyNotCreatable(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__");
    const char* text = name != nullptr ? PyUnicode_AsUTF8(name) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        text = type->tp_name;
    }
    PyErr_Format(PyExc_TypeError, "cannot create '%.100s' instances", text);
    Py_XDECREF(name);
    return nullptr;
}

namespace {

// The parameters between the parentheses, split at the commas outside quotes and brackets;
// false when they do not close.
bool splitParameters(const std::string& text, std::vector<std::string>& parts) {
    int depth = 0;
    char quote = 0;
    std::string current;
    for (const char c : text) {
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth < 0) {
                return false;
            }
        } else if (c == ',' && depth == 0) {
            parts.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    parts.push_back(current);
    return quote == 0 && depth == 0;
}

std::string trimmed(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(' ');
    const std::size_t end = text.find_last_not_of(' ');
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

// A default inspect can evaluate: a number, a quoted text, True, False or None.
bool isLiteral(const std::string& value) {
    static const std::regex literal(
        R"(-?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?|'[^']*'|"[^"]*"|True|False|None)");
    return std::regex_match(value, literal);
}

// Python's reserved words: a keyword argument by such a name ("from") can only be passed by
// position or through a dictionary.
bool isReservedWord(const std::string& name) {
    static const char* const words[] = {
        "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
        "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
        "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
        "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
    for (const char* word : words) {
        if (name == word) {
            return true;
        }
    }
    return false;
}

bool isIdentifier(const std::string& name) {
    static const std::regex identifier(R"([A-Za-z_][A-Za-z0-9_]*)");
    return std::regex_match(name, identifier);
}

// A doc string kept for the life of the process, as the method table that points at it is. The
// store is reached from a static pointer, so the leak checker sees the strings in use (a string
// whose only trace was the method table's pointer into its characters was reported as leaked).
const char* keptDocString(std::string text) {
    static std::mutex mutex;
    static auto* const kept = new std::deque<std::string>();  // never freed: see above
    const std::lock_guard<std::mutex> lock(mutex);
    kept->push_back(std::move(text));  // a deque keeps earlier elements where they are
    return kept->back().c_str();
}

// Gives every method with a call as its doc string's first line its text signature.
void addTextSignatures(PyType_Spec& spec) {
    for (PyType_Slot* slot = spec.slots; slot->slot != 0; ++slot) {
        if (slot->slot != Py_tp_methods) {
            continue;
        }
        for (auto* m = static_cast<PyMethodDef*>(slot->pfunc); m->ml_name != nullptr; ++m) {
            std::string signature = pyTextSignature(m->ml_name, m->ml_doc, m->ml_flags);
            if (signature.empty()) {
                continue;
            }
            m->ml_doc = keptDocString(signature + m->ml_doc);
        }
    }
}

}  // namespace

std::string pyTextSignature(const char* name, const char* doc, int flags) {
    if (name == nullptr || doc == nullptr) {
        return {};
    }
    const std::string text = doc;
    const std::string call = text.substr(0, text.find('\n'));
    const std::string start = std::string(name) + "(";
    if (call.rfind(start, 0) != 0 || call.empty() || call.back() != ')' ||
        text.find("\n--\n") != std::string::npos) {
        return {};
    }
    std::vector<std::string> parts;
    if (!splitParameters(call.substr(start.size(), call.size() - start.size() - 1), parts)) {
        return {};
    }
    std::vector<std::string> parameters;
    if ((flags & METH_STATIC) == 0) {
        parameters.emplace_back((flags & METH_CLASS) != 0 ? "$type" : "$self");
    }
    // Past a reserved word every parameter may still be passed by name, but the signature cannot
    // say so: up to it they are written positional only, the reserved one with an underscore.
    std::size_t positionalOnly = 0;
    for (const std::string& part : parts) {
        const std::string p = trimmed(part);
        if (p.empty() && parts.size() == 1) {
            break;  // no parameters
        }
        const std::size_t equals = p.find('=');
        std::string key = trimmed(p.substr(0, equals));
        if (key != "*" && key != "/" && !isIdentifier(key)) {
            return {};  // not a call the interpreter could read
        }
        if (isReservedWord(key)) {
            key += "_";
            positionalOnly = parameters.size() + 1;
        }
        if (equals == std::string::npos) {
            parameters.push_back(key);
            continue;
        }
        const std::string value = trimmed(p.substr(equals + 1));
        // inspect can show no other value: None, which the argument parsing takes as not given
        // (arguments.h), so that passing the value shown does what leaving it out does.
        parameters.push_back(key + "=" + (isLiteral(value) ? value : "None"));
    }
    // Without keywords every argument is positional only.
    const bool keywords = (flags & METH_KEYWORDS) != 0;
    if (!keywords && parameters.size() > ((flags & METH_STATIC) == 0 ? 1u : 0u)) {
        parameters.emplace_back("/");
    } else if (keywords && positionalOnly > 0) {
        parameters.insert(parameters.begin() + static_cast<std::ptrdiff_t>(positionalOnly), "/");
    }
    std::string signature = start;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        signature += (i > 0 ? ", " : "") + parameters[i];
    }
    return signature + ")\n--\n\n";
}

PyObject* pySequenceSubscript(PyObject* self, PyObject* key) {
    auto* length = reinterpret_cast<lenfunc>(PyType_GetSlot(Py_TYPE(self), Py_sq_length));
    auto* item = reinterpret_cast<ssizeargfunc>(PyType_GetSlot(Py_TYPE(self), Py_sq_item));
    if (length == nullptr || item == nullptr) {
        PyErr_SetString(PyExc_TypeError, "object is not subscriptable");
        return nullptr;
    }
    const Py_ssize_t n = length(self);
    if (n < 0) {
        return nullptr;
    }
    if (PyIndex_Check(key)) {
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred()) {
            return nullptr;
        }
        return item(self, i < 0 ? i + n : i);
    }
    if (!PySlice_Check(key)) {
        PyErr_Format(PyExc_TypeError, "indices must be integers or slices, not %.200s",
                     Py_TYPE(key)->tp_name);
        return nullptr;
    }
    Py_ssize_t start = 0, stop = 0, step = 0;
    if (PySlice_Unpack(key, &start, &stop, &step) < 0) {
        return nullptr;
    }
    const Py_ssize_t count = PySlice_AdjustIndices(n, &start, &stop, step);
    PyObject* list = PyList_New(count);
    if (list == nullptr) {
        return nullptr;
    }
    for (Py_ssize_t k = 0, i = start; k < count; ++k, i += step) {
        PyObject* element = item(self, i);
        if (element == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, k, element);
    }
    return list;
}

PyTypeObject* pyBuildType(PyType_Spec& spec) {
    addTextSignatures(spec);
    // The attributes check the numbers assigned to them before their setters run
    // (finite_values.h).
    std::vector<PyType_Slot> slots;
    for (const PyType_Slot* s = spec.slots;; ++s) {
        PyType_Slot slot = *s;
        if (slot.slot == Py_tp_getset && slot.pfunc != nullptr) {
            slot.pfunc = internal::pyCheckedAttributes(static_cast<PyGetSetDef*>(slot.pfunc));
        }
        slots.push_back(slot);
        if (s->slot == 0) {
            break;
        }
    }
    PyType_Slot* own = spec.slots;
    spec.slots = slots.data();
    auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
    spec.slots = own;
    internal::pyRecordModuleType(type);
    return type;
}

bool addModuleObject(PyObject* target, const char* name, PyObject* object) {
    if (target == nullptr || object == nullptr) {
        return false;
    }
    if (PyModule_Check(target)) {
        // PyModule_AddObject steals the reference only on success.
        if (PyModule_AddObject(target, name, object) != 0) {
            Py_DECREF(object);
            return false;
        }
        return true;
    }
    return PyObject_SetAttrString(target, name, object) == 0;
}

}  // namespace orb
