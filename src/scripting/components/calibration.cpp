// Orbisculp.Calibration.

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "camera/australis_calibration.h"
#include "camera/calcam_calibration.h"
#include "camera/calibcam_calibration.h"
#include "camera/inpho_calibration.h"
#include "camera/photomodeler_calibration.h"
#include "camera/usgs_calibration.h"
#include "formats/cameras/calibration_xml.h"
#include "foundation/file_utils.h"
#include "foundation/staged_file.h"
#include "scripting/components/calibration_wrapper.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/module/arguments.h"
#include "scripting/module/converters.h"
#include "scripting/module/enums.h"
#include "scripting/module/file_problems.h"
#include "scripting/module/finite_values.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/vector.h"

namespace orb {

namespace internal::calibration_slots {

// 36 x 24 mm, the frame whose diagonal sets the pixel size when none is given.
constexpr double kFullFrameDiagonalSquared = 36.0 * 36.0 + 24.0 * 24.0;

// Gives the calibration stored inside the Python object itself, by reference, so a setter or a
// load that writes through it changes what the script holds. The cast has no type check of its
// own: `self` must already be a PyCalibration, which holds for the slots and methods that Python
// calls through this type.
Calibration& of(PyObject* self) {
    return pyHolderOf<PyCalibration>(self)->value;
}

// Constructor arguments are not read. The empty callback leaves the value as the holder's own
// construction made it, whereas PyCalibration::create passes a callback that copies a value in.
PyObject* calibrationNew(PyTypeObject* type, PyObject*, PyObject*) {
    return pyCreateFilled<PyCalibration>(type, [](PyCalibration&) {});
}

PyObject* getType(PyObject* self, void*) {
    return pyFromEnum(pySensorType, static_cast<int>(of(self).type));
}
// Follows the setter convention of the Python C API: 0 for success, -1 for failure. The enum code
// is taken and tested before the field is written, so a refused value leaves the old type in
// place.
int setType(PyObject* self, PyObject* value, void*) {
    const int code = pyEnumValue(pySensorType, value);
    if (code < 0) {
        return -1;
    }
    of(self).type = static_cast<Calibration::Type>(code);
    return 0;
}

// The order is a contract with the `getset` table, which names each field by its position here:
// "k1" carries closureOf(5), and entry 5, counted from zero, is &Calibration::k1. Inserting or
// moving an entry without renumbering that table would make attributes read and write the wrong
// field without any error.
double Calibration::*const kNumbers[] = {
    &Calibration::f,  &Calibration::cx, &Calibration::cy, &Calibration::b1, &Calibration::b2,
    &Calibration::k1, &Calibration::k2, &Calibration::k3, &Calibration::k4, &Calibration::p1,
    &Calibration::p2, &Calibration::p3, &Calibration::p4,
};
// Indexed by the closures of "width" (0) and "height" (1). It is kept apart from the table above
// because these are unsigned integers, which need their own getter and setter.
std::uint64_t Calibration::*const kSizes[] = {&Calibration::width, &Calibration::height};
// Every number of the value, those scripts reach above and those only a calibration file sets:
// what the finiteness check of an assignment reads (finite_values.h).
double Calibration::*const kAllNumbers[] = {
    &Calibration::f,           &Calibration::cx,           &Calibration::cy,
    &Calibration::b1,          &Calibration::b2,           &Calibration::k1,
    &Calibration::k2,          &Calibration::k3,           &Calibration::k4,
    &Calibration::p1,          &Calibration::p2,           &Calibration::p3,
    &Calibration::p4,          &Calibration::s1,           &Calibration::s2,
    &Calibration::radiusLimit, &Calibration::residualBase, &Calibration::a1,
    &Calibration::a2,          &Calibration::a3,           &Calibration::a4,
    &Calibration::a5,          &Calibration::a6,           &Calibration::a7,
    &Calibration::a8,          &Calibration::a9,           &Calibration::a10,
    &Calibration::a11,         &Calibration::a12,
};

// Appends to `numbers` and does not clear it, so whatever the caller gathered before stays. The
// type and the two sizes are left out because integers cannot be infinite or NaN.
// PyCalibration::type registers this function together with the type.
void numbersOf(PyObject* self, std::vector<double>& numbers) {
    for (double Calibration::*const field : kAllNumbers) {
        numbers.push_back(of(self).*field);
    }
}

// Packs a small table index into the pointer that Python hands back to the getter and setter.
// Nothing is allocated, so there is nothing to free, and the pointer must never be dereferenced.
void* closureOf(int i) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(i));
}
// The inverse of closureOf. The result is used as an array index with no range check, so the
// numbers in `getset` must stay within the table that the paired getter reads.
int indexOf(void* closure) {
    return static_cast<int>(reinterpret_cast<intptr_t>(closure));
}

