// Orbisculp.DenseCloud.

#include <cctype>
#include <set>
#include <string>

#include "dense/storage/dense_cloud.h"
#include "document/model/camera.h"
#include "document/model/frame.h"
#include "foundation/progress.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/arguments.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace internal::dense_cloud_slots {

const std::shared_ptr<DenseCloud>& cloud(PyObject* self) {
    // This returns a reference to the wrapper's own pointer, not a copy, so it is valid only while
    // self is alive. Each getter and method here reaches the component through it.
    return pyHolderOf<PyDenseCloud>(self)->cloud;
}

PyObject* getPointCount(PyObject* self, void*) {
    // The count is asked of the cloud on each read, so it follows edits made elsewhere.
    return pyFromInt(static_cast<uint64_t>(cloud(self)->pointCount()));
}

PyObject* getMeta(PyObject* self, void*) {
    return pyGuard([&] { return pyComponentMeta(cloud(self)); });
}

PyObject* getPath(PyObject* self, void*) {
    return pyGuard([&] {
        // A cloud without tiles gives an empty string and not None. With several tiles only the
        // path of the first is reported.
        const auto tile = cloud(self)->firstTile();
        return pyFromString(tile != nullptr ? tile->path : std::string());
    });
}

// A class list, the argument `name`: the integers of a sequence, or one integer; never the
// characters of a str.
bool classesOf(PyObject* object, const char* name, std::set<int>& classes) {
    // An omitted argument arrives as a null pointer and leaves the set empty, which the edits take
    // as every class. An empty sequence produces the same empty set, so the two cannot be told
    // apart after this function.
    classes.clear();
    if (object == nullptr) {
        return true;
    }
    // The text check has to come before the sequence test, because a Python str is itself a
    // sequence and would otherwise be taken apart into characters.
    if (!pyRefuseText(object, name)) {
        return false;
    }
    if (pyIsSequence(object)) {
        std::vector<int32_t> values;
        if (!pyToIntVector(object, values)) {
            return false;
        }
        // Duplicates and order are lost in the set: [7, 2, 2] becomes {2, 7}.
        classes.insert(values.begin(), values.end());
        return true;
    }
    // A bare integer is shorthand for a list of one, so 2 gives {2}.
    int32_t value = 0;
    if (!pyToInt(object, value)) {
        return false;
    }
    classes.insert(value);
    return true;
}

PyObject* runResult(PyRunOutcome outcome) {
    // Returning null tells the interpreter that an exception is pending, so it is kept for an
    // aborted run. Any other outcome that is not done becomes False, which a script has to test
    // for, as nothing is raised.
    if (outcome == PyRunOutcome::aborted) {
        return nullptr;
    }
    return pyFromBool(outcome == PyRunOutcome::done);
}

// Runs a task on the frame that holds this cloud; False when the cloud is not installed in a
// live frame (the task would otherwise edit whatever cloud that frame holds now). The arguments
// set its fields directly, not through a parameter map that loading would check: a value out of
// the task's ranges (a cell size of 1e-300, a NaN angle) is refused here as loading refuses it,
// "Error: Invalid parameter ..." and False, before anything runs.
template <class Task>
PyObject* runFrameTask(PyObject* self, Task& task) {
    const std::shared_ptr<DenseCloud>& c = cloud(self);
    const auto frame = c->frame();
    // The comparison is by pointer, so a copy with equal points does not count as the installed
    // cloud. A cloud made by copy() and not assigned to a frame gets False here without the task
    // running.
    if (frame == nullptr || frame->denseCloudNoLoad() != c) {
        return pyFromBool(false);
    }
    return runResult(pyRunJob([&] {
        // Validation stays inside the job so that a refused value is reported as a failed run,
        // like an error from the task itself, and applyToFrame is not reached.
        task.validateParams();
        task.applyToFrame(frame, ProgressCallback());
    }));
}

PyObject* cloudCopy(PyObject* self, PyObject*) {
    // The copy goes into a new wrapper, and edits through it do not touch this cloud. A null
    // result would come out as None, since create maps an empty pointer to that.
    return pyGuard(
        [&] { return PyDenseCloud::create(cloud(self)->copyCloud(ProgressCallback())); });
}

