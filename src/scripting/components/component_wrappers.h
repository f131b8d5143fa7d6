#pragma once

// The scripting wrappers of a frame's data components: Orbisculp.PointCloud (tie points),
// Orbisculp.DepthMaps, Orbisculp.DenseCloud, Orbisculp.Model, Orbisculp.Elevation,
// Orbisculp.Orthomosaic and Orbisculp.Shapes. An object shares its component (no copy): reads
// show it as it is now and edits change it at once, marking it modified. The Chunk type reads a
// frame's component through create and installs the component of an assigned object through
// cast (an object of the type or a subclass); cast sets no exception. An object made for a
// component of a frame is used up once that frame's chunk has left its document (lifeline.h);
// one made by a script, or for a component of no frame, never is.
//
// Owns: a shared pointer to the component (null only in an object not yet filled). Threads: with
// the interpreter lock held. Fails: create returns null with the interpreter's exception; an
// empty pointer gives None (an absent component).

#include <Python.h>

#include <cstdint>
#include <memory>

#include "scripting/module/lifeline.h"

namespace orb {

class DenseCloud;
class DepthMap;
class DepthMaps;
class Elevation;
class MeshModel;
class Orthomosaic;
class PointCloud;
class Shapes;

// Orbisculp.PointCloud: the frame's tie points.
class PyPointCloud {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<PointCloud> points;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<PointCloud>& points);
    static PyPointCloud* cast(PyObject* object);
};

// Orbisculp.DepthMaps: the frame's depth maps, by camera.
class PyDepthMaps {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<DepthMaps> depthMaps;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<DepthMaps>& depthMaps);
    static PyDepthMaps* cast(PyObject* object);
};

// Orbisculp.DepthMap: one depth map, shared with the set it came from (`owner`, `key`), so
// edits through it change the set's depth map and mark its block modified.
class PyDepthMap {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<DepthMap> depthMap;
    std::weak_ptr<DepthMaps> owner;  // empty for a depth map made by a script or copied
    uint32_t key = 0;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<DepthMap>& depthMap);
    static PyDepthMap* cast(PyObject* object);
};

// Orbisculp.DenseCloud: the frame's dense point cloud.
class PyDenseCloud {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<DenseCloud> cloud;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<DenseCloud>& cloud);
    static PyDenseCloud* cast(PyObject* object);
};

// Orbisculp.Model: the frame's mesh with its texture.
class PyModel {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<MeshModel> model;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<MeshModel>& model);
    static PyModel* cast(PyObject* object);
};

// Orbisculp.Elevation: the frame's elevation model.
class PyElevation {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Elevation> elevation;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Elevation>& elevation);
    static PyElevation* cast(PyObject* object);
};

// Orbisculp.Orthomosaic: the frame's orthomosaic.
class PyOrthomosaic {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Orthomosaic> orthomosaic;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Orthomosaic>& orthomosaic);
    static PyOrthomosaic* cast(PyObject* object);
};

// Orbisculp.Shapes: the frame's shapes and shape groups.
class PyShapes {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Shapes> shapes;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Shapes>& shapes);
    static PyShapes* cast(PyObject* object);
};

}  // namespace orb
