// The processing methods of Orbisculp.Chunk: each parses its arguments, makes the task the
// interface's command would run (by name, with the class defaults), sets what its arguments name
// under the task's own parameter keys (the task checks their ranges) and runs it on the object's
// frame or chunk (task_runs.h).

#include <Python.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "dem/elevation.h"
#include "dense/storage/dense_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "foundation/matrix.h"
#include "scripting/document/chunk.h"
#include "scripting/document/internal/arguments.h"
#include "scripting/document/internal/camera_keys.h"
#include "scripting/document/internal/chunk_methods.h"
#include "scripting/document/task_runs.h"
#include "scripting/module/converters.h"
#include "scripting/module/enums.h"
#include "scripting/module/py_handler.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/coordinate_system.h"
#include "scripting/types/matrix.h"
#include "tasks/add_photos_task.h"
#include "tasks/elevation_tasks.h"
#include "tasks/orthomosaic_tasks.h"
#include "tasks/processing_devices.h"
#include "tasks/reconstruction_tasks.h"
#include "tasks/task.h"

namespace orb {

namespace internal {

// Turns keyword calls from Python scripts into task runs, with a function per chunk method and a
// static table at the end that publishes them. Control takes one path: C++ locals hold the
// defaults, parsing overwrites the ones the script gave, a ParamMap is filled from them, and a run
// helper gets the task, the map, the frame or chunk and the progress object. A null result means
// that a Python exception is set, while False is the answer where a method itself finds no frame
// or chunk. The small converters at the top are shared by the methods and write their output only
// once the argument has been accepted.
Variant pyFlag(int value) {
    return Variant(value != 0 ? 1 : 0);
}

// A list of point classes: non-empty, integers.
bool pyClassesArgument(PyObject* value, Variant& out) {
    // Filled locally first, so that out keeps its old value when the argument is refused.
    std::vector<int32_t> list;
    // An empty list is refused as firmly as a wrong type. Whatever error the conversion left is
    // dropped first, so the script sees the same TypeError in both cases.
    if (!pyToIntVector(value, list) || list.empty()) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "classes should be a list of int");
        return false;
    }
    // The element type changes from int32_t to int here, because the parameter value is built from
    // a vector of int.
    out = Variant(std::vector<int>(list.begin(), list.end()));
    return true;
}

// A region (x0, y0, x1, y1): a tuple of four numbers.
bool pyRegionArgument(PyObject* value, const char* message, Variant& out) {
    // Comes before the tuple test, so an argument refused here does not reach the caller's
    // message.
    if (!pyRefuseText(value, "region", "a tuple")) {
        return false;
    }
    // PyTuple_Check also takes subclasses such as a named tuple, but a list of four numbers is
    // refused. The size test must pass before the loop below may read items 0 to 3.
    if (!PyTuple_Check(value) || PyTuple_Size(value) != 4) {
        PyErr_SetString(PyExc_TypeError, message);
        return false;
    }
    double box[4];
    for (Py_ssize_t i = 0; i < 4; ++i) {
        // PyTuple_GetItem lends its reference, so nothing is released here. PyFloat_AsDouble takes
        // integers too, so (0, 0, 10, 5) is as good as a tuple of floats.
        box[i] = PyFloat_AsDouble(PyTuple_GetItem(value, i));
        // The value -1.0 is both the failure result and a legal coordinate, so the error state
        // decides. With (-1, 0, 5, 5) the first item equals -1.0 but no error is set and the loop
        // goes on; with a string as an item the TypeError from the conversion is passed on.
        if (box[i] == -1.0 && PyErr_Occurred()) {
            return false;
        }
    }
    out = Variant(box, 4);
    return true;
}

}  // namespace internal

namespace chunk_processing {

// Gives a reference into the Python object's holder, not a copy, and dereferences it without a
// test, so self must be a Chunk object. Methods that use the frame or chunk several times copy the
// pointer out of the holder first, which keeps one and the same object through the whole call.
PyChunk& of(PyObject* self) {
    return *pyHolderOf<PyChunk>(self);
}

// Forwards to the shared parser for methods that have no enumeration to be read as a plain
// integer; matchPhotos and buildDenseCloud call that parser directly because they pass such a list
// too. The pointers must follow the format letters in order and type: i needs an int, f a float, d
// a double, L a long long, and O! takes two arguments, the type and then the object. The compiler
// does not check this match.
template <class... T>
bool parse(PyObject* args, PyObject* keywords, const char* format,
           std::initializer_list<const char*> names, T*... values) {
    return internal::pyParseArguments(args, keywords, format, names, values...);
}

// The argument forms this file shares with the import and export methods.
constexpr auto* flag = &internal::pyFlag;
constexpr auto* classesOf = &internal::pyClassesArgument;
constexpr auto* regionOf = &internal::pyRegionArgument;

// Flattens the set into the list of unsigned values that the "cameras" parameter carries. An empty
// set would give an empty list, so the callers test for that case and either leave the entry out
// or refuse the argument.
Variant keys(const KeySet& set) {
    return Variant(std::vector<unsigned>(set.begin(), set.end()));
}

// The code of an enumeration argument, or -1 with the parser's kind of TypeError.
bool enumCode(const PyEnum& descriptor, PyObject* value, int& code) {
    // A negative code is a failure only if a Python error is set as well. Without an error it is
    // handed on, and sourceOf then refuses it with its range test.
    code = pyEnumValue(descriptor, value);
    return code >= 0 || !PyErr_Occurred();
}

// Data sources per method: the task's code for each DataSource value (-1 refused).
struct SourceTable {
    // The order of the members is the order of the DataSource values 0 to 3 and of the brace lists
    // at the call sites. The list {-1, 0, 1, -1} in buildTiledModel thus gives the dense cloud
    // code 0 and the model code 1, and refuses the other two.
    int points, dense, model, elevation;
};

// Translates a DataSource value into the code one particular task uses, since the tasks number
// their sources differently. Callers pass the map entry that already holds the default as out, and
// it is overwritten only on success.
bool sourceOf(PyObject* value, const SourceTable& table, Variant& out) {
    int code = 0;
    if (!enumCode(pyDataSource, value, code)) {
        return false;
    }
    // Laid out as an array so that the enumeration value can serve as the index. ModelData is 2,
    // which reads 2 from the table of buildDem but 1 from that of buildOrthomosaic.
    const int codes[] = {table.points, table.dense, table.model, table.elevation};
    // The two range tests must come before the lookup, as they keep the index within the four
    // entries. A source that exists but does not suit the method gives a ValueError, unlike the
    // TypeError for an argument of the wrong kind.
    if (code < 0 || code > 3 || codes[code] < 0) {
        PyErr_SetString(PyExc_ValueError, "unsupported data source");
        return false;
    }
    out = Variant(codes[code]);
    return true;
}

// Chooses the default source in buildModel, buildDem and buildTiledModel. A null frame counts as
// having no dense cloud.
bool hasDenseCloud(const std::shared_ptr<Frame>& frame) {
    return frame != nullptr && frame->denseCloud() != nullptr;
}

// --- Photos, alignment and dense cloud ---

PyObject* addPhotos(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject* paths = nullptr;
        PyObject* progress = nullptr;
        // Only paths is required, as it stands before the bar in the format; progress stays null
        // when the script leaves it out.
        if (!parse(args, keywords, "O|O", {"paths", "progress"}, &paths, &progress)) {
            return nullptr;
        }
        std::vector<std::string> files;
        // A Python string is itself a sequence of strings, so it has to be caught before the list
        // conversion below.
        if (PyUnicode_Check(paths)) {
            // One path, never the list of its characters.
            files.emplace_back();
            // Converts straight into the element just added. On failure the whole list is dropped
            // with the function, so the empty element does not reach the task.
            if (!pyToString(paths, files.back())) {
                return nullptr;
            }
        } else if (!pyToStringVector(paths, files)) {
            // The conversion's own error is replaced, so a wrong container and a wrong element
            // give the same message.
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "expected a list of strings as an argument");
            return nullptr;
        }
        // The list goes into the task as it is: joined into the parameter's one-path-a-line
        // text, a name holding a line break would turn into two paths.
        const auto task = std::dynamic_pointer_cast<TaskAddPhotos>(pyMakeTask("AddPhotos"));
        // Set through the typed pointer, which depends on the name "AddPhotos" making a
        // TaskAddPhotos; the name and the cast have to change together.
        task->paths = std::move(files);
        // The parameter map is empty because the paths are already in the task.
        return pyRunFrameTask(task, {}, of(self).frame, progress);
    });
}

