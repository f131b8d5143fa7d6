/*
 * Gives Python two extension types, one that edits a chunk's raster colour transform in place and
 * one that holds an oriented box by value. Reads on the first go through current() and fall back
 * to defaults when the chunk has no transform. Its setters first turn the Python value into plain
 * C++ data and only then call edit(), so a refused value leaves the chunk as it was.
 * calibrateRange() works from copies of the formula and colour matrix, builds a histogram, and
 * ends in the same edit(). The box type never touches a chunk: its getters and setters work on the
 * Region record inside the Python object.
 */
#include "scripting/types/raster_transform.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame_base.h"
#include "foundation/band_math.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "scripting/module/converters.h"
#include "scripting/module/lifeline.h"
#include "scripting/module/script_output.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/chunk_bridge.h"
#include "scripting/types/internal/chunk_views.h"
#include "scripting/types/matrix.h"
#include "scripting/types/vector.h"

namespace orb {

namespace raster_transform_slots {

using internal::ChunkViewHolder;

// The share of values below the fitted minimum and above the fitted maximum.
constexpr double kLowPercentile = 0.001;
// Both constants are cumulative fractions, not percents. Out of 100000 values about 100 lie below
// the low level and about 100 above the high one, so a few outliers do not stretch the range.
constexpr double kHighPercentile = 0.999;

// Returns a shared pointer of its own, which keeps the chunk alive for the whole call. The throw
// for a missing chunk must not reach the interpreter's C frames, so the callers here run inside
// pyGuard or pyGuardSetter.
std::shared_ptr<Chunk> chunkOf(PyObject* self) {
    std::shared_ptr<Chunk> chunk = pyHolderOf<ChunkViewHolder>(self)->chunk;
    if (chunk == nullptr) {
        throw null_chunk();
    }
    return chunk;
}

// May return null, meaning that the chunk has no transform. Each getter has to test for that and
// supply its own default.
std::shared_ptr<ColorTransform> current(PyObject* self) {
    return chunkOf(self)->frameBase()->rasterTransform();
}

// Installs a copy of the current transform (or a default one) changed by `change`.
template <class Change>
void edit(PyObject* self, Change&& change) {
    // The chunk is fetched once, so the transform that is read and the one installed belong to the
    // same chunk.
    const std::shared_ptr<Chunk> chunk = chunkOf(self);
    const std::shared_ptr<ColorTransform> now = chunk->frameBase()->rasterTransform();
    std::shared_ptr<ColorTransform> next =
        makeColorTransform(now != nullptr ? *now : ColorTransform());
    // The change runs on the private copy before it is installed, so if it throws, the chunk keeps
    // its old transform. Installation happens even when the new value equals the old one, which is
    // why setters must reject bad input before they get here.
    change(*next);
    chunk->setRasterTransform(next);
}

PyObject* rasterNew(PyTypeObject* type, PyObject* args, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        std::shared_ptr<Chunk> chunk;
        if (!pyChunkArgument("RasterTransform", args, chunk)) {
            return nullptr;
        }
        // The new object takes ownership of the holder, and pyDeallocate<ChunkViewHolder> releases
        // it.
        return pyCreateWith(type, new ChunkViewHolder{std::move(chunk)});
    });
}

PyObject* getFormula(PyObject* self, void*) {
    return pyGuard([&] {
        const auto t = current(self);
        return pyFromString(t != nullptr ? t->formula : std::string());
    });
}

int setFormula(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        // A null value means the attribute is being deleted (del t.formula). It takes the same
        // path as a value that is not a string.
        const char* text =
            value != nullptr && PyUnicode_Check(value) ? PyUnicode_AsUTF8(value) : nullptr;
        if (text == nullptr) {
            // PyUnicode_AsUTF8 can fail with its own error, for instance on a lone surrogate. That
            // error is dropped so that each refusal reads the same.
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "expected string value");
            return -1;
        }
        // The text points into a buffer owned by the Python string, and the assignment copies it
        // while that string is still alive. The formula is not parsed here, so a malformed one is
        // stored and first refused by calibrateRange().
        edit(self, [&](ColorTransform& t) { t.formula = text; });
        return 0;
    });
}

