// The georeferencing state and the whole-chunk operations of Orbisculp.Chunk: coordinate system,
// transform, region, display settings, the expected accuracies, resetRegion, updateTransform,
// thinPointCloud and copy. Every edit goes through the chunk's own setters, so it marks the chunk
// modified (the accuracies included: a save must keep them).

#include <Python.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "alignment/features/matching_types.h"
#include "alignment/features/tracks.h"
#include "alignment/sfm/chunk_georeference.h"
#include "crs/coordinate_system.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_reference.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "document/model/region.h"
#include "document/photos/meta_data.h"
#include "formats/cameras/camera_xml.h"
#include "formats/cameras/reference_csv.h"
#include "formats/cameras/reference_logs.h"
#include "formats/cameras/reference_numbers.h"
#include "formats/cameras/reference_update.h"
#include "formats/cameras/reference_xml.h"
#include "project/loading/workspace.h"
#include "scripting/document/chunk.h"
#include "scripting/document/internal/arguments.h"
#include "scripting/document/internal/chunk_methods.h"
#include "scripting/document/task_runs.h"
#include "scripting/module/converters.h"
#include "scripting/module/file_problems.h"
#include "scripting/module/script_output.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/chunk_transform.h"
#include "scripting/types/coordinate_system.h"
#include "scripting/types/raster_transform.h"
#include "scripting/types/vector.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace chunk_reference {

// Every entry point below comes through here to reach the C++ state behind a Python object. The
// holder carries a chunk pointer and a frame pointer, and either can be null, so callers test the
// one they use before going further. The result is a reference into the holder, not a copy of it.
PyChunk& of(PyObject* self) {
    return *pyHolderOf<PyChunk>(self);
}

// --- Attributes ---

PyObject* getCrs(PyObject* self, void*) {
    // None stands for two cases here: the holder has no chunk, or the chunk's system is not valid.
    // A script can't tell them apart from this attribute alone.
    return pyGuard([&]() -> PyObject* {
        const auto& c = of(self).chunk;
        // A missing chunk is replaced by a default-constructed system, so one validity test below
        // covers both cases. The settings are read through frameBase(), as in the other getters,
        // while changes go through the chunk's setters.
        const CoordinateSystem crs = c != nullptr ? c->frameBase()->crs() : CoordinateSystem();
        if (!crs.isValid()) {
            Py_RETURN_NONE;
        }
        return PyCoordinateSystem::create(crs);
    });
}

// Accepts a CoordinateSystem or None. The value is checked before the chunk, so a wrong type
// raises even when there is no chunk, while a proper value on a missing chunk is ignored and
// reported as success.
int setCrs(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        const CoordinateSystem* crs = value != nullptr ? PyCoordinateSystem::cast(value) : nullptr;
        // Python calls a setter with a null value for "del chunk.crs", so null must be told apart
        // from None: deletion is a TypeError, None is a legal value. The cast gives null for None
        // as well, hence the explicit comparison with Py_None.
        if (value == nullptr || (value != Py_None && crs == nullptr)) {
            PyErr_SetString(PyExc_TypeError, "expected CoordinateSystem object");
            return -1;
        }
        const auto& c = of(self).chunk;
        if (c == nullptr) {
            return 0;
        }
        if (crs != nullptr) {
            c->setCrs(*crs);
            return 0;
        }
        // Only None gets this far. It selects the local coordinate system and does not leave the
        // chunk without one. The system is built and checked before setCrs, so a failed init
        // leaves the chunk as it was.
        CoordinateSystem local;
        if (!local.init("LOCAL")) {
            PyErr_SetString(PyExc_RuntimeError, "cannot make the local coordinate system");
            return -1;
        }
        c->setCrs(local);
        return 0;
    });
}

// The returned object is built from the chunk pointer and not from a matrix, so it refers to a
// chunk. setTransform depends on this when it reads the transform out of the chunk that its
// argument refers to.
PyObject* getTransform(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const auto& c = of(self).chunk;
        if (c == nullptr) {
            Py_RETURN_NONE;
        }
        return PyChunkTransform::create(c);
    });
}

// None resets the transform, a ChunkTransform has its value copied, and deletion or another type
// is a TypeError. Example: after "b.transform = a.transform", b has the values a had at that
// moment, and a later change to a does not reach b.
int setTransform(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        const std::shared_ptr<Chunk>* source =
            value != nullptr ? PyChunkTransform::cast(value) : nullptr;
        // The cast yields a pointer to the shared pointer inside the Python object, so there are
        // two levels to test: null means the wrong type, and a null pointer behind it means a
        // ChunkTransform without a chunk. Both must be refused here because the copy below
        // dereferences both.
        if (value == nullptr || (value != Py_None && (source == nullptr || *source == nullptr))) {
            PyErr_SetString(PyExc_TypeError, "expected ChunkTransform object");
            return -1;
        }
        const auto& c = of(self).chunk;
        if (c == nullptr) {
            return 0;
        }
        if (value == Py_None) {
            c->resetTransform();
        } else {
            c->setTransform((*source)->frameBase()->transform());  // a copy, not a link
        }
        return 0;
    });
}

