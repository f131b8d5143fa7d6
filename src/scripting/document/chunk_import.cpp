// The import methods of Orbisculp.Chunk: each parses its arguments, makes the import task the
// interface's import command would run (by name, with the class defaults), sets what its
// arguments name under the task's own parameter keys (the task checks their ranges and reads the
// file) and runs it on the object's frame or chunk (task_runs.h). None reads a file itself.

#include <Python.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "scripting/document/chunk.h"
#include "scripting/document/internal/arguments.h"
#include "scripting/document/internal/camera_keys.h"
#include "scripting/document/internal/chunk_methods.h"
#include "scripting/document/task_runs.h"
#include "scripting/module/converters.h"
#include "scripting/module/enums.h"
#include "scripting/module/file_problems.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/coordinate_system.h"
#include "scripting/types/vector.h"
#include "tasks/export/camera_import_task.h"
#include "tasks/export/dem_import_task.h"
#include "tasks/export/export_tasks.h"
#include "tasks/export/model_import_task.h"

namespace orb {

namespace chunk_import {

// Precondition: `self` is a Chunk object, since the holder is cast and dereferenced unchecked. The
// mask, model and elevation imports take its `frame`; the shape and camera imports take its
// `chunk`.
PyChunk& of(PyObject* self) {
    return *pyHolderOf<PyChunk>(self);
}

// Forwards to the shared parser. `names` and `values` must follow the order of the letters in
// `format`; an "O!" entry takes two values, the expected type and then the address to fill. An
// optional argument the script leaves out keeps its initial value, which is why each caller sets
// its defaults first.
template <class... T>
bool parse(PyObject* args, PyObject* keywords, const char* format,
           std::initializer_list<const char*> names, T*... values) {
    return internal::pyParseArguments(args, keywords, format, names, values...);
}

// A text option: its code in `table`, or TypeError `message` (exact, case-sensitive match).
bool lookup(const char* text, std::initializer_list<std::pair<const char*, int>> table,
            const char* message, int& code) {
    // Codes are paired with names rather than taken from the position, because the callers' code
    // lists have gaps. `code` is written only on a match, and `text` must not be null, since a
    // std::string is built from it to compare contents instead of pointers.
    for (const auto& [name, value] : table) {
        if (std::string(text) == name) {
            code = value;
            return true;
        }
    }
    PyErr_SetString(PyExc_TypeError, message);
    return false;
}

// The system a CoordinateSystem argument holds.
bool systemOf(PyObject* object, CoordinateSystem& crs) {
    // The cast doubles as the type check: null means some other kind of object. On that path `crs`
    // stays as the caller set it, so a default assigned earlier is never half overwritten.
    const CoordinateSystem* held = PyCoordinateSystem::cast(object);
    if (held == nullptr) {
        PyErr_SetString(PyExc_TypeError, "expected CoordinateSystem object");
        return false;
    }
    crs = *held;
    return true;
}

// A shift given by a script, stored with its signs inverted (the tasks add their shift).
bool shiftOf(PyObject* object, Variant& out) {
    double v[3] = {0, 0, 0};
    if (!pyToVector3(object, v)) {
        // Whatever exception the converter left is dropped, so a script sees one fixed message
        // whether the value has the wrong length, as (1, 2) has, or isn't a vector at all.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "shift should be a 3-element vector");
        return false;
    }
    // For example, (100, 200, 0) is stored as (-100, -200, -0). A caller that negates again would
    // undo this, so scripts' shifts should pass through here exactly once.
    const double negated[3] = {-v[0], -v[1], -v[2]};
    out = Variant(negated, 3);
    return true;
}

// Every argument is optional. Arguments are checked in the order parse, method, operation,
// cameras, and the first that fails decides the exception; no task is made until all have passed.
PyObject* importMasks(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = "";
        const char* method = "alpha";
        const char* operation = "replacement";
        // Only the int range is enforced while parsing: 2**32 raises OverflowError, whereas 256
        // gets through and, with method 'background', is turned down by the task, so the script
        // gets False instead of an exception.
        int tolerance = 10;
        PyObject *cameras = nullptr, *progress = nullptr;
        if (!parse(args, keywords, "|sssiOO",
                   {"path", "method", "operation", "tolerance", "cameras", "progress"}, &path,
                   &method, &operation, &tolerance, &cameras, &progress)) {
            return nullptr;
        }
        int methodCode = 0, operationCode = 0;
        // The `||` stops at the first failure, so when both texts are wrong the message is the one
        // about `method`. Swapping the two lookups would change what scripts see.
        if (!lookup(method, {{"alpha", 0}, {"file", 1}, {"background", 2}, {"model", 3}},
                    "method should be in ['alpha', 'file', 'background', 'model']", methodCode) ||
            !lookup(operation,
                    {{"replacement", 0}, {"union", 1}, {"intersection", 2}, {"difference", 3}},
                    "operation should be in ['replacement', 'union', 'intersection', "
                    "'difference']",
                    operationCode)) {
            return nullptr;
        }
        // The method's empty default replaces the task's template.
        ParamMap params = {{"path", Variant(std::string(path))},
                           {"method", Variant(methodCode)},
                           {"operation", Variant(operationCode)},
                           {"tolerance", Variant(tolerance)}};
        if (cameras != nullptr) {
            KeySet set;
            if (!internal::pyCameraKeys(cameras, set)) {
                // Two failures are told apart here. A value that is no sequence, such as 5, keeps
                // the TypeError already set ("object is not a sequence"); a sequence with a wrong
                // item, such as [1], gets this ValueError in its place.
                if (pyIsSequence(cameras)) {
                    PyErr_SetString(PyExc_ValueError, "value is not a Camera object");
                }
                return nullptr;
            }
            // An empty list, like none, means every camera.
            if (!set.empty()) {
                // The key is added only for a non-empty selection, so the task never receives an
                // empty list that it would have to tell apart from "all cameras".
                params["cameras"] = Variant(std::vector<unsigned>(set.begin(), set.end()));
            }
        }
        return pyRunFrameTask(pyMakeTask("ImportMasks"), params, of(self).frame, progress);
    });
}