PyObject* matchPhotos(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        // These initial values are the defaults of the Python method: the parser leaves a variable
        // alone when its argument is not given. The docstring in the table repeats them by hand,
        // so a change here needs one there.
        int accuracy = 1, filterMask = 0, keypointLimit = 40000, tiepointLimit = 4000;
        int neighbours = 48;
        PyObject* preselection = nullptr;
        PyObject* progress = nullptr;
        // The accuracy is read as a plain integer, and the extra list ties that name to its
        // enumeration. The preselection goes through O! instead, so it must be an object of the
        // enumeration type and stays null when omitted.
        if (!internal::pyParseArguments(
                args, keywords, "|iO!iiiiO",
                {"accuracy", "preselection", "filter_mask", "keypoint_limit", "tiepoint_limit",
                 "neighbours", "progress"},
                {{"accuracy", pyAccuracy}}, &accuracy, pyEnumType(pyPreselection), &preselection,
                &filterMask, &keypointLimit, &tiepointLimit, &neighbours, &progress)) {
            return nullptr;
        }
        // The accuracy is handed on as the "downscale" value without a conversion table, so the
        // enumeration codes have to be the task's own numbers; the default is 1. The limits are
        // passed on unchanged, while filter_mask is reduced to 0 or 1, so 5 becomes 1.
        ParamMap params = {{"preselection", Variant(0)},
                           {"downscale", Variant(accuracy)},
                           {"filter_mask", flag(filterMask)},
                           {"keypoint_limit", Variant(keypointLimit)},
                           {"tiepoint_limit", Variant(tiepointLimit)},
                           {"select_neighbors", Variant(neighbours)}};
        if (preselection != nullptr) {
            // The parser has already checked the object's type, so its code is used without the
            // error test that enumCode makes.
            params["preselection"] = Variant(pyEnumValue(pyPreselection, preselection));
        }
        return pyRunFrameTask(pyMakeTask("MatchPhotos"), params, of(self).frame, progress);
    });
}

// A minimum image count limited to the cameras at hand (compared unsigned, so a negative one is
// limited too), but never below the two a point needs: a chunk of one camera or none would
// otherwise fail on a "min_image" of 0 or 1 the script never gave, not for want of cameras.
int limitedMinImage(int minImage, std::size_t available) {
    // Lower bound for the limited value alone: a min_image of 1 given with ten cameras is not
    // above the count and is returned as 1.
    constexpr std::size_t kLeast = 2;
    // With 3 cameras a request for 5 becomes 3. With 1 camera a request for 2 is above the count,
    // and the clamp brings the 1 back up to 2. A request of -1 turns into 4294967295 as unsigned,
    // so it also ends at the camera count. The upper bound INT32_MAX keeps the cast back to int in
    // range.
    return static_cast<std::size_t>(static_cast<unsigned>(minImage)) > available
               ? static_cast<int>(std::clamp<std::size_t>(available, kLeast, INT32_MAX))
               : minImage;
}

PyObject* alignCameras(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject* cameras = nullptr;
        int minImage = 2, adaptiveFitting = 1;
        PyObject* progress = nullptr;
        if (!parse(args, keywords, "|OiiO",
                   {"cameras", "min_image", "adaptive_fitting", "progress"}, &cameras, &minImage,
                   &adaptiveFitting, &progress)) {
            return nullptr;
        }
        // Copied out of the holder because it is used for the test, the camera count and the run.
        const auto chunk = of(self).chunk;
        if (chunk == nullptr) {
            // No exception is raised here: the script gets False, the same kind of answer as for a
            // run without success.
            Py_RETURN_FALSE;
        }
        KeySet set;
        // The pointer is null when the argument was left out, and the set then stays empty. A
        // failed conversion keeps its own error, unlike in buildDenseCloud, where it is replaced.
        if (cameras != nullptr && !internal::pyCameraKeys(cameras, set)) {
            return nullptr;
        }
        // Must follow the camera conversion, since the limit depends on the selection. With three
        // cameras listed in a chunk of fifty, min_image=4 becomes 3; without a list the limit is
        // the fifty of the chunk.
        minImage = limitedMinImage(minImage, set.empty() ? chunk->cameraCount() : set.size());
        ParamMap params = {{"min_image", Variant(minImage)},
                           {"adaptive_fitting", flag(adaptiveFitting)}};
        // An empty list acts like an omitted argument: no entry is made and the task keeps its own
        // default for "cameras".
        if (!set.empty()) {
            params["cameras"] = keys(set);
        }
        return pyRunChunkTask(pyMakeTask("AlignCameras"), params, chunk, progress);
    });
}

