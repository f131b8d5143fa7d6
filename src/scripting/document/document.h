#pragma once

// Orbisculp.Document: the scripting face of a document root (Workspace): its chunks, the active
// chunk, the project path and metadata, opening, saving, appending and clearing projects, and
// aligning and merging chunks. Orbisculp.Document() makes a new, empty document of its own.
//
// An object holds one shared pointer to a live Workspace: reads show the document as it is, and
// every change goes straight into it with the document's own locking and notification. Only open
// and a full save under a new name point the object at another Workspace (the one just read, or
// the file just written, read back); when the object held the host's document then, the host is
// handed the new one (PyHandler::setDocument). Either way every Document object on the old
// document is pointed at the new one at once, whichever of them opened or saved. An open closes
// the old document: the other objects taken from it raise RuntimeError "the document of chunk
// '<label>' was closed" (scripting/module/lifeline.h). After a save under a new name they follow
// at their next use instead.
//
// Results of open, save, alignChunks and mergeChunks: True; False after "Error: <message>" on the
// error stream (the task failed; a failed open or reload leaves the object on its document);
// KeyboardInterrupt "aborted by user". These keep the interpreter lock for the whole run.
//
// Protocols: repr "<Document '<path>'>"; comparison orders the Workspace addresses, so two objects
// are equal exactly when they share a document; no hash.
//
// Owns: a shared pointer to the Workspace. Threads: with the interpreter lock held; the document
// model's mutexes apply. Fails: TypeError / ValueError with the messages of each method; native
// failures outside the task runs as the mapped Python exception.

#include <Python.h>

#include <memory>

namespace orb {

class Workspace;

class PyDocument {
  public:
    PyDocument();
    PyDocument(const PyDocument&) = delete;
    PyDocument& operator=(const PyDocument&) = delete;
    ~PyDocument();

    std::shared_ptr<Workspace> document;

    // The type object Orbisculp.Document, built on the first call (borrowed).
    static PyTypeObject* type();
    // A new object on `document` (new reference).
    static PyObject* create(const std::shared_ptr<Workspace>& document);
    // The holder of a Document object (or subtype); null for anything else, no exception.
    static PyDocument* cast(PyObject* object);
    // Runs the task over the whole document with the lock held: True, False or null (see above).
    static PyObject* runTask(const PyDocument& holder,
                             const std::shared_ptr<class AbstractTask>& task);
};

}  // namespace orb
