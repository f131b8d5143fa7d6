// Orbisculp.Sensor and Orbisculp.Antenna.

#include <string>

#include "document/model/camera_group.h"
#include "document/model/sensor.h"
#include "scripting/components/calibration_wrapper.h"
#include "scripting/components/entity_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/converters.h"
#include "scripting/module/enums.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/vector.h"

namespace orb {

namespace internal::sensor_slots {

// More image planes than any multi-sensor rig has; beyond it a script's typo would allocate
// gigabytes of empty planes.
constexpr int32_t kMaxPlaneCount = 1024;

// The holder lies inside the Python object, so the reference is valid only as long as self is
// alive.
PySensor& of(PyObject* self) {
    return *pyHolderOf<PySensor>(self);
}
Sensor& sensor(PyObject* self) {
    return *of(self).sensor;
}
// The plane index is fixed when the object is created. Several Python objects may share one sensor
// and differ only in this number.
int plane(PyObject* self) {
    return of(self).plane;
}

// The key is handed out as an unsigned 32-bit number, so a key of -1 would appear in Python as
// 4294967295.
PyObject* getKey(PyObject* self, void*) {
    return pyFromInt(static_cast<uint32_t>(sensor(self).key));
}

// All attributes act on the object's own plane, so a value assigned through a plane's object
// reads back through it.
PyObject* getType(PyObject* self, void*) {
    return pyGuard(
        [&] { return pyFromEnum(pySensorType, static_cast<int>(sensor(self).type(plane(self)))); });
}
int setType(PyObject* self, PyObject* value, void*) {
    const int code = pyEnumValue(pySensorType, value);
    // A code below zero signals that the value could not be converted, and the setter leaves
    // before it touches the sensor.
    if (code < 0) {
        return -1;
    }
    return pyGuardSetter([&] {
        sensor(self).setType(static_cast<Calibration::Type>(code), plane(self));
        return 0;
    });
}

PyObject* getWidth(PyObject* self, void*) {
    return pyFromInt(static_cast<uint64_t>(sensor(self).width(plane(self))));
}
PyObject* getHeight(PyObject* self, void*) {
    return pyFromInt(static_cast<uint64_t>(sensor(self).height(plane(self))));
}
// The sensor takes width and height together, so the side that was not assigned is read back and
// passed along. On a plane of 6000 x 4000, width = 3000 results in setSize(3000, 4000, p).
int setSizePart(PyObject* self, PyObject* value, bool isWidth) {
    uint64_t size = 0;
    // Conversion comes before any access to the sensor, so a value of the wrong type leaves the
    // size as it was.
    if (!pyToUInt64Value(value, size, "integer value expected")) {
        return -1;
    }
    return pyGuardSetter([&] {
        Sensor& s = sensor(self);
        const int p = plane(self);
        s.setSize(isWidth ? size : s.width(p), isWidth ? s.height(p) : size, p);
        return 0;
    });
}
int setWidth(PyObject* self, PyObject* value, void*) {
    return setSizePart(self, value, true);
}
int setHeight(PyObject* self, PyObject* value, void*) {
    return setSizePart(self, value, false);
}

PyObject* getLabel(PyObject* self, void*) {
    return pyGuard([&] { return pyFromString(sensor(self).label()); });
}
int setLabel(PyObject* self, PyObject* value, void*) {
    std::string text;
    if (!pyToText(value, text)) {
        return -1;
    }
    return pyGuardSetter([&] {
        sensor(self).setLabel(text);
        return 0;
    });
}

PyObject* getPlaneCount(PyObject* self, void*) {
    return pyFromInt(static_cast<int32_t>(sensor(self).planeCount()));
}
int setPlaneCount(PyObject* self, PyObject* value, void*) {
    int32_t count = 0;
    if (!pyToInt32Value(value, count, "integer value expected")) {
        return -1;
    }
    // Both ends are allowed: 0 and 1024 pass, -1 and 1025 raise ValueError. With a count of 0 the
    // calibration attribute reads as None.
    if (count < 0 || count > kMaxPlaneCount) {
        // A negative count would drop every plane with its calibration.
        PyErr_Format(PyExc_ValueError, "plane count must lie in [0, %d]", kMaxPlaneCount);
        return -1;
    }
    return pyGuardSetter([&] {
        sensor(self).setPlaneCount(count);
        return 0;
    });
}

// Makes a fresh Python object for each plane of the sensor, whichever plane self stands for. The
// objects share the sensor, so an edit through planes[1] changes plane 1 of the sensor itself.
PyObject* getPlanes(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const int count = sensor(self).planeCount();
        PyObject* list = PyList_New(count);
        // The null test covers a failed PyList_New: the loop is skipped and null is returned with
        // Python's error still set.
        for (int p = 0; list != nullptr && p < count; ++p) {
            PyObject* item = PySensor::create(of(self).sensor, p);
            if (item == nullptr) {
                // Dropping the list also releases the items stored so far. Slots not yet filled
                // are null, which list deallocation accepts.
                Py_CLEAR(list);
                break;
            }
            // PyList_SET_ITEM takes over the reference to item, so item must not be released here.
            PyList_SET_ITEM(list, p, item);
        }
        return list;
    });
}

