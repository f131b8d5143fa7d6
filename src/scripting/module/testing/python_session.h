#pragma once

// Test support: one embedded interpreter per test program, started on first use with the
// environment ignored and no signal handlers, and helpers to run snippets in a fresh namespace.
//
// Threads: the thread that calls pythonSession() first keeps the interpreter lock.

#include <Python.h>

#include <string>

namespace orb::testing {

// Starts the interpreter once; later calls do nothing.
void pythonSession();

// A new namespace dict (new reference) with the builtins.
PyObject* pythonNamespace();

// Evaluates `expression` in a fresh namespace; a new reference, or null with the exception set.
PyObject* pythonEval(const std::string& expression);

// The pending exception as "<class name>: <message>", cleared; "" when none is pending.
std::string takePythonError();

}  // namespace orb::testing