PyObject* compactPoints(PyObject* self, PyObject*) {
    return pyGuard([&] {
        // The task runs with its default fields, as the script method takes no arguments.
        TaskCompactDenseCloud task;
        return runFrameTask(self, task);
    });
}

PyObject* classifyGroundPoints(PyObject* self, PyObject* args, PyObject* keywords) {
    TaskClassifyGroundPoints task;
    // These initial values are the defaults a script gets: the parser leaves a variable alone when
    // its argument is omitted. They are repeated in the method's help text, so both have to change
    // together.
    double angle = 15.0;
    double distance = 1.0;
    double cell = 50.0;
    // Each d in the format makes the parser write a C double through the matching pointer, so the
    // locals must be doubles whatever type the task fields have.
    if (!pyParseArguments(args, keywords, "|ddd", {"max_angle", "max_distance", "cell_size"},
                          &angle, &distance, &cell)) {
        return nullptr;
    }
    task.maxAngle = angle;
    task.maxDistance = distance;
    task.cellSize = cell;
    return pyGuard([&] { return runFrameTask(self, task); });
}

// The bit set of the colour channels named by letters (case ignored).
int32_t channelBits(const std::string& text) {
    // Each letter sets one bit, so order and repeats do not matter: "rgb" and "BGR" both give 1 +
    // 2 + 4 = 7, and "hs" gives 16 + 32 = 48. An empty string gives 0.
    int32_t bits = 0;
    for (char ch : text) {
        // The cast matters because toupper is undefined for negative values, which a plain char
        // can hold for non-ASCII bytes.
        switch (std::toupper(static_cast<unsigned char>(ch))) {
            case 'R':
                bits |= 1;
                break;
            case 'G':
                bits |= 2;
                break;
            case 'B':
                bits |= 4;
                break;
            case 'H':
                bits |= 16;
                break;
            case 'S':
                bits |= 32;
                break;
            case 'V':
                bits |= 64;
                break;
            // Unknown letters are skipped without an error, so "rxg" gives the same 3 as "rg".
            default:
                break;
        }
    }
    return bits;
}

PyObject* selectPointsByColor(PyObject* self, PyObject* args, PyObject* keywords) {
    PyObject* color = nullptr;
    int tolerance = 10;
    // The parser replaces this with a pointer into the argument's own string, which stays valid
    // only while the argument does; it is turned into bits before the method returns.
    const char* channels = "rgb";
    if (!pyParseArguments(args, keywords, "O|is", {"color", "tolerance", "channels"}, &color,
                          &tolerance, &channels)) {
        return nullptr;
    }
    std::vector<int32_t> rgb;
    if (!pyToIntVector(color, rgb) || rgb.size() != 3) {
        // A failed conversion leaves its own exception, while a wrong length leaves none. Clearing
        // first gives both cases the same message.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected 3 component vector as color");
        return nullptr;
    }
    // Each channel must fit in one byte, or the packing below would carry into the neighbouring
    // channel.
    for (int32_t v : rgb) {
        if (v < 0 || v > 255) {
            PyErr_SetString(PyExc_OverflowError, "value out of range");
            return nullptr;
        }
    }
    TaskSelectDensePoints task;
    // The same task serves both selection methods: 1 selects by colour, and selectMaskedPoints
    // uses 0.
    task.method = 1;
    // Red takes the low byte, green the next and blue the third. For [255, 128, 0] this gives 255
    // + 128 * 256 + 0 = 33023.
    task.color = rgb[0] + rgb[1] * 256 + rgb[2] * 65536;
    // The tolerance is passed on as given; its range is checked by validateParams when the task
    // runs, so a bad value gives False and not an exception.
    task.tolerance = tolerance;
    task.channels = channelBits(channels);
    return pyGuard([&] { return runFrameTask(self, task); });
}