// One getter serves all thirteen floating-point attributes; the closure picks the member pointer,
// which is then applied to this object's value.
PyObject* getNumber(PyObject* self, void* closure) {
    return pyFromDouble(of(self).*kNumbers[indexOf(closure)]);
}
// The number is converted into a local first, so a value that cannot be converted leaves the field
// as it was.
int setNumber(PyObject* self, PyObject* value, void* closure) {
    double v = 0;
    if (!pyToDoubleValue(value, v, "argument not a number")) {
        return -1;
    }
    of(self).*kNumbers[indexOf(closure)] = v;
    return 0;
}

PyObject* getSize(PyObject* self, void* closure) {
    return pyFromInt(static_cast<uint64_t>(of(self).*kSizes[indexOf(closure)]));
}
int setSize(PyObject* self, PyObject* value, void* closure) {
    uint64_t v = 0;
    if (!pyToUInt64Value(value, v, "argument not a number")) {
        // Whatever error the conversion raised is dropped, so that a script sees the same
        // TypeError for every size that is refused.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "argument not a number");
        return -1;
    }
    of(self).*kSizes[indexOf(closure)] = v;
    return 0;
}

// The program's text written under a temporary name and renamed into place.
bool writeText(const std::string& path, const std::string& text) {
    return replaceFileWithBytes(path, text);
}

// Common path of the formats that have a record type of their own: `convert` fills the record from
// the calibration, `write` turns it into text, and only then is the disk touched. If either one
// returns false, a file already at `path` is left as it was.
template <class Record, class Convert, class Write>
bool saveForeign(const std::string& path, Convert&& convert, Write&& write) {
    Record record;
    if (!convert(record)) {
        return false;
    }
    // The text is built in memory because the writers can fail part of the way through; a
    // half-written result is then simply discarded.
    std::ostringstream out;
    if (!write(record, out)) {
        return false;
    }
    return writeText(path, out.str());
}

// Chooses the writer by the exact format name. The pixel size goes to the foreign converters,
// whose files need it to relate pixels to millimetres, while the XML form takes neither it nor the
// label. A new format has to be added here, in load and in knownFormat.
bool save(const Calibration& c, const std::string& path, const std::string& format,
          const vector2<double>& pixel, const std::string& label) {
    if (format == "xml") {
        return saveCalibrationXml(path, c);
    }
    // This conversion also takes a covariance; a default-constructed one is passed, since a
    // script's calibration carries none.
    if (format == "australis") {
        return saveForeign<AustralisCalibration>(
            path, [&](auto& r) { return convertToAustralis(r, c, pixel, CalibrationCovariance()); },
            [&](const auto& r, std::ostream& o) { return writeAustralisCalibration(r, o, label); });
    }
    if (format == "photomodeler") {
        return saveForeign<PhotoModelerCalibration>(
            path, [&](auto& r) { return convertToPhotoModeler(r, c, pixel); },
            [&](const auto& r, std::ostream& o) { return writePhotoModelerCalibration(r, o); });
    }
    if (format == "calibcam") {
        return saveForeign<CalibCamCalibration>(
            path, [&](auto& r) { return convertToCalibCam(r, c, pixel); },
            [&](const auto& r, std::ostream& o) { return writeCalibCamCalibration(r, o, label); });
    }
    if (format == "calcam") {
        return saveForeign<CalCamCalibration>(
            path, [&](auto& r) { return convertToCalCam(r, c, pixel); },
            [&](const auto& r, std::ostream& o) { return writeCalCamCalibration(r, o, label); });
    }
    if (format == "inpho") {
        return saveForeign<InphoCalibration>(
            path, [&](auto& r) { return convertToInpho(r, c, pixel); },
            [&](const auto& r, std::ostream& o) { return writeInphoCalibration(r, o, label); });
    }
    if (format == "usgs") {
        return saveForeign<UsgsCalibration>(
            path, [&](auto& r) { return convertToUsgs(r, c, pixel); },
            [&](const auto& r, std::ostream& o) { return writeUsgsCalibration(r, o, label); });
    }
    // An unknown name ends here with no file written. The result is the same false as for a failed
    // conversion, which is why calibrationSave words its message to cover both.
    return false;
}