PyObject* optimizeCameras(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        // The terms k4, p3 and p4 are off unless asked for, and the others are on. All are ints
        // because the i format letter writes through an int pointer.
        int f = 1, cxcy = 1, b1 = 1, b2 = 1, k1k2k3 = 1, p1p2 = 1, k4 = 0, p3 = 0, p4 = 0;
        PyObject* progress = nullptr;
        // fit_aspect and fit_skew are second names of b1 and b2; the later keyword wins.
        if (!parse(args, keywords, "|iiiiiiiiiiiO",
                   {"fit_f", "fit_cxcy", "fit_b1", "fit_b2", "fit_k1k2k3", "fit_p1p2", "fit_k4",
                    "fit_p3", "fit_p4", "fit_aspect", "fit_skew", "progress"},
                   &f, &cxcy, &b1, &b2, &k1k2k3, &p1p2, &k4, &p3, &p4, &b1, &b2, &progress)) {
            return nullptr;
        }
        // Nine variables spread over thirteen task parameters: one switch sets both cx and cy, one
        // sets k1, k2 and k3 together, and one sets p1 and p2. With fit_b1=True and
        // fit_aspect=False, b1 is written twice and ends at 0, because the arguments are stored in
        // the order of the format.
        const ParamMap params = {
            {"fit_f", flag(f)},       {"fit_cx", flag(cxcy)},   {"fit_cy", flag(cxcy)},
            {"fit_b1", flag(b1)},     {"fit_b2", flag(b2)},     {"fit_k1", flag(k1k2k3)},
            {"fit_k2", flag(k1k2k3)}, {"fit_k3", flag(k1k2k3)}, {"fit_k4", flag(k4)},
            {"fit_p1", flag(p1p2)},   {"fit_p2", flag(p1p2)},   {"fit_p3", flag(p3)},
            {"fit_p4", flag(p4)}};
        return pyRunChunkTask(pyMakeTask("OptimizeCameras"), params, of(self).chunk, progress);
    });
}

PyObject* buildPoints(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        // The f in the format writes through a float pointer, so this type and that letter must be
        // changed together.
        float error = 10.0f;  // the task keeps it as a float
        int minImage = 2;
        PyObject* progress = nullptr;
        if (!parse(args, keywords, "|fiO", {"error", "min_image", "progress"}, &error, &minImage,
                   &progress)) {
            return nullptr;
        }
        // The chunk is tested here because its camera count is read below, before any task is
        // made.
        const auto chunk = of(self).chunk;
        if (chunk == nullptr) {
            Py_RETURN_FALSE;
        }
        // This method takes no camera list, so the limit is the count of the whole chunk:
        // min_image=6 in a chunk of four cameras becomes 4.
        minImage = limitedMinImage(minImage, chunk->cameraCount());
        // The script's "error" goes to the task under another name, "model_threshold".
        const ParamMap params = {{"model_threshold", Variant(error)},
                                 {"min_image", Variant(minImage)}};
        return pyRunChunkTask(pyMakeTask("TriangulatePoints"), params, chunk, progress);
    });
}

PyObject* buildDenseCloud(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        int quality = 4, keepDepth = 0, reuseDepth = 0;
        PyObject* filter = nullptr;
        PyObject* cameras = nullptr;
        PyObject* progress = nullptr;
        // The quality is parsed like the accuracy in matchPhotos, as an integer tied to its
        // enumeration, while the filter must be an object of its type.
        if (!internal::pyParseArguments(
                args, keywords, "|iO!OiiO",
                {"quality", "filter", "cameras", "keep_depth", "reuse_depth", "progress"},
                {{"quality", pyQuality}}, &quality, pyEnumType(pyFilterMode), &filter, &cameras,
                &keepDepth, &reuseDepth, &progress)) {
            return nullptr;
        }
        // The quality goes into "downscale" as it is, 4 by default. The filter code 2 is the
        // default that a given filter replaces further down.
        ParamMap params = {{"filter_mode", Variant(2)},
                           {"downscale", Variant(quality)},
                           {"store_depth", flag(keepDepth)},
                           {"reuse_depth", flag(reuseDepth)}};
        // The devices the host is set to use, for this and later runs (the task reads the
        // process-wide setting).
        if (const std::shared_ptr<PyHandler> handler = pyHandler()) {
            // Has to come before the run, because the task reads this setting and not the
            // parameter map. When there is no handler the process keeps the devices it already
            // had. The pair is the GPU mask first and the number of inactive cores second.
            setProcessingDevices({handler->gpuMask(), handler->cpuCoresInactive()});
        }
        // The entry is replaced only if the script named a filter, so the default above survives
        // an omitted argument.
        if (filter != nullptr) {
            params["filter_mode"] = Variant(pyEnumValue(pyFilterMode, filter));
        }
        if (cameras != nullptr) {
            KeySet set;
            // An empty list is an error here, whereas alignCameras, estimateImageQuality and
            // buildTexture treat it as no list at all. The error state is cleared first because a
            // failed conversion may have set one, and both cases end in the same message.
            if (!internal::pyCameraKeys(cameras, set) || set.empty()) {
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError, "cameras should be a list of Camera");
                return nullptr;
            }
            params["cameras"] = keys(set);
        }
        return pyRunFrameTask(pyMakeTask("BuildDenseCloud"), params, of(self).frame, progress);
    });
}

PyObject* estimateImageQuality(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject* cameras = nullptr;
        PyObject* progress = nullptr;
        if (!parse(args, keywords, "|OO", {"cameras", "progress"}, &cameras, &progress)) {
            return nullptr;
        }
        // Starts without any entry, so a call without cameras leaves the task entirely at its
        // class defaults.
        ParamMap params;
        if (cameras != nullptr) {
            KeySet set;
            if (!internal::pyCameraKeys(cameras, set)) {
                return nullptr;
            }
            // An empty list is treated like an omitted one, as the docstring promises, by adding
            // no entry.
            if (!set.empty()) {
                params["cameras"] = keys(set);
            }
        }
        return pyRunChunkTask(pyMakeTask("AnalyzePhotos"), params, of(self).chunk, progress);
    });
}

// --- Model, texture, elevation, orthomosaic, tiled model, contours and markers ---