// Hands Python an object made from the region's value and not from the chunk, unlike the transform
// getter. To change the region, a script assigns a Region back through the setter.
PyObject* getRegion(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const auto& c = of(self).chunk;
        if (c == nullptr) {
            Py_RETURN_NONE;
        }
        return PyRegion::create(c->frameBase()->region());
    });
}

// There is no branch for None here, unlike crs and transform: a value that does not cast to a
// Region is a TypeError. The way back to the default volume is the resetRegion method.
int setRegion(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        const Region* region = value != nullptr ? PyRegion::cast(value) : nullptr;
        if (region == nullptr) {
            PyErr_SetString(PyExc_TypeError, "expected Region object");
            return -1;
        }
        // The reference is bound and tested in one step. With no chunk the edit is skipped and the
        // setter still reports success, the convention the other setters of this group follow too.
        if (const auto& c = of(self).chunk) {
            c->setRegion(*region);
        }
        return 0;
    });
}

PyObject* getMasterChannel(PyObject* self, void*) {
    const auto& c = of(self).chunk;
    if (c == nullptr) {
        Py_RETURN_NONE;
    }
    return pyFromInt(static_cast<int32_t>(c->frameBase()->masterChannel()));
}

// Takes Python integers only. PyLong_Check lets subclasses through, so True is stored as 1, while
// 1.0 is refused even though it is a whole number. The value is converted before the chunk is
// looked at.
int setMasterChannel(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        int32_t channel = 0;
        if (value == nullptr || !PyLong_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "integer value expected");
            return -1;
        }
        if (!pyToInt(value, channel)) {
            return -1;  // beyond 32 bits: refused, never cut
        }
        if (const auto& c = of(self).chunk) {
            c->setMasterChannel(channel);
        }
        return 0;
    });
}

PyObject* getImageBrightness(PyObject* self, void*) {
    const auto& c = of(self).chunk;
    if (c == nullptr) {
        Py_RETURN_NONE;
    }
    // The chunk stores brightness as a factor and scripts see a percentage: a stored 1.5 reads as
    // 150.0. The setter applies the inverse factor of 0.01, so the two must be changed together.
    return pyFromDouble(100.0 * c->frameBase()->imageBrightness());
}

int setImageBrightness(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        // PyFloat_AsDouble signals failure by returning -1.0 with an exception set, and -1.0 is
        // also a legal input. Only the pair of -1.0 and a pending exception counts as an error, so
        // assigning -1 is accepted and stored as about -0.01. Integers and objects with __float__
        // convert as well.
        const double percent = value != nullptr ? PyFloat_AsDouble(value) : -1.0;
        if (value == nullptr || (percent == -1.0 && PyErr_Occurred())) {
            // Drops the conversion's own exception so that the script sees one uniform TypeError,
            // whatever went wrong inside the conversion. On the deletion path nothing is pending
            // and the call does nothing.
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "float value expected");
            return -1;
        }
        if (const auto& c = of(self).chunk) {
            c->setImageBrightness(percent * 0.01);
        }
        return 0;
    });
}

// The Python object is made from the chunk pointer, as for the transform. The attribute table
// gives this getter no setter, so assigning to cir_transform raises AttributeError.
PyObject* getCirTransform(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const auto& c = of(self).chunk;
        if (c == nullptr) {
            Py_RETURN_NONE;
        }
        return PyCirTransform::create(c);
    });
}

PyObject* getRasterTransform(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const auto& c = of(self).chunk;
        if (c == nullptr) {
            Py_RETURN_NONE;
        }
        return PyRasterTransform::create(c);
    });
}

// The accuracies: read from the chunk's settings, written back whole through Chunk::setAccuracies.
template <vector3<double> Accuracies::*Field>
struct VectorAccuracy {
    // The struct is instantiated once per vector member of Accuracies, and Field picks the member
    // at compile time. That makes get and set plain static functions, which is what PyGetSetDef
    // needs. A missing chunk reads as a zero vector, not as None.
    static PyObject* get(PyObject* self, void*) {
        const auto& c = of(self).chunk;
        const vector3<double> v =
            c != nullptr ? c->frameBase()->accuracies().*Field : vector3<double>{0, 0, 0};
        return PyVector::fromVector3(v.x, v.y, v.z);
    }
    // Accepts what pyToVector3 can turn into three numbers. That helper is relied on to set the
    // exception when it fails, since this function returns -1 without setting one.
    static int set(PyObject* self, PyObject* value, void*) {
        return pyGuardSetter([&] {
            double v[3];
            if (value == nullptr) {
                PyErr_SetString(PyExc_TypeError, "expected 3 component vector");
                return -1;
            }
            if (!pyToVector3(value, v)) {
                return -1;
            }
            if (const auto& c = of(self).chunk) {
                // setAccuracies replaces the whole struct, so the current values are copied first
                // and a single member is changed in the copy. Starting from an empty Accuracies
                // would wipe the other accuracies each time one is assigned.
                Accuracies a = c->frameBase()->accuracies();
                a.*Field = {v[0], v[1], v[2]};
                c->setAccuracies(a);
            }
            return 0;
        });
    }
};