// Returns the stored pair as it is, so an unknown size shows as zeros here while pixel_width and
// pixel_height show None.
PyObject* getPixelSize(PyObject* self, void*) {
    const auto size = sensor(self).pixelSize(plane(self));
    return PyVector::fromVector2(size.first, size.second);
}
int setPixelSize(PyObject* self, PyObject* value, void*) {
    double v[2];
    // The order of the tests matters: v is filled only if the conversion succeeds, and the range
    // checks read it afterwards. Both parts must pass before either is stored, so (0.004, -1)
    // changes nothing.
    if (!pyToVector2(value, v) || !pyRequireAtLeast("pixel_size", v[0], 0) ||
        !pyRequireAtLeast("pixel_size", v[1], 0)) {
        return -1;
    }
    return pyGuardSetter([&] {
        sensor(self).setPixelSize({v[0], v[1]}, plane(self));
        return 0;
    });
}

// Zero is the stored mark for an unknown length, so it leaves as None. The counterpart for input
// is lengthOrNone.
PyObject* optionalDouble(double v) {
    if (v == 0) {
        Py_RETURN_NONE;
    }
    return pyFromDouble(v);
}
// A length in mm, or None for unknown (stored as 0); never negative.
bool lengthOrNone(PyObject* value, const char* name, double& v) {
    // None and 0 end up as the same stored value, so a script that assigns 0.0 reads back None.
    if (value == Py_None) {
        v = 0;
        return true;
    }
    return pyToDoubleValue(value, v, "expected float value") && pyRequireAtLeast(name, v, 0);
}

PyObject* getPixelWidth(PyObject* self, void*) {
    return optionalDouble(sensor(self).pixelSize(plane(self)).first);
}
PyObject* getPixelHeight(PyObject* self, void*) {
    return optionalDouble(sensor(self).pixelSize(plane(self)).second);
}
int setPixelPart(PyObject* self, PyObject* value, bool isWidth) {
    double v = 0;
    if (!lengthOrNone(value, isWidth ? "pixel_width" : "pixel_height", v)) {
        return -1;
    }
    return pyGuardSetter([&] {
        Sensor& s = sensor(self);
        auto size = s.pixelSize(plane(self));
        (isWidth ? size.first : size.second) = v;
        // The pair is a local copy, so the change takes effect only through this call.
        s.setPixelSize(size, plane(self));
        return 0;
    });
}
int setPixelWidth(PyObject* self, PyObject* value, void*) {
    return setPixelPart(self, value, true);
}
int setPixelHeight(PyObject* self, PyObject* value, void*) {
    return setPixelPart(self, value, false);
}

PyObject* getFocalLength(PyObject* self, void*) {
    return optionalDouble(sensor(self).focalLength(plane(self)));
}
int setFocalLength(PyObject* self, PyObject* value, void*) {
    double v = 0;
    // Accepts None for an unknown focal length, which is stored as 0 and read back as None by the
    // getter.
    if (!lengthOrNone(value, "focal_length", v)) {
        return -1;
    }
    return pyGuardSetter([&] {
        sensor(self).setFocalLength(v, plane(self));
        return 0;
    });
}