PyObject* getPalette(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const auto t = current(self);
        PyObject* dict = PyDict_New();
        // Two cases share this exit: a failed allocation returns null with the error set, and a
        // chunk without a transform returns the new empty dict.
        if (dict == nullptr || t == nullptr) {
            return dict;
        }
        for (const PaletteStop& stop : t->palette) {
            PyObject* key = PyFloat_FromDouble(stop.value);
            PyObject* colour = Py_BuildValue("(iii)", stop.red, stop.green, stop.blue);
            const bool ok =
                key != nullptr && colour != nullptr && PyDict_SetItem(dict, key, colour) == 0;
            // PyDict_SetItem takes references of its own, so both local ones are dropped on
            // success as well as on failure. The X forms are needed because either pointer can be
            // null.
            Py_XDECREF(key);
            Py_XDECREF(colour);
            if (!ok) {
                Py_DECREF(dict);
                return nullptr;
            }
        }
        return dict;
    });
}

// The low 8 bits of an integer (300 gives 44, -1 gives 255); false with the conversion's error.
bool lowByte(PyObject* item, uint8_t& byte) {
    const unsigned long bits = PyLong_AsUnsignedLongMask(item);
    // All bits set is both the error result and the honest answer for -1, so only the pending
    // exception tells them apart.
    if (bits == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
        return false;
    }
    byte = static_cast<uint8_t>(bits & 0xFFu);
    return true;
}

int setPalette(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        if (value == nullptr || !PyDict_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "expected dict value");
            return -1;
        }
        Palette palette;
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* colour = nullptr;
        // Key and colour are borrowed references and must not be released here. Stops are
        // collected in the dict's own iteration order, with no sorting.
        while (PyDict_Next(value, &position, &key, &colour)) {
            PaletteStop stop;
            const double at = PyFloat_AsDouble(key);
            // -1.0 is a valid stop position as well as the error result, so a key of -1 passes
            // when no exception is pending.
            if (at == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError, "invalid key type");
                return -1;
            }
            if (!pyRequireFloatRange("palette", &at, 1)) {
                return -1;  // a stop beyond float's range would sit at infinity
            }
            // The type check has to come first, because the PyTuple_GET macros below do no
            // checking. A list such as [255, 0, 0] is refused.
            if (!PyTuple_Check(colour)) {
                PyErr_SetString(PyExc_TypeError, "value is not a tuple");
                return -1;
            }
            if (PyTuple_GET_SIZE(colour) != 3) {
                PyErr_SetString(PyExc_TypeError, "tuple must contain 3 values");
                return -1;
            }
            // Narrowing to float shows on reading back: a key of 0.1 returns as about
            // 0.10000000149. Two keys closer than float precision become stops with the same
            // value, and getPalette() then shows one entry for them.
            stop.value = static_cast<float>(at);
            if (!lowByte(PyTuple_GET_ITEM(colour, 0), stop.red) ||
                !lowByte(PyTuple_GET_ITEM(colour, 1), stop.green) ||
                !lowByte(PyTuple_GET_ITEM(colour, 2), stop.blue)) {
                return -1;
            }
            palette.push_back(stop);
        }
        // Reached only after the whole dict has converted, so a bad last entry leaves the previous
        // palette in place. Moving is fine because edit() calls the change once.
        edit(self, [&](ColorTransform& t) { t.palette = std::move(palette); });
        return 0;
    });
}

PyObject* getRange(PyObject* self, void*) {
    return pyGuard([&] {
        const auto t = current(self);
        return t != nullptr ? Py_BuildValue("(dd)", t->levelMin, t->levelMax)
                            : Py_BuildValue("(dd)", 0.0, 1.0);
    });
}

