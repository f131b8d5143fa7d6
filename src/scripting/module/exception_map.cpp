#include "scripting/module/exception_map.h"

#include <Python.h>

#include <new>
#include <stdexcept>
#include <typeinfo>

#include "foundation/exceptions.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

PyObject* pythonClassOf(const std::exception& exception) {
    const std::type_info& type = typeid(exception);
    if (type == typeid(aborted)) {
        return PyExc_KeyboardInterrupt;
    }
    if (dynamic_cast<const std::bad_alloc*>(&exception) != nullptr) {
        // Memory ran out, whatever the kind says about where (an image past the decoding
        // budget, one short of memory within it): a script catches MemoryError for all.
        return PyExc_MemoryError;
    }
    if (type == typeid(std::runtime_error) || type == typeid(vertical_datum_missing) ||
        type == typeid(vertical_datum_range)) {
        return PyExc_RuntimeError;
    }
    if (type == typeid(opencl_not_found)) {
        return PyExc_SystemError;
    }
    if (type == typeid(disk_io_error)) {
        return PyExc_OSError;
    }
    return PyExc_Exception;
}

}  // namespace

void pySetErrorFromException(const std::exception& exception) noexcept {
    try {
        // A message quoting a file's bytes need not be UTF-8; Python would drop it whole.
        PyErr_SetString(pythonClassOf(exception), utf8::repaired(exception.what()).c_str());
    } catch (...) {
        PyErr_SetString(PyExc_Exception, "Unknown error");
    }
}

void pySetErrorFromCurrentException() noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        pySetErrorFromException(e);
    } catch (...) {
        PyErr_SetString(PyExc_Exception, "Unknown error");
    }
}

}  // namespace orb