PyObject* getUserCalib(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        // Asks first whether this plane has a user calibration, so that None can be told apart
        // from a calibration with default values.
        if (!sensor(self).hasUserCalibration(plane(self))) {
            Py_RETURN_NONE;
        }
        return PyCalibration::create(sensor(self).userCalibration(plane(self)));
    });
}
int setUserCalib(PyObject* self, PyObject* value, void*) {
    // After these two lines a null c can only mean that None was assigned, and the lambda below
    // relies on this to choose between reset and set. The pointer belongs to the Python object
    // passed in and is used only during this call.
    const Calibration* c = value == Py_None ? nullptr : PyCalibration::cast(value);
    if (value != Py_None && c == nullptr) {
        PyErr_SetString(PyExc_TypeError, "expected Calibration object");
        return -1;
    }
    return pyGuardSetter([&] {
        if (c == nullptr) {
            sensor(self).resetUserCalibration(plane(self));
        } else {
            sensor(self).setUserCalibration(*c, plane(self));
        }
        return 0;
    });
}

PyObject* getCalibration(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        // A sensor without planes has no calibration to read, so the plane index is not used in
        // that case.
        if (sensor(self).planeCount() < 1) {
            Py_RETURN_NONE;
        }
        return PyCalibration::create(sensor(self).calibration(plane(self)));
    });
}
int setCalibration(PyObject* self, PyObject* value, void*) {
    // Same scheme as for the user calibration: None resets the calibration of this plane, a
    // Calibration object replaces it, and other objects raise TypeError before the sensor is
    // touched.
    const Calibration* c = value == Py_None ? nullptr : PyCalibration::cast(value);
    if (value != Py_None && c == nullptr) {
        PyErr_SetString(PyExc_TypeError, "expected Calibration object");
        return -1;
    }
    return pyGuardSetter([&] {
        if (c == nullptr) {
            sensor(self).resetCalibration(plane(self));
        } else {
            sensor(self).setCalibration(*c, plane(self));
        }
        return 0;
    });
}

PyObject* getFixed(PyObject* self, void*) {
    return pyFromBool(sensor(self).isFixed(plane(self)));
}
// The flag belongs to the plane, so fixing one plane's calibration through its object passes only
// that plane's index to the sensor.
int setFixed(PyObject* self, PyObject* value, void*) {
    bool flag = false;
    if (!pyToFlag(value, flag, "boolean value expected")) {
        return -1;
    }
    return pyGuardSetter([&] {
        sensor(self).setFixed(flag, plane(self));
        return 0;
    });
}

// The plane index is not carried over: the antenna is read from and written to the sensor as a
// whole, so the objects of different planes lead to the same antenna.
PyObject* getAntenna(PyObject* self, void*) {
    return PyAntenna::create(of(self));
}

// The formatted text copies the label's characters, so the label needs to live only until the end
// of this expression. The copy stops at the first zero byte, if the label contains one.
PyObject* repr(PyObject* self) {
    return pyGuard(
        [&] { return PyUnicode_FromFormat("<Sensor '%s'>", sensor(self).label().c_str()); });
}

// Equality means the same sensor in memory. The plane is not compared, so planes[0] == planes[1]
// is True for two planes of one sensor. Code that must tell planes apart cannot rely on ==.
PyObject* compare(PyObject* a, PyObject* b, int op) {
    const PySensor* x = PySensor::cast(a);
    const PySensor* y = PySensor::cast(b);
    // NotImplemented lets Python try the other operand; for == it finally falls back to identity,
    // so comparing a sensor with a string gives False and no error.
    if (x == nullptr || y == nullptr) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    return pyCompareAddresses(x->sensor.get(), y->sensor.get(), op);
}