PyObject* buildModel(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject *surface = nullptr, *interpolation = nullptr, *faceCount = nullptr;
        PyObject *source = nullptr, *classes = nullptr, *progress = nullptr;
        // The face count is a plain O, unlike its neighbours, because either an enumeration value
        // or an integer is welcome there; its type is sorted out by hand below. Each O! takes two
        // of the pointers that follow, the type and then the variable.
        if (!parse(args, keywords, "|O!O!OO!OO",
                   {"surface", "interpolation", "face_count", "source", "classes", "progress"},
                   pyEnumType(pySurfaceType), &surface, pyEnumType(pyInterpolation), &interpolation,
                   &faceCount, pyEnumType(pyDataSource), &source, &classes, &progress)) {
            return nullptr;
        }
        // Fetched once, since the choice of the default source and the run must see the same
        // frame. A missing frame is answered before the remaining arguments are examined.
        const auto frame = of(self).frame;
        if (frame == nullptr) {
            Py_RETURN_FALSE;
        }
        // Defaults for a call without arguments. The source is 1, the dense cloud, when the frame
        // has one and 0, the sparse points, otherwise; the table a few lines down uses the same
        // two codes. A face count of 2 stands for the medium preset named in the docstring.
        ParamMap params = {{"surface_type", Variant(surfaceTypeCode(SurfaceType::Arbitrary))},
                           {"source_data", Variant(hasDenseCloud(frame) ? 1 : 0)},
                           {"interpolation", Variant(interpolationCode(Interpolation::Enabled))},
                           {"face_count", Variant(2)}};
        if (surface != nullptr) {
            params["surface_type"] = Variant(pyEnumValue(pySurfaceType, surface));
        }
        if (interpolation != nullptr) {
            params["interpolation"] = Variant(pyEnumValue(pyInterpolation, interpolation));
        }
        // Writes over the default in place. PointCloudData gives 0 and DenseCloudData gives 1,
        // while ModelData and ElevationData are refused with a ValueError.
        if (source != nullptr && !sourceOf(source, {0, 1, -1, -1}, params["source_data"])) {
            return nullptr;
        }
        if (faceCount != nullptr) {
            // Tested before the integer case, so that a preset is stored as a preset code and not
            // taken for a number of faces.
            if (pyIsEnumValue(pyFaceCount, faceCount)) {
                params["face_count"] = Variant(pyEnumValue(pyFaceCount, faceCount));
            } else {
                // The whole integer: a count beyond 32 bits goes to the task as it is.
                int overflow = 0;
                // This call reports a number that is too large through the overflow variable and
                // without an exception, which is why both are looked at below. The conversion is
                // skipped for an object that is not an integer, since it may only be used on one
                // after the type test.
                const long long n = PyLong_Check(faceCount)
                                        ? PyLong_AsLongLongAndOverflow(faceCount, &overflow)
                                        : -1;
                // Raised by hand because the parser could not check a mixed type. The name None is
                // spelled out since its type is called NoneType, and %.50s cuts a long type name.
                if (!PyLong_Check(faceCount)) {
                    PyErr_Format(PyExc_TypeError,
                                 "argument 'face_count' must be Orbisculp.FaceCount or int, not "
                                 "%.50s",
                                 faceCount == Py_None ? "None" : Py_TYPE(faceCount)->tp_name);
                    return nullptr;
                }
                // A count of 3000000000 passes, although it does not fit in 32 bits. A count of
                // 2**70 sets overflow to 1 and ends in an OverflowError.
                if (overflow != 0 || PyErr_Occurred()) {
                    PyErr_Clear();
                    PyErr_SetString(PyExc_OverflowError, "value out of range");
                    return nullptr;
                }
                // The two entries belong together: the preset code is taken from its default 2 to
                // 0 and the number goes under its own key. For face_count=50000 the task gets 0
                // and 50000.
                params["face_count"] = Variant(0);
                params["face_count_custom"] = Variant(n);
            }
        }
        // The map entry is created before the converter runs, which does no harm on failure
        // because the map is dropped with the return.
        if (classes != nullptr && !classesOf(classes, params["classes"])) {
            return nullptr;
        }
        return pyRunFrameTask(pyMakeTask("BuildModel"), params, frame, progress);
    });
}

PyObject* buildUV(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject *mapping = nullptr, *camera = nullptr, *progress = nullptr;
        int count = 1;
        // The s format letter stores a pointer into the Python string, which keeps owning the
        // text, so it must not be freed here. Without the argument it goes on pointing to this
        // literal.
        const char* parameterizer = "abf";
        double maxOverlap = 0.0001, maxScaling = 20.0, minFillRatio = 0.25;
        if (!parse(args, keywords, "|O!iOsdddO",
                   {"mapping", "count", "camera", "parameterizer", "max_overlap", "max_scaling",
                    "min_fill_ratio", "progress"},
                   pyEnumType(pyMappingMode), &mapping, &count, &camera, &parameterizer,
                   &maxOverlap, &maxScaling, &minFillRatio, &progress)) {
            return nullptr;
        }
        // Mapping mode 1 is the default, the generic mapping of the docstring. The numbers go to
        // the task as they came, without limits applied here.
        ParamMap params = {{"mapping_mode", Variant(1)},
                           {"texture_count", Variant(count)},
                           {"max_overlap", Variant(maxOverlap)},
                           {"max_scaling", Variant(maxScaling)},
                           {"min_fill_ratio", Variant(minFillRatio)}};
        if (mapping != nullptr) {
            params["mapping_mode"] = Variant(pyEnumValue(pyMappingMode, mapping));
        }
        // A camera mapping names its camera: without one the task refuses it ("Unspecified
        // camera") rather than mapping from whichever camera has key 0.
        if (camera != nullptr && camera != Py_None) {
            KeySet set;
            // Wraps the single camera in a tuple so that the converter for camera lists can be
            // used again. The tuple holds a reference of its own to the camera.
            PyObject* one = PyTuple_Pack(1, camera);
            // The order of the tests matters: a failed allocation stops the chain before the
            // converter is called. Exactly one key must result, as the first one is read below
            // without another test.
            const bool ok = one != nullptr && internal::pyCameraKeys(one, set) && set.size() == 1;
            // Released before the result is examined, so both outcomes free the tuple. Py_XDECREF
            // accepts the null of a failed allocation.
            Py_XDECREF(one);
            if (!ok) {
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError, "camera should be a Camera object");
                return nullptr;
            }
            // The set holds exactly one key at this point, so its first element is the camera's.
            // It is stored as a single unsigned value, not as a list like "cameras" elsewhere.
            params["camera"] = Variant(static_cast<unsigned>(*set.begin()));
        }
        // Copied into a string so that the comparisons below look at the text and not at the
        // pointers.
        const std::string p = parameterizer;
        // Case counts in the comparison: 'lscm' gives 0, 'abf' 1 and 'linabf' 2. Another name adds
        // no entry, and the task then keeps its own default.
        if (p == "lscm" || p == "abf" || p == "linabf") {
            params["parameterizer"] = Variant(p == "lscm" ? 0 : p == "abf" ? 1 : 2);
        }
        return pyRunFrameTask(pyMakeTask("BuildUV"), params, of(self).frame, progress);
    });
}

PyObject* buildTexture(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject *blending = nullptr, *cameras = nullptr, *progress = nullptr;
        int colorCorrection = 0, size = 2048, fillHoles = 1;
        if (!parse(args, keywords, "|O!iiiOO",
                   {"blending", "color_correction", "size", "fill_holes", "cameras", "progress"},
                   pyEnumType(pyBlendingMode), &blending, &colorCorrection, &size, &fillHoles,
                   &cameras, &progress)) {
            return nullptr;
        }
        // Blending code 3 is the mosaic blending of the docstring, and buildOrthomosaic starts
        // from the same value. The size is passed on as given, while the two switches become 0 or
        // 1.
        ParamMap params = {{"blending_mode", Variant(3)},
                           {"texture_size", Variant(size)},
                           {"color_correction", flag(colorCorrection)},
                           {"fill_holes", flag(fillHoles)}};
        if (blending != nullptr) {
            params["blending_mode"] = Variant(pyEnumValue(pyBlendingMode, blending));
        }
        // An argument that cannot be read as cameras ends the call with the converter's own error,
        // while an empty list counts as no selection.
        if (cameras != nullptr) {
            KeySet set;
            if (!internal::pyCameraKeys(cameras, set)) {
                return nullptr;
            }
            if (!set.empty()) {
                params["cameras"] = keys(set);
            }
        }
        return pyRunFrameTask(pyMakeTask("BuildTexture"), params, of(self).frame, progress);
    });
}

