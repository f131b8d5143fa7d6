// Orbisculp.PointCloud and its element and collection types.

#include <string>
#include <vector>

#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/frame.h"
#include "foundation/progress.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/components/point_cloud_wrappers.h"
#include "scripting/module/arguments.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/coordinate_system.h"
#include "scripting/types/vector.h"
#include "tasks/export/points_export_task.h"

namespace orb {

// Save As (lifeline.h): the arrays of a tie point cloud follow the cloud and are taken from it
// again (a camera's projections from the camera's counterpart); those that cannot be read stay.
bool pyFollowHolder(PyPointCloudArrays& h) {
    // The cloud is followed first because the arrays below are fetched from h.cloud, which must
    // already be the counterpart. When it cannot be followed, the holder is left with its old
    // arrays and the caller gets false.
    if (!pyFollow(h.cloud)) {
        return false;
    }
    try {
        // A holder carries only the arrays its Python type needs, so a null pointer means "not
        // used here" and is not filled in. The new array is moved in only when one was returned,
        // so a wrapper that had data never ends up with null.
        if (h.points != nullptr) {
            if (auto points = h.cloud->points()) {
                h.points = std::move(points);
            }
        }
        if (h.tracks != nullptr) {
            if (auto tracks = h.cloud->tracks()) {
                h.tracks = std::move(tracks);
            }
        }
        // The camera has to be followed before it is locked, since projections are looked up by
        // camera and the new cloud must be asked about its own document's camera. If the camera is
        // gone, the lock gives null and the old projections stay.
        if (h.projections != nullptr && pyFollow(h.camera)) {
            if (const auto camera = h.camera.lock()) {
                if (auto projections = h.cloud->projectionsOfCamera(*camera, 0, true)) {
                    h.projections = std::move(projections);
                }
            }
        }
    } catch (const std::exception&) {
        // keeps what it has
    }
    // Reports that the cloud was followed, even when an array could not be refreshed or reading
    // one threw.
    return true;
}

namespace internal::point_cloud_slots {

using Arrays = PyPointCloudArrays;

// Every collection and element type here, from PointCloudPoints to PointCloudCameras, stores the
// same holder struct, so this one accessor serves them all. It must not be used on a PointCloud
// object, whose holder is PyPointCloud.
Arrays& arrays(PyObject* self) {
    return *pyHolderOf<Arrays>(self);
}

template <class Fill>
PyObject* make(PyTypeObject* type, Fill&& fill) {
    // The fill callback sets the holder's fields, and whatever it leaves alone keeps its default;
    // the length functions rely on that when they read a null array as empty.
    return pyCreateFilled<Arrays>(type, std::forward<Fill>(fill));
}

// An element's index when it lies inside its array; IndexError `message` otherwise.
template <class Holder>
bool inRange(const Holder* holder, uint64_t index, const char* message) {
    // Tested on each access because an element stores an index and not a pointer: pyFollowHolder
    // can swap in another array, which may be shorter. With 4 elements, index 3 passes and index 4
    // raises.
    if (holder == nullptr || index >= holder->elements.size()) {
        PyErr_SetString(PyExc_IndexError, message);
        return false;
    }
    return true;
}

// A track id written by a script: an existing track of the cloud, never a dangling one.
bool trackIdOf(PyObject* value, const Arrays& a, const char* typeMessage, uint32_t& id) {
    long long v = 0;
    // Python's bool is a subclass of int, so True passes this test and means track 1. A float such
    // as 1.0 does not pass, and neither does null, which is what a setter receives for "del
    // p.track_id".
    if (value == nullptr || !PyLong_Check(value)) {
        PyErr_SetString(PyExc_TypeError, typeMessage);
        return false;
    }
    v = PyLong_AsLongLong(value);
    // -1 is both a legal result and the error signal, hence the second test. A number too big for
    // long long, such as 2**70, has its OverflowError replaced by -1, so that it ends in the same
    // IndexError as other bad ids.
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        v = -1;
    }
    // Without a cloud the count is 0, so no id at all is accepted.
    const uint64_t tracks = a.cloud != nullptr ? a.cloud->trackCount() : 0;
    // The range is tested on the 64-bit value, before it is narrowed: 2**40 cut to 32 bits would
    // be 0, a track that usually exists. The sign is tested first because the cast would turn a
    // negative number into a huge one.
    if (v < 0 || static_cast<uint64_t>(v) >= tracks) {
        PyErr_SetString(PyExc_IndexError, "track index out of range");
        return false;
    }
    id = static_cast<uint32_t>(v);
    return true;
}

// After a write: the array and the cloud are modified, so the next save writes them.
template <class Holder>
void markModified(const Arrays& a, Holder& holder, bool notify) {
    // The array and the cloud each carry a flag and both are set. The point setters ask for the
    // notification as well; the track and projection setters pass false and leave it out.
    holder.modified = true;
    if (a.cloud != nullptr) {
        a.cloud->setModified(true);
        if (notify) {
            a.cloud->notifyModified();
        }
    }
}

// --- PointCloudPoint ---

PointCloud::Point* point(PyObject* self) {
    // Returns a pointer into the shared array, or null with IndexError set. The pointer holds only
    // while the array is not resized or replaced, so getters and setters fetch it anew on each
    // call and do not keep it.
    Arrays& a = arrays(self);
    if (!inRange(a.points.get(), a.index, "point index out of range")) {
        return nullptr;
    }
    return &a.points->elements[a.index];
}

// As in the other getters, a null result passes on the IndexError that point() has already set.
PyObject* getValid(PyObject* self, void*) {
    const PointCloud::Point* p = point(self);
    return p != nullptr ? pyFromBool(p->valid()) : nullptr;
}
int setValid(PyObject* self, PyObject* value, void*) {
    PointCloud::Point* p = point(self);
    bool flag = false;
    // The order matters: when point() has failed its exception is already set, and the short
    // circuit keeps the converter from running on top of it.
    if (p == nullptr || !pyToFlag(value, flag, "boolean value expected")) {
        return -1;
    }
    // Only the kValid bit changes, so a selected point stays selected when it is made invalid and
    // valid again.
    p->flags =
        flag ? (p->flags | PointCloud::Point::kValid) : (p->flags & ~PointCloud::Point::kValid);
    // The notification runs code outside this function, and a C++ exception must not travel
    // through the interpreter's C frames. The guard stands between the two; the flag has already
    // been written by then.
    return pyGuardSetter([&] {
        markModified(arrays(self), *arrays(self).points, true);
        return 0;
    });
}

PyObject* getSelected(PyObject* self, void*) {
    const PointCloud::Point* p = point(self);
    return p != nullptr ? pyFromBool(p->selected()) : nullptr;
}
int setSelected(PyObject* self, PyObject* value, void*) {
    PointCloud::Point* p = point(self);
    bool flag = false;
    if (p == nullptr || !pyToFlag(value, flag, "boolean value expected")) {
        return -1;
    }
    p->flags = flag ? (p->flags | PointCloud::Point::kSelected)
                    : (p->flags & ~PointCloud::Point::kSelected);
    // A selection is announced but not recorded as an edit: neither the array nor the cloud is
    // marked modified, so selecting points alone gives a save nothing to write.
    return pyGuardSetter([&] {
        if (arrays(self).cloud != nullptr) {
            arrays(self).cloud->notifySelectionChanged();
        }
        return 0;
    });
}

PyObject* getPointCoord(PyObject* self, void*) {
    const PointCloud::Point* p = point(self);
    return p != nullptr ? PyVector::fromVector4(p->coord[0], p->coord[1], p->coord[2], p->coord[3])
                        : nullptr;
}
int setPointCoord(PyObject* self, PyObject* value, void*) {
    PointCloud::Point* p = point(self);
    if (p == nullptr) {
        return -1;
    }
    std::vector<double> v;
    if (!pyToDoubleVector(value, v)) {
        return -1;
    }
    if (v.size() != 3 && v.size() != 4) {
        PyErr_SetString(PyExc_TypeError, "expected 3 or 4 component vector");
        return -1;
    }
    // A three-component value gets w = 1, so it is stored unchanged by the division below.
    double w = v.size() == 4 ? v[3] : 1.0;
    // Coordinates are homogeneous and stored with w = 1 where possible: (2, 4, 6, 2) becomes (1,
    // 2, 3, 1). A w of 0 cannot be divided out; (2, 4, 6, 0) is kept as given, a direction with no
    // finite position.
    if (w != 0) {
        for (int i = 0; i < 3; ++i) {
            v[i] /= w;
        }
        w = 1;
    }
    // Checked after the division: a point within float's range may leave it there.
    if (!pyRequireFinite("coord", v.data(), 3) || !pyRequireFloatRange("coord", v.data(), 3)) {
        return -1;
    }
    // Nothing is written until every check has passed, so a refused value leaves the point as it
    // was. The checks are made in double, as a value beyond float's range could no longer be
    // converted properly here.
    for (int i = 0; i < 3; ++i) {
        p->coord[i] = static_cast<float>(v[i]);
    }
    p->coord[3] = static_cast<float>(w);
    return pyGuardSetter([&] {
        markModified(arrays(self), *arrays(self).points, true);
        return 0;
    });
}

PyObject* getPointTrack(PyObject* self, void*) {
    const PointCloud::Point* p = point(self);
    // The stored id is unsigned and is shown as signed, so an id with all 32 bits set reads as -1
    // in Python. The setter does not accept -1 back, as it takes existing tracks only.
    return p != nullptr ? pyFromInt(static_cast<int32_t>(p->track_id)) : nullptr;
}
int setPointTrack(PyObject* self, PyObject* value, void*) {
    PointCloud::Point* p = point(self);
    uint32_t id = 0;
    // The message differs from the one for projections, "invalid value type", so the text is
    // passed in while the range rule is shared.
    if (p == nullptr || !trackIdOf(value, arrays(self), "integer value expected", id)) {
        return -1;
    }
    p->track_id = id;
    return pyGuardSetter([&] {
        markModified(arrays(self), *arrays(self).points, true);
        return 0;
    });
}

PyGetSetDef pointGetset[] = {
    {"valid", getValid, setValid, "Point valid flag.\n\n:type: bool", nullptr},
    {"selected", getSelected, setSelected, "Point selection flag.\n\n:type: bool", nullptr},
    {"coord", getPointCoord, setPointCoord, "Point coordinates.\n\n:type: :class:`Vector`",
     nullptr},
    {"track_id", getPointTrack, setPointTrack, "Track index.\n\n:type: int", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- PointCloudTrack ---

PointCloud::Track* track(PyObject* self) {
    // Works like point(): null with IndexError set when the index lies outside the track array,
    // otherwise a pointer to be used at once and not stored.
    Arrays& a = arrays(self);
    if (!inRange(a.tracks.get(), a.index, "track index out of range")) {
        return nullptr;
    }
    return &a.tracks->elements[a.index];
}

PyObject* getColor(PyObject* self, void*) {
    const PointCloud::Track* t = track(self);
    return t != nullptr ? Py_BuildValue("(iii)", t->color[0], t->color[1], t->color[2]) : nullptr;
}
int setColor(PyObject* self, PyObject* value, void*) {
    PointCloud::Track* t = track(self);
    if (t == nullptr) {
        return -1;
    }
    std::vector<int32_t> rgb;
    // A string is refused by name because Python also treats it as a sequence. Whatever error the
    // converter raised is then cleared, so a wrong type and a wrong length, such as (1, 2), give
    // the same TypeError.
    if (value == nullptr || PyUnicode_Check(value) || !pyToIntVector(value, rgb) ||
        rgb.size() != 3) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "invalid value type");
        return -1;
    }
    // All three components are tested before the first is stored, so (1, 2, 300) changes nothing.
    // Without the test, 300 would be stored as 44, its value modulo 256.
    for (int32_t c : rgb) {
        if (c < 0 || c > 255) {
            PyErr_SetString(PyExc_OverflowError, "value out of range");  // never its low byte
            return -1;
        }
    }
    for (int i = 0; i < 3; ++i) {
        t->color[i] = static_cast<uint8_t>(rgb[i]);
    }
    markModified(arrays(self), *arrays(self).tracks, false);
    return 0;
}

PyGetSetDef trackGetset[] = {
    {"color", getColor, setColor, "Track color.\n\n:type: tuple of 3 int", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- PointCloudProjection ---

PointCloud::Projection* projection(PyObject* self) {
    // The array here belongs to one camera, the one that was used as the key in
    // p.projections[camera]; the index counts within that camera's projections.
    Arrays& a = arrays(self);
    if (!inRange(a.projections.get(), a.index, "projection index out of range")) {
        return nullptr;
    }
    return &a.projections->elements[a.index];
}

PyObject* getProjCoord(PyObject* self, void*) {
    const PointCloud::Projection* p = projection(self);
    return p != nullptr ? PyVector::fromVector2(p->coord[0], p->coord[1]) : nullptr;
}
int setProjCoord(PyObject* self, PyObject* value, void*) {
    PointCloud::Projection* p = projection(self);
    double v[2];
    // The short circuit stops at the first failure, which leaves exactly one Python error set and
    // v unread unless the conversion filled it.
    if (p == nullptr || !pyToVector2(value, v) || !pyRequireFloatRange("coord", v, 2)) {
        return -1;
    }
    p->coord[0] = static_cast<float>(v[0]);
    p->coord[1] = static_cast<float>(v[1]);
    markModified(arrays(self), *arrays(self).projections, false);
    return 0;
}

PyObject* getSize(PyObject* self, void*) {
    const PointCloud::Projection* p = projection(self);
    return p != nullptr ? pyFromDouble(p->size) : nullptr;
}
int setSize(PyObject* self, PyObject* value, void*) {
    PointCloud::Projection* p = projection(self);
    double v = 0;
    // The value is tested as a double against float's range before it is narrowed, so an oversized
    // number raises an error and the old size stays.
    if (p == nullptr || !pyToDoubleValue(value, v, "invalid value type") ||
        !pyRequireFloatRange("size", &v, 1)) {
        return -1;
    }
    p->size = static_cast<float>(v);
    markModified(arrays(self), *arrays(self).projections, false);
    return 0;
}

PyObject* getProjTrack(PyObject* self, void*) {
    const PointCloud::Projection* p = projection(self);
    return p != nullptr ? pyFromInt(static_cast<int32_t>(p->track_id)) : nullptr;
}
int setProjTrack(PyObject* self, PyObject* value, void*) {
    PointCloud::Projection* p = projection(self);
    uint32_t id = 0;
    // The allowed ids come from the cloud's track count, which is why a projection element carries
    // the cloud as well as its own array.
    if (p == nullptr || !trackIdOf(value, arrays(self), "invalid value type", id)) {
        return -1;
    }
    p->track_id = id;
    markModified(arrays(self), *arrays(self).projections, false);
    return 0;
}

PyGetSetDef projectionGetset[] = {
    {"coord", getProjCoord, setProjCoord, "Projection coordinates.\n\n:type: :class:`Vector`",
     nullptr},
    {"size", getSize, setSize, "Point size.\n\n:type: float", nullptr},
    {"track_id", getProjTrack, setProjTrack, "Track index.\n\n:type: int", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- The three sequences ---

Py_ssize_t pointsLength(PyObject* self) {
    // A null array counts as empty, so len() gives 0 and raises nothing. The other two lengths
    // follow the same rule.
    const auto& p = arrays(self).points;
    return p != nullptr ? static_cast<Py_ssize_t>(p->elements.size()) : 0;
}
Py_ssize_t tracksLength(PyObject* self) {
    const auto& t = arrays(self).tracks;
    return t != nullptr ? static_cast<Py_ssize_t>(t->elements.size()) : 0;
}
Py_ssize_t projectionsLength(PyObject* self) {
    const auto& p = arrays(self).projections;
    return p != nullptr ? static_cast<Py_ssize_t>(p->elements.size()) : 0;
}

PyObject* element(PyObject* self, Py_ssize_t i, Py_ssize_t length, PyTypeObject* type) {
    // A negative index is refused here, so p.points[-1] works only because the length is added
    // before the call: with 4 points, -1 arrives as 3. The exception must stay IndexError, since
    // Python's fallback iteration over a sequence stops on it.
    if (i < 0 || i >= length) {
        PyErr_SetString(PyExc_IndexError, "index out of range");
        return nullptr;
    }
    const Arrays& a = arrays(self);
    return make(type, [&](Arrays& e) {
        // The element copies the collection's shared pointers and adds its index. It therefore
        // keeps the array alive and writes into the same one, so p.points[0].valid = False reaches
        // the cloud even though both wrappers are temporary. The initializer follows the
        // declaration order of the struct's fields.
        e = Arrays{a.cloud,    a.points, a.tracks, a.projections, static_cast<uint64_t>(i),
                   a.lifeline, a.camera};
    });
}
PyObject* pointsItem(PyObject* self, Py_ssize_t i) {
    return element(self, i, pointsLength(self), PyPointCloudPoint::type());
}
PyObject* tracksItem(PyObject* self, Py_ssize_t i) {
    return element(self, i, tracksLength(self), PyPointCloudTrack::type());
}
PyObject* projectionsItem(PyObject* self, Py_ssize_t i) {
    return element(self, i, projectionsLength(self), PyPointCloudProjection::type());
}

// --- PointCloudCameras ---

int camerasContains(PyObject* self, PyObject* key) {
    const PyCamera* camera = PyCamera::cast(key);
    if (camera == nullptr) {
        // A key that is not a camera is simply not contained, so "1 in p.projections" is False,
        // while p.projections[1] raises TypeError.
        return 0;
    }
    try {
        return arrays(self).cloud->hasProjectionsOfCamera(*camera->camera, 0) ? 1 : 0;
    } catch (...) {
        pySetErrorFromCurrentException();
        // The slot has three results: 1, 0, and -1 with an exception set.
        return -1;
    }
}

PyObject* camerasItem(PyObject* self, PyObject* key) {
    const PyCamera* camera = PyCamera::cast(key);
    if (camera == nullptr) {
        PyErr_SetString(PyExc_TypeError, "invalid item type");
        return nullptr;
    }
    return pyGuard([&]() -> PyObject* {
        const Arrays& a = arrays(self);
        // The installed array itself (kept loaded): writes through it reach the cloud.
        auto projections = a.cloud->projectionsOfCamera(*camera->camera, 0, true);
        if (projections == nullptr) {
            // The camera itself is the argument of the KeyError, so its message is the camera's
            // repr.
            PyErr_SetObject(PyExc_KeyError, key);
            return nullptr;
        }
        return make(PyPointCloudProjections::type(), [&](Arrays& e) {
            // The cloud is needed to check track ids and to mark edits, and the camera to find the
            // array again in pyFollowHolder. Points and tracks stay null, as projections do not
            // use them.
            e.cloud = a.cloud;
            e.projections = projections;
            e.lifeline = a.lifeline;
            e.camera = camera->camera;
        });
    });
}

int camerasAssign(PyObject* self, PyObject* key, PyObject* value) {
    const PyCamera* camera = PyCamera::cast(key);
    // Runs for assignment and deletion alike, so an unknown camera raises KeyError in both cases.
    // So does a key that is not a camera, unlike reading, which raises TypeError for it.
    if (camera == nullptr || !arrays(self).cloud->hasProjectionsOfCamera(*camera->camera, 0)) {
        PyErr_SetObject(PyExc_KeyError, key);
        return -1;
    }
    // Python calls this slot with a null value for "del p.projections[c]"; any other value is an
    // assignment, which is refused.
    if (value != nullptr) {
        PyErr_SetString(PyExc_TypeError, "item assignment is not supported");
        return -1;
    }
    return pyGuardSetter([&] {
        arrays(self).cloud->removeProjectionsOfCamera(*camera->camera, 0);
        // The removal is followed by an explicit mark, so that deleting a camera's projections
        // counts as an edit like the element setters do.
        arrays(self).cloud->setModified(true);
        return 0;
    });
}

// --- PointCloud ---

const std::shared_ptr<PointCloud>& cloud(PyObject* self) {
    // Returns a reference to the holder's own pointer, so it must not outlive the Python object.
    // Code that needs the cloud for longer copies the pointer, as the collections do when they are
    // filled.
    return pyHolderOf<PyPointCloud>(self)->points;
}

PyObject* getPoints(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const auto& c = cloud(self);
        auto points = c->points();
        // A cloud without a point array gives None and not an empty collection, so a script cannot
        // call len() on it in that case.
        if (points == nullptr) {
            Py_RETURN_NONE;
        }
        return make(PyPointCloudPoints::type(), [&](Arrays& e) {
            e.cloud = c;
            e.points = points;
        });
    });
}
PyObject* getTracks(PyObject* self, void*) {
    return pyGuard([&] {
        const auto& c = cloud(self);
        auto tracks = c->tracks();
        // Unlike points, a missing track array still gives a collection, which then has length 0.
        return make(PyPointCloudTracks::type(), [&](Arrays& e) {
            e.cloud = c;
            e.tracks = tracks;
        });
    });
}
PyObject* getProjections(PyObject* self, void*) {
    // Holds just the cloud: a camera's array is looked up when the collection is subscripted, so
    // reading this attribute fetches no projections.
    return make(PyPointCloudCameras::type(), [&](Arrays& e) { e.cloud = cloud(self); });
}
PyObject* getMeta(PyObject* self, void*) {
    return pyGuard([&] { return pyComponentMeta(cloud(self)); });
}

PyObject* cloudCopy(PyObject* self, PyObject*) {
    // The new wrapper holds another component, so the copy compares unequal to its source, and
    // edits to one do not go through the other's cloud.
    return pyGuard([&] { return PyPointCloud::create(cloud(self)->copyCloud()); });
}

template <class Edit>
PyObject* edit(PyObject* self, Edit&& change) {
    // Runs one whole-cloud operation and returns None. Such an operation goes through the
    // component's own methods, and marking the cloud modified is left to them; a C++ exception is
    // handled by the guard.
    return pyGuard([&] {
        change(*cloud(self));
        Py_RETURN_NONE;
    });
}
PyObject* removeSelectedPoints(PyObject* self, PyObject*) {
    return edit(self, [](PointCloud& c) { c.removeSelectedPoints(false); });
}
PyObject* cropSelectedPoints(PyObject* self, PyObject*) {
    return edit(self, [](PointCloud& c) { c.cropSelectedPoints(); });
}
PyObject* removeSelectedTracks(PyObject* self, PyObject*) {
    return edit(self, [](PointCloud& c) { c.removeSelectedTracks(false); });
}
PyObject* cropSelectedTracks(PyObject* self, PyObject*) {
    return edit(self, [](PointCloud& c) { c.cropSelectedTracks(); });
}

PyObject* cloudExport(PyObject* self, PyObject* args, PyObject* keywords) {
    const char* path = "";
    const char* format = "obj";
    PyObject* projection = nullptr;
    // Each argument is optional. "O!" takes two entries, the required type and the destination,
    // and refuses other types with a TypeError, so the cast of a non-null projection below can be
    // dereferenced.
    if (!pyParseArguments(args, keywords, "|ssO!", {"path", "format", "projection"}, &path, &format,
                          PyCoordinateSystem::type(), &projection)) {
        return nullptr;
    }
    TaskExportPoints task;
    task.path = path;
    const std::string f = format;
    // The comparison is exact, so 'OBJ' is refused too. It happens before the job starts, so a bad
    // format raises and creates no file.
    if (f == "obj") {
        task.format = 1;
    } else if (f == "ply") {
        task.format = 2;
    } else {
        PyErr_SetString(PyExc_TypeError, "format should be in ['obj', 'ply']");
        return nullptr;
    }
    if (projection != nullptr) {
        task.coordinates = *PyCoordinateSystem::cast(projection);
    }
    // These are the tie points: the task writes them, not the frame's dense cloud, and only for
    // the frame that holds this cloud.
    task.densePoints = false;
    return pyGuard([&]() -> PyObject* {
        const auto& c = cloud(self);
        const auto frame = c->frame();
        const PyRunOutcome outcome = pyRunJob([&] {
            // Tested inside the job so that the failure takes the job's route: export() then
            // returns False and prints an error, where a bad argument raises. It covers a new
            // PointCloud(), which has no frame, and a cloud that is not the one its frame holds.
            if (frame == nullptr || frame->pointCloudNoLoad() != c) {
                throw null_chunk();
            }
            task.applyToFrame(frame, ProgressCallback());
        });
        // An aborted run returns null, which Python reads as a raised exception; any other outcome
        // that is not done becomes False.
        if (outcome == PyRunOutcome::aborted) {
            return nullptr;
        }
        return pyFromBool(outcome == PyRunOutcome::done);
    });
}

PyObject* repr(PyObject* self) {
    return pyGuard([&] {
        const auto points = cloud(self)->points();
        // Both branches must have type size_t, because %zu reads a variadic argument of exactly
        // that size; a plain 0 would be an int.
        return PyUnicode_FromFormat("<PointCloud '%zu points'>",
                                    points != nullptr ? points->elements.size() : size_t(0));
    });
}

PyCFunction withKeywords(PyCFunctionWithKeywords f) {
    // The detour through void (*)() avoids the compiler warning about casting between unlike
    // function types. METH_KEYWORDS in the table makes Python call the function with its real
    // three arguments, so the flag must stay with this cast.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// No entry has a setter, so the attributes cannot be reassigned. Edits are made through the
// elements, collections and metadata they return.
PyGetSetDef getset[] = {
    {"points", getPoints, nullptr, "List of points.\n\n:type: :class:`PointCloudPoints`", nullptr},
    {"tracks", getTracks, nullptr, "List of tracks.\n\n:type: :class:`PointCloudTracks`", nullptr},
    {"projections", getProjections, nullptr,
     "Point projections for each photo.\n\n:type: :class:`PointCloudCameras`", nullptr},
    {"meta", getMeta, nullptr, "Point cloud meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"copy", cloudCopy, METH_NOARGS, "copy()\n\nReturns a copy of the point cloud."},
    {"removeSelectedPoints", removeSelectedPoints, METH_NOARGS,
     "removeSelectedPoints()\n\nRemove selected points."},
    {"cropSelectedPoints", cropSelectedPoints, METH_NOARGS,
     "cropSelectedPoints()\n\nCrop selected points."},
    {"removeSelectedTracks", removeSelectedTracks, METH_NOARGS,
     "removeSelectedTracks()\n\nRemove selected tie points."},
    {"cropSelectedTracks", cropSelectedTracks, METH_NOARGS,
     "cropSelectedTracks()\n\nCrop selected tie points."},
    {"export", withKeywords(cloudExport), METH_VARARGS | METH_KEYWORDS,
     "export(path='', format='obj', projection=None)\n\n"
     "Export point cloud.\n\n"
     ":arg path: Path to output file.\n:type path: string\n"
     ":arg format: Export format: 'obj' or 'ply'.\n:type format: string\n"
     ":arg projection: Output projection.\n:type projection: :class:`CoordinateSystem`\n"
     ":return: Success of operation.\n:rtype: bool"},
    {nullptr, nullptr, 0, nullptr},
};

// Both access slots are needed: p.points[i] goes through the mapping slot, while iteration and the
// C sequence functions use the item slot with a plain index.
PyTypeObject* sequenceType(const char* name, const char* doc, lenfunc length, ssizeargfunc item) {
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<Arrays>)},
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_sq_length, reinterpret_cast<void*>(length)},
        {Py_sq_item, reinterpret_cast<void*>(item)},
        {Py_mp_subscript, reinterpret_cast<void*>(&pySequenceSubscript)},
        {0, nullptr},
    };
    return buildFixedType(name, slots, false, pyLivingSlots<PyPointCloudArrays>());
}

PyTypeObject* elementType(const char* name, const char* doc, PyGetSetDef* getset) {
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<Arrays>)},
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    return buildFixedType(name, slots, false, pyLivingSlots<PyPointCloudArrays>());
}

}  // namespace internal::point_cloud_slots

