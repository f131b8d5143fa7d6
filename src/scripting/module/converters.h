#pragma once

// The converters between Python objects and native values that every worker of the scripting
// module uses, so that the same wrong input gives the same exception everywhere.
//
// From Python (pyTo...): take an object and a target, return true on success; on failure return
// false with a Python exception set (the caller returns null, or -1 from a setter, at once).
// The scalar converters write the target only on success. The list converters clear the target
// first and, on failure, leave in it the elements converted before the bad one, whose error then
// stands.
//   - A non-number where a number is expected: ValueError "value is not a number".
//   - A number outside the target's range: OverflowError "value out of range" (never silently
//     cut to its low bits). A float where an integer is expected is not a number.
//   - A non-str where text is expected: ValueError "value is not a string"; a str with an
//     embedded NUL arrives cut at it.
//   - A non-iterable where a list is expected: TypeError "object is not a sequence"; any
//     iterable is accepted (lists and tuples as they are, others collected first) but a str,
//     which is one value, never the list of its characters: TypeError "expected a sequence, not
//     str" (bytes stay the list of their byte values).
// To Python (pyFrom...): a new reference, or null with the interpreter's exception (text that is
// not valid UTF-8, for example).
//
// Text crosses the boundary as UTF-8. Threads: with the interpreter lock held; no state.

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/variant.h"

namespace orb {

// Scalars from Python.
[[nodiscard]] bool pyToInt(PyObject* object, int32_t& value);
[[nodiscard]] bool pyToUInt8(PyObject* object, uint8_t& value);
[[nodiscard]] bool pyToUInt16(PyObject* object, uint16_t& value);
[[nodiscard]] bool pyToUInt32(PyObject* object, uint32_t& value);
// Doubles within float's range are narrowed; a finite double beyond it is out of range.
[[nodiscard]] bool pyToFloat(PyObject* object, float& value);
[[nodiscard]] bool pyToDouble(PyObject* object, double& value);
[[nodiscard]] bool pyToString(PyObject* object, std::string& value);
// A tuple of exactly two integers, in the tuple's order; anything else: TypeError
// "value is not a tuple with 2 indices".
[[nodiscard]] bool pyToIndexPair(PyObject* object, std::pair<int32_t, int32_t>& value);

// The items of a list the module reads: a fast sequence of `object` (a new reference, read with
// PySequence_Fast_GET_SIZE and PySequence_Fast_GET_ITEM), or null with TypeError `message` for an
// object that is not iterable and TypeError "expected a sequence, not str" for a str, which is
// one value, never the list of its characters. Every list the module reads is collected here,
// directly or through the converters below, so that no list can take a str as its characters
// (converters_test reads the module's sources for any other way in).
[[nodiscard]] PyObject* pySequenceItems(PyObject* object, const char* message);
// The words of that refusal of a str.
inline constexpr char kPyTextForSequence[] = "expected a sequence, not str";
// True when `object` is a sequence but not a str: the test of a method that takes one item or a
// list of them (a str is one item).
[[nodiscard]] bool pyIsSequence(PyObject* object);

// Lists from Python, element by element with the scalar converter of the same name.
[[nodiscard]] bool pyToIntVector(PyObject* object, std::vector<int32_t>& values);
[[nodiscard]] bool pyToUInt8Vector(PyObject* object, std::vector<uint8_t>& values);
[[nodiscard]] bool pyToUInt16Vector(PyObject* object, std::vector<uint16_t>& values);
[[nodiscard]] bool pyToUInt32Vector(PyObject* object, std::vector<uint32_t>& values);
[[nodiscard]] bool pyToFloatVector(PyObject* object, std::vector<float>& values);
[[nodiscard]] bool pyToDoubleVector(PyObject* object, std::vector<double>& values);
[[nodiscard]] bool pyToDoubleVectorList(PyObject* object, std::vector<std::vector<double>>& values);
[[nodiscard]] bool pyToStringVector(PyObject* object, std::vector<std::string>& values);
[[nodiscard]] bool pyToIndexPairList(PyObject* object,
                                     std::vector<std::pair<int32_t, int32_t>>& values);

// A typed value from an int (signed 32-bit), a float (double), a str (text) or a sequence of
// numbers: all ints give a signed 32-bit array, any float among numbers a double array, an empty
// sequence an empty unsigned 32-bit array. Anything else, text arrays included: TypeError
// "invalid value type"; a non-sequence: TypeError "argument is not a sequence"; an int beyond 32
// bits: OverflowError "value out of range".
[[nodiscard]] bool pyToVariant(PyObject* object, Variant& value);

// True when each of the `count` values is finite; otherwise false with ValueError "<name> must be
// finite, not nan" ("inf", "-inf"), naming the attribute or argument that was given it. A value
// that is not finite would spread through every result computed from it without a word.
[[nodiscard]] bool pyRequireFinite(const char* name, const double* values, std::size_t count);
// True when each of the `count` values fits a single-precision field (its magnitude at most
// FLT_MAX, so that narrowing keeps it finite); otherwise false with OverflowError "<name> must be
// between -3.4028234663852886e+38 and 3.4028234663852886e+38, not 3.5e+38". For the attributes
// stored as floats: a larger double would be kept as an infinity.
[[nodiscard]] bool pyRequireFloatRange(const char* name, const double* values, std::size_t count);
// The ranges an attribute's meaning gives it (finite_values.h checks finiteness itself): true when
// `value` is at least (above) `low`; otherwise false with ValueError "<name> must be at least 0,
// not -1.0" ("must be above 0, not 0.0").
[[nodiscard]] bool pyRequireAtLeast(const char* name, double value, double low);
[[nodiscard]] bool pyRequireAbove(const char* name, double value, double low);

// Values to Python.
PyObject* pyFromString(const std::string& text);
PyObject* pyFromInt(int32_t value);
PyObject* pyFromInt(uint32_t value);
PyObject* pyFromInt(int64_t value);
PyObject* pyFromInt(uint64_t value);
PyObject* pyFromDouble(double value);
PyObject* pyFromBool(bool value);
// A text value as str; one 32-bit integer as int, one float or double as float, one element of
// another type as the str of its text form; no element: None; two or more: a list of int (32-bit
// integer arrays) or of float (float and double arrays), None for other element types.
PyObject* pyFromVariant(const Variant& value);
// A dict of name to pyFromVariant of each parameter.
PyObject* pyFromParams(const ParamMap& params);
// "pending", "inprogress", "completed", "paused", "aborted", "ready" for 0 to 5; "" otherwise.
PyObject* pyFromStatus(int32_t status);

}  // namespace orb
