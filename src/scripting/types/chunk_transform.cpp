/*
 * Builds two Python types over one kind of holder, a shared pointer to a chunk, whose attributes
 * read and replace settings of that chunk. Slot functions run inside pyGuard or pyGuardSetter, so
 * the native exception chunkOf throws for a null chunk reaches the script as a Python one. Setters
 * convert and check the value first and install the new setting as their last step, which leaves
 * the chunk untouched when a value is refused. Calibration works in two stages: runAnalysis fills
 * two histograms, then the matrix made from their percentiles is installed.
 */
#include "scripting/types/chunk_transform.h"

#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"
#include "foundation/exceptions.h"
#include "foundation/progress.h"
#include "scripting/module/converters.h"
#include "scripting/module/lifeline.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/chunk_bridge.h"
#include "scripting/types/internal/chunk_views.h"
#include "scripting/types/matrix.h"
#include "scripting/types/vector.h"

namespace orb {

namespace chunk_transform_slots {

using internal::ChunkViewHolder;

// The expression histograms of calibrate(): the third band over the first and over the second.
const char kFirstRatio[] = "B3/B1";
const char kSecondRatio[] = "B3/B2";
// The percentile of each ratio that scales its band up to the third band's level.
constexpr double kRatioPercentile = 0.999;

// The reference is borrowed from the holder inside self, so it must not outlive that object. Call
// it only under a guard, because it throws for a null chunk; create() stores the pointer it is
// given untested, so the test belongs here, at each access.
Chunk& chunkOf(PyObject* self) {
    const std::shared_ptr<Chunk>& chunk = pyHolderOf<ChunkViewHolder>(self)->chunk;
    if (chunk == nullptr) {
        throw null_chunk();
    }
    return *chunk;
}

// Shared constructor body; name serves only the error text. The type passed in is the one the
// script called, so a subclass gets instances of its own type.
PyObject* viewNew(PyTypeObject* type, PyObject* args, const char* name) {
    return pyGuard([&]() -> PyObject* {
        std::shared_ptr<Chunk> chunk;
        if (!pyChunkArgument(name, args, chunk)) {
            return nullptr;
        }
        return pyCreateWith(type, new ChunkViewHolder{std::move(chunk)});
    });
}

PyObject* transformNew(PyTypeObject* type, PyObject* args, PyObject*) {
    return viewNew(type, args, "ChunkTransform");
}

PyObject* cirNew(PyTypeObject* type, PyObject* args, PyObject*) {
    return viewNew(type, args, "CirTransform");
}

// Copies the chunk's record, lets `change` edit it and installs the copy.
template <class Change>
void editTransform(PyObject* self, Change&& change) {
    Chunk& chunk = chunkOf(self);
    // Starting from the current record carries over the fields that the edit does not touch; a
    // fresh record would reset them.
    ChunkTransform t = chunk.frameBase()->transform();
    change(t);
    chunk.setTransform(t);
}

PyObject* getTranslation(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const ChunkTransform t = chunkOf(self).frameBase()->transform();
        if (!t.hasTranslation) {
            Py_RETURN_NONE;
        }
        return PyVector::fromVector3(t.translation_.x, t.translation_.y, t.translation_.z);
    });
}

int setTranslation(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        if (value == Py_None) {
            // Clears only the flag. The old numbers stay in the record, so readers must test
            // hasTranslation before using translation_.
            editTransform(self, [](ChunkTransform& t) { t.hasTranslation = false; });
            return 0;
        }
        double v[3];
        // Python passes null when a script deletes the attribute. That is refused with TypeError,
        // whereas assigning None, handled above, marks the part absent.
        if (value == nullptr) {
            PyErr_SetString(PyExc_TypeError, "expected 3 component vector");
            return -1;
        }
        if (!pyToVector3(value, v)) {
            return -1;
        }
        editTransform(self, [&](ChunkTransform& t) {
            t.translation_ = {v[0], v[1], v[2]};
            t.hasTranslation = true;
        });
        return 0;
    });
}

