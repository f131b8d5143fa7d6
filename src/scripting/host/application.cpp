/*
 * Implements the Python type behind `Orbisculp.app` as static functions listed in two tables, one
 * of methods and one of attributes. A call parses its arguments, asks the handler that
 * pyRequireHandler() gives at that moment and turns the answer into a new Python object, so a
 * handler installed later serves the next call. The device list, the photo extensions and the
 * console are made without the handler. The slot functions run their bodies inside pyGuard or
 * pyGuardSetter and report failure the Python way, by nullptr or -1. The one state an object holds
 * is its list of menu actions, and the type itself is built once, on the first use of
 * PyApplication::type().
 */
#include "scripting/host/application.h"

#include <memory>
#include <string>
#include <vector>

#include "foundation/opencl_devices.h"
#include "image/core/image_format.h"
#include "scripting/components/image_wrapper.h"
#include "scripting/document/document.h"
#include "scripting/host/console_types.h"
#include "scripting/module/arguments.h"
#include "scripting/module/converters.h"
#include "scripting/module/py_action.h"
#include "scripting/module/py_handler.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/coordinate_system.h"
#include "scripting/types/viewpoint.h"

namespace orb {

namespace application_slots {

// Native state of one Python object, allocated by applicationNew and released by the deallocator
// that type() instantiates for this same struct. The Python object's size is that of
// PyWrapperObject whatever is declared here, so a new field does not change the layout a script's
// subclass builds on.
struct ApplicationHolder {
    // The actions this object added; menu entries share them.
    std::vector<std::shared_ptr<PyAction>> actions;
};

// `type` is the class being created, a script's subclass included, so it must be passed on instead
// of PyApplication::type(). The constructor arguments are not looked at, which lets a subclass
// give its __init__ parameters of its own without overriding __new__.
PyObject* applicationNew(PyTypeObject* type, PyObject*, PyObject*) {
    return pyGuard([&] { return pyCreateWith(type, new ApplicationHolder); });
}

// The prompts for a number or text share one pattern: the default goes to the host in a variable,
// the host overwrites it, and its bool result tells an answer from a cancel.
PyObject* getInt(PyObject*, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* label = "";
        int value = 0;
        // Everything after `|` is optional, so the variables need their defaults before this call.
        // The name after the colon is the one Python puts in its argument errors. A failed parse
        // leaves the exception set, so returning nullptr is enough.
        if (!pyParseArguments(args, keywords, "|si:getInt", {"label", "value"}, &label, &value)) {
            return nullptr;
        }
        // The handler takes an int32_t by reference, so the parsed int is copied into one. With
        // getInt('Count', 4) `answer` goes in as 4, and a host that adds 1 makes the script read
        // 5.
        int32_t answer = value;
        if (!pyRequireHandler()->getInt(label, answer)) {
            Py_RETURN_NONE;
        }
        return pyFromInt(answer);
    });
}

PyObject* getFloat(PyObject*, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* label = "";
        double value = 0;
        if (!pyParseArguments(args, keywords, "|sd:getFloat", {"label", "value"}, &label, &value)) {
            return nullptr;
        }
        // The parsed double already has the type the handler takes by reference, so `value`
        // carries both the default and the answer.
        if (!pyRequireHandler()->getFloat(label, value)) {
            Py_RETURN_NONE;
        }
        return pyFromDouble(value);
    });
}

PyObject* getString(PyObject*, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* label = "";
        const char* value = "";
        if (!pyParseArguments(args, keywords, "|ss:getString", {"label", "value"}, &label,
                              &value)) {
            return nullptr;
        }
        // The parsed pointer refers to the text inside the script's own string object, which must
        // not be written to. The copy gives the handler a string it may change.
        std::string answer = value;
        if (!pyRequireHandler()->getString(label, answer)) {
            Py_RETURN_NONE;
        }
        return pyFromString(answer);
    });
}