// The scalar counterpart of VectorAccuracy, for members that are a single double. It follows the
// same pattern: 0.0 when there is no chunk, and a copy, change and write back of the whole struct
// on assignment.
template <double Accuracies::*Field>
struct ScalarAccuracy {
    static PyObject* get(PyObject* self, void*) {
        const auto& c = of(self).chunk;
        return pyFromDouble(c != nullptr ? c->frameBase()->accuracies().*Field : 0.0);
    }
    static int set(PyObject* self, PyObject* value, void*) {
        return pyGuardSetter([&] {
            // Uses the same -1.0 convention as the brightness setter: the sentinel alone is a
            // valid number, and it is a failure only with an exception pending. For deletion the
            // sentinel is a mere placeholder, and the null test on the next line decides.
            const double v = value != nullptr ? PyFloat_AsDouble(value) : -1.0;
            if (value == nullptr || (v == -1.0 && PyErr_Occurred())) {
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError, "floating point value expected");
                return -1;
            }
            if (const auto& c = of(self).chunk) {
                Accuracies a = c->frameBase()->accuracies();
                a.*Field = v;
                c->setAccuracies(a);
            }
            return 0;
        });
    }
};

// --- Methods ---

PyObject* resetRegion(PyObject* self, PyObject*) {
    // Has no way to report a missing chunk: the script gets None whether or not there was a region
    // to reset.
    return pyGuard([&]() -> PyObject* {
        if (const auto& c = of(self).chunk) {
            c->resetRegion();
        }
        Py_RETURN_NONE;
    });
}

// Named apart from orb::updateTransform, which does the work and is called with its namespace
// spelled out. This wrapper turns the refusal text into a Python warning and otherwise returns
// None, so a script learns of a refused fit from the warning, not from a return value.
PyObject* updateChunkTransform(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        if (const auto& c = of(self).chunk) {
            // The method returns None; a refused camera and marker fit is a RuntimeWarning, which
            // a script may filter into an error.
            std::string refusal;
            (void)orb::updateTransform(c, &refusal);  // the transform says what it gave
            // An empty refusal means there is nothing to warn about. The text is filled by the
            // update itself, so the update has already run when the warning is raised.
            if (!refusal.empty()) {
                const std::string text =
                    "updateTransform: the camera and marker references fix "
                    "no transform: " +
                    refusal;
                // PyErr_WarnEx returns a negative value when the script's filters turn the warning
                // into an exception, for example after warnings.simplefilter("error"). The
                // exception is then pending and nullptr must be returned; returning None with an
                // exception set makes the interpreter raise SystemError. The update is not undone
                // in that case.
                if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) {
                    return nullptr;
                }
            }
        }
        Py_RETURN_NONE;
    });
}

// Works on the holder's frame and not on the whole chunk. It returns False when there is no frame,
// no point cloud or no result from the selection, and True once the thinned cloud is in place.
PyObject* thinPointCloud(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        int limit = 1000;
        // In the format, what follows "|" is optional, so limit keeps its 1000 when the argument
        // is left out. The text after the colon is the function name that appears in argument
        // errors.
        if (!internal::pyParseArguments(args, keywords, "|i:thinPointCloud", {"point_limit"},
                                        &limit)) {
            return nullptr;
        }
        const auto& frame = of(self).frame;
        const auto points = frame != nullptr ? frame->pointCloud() : nullptr;
        if (points == nullptr) {
            Py_RETURN_FALSE;
        }
        // The selection gets default matching parameters plus the caller's limit, and its result
        // is a separate object. The frame's cloud is replaced only after the result is known to
        // exist, so a null result leaves the old cloud in place.
        const auto thinned = selectTracks(MatchingParams(), *frame, *points, limit);
        if (thinned == nullptr) {
            Py_RETURN_FALSE;
        }
        frame->setPointCloud(thinned);
        Py_RETURN_TRUE;
    });
}