PyObject* getRotation(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const ChunkTransform t = chunkOf(self).frameBase()->transform();
        if (!t.hasRotation) {
            Py_RETURN_NONE;
        }
        return internal::matrix3x3To(t.rotation_);
    });
}

int setRotation(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        if (value == Py_None) {
            editTransform(self, [](ChunkTransform& t) { t.hasRotation = false; });
            return 0;
        }
        Matrix3x3 r;
        if (!internal::matrix3x3From(value, r)) {
            // Sets one fixed message for every value that does not convert, replacing any error
            // the conversion may have left pending.
            PyErr_SetString(PyExc_TypeError, "expected 3x3 Matrix object");
            return -1;
        }
        editTransform(self, [&](ChunkTransform& t) {
            t.rotation_ = r;
            t.hasRotation = true;
        });
        return 0;
    });
}

PyObject* getScale(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const ChunkTransform t = chunkOf(self).frameBase()->transform();
        if (!t.hasScale) {
            Py_RETURN_NONE;
        }
        return pyFromDouble(t.scale_);
    });
}

int setScale(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        if (value == Py_None) {
            editTransform(self, [](ChunkTransform& t) { t.hasScale = false; });
            return 0;
        }
        // PyFloat_AsDouble reports failure as -1.0, which is also a legal result, so
        // PyErr_Occurred() tells the two apart. Assigning -1 from a script converts without error
        // and goes on to the range check below; assigning 'x' sets an error and gets the
        // TypeError. Null, a deletion, takes the same value but is caught by its own test.
        const double s = value != nullptr ? PyFloat_AsDouble(value) : -1.0;
        if (value == nullptr || (s == -1.0 && PyErr_Occurred())) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "expected float value");
            return -1;
        }
        if (!pyRequireAbove("scale", s, 0)) {
            return -1;  // a scale of 0 maps every point onto one
        }
        editTransform(self, [&](ChunkTransform& t) {
            t.scale_ = s;
            t.hasScale = true;
        });
        return 0;
    });
}

PyObject* getMatrix(PyObject* self, void*) {
    return pyGuard([&] {
        const Matrix4x4 m = chunkOf(self).frameBase()->transform().matrix();
        double values[16];
        for (size_t i = 0; i < 16; ++i) {
            values[i] = m.m[i];
        }
        return PyMatrix::create(values);
    });
}

int setMatrix(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        if (value == Py_None) {
            // None for the matrix drops all three parts at once, in a single edit and thus a
            // single setTransform call.
            editTransform(self, [](ChunkTransform& t) {
                t.hasTranslation = t.hasRotation = t.hasScale = false;
            });
            return 0;
        }
        const PyMatrix* matrix = PyMatrix::cast(value);
        if (matrix == nullptr || matrix->rows != 4 || matrix->cols != 4) {
            PyErr_SetString(PyExc_TypeError, "expected 4x4 Matrix object");
            return -1;
        }
        Matrix4x4 m;
        for (size_t i = 0; i < 16; ++i) {
            m.m[i] = matrix->values[i];
        }
        // The parts it stands for, as they would be stored: a last element of 0 gives an
        // infinite translation, a null 3 x 3 block a scale of 0.
        ChunkTransform parts;
        // A trial split on a scratch record: the checks below look at its parts while the chunk's
        // own record is still unchanged.
        parts.setMatrix(m);
        const double translation[3] = {parts.translation_.x, parts.translation_.y,
                                       parts.translation_.z};
        if (!pyRequireFinite("matrix translation", translation, 3) ||
            !pyRequireAbove("matrix scale", parts.scale_, 0)) {
            return -1;
        }
        // Splits the accepted matrix again, this time into a copy of the chunk's record, so
        // anything else held there survives. Installing the scratch record instead would lose it.
        editTransform(self, [&](ChunkTransform& t) { t.setMatrix(m); });
        return 0;
    });
}

