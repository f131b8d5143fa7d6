#pragma once

// Orbisculp.Photo, Orbisculp.Mask and Orbisculp.Thumbnail: the image data attached to a camera
// plane. An object read from a camera shares the camera's object (a new path or new mask pixels
// act on the document at once) and remembers the camera and plane: each edit through it stores
// it again for that plane (marking the frame or its masks or thumbnails modified, so a save
// keeps the edit). One a script makes holds an object of its own until it is assigned to a
// camera, which then shares it. Scripts may create and subclass all three; the
// constructors ignore their arguments.
//
// Owns: a shared pointer to the document object. Threads: with the interpreter lock held.
// Fails: create returns null with the interpreter's exception; cast sets none.

#include <Python.h>

#include <cstdint>
#include <memory>

#include "scripting/module/lifeline.h"

namespace orb {

class Camera;
class Mask;
class Photo;
class Thumbnail;

class PyPhoto {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Photo> photo;
    std::weak_ptr<Camera> camera;  // the camera it was read from (empty otherwise)
    int32_t plane = 0;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Photo>& photo);
    static PyPhoto* cast(PyObject* object);
};

class PyMask {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Mask> mask;
    std::weak_ptr<Camera> camera;  // the camera it was read from (empty otherwise)
    int32_t plane = 0;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Mask>& mask);
    static PyMask* cast(PyObject* object);
};

class PyThumbnail {
  public:
    PyLifeline lifeline;  // the document stay of the chunk it came from (lifeline.h)
    std::shared_ptr<Thumbnail> thumbnail;
    std::weak_ptr<Camera> camera;  // the camera it was read from (empty otherwise)
    int32_t plane = 0;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Thumbnail>& thumbnail);
    static PyThumbnail* cast(PyObject* object);
};

}  // namespace orb
