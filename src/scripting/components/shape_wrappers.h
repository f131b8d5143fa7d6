#pragma once

// Orbisculp.Shape, Orbisculp.ShapeGroup and Orbisculp.ShapeVertices: the shapes and layers of a
// frame's Shapes component (Orbisculp.Shapes, component_wrappers.h). Objects hold the
// component's own Shape and ShapeGroup objects, so a removed shape stays usable through them but
// is no longer listed or saved. Edits through them mark the component that holds the shape or
// group modified, so a save keeps them.
//
// Owns: shared pointers to the shape or group. Threads: with the interpreter lock held; the
// component's mutexes apply to its lists and group labels. Fails: create returns null with the
// interpreter's exception; cast sets none.

#include <Python.h>

#include <memory>
#include <vector>

#include "scripting/module/lifeline.h"

namespace orb {

class Shape;
class ShapeGroup;

class PyShape {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Shape> shape;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Shape>& shape);
    static PyObject* createList(const std::vector<std::shared_ptr<Shape>>& shapes);
    static PyShape* cast(PyObject* object);
};

class PyShapeGroup {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<ShapeGroup> shapeGroup;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<ShapeGroup>& group);
    static PyObject* createList(const std::vector<std::shared_ptr<ShapeGroup>>& groups);
    static PyShapeGroup* cast(PyObject* object);
};

class PyShapeVertices {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Shape> shape;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Shape>& shape);
    static PyShapeVertices* cast(PyObject* object);
};

}  // namespace orb
