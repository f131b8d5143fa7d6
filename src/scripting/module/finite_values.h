#pragma once

// The numbers a script assigns to the module's attributes. Every attribute a type built with
// pyBuildType (type_machinery.h) lets scripts set goes through one check before its setter runs:
// a float that is NaN or infinite anywhere in the value (the value itself, a Vector's or Matrix's
// components, the items of a list, tuple, set or dict and of the lists they hold, what an
// iterator yields, a number of another library that converts to float) raises ValueError
// "<attribute> must be finite, not nan" ("inf", "-inf") and the attribute keeps its value. Such a
// number would spread through every result computed from it without a word (an optimisation on a
// NaN distortion coefficient reports success); checking where every value is set means that a new
// attribute cannot forget it. Ranges that depend on an attribute's meaning (a scale above 0, a
// distance not below 0) are its own setter's (pyRequireAbove, pyRequireAtLeast: converters.h).
//
// The same layer names the attribute when its setter's conversion refuses a str as no sequence,
// which the converter's words cannot: TypeError "location must be a sequence, not str".
//
// The module's own objects are looked into only where their type registered how to read its
// numbers (pyRegisterNumbers: the value types Vector, Matrix and Calibration, whose numbers may
// come from arithmetic or a file); the numbers of the other objects were checked where they were
// set. An iterator is read once: its items are checked and handed to the setter as a tuple.
//
// Threads: with the interpreter lock held; the registries are filled while the module's types are
// built and only read afterwards. Fails: as above; a value the walk cannot read (an item that
// raises) is left to the setter, whose own conversion reports it.

#include <Python.h>

#include <vector>

namespace orb {

// Appends the numbers an object of a registered value type holds.
using PyNumbersSlot = void (*)(PyObject* object, std::vector<double>& numbers);

// Registers how the check reads the numbers of `type`'s objects (and of its subclasses').
void pyRegisterNumbers(PyTypeObject* type, PyNumbersSlot numbers);

// True when `value` holds no number that is NaN or infinite (the walk above); otherwise false with
// ValueError "<name> must be finite, not nan". A module object that is no registered value is not
// looked into; an iterator is not consumed (the attribute check collects it first).
[[nodiscard]] bool pyCheckFiniteValue(const char* name, PyObject* value);

namespace internal {
// For pyBuildType: records `type` as one of the module's own, whose objects the check does not
// walk unless their type registered its numbers.
void pyRecordModuleType(PyTypeObject* type);
// For pyBuildType: a copy of an attribute table, kept for the life of the process, whose setters
// run the check first and name the attribute in a refusal of a str for a sequence (getters and
// read-only attributes as they were).
PyGetSetDef* pyCheckedAttributes(const PyGetSetDef* table);
}  // namespace internal

}  // namespace orb