PyTypeObject* PyPointCloudPoints::type() {
    using namespace internal::point_cloud_slots;
    // Built on the first call and kept for the life of the process. Each call must return the same
    // type object, since type checks compare types by identity; the other type() functions do the
    // same.
    static PyTypeObject* type =
        sequenceType("Orbisculp.PointCloudPoints", "Collection of 3D points in the point cloud",
                     pointsLength, pointsItem);
    return type;
}
PyTypeObject* PyPointCloudPoint::type() {
    using namespace internal::point_cloud_slots;
    static PyTypeObject* type =
        elementType("Orbisculp.PointCloudPoint", "3D point in the point cloud", pointGetset);
    return type;
}
PyTypeObject* PyPointCloudTracks::type() {
    using namespace internal::point_cloud_slots;
    static PyTypeObject* type =
        sequenceType("Orbisculp.PointCloudTracks", "Collection of tracks in the point cloud",
                     tracksLength, tracksItem);
    return type;
}
PyTypeObject* PyPointCloudTrack::type() {
    using namespace internal::point_cloud_slots;
    static PyTypeObject* type =
        elementType("Orbisculp.PointCloudTrack", "Track in the point cloud", trackGetset);
    return type;
}
PyTypeObject* PyPointCloudProjections::type() {
    using namespace internal::point_cloud_slots;
    static PyTypeObject* type =
        sequenceType("Orbisculp.PointCloudProjections",
                     "Collection of :class:`PointCloudProjection` for the camera",
                     projectionsLength, projectionsItem);
    return type;
}
PyTypeObject* PyPointCloudProjection::type() {
    using namespace internal::point_cloud_slots;
    static PyTypeObject* type =
        elementType("Orbisculp.PointCloudProjection", "Projection of the 3D point on the photo",
                    projectionGetset);
    return type;
}
PyTypeObject* PyPointCloudCameras::type() {
    using namespace internal::point_cloud_slots;
    // The slot array is a local, so it is built inside a lambda that is called at once, which lets
    // the static still be initialized exactly once.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<Arrays>)},
            {Py_tp_doc, const_cast<char*>("Collection of :class:`PointCloudProjections` objects "
                                          "indexed by corresponding cameras")},
            {Py_sq_contains, reinterpret_cast<void*>(&camerasContains)},
            {Py_mp_subscript, reinterpret_cast<void*>(&camerasItem)},
            {Py_mp_ass_subscript, reinterpret_cast<void*>(&camerasAssign)},
            {0, nullptr},
        };
        return internal::buildFixedType("Orbisculp.PointCloudCameras", slots, false,
                                        pyLivingSlots<PyPointCloudArrays>());
    }();
    return type;
}

