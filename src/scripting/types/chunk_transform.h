#pragma once

// Orbisculp.ChunkTransform and Orbisculp.CirTransform: views of two chunk settings. An object
// holds a shared reference to the chunk (keeping it alive) and reads or writes the chunk's
// current setting on every access; values read are copies.
//
// ChunkTransform: the similarity world = scale * rotation * internal + translation, each part
// present or absent (None). Every write copies the chunk's whole record, changes one part and
// installs the copy (Chunk::setTransform: modified, change code 1024); a refused value changes
// nothing. `matrix` composes the present parts and, written, splits a 4 x 4 matrix into all three.
//
// CirTransform: the colour-infrared matrix (3 x 3, row-major) of three-band images; reading a
// chunk without one gives the identity, and writing the identity (or None) removes it. Every
// change installs a new calibration (Chunk::setCirCalibration: modified, code 8192); the one
// installed before is never edited. calibrate() derives the matrix from the orthomosaic through
// the host's progress display.
//
// Owns: a shared pointer to the chunk. Threads: with the interpreter lock held; calibrate()'s
// analysis may run on the host's worker thread and never calls into the interpreter.
// Fails: TypeError with the messages of the attributes; calibrate() without a host handler raises
// RuntimeError "Null handler"; a failed analysis prints "Error: " and the message to the error
// stream and returns False.

#include <Python.h>

#include <memory>

namespace orb {

class Chunk;

class PyChunkTransform {
  public:
    static PyTypeObject* type();
    // A new object on the chunk (new reference).
    static PyObject* create(const std::shared_ptr<Chunk>& chunk);
    // The chunk of a ChunkTransform object (or subclass instance); null for anything else.
    static std::shared_ptr<Chunk>* cast(PyObject* object);
};

class PyCirTransform {
  public:
    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Chunk>& chunk);
};

}  // namespace orb