PyGetSetDef transformGetSet[] = {
    {"translation", getTranslation, setTranslation, "Translation vector.\n\n:type: :class:`Vector`",
     nullptr},
    {"rotation", getRotation, setRotation, "Rotation matrix.\n\n:type: :class:`Matrix`", nullptr},
    {"scale", getScale, setScale, "Scale.\n\n:type: float", nullptr},
    {"matrix", getMatrix, setMatrix, "Transformation matrix.\n\n:type: :class:`Matrix`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Exact comparison without tolerance: a diagonal element of 1.0000001 already makes the matrix a
// real calibration, while -0.0 still equals 0.
bool isIdentity(const Matrix3x3& m) {
    const Matrix3x3 identity = Matrix3x3::identity();
    for (size_t i = 0; i < 9; ++i) {
        if (!(m.m[i] == identity.m[i])) {  // NaN counts as different
            return false;
        }
    }
    return true;
}

PyObject* getCoeffs(PyObject* self, void*) {
    return pyGuard([&] {
        // The local shared pointer keeps this calibration alive while its coefficients are read,
        // even if the chunk is given another one.
        const std::shared_ptr<CirCalibration> cir = chunkOf(self).frameBase()->cirCalibration();
        return internal::matrix3x3To(cir != nullptr ? cir->coeffs : Matrix3x3::identity());
    });
}

int setCoeffs(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        // Preset to the identity so that None skips the conversion and falls into the removal
        // branch below.
        Matrix3x3 coeffs = Matrix3x3::identity();
        if (value != Py_None && !internal::matrix3x3From(value, coeffs)) {
            PyErr_SetString(PyExc_TypeError, "expected 3x3 Matrix object");
            return -1;
        }
        Chunk& chunk = chunkOf(self);
        // Removal discards the whole calibration, not just its coefficients; a later write then
        // starts from a default CirCalibration.
        if (isIdentity(coeffs)) {
            chunk.setCirCalibration(nullptr);
            return 0;
        }
        const std::shared_ptr<CirCalibration> current = chunk.frameBase()->cirCalibration();
        // Edits a copy, because the current object is shared and its other holders would see the
        // change. The copy also keeps the fields besides coeffs and enabled.
        std::shared_ptr<CirCalibration> next =
            makeCirCalibration(current != nullptr ? *current : CirCalibration());
        next->coeffs = coeffs;
        next->enabled = true;
        chunk.setCirCalibration(next);
        return 0;
    });
}

PyObject* cirReset(PyObject* self, PyObject*) {
    return pyGuard([&] {
        chunkOf(self).setCirCalibration(nullptr);
        Py_RETURN_NONE;
    });
}

PyObject* cirCalibrate(PyObject* self, PyObject*) {
    return pyGuard([&] {
        // Takes its own shared pointer instead of chunkOf's reference, so the chunk stays alive
        // throughout the analysis, whatever happens to the Python object.
        const std::shared_ptr<Chunk> chunk = pyHolderOf<ChunkViewHolder>(self)->chunk;
        Histogram first;
        Histogram second;
        // The callback fills both histograms by reference, so they may be read only after
        // runAnalysis has returned true. It captures no Python object, as it may run on another
        // thread.
        const bool done = internal::runAnalysis([&](const ProgressCallback& progress) {
            const std::shared_ptr<RasterRegionSource> source =
                internal::chunkOrthomosaicSource(chunk);
            progress.setStatus("Analyzing orthomosaic...");
            // Each histogram is given half of the progress range, 0 to 50 and 50 to 100, so the
            // display does not start over for the second.
            first =
                computeRasterHistogramFor(source, kFirstRatio, ProgressAdaptor(progress, 0, 50));
            second =
                computeRasterHistogramFor(source, kSecondRatio, ProgressAdaptor(progress, 50, 100));
        });
        // Leaves before anything is installed: an unfinished analysis keeps the chunk's existing
        // calibration.
        if (!done) {
            Py_RETURN_FALSE;
        }
        // The ratio below which 99.9 % of the histogram lies; unlike the maximum, it is hardly
        // moved by a few extreme pixels.
        const double q1 = first.percentile(kRatioPercentile);
        const double q2 = second.percentile(kRatioPercentile);
        // Begins with a default calibration, unlike the coeffs setter, so nothing of an earlier
        // one is carried over.
        auto cir = makeCirCalibration(CirCalibration());
        // With rows acting on (B1, B2, B3), the first output is q1 * B1 - B3, the second q2 * B2 -
        // B3, and the third is B3 unchanged. For q1 = 2, a pixel with B1 = 40 and B3 = 60 gives 80
        // - 60 = 20, and one at the percentile itself, with B3 = 80, gives 0.
        cir->coeffs = Matrix3x3{{q1, 0, -1, 0, q2, -1, 0, 0, 1}};
        cir->enabled = true;
        chunk->setCirCalibration(cir);
        Py_RETURN_TRUE;
    });
}