// Reads the program's record; on success the converted calibration replaces `c`.
template <class Record, class Read, class Convert>
bool loadForeign(const std::string& path, Calibration& c, Read&& read, Convert&& convert) {
    utf8::ifstream in;
    Record record;
    // The order matters: the stream has to be open before `read` uses it, and the short circuit
    // skips reading when opening fails.
    if (!openCalibrationFile(path, in) || !read(record, in)) {
        return false;
    }
    // Reached only after a complete read, so a missing or malformed file leaves the caller's
    // calibration unchanged. An exception thrown by `convert` also comes before the assignment.
    c = convert(record);
    return true;
}

// Serves only the wording of a failed load: it tells an unknown format from a file that does not
// fit a known one. The comparison is case-sensitive, as in load and save, so "XML" is unknown. The
// list must match the names those two test for.
bool knownFormat(const std::string& format) {
    for (const char* known :
         {"xml", "australis", "photomodeler", "calibcam", "calcam", "inpho", "usgs"}) {
        if (format == known) {
            return true;
        }
    }
    return false;
}

// The counterpart of save, with the same names. The XML reader is given `c` directly, while the
// foreign formats go through a record and loadForeign.
bool load(Calibration& c, const std::string& path, const std::string& format) {
    if (format == "xml") {
        return loadCalibrationXml(path, c);
    }
    // Most of the foreign converters fill a Calibration passed to them, but loadForeign expects
    // one that returns it. This adapter wraps the first kind into the second, starting from a
    // fresh Calibration, so fields the converter does not set keep their defaults and nothing of
    // the previous calibration remains.
    const auto from = [](auto convertFrom) {
        return [convertFrom](const auto& r) {
            Calibration out;
            convertFrom(out, r);
            return out;
        };
    };
    if (format == "australis") {
        return loadForeign<AustralisCalibration>(
            path, c, [](auto& r, std::istream& i) { return readAustralisCalibration(r, i); },
            from([](Calibration& o, const auto& r) { convertFromAustralis(o, r); }));
    }
    if (format == "photomodeler") {
        return loadForeign<PhotoModelerCalibration>(
            path, c, [](auto& r, std::istream& i) { return readPhotoModelerCalibration(r, i); },
            from([](Calibration& o, const auto& r) { convertFromPhotoModeler(o, r); }));
    }
    // convertFromCalibCam, like convertFromCalCam below, already returns its calibration and so
    // needs no `from` adapter.
    if (format == "calibcam") {
        return loadForeign<CalibCamCalibration>(
            path, c, [](auto& r, std::istream& i) { return readCalibCamCalibration(r, i); },
            [](const auto& r) { return convertFromCalibCam(r); });
    }
    if (format == "calcam") {
        return loadForeign<CalCamCalibration>(
            path, c, [](auto& r, std::istream& i) { return readCalCamCalibration(r, i); },
            [](const auto& r) { return convertFromCalCam(r); });
    }
    if (format == "inpho") {
        return loadForeign<InphoCalibration>(
            path, c, [](auto& r, std::istream& i) { return readInphoCalibration(r, i); },
            from([](Calibration& o, const auto& r) { convertFromInpho(o, r); }));
    }
    if (format == "usgs") {
        return loadForeign<UsgsCalibration>(
            path, c, [](auto& r, std::istream& i) { return readUsgsCalibration(r, i); },
            from([](Calibration& o, const auto& r) { convertFromUsgs(o, r); }));
    }
    return false;
}