PyObject* getCoordinateSystem(PyObject*, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* label = "";
        PyObject* value = nullptr;
        // `O!` consumes two arguments, the required type and then the target, so the type object
        // has to stand right before `&value`. The reference stored in `value` is borrowed from the
        // arguments and is not released here.
        if (!pyParseArguments(args, keywords, "|sO!:getCoordinateSystem", {"label", "value"},
                              &label, PyCoordinateSystem::type(), &value)) {
            return nullptr;
        }
        CoordinateSystem offered;
        if (value != nullptr) {
            const CoordinateSystem* held = PyCoordinateSystem::cast(value);
            if (held == nullptr) {
                PyErr_SetString(PyExc_TypeError, "expected CoordinateSystem object");
                return nullptr;
            }
            // Copied, so the host works on its own system and the object the script passed keeps
            // its value.
            offered = *held;
        } else {
            (void)offered.init("EPSG::4326");
        }
        // There is no bool result here as in getInt: an invalid system is how the host says that
        // the user cancelled.
        const CoordinateSystem chosen = pyRequireHandler()->getCoordinateSystem(label, offered);
        if (!chosen.isValid()) {
            Py_RETURN_NONE;
        }
        return PyCoordinateSystem::create(chosen);
    });
}

// The optional positional hint of the file dialogs.
template <class Ask>
PyObject* fileDialog(PyObject* args, const char* format, Ask&& ask) {
    // Shared body of the four dialogs. `format` differs by the method name used in error texts,
    // and `ask` runs inside the guard, so an exception of the host is handled as in the other
    // methods. The hint reaches `ask` as a copy of the script's string.
    return pyGuard([&]() -> PyObject* {
        const char* hint = "";
        if (!pyParseArguments(args, nullptr, format, {"hint"}, &hint)) {
            return nullptr;
        }
        return ask(std::string(hint));
    });
}

PyObject* getOpenFileName(PyObject*, PyObject* args) {
    return fileDialog(args, "|s:getOpenFileName", [](const std::string& hint) {
        return pyFromString(pyRequireHandler()->getOpenFileName(hint));
    });
}

PyObject* getOpenFileNames(PyObject*, PyObject* args) {
    return fileDialog(args, "|s:getOpenFileNames", [](const std::string& hint) -> PyObject* {
        const std::vector<std::string> names = pyRequireHandler()->getOpenFileNames(hint);
        // The new list has its length but empty slots, and it must not reach a script before they
        // are filled.
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(names.size()));
        // The null check in the condition skips the loop when the list could not be made, and the
        // nullptr is then returned with its exception set.
        for (size_t i = 0; list != nullptr && i < names.size(); ++i) {
            PyObject* name = pyFromString(names[i]);
            if (name == nullptr) {
                // Releasing the list also releases the names already stored and copes with empty
                // slots. If the second of three names fails, slot 0 is freed and slots 1 and 2 are
                // still null.
                Py_DECREF(list);
                return nullptr;
            }
            // The macro takes over the reference to `name`, so there is no Py_DECREF after it.
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), name);
        }
        return list;
    });
}

PyObject* getSaveFileName(PyObject*, PyObject* args) {
    return fileDialog(args, "|s:getSaveFileName", [](const std::string& hint) {
        return pyFromString(pyRequireHandler()->getSaveFileName(hint));
    });
}

PyObject* getExistingDirectory(PyObject*, PyObject* args) {
    return fileDialog(args, "|s:getExistingDirectory", [](const std::string& hint) {
        return pyFromString(pyRequireHandler()->getExistingDirectory(hint));
    });
}

PyObject* messageBox(PyObject*, PyObject* args) {
    return pyGuard([&]() -> PyObject* {
        const char* message = nullptr;
        // No `|` in the format: the message is required, and after a successful parse the pointer
        // is never the initial nullptr.
        if (!pyParseArguments(args, nullptr, "s:messageBox", {"message"}, &message)) {
            return nullptr;
        }
        // Printed by the console host: it reaches sys.stdout as the script has it (pyGuard).
        pyRequireHandler()->messageBox(message);
        Py_RETURN_NONE;
    });
}