PyObject* selectMaskedPoints(PyObject* self, PyObject* args, PyObject* keywords) {
    PyObject* cameras = nullptr;
    float softness = 4.0f;  // the task keeps it as a float
    // The f in the format writes a C float, so the variable must not be widened to double without
    // changing the format as well.
    if (!pyParseArguments(args, keywords, "O|f", {"cameras", "softness"}, &cameras, &softness)) {
        return nullptr;
    }
    TaskSelectDensePoints task;
    task.method = 0;
    task.softness = softness;
    std::vector<std::shared_ptr<Camera>> list;
    // Both helpers set the exception themselves, and a str is refused before it could be iterated
    // as a list of characters.
    if (!pyRefuseText(cameras, "cameras") || !pyToCameraList(cameras, list)) {
        return nullptr;
    }
    for (const auto& camera : list) {
        // The task gets keys, not camera pointers, in a set, so listing a camera twice or passing
        // wrappers of several of its planes adds it once.
        task.cameras.insert(camera->key);
    }
    return pyGuard([&] { return runFrameTask(self, task); });
}

// Runs one undoable cloud edit over the classes (each edit marks the cloud modified itself).
template <class Edit>
PyObject* runEdit(PyObject* self, PyObject* classList, const char* name, Edit&& edit) {
    std::set<int> classes;
    // The classes are converted before the job starts, so a bad argument raises and leaves the
    // cloud untouched. The name is passed along so that the error can say which argument was
    // wrong.
    if (!classesOf(classList, name, classes)) {
        return nullptr;
    }
    return pyGuard([&] {
        // The edit acts on the cloud itself with no check for a frame, so unlike the task-based
        // methods it also works on a cloud that is not installed anywhere.
        DenseCloud& c = *cloud(self);
        return runResult(pyRunJob([&] { edit(c, classes); }));
    });
}

PyObject* removePoints(PyObject* self, PyObject* args) {
    PyObject* classes = nullptr;
    // The classes are required here, unlike in the three methods that follow, so a call without
    // arguments raises instead of removing every point. The name after the colon is the one the
    // interpreter puts in argument errors.
    if (!pyParseArguments(args, nullptr, "O:removePoints", {"point_classes"}, &classes)) {
        return nullptr;
    }
    return runEdit(self, classes, "point_classes", [](DenseCloud& c, const std::set<int>& k) {
        c.removePoints(k, ProgressCallback());
    });
}
PyObject* removeSelectedPoints(PyObject* self, PyObject* args) {
    PyObject* classes = nullptr;
    // The bar makes the argument optional. When it is omitted, classes stays null, which becomes
    // the empty set and so every class.
    if (!pyParseArguments(args, nullptr, "|O:removeSelectedPoints", {"point_classes"}, &classes)) {
        return nullptr;
    }
    return runEdit(self, classes, "point_classes", [](DenseCloud& c, const std::set<int>& k) {
        c.removeSelectedPoints(k, ProgressCallback());
    });
}
PyObject* cropSelectedPoints(PyObject* self, PyObject* args) {
    PyObject* classes = nullptr;
    if (!pyParseArguments(args, nullptr, "|O:cropSelectedPoints", {"point_classes"}, &classes)) {
        return nullptr;
    }
    // The lambda captures nothing; runEdit hands it both the cloud and the converted classes,
    // which live until the job has returned.
    return runEdit(self, classes, "point_classes", [](DenseCloud& c, const std::set<int>& k) {
        c.cropSelectedPoints(k, ProgressCallback());
    });
}
PyObject* restorePoints(PyObject* self, PyObject* args) {
    PyObject* classes = nullptr;
    // Only points that are marked as deleted can come back. After compactPoints has dropped them
    // for good there is nothing left to restore.
    if (!pyParseArguments(args, nullptr, "|O:restorePoints", {"point_classes"}, &classes)) {
        return nullptr;
    }
    return runEdit(self, classes, "point_classes", [](DenseCloud& c, const std::set<int>& k) {
        c.restorePoints(k, ProgressCallback());
    });
}