// Runs the DuplicateChunk task on the owning document and returns the chunk that is active
// afterwards. It returns None when the chunk has no Workspace as owner or when the task ends with
// something other than True, and raises when the frame list is wrong or the task raises.
PyObject* copy(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject* frames = nullptr;
        if (!internal::pyParseArguments(args, keywords, "|O:copy", {"frames"}, &frames)) {
            return nullptr;
        }
        const auto& chunk = of(self).chunk;
        // The task runs on a document, so the chunk's owner has to be a Workspace. The conditional
        // yields a null document for a missing chunk, and the dynamic cast yields null for an
        // owner of another type; one test then handles both.
        const auto document =
            chunk != nullptr ? std::dynamic_pointer_cast<Workspace>(chunk->owner()) : nullptr;
        if (document == nullptr) {
            Py_RETURN_NONE;
        }
        const auto task =
            std::dynamic_pointer_cast<TaskDuplicateChunk>(pyMakeTask("DuplicateChunk"));
        // The task names the chunk by key and not by pointer, and the frames below likewise. Keys
        // are looked up in a document, so they go together with the document passed to
        // pyRunDocumentTask.
        task->chunk = static_cast<std::uint32_t>(chunk->key());
        if (frames != nullptr) {
            std::vector<std::shared_ptr<Frame>> list;
            // The list is converted completely before a key is added. The converter's own
            // exception is cleared so that the script gets one message for any kind of bad
            // argument.
            if (!pyToFrameList(frames, list)) {
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError, "frames should be a list of Frame objects");
                return nullptr;
            }
            for (const auto& frame : list) {
                // Null entries are skipped. An empty list, or one with null entries alone, leaves
                // task->frames as untouched as a call without the argument does.
                if (frame != nullptr) {
                    task->frames.insert(frame->key);
                }
            }
        }
        // The result is an owned reference and has to be released on each path where it is not
        // null. Null means an exception is pending and is passed on; an object other than True is
        // released and becomes None.
        PyObject* result = pyRunDocumentTask(task, {}, document, nullptr);
        if (result != Py_True) {
            if (result == nullptr) {
                return nullptr;
            }
            Py_DECREF(result);
            Py_RETURN_NONE;
        }
        Py_DECREF(result);
        // The copy is found as the document's active chunk, not through a value returned by the
        // task. This depends on the duplicate being active when the task ends, so a change to that
        // behaviour would make this method return the wrong chunk.
        return PyChunk::create(document->activeChunk());
    });
}

// --- Reference data and markers in files ---

// The import template: a letter per column, counted from 0 ("n" label, "x" "y" "z" location,
// "a" "b" "c" yaw, pitch, roll, "s" the accuracy of all three coordinates; any other letter a
// column not read; a letter given twice keeps its last place).
void applyColumns(const std::string& columns, ReferenceImportOptions& options) {
    // First everything is set to -1, meaning no such column, so that the defaults of
    // ReferenceImportOptions can't remain for letters the template lacks. Example: "nyxz_s" gives
    // label 0, y 1, x 2, z 3, skips column 4 and sets all three accuracy columns to 5; the
    // rotation columns stay at -1 and hasRotation stays false.
    options.labelColumn = options.xColumn = options.yColumn = options.zColumn = -1;
    options.rotationColumns = {-1, -1, -1};
    options.locationAccuracyColumns = {-1, -1, -1};
    options.hasRotation = options.hasLocationAccuracy = false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto at = static_cast<std::int32_t>(i);
        switch (columns[i]) {
            case 'n':
                options.labelColumn = at;
                break;
            case 'x':
                options.xColumn = at;
                break;
            case 'y':
                options.yColumn = at;
                break;
            case 'z':
                options.zColumn = at;
                break;
            case 'a':
                options.rotationColumns[0] = at;
                // One angle letter is enough to set the flag. With "nxya" the rotation columns
                // become {3, -1, -1} and hasRotation is true, so code that uses the flag still has
                // to look at each column index.
                options.hasRotation = true;
                break;
            case 'b':
                options.rotationColumns[1] = at;
                options.hasRotation = true;
                break;
            case 'c':
                options.rotationColumns[2] = at;
                options.hasRotation = true;
                break;
            case 's':
                // A single column serves x, y and z alike, so this template can't give different
                // accuracies per axis.
                options.locationAccuracyColumns = {at, at, at};
                options.hasLocationAccuracy = true;
                break;
            default:
                break;
        }
    }
}