// Has two ways to fail. Bad arguments return null, which raises a Python exception; trouble with
// the file is reported with its reason and gives the script False.
PyObject* calibrationLoad(PyObject* self, PyObject* args, PyObject* keywords) {
    const char* path = nullptr;
    const char* format = "xml";
    if (!pyParseArguments(args, keywords, "s|s:load", {"path", "format"}, &path, &format)) {
        return nullptr;
    }
    // The Py_RETURN macros below leave the lambda, not this function; their object becomes the
    // guard's result.
    return pyGuard([&] {
        // Each way to fail says why, beside the False the script gets.
        if (!pyCheckReadable("load calibration", path)) {
            Py_RETURN_FALSE;
        }
        bool read = false;
        try {
            read = load(of(self), path, format);
        } catch (const std::exception& e) {
            // A standard exception from a reader is treated like any other bad file: its text
            // becomes the reported reason and the script goes on with False.
            pyReportFileFailure("load calibration", path, e.what());
            Py_RETURN_FALSE;
        }
        // A false result carries no reason, so one is worked out from the name: "usgs" with
        // unsuitable contents gives "not a calibration in the 'usgs' format", while "abc" gives
        // "unknown format 'abc'".
        if (!read) {
            pyReportFileFailure(
                "load calibration", path,
                knownFormat(format)
                    ? "not a calibration in the '" + std::string(format) + "' format"
                    : "unknown format '" + std::string(format) + "'");
            Py_RETURN_FALSE;
        }
        // The camera type is known only once the file has been read, so this test follows the
        // load.
        if (of(self).type != Calibration::frame) {
            pyReportFileFailure("load calibration", path, "not the calibration of a frame camera");
            Py_RETURN_FALSE;
        }
        Py_RETURN_TRUE;
    });
}

PyObject* calibrationSave(PyObject* self, PyObject* args, PyObject* keywords) {
    const char* path = nullptr;
    const char* format = "xml";
    double focalLength = 0;  // accepted; the files take the focal length from the calibration
    PyObject* pixelSize = nullptr;
    const char* label = "unknown";
    if (!pyParseArguments(args, keywords, "s|sdOs:save",
                          {"path", "format", "focal_length", "pixel_size", "label"}, &path, &format,
                          &focalLength, &pixelSize, &label)) {
        return nullptr;
    }
    // Zero stands for "not given" and triggers the default below.
    double pixel[2] = {0, 0};
    if (pixelSize != nullptr && !pyToVector2(pixelSize, pixel)) {
        return nullptr;
    }
    const Calibration& c = of(self);
    // One zero is enough to replace both components, so a pixel size of (0.005, 0) is treated as
    // not given at all.
    if (pixel[0] == 0 || pixel[1] == 0) {
        const double w = static_cast<double>(c.width);
        const double h = static_cast<double>(c.height);
        // Divides the full-frame diagonal by the image diagonal, in pixels, giving square pixels.
        // For 6000 x 4000 the sum of squares is 52,000,000 and 1872 / 52,000,000 is 0.000036,
        // whose root is 0.006 mm; 6000 such pixels span the 36 mm width.
        const double size = std::sqrt(kFullFrameDiagonalSquared / (w * w + h * h));
        pixel[0] = pixel[1] = size;
    }
    return pyGuard([&] {
        const bool ok = save(c, path, format, {pixel[0], pixel[1]}, label);
        // The reason is reported here and the script still receives False, so a failed save does
        // not raise.
        if (!ok) {
            pyReportUnwritable(
                "save calibration", path,
                std::string("no calibration in the '") + format + "' format could be written");
        }
        return pyFromBool(ok);
    });
}

PyObject* calibrationProject(PyObject* self, PyObject* args) {
    PyObject* object = nullptr;
    double p[3];
    // The checks run from left to right and stop at the first refusal. Text is tested for before
    // the vector conversion, so it is turned away under the argument's own name.
    if (!PyArg_ParseTuple(args, "O:project", &object) ||
        !pyRefuseText(object, "point", "a Vector") || !pyToVector3(object, p)) {
        return nullptr;
    }
    const Calibration& c = of(self);
    // A frame camera cannot see a point at or behind its centre, and z = 0 would mean dividing by
    // zero in a perspective projection. The script gets None here, so callers must test for it.
    // Other camera types are projected whatever the sign of z.
    if (c.type == Calibration::frame && p[2] <= 0) {
        Py_RETURN_NONE;
    }
    const auto pixel = c.project({p[0], p[1], p[2]});
    return PyVector::fromVector2(pixel.x, pixel.y);
}