bool assignArguments(PyObject* args, PyObject* keywords, int& to, PyObject*& from) {
    // Shared by both assign methods so that their argument order and names stay the same. Omitted
    // arguments keep the caller's initial values, and from is a borrowed reference that must not
    // be released.
    return pyParseArguments(args, keywords, "|iO", {"to", "from"}, &to, &from) != 0;
}
PyObject* assignClass(PyObject* self, PyObject* args, PyObject* keywords) {
    int to = 0;
    PyObject* from = nullptr;
    if (!assignArguments(args, keywords, to, from)) {
        return nullptr;
    }
    // The target class is captured by value, and the edit takes the source classes first. A script
    // call assignClass(2, [0, 1]) therefore arrives as k = {0, 1} and to = 2.
    return runEdit(self, from, "from", [to](DenseCloud& c, const std::set<int>& k) {
        c.assignClass(k, to, ProgressCallback());
    });
}
PyObject* assignClassToSelection(PyObject* self, PyObject* args, PyObject* keywords) {
    int to = 0;
    PyObject* from = nullptr;
    if (!assignArguments(args, keywords, to, from)) {
        return nullptr;
    }
    // This differs from assignClass only in the cloud method called, which limits the change to
    // selected points.
    return runEdit(self, from, "from", [to](DenseCloud& c, const std::set<int>& k) {
        c.assignClassToSelection(k, to, ProgressCallback());
    });
}

PyObject* repr(PyObject* self) {
    // The cast makes the argument match %llu exactly, as a variadic call does no conversion. A
    // cloud of 1200 points prints as <DenseCloud '1200 points'>.
    return PyUnicode_FromFormat("<DenseCloud '%llu points'>",
                                static_cast<unsigned long long>(cloud(self)->pointCount()));
}

