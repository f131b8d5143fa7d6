#pragma once

// Whether an object of the module may still be used. An object made for a chunk of a document
// (the chunk itself, its entities, its frames' components and what they hand out) is used up once
// that chunk has left the document: removed from it, or the document cleared or closed
// (ChunkDeparture of document/model/chunk.h). Work through it would go nowhere, so it raises
// RuntimeError naming what is gone, for example "chunk 'Chunk 1' was removed from its document",
// "the document of chunk 'Chunk 1' was cleared" or "the document of chunk 'Chunk 1' was closed".
// Objects made outside a document (a component a script made, a chunk made by native code outside
// any document) are never used up.
//
// One rule, in the type machinery: every type whose holder keeps a lifeline is built with
// pyBuildLivingType, and its objects check it on every attribute access, methods included,
// before their worker runs (names in double underscores excepted, so repr, help and comparisons
// still work), and on every use as a container (length, item, subscript, their assignments,
// iteration); every method that parses its arguments through pyParseArguments (arguments.h)
// checks each argument, and each element of a list or tuple argument, the same way; a getter of
// such an object passes its lifeline on to the objects it hands out that have none of their own
// (a camera's photo, a model's vertices). Objects that other methods hand out take the lifeline
// of the chunk their native object belongs to when they are made (PyLifeline(chunk)), or of the
// object that made them (pyPassLifeline).
//
// Save As: a document saved under a new name goes on as the document read back from the file
// just written (Document.save). The objects a script took from the old one follow it: at their
// next check (above; comparisons too) each acts on the counterparts of its native objects in the
// new document, found by key when the save was recorded (PySuccession), and takes the new
// chunk's lifeline, so its work reaches the document that the next save writes. A native object
// without a counterpart (a component no frame held, an entity removed before the save) stays as
// it was, outside the document, as before the save; the object's lifeline, which stands for its
// chunk, still moves on. Every living type says how its holder follows (pyFollowHolder, below),
// which pyLivingSlots requires.
//
// Threads: with the interpreter lock held; the registry of living types is filled while the
// module's types are built and only read afterwards; the successions are changed and read with
// the lock held.

#include <Python.h>

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>

#include "scripting/module/type_machinery.h"

namespace orb {

class Chunk;
class ChunkMembership;

class PyLifeline {
  public:
    // Never used up.
    PyLifeline() = default;
    // Bound to the chunk's current stay in its document; never used up when the chunk (may be
    // null) belongs to no document.
    explicit PyLifeline(const std::shared_ptr<Chunk>& chunk);
    PyLifeline(const PyLifeline&) = default;
    PyLifeline(PyLifeline&&) = default;
    PyLifeline& operator=(const PyLifeline& other);
    PyLifeline& operator=(PyLifeline&& other) noexcept;
    // The last lifeline of a stay lets go of the chunk a Save As led it to.
    ~PyLifeline();

    // Bound to a document stay.
    bool bound() const { return membership_ != nullptr; }
    // "" while the object may be used; otherwise what is gone (see the top of this header).
    std::string gone() const;
    // The lifeline of the chunk that goes on for this stay's chunk after a Save As, bound to the
    // stay that chunk had then; false when there is none.
    [[nodiscard]] bool successor(PyLifeline& next) const;

  private:
    friend class PySuccession;
    void release() noexcept;

    std::shared_ptr<const ChunkMembership> membership_;  // with the chunk's label
};

// The native objects of a document saved under a new name and their counterparts in the document
// read back from that file. Entries are told apart by address and type, and hold both sides
// weakly (an entry whose old object has gone names nothing any more), but for the chunk that a
// chunk's stay led to: the lifelines of that stay keep it, so that an object touched only once the
// new document has let the chunk go (cleared, say) still follows and says so.
class PySuccession {
  public:
    template <class T>
    void add(const std::shared_ptr<T>& before, const std::shared_ptr<T>& after) {
        if (before != nullptr && after != nullptr && before != after) {
            put(before.get(), typeid(T), before, after, typeid(T));
        }
    }
    // A chunk, and its stay in the old document (the lifelines' key); call while the chunk is
    // still in that document.
    void addChunk(const std::shared_ptr<Chunk>& before, const std::shared_ptr<Chunk>& after);
    bool empty() const { return entries_.empty(); }

