#pragma once

// Orbisculp.MetaData: the scripting view of an owner's property map (key text to value text,
// in byte-wise key order). It refers to the owner's live map: reads show the current properties
// and writes change them at once. A script-made MetaData() owns a private empty map.
//
// Writes through a chunk's object replace the chunk's map by a changed copy (Chunk::setMeta):
// readers on other threads keep the map they hold, and the chunk is marked modified and
// announces change code 128 once. Writes through the document's object change its map in
// place, mark the document modified and announce kWorkspaceMeta (4). Other owners are kept
// alive and their map is changed in place without notification; `changed`, when set, runs after
// each such write (entity owners mark their chunk modified through it, components themselves).
// A camera's photo is stored again on the camera's plane after each write (Camera::setPhoto
// marks its frame modified), so that the next save of the project writes the change.
//
// Owns: shared pointers to the map and to its owner. Threads: with the interpreter lock held.
// Fails: TypeError "expected string subscript" / "expected string value"; text that is not valid
// UTF-8 raises UnicodeDecodeError when read.

#include <Python.h>

#include <cstdint>
#include <memory>

#include "scripting/module/lifeline.h"

namespace orb {

class Camera;
class Chunk;
class MetaData;
class Workspace;

class PyMetaData {
  public:
    std::shared_ptr<MetaData> meta;  // the map of owners without one of their own (may be null)
    std::shared_ptr<Workspace> document;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<void> owner;  // any other owner, kept alive
    // For another owner: its map, and what marks it changed after each write to `meta` (either
    // may be null). Plain functions of the owner, so that the object can follow it (lifeline.h).
    std::shared_ptr<MetaData> (*metaOf)(void* owner) = nullptr;
    void (*changed)(void* owner) = nullptr;
    // For the photo of a camera plane (the owner): that camera and plane (lifeline.h follows it).
    std::weak_ptr<Camera> camera;
    std::int32_t plane = 0;
    PyLifeline lifeline;  // of the chunk it belongs to (lifeline.h)

    // The type object Orbisculp.MetaData, built on the first call (borrowed).
    static PyTypeObject* type();
    // The holder of a MetaData object (or subclass instance); null for anything else.
    static PyMetaData* cast(PyObject* object);
    // New objects (new references) on the document's, the chunk's or a given map.
    static PyObject* fromDocument(const std::shared_ptr<Workspace>& document);
    static PyObject* fromChunk(const std::shared_ptr<Chunk>& chunk);
    static PyObject* create(const std::shared_ptr<MetaData>& meta,
                            const std::shared_ptr<void>& owner = nullptr);

    // The map as it is now (the chunk's current one for a chunk); may be null.
    std::shared_ptr<MetaData> current() const;
};

// Save As (lifeline.h): the object follows its document, chunk or owner.
bool pyFollowHolder(PyMetaData& holder);

// A MetaData object over the map of `owner` (any type with meta()), whose writes call
// `changed` with the owner (may be null).
template <class Owner>
PyObject* pyOwnerMeta(const std::shared_ptr<Owner>& owner, void (*changed)(void* owner)) {
    PyObject* object = PyMetaData::create(owner->meta(), owner);
    if (PyMetaData* holder = PyMetaData::cast(object)) {
        holder->metaOf = [](void* o) { return static_cast<Owner*>(o)->meta(); };
        holder->changed = changed;
    }
    return object;
}

}  // namespace orb
