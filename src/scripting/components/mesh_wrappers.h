#pragma once

// The element types of Orbisculp.Model: the sequences MeshFaces, MeshVertices and
// MeshTexVertices of a mesh and their items MeshFace, MeshVertex and MeshTexVertex. They refer
// to the mesh itself (kept alive) and check the element index against the mesh's current size at
// every access, so an element of a face removed later answers IndexError.
//
// Writes through the elements change the mesh in memory, mark the mesh and its model modified
// (so a save keeps them) and push no undo record. Face vertex and texture vertex indices are
// checked against the mesh: a face never names a vertex that does not exist.
//
// Bulk reads: each collection gives its whole array in one flat read-only memoryview (coords(),
// colors(), vertices(), flags(), tex_vertices()) of native-order float32 or uint32/uint8
// elements, a single allocation however many elements there are.
//
// Owns: shared pointers to the mesh (and the model, for the modified flag). Threads: with the
// interpreter lock held; no lock of their own. Fails: IndexError / TypeError with the messages
// of the element attributes.

#include <Python.h>

#include <cstdint>
#include <memory>

#include "scripting/module/lifeline.h"

namespace orb {

class Mesh;
class MeshModel;

// Holder of the three collections.
struct PyMeshCollection {
    std::shared_ptr<Mesh> mesh;
    std::weak_ptr<MeshModel> model;
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
};

// Holder of the three element types.
struct PyMeshElement {
    std::shared_ptr<Mesh> mesh;
    std::weak_ptr<MeshModel> model;
    uint64_t index = 0;
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
};

class PyMeshFaces {
  public:
    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<MeshModel>& model);
};
class PyMeshVertices {
  public:
    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<MeshModel>& model);
};
class PyMeshTexVertices {
  public:
    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<MeshModel>& model);
};
class PyMeshFace {
  public:
    static PyTypeObject* type();
};
class PyMeshVertex {
  public:
    static PyTypeObject* type();
};
class PyMeshTexVertex {
  public:
    static PyTypeObject* type();
};

}  // namespace orb