PyObject* update(PyObject*, PyObject*) {
    return pyGuard([]() -> PyObject* {
        pyRequireHandler()->update();
        Py_RETURN_NONE;
    });
}

// The request goes to the handler and the method returns None as usual. Unless the handler itself
// ends the program, the statements after quit() in the script still run.
PyObject* quit(PyObject*, PyObject*) {
    return pyGuard([]() -> PyObject* {
        pyRequireHandler()->quit();
        Py_RETURN_NONE;
    });
}

// Consumes the reference to `value` whether or not the insertion works, and takes null as a
// failure already reported. That lets a caller pass the result of a pyFrom... call straight in
// without checking or releasing it.
bool setItem(PyObject* dict, const char* key, PyObject* value) {
    if (value == nullptr) {
        return false;
    }
    // The dictionary takes a reference of its own, so the caller's one is dropped next.
    const int status = PyDict_SetItemString(dict, key, value);
    Py_DECREF(value);
    return status == 0;
}

PyObject* enumOpenCLDevices(PyObject*, PyObject*) {
    return pyGuard([]() -> PyObject* {
        OpenCLDevices devices;
        PyObject* list = PyList_New(0);
        // The two cases share one return: a list that could not be made comes back as nullptr with
        // its exception, a failed enumeration as an empty list.
        if (list == nullptr || !devices.enumerate()) {
            return list;  // no runtime: no devices
        }
        for (const OpenCLDevices::Device& device : devices.devices) {
            PyObject* entry = PyDict_New();
            // The chain stops at the first failure, so no further Python call is made while an
            // exception is pending. The entry is appended last, when its six keys are in place.
            const bool ok = entry != nullptr && setItem(entry, "name", pyFromString(device.name)) &&
                            setItem(entry, "vendor", pyFromString(device.vendor)) &&
                            setItem(entry, "version", pyFromString(device.version)) &&
                            setItem(entry, "compute_units", pyFromInt(device.computeUnits)) &&
                            setItem(entry, "mem_size", pyFromInt(device.globalMemSize)) &&
                            setItem(entry, "clock", pyFromInt(device.maxClockFrequency)) &&
                            PyList_Append(list, entry) == 0;
            // PyList_Append took its own reference, so this one goes on success as well as on
            // failure. The X form is needed because `entry` is null when the dictionary could not
            // be made.
            Py_XDECREF(entry);
            if (!ok) {
                Py_DECREF(list);
                return nullptr;
            }
        }
        return list;
    });
}

// The data source and display mode overrides of a capture mode; false for an unknown mode.
bool captureMode(const std::string& mode, int32_t& dataSource, int32_t& displayMode) {
    // One row per accepted name, compared exactly and with regard to case: 'WireframeModel' gives
    // 2 and 4, while 'Shaded' matches nothing. The row with the empty name makes the default
    // argument an ordinary match that overrides neither value. For an unknown name the two outputs
    // are left as they were.
    struct Mode {
        const char* name;
        int32_t dataSource;
        int32_t displayMode;
    };
    static const Mode modes[] = {
        {"", -1, -1},          {"TiePoints", 0, -1},     {"ShadedModel", 2, 1},
        {"SolidModel", 2, 2},  {"WireframeModel", 2, 4}, {"TexturedModel", 2, 5},
        {"TiledModel", 3, -1},
    };
    for (const Mode& m : modes) {
        if (mode == m.name) {
            dataSource = m.dataSource;
            displayMode = m.displayMode;
            return true;
        }
    }
    return false;
}