    // The counterpart of a live object of type `type` (null when none, or gone).
    std::shared_ptr<void> after(const void* address, std::type_index type) const;
    // The chunk a live stay led to, and that chunk's stay at the save; false when none.
    [[nodiscard]] bool stayAfter(const ChunkMembership* stay, std::shared_ptr<Chunk>& chunk,
                                 std::shared_ptr<const ChunkMembership>& next) const;
    // Records this succession for the objects of the module: what an earlier succession led to
    // now leads on to this one's counterparts; entries whose objects have gone are dropped.
    static void install(PySuccession succession);
    // The installed successions.
    static const PySuccession& installed();
    // Drops what a chunk's stay led to, once no lifeline of that stay is left.
    static void forgetStay(const void* membership) noexcept;

  private:
    struct Entry {
        std::weak_ptr<void> before;
        std::weak_ptr<void> after;
        std::type_index afterType;
        std::shared_ptr<void> kept;                   // `after`, for a chunk's stay
        std::shared_ptr<const ChunkMembership> stay;  // and the stay it had at the save
    };
    using Key = std::pair<const void*, std::type_index>;
    void put(const void* address, std::type_index type, const std::shared_ptr<void>& before,
             const std::shared_ptr<void>& after, std::type_index afterType);

    std::map<Key, Entry> entries_;
};

// Replaces `object` by its counterpart after a Save As (PySuccession::installed); true when it
// was replaced. An empty pointer stays empty.
template <class T>
bool pyFollow(std::shared_ptr<T>& object) {
    if (object == nullptr) {
        return false;
    }
    std::shared_ptr<void> next =
        PySuccession::installed().after(static_cast<const void*>(object.get()), typeid(T));
    if (next == nullptr) {
        return false;
    }
    object = std::static_pointer_cast<T>(next);
    return true;
}
template <class T>
bool pyFollow(std::weak_ptr<T>& object) {
    std::shared_ptr<T> locked = object.lock();
    if (!pyFollow(locked)) {
        return false;
    }
    object = locked;
    return true;
}

// pyFollow of each pointer; true when the first was replaced.
template <class First, class... Rest>
bool pyFollowAll(First& first, Rest&... rest) {
    const bool followed = pyFollow(first);
    (void)(pyFollow(rest) | ... | false);
    return followed;
}

// The lifeline of an object of a living type (null for an object without a holder yet).
using PyLifelineSlot = PyLifeline* (*)(PyObject* object);
// Makes the holder of an object of a living type follow a Save As.
using PyFollowSlot = void (*)(PyObject* object);

// The slot of a type whose holder has a member `lifeline`.
template <class Holder>
PyLifeline* pyHolderLifeline(PyObject* object) {
    Holder* holder = pyHolderOf<Holder>(object);
    return holder != nullptr ? &holder->lifeline : nullptr;
}

// The follow slot of a type whose holder has an overload `bool pyFollowHolder(Holder&)` (found
// by argument-dependent lookup where the type is built), true when the holder's own native
// object was replaced.
template <class Holder>
void pyHolderFollow(PyObject* object) {
    if (Holder* holder = pyHolderOf<Holder>(object)) {
        (void)pyFollowHolder(*holder);
    }
}

// The two slots of a living type.
struct PyLivingSlots {
    PyLifelineSlot lifeline = nullptr;
    PyFollowSlot follow = nullptr;
};
template <class Holder>
PyLivingSlots pyLivingSlots() {
    return {&pyHolderLifeline<Holder>, &pyHolderFollow<Holder>};
}

// pyBuildType for a type whose objects check their lifeline (attribute access, see above) and
// follow a Save As; the type and its script subclasses are registered with it. Null with the
// interpreter's exception.
PyTypeObject* pyBuildLivingType(PyType_Spec& spec, PyLivingSlots given);

// The lifeline of `object` when it is of a living type (or a subclass of one); else null.
PyLifeline* pyLifelineOf(PyObject* object);

// True when `object` may be used: it has no lifeline, or one not used up (after following a Save
// As). Otherwise false with RuntimeError naming what is gone.
[[nodiscard]] bool pyCheckAlive(PyObject* object);
// Follows a Save As without checking (comparisons, and types that are no living type).
void pyFollowSuccession(PyObject* object);

// `made` (a new reference or null; an object or a list of objects) takes the lifeline of `from`
// where it has no bound one of its own; returns `made`.
PyObject* pyPassLifeline(PyObject* from, PyObject* made);

}  // namespace orb