int setRange(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        if (value == nullptr || !PyTuple_Check(value)) {
            PyErr_SetString(PyExc_TypeError, "expected tuple of floats");
            return -1;
        }
        if (PyTuple_GET_SIZE(value) != 2) {
            PyErr_SetString(PyExc_TypeError, "tuple must contain 2 floating point values");
            return -1;
        }
        const double low = PyFloat_AsDouble(PyTuple_GET_ITEM(value, 0));
        // A low level of exactly -1.0 is accepted, since the pending exception and not the number
        // marks a failure. The converter's own error is passed on unchanged.
        if (low == -1.0 && PyErr_Occurred()) {
            return -1;
        }
        const double high = PyFloat_AsDouble(PyTuple_GET_ITEM(value, 1));
        if (high == -1.0 && PyErr_Occurred()) {
            return -1;
        }
        // Both levels go into one edit, so no transform with a new minimum and an old maximum is
        // ever installed.
        edit(self, [&](ColorTransform& t) {
            t.levelMin = low;
            t.levelMax = high;
        });
        return 0;
    });
}

// The truth of a value with an integer meaning (bool, int, an object with __index__).
bool integerFlag(PyObject* value, bool& flag) {
    // PyNumber_Index refuses floats, strings and None, so 1.0 is a TypeError while True, 1 and 2
    // all give true. It returns a new reference, released below.
    PyObject* number = value != nullptr ? PyNumber_Index(value) : nullptr;
    if (number == nullptr) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected boolean value");
        return false;
    }
    flag = PyObject_IsTrue(number) == 1;
    Py_DECREF(number);
    return true;
}

PyObject* getInterpolation(PyObject* self, void*) {
    return pyGuard([&] {
        const auto t = current(self);
        return pyFromBool(t != nullptr && t->interpolation);
    });
}

int setInterpolation(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        bool flag = false;
        if (!integerFlag(value, flag)) {
            return -1;
        }
        edit(self, [&](ColorTransform& t) { t.interpolation = flag; });
        return 0;
    });
}

PyObject* getEnabled(PyObject* self, void*) {
    return pyGuard([&] {
        const auto t = current(self);
        return pyFromBool(t != nullptr && t->enabled);
    });
}

int setEnabled(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        bool flag = false;
        if (!integerFlag(value, flag)) {
            return -1;
        }
        edit(self, [&](ColorTransform& t) { t.enabled = flag; });
        return 0;
    });
}

PyObject* rasterReset(PyObject* self, PyObject*) {
    return pyGuard([&] {
        // Removes the transform instead of installing a default one, so getters fall back to their
        // own defaults and the next edit() starts from ColorTransform().
        chunkOf(self)->setRasterTransform(nullptr);
        Py_RETURN_NONE;
    });
}