// Reads the reference file into the chunk with the reader of the format; false when it found no
// data. `unreadable`: the fields that were no number. Fails: the readers' exceptions, and
// std::runtime_error saying why when a delimited text located no camera and no marker of a chunk
// that has some (nothing was changed).
bool readReference(const std::string& f, const char* path, const char* columns,
                   const char* delimiter, int groupDelimiters, int skipRows, Chunk* chunk,
                   UnreadableNumbers& unreadable) {
    // The choice of reader rests on the format string alone, and the final else is the delimited
    // text case. A name that is not known would therefore be read as CSV, which is why
    // loadReference checks the format before calling. The columns, delimiter and row arguments are
    // used in that last branch only.
    bool ok = false;
    if (f == "xml") {
        ok = importReferenceXml(std::string(path), chunk, unreadable);
    } else if (f == "tel") {
        ok = importReferenceTel(std::string(path), chunk, unreadable);
    } else if (f == "mavinci") {
        ok = importReferenceMavinci(std::string(path), chunk, unreadable);
    } else if (f == "bramor") {
        ok = importReferenceBramor(std::string(path), chunk, unreadable);
    } else {
        ReferenceImportOptions options;
        options.delimiter = delimiter;
        options.skipEmptyFields = groupDelimiters != 0;
        options.skipRows = skipRows;
        applyColumns(columns, options);
        ok = importReferenceCsv(options, std::string(path), chunk);
        // The CSV reader records its bad fields in the options, while the other readers fill the
        // reference parameter directly. Copying them here lets the caller handle all formats in
        // the same way.
        unreadable = options.unreadable;
        // A row that matched nothing makes no marker here (the window offers one): a call that
        // located nothing in a chunk with cameras or markers changed nothing, and says why.
        const std::string nothing = ok ? whyNothingLocated(options) : "";
        // The reason is asked for only when the read succeeded; a failed read returns false and
        // gets the caller's general message. Example: a file whose labels match none of a chunk's
        // five cameras throws here, and the script gets False. The same file on a chunk with no
        // cameras and no markers passes, and the result stays true.
        if (!nothing.empty() && (chunk->cameraCount() != 0 || !chunk->markers().empty())) {
            throw std::runtime_error(nothing);
        }
    }
    return ok;
}

PyObject* loadReference(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char *path = nullptr, *format = nullptr;
        // These defaults hold when a script gives only path and format: label first, then x, y, z
        // and the three angles, separated by tabs, with no rows skipped.
        const char* columns = "nxyzabc";
        const char* delimiter = "\t";
        int groupDelimiters = 0, skipRows = 0;
        if (!internal::pyParseArguments(
                args, keywords, "ss|ssii",
                {"path", "format", "columns", "delimiter", "group_delimiters", "skip_rows"}, &path,
                &format, &columns, &delimiter, &groupDelimiters, &skipRows)) {
            return nullptr;
        }
        const std::string f = format;
        // A bad format name is an exception, since it is a mistake in the call, while problems
        // with the file itself give False. The test comes before the chunk is looked at, so a
        // wrong name raises even without a chunk.
        if (f != "xml" && f != "tel" && f != "csv" && f != "mavinci" && f != "bramor") {
            PyErr_SetString(PyExc_TypeError,
                            "format should be in ['xml', 'tel', 'csv', 'mavinci', 'bramor']");
            return nullptr;
        }
        // A raw pointer borrowed from the holder, whose shared pointer keeps the chunk alive;
        // nothing here takes ownership.
        Chunk* chunk = of(self).chunk.get();
        if (chunk == nullptr) {
            Py_RETURN_FALSE;
        }
        // Each way to fail says why, beside the False the script gets.
        if (!pyCheckReadable("load reference", path)) {
            Py_RETURN_FALSE;
        }
        bool ok = false;
        UnreadableNumbers unreadable;
        try {
            ok = readReference(f, path, columns, delimiter, groupDelimiters, skipRows, chunk,
                               unreadable);
        } catch (const std::exception& e) {
            // The readers' exceptions end here as a report and False, so a script does not need
            // try and except for a bad file. This also catches the runtime_error that
            // readReference throws when a CSV file located nothing.
            pyReportFileFailure("load reference", path, e.what());
            Py_RETURN_FALSE;
        }
        // A failed read and a partly read file exclude each other: the unreadable fields are
        // looked at only after success. If the warning has been made an error, the method raises
        // although the reference data is already in the chunk.
        if (!ok) {
            pyReportFileFailure("load reference", path,
                                "no reference data in the '" + f + "' format");
        } else if (!unreadable.empty()) {
            // Read, but not whole: a RuntimeWarning, which a script may filter into an error.
            if (!pyWarnPartlyImported("loadReference", path, unreadable.message())) {
                return nullptr;
            }
        }
        return pyFromBool(ok);
    });
}

