#pragma once

// Conversion of a Variant between tags and its ";"-joined text form.
//
// Threads: pure functions, safe on any thread. Fails: never; text without a number reads as 0.

#include "foundation/variant.h"

namespace orb {

// Conversion of a Variant to any other tag, and its text form, in which the elements are joined
// by ";" without blanks ("1;-2;3"). The text form is stored in batch-job files and sent to
// network peers, and is read back by converting a String value to a numeric tag (a batch file's
// reader reads its numbers whole instead, refusing what the parsing below would make a number:
// commands/framework/batch_list.h).
//
// Text form (numeric value to String), always in the classic locale:
// - integers as decimal numbers, 8-bit tags included (UInt8 65 gives "65", never a character);
// - floats in general notation (as %g) with 6 significant digits, doubles with 15, trailing zeros
//   and a trailing point dropped ("0.1", "1e+20"); when that many digits would not read back as
//   the same value, as many more as needed are written (up to 9 and 17), so every float and
//   double survives a write and a read of its own tag unchanged;
// - infinities and NaN as "inf", "-inf", "nan", which read back as 0.
//
// Text parsing (String to a numeric tag): the text up to its first NUL is cut at each ";" (a
// trailing ";" adds no field: "1;2;" gives two, "1;;2" three, ";" one empty field, "" none). Each
// field is read like a classic-locale stream extraction of the element type: leading white space
// skipped, reading stops where the number ends ("12abc" gives 12, "2.9" gives 2 for integer
// tags, "2,5" gives 2), a field without a number gives 0. Int8 and UInt8 fields are read as int
// and keep its low 8 bits ("300" gives 44); other integers beyond their range give the nearest
// limit, a '-' before an unsigned type wraps ("-1" as UInt16 gives 65535); floating values
// beyond range give the largest finite value of that sign.
//
// Between numeric tags, element by element, the count kept:
// - integer to integer: two's complement, sign- or zero-extended, then the low bits of the target
//   (Int8 -1 gives UInt16 65535, Int32 300 gives UInt8 44);
// - integer to Float or Double: the nearest representable value (unsigned tags taken unsigned);
// - Float and Double between each other: widening, or the nearest float;
// - Float or Double to tags Int8..Int32: truncated toward zero to a 32-bit int, then its low bits
//   (2.9 gives 2, -1.5 gives UInt8 255); to UInt32: truncated to a 64-bit int, then its low 32
//   bits (-1.0 gives 4294967295); to Long and LongLong: truncated to a 64-bit int; to ULong and
//   ULongLong: below 2^63 truncated to a 64-bit int taken as unsigned (-1.0 gives 2^64 - 1),
//   from 2^63 up truncated as an unsigned 64-bit integer.
//   Values beyond the intermediate integer saturate at its limits and NaN gives 0.

// A new value holding value converted to type; value is unchanged. In this order: an empty value
// or a type of Empty gives the empty value; the same tag gives a deep copy; String gives the
// text form (the empty value when the text is empty, i.e. there are no elements); a String
// source is parsed; a type outside 1..13 gives the empty value; otherwise the elements are
// converted. Only std::bad_alloc escapes.
Variant convertVariant(const Variant& value, Variant::Type type);

}  // namespace orb