PyObject* rasterCalibrateRange(PyObject* self, PyObject*) {
    return pyGuard([&]() -> PyObject* {
        // Read straight from the holder, so a missing chunk does not throw at this point as it
        // would through chunkOf(). The lines up to the analysis therefore test for null
        // themselves.
        const std::shared_ptr<Chunk> chunk = pyHolderOf<ChunkViewHolder>(self)->chunk;
        const std::shared_ptr<ColorTransform> transform =
            chunk != nullptr ? chunk->frameBase()->rasterTransform() : nullptr;
        // A copy, so the analysis keeps using this formula even if another transform is installed
        // meanwhile.
        const std::string formula = transform != nullptr ? transform->formula : std::string();
        // Only the success of the parse matters. The tokens are not used again, and the histogram
        // call receives the formula text.
        std::vector<Expression::Token> tokens;
        if (chunk != nullptr && !Expression::parse(formula, tokens)) {
            // An unreadable formula has no values: refuse it rather than fit (1, 1).
            PyErr_Format(PyExc_ValueError, "invalid formula: '%s'", formula.c_str());
            return nullptr;
        }
        const std::shared_ptr<CirCalibration> cir =
            chunk != nullptr ? chunk->frameBase()->cirCalibration() : nullptr;
        // The identity matrix, row by row, which leaves colours unmixed when the chunk has no CIR
        // calibration.
        ColourMatrix matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (cir != nullptr) {
            std::copy(std::begin(cir->coeffs.m), std::end(cir->coeffs.m), matrix.begin());
        }
        Histogram histogram;
        // The lambda fills the histogram by reference, so the result may be read only after
        // runAnalysis has returned true.
        const bool done = internal::runAnalysis([&](const ProgressCallback& progress) {
            const std::shared_ptr<RasterRegionSource> source =
                internal::chunkOrthomosaicSource(chunk);
            progress.setStatus("Analyzing orthomosaic...");
            histogram = computeRasterHistogram(source, matrix, formula, progress);
            // Throwing makes the analysis end as not done, and it keeps the percentile calls below
            // from running on a histogram without bins.
            if (histogram.bins.empty()) {
                throw std::runtime_error("No raster values to calibrate the range from");
            }
        });
        if (!done) {
            Py_RETURN_FALSE;
        }
        const double low = histogram.percentile(kLowPercentile);
        const double high = histogram.percentile(kHighPercentile);
        // Written as a negated comparison so that NaN is refused along with equal levels. A raster
        // holding the single value 5 can give low and high both 5 and ends here, with the old
        // range kept.
        if (!(low < high)) {
            pyWriteStderr("Error: Raster values have no spread to calibrate the range from\n");
            Py_RETURN_FALSE;
        }
        // edit() reads the current transform afresh, so a formula or palette set during the
        // analysis survives and only the two levels are replaced.
        edit(self, [&](ColorTransform& t) {
            t.levelMin = low;
            t.levelMax = high;
        });
        Py_RETURN_TRUE;
    });
}

// The type keeps pointing at this table and at rasterMethods, so both need static lifetime. The
// all-null entry marks the end and must stay last.
PyGetSetDef rasterGetSet[] = {
    {"formula", getFormula, setFormula, "Raster calculator expression.\n\n:type: string", nullptr},
    {"palette", getPalette, setPalette, "Color palette.\n\n:type: dict", nullptr},
    {"range", getRange, setRange, "Palette mapping range.\n\n:type: tuple", nullptr},
    {"interpolation", getInterpolation, setInterpolation,
     "Interpolation enable flag.\n\n:type: bool", nullptr},
    {"enabled", getEnabled, setEnabled, "Enable flag.\n\n:type: bool", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef rasterMethods[] = {
    {"reset", rasterReset, METH_NOARGS, "reset()\n\nReset raster transform."},
    {"calibrateRange", rasterCalibrateRange, METH_NOARGS,
     "calibrateRange()\n\nCalibrate range based on orthomosaic histogram.\n\n"
     ":return: Success of operation.\n:rtype: boolean"},
    {nullptr, nullptr, 0, nullptr},
};

// --- Region ---

Region& regionOf(PyObject* self) {
    // A reference into the record owned by the Python object, valid only while that object lives.
    return *pyHolderOf<Region>(self);
}

PyObject* regionNew(PyTypeObject* type, PyObject*, PyObject*) {
    return pyGuard([&] { return pyCreateWith(type, new Region); });
}

PyObject* getCenter(PyObject* self, void*) {
    return pyGuard([&] {
        // The Vector is built from the three numbers, so changing it later leaves the region alone
        // until it is assigned back.
        const vector3<double>& c = regionOf(self).center;
        return PyVector::fromVector3(c.x, c.y, c.z);
    });
}

int setVector3(PyObject* value, vector3<double>& target) {
    double v[3];
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "expected 3 component vector");
        return -1;
    }
    // Converts into a local array first, so a failed conversion leaves the target with its old
    // components.
    if (!pyToVector3(value, v)) {
        return -1;
    }
    target = {v[0], v[1], v[2]};
    return 0;
}

int setCenter(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] { return setVector3(value, regionOf(self).center); });
}

PyObject* getSize(PyObject* self, void*) {
    return pyGuard([&] {
        const vector3<double>& s = regionOf(self).size;
        return PyVector::fromVector3(s.x, s.y, s.z);
    });
}