PyObject* decimateModel(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        // Read with the L format letter, which needs a long long, so targets beyond 32 bits arrive
        // whole.
        long long faceCount = 0;
        PyObject* progress = nullptr;
        if (!parse(args, keywords, "L|O", {"face_count", "progress"}, &faceCount, &progress)) {
            return nullptr;
        }
        // A target of 0 or below is raised to 1 without an error. The literal is 1LL because
        // std::max needs both arguments to have the same type.
        const ParamMap params = {{"target_face_count", Variant(std::max(1LL, faceCount))}};
        return pyRunFrameTask(pyMakeTask("DecimateModel"), params, of(self).frame, progress);
    });
}

PyObject* smoothModel(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        int passes = 3;
        PyObject* progress = nullptr;
        if (!parse(args, keywords, "|iO", {"passes", "progress"}, &passes, &progress)) {
            return nullptr;
        }
        // At least one pass is run: passes=0 or passes=-2 becomes 1, and the default of 3 is left
        // alone.
        const ParamMap params = {{"npasses", Variant(std::max(1, passes))}};
        return pyRunFrameTask(pyMakeTask("SmoothModel"), params, of(self).frame, progress);
    });
}

PyObject* buildDem(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject *source = nullptr, *interpolation = nullptr, *projection = nullptr;
        PyObject *region = nullptr, *classes = nullptr, *progress = nullptr;
        // The projection is checked against the CoordinateSystem type by the parser itself, which
        // the unchecked dereference further down relies on. Region and classes are plain objects
        // because their converters do the checking.
        if (!parse(args, keywords, "|O!O!O!OOO",
                   {"source", "interpolation", "projection", "region", "classes", "progress"},
                   pyEnumType(pyDataSource), &source, pyEnumType(pyInterpolation), &interpolation,
                   PyCoordinateSystem::type(), &projection, &region, &classes, &progress)) {
            return nullptr;
        }
        const auto frame = of(self).frame;
        if (frame == nullptr) {
            Py_RETURN_FALSE;
        }
        // Uses the same source codes as buildModel: 1 with a dense cloud in the frame, 0 without
        // one.
        ParamMap params = {{"source_data", Variant(hasDenseCloud(frame) ? 1 : 0)},
                           {"interpolation", Variant(interpolationCode(Interpolation::Enabled))}};
        if (interpolation != nullptr) {
            params["interpolation"] = Variant(pyEnumValue(pyInterpolation, interpolation));
        }
        // Accepts one source more than buildModel: ModelData gives 2. ElevationData is refused, so
        // an elevation model cannot be named as the source of another.
        if (source != nullptr && !sourceOf(source, {0, 1, 2, -1}, params["source_data"])) {
            return nullptr;
        }
        // The converter writes directly into the entry, and the message is this method's own
        // wording for a wrong tuple.
        if (region != nullptr &&
            !regionOf(region, "expected (x0, y0, x1, y1) tuple", params["region"])) {
            return nullptr;
        }
        if (classes != nullptr && !classesOf(classes, params["classes"])) {
            return nullptr;
        }
        // The typed pointer is needed because the projection is set as a member of the task and
        // not through the map. The cast depends on the name "BuildDem" making this type.
        const auto task = std::dynamic_pointer_cast<TaskBuildDem>(pyMakeTask("BuildDem"));
        // Nothing is set when the argument is omitted, which leaves the choice of the system to
        // the task.
        if (projection != nullptr) {
            task->projection = *PyCoordinateSystem::cast(projection);
        }
        return pyRunFrameTask(task, params, frame, progress);
    });
}

PyObject* buildOrthomosaic(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject *surface = nullptr, *blending = nullptr, *projection = nullptr;
        PyObject *region = nullptr, *progress = nullptr;
        int colorCorrection = 0;
        double dx = 0, dy = 0;
        // The projection is a plain O because two types are possible, a coordinate system or a
        // matrix; they are told apart below.
        if (!parse(args, keywords, "|O!O!iOOddO",
                   {"surface", "blending", "color_correction", "projection", "region", "dx", "dy",
                    "progress"},
                   pyEnumType(pyDataSource), &surface, pyEnumType(pyBlendingMode), &blending,
                   &colorCorrection, &projection, &region, &dx, &dy, &progress)) {
            return nullptr;
        }
        const auto frame = of(self).frame;
        // The chunk is reached through the frame, since its coordinate system is needed for the
        // default projection. One null test then covers both a missing frame and a frame without a
        // chunk.
        const auto chunk = frame != nullptr ? frame->chunk() : nullptr;
        if (chunk == nullptr) {
            Py_RETURN_FALSE;
        }
        // The surface is 0, the elevation model, if the frame has one, and 1, the mesh, if not. A
        // pixel size of 0 is passed on as it is and, by the docstring, means a size taken from the
        // photos.
        ParamMap params = {{"ortho_surface", Variant(frame->elevation() != nullptr ? 0 : 1)},
                           {"blending_mode", Variant(3)},
                           {"resolution_x", Variant(dx)},
                           {"resolution_y", Variant(dy)},
                           {"color_correction", flag(colorCorrection)}};
        if (blending != nullptr) {
            params["blending_mode"] = Variant(pyEnumValue(pyBlendingMode, blending));
        }
        // The codes run against the order of the enumeration: ModelData, value 2, gives 1 and
        // ElevationData, value 3, gives 0. Both kinds of point cloud are refused.
        if (surface != nullptr && !sourceOf(surface, {-1, -1, 1, 0}, params["ortho_surface"])) {
            return nullptr;
        }
        if (region != nullptr &&
            !regionOf(region, "region should be (x0, y0, x1, y1) tuple", params["region"])) {
            return nullptr;
        }
        const auto task =
            std::dynamic_pointer_cast<TaskBuildOrthomosaic>(pyMakeTask("BuildOrthomosaic"));
        // The three branches need the cast to give null for an omitted argument and for an object
        // of another type. The second branch then handles a given object and the last one the
        // default.
        if (const CoordinateSystem* crs = PyCoordinateSystem::cast(projection)) {
            task->projectionType = 0;
            task->projection = *crs;
        } else if (projection != nullptr) {
            const PyMatrix* matrix = PyMatrix::cast(projection);
            // The null test comes first so that the size is read only from a real matrix. A 3x3
            // matrix and an object of an unrelated type get the same message.
            if (matrix == nullptr || matrix->rows != 4 || matrix->cols != 4) {
                PyErr_SetString(PyExc_TypeError, "expected CoordinateSystem object or 4x4 Matrix");
                return nullptr;
            }
            task->projectionType = 1;
            // The size test above is what bounds this copy: sixteen values go into the sixteen of
            // the 4x4 matrix. Type 1 tells the task to use planarProjection, whereas type 0 goes
            // with the coordinate system in projection.
            std::copy(matrix->values.begin(), matrix->values.end(), task->planarProjection.m);
        } else {
            // Nothing was given, so the chunk's own system decides.
            const CoordinateSystem crs = chunk->frameBase()->crs();
            if (crs.isLocal()) {
                // A local system is answered with a planar projection along its own axes, for
                // which the identity matrix stands.
                task->projectionType = 1;
                task->planarProjection = Matrix4x4::identity();
            } else {
                // Any system that is not local is used directly, just as if the script had passed
                // it as the projection.
                task->projectionType = 0;
                task->projection = crs;
            }
        }
        return pyRunFrameTask(task, params, frame, progress);
    });
}

