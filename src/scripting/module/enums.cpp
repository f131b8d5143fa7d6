/*
 * Turns static descriptors into Python enumeration types and translates between their value
 * objects and integer codes. pyEnumAddValues builds the type, then has pyEnumAddValue create one
 * object per entry and store it both as a class attribute and in the type's `values` dict. Export
 * and the lookups by code read that dict, so they find nothing until the values have been added.
 * The opposite direction, from object to code, relies on the cached type pointer and the record
 * held in the object.
 */
#include "scripting/module/enums.h"

#include <string>

#include "scripting/module/type_machinery.h"

namespace orb {

PyEnum pyCameraGroupType{"Orbisculp.CameraGroup.Type",
                         "Camera group type in [Folder, Station]",
                         {{"Folder", 0}, {"Station", 1}}};
// No sensor type has code 0, so looking up 0 finds no value.
PyEnum pySensorType{"Orbisculp.Sensor.Type",
                    "Sensor type in [Frame, Fisheye, Spherical]",
                    {{"Frame", 1}, {"Fisheye", 2}, {"Spherical", 4}}};
PyEnum pyShapeType{"Orbisculp.Shape.Type",
                   "Shape type in [Point, Polyline, Polygon]",
                   {{"Point", 0}, {"Polyline", 1}, {"Polygon", 2}}};
// Entries stand in order of creation, which need not be the order of the codes: OuterBoundary
// comes first but has code 2, InnerBoundary 1.
PyEnum pyShapeBoundaryType{"Orbisculp.Shape.BoundaryType",
                           "Shape boundary type in [NoBoundary, OuterBoundary, InnerBoundary]",
                           {{"NoBoundary", 0}, {"OuterBoundary", 2}, {"InnerBoundary", 1}}};
PyEnum pyMappingMode{"Orbisculp.MappingMode",
                     "UV mapping mode in [GenericMapping, OrthophotoMapping, "
                     "AdaptiveOrthophotoMapping, SphericalMapping, CameraMapping]",
                     {{"GenericMapping", 1},
                      {"OrthophotoMapping", 3},
                      {"AdaptiveOrthophotoMapping", 2},
                      {"SphericalMapping", 5},
                      {"CameraMapping", 4}}};
PyEnum pyBlendingMode{"Orbisculp.BlendingMode",
                      "Blending mode in [AverageBlending, MosaicBlending, MinBlending, "
                      "MaxBlending, DisabledBlending]",
                      {{"AverageBlending", 0},
                       {"MosaicBlending", 3},
                       {"MinBlending", 1},
                       {"MaxBlending", 2},
                       {"DisabledBlending", 4}}};
// The codes are not consecutive: 3 has no value here. They don't match those of pyQuality either,
// where 1 is the top level, while here 1 is the second.
PyEnum pyAccuracy{"Orbisculp.Accuracy",
                  "Alignment accuracy in [HighestAccuracy, HighAccuracy, MediumAccuracy, "
                  "LowAccuracy, LowestAccuracy]",
                  {{"HighestAccuracy", 0},
                   {"HighAccuracy", 1},
                   {"MediumAccuracy", 2},
                   {"LowAccuracy", 4},
                   {"LowestAccuracy", 8}}};
PyEnum pyPreselection{
    "Orbisculp.Preselection",
    "Image pair preselection in [ReferencePreselection, GenericPreselection, NoPreselection]",
    {{"NoPreselection", 0}, {"GenericPreselection", 1}, {"ReferencePreselection", 2}}};
PyEnum pyQuality{"Orbisculp.Quality",
                 "Dense point cloud quality in [UltraQuality, HighQuality, MediumQuality, "
                 "LowQuality, LowestQuality]",
                 {{"UltraQuality", 1},
                  {"HighQuality", 2},
                  {"MediumQuality", 4},
                  {"LowQuality", 8},
                  {"LowestQuality", 16}}};
// Zero does not mean off: code 0 is MildFiltering and NoFiltering is 3.
PyEnum pyFilterMode{
    "Orbisculp.FilterMode",
    "Depth filtering mode in [AggressiveFiltering, ModerateFiltering, MildFiltering, NoFiltering]",
    {{"NoFiltering", 3},
     {"MildFiltering", 0},
     {"ModerateFiltering", 1},
     {"AggressiveFiltering", 2}}};
PyEnum pySurfaceType{"Orbisculp.SurfaceType",
                     "Surface type in [Arbitrary, HeightField]",
                     {{"Arbitrary", 0}, {"HeightField", 1}}};
PyEnum pyInterpolation{
    "Orbisculp.Interpolation",
    "Interpolation mode in [EnabledInterpolation, DisabledInterpolation, Extrapolated]",
    {{"DisabledInterpolation", 0}, {"EnabledInterpolation", 1}, {"Extrapolated", 2}}};
PyEnum pyFaceCount{"Orbisculp.FaceCount",
                   "Face count in [HighFaceCount, MediumFaceCount, LowFaceCount]",
                   {{"LowFaceCount", 1}, {"MediumFaceCount", 2}, {"HighFaceCount", 3}}};
PyEnum pyDataSource{
    "Orbisculp.DataSource",
    "Data source in [PointCloudData, DenseCloudData, ModelData, ElevationData]",
    {{"PointCloudData", 0}, {"DenseCloudData", 1}, {"ModelData", 2}, {"ElevationData", 3}}};
// Codes don't follow the order of the entries: CircularTarget is 9 and CrossTarget, listed after
// it, is 8.
PyEnum pyTargetType{"Orbisculp.TargetType",
                    "Target type in [CircularTarget12bit, CircularTarget16bit, "
                    "CircularTarget20bit, CircularTarget, CrossTarget]",
                    {{"CircularTarget12bit", 3},
                     {"CircularTarget16bit", 5},
                     {"CircularTarget20bit", 7},
                     {"CircularTarget", 9},
                     {"CrossTarget", 8}}};
PyEnum pyRasterTransformType{
    "Orbisculp.RasterTransformType",
    "Raster transformation type in [RasterTransformNone, "
    "RasterTransformValue, RasterTransformPalette]",
    {{"RasterTransformNone", 0}, {"RasterTransformValue", 1}, {"RasterTransformPalette", 2}}};

// Returns the addresses of the descriptors, not copies, so a type built through this list is seen
// by whoever uses the descriptor directly. The four nested enumerations are left out.
std::vector<PyEnum*> pyModuleEnums() {
    return {&pyMappingMode, &pyBlendingMode, &pyAccuracy,    &pyPreselection,
            &pyQuality,     &pyFilterMode,   &pySurfaceType, &pyInterpolation,
            &pyFaceCount,   &pyDataSource,   &pyTargetType,  &pyRasterTransformType};
}

namespace {

// With no str slot in the type, str() falls back to this as well.
PyObject* enumRepr(PyObject* self) {
    return PyUnicode_FromString(pyHolderOf<PyEnumEntry>(self)->fullName.c_str());
}

// Serves int(), so int() of LowAccuracy gives 4. The index slot stays unset, so a value can't be
// used directly as a list index.
PyObject* enumInt(PyObject* self) {
    return PyLong_FromLong(pyHolderOf<PyEnumEntry>(self)->value);
}

// Returns a borrowed reference, or null without an exception when the type is not built or has no
// `values` yet. pyEnumAddValues and pyEnumAddValue use that null to recognise the first filling.
PyObject* valuesOf(const PyEnum& descriptor) {
    if (descriptor.type == nullptr) {
        return nullptr;
    }
    // Borrowed from the type's own dictionary: no attribute lookup through subclasses.
    return PyDict_GetItemString(descriptor.type->tp_dict, "values");
}

}  // namespace

PyTypeObject* pyEnumType(PyEnum& descriptor) {
    if (descriptor.type != nullptr) {
        return descriptor.type;
    }
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyEnumEntry>)},
        {Py_tp_doc, const_cast<char*>(descriptor.doc.c_str())},
        {Py_tp_repr, reinterpret_cast<void*>(&enumRepr)},
        {Py_tp_new, reinterpret_cast<void*>(&pyNotCreatable)},
        {Py_nb_int, reinterpret_cast<void*>(&enumInt)},
        {0, nullptr},
    };
    // Subclassing is allowed, which is why the membership test accepts subtypes. Calling the type
    // is refused through its new slot, so value objects are made with pyCreateWith.
    PyType_Spec spec{descriptor.fullName.c_str(), sizeof(PyWrapperObject), 0,
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
    // A failed build leaves null here, and the next call tries again.
    descriptor.type = pyBuildType(spec);
    return descriptor.type;
}