// The references of the frame's cameras from their photos' metadata; the chunk's system becomes
// WGS 84 (the system of those values) only when some camera took one, with every other camera
// and marker location converted into it (False, with the reason on stderr and nothing changed,
// when one cannot be).
PyObject* loadReferenceExif(PyObject* self, PyObject* args, PyObject* keywords) {
    // Works in two stages: it collects a reference from each camera's metadata without touching
    // the chunk, then installs them all in one call. Collecting first is what makes it possible to
    // leave the coordinate system alone when no camera has usable data.
    return pyGuard([&]() -> PyObject* {
        int loadRotation = 0, loadAccuracy = 0;
        if (!internal::pyParseArguments(args, keywords, "|ii", {"load_rotation", "load_accuracy"},
                                        &loadRotation, &loadAccuracy)) {
            return nullptr;
        }
        const auto& frame = of(self).frame;
        const auto chunk = frame != nullptr ? frame->chunk() : nullptr;
        if (chunk == nullptr) {
            Py_RETURN_FALSE;
        }
        const auto cameras = frame->cameras();
        // A frame without cameras is a success with nothing to do, whereas cameras of which none
        // gives a reference return False further down.
        if (cameras.empty()) {
            Py_RETURN_TRUE;
        }
        ReferenceUpdate fromExif;
        for (const auto& camera : cameras) {
            // Only the photo at index 0 speaks for a camera. A camera without that photo, or whose
            // photo has no metadata, is passed over and does not make the call fail.
            const auto photo = camera->photo(0);
            const auto meta = photo != nullptr ? photo->meta() : nullptr;
            if (meta == nullptr) {
                continue;
            }
            const CameraReference reference =
                referenceFromExif(*meta, loadRotation != 0, loadAccuracy != 0);
            // A reference with neither location nor rotation stays out of the update, so this
            // camera counts among the others, whose existing locations are converted and not
            // replaced.
            if (reference.hasLocation || reference.hasRotation) {
                fromExif.cameras.emplace_back(camera->base(), reference);
            }
        }
        if (fromExif.cameras.empty()) {
            Py_RETURN_FALSE;
        }
        CoordinateSystem wgs84;
        if (!wgs84.init("EPSG::4326")) {
            PyErr_SetString(PyExc_RuntimeError, "cannot make the EPSG::4326 coordinate system");
            return nullptr;
        }
        std::string why;
        // The system and the references are handed over together because the values mean nothing
        // without WGS 84. The update is moved into the call, so fromExif must not be read after
        // this line.
        if (!installReferenceUpdate(*chunk, wgs84, std::move(fromExif), &why)) {
            pyWriteStderr("Error: Can't load reference from EXIF: " + why + "\n");
            Py_RETURN_FALSE;
        }
        Py_RETURN_TRUE;
    });
}

PyObject* saveReference(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char *path = nullptr, *format = nullptr;
        const char* items = "cameras";
        if (!internal::pyParseArguments(args, keywords, "ss|s", {"path", "format", "items"}, &path,
                                        &format, &items)) {
            return nullptr;
        }
        const std::string f = format;
        // Accepts fewer formats than loadReference: mavinci and bramor can be read but not
        // written.
        if (f != "xml" && f != "tel" && f != "csv") {
            PyErr_SetString(PyExc_TypeError, "format should be in ['xml', 'tel', 'csv']");
            return nullptr;
        }
        ReferenceExportOptions options;
        // The items name is checked and used for CSV only, because the XML and TEL writers take no
        // options. With those two formats the argument has no effect.
        if (f == "csv") {
            const std::string i = items;
            if (i != "cameras" && i != "markers" && i != "scalebars") {
                PyErr_SetString(PyExc_TypeError,
                                "items should be in ['cameras', 'markers', 'scalebars']");
                return nullptr;
            }
            // The last branch needs no test of its own, since the check above lets only three
            // names through. A new item kind must be added to both places, or it would be exported
            // as scale bars.
            options.items = i == "cameras"   ? ReferenceItems::Cameras
                            : i == "markers" ? ReferenceItems::Markers
                                             : ReferenceItems::Scalebars;
        }
        const Chunk* chunk = of(self).chunk.get();
        if (chunk == nullptr) {
            Py_RETURN_FALSE;
        }
        // Each writer writes under a temporary name and renames into place once complete.
        const bool ok = f == "xml"   ? exportReferenceXml(std::string(path), chunk)
                        : f == "tel" ? exportReferenceTel(std::string(path), chunk)
                                     : exportReferenceCsv(options, std::string(path), chunk);
        if (!ok) {
            pyReportUnwritable("save reference", path, "the file could not be written");
        }
        return pyFromBool(ok);
    });
}

// Differs from loadReference in that reading and reporting happen inside one try block. A failed
// read, an exception from the reader and an unreadable path all end in False with a printed
// reason, and only a warning turned into an error makes the method raise.
PyObject* importMarkers(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        if (!internal::pyParseArguments(args, keywords, "s:importMarkers", {"path"}, &path)) {
            return nullptr;
        }
        Chunk* chunk = of(self).chunk.get();
        if (chunk == nullptr) {
            Py_RETURN_FALSE;
        }
        if (!pyCheckReadable("import markers", path)) {
            Py_RETURN_FALSE;
        }
        try {
            CameraXmlReader reader;
            if (reader.importMarkers(std::string(path), chunk)) {
                // Read, but not whole: a RuntimeWarning, which a script may filter into an error.
                if (!reader.unreadable().empty()) {
                    // The details go to the log before the warning is raised, so they are recorded
                    // even when the script's filters turn the warning into an exception and the
                    // method returns nullptr. The markers that could be read are in the chunk by
                    // then.
                    logUnreadableNumbers("marker file " + std::string(path), reader.unreadable());
                    if (!pyWarnPartlyImported("importMarkers", path,
                                              reader.unreadable().message())) {
                        return nullptr;
                    }
                }
                Py_RETURN_TRUE;
            }
            // The reader's reason when it has one (a file past the marker file's bounds).
            pyReportFileFailure(
                "import markers", path,
                reader.message().empty() ? "no markers in a camera XML file" : reader.message());
        } catch (const std::exception& e) {
            pyReportFileFailure("import markers", path, e.what());
        }
        Py_RETURN_FALSE;
    });
}