PyObject* buildTiledModel(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        double pixelSize = 0;
        int tileSize = 256;
        PyObject *source = nullptr, *progress = nullptr;
        // The first two letters need a double and an int, in the order of the names, and only the
        // source has its type checked by the parser.
        if (!parse(args, keywords, "|diO!O", {"pixel_size", "tile_size", "source", "progress"},
                   &pixelSize, &tileSize, pyEnumType(pyDataSource), &source, &progress)) {
            return nullptr;
        }
        const auto frame = of(self).frame;
        if (frame == nullptr) {
            Py_RETURN_FALSE;
        }
        // Here 0 means the dense cloud and 1 the model, unlike in buildModel and buildDem, where
        // the dense cloud is 1. Without a dense cloud the default is therefore the model.
        ParamMap params = {{"source_data", Variant(hasDenseCloud(frame) ? 0 : 1)},
                           {"pixel_size", Variant(pixelSize)},
                           {"tile_size", Variant(tileSize)}};
        // DenseCloudData gives 0 and ModelData gives 1, in line with the default above; sparse
        // points and elevation are refused.
        if (source != nullptr && !sourceOf(source, {-1, 0, 1, -1}, params["source_data"])) {
            return nullptr;
        }
        return pyRunFrameTask(pyMakeTask("BuildTiledModel"), params, frame, progress);
    });
}

PyObject* buildContours(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* source = "elevation";
        // Kept as floats for the three f letters of the format. The limits of plus and minus 1e10
        // are wide enough to leave ordinary heights uncut.
        float interval = 1.0f, minValue = -1e10f, maxValue = 1e10f;
        PyObject* progress = nullptr;
        if (!parse(args, keywords, "|sfffO",
                   {"source_data", "interval", "min_value", "max_value", "progress"}, &source,
                   &interval, &minValue, &maxValue, &progress)) {
            return nullptr;
        }
        const auto frame = of(self).frame;
        // This test comes before the check of the source name, so a chunk without a frame gives
        // False even for a name that would be refused.
        if (frame == nullptr) {
            Py_RETURN_FALSE;
        }
        const std::string s = source;
        // The name must match exactly, capitals included. It is refused here because the line that
        // fills the map would turn any name other than 'elevation' into code 1.
        if (s != "elevation" && s != "orthomosaic") {
            PyErr_SetString(PyExc_TypeError,
                            "source_data should be in ['elevation', 'orthomosaic']");
            return nullptr;
        }
        // The text becomes a number for the task, 0 for the elevation model and 1 for the
        // orthomosaic.
        const ParamMap params = {{"source_data", Variant(s == "elevation" ? 0 : 1)},
                                 {"interval", Variant(interval)},
                                 {"min_value", Variant(minValue)},
                                 {"max_value", Variant(maxValue)}};
        return pyRunFrameTask(pyMakeTask("BuildContours"), params, frame, progress);
    });
}

PyObject* detectMarkers(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject *type = nullptr, *progress = nullptr;
        int tolerance = 50, inverted = 0, noparity = 0;
        if (!parse(args, keywords, "|O!iiiO",
                   {"type", "tolerance", "inverted", "noparity", "progress"},
                   pyEnumType(pyTargetType), &type, &tolerance, &inverted, &noparity, &progress)) {
            return nullptr;
        }
        // Target type 3 is the default, named CircularTarget12bit in the docstring. The tolerance
        // is passed on without a limit, while inverted and noparity are reduced to 0 or 1.
        ParamMap params = {{"target_type", Variant(3)},
                           {"inverted", flag(inverted)},
                           {"noparity", flag(noparity)},
                           {"tolerance", Variant(tolerance)}};
        // Replaces the default code; the parser has already made sure that the object is a target
        // type.
        if (type != nullptr) {
            params["target_type"] = Variant(pyEnumValue(pyTargetType, type));
        }
        return pyRunFrameTask(pyMakeTask("DetectMarkers"), params, of(self).frame, progress);
    });
}

PyObject* trackMarkers(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        // Read before the arguments are parsed, unlike in the other methods, because the defaults
        // of start and end come from the chunk. As a result a call without a chunk returns False
        // whatever its arguments are.
        const auto chunk = of(self).chunk;
        if (chunk == nullptr) {
            Py_RETURN_FALSE;
        }
        // Made signed so that an empty chunk gives -1 for the last index below. An unsigned count
        // of 0 less one would wrap round to a huge number.
        const auto frames = static_cast<long long>(chunk->frameCount());
        // With five frames and frame 2 current, the defaults are start 2 and end 4. The limit to
        // INT32_MAX keeps the casts to int in range, and the i format letter needs ints.
        int start = static_cast<int>(std::min<std::size_t>(chunk->currentFrameIndex(), INT32_MAX));
        int end = static_cast<int>(std::min<long long>(frames - 1, INT32_MAX));
        PyObject* progress = nullptr;
        if (!parse(args, keywords, "|iiO", {"start", "end", "progress"}, &start, &end, &progress)) {
            return nullptr;
        }
        // Also catches a chunk without frames: start is then at least frames, which is 0, or
        // negative, and a ValueError follows.
        if (start < 0 || start >= frames) {
            PyErr_SetString(PyExc_ValueError, "out of range value for start frame");
            return nullptr;
        }
        // Tested apart from the start so that the message names the right argument. Negative
        // numbers do not count from the end as they do in Python lists.
        if (end < 0 || end >= frames) {
            PyErr_SetString(PyExc_ValueError, "out of range value for end frame");
            return nullptr;
        }
        // There is nothing to track within a single frame, so the call succeeds without making a
        // task. This also happens by default when the current frame is the last one. A start above
        // the end is not stopped here and goes to the task.
        if (start == end) {
            Py_RETURN_TRUE;
        }
        // Both indices count from 0 and both are inside the frame list at this point.
        const ParamMap params = {{"frame_start", Variant(start)}, {"frame_end", Variant(end)}};
        return pyRunChunkTask(pyMakeTask("TrackMarkers"), params, chunk, progress);
    });
}

}  // namespace chunk_processing