int setSize(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] { return setVector3(value, regionOf(self).size); });
}

PyObject* getRot(PyObject* self, void*) {
    return pyGuard([&] { return internal::matrix3x3To(regionOf(self).rot); });
}

int setRot(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        Matrix3x3 r;
        // A real Matrix is handled apart from nested lists, so one of the wrong shape is refused
        // at once and not tried as a list of rows.
        if (value != nullptr && PyMatrix::cast(value) != nullptr) {
            if (!internal::matrix3x3From(value, r)) {
                PyErr_SetString(PyExc_TypeError, "expected 3x3 matrix");
                return -1;
            }
        } else {
            std::vector<std::vector<double>> rows;
            // The order of the tests matters: the row count is checked before rows[0] to rows[2]
            // are touched.
            if (value == nullptr || !pyToDoubleVectorList(value, rows) || rows.size() != 3 ||
                rows[0].size() != 3 || rows[1].size() != 3 || rows[2].size() != 3) {
                // The converter may have left an error of its own, while a wrong size leaves none.
                // Clearing first gives both the same message.
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError, "expected 3x3 matrix");
                return -1;
            }
            // Inner lists are rows, as in Matrix([[...], [...], [...]]).
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    // For [[0, -1, 0], [1, 0, 0], [0, 0, 1]] this sets r(0, 1) to -1 and r(1, 0)
                    // to 1, a quarter turn about z that takes local (1, 0, 0) to (0, 1, 0).
                    r(i, j) = rows[static_cast<size_t>(i)][static_cast<size_t>(j)];
                }
            }
        }
        regionOf(self).rot = r;
        return 0;
    });
}

PyGetSetDef regionGetSet[] = {
    {"center", getCenter, setCenter, "Region center coordinates.\n\n:type: :class:`Vector`",
     nullptr},
    {"size", getSize, setSize, "Region size.\n\n:type: :class:`Vector`", nullptr},
    {"rot", getRot, setRot, "Region rotation matrix.\n\n:type: :class:`Matrix`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace raster_transform_slots

PyTypeObject* PyRasterTransform::type() {
    using namespace raster_transform_slots;
    // Built once, on the first call. The slots array can be local because it is only read while
    // the type is built.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<ChunkViewHolder>)},
            {Py_tp_doc, const_cast<char*>("Raster transform definition.")},
            {Py_tp_new, reinterpret_cast<void*>(&rasterNew)},
            {Py_tp_getset, rasterGetSet},
            {Py_tp_methods, rasterMethods},
            {0, nullptr},
        };
        PyType_Spec spec{"Orbisculp.RasterTransform", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        // The deallocator, the living slots and the holders made in rasterNew() and create() must
        // all name ChunkViewHolder, since the accessors recover the holder by that type.
        return pyBuildLivingType(spec, pyLivingSlots<ChunkViewHolder>());
    }();
    return type;
}

// A null chunk is accepted here; the attributes of the resulting object then fail in chunkOf().
PyObject* PyRasterTransform::create(const std::shared_ptr<Chunk>& chunk) {
    PyTypeObject* t = type();
    return t != nullptr ? pyCreateWith(t, new internal::ChunkViewHolder{chunk}) : nullptr;
}

PyTypeObject* PyRegion::type() {
    using namespace raster_transform_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<Region>)},
            {Py_tp_doc, const_cast<char*>("Region parameters")},
            {Py_tp_new, reinterpret_cast<void*>(&regionNew)},
            {Py_tp_getset, regionGetSet},
            {0, nullptr},
        };
        PyType_Spec spec{"Orbisculp.Region", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        return pyBuildType(spec);
    }();
    return type;
}

PyObject* PyRegion::create(const Region& region) {
    PyTypeObject* t = type();
    return t != nullptr ? pyCreateWith(t, new Region(region)) : nullptr;
}

// The pointer is borrowed from the object, so it must not be deleted or kept after the object is
// gone.
Region* PyRegion::cast(PyObject* object) {
    return pyCastTo<Region>(object, type());
}

}  // namespace orb
