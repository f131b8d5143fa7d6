#pragma once

// Whether an object of the module may still be used. An object made for a chunk of a document
// (the chunk itself, its entities, its frames' components and what they hand out) is used up once
// that chunk has left the document: removed from it, or the document cleared or closed
// (ChunkDeparture of document/model/chunk.h). Work through it would go nowhere, so it raises
// RuntimeError naming what is gone, for example "chunk 'Chunk 1' was removed from its document",
// "the document of chunk 'Chunk 1' was cleared" or "the document of chunk 'Chunk 1' was closed".
// Objects made outside a document (a component a script made, a chunk made by native code outside
// any document) are never used up.
//
// One rule, in the type machinery: every type whose holder keeps a lifeline is built with
// pyBuildLivingType, and its objects check it on every attribute access, methods included,
// before their worker runs (names in double underscores excepted, so repr, help and comparisons
// still work), and on every use as a container (length, item, subscript, their assignments,
// iteration); every method that parses its arguments through pyParseArguments (arguments.h)
// checks each argument, and each element of a list or tuple argument, the same way; a getter of
// such an object passes its lifeline on to the objects it hands out that have none of their own
// (a camera's photo, a model's vertices). Objects that other methods hand out take the lifeline
// of the chunk their native object belongs to when they are made (PyLifeline(chunk)), or of the
// object that made them (pyPassLifeline).
//
// Threads: with the interpreter lock held; the registry of living types is filled while the
// module's types are built and only read afterwards.

#include <Python.h>

#include <memory>
#include <string>

#include "scripting/module/type_machinery.h"

namespace orb {

class Chunk;
class ChunkMembership;

class PyLifeline {
  public:
    // Never used up.
    PyLifeline() = default;
    // Bound to the chunk's current stay in its document; never used up when the chunk (may be
    // null) belongs to no document.
    explicit PyLifeline(const std::shared_ptr<Chunk>& chunk);

    // Bound to a document stay.
    bool bound() const { return membership_ != nullptr; }
    // "" while the object may be used; otherwise what is gone (see the top of this header).
    std::string gone() const;

  private:
    std::shared_ptr<const ChunkMembership> membership_;
    std::weak_ptr<const Chunk> chunk_;  // for its label, while it exists
    std::string label_;                 // the label when bound, once the chunk is destroyed
};

// The lifeline of an object of a living type (null for an object without a holder yet).
using PyLifelineSlot = PyLifeline* (*)(PyObject* object);

// The slot of a type whose holder has a member `lifeline`.
template <class Holder>
PyLifeline* pyHolderLifeline(PyObject* object) {
    Holder* holder = pyHolderOf<Holder>(object);
    return holder != nullptr ? &holder->lifeline : nullptr;
}

// pyBuildType for a type whose objects check `slot` (attribute access, see above); the type and
// its script subclasses are registered with it. Null with the interpreter's exception.
PyTypeObject* pyBuildLivingType(PyType_Spec& spec, PyLifelineSlot slot);

// The lifeline of `object` when it is of a living type (or a subclass of one); else null.
PyLifeline* pyLifelineOf(PyObject* object);

// True when `object` may be used: it has no lifeline, or one not used up. Otherwise false with
// RuntimeError naming what is gone.
[[nodiscard]] bool pyCheckAlive(PyObject* object);

// `made` (a new reference or null; an object or a list of objects) takes the lifeline of `from`
// where it has no bound one of its own; returns `made`.
PyObject* pyPassLifeline(PyObject* from, PyObject* made);

}  // namespace orb