PyCFunction withKeywords(PyCFunctionWithKeywords f) {
    // The method table has a single function pointer type, while keyword functions take a third
    // argument. The interpreter casts back according to the flags, so an entry wrapped here must
    // also carry METH_KEYWORDS. Going through a plain void function type avoids the compiler's
    // warning about mismatched casts.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// A null setter makes the attribute read-only. The type keeps pointing into this table, so it
// needs static lifetime, and the all-null row marks its end.
PyGetSetDef getset[] = {
    {"point_count", getPointCount, nullptr, "Number of points in dense cloud.\n\n:type: int",
     nullptr},
    {"meta", getMeta, nullptr, "Dense cloud meta data.\n\n:type: :class:`MetaData`", nullptr},
    {"__path", getPath, nullptr, "Path to dense cloud file.\n\n:type: string", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The flags must agree with each function's signature. Entries with METH_VARARGS alone take their
// arguments by position only, so point_classes cannot be passed as a keyword.
PyMethodDef methods[] = {
    {"copy", cloudCopy, METH_NOARGS,
     "copy()\n\nCreate a copy of the dense cloud.\n\n:rtype: :class:`DenseCloud`"},
    {"compactPoints", compactPoints, METH_NOARGS,
     "compactPoints()\n\nPermanently removes deleted points from dense cloud.\n\n:rtype: bool"},
    {"classifyGroundPoints", withKeywords(classifyGroundPoints), METH_VARARGS | METH_KEYWORDS,
     "classifyGroundPoints(max_angle=15.0, max_distance=1.0, cell_size=50.0)\n\n"
     "Classify dense cloud points into ground and non ground classes.\n\n"
     ":arg max_angle: Steepest slope of the ground, in degrees.\n:type max_angle: float\n"
     ":arg max_distance: Farthest a ground point lies from the ground surface, in metres.\n"
     ":type max_distance: float\n"
     ":arg cell_size: Size of the cells the lowest points are taken from, in metres.\n"
     ":type cell_size: float\n:return: Success of operation.\n:rtype: bool"},
    {"selectPointsByColor", withKeywords(selectPointsByColor), METH_VARARGS | METH_KEYWORDS,
     "selectPointsByColor(color, tolerance=10, channels='RGB')\n\n"
     "Select dense cloud points by color.\n\n"
     ":arg color: Colour sought, one value per channel.\n:type color: list of int\n"
     ":arg tolerance: Largest difference from the colour.\n:type tolerance: int\n"
     ":arg channels: Channels compared, a combination of 'R', 'G' and 'B'.\n"
     ":type channels: string\n:return: Success of operation.\n:rtype: bool"},
    {"selectMaskedPoints", withKeywords(selectMaskedPoints), METH_VARARGS | METH_KEYWORDS,
     "selectMaskedPoints(cameras, softness=4)\n\n"
     "Select dense cloud points based on image masks.\n\n"
     ":arg cameras: Cameras whose masks select the points.\n"
     ":type cameras: list of :class:`Camera`\n"
     ":arg softness: Width of the mask's soft edge, in pixels.\n:type softness: float\n"
     ":return: Success of operation.\n:rtype: bool"},
    {"removePoints", removePoints, METH_VARARGS,
     "removePoints(point_classes)\n\n"
     "Remove points from dense cloud.\n\n"
     ":arg point_classes: Classes of the points removed.\n:type point_classes: list of int\n"
     ":return: Success of operation.\n:rtype: bool"},
    {"removeSelectedPoints", removeSelectedPoints, METH_VARARGS,
     "removeSelectedPoints(point_classes=None)\n\n"
     "Remove selected points from dense cloud.\n\n"
     ":arg point_classes: Classes of the points affected (every class when not given).\n"
     ":type point_classes: list of int\n:return: Success of operation.\n:rtype: bool"},
    {"cropSelectedPoints", cropSelectedPoints, METH_VARARGS,
     "cropSelectedPoints(point_classes=None)\n\n"
     "Crop selected points.\n\n"
     ":arg point_classes: Classes of the points affected (every class when not given).\n"
     ":type point_classes: list of int\n:return: Success of operation.\n:rtype: bool"},
    {"restorePoints", restorePoints, METH_VARARGS,
     "restorePoints(point_classes=None)\n\n"
     "Restore deleted points.\n\n"
     ":arg point_classes: Classes of the points affected (every class when not given).\n"
     ":type point_classes: list of int\n:return: Success of operation.\n:rtype: bool"},
    {"assignClass", withKeywords(assignClass), METH_VARARGS | METH_KEYWORDS,
     "assignClass(to=0, from=None)\n\n"
     "Assign class to points.\n\n"
     ":arg to: Class the points get.\n:type to: int\n"
     ":arg from: Classes of the points changed (every class when not given); 'from' is a reserved"
     " word, pass it by position or as assignClass(**{'from': [...]}).\n:type from: list of int\n"
     ":return: Success of operation.\n:rtype: bool"},
    {"assignClassToSelection", withKeywords(assignClassToSelection), METH_VARARGS | METH_KEYWORDS,
     "assignClassToSelection(to=0, from=None)\n\n"
     "Assign class to selected points.\n\n"
     ":arg to: Class the points get.\n:type to: int\n"
     ":arg from: Classes of the selected points changed (every class when not given); pass it by"
     " position or through a dictionary.\n:type from: list of int\n:return: Success of operation.\n"
     ":rtype: bool"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace internal::dense_cloud_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyDenseCloud& h) {
    return pyFollowAll(h.cloud);
}

PyTypeObject* PyDenseCloud::type() {
    using namespace internal::dense_cloud_slots;
    // The type is built on the first call and the same object is returned from then on, which
    // create and cast depend on to agree about what a DenseCloud is. The slot array can be local
    // because it is read only while the type is built, unlike the getset and methods tables it
    // points to.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyDenseCloud>)},
            {Py_tp_doc, const_cast<char*>("Dense point cloud data.")},
            {Py_tp_new,
             reinterpret_cast<void*>(
                 &internal::pyNewComponent<PyDenseCloud, DenseCloud, &PyDenseCloud::cloud>)},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare,
             reinterpret_cast<void*>(
                 &internal::pyCompareComponents<PyDenseCloud, &PyDenseCloud::cloud>)},
            {Py_tp_getset, getset},
            {Py_tp_methods, methods},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.DenseCloud", slots, true,
                                       pyLivingSlots<PyDenseCloud>());
    }();
    return type;
}

PyObject* PyDenseCloud::create(const std::shared_ptr<DenseCloud>& cloud) {
    if (cloud == nullptr) {
        Py_RETURN_NONE;
    }
    return internal::pyCreateFilled<PyDenseCloud>(type(), [&](PyDenseCloud& h) {
        // The pointer is shared, not copied, so several wrappers of one cloud see each other's
        // edits; comparison therefore works on the component and not on the wrapper object.
        h.cloud = cloud;
        // The lifeline is taken from the cloud when the wrapper is made. It ties the wrapper to
        // the chunk's stay in its document, so a wrapper filled without it would not be used up
        // when the chunk leaves.
        h.lifeline = internal::pyComponentLifeline(cloud);
    });
}

PyDenseCloud* PyDenseCloud::cast(PyObject* object) {
    return pyCastTo<PyDenseCloud>(object, type());
}

}  // namespace orb