// Only `path` is required. The coordinate system is set on the task object itself, while format,
// path and shift travel as parameters, so both routes must be complete before the run.
PyObject* importModel(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        const char* format = "";
        PyObject *projection = nullptr, *shift = nullptr, *progress = nullptr;
        if (!parse(args, keywords, "s|sO!OO", {"path", "format", "projection", "shift", "progress"},
                   &path, &format, PyCoordinateSystem::type(), &projection, &shift, &progress)) {
            return nullptr;
        }
        // Without a chunk the answer is False with no exception. This comes after parsing but
        // before the format, projection and shift checks, so a bad format on such an object gives
        // False, not TypeError.
        if (of(self).chunk == nullptr) {
            Py_RETURN_FALSE;
        }
        // The concrete type is needed because `coordinates` is a member of the import task and not
        // one of the keys in `params`.
        const auto task = std::dynamic_pointer_cast<TaskImportModel>(pyMakeTask("ImportModel"));
        int code = 0;
        // An absent format is the empty text, code 0, which leaves the choice to the file's
        // extension. So 'm.wrl' with no format passes here and fails in the task as False, while
        // format='wrl' is refused here with TypeError. Codes 3, 7, 10 and 11 are not offered to
        // scripts.
        if (!lookup(format,
                    {{"", 0},
                     {"obj", 1},
                     {"3ds", 2},
                     {"ply", 4},
                     {"dae", 5},
                     {"u3d", 6},
                     {"dxf", 8},
                     {"fbx", 9},
                     {"stl", 12}},
                    "format should be in ['obj', 'ply', '3ds', 'dae', 'dxf', 'fbx', 'u3d', 'stl']",
                    code)) {
            return nullptr;
        }
        ParamMap params = {{"format", Variant(code)}, {"path", Variant(std::string(path))}};
        // The local system is the default when no projection is given. It must be assigned before
        // `systemOf`, which replaces it on success; the other way round, the script's projection
        // would be lost.
        task->coordinates = CoordinateSystem("LOCAL");
        if (projection != nullptr && !systemOf(projection, task->coordinates)) {
            return nullptr;
        }
        // Indexing creates the "shift" entry that `shiftOf` then fills. With no shift the key is
        // never added and the task's own default holds; on failure the incomplete map is discarded
        // by the return.
        if (shift != nullptr && !shiftOf(shift, params["shift"])) {
            return nullptr;
        }
        // `progress` is passed on unchecked, null when absent. A value that can't be called, such
        // as 3, is refused further down with "progress is not a callable".
        return pyRunFrameTask(task, params, of(self).frame, progress);
    });
}

