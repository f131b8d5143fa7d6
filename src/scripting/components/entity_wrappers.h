#pragma once

// The scripting wrappers of a chunk's entities: Orbisculp.Camera, Orbisculp.Sensor,
// Orbisculp.CameraGroup, Orbisculp.Marker and Orbisculp.Scalebar. Each object refers to the live
// document object (never a key looked up again): reads show the document as it is now, writes
// change it at once through the document's own operations (which mark the chunk modified and
// notify listeners), and the object keeps its entity alive, so a wrapper of an entity removed
// from its chunk goes on working on the detached entity. Once the entity's chunk has left its
// document (removed, the document cleared or closed), every use raises RuntimeError naming what
// is gone (scripting/module/lifeline.h): the lifeline is the chunk's when the object is made.
//
// Create, list and cast functions are the only way other types build and recognise these
// objects; scripts cannot construct them and none can be subclassed. Create functions need the
// module's types (built on first use); an empty pointer gives None; on allocation failure they
// return null with MemoryError.
// Cast takes any object pointer (may be null) and returns the holder for an object of the type,
// else null with no exception set.
//
// Conventions: a Camera or Sensor object addresses one image plane of its sensor (`plane`); the
// chunk's lists, a camera's `sensor`, scale bar ends and marker projection keys use plane 0.
// Objects compare by the address of the referenced entity (the plane takes no part); only
// Camera objects hash (their key). repr is "<Camera 'label'>" and alike.
//
// Owns: shared pointers to the entity. Threads: with the interpreter lock held; the document's
// own mutexes apply. Fails: Python exceptions with the module's messages; a native exception
// escaping an attribute or method is mapped (exception_map.h), setters included.

#include <Python.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "scripting/module/lifeline.h"

namespace orb {

class Camera;
class CameraGroup;
class Marker;
class Scalebar;
class Sensor;

class PyCamera {
  public:
    PyLifeline lifeline;             // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Camera> camera;  // the frame camera
    int32_t plane = 0;

    // The type object Orbisculp.Camera, built on the first call (borrowed).
    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Camera>& camera, int32_t plane);
    static PyObject* createList(const std::vector<std::shared_ptr<Camera>>& cameras, int32_t plane);
    static PyCamera* cast(PyObject* object);
};

// Orbisculp.CameraReference: the reference record of a frame camera's base camera.
class PyCameraReference {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Camera> camera;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Camera>& camera);
    static PyCameraReference* cast(PyObject* object);
};

class PySensor {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Sensor> sensor;
    int32_t plane = 0;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Sensor>& sensor, int32_t plane);
    static PyObject* createList(const std::vector<std::shared_ptr<Sensor>>& sensors, int32_t plane);
    static PySensor* cast(PyObject* object);
};

// Orbisculp.Antenna: the GPS antenna record kept inside a sensor.
class PyAntenna {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Sensor> sensor;

    static PyTypeObject* type();
    static PyObject* create(const PySensor& sensor);
    static PyAntenna* cast(PyObject* object);
};

class PyCameraGroup {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<CameraGroup> group;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<CameraGroup>& group);
    static PyObject* createList(const std::vector<std::shared_ptr<CameraGroup>>& groups);
    static PyCameraGroup* cast(PyObject* object);
};

class PyMarker {
  public:
    PyLifeline lifeline;             // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Marker> marker;  // the frame marker

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Marker>& marker);
    static PyObject* createList(const std::vector<std::shared_ptr<Marker>>& markers);
    static PyMarker* cast(PyObject* object);
};

// Orbisculp.MarkerProjections: a marker's projections keyed by Camera objects (plane 0).
class PyMarkerProjections {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Marker> marker;

    static PyTypeObject* type();
    static PyObject* create(const PyMarker& marker);
    static PyMarkerProjections* cast(PyObject* object);
};

// Orbisculp.MarkerProjection: the projection of a marker on a camera's plane 0, looked up again
// at every access.
class PyMarkerProjection {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Marker> marker;
    std::shared_ptr<Camera> camera;

    static PyTypeObject* type();
    static PyObject* create(const PyMarkerProjections& projections, const PyCamera& camera);
    static PyMarkerProjection* cast(PyObject* object);
};

// Orbisculp.MarkerReference: the reference record of a marker's base marker.
class PyMarkerReference {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Marker> marker;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Marker>& marker);
    static PyMarkerReference* cast(PyObject* object);
};

class PyScalebar {
  public:
    PyLifeline lifeline;                 // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Scalebar> scalebar;  // the frame scale bar

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Scalebar>& scalebar);
    static PyObject* createList(const std::vector<std::shared_ptr<Scalebar>>& scalebars);
    static PyScalebar* cast(PyObject* object);
};

// Orbisculp.ScalebarReference: the reference length of a scale bar's base.
class PyScalebarReference {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Scalebar> scalebar;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Scalebar>& scalebar);
    static PyScalebarReference* cast(PyObject* object);
};

// The frame camera of a Camera object (or subclass instance); ValueError "value is not a Camera
// object" otherwise. The list form takes any iterable (TypeError "object is not a sequence"
// otherwise) and stops at the first element that fails, whose error stands.
[[nodiscard]] bool pyToCamera(PyObject* object, std::shared_ptr<Camera>& camera);
[[nodiscard]] bool pyToCameraList(PyObject* object, std::vector<std::shared_ptr<Camera>>& cameras);

// Every type of this library with its short name, in the module's order (for the module's
// initialisation). Types that cannot be built are null with the interpreter's exception cleared.
struct PyComponentType {
    const char* name;
    PyTypeObject* type;
};
std::vector<PyComponentType> pyComponentTypes();

}  // namespace orb