bool pyEnumAddValue(PyEnum& descriptor, const char* name, int value) {
    PyTypeObject* type = pyEnumType(descriptor);
    if (type == nullptr) {
        return false;
    }
    // Joins the names once, at creation: "Orbisculp.Accuracy" and "HighAccuracy" give the
    // "Orbisculp.Accuracy.HighAccuracy" that repr returns.
    auto* entry = new PyEnumEntry{name, descriptor.fullName + "." + name, value};
    PyObject* object = pyCreateWith(type, entry);
    if (object == nullptr) {
        return false;
    }
    // Goes through the type's attribute setter rather than writing to its dictionary, so the
    // interpreter's cache of type attributes stays valid.
    bool ok = PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), name, object) == 0;
    if (ok) {
        PyObject* values = valuesOf(descriptor);
        if (values == nullptr) {
            // Reached for the first value; later ones find the dict in place.
            PyObject* dict = PyDict_New();
            ok = dict != nullptr &&
                 PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), "values", dict) == 0;
            // The type holds its own reference by now, so the local one is dropped and the dict is
            // fetched again as a borrowed one.
            Py_XDECREF(dict);
            values = ok ? valuesOf(descriptor) : nullptr;
        }
        ok = values != nullptr && PyDict_SetItemString(values, name, object) == 0;
    }
    // The attribute and the dict each hold a reference, which keeps the object alive once this one
    // is gone.
    Py_DECREF(object);
    return ok;
}

