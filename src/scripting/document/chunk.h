#pragma once

// Orbisculp.Chunk: the scripting view of one chunk of a document seen through one of its frames.
// A multi-frame chunk appears as several Chunk objects, one per frame, sharing the chunk; what
// works per frame (cameras, markers, components, most processing) works on the object's frame,
// the rest on the chunk. Wherever a method speaks of a frame it means a Chunk object used for
// its frame.
//
// Binding: an object holds shared pointers to its chunk and its frame, never a key looked up
// again, and never changes them. Made for a chunk, it is bound to the chunk's current frame at
// that moment; made for a frame, it takes the frame's chunk (empty when the chunk is gone). A frame
// removed from its chunk stays alive and editable through the objects that hold it. Either pointer
// may be empty: reads then give None, False, "" or [], writes do nothing, methods return None or
// False.
//
// Lifeline: an object made for a chunk of a document is used up once the chunk has left it
// (removed, the document cleared or closed): every attribute and method then raises RuntimeError
// naming what is gone, and so does passing it to a method (scripting/module/lifeline.h). The
// entities and components it hands out follow it.
//
// Protocols: repr "<Chunk '<label>'>"; comparison orders the addresses of the bound frames, so two
// objects are equal exactly when they are bound to the same frame; no hash (unhashable). Scripts
// cannot create Chunk objects ("cannot create 'Chunk' instances"); Document.addChunk, the
// `chunk`, `chunks`, `frame` and `frames` attributes and addFrame hand them out.
//
// Edits: every setter marks the chunk modified through the document model's own setters (the
// selected flag, which the model keeps out of the saved state, excepted) and reports a refused
// value as an exception, never as success. Integers are never cut to fit: a value beyond its
// target's range raises OverflowError "value out of range".
//
// Imports and exports (importMasks ... importCameras, exportDem ... exportReport) run the import
// and export tasks like the processing methods (task_runs.h): text options compared exactly,
// refused with TypeError "<keyword> should be in [...]" or "expected string value in [...]";
// a shift stored negated. Where an argument cannot take effect it is refused, never dropped: a
// projection for an XML camera file or for cameras of a chunk that is not georeferenced raises
// ValueError. A chunk-wide export over several frames needs a {frame} field in its path (the
// tasks refuse one file for every frame before writing). exportShapes writes every shape group
// of the chunk's current frame.
//
// Owns: shared pointers to the chunk and the frame. Threads: with the interpreter lock held; the
// document model's mutexes apply. Fails: TypeError / ValueError with the messages below; native
// failures (a frame that cannot be read from the project, say) as the mapped Python exception.

#include <Python.h>

#include <memory>
#include <vector>

#include "scripting/module/lifeline.h"

namespace orb {

class Chunk;
class Frame;

class PyChunk {
  public:
    std::shared_ptr<Chunk> chunk;  // every chunk-level attribute and method works on it
    std::shared_ptr<Frame> frame;  // every per-frame attribute and method works on it
    PyLifeline lifeline;           // the chunk's stay in its document when the object was made

    // The type object Orbisculp.Chunk, built on the first call and cached (borrowed); null with
    // the interpreter's exception when it cannot be built.
    static PyTypeObject* type();
    // New objects (new references): for a chunk, bound to its current frame (may be empty); for a
    // frame, with the frame's chunk (may be empty). Null with MemoryError.
    static PyObject* create(const std::shared_ptr<Chunk>& chunk);
    static PyObject* createForFrame(const std::shared_ptr<Frame>& frame);
    // New lists of such objects, in vector order.
    static PyObject* createList(const std::vector<std::shared_ptr<Chunk>>& chunks);
    static PyObject* createFrameList(const std::vector<std::shared_ptr<Frame>>& frames);
    // The holder of a Chunk object (or subtype); null for anything else, null included, with no
    // exception set.
    static PyChunk* cast(PyObject* object);
    // Copies of a holder's pointers.
    static std::shared_ptr<Chunk> sharedChunk(const PyChunk& holder) { return holder.chunk; }
    static std::shared_ptr<Frame> sharedFrame(const PyChunk& holder) { return holder.frame; }
};

// For the processing, import and export methods: true, or false with the RuntimeError of a used-up
// object (pyCheckAlive), checked again when the method runs, also through a bound method taken
// before the chunk left: work on it would be lost with it.
[[nodiscard]] bool pyRequireChunkInDocument(PyObject* self);

// A Chunk method that runs only while the object may be used (pyRequireChunkInDocument), as a
// method table entry.
template <PyObject* (*Method)(PyObject*, PyObject*, PyObject*)>
PyCFunction pyMethodInDocument() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(
        +[](PyObject* self, PyObject* args, PyObject* keywords) -> PyObject* {
            return pyRequireChunkInDocument(self) ? Method(self, args, keywords) : nullptr;
        }));
}

// The chunks (or frames) of a sequence of Chunk objects, in sequence order. Fails: false with
// TypeError "object is not a sequence" for a non-iterable, "sequence element is not a Chunk
// object" for another element (the caller may replace the message).
[[nodiscard]] bool pyToChunkList(PyObject* object, std::vector<std::shared_ptr<Chunk>>& chunks);
[[nodiscard]] bool pyToFrameList(PyObject* object, std::vector<std::shared_ptr<Frame>>& frames);

}  // namespace orb
