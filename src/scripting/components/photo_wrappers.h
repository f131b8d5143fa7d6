#pragma once

// Orbisculp.Photo, Orbisculp.Mask and Orbisculp.Thumbnail: the image data attached to a camera
// plane. An object read from a camera shares the camera's object (a new path or new mask pixels
// act on the document at once); one a script makes holds an object of its own until it is
// assigned to a camera, which then shares it. Scripts may create and subclass all three; the
// constructors ignore their arguments.
//
// Owns: a shared pointer to the document object. Threads: with the interpreter lock held.
// Fails: create returns null with the interpreter's exception; cast sets none.

#include <Python.h>

#include <memory>

namespace orb {

class Mask;
class Photo;
class Thumbnail;

class PyPhoto {
  public:
    std::shared_ptr<Photo> photo;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Photo>& photo);
    static PyPhoto* cast(PyObject* object);
};

class PyMask {
  public:
    std::shared_ptr<Mask> mask;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Mask>& mask);
    static PyMask* cast(PyObject* object);
};

class PyThumbnail {
  public:
    std::shared_ptr<Thumbnail> thumbnail;

    static PyTypeObject* type();
    static PyObject* create(const std::shared_ptr<Thumbnail>& thumbnail);
    static PyThumbnail* cast(PyObject* object);
};

}  // namespace orb