bool pyEnumAddValues(PyEnum& descriptor) {
    if (pyEnumType(descriptor) == nullptr) {
        return false;
    }
    // The dict serves as the mark that the values were added. Running the loop again would replace
    // the objects, and values a script already holds would no longer equal the new ones.
    if (valuesOf(descriptor) != nullptr) {
        return true;  // added before: each value exists once
    }
    for (const auto& [name, value] : descriptor.entries) {
        if (!pyEnumAddValue(descriptor, name, value)) {
            return false;
        }
    }
    return true;
}

bool pyEnumExport(PyEnum& descriptor, PyObject* target) {
    PyObject* values = valuesOf(descriptor);
    // Values that have not been added yet give false here, with no exception set.
    if (values == nullptr || target == nullptr) {
        return false;
    }
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    // Key and value are borrowed, and the dict must not change during the walk; the loop writes to
    // the target, not to `values`.
    while (PyDict_Next(values, &position, &key, &value)) {
        const char* name = PyUnicode_AsUTF8(key);
        if (name == nullptr) {
            return false;
        }
        Py_INCREF(value);  // a module target takes one reference over
        const bool module = PyModule_Check(target);
        if (!addModuleObject(target, name, value)) {
            if (!module) {
                Py_DECREF(value);
            }
            return false;
        }
        // A target that is not a module holds its own reference, so the extra one taken above is
        // given back.
        if (!module) {
            Py_DECREF(value);
        }
    }
    return true;
}

// Never sets an exception; a null object or a type not yet built simply answers false.
bool pyIsEnumValue(const PyEnum& descriptor, PyObject* object) {
    return object != nullptr && descriptor.type != nullptr &&
           PyObject_TypeCheck(object, descriptor.type);
}

bool pyIsAnyEnumValue(PyObject* object) {
    for (const PyEnum* e : pyModuleEnums()) {
        if (pyIsEnumValue(*e, object)) {
            return true;
        }
    }
    // The nested enumerations are missing from pyModuleEnums. A new descriptor has to appear in
    // one of the two lists to be recognised here.
    for (const PyEnum* e :
         {&pyCameraGroupType, &pySensorType, &pyShapeType, &pyShapeBoundaryType}) {
        if (pyIsEnumValue(*e, object)) {
            return true;
        }
    }
    return false;
}

int pyEnumValue(const PyEnum& descriptor, PyObject* object) {
    if (pyIsEnumValue(descriptor, object)) {
        return pyHolderOf<PyEnumEntry>(object)->value;
    }
    // Null is tested before the type name is read, since there is no object to ask for it.
    const std::string message = "value must be " + descriptor.fullName + ", not " +
                                (object == nullptr   ? "nothing"
                                 : object == Py_None ? "None"
                                                     : Py_TYPE(object)->tp_name);
    PyErr_SetString(PyExc_TypeError, message.c_str());
    // No entry of the descriptors above has the code -1, so it can't be mistaken for one of their
    // values.
    return -1;
}

PyObject* pyEnumFromInt(const PyEnum& descriptor, int code) {
    PyObject* values = valuesOf(descriptor);
    if (values == nullptr) {
        return nullptr;
    }
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    // A linear search in order of creation. Codes are distinct within each descriptor above, so at
    // most one of its entries matches.
    while (PyDict_Next(values, &position, &key, &value)) {
        if (pyHolderOf<PyEnumEntry>(value)->value == code) {
            // The dict only lends the object, while the caller receives a reference of its own.
            Py_INCREF(value);
            return value;
        }
    }
    return nullptr;
}

PyObject* pyFromEnum(const PyEnum& descriptor, int code) {
    PyObject* value = pyEnumFromInt(descriptor, code);
    // An exception already pending is kept. Otherwise code 3 for pyAccuracy gives "3 is not a
    // valid Orbisculp.Accuracy".
    if (value == nullptr && !PyErr_Occurred()) {
        PyErr_Format(PyExc_ValueError, "%d is not a valid %s", code, descriptor.fullName.c_str());
    }
    return value;
}

PyEnumEntry* pyEnumData(PyObject* object, PyTypeObject* type) {
    return pyCastTo<PyEnumEntry>(object, type);
}

}  // namespace orb