// Must have static storage, since the type's descriptors point into it. Rows with a null setter,
// such as key and planes, are read-only, and the all-null row ends the table.
PyGetSetDef getset[] = {
    {"key", getKey, nullptr, "Sensor identifier.\n\n:type: int", nullptr},
    {"type", getType, setType, "Sensor projection model.\n\n:type: :class:`Sensor.Type`", nullptr},
    {"width", getWidth, setWidth, "Image width.\n\n:type: int", nullptr},
    {"height", getHeight, setHeight, "Image height.\n\n:type: int", nullptr},
    {"label", getLabel, setLabel, "Camera label.\n\n:type: string", nullptr},
    {"plane_count", getPlaneCount, setPlaneCount, "Number of image planes.\n\n:type: int", nullptr},
    {"planes", getPlanes, nullptr, "Sensor planes.\n\n:type: list of :class:`Sensor`", nullptr},
    {"pixel_size", getPixelSize, setPixelSize, "Pixel size in mm.\n\n:type: :class:`Vector`",
     nullptr},
    {"pixel_width", getPixelWidth, setPixelWidth, "Pixel width in mm.\n\n:type: float", nullptr},
    {"pixel_height", getPixelHeight, setPixelHeight, "Pixel height in mm.\n\n:type: float",
     nullptr},
    {"focal_length", getFocalLength, setFocalLength, "Focal length in mm.\n\n:type: float",
     nullptr},
    {"user_calib", getUserCalib, setUserCalib,
     "Custom calibration used as initial calibration during photo alignment.\n\n"
     ":type: :class:`Calibration`",
     nullptr},
    {"calibration", getCalibration, setCalibration,
     "Refined calibration of the photo.\n\n:type: :class:`Calibration`", nullptr},
    {"fixed", getFixed, setFixed, "Fix calibration flag.\n\n:type: bool", nullptr},
    {"antenna", getAntenna, nullptr, "GPS antenna correction.\n\n:type: :class:`Antenna`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace internal::sensor_slots

// Save As (lifeline.h).
bool pyFollowHolder(PySensor& h) {
    return pyFollowAll(h.sensor);
}

PyTypeObject* PySensor::type() {
    using namespace internal::sensor_slots;
    // The initializer runs once, at the first call, and the finished type with its enum attached
    // is shared from then on.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PySensor>)},
            {Py_tp_doc, const_cast<char*>("Sensor instance")},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&compare)},
            {Py_tp_getset, getset},
            {0, nullptr},
        };
        PyTypeObject* built =
            internal::buildFixedType("Orbisculp.Sensor", slots, false, pyLivingSlots<PySensor>());
        // The enum hangs on the type object, so it can only be attached once that is built. It
        // belongs inside the initializer so that it happens once.
        internal::pyAttachEnum(built, pySensorType);
        return built;
    }();
    return type;
}

// Returns None for a missing sensor, so the slot functions can dereference the pointer freely. The
// plane index is stored without a range check; getPlanes keeps it within the plane count by its
// loop.
PyObject* PySensor::create(const std::shared_ptr<Sensor>& sensor, int32_t plane) {
    if (sensor == nullptr) {
        Py_RETURN_NONE;
    }
    return internal::pyCreateFilled<PySensor>(type(), [&](PySensor& h) {
        h.sensor = sensor;
        h.plane = plane;
        h.lifeline = PyLifeline(sensor->chunk());
    });
}

// The same plane index is given to each sensor in the list, and null entries become None.
PyObject* PySensor::createList(const std::vector<std::shared_ptr<Sensor>>& sensors, int32_t plane) {
    return internal::pyListOf(sensors, [&](const auto& e) { return create(e, plane); });
}

// Gives null for an object of another type; compare uses this to detect operands it cannot handle.
PySensor* PySensor::cast(PyObject* object) {
    return pyCastTo<PySensor>(object, type());
}

// --- Antenna ---

