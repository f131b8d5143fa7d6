#pragma once

// How the program tells of a failure it caught: a console line always, and in the interface a
// warning box whose text is fixed by the exception's exact type (the box texts below, translated
// in the context "Errors"; a plain std::runtime_error shows its own text).
//
//   exact type               box text
//   aborted                  "Aborted by user"
//   std::bad_alloc           "Not enough memory"
//   std::runtime_error       its what()
//   opencl_not_found         "OpenCL not supported"
//   disk_io_error            "Error reading project"
//   vertical_datum_missing   "Unsupported vertical datum"
//   vertical_datum_range     "Vertical datum out of range"
//   anything else            "Unexpected error"
//
// An exception that crossed from a worker thread arrives as the type ExceptionHolder gives it
// (foundation/exceptions.h: rethrowCaptured), so a derived error (null_chunk) shows its text
// after a job and "Unexpected error" when caught directly.
//
// Threads: printError on any thread; showError on the interface thread (or the main thread
// without an interface). Fails: never throws.

#include <exception>
#include <functional>
#include <string>

namespace orb {

// The box text for `e` (untranslated source text, or e.what() for std::runtime_error).
std::string errorBoxText(const std::exception& e);

// "Error: " and e.what() on the error stream.
void printError(const std::exception& e);
// printError, then the warning box through the installed box function (none without the
// interface: the console line is all).
void showError(const std::exception& e);
// showError's box for a failure that is no std::exception: "Unexpected error".
void showUnexpectedError();
// Any caught failure (null: nothing): showError for a std::exception; otherwise the console line
// "Error: unexpected error" and showUnexpectedError.
void showError(const std::exception_ptr& error);

// The interface installs the function that shows a modal warning box with one Ok button; an
// empty function removes it. Returns the one it replaces.
using WarningBox = std::function<void(const std::string& text)>;
WarningBox installWarningBox(WarningBox box);

}  // namespace orb