// Goes the opposite way to calibrationProject: two pixel coordinates in, three components of a
// direction out. The pixel is not compared with the image size here, and there is no None result.
PyObject* calibrationUnproject(PyObject* self, PyObject* args) {
    PyObject* object = nullptr;
    double p[2];
    if (!PyArg_ParseTuple(args, "O:unproject", &object) ||
        !pyRefuseText(object, "point", "a Vector") || !pyToVector2(object, p)) {
        return nullptr;
    }
    const auto d = of(self).unproject({p[0], p[1]});
    return pyFromVector3(d.x, d.y, d.z);
}

PyObject* calibrationError(PyObject* self, PyObject* args) {
    PyObject* point = nullptr;
    PyObject* projection = nullptr;
    double p[3];
    double q[2];
    if (!PyArg_ParseTuple(args, "OO:error", &point, &projection) ||
        !pyRefuseText(point, "point", "a Vector") ||
        !pyRefuseText(projection, "proj", "a Vector") || !pyToVector3(point, p) ||
        !pyToVector2(projection, q)) {
        return nullptr;
    }
    // Unlike calibrationProject, this has no test for z <= 0 and never gives None. Point and
    // measured pixel go together to projectBounded, and its two components are returned as they
    // are.
    const auto e = of(self).projectBounded({p[0], p[1], p[2]}, {q[0], q[1]});
    return PyVector::fromVector2(e.x, e.y);
}