// Publishes the functions above under their Python names. The result is a reference to one shared
// table, whose entries have to outlive the type built from them because Python keeps pointers to
// method definitions.
const std::vector<PyMethodDef>& internal::chunkProcessingMethods() {
    using namespace chunk_processing;
    // Built once, on the first call, and then kept until the program ends. The signatures and
    // defaults in the texts are written by hand, so a change to a format, a name list or an
    // initial value above must be repeated here. There is no closing null entry, so the array
    // cannot serve as tp_methods by itself.
    static const std::vector<PyMethodDef> table = {
        {"addPhotos", pyMethodInDocument<&addPhotos>(), internal::kChunkMethodFlags,
         "addPhotos(paths, progress=None)\n\n"
         "Add a list of photos to the chunk.\n\n"
         ":arg paths: List of files to add, each photo a new camera (a string is one file).\n"
         ":type paths: list of string\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"matchPhotos", pyMethodInDocument<&matchPhotos>(), internal::kChunkMethodFlags,
         "matchPhotos(accuracy=HighAccuracy, preselection=NoPreselection, filter_mask=False,"
         " keypoint_limit=40000, tiepoint_limit=4000, neighbours=48, progress=None)\n\n"
         "Perform image matching for the chunk frame.\n\n"
         ":arg accuracy: Size at which key points are detected: HighestAccuracy, HighAccuracy"
         " (full size), MediumAccuracy, LowAccuracy or LowestAccuracy, or their codes.\n"
         ":type accuracy: :class:`Accuracy`\n"
         ":arg preselection: Preselection of the pairs to match.\n"
         ":type preselection: :class:`Preselection`\n"
         ":arg filter_mask: Leave out key points in masked areas.\n:type filter_mask: bool\n"
         ":arg keypoint_limit: Most key points per photo.\n:type keypoint_limit: int\n"
         ":arg tiepoint_limit: Most tie points per photo.\n:type tiepoint_limit: int\n"
         ":arg neighbours: Number of neighbours a photo is matched with under"
         " ReferencePreselection.\n:type neighbours: int\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"alignCameras", pyMethodInDocument<&alignCameras>(), internal::kChunkMethodFlags,
         "alignCameras(cameras=None, min_image=2, adaptive_fitting=True, progress=None)\n\n"
         "Perform photo alignment for the chunk.\n\n"
         ":arg cameras: Cameras to align, together with those already aligned (all enabled cameras"
         " when not given).\n:type cameras: list of :class:`Camera`\n"
         ":arg min_image: Fewest photos a tie point must be seen in (at most the number of"
         " cameras).\n:type min_image: int\n"
         ":arg adaptive_fitting: Fit the calibration terms the data supports.\n"
         ":type adaptive_fitting: bool\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"optimizeCameras", pyMethodInDocument<&optimizeCameras>(), internal::kChunkMethodFlags,
         "optimizeCameras(fit_f=True, fit_cxcy=True, fit_b1=True, fit_b2=True, fit_k1k2k3=True,"
         " fit_p1p2=True, fit_k4=False, fit_p3=False, fit_p4=False, fit_aspect=None, fit_skew=None,"
         " progress=None)\n\n"
         "Perform optimization of point cloud / camera parameters.\n\n"
         ":arg fit_f: Fit the focal length.\n:type fit_f: bool\n"
         ":arg fit_cxcy: Fit the principal point.\n:type fit_cxcy: bool\n"
         ":arg fit_b1: Fit the aspect term b1.\n:type fit_b1: bool\n"
         ":arg fit_b2: Fit the skew term b2.\n:type fit_b2: bool\n"
         ":arg fit_k1k2k3: Fit the radial distortion k1, k2 and k3.\n:type fit_k1k2k3: bool\n"
         ":arg fit_p1p2: Fit the tangential distortion p1 and p2.\n:type fit_p1p2: bool\n"
         ":arg fit_k4: Fit the radial distortion k4.\n:type fit_k4: bool\n"
         ":arg fit_p3: Fit the tangential distortion p3.\n:type fit_p3: bool\n"
         ":arg fit_p4: Fit the tangential distortion p4.\n:type fit_p4: bool\n"
         ":arg fit_aspect: Another name of fit_b1, which it overrides when both are given.\n"
         ":type fit_aspect: bool\n"
         ":arg fit_skew: Another name of fit_b2, which it overrides when both are given.\n"
         ":type fit_skew: bool\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"buildPoints", pyMethodInDocument<&buildPoints>(), internal::kChunkMethodFlags,
         "buildPoints(error=10, min_image=2, progress=None)\n\n"
         "Rebuild point cloud for the chunk.\n\n"
         ":arg error: Reprojection error threshold, in pixels.\n:type error: float\n"
         ":arg min_image: Fewest photos a point must be seen in (at most the number of cameras).\n"
         ":type min_image: int\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"buildDenseCloud", pyMethodInDocument<&buildDenseCloud>(), internal::kChunkMethodFlags,
         "buildDenseCloud(quality=MediumQuality, filter=AggressiveFiltering, cameras=None,"
         " keep_depth=False, reuse_depth=False, progress=None)\n\n"
         "Generate depth maps for the chunk.\n\n"
         ":arg quality: Size at which the depth maps are computed: UltraQuality (full size),"
         " HighQuality, MediumQuality, LowQuality or LowestQuality, or their codes.\n"
         ":type quality: :class:`Quality`\n:arg filter: Filtering of the depth maps' outliers.\n"
         ":type filter: :class:`FilterMode`\n"
         ":arg cameras: Cameras to compute depth maps for (all when not given; not an empty"
         " list).\n:type cameras: list of :class:`Camera`\n"
         ":arg keep_depth: Keep the depth maps in the chunk.\n:type keep_depth: bool\n"
         ":arg reuse_depth: Use the depth maps the chunk has already.\n:type reuse_depth: bool\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"estimateImageQuality", pyMethodInDocument<&estimateImageQuality>(),
         internal::kChunkMethodFlags,
         "estimateImageQuality(cameras=None, progress=None)\n\n"
         "Estimate image quality.\n\n"
         ":arg cameras: Cameras to estimate (all when not given or empty).\n"
         ":type cameras: list of :class:`Camera`\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"buildModel", pyMethodInDocument<&buildModel>(), internal::kChunkMethodFlags,
         "buildModel(surface=Arbitrary, interpolation=EnabledInterpolation,"
         " face_count=MediumFaceCount, source=None, classes=None, progress=None)\n\n"
         "Generate model for the chunk frame.\n\n"
         ":arg surface: Kind of surface: Arbitrary or HeightField.\n"
         ":type surface: :class:`SurfaceType`\n:arg interpolation: Filling of holes.\n"
         ":type interpolation: :class:`Interpolation`\n"
         ":arg face_count: Target face count: a FaceCount value or a number of faces.\n"
         ":type face_count: :class:`FaceCount` or int\n"
         ":arg source: Source of the points: DenseCloudData (when there is one, the default) or"
         " PointCloudData.\n:type source: :class:`DataSource`\n"
         ":arg classes: Dense point classes to use.\n:type classes: list of int\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"buildUV", pyMethodInDocument<&buildUV>(), internal::kChunkMethodFlags,
         "buildUV(mapping=GenericMapping, count=1, camera=None, parameterizer='abf',"
         " max_overlap=0.0001, max_scaling=20, min_fill_ratio=0.25, progress=None)\n\n"
         "Generate uv mapping for the model.\n\n"
         ":arg mapping: Texture mapping mode.\n:type mapping: :class:`MappingMode`\n"
         ":arg count: Number of texture pages.\n:type count: int\n"
         ":arg camera: Camera whose view the mapping follows (CameraMapping).\n"
         ":type camera: :class:`Camera`\n"
         ":arg parameterizer: Atlas parameterizer: 'abf', 'linabf' or 'lscm'.\n"
         ":type parameterizer: string\n:arg max_overlap: Largest overlap allowed between charts.\n"
         ":type max_overlap: float\n:arg max_scaling: Largest stretch allowed in a chart.\n"
         ":type max_scaling: float\n"
         ":arg min_fill_ratio: Smallest share of the pages the charts must fill.\n"
         ":type min_fill_ratio: float\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"buildTexture", pyMethodInDocument<&buildTexture>(), internal::kChunkMethodFlags,
         "buildTexture(blending=MosaicBlending, color_correction=False, size=2048,"
         " fill_holes=True, cameras=None, progress=None)\n\n"
         "Generate texture for the chunk.\n\n"
         ":arg blending: Blending of the photos.\n:type blending: :class:`BlendingMode`\n"
         ":arg color_correction: Even out the colours of the photos first.\n"
         ":type color_correction: bool\n:arg size: Width and height of a texture page, in pixels.\n"
         ":type size: int\n:arg fill_holes: Fill the texture's empty areas.\n"
         ":type fill_holes: bool\n"
         ":arg cameras: Cameras whose photos are blended (all when not given).\n"
         ":type cameras: list of :class:`Camera`\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"decimateModel", pyMethodInDocument<&decimateModel>(), internal::kChunkMethodFlags,
         "decimateModel(face_count, progress=None)\n\n"
         "Decimate the model to the specified face count.\n\n"
         ":arg face_count: Target face count.\n:type face_count: int\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"smoothModel", pyMethodInDocument<&smoothModel>(), internal::kChunkMethodFlags,
         "smoothModel(passes=3, progress=None)\n\n"
         "Smooth mesh using Laplacian smoothing algorithm.\n\n"
         ":arg passes: Number of smoothing passes.\n:type passes: int\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"buildDem", pyMethodInDocument<&buildDem>(), internal::kChunkMethodFlags,
         "buildDem(source=None, interpolation=EnabledInterpolation, projection=None, region=None,"
         " classes=None, progress=None)\n\n"
         "Build elevation model for the chunk.\n\n"
         ":arg source: Source data: DenseCloudData (when there is one, the default),"
         " PointCloudData or ModelData.\n:type source: :class:`DataSource`\n"
         ":arg interpolation: Filling of holes.\n:type interpolation: :class:`Interpolation`\n"
         ":arg projection: System of the elevation model (the chunk's when not given).\n"
         ":type projection: :class:`CoordinateSystem`\n"
         ":arg region: Area to build, (x0, y0, x1, y1) in the projection.\n"
         ":type region: tuple of 4 floats\n:arg classes: Dense point classes to use.\n"
         ":type classes: list of int\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"buildOrthomosaic", pyMethodInDocument<&buildOrthomosaic>(), internal::kChunkMethodFlags,
         "buildOrthomosaic(surface=ElevationData, blending=MosaicBlending, color_correction=False,"
         " projection=None, region=None, dx=0, dy=0, progress=None)\n\n"
         "Build orthomosaic for the chunk.\n\n"
         ":arg surface: Surface the photos are projected on: ElevationData or ModelData.\n"
         ":type surface: :class:`DataSource`\n:arg blending: Blending of the photos.\n"
         ":type blending: :class:`BlendingMode`\n"
         ":arg color_correction: Even out the colours of the photos first.\n"
         ":type color_correction: bool\n"
         ":arg projection: System of the orthomosaic (the chunk's when not given).\n"
         ":type projection: :class:`CoordinateSystem`\n"
         ":arg region: Area to build, (x0, y0, x1, y1) in the projection.\n"
         ":type region: tuple of 4 floats\n"
         ":arg dx: Pixel width in the projection's units (0: from the photos).\n:type dx: float\n"
         ":arg dy: Pixel height in the projection's units (0: from the photos).\n:type dy: float\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"buildTiledModel", pyMethodInDocument<&buildTiledModel>(), internal::kChunkMethodFlags,
         "buildTiledModel(pixel_size=0, tile_size=256, source=None, progress=None)\n\n"
         "Build tiled model for the chunk.\n\n"
         ":arg pixel_size: Target ground size of a pixel, in metres (0: from the photos).\n"
         ":type pixel_size: float\n"
         ":arg tile_size: Width and height of a tile's texture, in pixels.\n:type tile_size: int\n"
         ":arg source: Source data: DenseCloudData or ModelData (the dense cloud when there is"
         " one).\n:type source: :class:`DataSource`\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"buildContours", pyMethodInDocument<&buildContours>(), internal::kChunkMethodFlags,
         "buildContours(source_data='elevation', interval=1, min_value=-1e10, max_value=1e10,"
         " progress=None)\n\n"
         "Build contours for the chunk.\n\n"
         ":arg source_data: Raster the contours are traced on: 'elevation' or 'orthomosaic'.\n"
         ":type source_data: string\n:arg interval: Interval between contour lines.\n"
         ":type interval: float\n:arg min_value: Lowest value traced.\n:type min_value: float\n"
         ":arg max_value: Highest value traced.\n:type max_value: float\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"detectMarkers", pyMethodInDocument<&detectMarkers>(), internal::kChunkMethodFlags,
         "detectMarkers(type=CircularTarget12bit, tolerance=50, inverted=False, noparity=False,"
         " progress=None)\n\n"
         "Create markers from coded targets.\n\n"
         ":arg type: Kind of target.\n:type type: :class:`TargetType`\n"
         ":arg tolerance: Detection tolerance, 0 to 100.\n:type tolerance: int\n"
         ":arg inverted: Targets are light on dark.\n:type inverted: bool\n"
         ":arg noparity: Codes carry no parity bit.\n:type noparity: bool\n"
         ":arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
        {"trackMarkers", pyMethodInDocument<&trackMarkers>(), internal::kChunkMethodFlags,
         "trackMarkers(start=None, end=None, progress=None)\n\n"
         "Track marker projections through the frame sequence.\n\n"
         ":arg start: Index of the first frame (the current frame when not given).\n"
         ":type start: int\n:arg end: Index of the last frame (the last frame when not given).\n"
         ":type end: int\n:arg progress: Progress callback, called with the percentage done.\n"
         ":type progress: Callable[[float], None]\n:return: Success of operation.\n:rtype: bool"},
    };
    // The vector is constant, so its entries do not move and pointers to them stay valid.
    return table;
}

}  // namespace orb