PyGetSetDef cirGetSet[] = {
    {"coeffs", getCoeffs, setCoeffs, "Color matrix.\n\n:type: :class:`Matrix`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Each doc string opens with its call line, the form pyTextSignature reads: "f()" with METH_NOARGS
// gives "f($self)".
PyMethodDef cirMethods[] = {
    {"reset", cirReset, METH_NOARGS, "reset()\n\nReset CIR calibration matrix."},
    {"calibrate", cirCalibrate, METH_NOARGS,
     "calibrate()\n\nCalibrate CIR matrix based on orthomosaic histogram.\n\n"
     ":return: Success of operation.\n:rtype: boolean"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace chunk_transform_slots

PyTypeObject* PyChunkTransform::type() {
    using namespace chunk_transform_slots;
    // Built on the first call and kept for the process. A null result is kept too, so a failed
    // build is not tried again and callers must test for null.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<ChunkViewHolder>)},
            {Py_tp_doc,
             const_cast<char*>("Transformation between chunk and world coordinates systems.")},
            {Py_tp_new, reinterpret_cast<void*>(&transformNew)},
            {Py_tp_getset, transformGetSet},
            {0, nullptr},
        };
        // The Python object has only the wrapper's size; the holder is a separate allocation that
        // the dealloc slot releases. New, dealloc, create and cast must therefore all name the
        // same holder type.
        PyType_Spec spec{"Orbisculp.ChunkTransform", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        return pyBuildLivingType(spec, pyLivingSlots<ChunkViewHolder>());
    }();
    return type;
}

PyObject* PyChunkTransform::create(const std::shared_ptr<Chunk>& chunk) {
    PyTypeObject* t = type();
    return t != nullptr ? pyCreateWith(t, new internal::ChunkViewHolder{chunk}) : nullptr;
}

// Gives a pointer into the object's holder, valid only while the object lives. A CirTransform
// yields null although its holder is alike, since the Python type decides.
std::shared_ptr<Chunk>* PyChunkTransform::cast(PyObject* object) {
    auto* holder = pyCastTo<internal::ChunkViewHolder>(object, type());
    return holder != nullptr ? &holder->chunk : nullptr;
}

PyTypeObject* PyCirTransform::type() {
    using namespace chunk_transform_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<ChunkViewHolder>)},
            {Py_tp_doc, const_cast<char*>("CIR calibration matrix.")},
            {Py_tp_new, reinterpret_cast<void*>(&cirNew)},
            {Py_tp_getset, cirGetSet},
            {Py_tp_methods, cirMethods},
            {0, nullptr},
        };
        PyType_Spec spec{"Orbisculp.CirTransform", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        return pyBuildLivingType(spec, pyLivingSlots<ChunkViewHolder>());
    }();
    return type;
}

// Skips the constructor's argument check, so a null chunk is accepted here and shows up as an
// exception when an attribute is used.
PyObject* PyCirTransform::create(const std::shared_ptr<Chunk>& chunk) {
    PyTypeObject* t = type();
    return t != nullptr ? pyCreateWith(t, new internal::ChunkViewHolder{chunk}) : nullptr;
}

}  // namespace orb