PyObject* exportMarkers(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        if (!internal::pyParseArguments(args, keywords, "s:exportMarkers", {"path"}, &path)) {
            return nullptr;
        }
        const Chunk* chunk = of(self).chunk.get();
        if (chunk == nullptr) {
            Py_RETURN_FALSE;
        }
        // The writer can fail in two ways, by returning false or by throwing. Both leave the try
        // block and reach the same False at the end, and they differ only in the reason that is
        // printed.
        try {
            CameraXmlWriter writer;
            if (writer.exportMarkers(std::string(path), chunk)) {
                Py_RETURN_TRUE;
            }
            pyReportUnwritable("export markers", path, "the file could not be written");
        } catch (const std::exception& e) {
            pyReportFileFailure("export markers", path, e.what());
        }
        Py_RETURN_FALSE;
    });
}

template <class F>
PyCFunction function(F f) {
    // Methods with keywords take three arguments while PyCFunction has two, so the pointer type
    // has to be changed for the table. Going through void (*)() keeps compilers from warning about
    // mismatched function types. CPython calls the function according to its flags, so a
    // three-argument method must carry METH_KEYWORDS and a two-argument one must not; the cast
    // hides a mismatch from the compiler.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace chunk_reference

const std::vector<PyMethodDef>& internal::chunkReferenceMethods() {
    using namespace chunk_reference;
    // Built once, on the first call, and kept for the life of the process, which matters because
    // CPython keeps pointers to method definitions and does not copy them. The list has no closing
    // null entry, and the array finally given to a type needs one.
    static const std::vector<PyMethodDef> table = {
        {"resetRegion", function(&resetRegion), METH_NOARGS,
         "resetRegion()\n\nReset reconstruction volume selector to default position."},
        {"updateTransform", function(&updateChunkTransform), METH_NOARGS,
         "updateTransform()\n\nUpdate chunk transformation based on reference data.\n\n"
         "Returns None. When the camera and marker references fix no transform (too few, on one "
         "line or at one point) a RuntimeWarning says why and only the scale bars are used. "
         "Without camera and marker references the scale bars set the scale with no warning, "
         "and the line printed says so."},
        {"thinPointCloud", function(&thinPointCloud), METH_VARARGS | METH_KEYWORDS,
         "thinPointCloud(point_limit=1000)\n\nRemove excessive tracks from the point cloud.\n\n"
         ":arg point_limit: Maximum number of points for each photo.\n:type point_limit: int\n"
         ":return: Success of operation.\n:rtype: bool"},
        {"loadReference", function(&loadReference), METH_VARARGS | METH_KEYWORDS,
         "loadReference(path, format, columns='nxyzabc', delimiter='\\t', group_delimiters=False,"
         " skip_rows=0)\n\n"
         "Import reference data from the specified file.\n\n"
         ":arg path: Path to the file with reference data.\n:type path: string\n"
         ":arg format: File format: 'xml', 'tel', 'csv', 'mavinci' or 'bramor'.\n"
         ":type format: string\n"
         ":arg columns: Column order of a CSV file, a letter per column: n the label, x, y and z"
         " the coordinates, a, b and c the rotation angles, s the accuracy; any other letter ('_')"
         " skips a column; without z the positions have no altitude.\n:type columns: string\n"
         ":arg delimiter: Column delimiter of a CSV file.\n:type delimiter: string\n"
         ":arg group_delimiters: Treat consecutive delimiters as one.\n"
         ":type group_delimiters: bool\n"
         ":arg skip_rows: Number of rows to skip at the start of a CSV file.\n"
         ":type skip_rows: int\n"
         ":return: Success of operation (a failure is printed with its reason; a CSV file none"
         " of whose rows located a camera or marker of a chunk that has some is one, and so is an"
         " empty file, or one of a header alone, of any format). A field is a"
         " number only when the whole field reads as one: a row whose location is no number is"
         " left out, a rotation or accuracy that is no number is left unset, and a"
         " RuntimeWarning says how many rows and fields could not be read, naming the first.\n"
         ":rtype: bool"},
        {"loadReferenceExif", function(&loadReferenceExif), METH_VARARGS | METH_KEYWORDS,
         "loadReferenceExif(load_rotation=False, load_accuracy=False)\n\n"
         "Import camera locations from EXIF meta data.\n\n"
         ":arg load_rotation: Also load the camera orientation angles.\n:type load_rotation: bool\n"
         ":arg load_accuracy: Also load the accuracies.\n:type load_accuracy: bool\n"
         ":return: Success of operation.\n:rtype: bool"},
        {"saveReference", function(&saveReference), METH_VARARGS | METH_KEYWORDS,
         "saveReference(path, format, items='cameras')\n\n"
         "Export reference data to the specified file.\n\n"
         ":arg path: Path to the output file.\n:type path: string\n"
         ":arg format: File format: 'xml', 'tel' or 'csv'.\n:type format: string\n"
         ":arg items: Items written to a CSV file: 'cameras', 'markers' or 'scalebars'.\n"
         ":type items: string\n"
         ":return: Success of operation (a failure is printed with its reason).\n:rtype: bool"},
        {"importMarkers", function(&importMarkers), METH_VARARGS | METH_KEYWORDS,
         "importMarkers(path)\n\n"
         "Import markers.\n\n"
         ":arg path: Path to a camera XML file with markers.\n:type path: string\n"
         ":return: Success of operation (a failure is printed with its reason). A marker whose"
         " reference location is no number (read whole) comes without a reference, a scale bar"
         " whose distance is none without one, and a RuntimeWarning says how many entries and"
         " values could not be read, naming the first.\n:rtype: bool"},
        {"exportMarkers", function(&exportMarkers), METH_VARARGS | METH_KEYWORDS,
         "exportMarkers(path)\n\n"
         "Export markers.\n\n"
         ":arg path: Path to the output camera XML file.\n:type path: string\n"
         ":return: Success of operation (a failure is printed with its reason).\n:rtype: bool"},
        {"copy", function(&copy), METH_VARARGS | METH_KEYWORDS,
         "copy(frames=None)\n\nMake a copy of the chunk.\n\n"
         ":arg frames: Optional list of frames to be copied.\n:type frames: list of Frame\n"
         ":return: Copy of the chunk.\n:rtype: Chunk"},
    };
    return table;
}

const std::vector<PyGetSetDef>& internal::chunkReferenceAttributes() {
    using namespace chunk_reference;
    using Cameras = VectorAccuracy<&Accuracies::cameras>;
    using CamerasYpr = VectorAccuracy<&Accuracies::camerasYpr>;
    using Markers = VectorAccuracy<&Accuracies::markers>;
    using Projections = ScalarAccuracy<&Accuracies::projections>;
    using Tiepoints = ScalarAccuracy<&Accuracies::tiepoints>;
    // An entry with a null setter is read-only in Python, as cir_transform and raster_transform
    // are. The accuracy entries share two templates and differ only in the member pointer, so a
    // further accuracy needs one alias and one row. The last field is the closure, which the
    // getters and setters here ignore.
    static const std::vector<PyGetSetDef> table = {
        {"crs", &getCrs, &setCrs,
         "Coordinate system used for reference data.\n\n"
         ":type: CoordinateSystem",
         nullptr},
        {"transform", &getTransform, &setTransform,
         "Chunk transformation.\n\n"
         ":type: ChunkTransform",
         nullptr},
        {"region", &getRegion, &setRegion, "Reconstruction volume selection.\n\n:type: Region",
         nullptr},
        {"master_channel", &getMasterChannel, &setMasterChannel,
         "Master channel index (-1 for default).\n\n:type: int", nullptr},
        {"image_brightness", &getImageBrightness, &setImageBrightness,
         "Image brightness as percentage.\n\n:type: float", nullptr},
        {"cir_transform", &getCirTransform, nullptr,
         "CIR calibration matrix.\n\n"
         ":type: CirTransform",
         nullptr},
        {"raster_transform", &getRasterTransform, nullptr,
         "Raster band transformation.\n\n:type: RasterTransform", nullptr},
        {"accuracy_cameras", &Cameras::get, &Cameras::set,
         "Expected accuracy of camera coordinates in meters.\n\n:type: Vector", nullptr},
        {"accuracy_cameras_ypr", &CamerasYpr::get, &CamerasYpr::set,
         "Expected accuracy of camera orientation angles in degrees.\n\n:type: Vector", nullptr},
        {"accuracy_markers", &Markers::get, &Markers::set,
         "Expected accuracy of marker coordinates in meters.\n\n:type: Vector", nullptr},
        {"accuracy_projections", &Projections::get, &Projections::set,
         "Expected accuracy of marker projections in pixels.\n\n:type: float", nullptr},
        {"accuracy_tiepoints", &Tiepoints::get, &Tiepoints::set,
         "Expected tie point accuracy in pixels.\n\n:type: float", nullptr},
    };
    return table;
}

}  // namespace orb
