#pragma once

// The bridge from this library's chunk views (ChunkTransform, CirTransform, RasterTransform) to
// Orbisculp.Chunk, whose type lives in a library above this one. That library registers, at
// start-up, the function that recognises its Chunk objects; the views call it when a script
// constructs them from a Chunk.
//
// Threads: register before the interpreter runs scripts; call with the interpreter lock held.

#include <Python.h>

#include <memory>

namespace orb {

class Chunk;

// Gives the chunk of an Orbisculp.Chunk object (or subclass instance) and true; false with no
// exception for any other object.
using PyChunkCaster = bool (*)(PyObject* object, std::shared_ptr<Chunk>& chunk);

// Installs the caster (null uninstalls).
void registerPyChunkCaster(PyChunkCaster caster);

// The caster's answer; false when no caster is registered.
[[nodiscard]] bool pyCastChunk(PyObject* object, std::shared_ptr<Chunk>& chunk);

// The constructor argument rule of the chunk views: exactly one positional Chunk. True with the
// chunk; false with TypeError "<type>() takes exactly one argument (<n> given)" or
// "<type>() argument 1 must be Orbisculp.Chunk, not <type of the argument>".
[[nodiscard]] bool pyChunkArgument(const char* typeName, PyObject* args,
                                   std::shared_ptr<Chunk>& chunk);

}  // namespace orb