PyObject* captureModelView(PyObject*, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        int width = -1;
        int height = -1;
        // Borrowed references, like those the `O` format stores, so neither the defaults nor the
        // parsed objects are released.
        PyObject* transparent = Py_True;
        PyObject* hideItems = Py_False;
        const char* mode = "";
        if (!pyParseArguments(args, keywords, "|iiOOs:captureModelView",
                              {"width", "height", "transparent", "hide_items", "mode"}, &width,
                              &height, &transparent, &hideItems, &mode)) {
            return nullptr;
        }
        int32_t dataSource = -1;
        int32_t displayMode = -1;
        // Checked before the handler is asked, so a wrong mode never reaches the view.
        if (!captureMode(mode, dataSource, displayMode)) {
            PyErr_SetString(PyExc_ValueError, "incorrect mode");
            return nullptr;
        }
        // The flags accept any object by its truth value: 0 is false, [1] is true. The result
        // stays an int because -1 means that the object's own truth test raised; stored as a bool
        // it would pass for true.
        const int isTransparent = PyObject_IsTrue(transparent);
        const int hide = PyObject_IsTrue(hideItems);
        if (isTransparent < 0 || hide < 0) {
            return nullptr;
        }
        const int32_t flags =
            (isTransparent ? kCaptureTransparent : 0) | (hide ? kCaptureHideOverlays : 0);
        const Image image =
            pyRequireHandler()->captureModelView(width, height, flags, dataSource, displayMode);
        // No None case here: a host without a model view gives an empty image, and the script gets
        // an Image of width 0.
        return PyImage::create(image);
    });
}

PyObject* addMenuItem(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* label = nullptr;
        PyObject* func = nullptr;
        const char* shortcut = "";
        const char* icon = "";
        if (!pyParseArguments(args, keywords, "sO|ss:addMenuItem",
                              {"label", "func", "shortcut", "icon"}, &label, &func, &shortcut,
                              &icon)) {
            return nullptr;
        }
        // The format `O` lets any object through, so the check has to be made by hand. It comes
        // before the action is created, and a refused call leaves both the list and the menu
        // unchanged.
        if (!PyCallable_Check(func)) {
            PyErr_SetString(PyExc_TypeError, "func parameter must be callable");
            return nullptr;
        }
        // Fetched before the action is made: without an installed handler the call ends here and
        // nothing has been added to the object's list.
        const std::shared_ptr<PyHandler> handler = pyRequireHandler();
        auto action = std::make_shared<PyActionInstance>(func);
        // The list and the host share one action. Nothing here takes an action out of the list
        // again, so it lives at least as long as this Application object, and longer while the
        // host's entry holds it.
        pyHolderOf<ApplicationHolder>(self)->actions.push_back(action);
        handler->addMenuItem(action, label, shortcut, icon);
        Py_RETURN_NONE;
    });
}

PyObject* addMenuSeparator(PyObject*, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* label = nullptr;
        if (!pyParseArguments(args, keywords, "s:addMenuSeparator", {"label"}, &label)) {
            return nullptr;
        }
        pyRequireHandler()->addMenuSeparator(label);
        Py_RETURN_NONE;
    });
}

// Each read wraps the host's workspace in a new Python object. `app.document is app.document` is
// therefore False, though both share the same Workspace.
PyObject* getDocument(PyObject*, void*) {
    return pyGuard([]() -> PyObject* {
        const std::shared_ptr<Workspace> document = pyRequireHandler()->document();
        if (document == nullptr) {
            Py_RETURN_NONE;
        }
        return PyDocument::create(document);
    });
}

PyObject* getVersion(PyObject*, void*) {
    // With a single return the lambda's result type is deduced. Bodies that also return nullptr or
    // use Py_RETURN_NONE have to spell out `-> PyObject*`, because the deduced types would differ.
    return pyGuard([] { return pyFromString(pyRequireHandler()->version()); });
}

// A new tuple on every read, so a script cannot change what the next read gives.
PyObject* getPhotoExtensions(PyObject*, void*) {
    return pyGuard([]() -> PyObject* {
        const std::vector<std::string>& extensions = photoFileExtensions();
        PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(extensions.size()));
        for (size_t i = 0; tuple != nullptr && i < extensions.size(); ++i) {
            PyObject* item = pyFromString(extensions[i]);
            if (item == nullptr) {
                Py_DECREF(tuple);
                return nullptr;
            }
            // Takes over the reference to `item`. Filling a tuple this way is allowed only while
            // it is new and no other code can see it.
            PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), item);
        }
        return tuple;
    });
}