// Unlike the model import, no local system is assigned first: without a projection the task keeps
// the `coordinates` it was made with.
PyObject* importDem(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        PyObject *projection = nullptr, *progress = nullptr;
        if (!parse(args, keywords, "s|O!O", {"path", "projection", "progress"}, &path,
                   PyCoordinateSystem::type(), &projection, &progress)) {
            return nullptr;
        }
        const auto task = std::dynamic_pointer_cast<TaskImportDem>(pyMakeTask("ImportDem"));
        if (projection != nullptr && !systemOf(projection, task->coordinates)) {
            return nullptr;
        }
        const ParamMap params = {{"path", Variant(std::string(path))}};
        return pyRunFrameTask(task, params, of(self).frame, progress);
    });
}

// This import takes no progress argument, so passing one is a TypeError from the parser, and the
// runner gets null for it.
PyObject* importShapes(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        int replace = 0;
        PyObject* boundary = nullptr;
        if (!parse(args, keywords, "s|iO!", {"path", "replace", "boundary"}, &path, &replace,
                   pyEnumType(pyShapeBoundaryType), &boundary)) {
            return nullptr;
        }
        // An absent boundary means type 0. The parser has already refused objects of another type,
        // such as the plain number 1, so only a Shape.BoundaryType value is read here.
        const int boundaryType =
            boundary != nullptr ? pyEnumValue(pyShapeBoundaryType, boundary) : 0;
        // A negative value marks an enum that could not be read. The null return tells the
        // interpreter that an exception is pending, so the task must not start.
        if (boundaryType < 0) {
            return nullptr;
        }
        // `replace` was parsed as a C int, since "i" writes an int; `pyFlag` makes it the task's
        // flag value.
        const ParamMap params = {{"boundary_type", Variant(boundaryType)},
                                 {"path", Variant(std::string(path))},
                                 {"replace", internal::pyFlag(replace)}};
        return pyRunChunkTask(pyMakeTask("ImportShapes"), params, of(self).chunk, nullptr);
    });
}

// Runs on the chunk, then looks at what the task recorded about unreadable input. The task
// therefore has to outlive its run, and the result has to be held back until the warning is
// settled.
PyObject* importCameras(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = "";
        // The format is never taken from the path here: a script that names an OPK file without
        // format='opk' has it read as XML.
        const char* format = "xml";
        PyObject* progress = nullptr;
        if (!parse(args, keywords, "|ssO", {"path", "format", "progress"}, &path, &format,
                   &progress)) {
            return nullptr;
        }
        int code = -1;
        if (!lookup(format,
                    {{"xml", 0},
                     {"bingo", 1},
                     {"bundler", 2},
                     {"visionmap", 3},
                     {"rzml", 4},
                     {"opk", 6}},
                    "format should be in ['xml', 'bingo', 'bundler', 'rzml', 'visionmap']", code)) {
            return nullptr;
        }
        const ParamMap params = {{"path", Variant(std::string(path))}, {"format", Variant(code)}};
        const std::shared_ptr<AbstractTask> task = pyMakeTask("ImportCameras");
        // `result` is an owned reference or null. Null means an exception is pending, for instance
        // KeyboardInterrupt after the progress callable raised.
        PyObject* result = pyRunChunkTask(task, params, of(self).chunk, progress);
        // A report read, but not whole (lines whose numbers are no numbers left out): a
        // RuntimeWarning, which a script may filter into an error.
        const auto* cameras = dynamic_cast<const TaskImportCameras*>(task.get());
        // Only a True result can lead to a warning: False has already reported its failure, and
        // warning on top of a null result would disturb the pending exception. The warning call
        // comes last in the condition, so it runs only when there is something to report.
        if (result == Py_True && cameras != nullptr && !cameras->unreadable.empty() &&
            !pyWarnPartlyImported("importCameras", path, cameras->unreadable.message())) {
            // A warning turned into an error leaves an exception set, and CPython does not allow a
            // value to be returned alongside one, so the True is released and null returned. The
            // import has already happened by then and is not undone: the script gets the
            // exception, but the cameras read stay in the chunk.
            Py_DECREF(result);
            return nullptr;
        }
        return result;
    });
}

}  // namespace chunk_import

