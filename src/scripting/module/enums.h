#pragma once

// The enumeration types of the scripting module: each value exists as exactly one object for the
// life of the process, with a name, a dotted full name ("Orbisculp.Accuracy.HighAccuracy") and
// the integer code the native side stores.
//
// Protocols of a value: repr and str give the full name, int() gives the code, equality and hash
// are identity (a value never equals a plain integer). Calling an enumeration type raises
// TypeError "cannot create '<name>' instances". Each type carries one class attribute per value
// and `values`, a dict from value name to value.
//
// Threads: with the interpreter lock held. Descriptors are filled at static initialisation and
// their types built once, during module initialisation.

#include <Python.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orb {

// One enumeration type: its dotted name, doc string, values (name, code) in their order of
// creation, and the type object once built.
struct PyEnum {
    std::string fullName;
    std::string doc;
    std::vector<std::pair<const char*, int>> entries;
    PyTypeObject* type = nullptr;
};

// The holder of one enumeration value.
struct PyEnumEntry {
    std::string name;
    std::string fullName;
    int32_t value = 0;
};

// The type object of the enumeration (borrowed), built on the first call; null with the
// interpreter's exception when it cannot be built.
PyTypeObject* pyEnumType(PyEnum& descriptor);

// Creates the value object and registers it as a class attribute and in `values`. False when
// the attribute cannot be set.
bool pyEnumAddValue(PyEnum& descriptor, const char* name, int value);

// Builds the type and adds every value of descriptor.entries, in order, unless they were added
// before. False on the first failure.
bool pyEnumAddValues(PyEnum& descriptor);

// Copies every value to `target` (a module or a type object). False on the first failure.
bool pyEnumExport(PyEnum& descriptor, PyObject* target);

// The code of an enumeration value; -1 with TypeError "value must be <full name>, not <type>"
// ("None", "int", "Orbisculp.Accuracy"; "nothing" for a null object, an attribute deleted)
// when `object` is not a value of this enumeration (or of a subtype).
int pyEnumValue(const PyEnum& descriptor, PyObject* object);

// True when `object` is a value of this enumeration (type or subtype).
bool pyIsEnumValue(const PyEnum& descriptor, PyObject* object);

// The value object with `code` (new reference to the one object), or null with no exception set
// when no value has that code.
PyObject* pyEnumFromInt(const PyEnum& descriptor, int code);

// As pyEnumFromInt for a getter: an unknown code raises ValueError
// "<code> is not a valid <full name>" instead of leaving no exception (which the interpreter
// would report as a bare SystemError).
PyObject* pyFromEnum(const PyEnum& descriptor, int code);

// True when `object` is a value of any of the module's enumerations (nested ones included).
bool pyIsAnyEnumValue(PyObject* object);

// The value record of `object` when it is an instance of `type` or a subtype, else null.
PyEnumEntry* pyEnumData(PyObject* object, PyTypeObject* type);

// The module-level enumeration types, in their order of creation.
extern PyEnum pyMappingMode, pyBlendingMode, pyAccuracy, pyPreselection, pyQuality, pyFilterMode,
    pySurfaceType, pyInterpolation, pyFaceCount, pyDataSource, pyTargetType, pyRasterTransformType;
// The enumerations nested in types: Orbisculp.CameraGroup.Type, Orbisculp.Sensor.Type,
// Orbisculp.Shape.Type and Orbisculp.Shape.BoundaryType (installed with their owner types).
extern PyEnum pyCameraGroupType, pySensorType, pyShapeType, pyShapeBoundaryType;

// The twelve module-level descriptors in their order of creation.
std::vector<PyEnum*> pyModuleEnums();

}  // namespace orb
