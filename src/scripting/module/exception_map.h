#pragma once

// The mapping of native exceptions onto Python exception classes, used by every wrapper of the
// scripting module.
//
// The exception's exact dynamic type decides (a type derived from one of these falls to the
// last row), except for exhausted memory, whose every kind is MemoryError; the message is always
// the exception's own what() text (its bytes that are no UTF-8, a file's quoted text, as U+FFFD:
// utf8::repaired):
//   aborted                         KeyboardInterrupt      ("Aborted by user")
//   std::bad_alloc and its kinds    MemoryError            (the decoding budget's refusals,
//                                                           DecodeBudgetExceeded and
//                                                           DecodeMemoryExhausted, among them)
//   std::runtime_error itself       RuntimeError
//   opencl_not_found                SystemError
//   disk_io_error                   OSError (IOError)
//   vertical_datum_missing / _range RuntimeError
//   anything else                   Exception
//
// Threads: call with the interpreter lock held. Fails: never throws.

#include <exception>

namespace orb {

// Sets the Python exception of `exception` (table above). The caller then returns its error
// result (null or -1).
void pySetErrorFromException(const std::exception& exception) noexcept;

// As pySetErrorFromException for the exception being handled; call only inside a catch block.
// An exception not derived from std::exception becomes Exception "Unknown error".
void pySetErrorFromCurrentException() noexcept;

}  // namespace orb