// Save As (lifeline.h).
bool pyFollowHolder(PyPointCloud& h) {
    return pyFollowAll(h.points);
}

PyTypeObject* PyPointCloud::type() {
    using namespace internal::point_cloud_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyPointCloud>)},
            {Py_tp_doc, const_cast<char*>("Sparse point cloud instance")},
            {Py_tp_new,
             reinterpret_cast<void*>(
                 &internal::pyNewComponent<PyPointCloud, PointCloud, &PyPointCloud::points>)},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare,
             reinterpret_cast<void*>(
                 &internal::pyCompareComponents<PyPointCloud, &PyPointCloud::points>)},
            {Py_tp_getset, getset},
            {Py_tp_methods, methods},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.PointCloud", slots, true,
                                       pyLivingSlots<PyPointCloud>());
    }();
    return type;
}

PyObject* PyPointCloud::create(const std::shared_ptr<PointCloud>& points) {
    // A frame without a tie point cloud shows up in Python as None; a null return from here would
    // mean an exception instead.
    if (points == nullptr) {
        Py_RETURN_NONE;
    }
    return internal::pyCreateFilled<PyPointCloud>(type(), [&](PyPointCloud& h) {
        h.points = points;
        h.lifeline = internal::pyComponentLifeline(points);
    });
}

PyPointCloud* PyPointCloud::cast(PyObject* object) {
    return pyCastTo<PyPointCloud>(object, type());
}

}  // namespace orb
