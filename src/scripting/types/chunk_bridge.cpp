/*
 * Holds one process-wide caster and builds on it both the chunk lookup and the argument check that
 * view constructors share.
 */
#include "scripting/types/chunk_bridge.h"

#include <atomic>

namespace orb {

namespace {

std::atomic<PyChunkCaster> chunkCaster{nullptr};

}  // namespace

void registerPyChunkCaster(PyChunkCaster caster) {
    chunkCaster.store(caster);
}

bool pyCastChunk(PyObject* object, std::shared_ptr<Chunk>& chunk) {
    // A single load, so the pointer tested for null is the one called even if another thread
    // stores a new one.
    const PyChunkCaster caster = chunkCaster.load();
    return caster != nullptr && object != nullptr && caster(object, chunk);
}

bool pyChunkArgument(const char* typeName, PyObject* args, std::shared_ptr<Chunk>& chunk) {
    // Null or non-tuple args count as 0 given.
    const Py_ssize_t count = args != nullptr && PyTuple_Check(args) ? PyTuple_GET_SIZE(args) : 0;
    if (count != 1) {
        PyErr_Format(PyExc_TypeError, "%s() takes exactly one argument (%zd given)", typeName,
                     count);
        return false;
    }
    PyObject* argument = PyTuple_GET_ITEM(args, 0);
    if (!pyCastChunk(argument, chunk)) {
        PyErr_Format(PyExc_TypeError, "%s() argument 1 must be Orbisculp.Chunk, not %s", typeName,
                     Py_TYPE(argument)->tp_name);
        return false;
    }
    return true;
}

}  // namespace orb