// Viewpoint is constructed from an Application object, so a temporary one is made for the call. It
// is a plain Application even when the attribute is read from an instance of a script's subclass.
PyObject* getViewpoint(PyObject*, void*) {
    return pyGuard([]() -> PyObject* {
        PyObject* app = PyApplication::create();
        if (app == nullptr) {
            return nullptr;
        }
        PyObject* view = PyObject_CallOneArg(reinterpret_cast<PyObject*>(PyViewpoint::type()), app);
        // Released whether or not the call worked. On failure `view` is null with the exception
        // pending, and it is returned as it is.
        Py_DECREF(app);
        return view;
    });
}

// The low 32 bits of an integer; TypeError "integer value expected" for anything else.
bool low32Bits(PyObject* value, uint32_t& bits) {
    // Python passes null when the attribute is deleted, so `del app.gpu_mask` ends here as a
    // TypeError. A float is refused even when it is whole, while True passes as 1, because bool is
    // a subclass of int.
    if (value == nullptr || !PyLong_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "integer value expected");
        return false;
    }
    // The Mask variant wraps where the plain conversion would raise OverflowError. (1 << 32) + 3
    // ends up as 3, and -2 as 0xFFFFFFFE.
    const unsigned long long all = PyLong_AsUnsignedLongLongMask(value);
    // All bits set is also the proper result for -1, so only a pending exception tells a failure
    // from that value.
    if (all == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        return false;
    }
    bits = static_cast<uint32_t>(all);
    return true;
}

// The mask is read as signed: with bits 31 and 0 set, 0x80000001, a script sees -2147483647.
// Assigning that number back gives the same mask, since the setter keeps its low 32 bits.
PyObject* getGpuMask(PyObject*, void*) {
    return pyGuard([] { return pyFromInt(static_cast<int32_t>(pyRequireHandler()->gpuMask())); });
}

int setGpuMask(PyObject*, PyObject* value, void*) {
    return pyGuardSetter([&] {
        uint32_t mask = 0;
        if (!low32Bits(value, mask)) {
            return -1;
        }
        pyRequireHandler()->setGpuMask(mask);
        return 0;
    });
}

PyObject* getCpuCoresInactive(PyObject*, void*) {
    return pyGuard([] { return pyFromInt(pyRequireHandler()->cpuCoresInactive()); });
}

int setCpuCoresInactive(PyObject*, PyObject* value, void*) {
    return pyGuardSetter([&] {
        uint32_t count = 0;
        if (!low32Bits(value, count)) {
            return -1;
        }
        // The cast back to signed restores negative numbers: -2 arrives as 0xFFFFFFFE and is
        // passed on as -2. The range is left to the handler.
        pyRequireHandler()->setCpuCoresInactive(static_cast<int32_t>(count));
        return 0;
    });
}