// The meaning of a closure depends on the getter beside it: closureOf(0) is the width with getSize
// but the focal length with getNumber. "type" has its own functions and needs none. Python's
// attribute descriptors keep pointing at these entries, so the table must have static storage, and
// the null entry marks its end.
PyGetSetDef getset[] = {
    {"type", getType, setType, "Camera model.\n\n:type: :class:`Sensor.Type`", nullptr},
    {"width", getSize, setSize, "Image width.\n\n:type: int", closureOf(0)},
    {"height", getSize, setSize, "Image height.\n\n:type: int", closureOf(1)},
    {"f", getNumber, setNumber, "Focal length.\n\n:type: float", closureOf(0)},
    {"cx", getNumber, setNumber, "Principal point X coordinate.\n\n:type: float", closureOf(1)},
    {"cy", getNumber, setNumber, "Principal point Y coordinate.\n\n:type: float", closureOf(2)},
    {"b1", getNumber, setNumber, "Affinity.\n\n:type: float", closureOf(3)},
    {"b2", getNumber, setNumber, "Non-orthogonality.\n\n:type: float", closureOf(4)},
    {"k1", getNumber, setNumber, "Radial distortion coefficient K1.\n\n:type: float", closureOf(5)},
    {"k2", getNumber, setNumber, "Radial distortion coefficient K2.\n\n:type: float", closureOf(6)},
    {"k3", getNumber, setNumber, "Radial distortion coefficient K3.\n\n:type: float", closureOf(7)},
    {"k4", getNumber, setNumber, "Radial distortion coefficient K4.\n\n:type: float", closureOf(8)},
    {"p1", getNumber, setNumber, "Tangential distortion coefficient P1.\n\n:type: float",
     closureOf(9)},
    {"p2", getNumber, setNumber, "Tangential distortion coefficiant P2.\n\n:type: float",
     closureOf(10)},
    {"p3", getNumber, setNumber, "Tangential distortion coefficient P3.\n\n:type: float",
     closureOf(11)},
    {"p4", getNumber, setNumber, "Tangential distortion coefficiant P4.\n\n:type: float",
     closureOf(12)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The flags must match the C signatures. `load` and `save` take a third argument for keywords,
// hence METH_KEYWORDS and the cast through a plain function pointer to fit PyCFunction; the others
// take a single tuple of positional arguments.
PyMethodDef methods[] = {
    {"load", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(calibrationLoad)),
     METH_VARARGS | METH_KEYWORDS,
     "load(path, format='xml')\n\n"
     "Loads calibration from file.\n\n"
     ":arg path: Path to calibration file.\n:type path: string\n"
     ":arg format: Calibration format: 'xml', 'australis', 'photomodeler', 'calibcam', 'calcam',"
     " 'inpho' or 'usgs'.\n:type format: string\n"
     ":return: Success of operation (a failure is printed with its reason).\n:rtype: bool"},
    {"save", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(calibrationSave)),
     METH_VARARGS | METH_KEYWORDS,
     "save(path, format='xml', focal_length=0, pixel_size=None, label='unknown')\n\n"
     "Saves calibration to file.\n\n"
     ":arg path: Path to calibration file.\n:type path: string\n"
     ":arg format: Calibration format: 'xml', 'australis', 'photomodeler', 'calibcam', 'calcam',"
     " 'inpho' or 'usgs'.\n:type format: string\n"
     ":arg focal_length: Accepted for older scripts; the file takes the focal length from the"
     " calibration.\n:type focal_length: float\n"
     ":arg pixel_size: Pixel size (x, y) in mm (from a full-frame diagonal when not given).\n"
     ":type pixel_size: 2-element vector\n"
     ":arg label: Camera label written where the format has one.\n:type label: string\n"
     ":return: Success of operation.\n:rtype: bool"},
    {"project", calibrationProject, METH_VARARGS,
     "project(point)\n\n"
     "Returns projected pixel coordinates of the point.\n\n"
     ":arg point: Point in camera coordinates.\n:type point: :class:`Vector`\n"
     ":return: Pixel coordinates.\n:rtype: :class:`Vector`"},
    {"unproject", calibrationUnproject, METH_VARARGS,
     "unproject(point)\n\n"
     "Returns direction corresponding to the image point.\n\n"
     ":arg point: Pixel coordinates.\n:type point: :class:`Vector`\n"
     ":return: Direction in camera coordinates.\n:rtype: :class:`Vector`"},
    {"error", calibrationError, METH_VARARGS,
     "error(point, proj)\n\n"
     "Returns projection error.\n\n"
     ":arg point: Point in camera coordinates.\n:type point: :class:`Vector`\n"
     ":arg proj: Pixel coordinates of its projection.\n:type proj: :class:`Vector`\n"
     ":return: 2D projection error.\n:rtype: :class:`Vector`"},
    {nullptr, nullptr, 0, nullptr},
};

const char kCalibrationDoc[] =
    "Calibration object contains camera calibration information including image size,\n"
    "focal length, principal point coordinates and distortion coefficients.";

}  // namespace internal::calibration_slots

PyTypeObject* PyCalibration::type() {
    using namespace internal::calibration_slots;
    // The type is built on the first call and the same pointer is returned from then on. Type
    // checks such as the one in cast compare against this one object, so it must not be built
    // twice.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyCalibration>)},
            {Py_tp_doc, const_cast<char*>(kCalibrationDoc)},
            {Py_tp_new, reinterpret_cast<void*>(&calibrationNew)},
            {Py_tp_getset, getset},
            {Py_tp_methods, methods},
            {0, nullptr},
        };
        PyTypeObject* built = internal::buildOpenType("Orbisculp.Calibration", slots, true);
        // Done inside the initialiser, so the numbers are registered once and before any caller
        // can obtain the type.
        pyRegisterNumbers(built, &numbersOf);
        return built;
    }();
    return type;
}

// The new object holds its own copy, so what a script later sets on it does not reach `value`;
// code that wants the change has to take it back through cast.
PyObject* PyCalibration::create(const Calibration& value) {
    return internal::pyCreateFilled<PyCalibration>(type(),
                                                   [&](PyCalibration& h) { h.value = value; });
}

// The pointer leads into the Python object and is valid only while that object lives, so the
// caller must keep a reference for as long as it uses it. Null means the object could not be taken
// as a calibration.
Calibration* PyCalibration::cast(PyObject* object) {
    PyCalibration* holder = pyCastTo<PyCalibration>(object, type());
    return holder != nullptr ? &holder->value : nullptr;
}

}  // namespace orb
