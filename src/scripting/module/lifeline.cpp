/*
 * Puts checks in front of the slots of Python types whose objects belong to a chunk, so that using
 * an object whose chunk has left its document raises RuntimeError. pyBuildLivingType swaps the
 * slots and remembers the originals; at run time a checking slot calls pyCheckAlive, which first
 * moves the object on to its counterpart after a Save As, then asks its lifeline whether the chunk
 * is gone, and only then is the original called. Objects read from an attribute inherit the
 * lifeline of their owner. The table of types and the table of successions are shared by the whole
 * process.
 */
#include "scripting/module/lifeline.h"

#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "document/model/chunk.h"

namespace orb {

namespace {

// A living type: its lifeline slot and the container slots it was built with, which its objects
// reach through the checking slots below.
struct LivingType {
    PyLifelineSlot lifeline = nullptr;
    // Null for a type whose objects stay where they are after a Save As.
    PyFollowSlot follow = nullptr;
    richcmpfunc compare = nullptr;
    binaryfunc subscript = nullptr;
    objobjargproc assignSubscript = nullptr;
    ssizeargfunc item = nullptr;
    ssizeobjargproc assignItem = nullptr;
    lenfunc mappingLength = nullptr;
    lenfunc sequenceLength = nullptr;
    getiterfunc iterate = nullptr;
};

std::unordered_map<PyTypeObject*, LivingType>& livingTypes() {
    // Never freed, so lookups also work late in the process. Pointers to its elements stay valid
    // when later types are added, which livingType relies on.
    static auto* types = new std::unordered_map<PyTypeObject*, LivingType>();
    return *types;
}

// The living type `type` is, or derives from; null for any other.
const LivingType* livingType(PyTypeObject* type) {
    const auto& types = livingTypes();
    // A script's subclass is not in the table itself; the walk up its bases ends at the nearest
    // type that was built here.
    for (PyTypeObject* t = type; t != nullptr; t = t->tp_base) {
        const auto found = types.find(t);
        if (found != types.end()) {
            return &found->second;
        }
    }
    return nullptr;
}

PyLifelineSlot slotOf(PyTypeObject* type) {
    const LivingType* living = livingType(type);
    return living != nullptr ? living->lifeline : nullptr;
}

PySuccession& successions() {
    // Never freed either: a lifeline destroyed at exit still reaches this table through
    // forgetStay.
    static auto* installed = new PySuccession();
    return *installed;
}

// Moves the object's holder on to the counterparts of a Save As (the top of lifeline.h): an
// object bound to a chunk's stay takes the new chunk's lifeline; an object of no chunk (a
// document's metadata, a component a script made) follows by its pointers alone.
void follow(PyObject* object, PyLifeline& lifeline) {
    // Until a Save As has installed something, each check costs no more than this test.
    if (successions().empty()) {
        return;
    }
    const LivingType* living = livingType(Py_TYPE(object));
    if (living == nullptr || living->follow == nullptr) {
        return;
    }
    if (!lifeline.bound()) {
        living->follow(object);
        return;
    }
    PyLifeline next;
    if (lifeline.successor(next)) {
        // The holder moves before the lifeline is replaced. Replacing it may drop the last use of
        // the old stay, which erases the table entry and with it the strong reference that keeps
        // the new chunk alive.
        living->follow(object);
        lifeline = std::move(next);
    }
}

PyObject* livingCompare(PyObject* a, PyObject* b, int op) {
    // Both sides move on first, so an object taken before a Save As is compared by its
    // counterpart. There is no check for a departed chunk here, so comparing does not raise on
    // that account; an operand of a foreign type is left as it is.
    pyFollowSuccession(a);
    pyFollowSuccession(b);
    return livingType(Py_TYPE(a))->compare(a, b, op);
}

// The container slots: the check, then the slot the type was built with.
PyObject* livingSubscript(PyObject* self, PyObject* key) {
    // The failed check has already set the exception; null reports it here, and -1 does in the
    // slots that return an int or a length.
    return pyCheckAlive(self) ? livingType(Py_TYPE(self))->subscript(self, key) : nullptr;
}
int livingAssignSubscript(PyObject* self, PyObject* key, PyObject* value) {
    return pyCheckAlive(self) ? livingType(Py_TYPE(self))->assignSubscript(self, key, value) : -1;
}
PyObject* livingItem(PyObject* self, Py_ssize_t i) {
    return pyCheckAlive(self) ? livingType(Py_TYPE(self))->item(self, i) : nullptr;
}
int livingAssignItem(PyObject* self, Py_ssize_t i, PyObject* value) {
    return pyCheckAlive(self) ? livingType(Py_TYPE(self))->assignItem(self, i, value) : -1;
}
Py_ssize_t livingMappingLength(PyObject* self) {
    return pyCheckAlive(self) ? livingType(Py_TYPE(self))->mappingLength(self) : -1;
}
Py_ssize_t livingSequenceLength(PyObject* self) {
    return pyCheckAlive(self) ? livingType(Py_TYPE(self))->sequenceLength(self) : -1;
}
PyObject* livingIterate(PyObject* self) {
    // Only the request for an iterator is checked here; the steps taken with it go to the
    // iterator's own type.
    return pyCheckAlive(self) ? livingType(Py_TYPE(self))->iterate(self) : nullptr;
}

bool isSpecialName(PyObject* name) {
    const char* text = PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
    if (text == nullptr) {
        // A name that is no str, or that has no UTF-8 form, counts as ordinary; the lookup that
        // follows can then report it.
        PyErr_Clear();
        return false;
    }
    const std::size_t n = std::strlen(text);
    // More than four characters, so that the two pairs of underscores cannot be the same ones:
    // "____" is ordinary, "__doc__" is special.
    return n > 4 && std::strncmp(text, "__", 2) == 0 && std::strcmp(text + n - 2, "__") == 0;
}

void passOn(PyObject* from, PyObject* to) {
    PyLifeline* source = pyLifelineOf(from);
    PyLifeline* target = pyLifelineOf(to);
    // An object that is already bound keeps its own lifeline, so one that belongs to another chunk
    // is not tied to the chunk it was read from.
    if (source != nullptr && target != nullptr && source->bound() && !target->bound()) {
        *target = *source;
    }
}

PyObject* livingGetAttr(PyObject* self, PyObject* name) {
    // Names such as __class__ and __doc__ stay readable after the chunk has gone, as the
    // interpreter and its tools ask for them on objects of any state.
    if (isSpecialName(name)) {
        return PyObject_GenericGetAttr(self, name);
    }
    if (!pyCheckAlive(self)) {
        return nullptr;
    }
    return pyPassLifeline(self, PyObject_GenericGetAttr(self, name));
}

int livingSetAttr(PyObject* self, PyObject* name, PyObject* value) {
    // Deleting an attribute also comes this way, with a null value, and is checked alike.
    if (!isSpecialName(name) && !pyCheckAlive(self)) {
        return -1;
    }
    return PyObject_GenericSetAttr(self, name, value);
}

}  // namespace

PyLifeline::PyLifeline(const std::shared_ptr<Chunk>& chunk) {
    if (chunk == nullptr) {
        return;
    }
    // The membership is held, not the chunk: the object can still tell what became of the chunk
    // without keeping it alive through this member.
    membership_ = chunk->membership();
}

std::string PyLifeline::gone() const {
    // An empty answer means alive, and an unbound lifeline always gives it. For a removed chunk
    // labelled North the answer is "chunk 'North' was removed from its document".
    if (membership_ == nullptr) {
        return {};
    }
    const ChunkDeparture departure = membership_->departure();
    if (departure == ChunkDeparture::none) {
        return {};
    }
    // The label the chunk had last in that document, also once it was renamed after the object
    // was taken, or destroyed with its document.
    const std::string named = "chunk '" + membership_->label() + "'";
    switch (departure) {
        case ChunkDeparture::removed:
            return named + " was removed from its document";
        case ChunkDeparture::cleared:
            return "the document of " + named + " was cleared";
        default:
            return "the document of " + named + " was closed";
    }
}

PyLifeline& PyLifeline::operator=(const PyLifeline& other) {
    // Without this test, assigning a lifeline to itself would release the membership before
    // copying it.
    if (this != &other) {
        release();
        membership_ = other.membership_;
    }
    return *this;
}

PyLifeline& PyLifeline::operator=(PyLifeline&& other) noexcept {
    if (this != &other) {
        release();
        membership_ = std::move(other.membership_);
    }
    return *this;
}

PyLifeline::~PyLifeline() {
    release();
}

void PyLifeline::release() noexcept {
    // The last lifeline to let go removes the table entry while the address still belongs to this
    // membership. stayAfter looks up by address alone, so a later membership at the same address
    // would otherwise be given this one's successor.
    if (membership_ != nullptr && membership_.use_count() == 1) {
        PySuccession::forgetStay(membership_.get());
    }
    membership_.reset();
}

bool PyLifeline::successor(PyLifeline& next) const {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<const ChunkMembership> stay;
    // On failure `next` is left untouched.
    if (membership_ == nullptr || !successions().stayAfter(membership_.get(), chunk, stay)) {
        return false;
    }
    next.release();
    next.membership_ = std::move(stay);
    return true;
}

void PySuccession::put(const void* address, std::type_index type,
                       const std::shared_ptr<void>& before, const std::shared_ptr<void>& after,
                       std::type_index afterType) {
    // The type is part of the key because an object and its first member can share one address.
    // The entry does not keep either object alive, and an earlier entry under the same key is
    // replaced.
    entries_.insert_or_assign(Key(address, type),
                              Entry{before, after, afterType, nullptr, nullptr});
}

void PySuccession::addChunk(const std::shared_ptr<Chunk>& before,
                            const std::shared_ptr<Chunk>& after) {
    if (before == nullptr || after == nullptr || before == after) {
        return;
    }
    add(before, after);
    if (const std::shared_ptr<ChunkMembership> stay = before->membership()) {
        const std::shared_ptr<ChunkMembership> next = after->membership();
        if (next != nullptr) {
            // A second entry leads from the old stay to the new chunk, for objects that know their
            // chunk only through a lifeline.
            put(stay.get(), typeid(ChunkMembership), stay, after, typeid(Chunk));
            Entry& entry = entries_.at(Key(stay.get(), typeid(ChunkMembership)));
            // Unlike `after`, this reference owns the new chunk, so it lasts until the entry is
            // erased or moved on.
            entry.kept = after;
            entry.stay = next;
        }
    }
}

std::shared_ptr<void> PySuccession::after(const void* address, std::type_index type) const {
    if (entries_.empty()) {
        return nullptr;
    }
    const auto found = entries_.find(Key(address, type));
    if (found == entries_.end()) {
        return nullptr;
    }
    // The address names the entry's object only while that object lives (the caller holds it).
    const std::shared_ptr<void> before = found->second.before.lock();
    if (before == nullptr || before.get() != address) {
        return nullptr;
    }
    // Null as well when the counterpart has died since, so callers cannot tell that from having
    // none.
    return found->second.after.lock();
}

bool PySuccession::stayAfter(const ChunkMembership* stay, std::shared_ptr<Chunk>& chunk,
                             std::shared_ptr<const ChunkMembership>& next) const {
    const auto found = entries_.find(Key(stay, typeid(ChunkMembership)));
    if (found == entries_.end() || found->second.stay == nullptr) {
        return false;
    }
    // The cast back from void relies on `kept` being filled from a pointer to Chunk and nothing
    // else, as addChunk and install do.
    chunk = std::static_pointer_cast<Chunk>(found->second.kept);
    next = found->second.stay;
    return chunk != nullptr;
}

void PySuccession::install(PySuccession succession) {
    PySuccession& all = successions();
    // Existing entries are moved on before the new ones are added. With a saved as b and then b as
    // c, the entry for a is changed from b to c, so an object not used in between goes from a to c
    // in one step. Entries with either end dead are dropped.
    for (auto it = all.entries_.begin(); it != all.entries_.end();) {
        Entry& entry = it->second;
        const std::shared_ptr<void> after = entry.after.lock();
        if (entry.before.expired() || after == nullptr) {
            it = all.entries_.erase(it);
            continue;
        }
        // Saved under a new name again: the earlier counterpart has one of its own.
        if (entry.stay != nullptr) {
            std::shared_ptr<Chunk> chunk;
            std::shared_ptr<const ChunkMembership> stay;
            if (succession.stayAfter(entry.stay.get(), chunk, stay)) {
                entry.after = chunk;
                entry.kept = chunk;
                entry.stay = stay;
            }
        } else if (std::shared_ptr<void> next = succession.after(after.get(), entry.afterType)) {
            entry.after = next;
        }
        ++it;
    }
    for (auto& [key, entry] : succession.entries_) {
        all.entries_.insert_or_assign(key, std::move(entry));
    }
}

const PySuccession& PySuccession::installed() {
    return successions();
}

void PySuccession::forgetStay(const void* membership) noexcept {
    PySuccession& all = successions();
    if (!all.entries_.empty()) {
        all.entries_.erase(Key(membership, typeid(ChunkMembership)));
    }
}

PyTypeObject* pyBuildLivingType(PyType_Spec& spec, PyLivingSlots given) {
    LivingType living;
    living.lifeline = given.lifeline;
    living.follow = given.follow;
    std::vector<PyType_Slot> slots;
    for (PyType_Slot* s = spec.slots; s->slot != 0; ++s) {
        PyType_Slot checked = *s;
        const auto use = [&](auto& original, auto* wrapper) {
            // Keeps the original for the wrapper to call and puts the wrapper in the copied slot;
            // the caller's own slot array is not changed.
            original = reinterpret_cast<std::remove_reference_t<decltype(original)>>(s->pfunc);
            checked.pfunc = reinterpret_cast<void*>(wrapper);
        };
        switch (s->slot) {
            case Py_mp_subscript:
                use(living.subscript, &livingSubscript);
                break;
            case Py_mp_ass_subscript:
                use(living.assignSubscript, &livingAssignSubscript);
                break;
            case Py_sq_item:
                use(living.item, &livingItem);
                break;
            case Py_sq_ass_item:
                use(living.assignItem, &livingAssignItem);
                break;
            case Py_mp_length:
                use(living.mappingLength, &livingMappingLength);
                break;
            case Py_sq_length:
                use(living.sequenceLength, &livingSequenceLength);
                break;
            case Py_tp_iter:
                use(living.iterate, &livingIterate);
                break;
            case Py_tp_richcompare:
                use(living.compare, &livingCompare);
                break;
            // Other slots, such as the deallocator or the attribute table, pass through unchanged.
            default:
                break;
        }
        slots.push_back(checked);
    }
    slots.push_back({Py_tp_getattro, reinterpret_cast<void*>(&livingGetAttr)});
    slots.push_back({Py_tp_setattro, reinterpret_cast<void*>(&livingSetAttr)});
    slots.push_back({0, nullptr});
    PyType_Slot* own = spec.slots;
    spec.slots = slots.data();
    PyTypeObject* type = pyBuildType(spec);
    // Restored on failure too: the spec would otherwise point into the local vector after this
    // function returns.
    spec.slots = own;
    if (type != nullptr) {
        livingTypes()[type] = living;
    }
    return type;
}

PyLifeline* pyLifelineOf(PyObject* object) {
    if (object == nullptr) {
        return nullptr;
    }
    const PyLifelineSlot slot = slotOf(Py_TYPE(object));
    return slot != nullptr ? slot(object) : nullptr;
}

bool pyCheckAlive(PyObject* object) {
    PyLifeline* lifeline = pyLifelineOf(object);
    if (lifeline == nullptr) {
        return true;
    }
    // Following comes before the question, or an object with a living counterpart would be judged
    // by the chunk it has left.
    follow(object, *lifeline);
    const std::string gone = lifeline->gone();
    if (gone.empty()) {
        return true;
    }
    PyErr_SetString(PyExc_RuntimeError, gone.c_str());
    return false;
}

void pyFollowSuccession(PyObject* object) {
    if (PyLifeline* lifeline = pyLifelineOf(object)) {
        follow(object, *lifeline);
    }
}

PyObject* pyPassLifeline(PyObject* from, PyObject* made) {
    // A failed lookup passes through with its exception still set. Otherwise the caller gets back
    // the same reference it handed in.
    if (made == nullptr) {
        return made;
    }
    // Lists are opened one level deep; any other container is treated as a single object, and its
    // items are not bound.
    if (PyList_Check(made)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(made); ++i) {
            passOn(from, PyList_GET_ITEM(made, i));
        }
    } else {
        passOn(from, made);
    }
    return made;
}

}  // namespace orb