// Lets functions of two and three parameters stand in one table. Python picks the real signature
// by the flags beside the entry, so METH_KEYWORDS must be given exactly where the function takes
// `keywords`.
template <class F>
constexpr PyCFunction method(F f) {
    // The step through `void (*)()` keeps compilers that check function pointer casts from warning
    // about the differing parameter lists.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The type keeps pointing into this table, so it must have static storage, and the all-null entry
// marks its end. The file dialogs lack METH_KEYWORDS: Python itself answers `hint='x'` with a
// TypeError before the function runs.
PyMethodDef applicationMethods[] = {
    {"getInt", method(getInt), METH_VARARGS | METH_KEYWORDS,
     "getInt(label='', value=0)\n\n"
     "Prompts user for the integer value.\n\n"
     ":arg label: Text shown beside the entry.\n:type label: string\n"
     ":arg value: Value the entry starts with.\n:type value: int\n"
     ":return: The value entered, None when cancelled.\n:rtype: int"},
    {"getFloat", method(getFloat), METH_VARARGS | METH_KEYWORDS,
     "getFloat(label='', value=0)\n\n"
     "Prompts user for the floating point value.\n\n"
     ":arg label: Text shown beside the entry.\n:type label: string\n"
     ":arg value: Value the entry starts with.\n:type value: float\n"
     ":return: The value entered, None when cancelled.\n:rtype: float"},
    {"getString", method(getString), METH_VARARGS | METH_KEYWORDS,
     "getString(label='', value='')\n\n"
     "Prompts user for the string value.\n\n"
     ":arg label: Text shown beside the entry.\n:type label: string\n"
     ":arg value: Text the entry starts with.\n:type value: string\n"
     ":return: The text entered, None when cancelled.\n:rtype: string"},
    {"getCoordinateSystem", method(getCoordinateSystem), METH_VARARGS | METH_KEYWORDS,
     "getCoordinateSystem(label='', value=None)\n\n"
     "Prompts user for coordinate system.\n\n"
     ":arg label: Text shown beside the choice.\n:type label: string\n"
     ":arg value: System chosen at first (WGS 84 when not given).\n"
     ":type value: :class:`CoordinateSystem`\n:return: The system chosen, None when cancelled.\n"
     ":rtype: :class:`CoordinateSystem`"},
    {"getOpenFileName", method(getOpenFileName), METH_VARARGS,
     "getOpenFileName(hint='')\n\n"
     "Prompts user for the existing file.\n\n"
     ":arg hint: Caption of the file dialog.\n:type hint: string\n"
     ":return: Path of the file chosen, '' when cancelled.\n:rtype: string"},
    {"getOpenFileNames", method(getOpenFileNames), METH_VARARGS,
     "getOpenFileNames(hint='')\n\n"
     "Prompts user for one or more existing files.\n\n"
     ":arg hint: Caption of the file dialog.\n:type hint: string\n"
     ":return: Paths of the files chosen, [] when cancelled.\n:rtype: list of strings"},
    {"getSaveFileName", method(getSaveFileName), METH_VARARGS,
     "getSaveFileName(hint='')\n\n"
     "Prompts user for the file. The file does not have to exist.\n\n"
     ":arg hint: Caption of the file dialog.\n:type hint: string\n"
     ":return: Path of the file chosen, '' when cancelled.\n:rtype: string"},
    {"getExistingDirectory", method(getExistingDirectory), METH_VARARGS,
     "getExistingDirectory(hint='')\n\n"
     "Prompts user for the existing folder.\n\n"
     ":arg hint: Caption of the folder dialog.\n:type hint: string\n"
     ":return: Path of the folder chosen, '' when cancelled.\n:rtype: string"},
    {"messageBox", method(messageBox), METH_VARARGS,
     "messageBox(message)\n\n"
     "Displays message box to the user.\n\n"
     ":arg message: Text of the message.\n:type message: string"},
    {"update", method(update), METH_NOARGS,
     "update()\n\nUpdates user interface during long operations."},
    {"quit", method(quit), METH_NOARGS, "quit()\n\nExits application."},
    {"enumOpenCLDevices", method(enumOpenCLDevices), METH_NOARGS,
     "enumOpenCLDevices()\n\nEnumerates installed OpenCL devices.\n\n:rtype: list of dicts"},
    {"captureModelView", method(captureModelView), METH_VARARGS | METH_KEYWORDS,
     "captureModelView(width=-1, height=-1, transparent=True, hide_items=False, mode='')\n\n"
     "Captures image from model view.\n\n"
     ":arg width: Width of the image in pixels; -1 takes the view's.\n:type width: int\n"
     ":arg height: Height of the image in pixels; -1 takes the view's.\n:type height: int\n"
     ":arg transparent: Give the background an alpha channel.\n:type transparent: bool\n"
     ":arg hide_items: Hide the view's overlay items (region, trackball, markers).\n"
     ":type hide_items: bool\n"
     ":arg mode: What the view shows: '' as it is, 'TiePoints', 'ShadedModel', 'SolidModel',"
     " 'WireframeModel', 'TexturedModel' or 'TiledModel'.\n:type mode: string\n"
     ":return: The captured image (empty without a model view).\n:rtype: :class:`Image`"},
    {"addMenuItem", method(addMenuItem), METH_VARARGS | METH_KEYWORDS,
     "addMenuItem(label, func, shortcut='', icon='')\n\n"
     "Creates a new menu entry.\n\n"
     ":arg label: Menu path of the entry, its parts separated by '/' ('Tools/Scripts/Export').\n"
     ":type label: string\n:arg func: Function called when the entry is chosen.\n"
     ":type func: Callable[[], None]\n"
     ":arg shortcut: Keyboard shortcut of the entry ('Ctrl+Shift+E').\n:type shortcut: string\n"
     ":arg icon: Path of the entry's icon file.\n:type icon: string"},
    {"addMenuSeparator", method(addMenuSeparator), METH_VARARGS | METH_KEYWORDS,
     "addMenuSeparator(label)\n\n"
     "Creates a menu separator.\n\n"
     ":arg label: Menu path of the menu that gets the separator, its parts separated by '/'.\n"
     ":type label: string"},
    {nullptr, nullptr, 0, nullptr},
};

// A new ConsolePane object on every read.
PyObject* getConsole(PyObject*, void*) {
    return pyGuard([] { return PyConsolePane::create(); });
}

// A null setter makes the attribute read-only, and assigning to it raises AttributeError. Only the
// two settings have setters.
PyGetSetDef applicationGetSet[] = {
    {"console", getConsole, nullptr, "Console pane.\n\n:type: :class:`ConsolePane`", nullptr},
    {"document", getDocument, nullptr,
     "Main application document object.\n\n:type: :class:`Document`", nullptr},
    {"version", getVersion, nullptr, "Orbisculp version.\n\n:type: string", nullptr},
    {"photo_extensions", getPhotoExtensions, nullptr,
     "File name endings of the photos the readers take ('.jpg', '.pgm', ...), lower case; "
     "compare without regard to case.\n\n:type: tuple of string",
     nullptr},
    {"viewpoint", getViewpoint, nullptr,
     "Viewpoint in the model view.\n\n:type: :class:`Viewpoint`", nullptr},
    {"gpu_mask", getGpuMask, setGpuMask,
     "GPU device bit mask: 1 - use device, 0 - do not use (i.e. value 5 enables device number 0 "
     "and 2).\n\n:type: int",
     nullptr},
    {"cpu_cores_inactive", getCpuCoresInactive, setCpuCoresInactive,
     "Number of CPU cores to reserve for GPU tasks during processing.\n\n:type: int", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace application_slots

PyTypeObject* PyApplication::type() {
    using namespace application_slots;
    // The static's initializer runs once, so every caller gets the same type object and checks
    // against it agree.
    static PyTypeObject* type = [] {
        // The slot array may be local, since it is read only while the type is built; the method
        // and attribute tables it points to may not.
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<ApplicationHolder>)},
            {Py_tp_doc,
             const_cast<char*>("Application class provides access to several global application "
                               "attributes, such as\ndocument, viewpoint, console, settings, "
                               "dialogs and script menu items.")},
            {Py_tp_new, reinterpret_cast<void*>(&applicationNew)},
            {Py_tp_methods, applicationMethods},
            {Py_tp_getset, applicationGetSet},
            {0, nullptr},
        };
        // Python splits the name at the last dot into the module, `Orbisculp`, and the class name.
        // Py_TPFLAGS_BASETYPE is what allows scripts to subclass it.
        PyType_Spec spec{"Orbisculp.Application", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        PyTypeObject* built = pyBuildType(spec);
        if (built != nullptr) {
            // The finished pointer is handed over directly. A call back into type() from here
            // would enter the static's initializer a second time while it is still running.
            PyViewpoint::setApplicationType(built);
        }
        return built;
    }();
    return type;
}

PyObject* PyApplication::create() {
    PyTypeObject* t = type();
    if (t == nullptr) {
        return nullptr;
    }
    // Calls the type as a script would, so the object comes from applicationNew with its holder in
    // place.
    return PyObject_CallNoArgs(reinterpret_cast<PyObject*>(t));
}

}  // namespace orb