namespace internal::antenna_slots {

// Reaches the sensor, not an antenna: the Python object stores no antenna data, and each getter
// reads the sensor's present values.
Sensor& sensor(PyObject* self) {
    return *pyHolderOf<PyAntenna>(self)->sensor;
}

// Edits go through Sensor::setAntenna, which marks the chunk modified, so a save keeps them.
template <class Edit>
int edit(PyObject* self, Edit&& change) {
    return pyGuardSetter([&] {
        // Works on a copy of the whole antenna record, so the fields that the callback leaves
        // alone go back with the values just read.
        Antenna antenna = sensor(self).antenna();
        change(antenna);
        sensor(self).setAntenna(antenna);
        return 0;
    });
}

// One row per vector attribute. The member pointers let getVector and setVector serve six
// attributes, with the presence flag as the only difference between them.
struct Field {
    vector3<double> Antenna::*value;
    bool Antenna::*present;  // null for the fields that always hold a value
};
// The attribute table refers to these rows by index, 0 to 5 from left to right and top to bottom.
// Only location and rotation can be unset; the reference and accuracy vectors have no flag and
// read as a vector at all times.
const Field kAntennaFields[] = {
    {&Antenna::location, &Antenna::hasLocation}, {&Antenna::rotation, &Antenna::hasRotation},
    {&Antenna::location_ref, nullptr},           {&Antenna::rotation_ref, nullptr},
    {&Antenna::location_acc, nullptr},           {&Antenna::rotation_acc, nullptr},
};
// Const is cast away because Python's closure slot is a plain void pointer; both users cast it
// back to const.
void* closureOf(int i) {
    return const_cast<Field*>(&kAntennaFields[i]);
}

PyObject* getVector(PyObject* self, void* closure) {
    const Field& field = *static_cast<const Field*>(closure);
    const Antenna antenna = sensor(self).antenna();
    // The null test must come first, since a null member pointer cannot be applied to the antenna.
    if (field.present != nullptr && !(antenna.*field.present)) {
        Py_RETURN_NONE;
    }
    // This reference points into the local copy made above, so it must not outlive the function;
    // pyFromVector3 receives the three numbers themselves.
    const auto& v = antenna.*field.value;
    return pyFromVector3(v.x, v.y, v.z);
}
int setVector(PyObject* self, PyObject* value, void* closure) {
    const Field& field = *static_cast<const Field*>(closure);
    // None clears the flag of an optional field and leaves its numbers in the record, so location
    // = None reads back as None. For a field without a flag, None goes on to pyToVector3 like any
    // other value.
    if (value == Py_None && field.present != nullptr) {
        return edit(self, [&](Antenna& a) { a.*field.present = false; });
    }
    double v[3];
    // Python passes null for "del antenna.location". Deletion raises TypeError, so None is the one
    // way to unset location or rotation.
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "object is not a sequence");
        return -1;
    }
    if (!pyToVector3(value, v)) {
        return -1;
    }
    // Runs only after all three numbers are converted, so a bad sequence changes nothing.
    // Assigning a vector also sets the flag: after None, location = (0, 0, 0) reads as a zero
    // vector and no longer as None.
    return edit(self, [&](Antenna& a) {
        a.*field.value = {v[0], v[1], v[2]};
        if (field.present != nullptr) {
            a.*field.present = true;
        }
    });
}

PyObject* getFixed(PyObject* self, void*) {
    return pyFromBool(sensor(self).antenna().fixed);
}
int setFixed(PyObject* self, PyObject* value, void*) {
    bool flag = false;
    if (!pyToFlag(value, flag, "boolean value expected")) {
        return -1;
    }
    // Concerns the antenna's own flag; the sensor's fixed attribute is a separate setting kept for
    // each plane.
    return edit(self, [&](Antenna& a) { a.fixed = flag; });
}

// The closure index decides which row of kAntennaFields an attribute uses, so rows and indices
// must be changed together. The table is static because the type's descriptors keep pointers into
// it.
PyGetSetDef getset[] = {
    {"location", getVector, setVector, "Antenna coordinates.\n\n:type: :class:`Vector`",
     closureOf(0)},
    {"rotation", getVector, setVector, "Antenna rotation angles.\n\n:type: :class:`Vector`",
     closureOf(1)},
    {"location_ref", getVector, setVector, "Antenna location reference.\n\n:type: :class:`Vector`",
     closureOf(2)},
    {"rotation_ref", getVector, setVector, "Antenna rotation reference.\n\n:type: :class:`Vector`",
     closureOf(3)},
    {"location_acc", getVector, setVector, "Antenna location accuracy.\n\n:type: :class:`Vector`",
     closureOf(4)},
    {"rotation_acc", getVector, setVector, "Antenna rotation accuracy.\n\n:type: :class:`Vector`",
     closureOf(5)},
    {"fixed", getFixed, setFixed, "Fix antenna flag.\n\n:type: bool", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace internal::antenna_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyAntenna& h) {
    return pyFollowAll(h.sensor);
}

PyTypeObject* PyAntenna::type() {
    using namespace internal::antenna_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyAntenna>)},
            {Py_tp_doc, const_cast<char*>("GPS antenna position relative to camera.")},
            {Py_tp_getset, getset},
            {0, nullptr},
        };
        return internal::buildFixedType("Orbisculp.Antenna", slots, false,
                                        pyLivingSlots<PyAntenna>());
    }();
    return type;
}

// Takes the sensor's Python holder instead of the bare sensor, so the antenna object can copy its
// lifeline and be tied to the document in the same way. Sharing the sensor pointer keeps the
// sensor in memory even after the Python sensor object is gone.
PyObject* PyAntenna::create(const PySensor& sensor) {
    return internal::pyCreateFilled<PyAntenna>(type(), [&](PyAntenna& h) {
        h.sensor = sensor.sensor;
        h.lifeline = sensor.lifeline;
    });
}

PyAntenna* PyAntenna::cast(PyObject* object) {
    return pyCastTo<PyAntenna>(object, type());
}

}  // namespace orb