// Returns a reference to one table that lasts as long as the program, which matters because
// CPython keeps pointers to method definitions instead of copying them. The list has no closing
// null entry, so it can't serve as a type's method array by itself.
const std::vector<PyMethodDef>& internal::chunkImportMethods() {
    using namespace chunk_import;
    // The initializer runs once, on the first call, even if several threads arrive together.
    static const std::vector<PyMethodDef> table = [] {
        // Registration is tied to building the table, so the task names that `pyMakeTask` looks up
        // are registered before a script can reach any of these methods.
        registerExportTasks();
        // Each docstring must open with the method's name and "(" and end with ":rtype: bool",
        // which the tests check. The signature in its first line is plain text, so it has to be
        // kept in step by hand with the names and defaults in the method above.
        return std::vector<PyMethodDef>{
            {"importMasks", pyMethodInDocument<&importMasks>(), internal::kChunkMethodFlags,
             "importMasks(path='', method='alpha', operation='replacement', tolerance=10, "
             "cameras=None, progress=None)\n\nImport masks for multiple cameras.\n\n"
             ":arg path: Mask file name template.\n:type path: string\n"
             ":arg method: Source of the masks: 'alpha', 'file', 'background' or 'model'.\n"
             ":type method: string\n"
             ":arg operation: 'replacement', 'union', 'intersection' or 'difference'.\n"
             ":type operation: string\n"
             ":arg tolerance: Background masking tolerance.\n:type tolerance: int\n"
             ":arg cameras: Cameras to process (all when absent or empty).\n"
             ":type cameras: list of Camera\n"
             ":arg progress: Progress callback.\n:type progress: Callable[[float], None]\n"
             ":return: Success of operation.\n:rtype: bool"},
            {"importModel", pyMethodInDocument<&importModel>(), internal::kChunkMethodFlags,
             "importModel(path, format=None, projection=None, shift=None, progress=None)\n\n"
             "Import model from file.\n\n"
             ":arg path: Path to model.\n:type path: string\n"
             ":arg format: 'obj', 'ply', '3ds', 'dae', 'dxf', 'fbx', 'u3d' or 'stl'; by "
             "extension when absent.\n:type format: string\n"
             ":arg projection: Model coordinate system.\n:type projection: CoordinateSystem\n"
             ":arg shift: Optional shift to be applied to vertex coordinates.\n"
             ":type shift: 3-element vector\n"
             ":arg progress: Progress callback.\n:type progress: Callable[[float], None]\n"
             ":return: Success of operation.\n:rtype: bool"},
            {"importDem", pyMethodInDocument<&importDem>(), internal::kChunkMethodFlags,
             "importDem(path, projection=None, progress=None)\n\nImport elevation model from "
             "file.\n\n"
             ":arg path: Path to elevation model in GeoTIFF format.\n:type path: string\n"
             ":arg projection: Default coordinate system if not specified in GeoTIFF file.\n"
             ":type projection: CoordinateSystem\n"
             ":arg progress: Progress callback.\n:type progress: Callable[[float], None]\n"
             ":return: Success of operation.\n:rtype: bool"},
            {"importShapes", pyMethodInDocument<&importShapes>(), internal::kChunkMethodFlags,
             "importShapes(path, replace=False, boundary=None)\n\nImport shapes layer from "
             "file.\n\n"
             ":arg path: Path to shape file.\n:type path: string\n"
             ":arg replace: Replace current shapes with new data.\n:type replace: bool\n"
             ":arg boundary: Boundary type to be applied to imported shapes.\n"
             ":type boundary: Shape.BoundaryType\n"
             ":return: Success of operation.\n:rtype: bool"},
            {"importCameras", pyMethodInDocument<&importCameras>(), internal::kChunkMethodFlags,
             "importCameras(path='', format='xml', progress=None)\n\nImport camera positions.\n\n"
             ":arg path: Path to the file.\n:type path: string\n"
             ":arg format: 'xml', 'bingo', 'bundler', 'rzml', 'visionmap' or 'opk'.\n"
             ":type format: string\n"
             ":arg progress: Progress callback: the read of the file, then its parse, up to 95 "
             "just before the chunk changes; a stop (Ctrl-C, the callable raising) up to there "
             "leaves the chunk as it was.\n"
             ":type progress: Callable[[float], None]\n"
             ":return: Success of operation. A number is read only when the whole field reads as"
             " one: an OPK, BINGO or VisionMap line with a field that is no number is left out"
             " (an OPK line whose angles are none leaves its centre as the camera's reference),"
             " an XML file's camera reference whose location is none is not taken, and a"
             " RuntimeWarning says how many rows and fields could not be read, naming the"
             " first.\n"
             ":rtype: bool"},
        };
    }();
    return table;
}

}  // namespace orb
