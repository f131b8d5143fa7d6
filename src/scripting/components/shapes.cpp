// Orbisculp.Shapes, Shape, ShapeGroup and ShapeVertices.

#include <set>
#include <string>
#include <vector>

#include "document/components/shapes.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/components/shape_wrappers.h"
#include "scripting/module/arguments.h"
#include "scripting/module/converters.h"
#include "scripting/module/enums.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/coordinate_system.h"
#include "scripting/types/vector.h"

namespace orb {

namespace internal::shape_slots {

// Self must be a PyShape, which holds for slots called through this type. The reference stays good
// as long as the wrapper lives, since the wrapper shares ownership of the shape.
Shape& shape(PyObject* self) {
    return *pyHolderOf<PyShape>(self)->shape;
}

// The component that holds the shape (through its group), when it lists this very shape.
std::shared_ptr<Shapes> ownerOf(const std::shared_ptr<Shape>& s) {
    // The link to the group is weak, so it may have expired; the shape then has no component to
    // report.
    const auto group = s->group.lock();
    auto owner = group != nullptr ? group->owner() : nullptr;
    // Comparing the pointer and not just the id matters for a removed shape: it can still point to
    // its group, but the component no longer returns it under its id, so the result is null.
    return owner != nullptr && owner->shape(s->id) == s ? owner : nullptr;
}

// After an edit of a shape: its component is marked modified, so a save writes the edit.
void edited(const std::shared_ptr<Shape>& s) {
    // For a shape that no component lists, the edit stays on the object and nothing is marked.
    if (auto owner = ownerOf(s)) {
        owner->setModified(true);
    }
}

PyObject* getKey(PyObject* self, void*) {
    return pyFromInt(shape(self).id);
}

PyObject* getLabel(PyObject* self, void*) {
    return pyFromString(shape(self).label);
}
// The text is converted into a local first, so a value that is not a string leaves both the label
// and the modified state as they were.
int setLabel(PyObject* self, PyObject* value, void*) {
    std::string text;
    if (!pyToText(value, text)) {
        return -1;
    }
    shape(self).label = text;
    edited(pyHolderOf<PyShape>(self)->shape);
    return 0;
}

// Shared by the selected and has_z setters, which pass the member to write. A new plain bool of
// Shape can use it too, as long as writing the field and marking the component is all that is
// needed.
int setFlag(PyObject* self, PyObject* value, bool Shape::*field) {
    bool flag = false;
    if (!pyToFlag(value, flag, "boolean value expected")) {
        return -1;
    }
    shape(self).*field = flag;
    edited(pyHolderOf<PyShape>(self)->shape);
    return 0;
}
PyObject* getSelected(PyObject* self, void*) {
    return pyFromBool(shape(self).selected);
}
int setSelected(PyObject* self, PyObject* value, void*) {
    return setFlag(self, value, &Shape::selected);
}
PyObject* getHasZ(PyObject* self, void*) {
    return pyFromBool(shape(self).has_z);
}
// Changes the flag alone and leaves stored heights untouched. A vertex (1, 2, 5) reads as (1, 2)
// while the flag is off and as (1, 2, 5) once it is on again.
int setHasZ(PyObject* self, PyObject* value, void*) {
    return setFlag(self, value, &Shape::has_z);
}

PyObject* getType(PyObject* self, void*) {
    return pyFromEnum(pyShapeType, shape(self).type);
}
int setType(PyObject* self, PyObject* value, void*) {
    // A negative result is the error signal, so the codes of the enumeration themselves must not
    // be negative.
    const int code = pyEnumValue(pyShapeType, value);
    if (code < 0) {
        return -1;
    }
    shape(self).type = static_cast<Shape::Type>(code);
    edited(pyHolderOf<PyShape>(self)->shape);
    return 0;
}

PyObject* getBoundary(PyObject* self, void*) {
    return pyFromEnum(pyShapeBoundaryType, shape(self).boundary);
}
int setBoundary(PyObject* self, PyObject* value, void*) {
    const int code = pyEnumValue(pyShapeBoundaryType, value);
    if (code < 0) {
        return -1;
    }
    shape(self).boundary = static_cast<Shape::BoundaryType>(code);
    edited(pyHolderOf<PyShape>(self)->shape);
    return 0;
}

// Gives None once the group no longer exists, because the shape does not keep it alive.
PyObject* getGroup(PyObject* self, void*) {
    auto group = shape(self).group.lock();
    if (group == nullptr) {
        Py_RETURN_NONE;
    }
    return PyShapeGroup::create(group);
}
// None is refused here although the getter can return it: a shape can be moved to another group by
// a script but not taken out of all groups.
int setGroup(PyObject* self, PyObject* value, void*) {
    const PyShapeGroup* group = PyShapeGroup::cast(value);
    if (group == nullptr) {
        PyErr_SetString(PyExc_TypeError, "expected ShapeGroup object");
        return -1;
    }
    const auto& s = pyHolderOf<PyShape>(self)->shape;
    // The component is found through the shape's current group, so this call has to come before
    // the assignment; afterwards the old component could no longer be reached from the shape.
    edited(s);  // the component it leaves
    s->group = group->shapeGroup;
    edited(s);  // and the one it joins
    return 0;
}

// The result holds the shape itself and not a copy of its points. It follows later changes, and
// items assigned through it reach the shape, even after this wrapper is gone.
PyObject* getVertices(PyObject* self, void*) {
    return PyShapeVertices::create(pyHolderOf<PyShape>(self)->shape);
}

// (x, y, 0) or (x, y, z) from 2 or 3 numbers; TypeError otherwise.
bool vertexOf(const std::vector<double>& v, vector3<double>& out) {
    // The has_z flag plays no part here: (1, 2, 5) keeps its 5 while the flag is off, and (1, 2)
    // becomes (1, 2, 0) while it is on.
    if (v.size() != 2 && v.size() != 3) {
        PyErr_SetString(PyExc_TypeError, "expected 2 or 3 component vector");
        return false;
    }
    out = {v[0], v[1], v.size() == 3 ? v[2] : 0.0};
    return true;
}

// Works in two stages, so that the shape changes completely or not at all. For [[1, 2], [3, 4, 5]]
// the points are (1, 2, 0) and (3, 4, 5); for [[1, 2], [3]] the second entry raises and the old
// vertices remain.
int setVertices(PyObject* self, PyObject* value, void*) {
    std::vector<std::vector<double>> lists;
    if (value == nullptr || !pyToDoubleVectorList(value, lists)) {
        // Drops whatever the converter reported, so that a wrong value and a deletion of the
        // attribute, which arrives as null, give the same message.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected list of vertex coordinates");
        return -1;
    }
    std::vector<vector3<double>> points(lists.size());
    for (size_t i = 0; i < lists.size(); ++i) {
        if (!vertexOf(lists[i], points[i])) {
            return -1;
        }
    }
    const auto& s = pyHolderOf<PyShape>(self)->shape;
    s->setVertices(points);
    edited(s);
    return 0;
}

PyObject* repr(PyObject* self) {
    return PyUnicode_FromFormat("<Shape '%s'>", shape(self).label.c_str());
}

// Shapes that compare equal are one object and so have one id, which keeps hash and equality
// consistent. Shapes of different components may share an id; they merely collide and are told
// apart by compare.
Py_hash_t hash(PyObject* self) {
    const Py_hash_t h = shape(self).id;
    return h == -1 ? -2 : h;  // -1 reports an error
}

// Equality means the same document shape, whichever wrappers refer to it. For any other kind of
// object the answer is left to Python, which makes "==" false instead of raising.
PyObject* compare(PyObject* a, PyObject* b, int op) {
    const PyShape* x = PyShape::cast(a);
    const PyShape* y = PyShape::cast(b);
    if (x == nullptr || y == nullptr) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    return pyCompareAddresses(x->shape.get(), y->shape.get(), op);
}

// A null setter makes an attribute read-only, as for key. The table must have static storage,
// since the finished type goes on using its entries, and the row of nulls marks its end.
PyGetSetDef getset[] = {
    {"key", getKey, nullptr, "Shape identifier.\n\n:type: int", nullptr},
    {"label", getLabel, setLabel, "Shape label.\n\n:type: string", nullptr},
    {"selected", getSelected, setSelected, "Selects/deselects the shape.\n\n:type: bool", nullptr},
    {"type", getType, setType, "Shape type.\n\n:type: :class:`Shape.Type`", nullptr},
    {"boundary", getBoundary, setBoundary,
     "Shape boundary type.\n\n:type: :class:`Shape.BoundaryType`", nullptr},
    {"group", getGroup, setGroup, "Shape group.\n\n:type: :class:`ShapeGroup`", nullptr},
    {"vertices", getVertices, setVertices,
     "List of shape vertices.\n\n:type: :class:`ShapeVertices`", nullptr},
    {"has_z", getHasZ, setHasZ, "Z enable flag.\n\n:type: bool", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace internal::shape_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyShape& h) {
    return pyFollowAll(h.shape);
}

// The names repr, hash, compare and getset exist in several slot namespaces of this file; the
// using directive decides which set this type gets.
PyTypeObject* PyShape::type() {
    using namespace internal::shape_slots;
    // Built on the first call and kept, so later calls return the same type object, on which cast
    // relies to recognise wrappers.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyShape>)},
            {Py_tp_doc, const_cast<char*>("Shape data.")},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_hash, reinterpret_cast<void*>(&hash)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&compare)},
            {Py_tp_getset, getset},
            {0, nullptr},
        };
        PyTypeObject* built =
            internal::buildFixedType("Orbisculp.Shape", slots, true, pyLivingSlots<PyShape>());
        // The enumerations become attributes of the finished type, which is why this follows the
        // build; scripts reach them as Shape.Type and Shape.BoundaryType.
        internal::pyAttachEnum(built, pyShapeType, "Type");
        internal::pyAttachEnum(built, pyShapeBoundaryType, "BoundaryType");
        return built;
    }();
    return type;
}

// Expects a real shape: there is no null test here, and the getters dereference the pointer.
PyObject* PyShape::create(const std::shared_ptr<Shape>& shape) {
    return internal::pyCreateFilled<PyShape>(type(), [&](PyShape& h) { h.shape = shape; });
}

// The Python list is separate from the component's own, so appending to it or deleting from it
// adds or removes no shape; its elements do refer to the real shapes.
PyObject* PyShape::createList(const std::vector<std::shared_ptr<Shape>>& shapes) {
    return internal::pyListOf(shapes, [](const auto& s) { return create(s); });
}

PyShape* PyShape::cast(PyObject* object) {
    return pyCastTo<PyShape>(object, type());
}

// --- ShapeGroup ---

namespace internal::shape_group_slots {

ShapeGroup& group(PyObject* self) {
    return *pyHolderOf<PyShapeGroup>(self)->shapeGroup;
}

// Uses the group's owner directly, without the check for being listed that ownerOf makes for
// shapes. A group without an owner can be edited, but nothing is marked.
void edited(PyObject* self) {
    if (auto owner = group(self).owner()) {
        owner->setModified(true);
    }
}

PyObject* getKey(PyObject* self, void*) {
    return pyFromInt(group(self).id);
}

PyObject* getLabel(PyObject* self, void*) {
    return pyGuard([&] { return pyFromString(group(self).label()); });
}
// Conversion comes before the guarded part, so a bad value returns -1 with nothing changed; the 0
// from the lambda is the success code Python expects of a setter.
int setLabel(PyObject* self, PyObject* value, void*) {
    std::string text;
    if (!pyToText(value, text)) {
        return -1;
    }
    return pyGuardSetter([&] {
        group(self).setLabel(text);
        edited(self);
        return 0;
    });
}

PyObject* getEnabled(PyObject* self, void*) {
    return pyFromBool(group(self).enabled());
}
int setEnabled(PyObject* self, PyObject* value, void*) {
    bool flag = false;
    if (!pyToFlag(value, flag, "boolean value expected")) {
        return -1;
    }
    return pyGuardSetter([&] {
        group(self).setEnabled(flag);
        edited(self);
        return 0;
    });
}

PyObject* getSelected(PyObject* self, void*) {
    return pyFromBool(group(self).selected);
}
// The getter reads the field directly, while the change goes through the group's setSelected.
int setSelected(PyObject* self, PyObject* value, void*) {
    bool flag = false;
    if (!pyToFlag(value, flag, "boolean value expected")) {
        return -1;
    }
    group(self).setSelected(flag);
    edited(self);
    return 0;
}

PyObject* repr(PyObject* self) {
    return pyGuard(
        [&] { return PyUnicode_FromFormat("<ShapeGroup '%s'>", group(self).label().c_str()); });
}

// As for shapes, -1 is reserved for errors and is replaced by -2.
Py_hash_t hash(PyObject* self) {
    const Py_hash_t h = group(self).id;
    return h == -1 ? -2 : h;
}

// Compares the groups behind the wrappers, so shape.group == group holds even when the two are
// different Python objects.
PyObject* compare(PyObject* a, PyObject* b, int op) {
    const PyShapeGroup* x = PyShapeGroup::cast(a);
    const PyShapeGroup* y = PyShapeGroup::cast(b);
    if (x == nullptr || y == nullptr) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    return pyCompareAddresses(x->shapeGroup.get(), y->shapeGroup.get(), op);
}

PyGetSetDef getset[] = {
    {"key", getKey, nullptr, "Shape group identifier.\n\n:type: int", nullptr},
    {"label", getLabel, setLabel, "Shape group label.\n\n:type: string", nullptr},
    {"enabled", getEnabled, setEnabled, "Enable flag.\n\n:type: bool", nullptr},
    {"selected", getSelected, setSelected, "Current selection state.\n\n:type: bool", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace internal::shape_group_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyShapeGroup& h) {
    return pyFollowAll(h.shapeGroup);
}

PyTypeObject* PyShapeGroup::type() {
    using namespace internal::shape_group_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyShapeGroup>)},
            {Py_tp_doc, const_cast<char*>("ShapeGroup objects define groups of multiple shapes.")},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_hash, reinterpret_cast<void*>(&hash)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&compare)},
            {Py_tp_getset, getset},
            {0, nullptr},
        };
        return internal::buildFixedType("Orbisculp.ShapeGroup", slots, false,
                                        pyLivingSlots<PyShapeGroup>());
    }();
    return type;
}

PyObject* PyShapeGroup::create(const std::shared_ptr<ShapeGroup>& group) {
    return internal::pyCreateFilled<PyShapeGroup>(type(),
                                                  [&](PyShapeGroup& h) { h.shapeGroup = group; });
}

PyObject* PyShapeGroup::createList(const std::vector<std::shared_ptr<ShapeGroup>>& groups) {
    return internal::pyListOf(groups, [](const auto& g) { return create(g); });
}

PyShapeGroup* PyShapeGroup::cast(PyObject* object) {
    return pyCastTo<PyShapeGroup>(object, type());
}

// --- ShapeVertices ---

namespace internal::shape_vertices_slots {

// Returns the shared pointer and not the shape, because edited needs the pointer to compare it
// with the one the component lists.
const std::shared_ptr<Shape>& shape(PyObject* self) {
    return pyHolderOf<PyShapeVertices>(self)->shape;
}

// Python adds the length to a negative index before assigning an item: with 3 vertices, -1 arrives
// as 2 and is accepted, while -4 arrives as -1 and is refused here.
bool inRange(PyObject* self, Py_ssize_t i) {
    if (i < 0 || static_cast<size_t>(i) >= shape(self)->vertexList.size()) {
        // The kind of exception matters: this type defines no iterator, so a for loop asks for
        // items 0, 1, 2 and so on, and takes IndexError as the end.
        PyErr_SetString(PyExc_IndexError, "index out of range");
        return false;
    }
    return true;
}

Py_ssize_t length(PyObject* self) {
    return static_cast<Py_ssize_t>(shape(self)->vertexList.size());
}

// The vector is made from the numbers, so changing it does not move the vertex; a script has to
// assign the item back. Its length follows has_z at the time of reading.
PyObject* item(PyObject* self, Py_ssize_t i) {
    if (!inRange(self, i)) {
        return nullptr;
    }
    const Shape& s = *shape(self);
    const auto& v = s.vertexList[static_cast<size_t>(i)];
    return s.has_z ? pyFromVector3(v.x, v.y, v.z) : PyVector::fromVector2(v.x, v.y);
}

// Handles both v[i] = x and del v[i]. Either way a copy of the whole list is changed and passed to
// setVertices, so replacing many vertices is cheaper through the vertices attribute, which does it
// once.
int assignItem(PyObject* self, Py_ssize_t i, PyObject* value) {
    if (!inRange(self, i)) {
        return -1;
    }
    const auto& s = shape(self);
    // Python signals deletion with a null value. Deleting item 1 of three leaves the former items
    // 0 and 2, now numbered 0 and 1.
    if (value == nullptr) {
        auto list = s->vertexList;
        list.erase(list.begin() + i);
        s->setVertices(list);
        shape_slots::edited(s);
        return 0;
    }
    std::vector<double> numbers;
    // As the vertices attribute checks its lists (finite_values.h).
    if (!pyToDoubleVector(value, numbers) ||
        !pyRequireFinite("vertex", numbers.data(), numbers.size())) {
        return -1;
    }
    // The new point replaces all three coordinates. Assigning [3, 4] over (1, 2, 5) stores (3, 4,
    // 0), so the old height is not kept.
    vector3<double> point;
    if (!shape_slots::vertexOf(numbers, point)) {
        return -1;
    }
    auto list = s->vertexList;
    list[static_cast<size_t>(i)] = point;
    s->setVertices(list);
    shape_slots::edited(s);
    return 0;
}

}  // namespace internal::shape_vertices_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyShapeVertices& h) {
    return pyFollowAll(h.shape);
}

// Reading by subscript goes through the mapping slot, which Python tries before the sequence one.
// There is no mapping slot for assignment, so single items can be assigned or deleted but slices
// cannot.
PyTypeObject* PyShapeVertices::type() {
    using namespace internal::shape_vertices_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyShapeVertices>)},
            {Py_tp_doc, const_cast<char*>("Collection of shape vertices")},
            {Py_sq_length, reinterpret_cast<void*>(&length)},
            {Py_sq_item, reinterpret_cast<void*>(&item)},
            {Py_mp_subscript, reinterpret_cast<void*>(&pySequenceSubscript)},
            {Py_sq_ass_item, reinterpret_cast<void*>(&assignItem)},
            {0, nullptr},
        };
        return internal::buildFixedType("Orbisculp.ShapeVertices", slots, false,
                                        pyLivingSlots<PyShapeVertices>());
    }();
    return type;
}

PyObject* PyShapeVertices::create(const std::shared_ptr<Shape>& shape) {
    return internal::pyCreateFilled<PyShapeVertices>(type(),
                                                     [&](PyShapeVertices& h) { h.shape = shape; });
}

PyShapeVertices* PyShapeVertices::cast(PyObject* object) {
    return pyCastTo<PyShapeVertices>(object, type());
}

// --- Shapes ---

namespace internal::shapes_slots {

const std::shared_ptr<Shapes>& shapes(PyObject* self) {
    return pyHolderOf<PyShapes>(self)->shapes;
}

// Builds a list of the shapes present at this moment; shapes added later do not appear in it.
PyObject* getShapes(PyObject* self, void*) {
    return pyGuard([&] { return PyShape::createList(shapes(self)->shapes()); });
}
PyObject* getGroups(PyObject* self, void*) {
    return pyGuard([&] { return PyShapeGroup::createList(shapes(self)->groups()); });
}
PyObject* getMeta(PyObject* self, void*) {
    return pyGuard([&] { return pyComponentMeta(shapes(self)); });
}

// A system that is not valid is shown to scripts as None.
PyObject* getCrs(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const CoordinateSystem crs = shapes(self)->crs();
        if (!crs.isValid()) {
            Py_RETURN_NONE;
        }
        return PyCoordinateSystem::create(crs);
    });
}
int setCrs(PyObject* self, PyObject* value, void*) {
    // A null pointer here can mean None or an object of the wrong type, so the test below looks at
    // the value again to tell them apart.
    const CoordinateSystem* crs = value == Py_None ? nullptr : PyCoordinateSystem::cast(value);
    if (value == nullptr || (value != Py_None && crs == nullptr)) {
        PyErr_SetString(PyExc_TypeError, "expected CoordinateSystem object");
        return -1;
    }
    return pyGuardSetter([&] {
        // None does not clear the system: it stores one made from "LOCAL".
        shapes(self)->setCrs(crs != nullptr ? *crs : CoordinateSystem("LOCAL"));
        shapes(self)->setModified(true);  // the system is saved with the shapes
        return 0;
    });
}

PyObject* items(PyObject* self, PyObject*) {
    return getShapes(self, nullptr);
}

// The new wrapper takes over the lifeline of the component's wrapper, so a script can drop the
// component and go on working with the shape.
PyObject* addShape(PyObject* self, PyObject*) {
    return pyGuard([&] { return pyPassLifeline(self, PyShape::create(shapes(self)->addShape())); });
}
PyObject* addGroup(PyObject* self, PyObject*) {
    return pyGuard(
        [&] { return pyPassLifeline(self, PyShapeGroup::create(shapes(self)->addGroup())); });
}

// Adds one item's key to the sets when it is a shape or group of this very component; false
// (exception set) otherwise.
bool collect(const Shapes& component, PyObject* item, std::set<int32_t>& shapeIds,
             std::set<int32_t>& groupIds, const char* typeMessage) {
    // Looks the item up by id and then compares pointers. If this component and another both have
    // a shape 4, the foreign one finds ours and is refused. A shape already removed from this
    // component fails in the same way.
    if (const PyShape* s = PyShape::cast(item)) {
        if (component.shape(s->shape->id) != s->shape) {
            // Keys repeat across components: a shape of another one must not remove ours.
            PyErr_SetString(PyExc_ValueError, "shape does not belong to these shapes");
            return false;
        }
        // Sets absorb repeats, so naming a shape twice in one list is no error and removes it
        // once.
        shapeIds.insert(s->shape->id);
        return true;
    }
    if (const PyShapeGroup* g = PyShapeGroup::cast(item)) {
        if (component.group(g->shapeGroup->id) != g->shapeGroup) {
            PyErr_SetString(PyExc_ValueError, "shape group does not belong to these shapes");
            return false;
        }
        groupIds.insert(g->shapeGroup->id);
        return true;
    }
    // The caller supplies the text, so the message can say whether a list element or the single
    // argument was wrong.
    PyErr_SetString(PyExc_ValueError, typeMessage);
    return false;
}

// Checks everything before removing anything: a list with a good shape followed by a number raises
// ValueError and the shape stays. An empty list removes nothing and returns None.
PyObject* remove(PyObject* self, PyObject* args, PyObject* keywords) {
    PyObject* items = nullptr;
    // Text is turned away first because a Python string is itself a sequence and would otherwise
    // be taken apart letter by letter. The parsed argument is a borrowed reference and is not
    // released here.
    if (!pyParseArguments(args, keywords, "O:remove", {"items"}, &items) ||
        !pyRefuseText(items, "items", "a Shape, a ShapeGroup or a list of them")) {
        return nullptr;
    }
    const std::shared_ptr<Shapes>& component = shapes(self);
    if (component == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "Null shapes");
        return nullptr;
    }
    std::set<int32_t> shapeIds;
    std::set<int32_t> groupIds;
    if (pyIsSequence(items)) {
        PyObject* sequence = pySequenceItems(items, "object is not a sequence");
        if (sequence == nullptr) {
            return nullptr;
        }
        bool ok = true;
        // Stops at the first bad element, so the exception that collect set is the one the script
        // sees.
        for (Py_ssize_t i = 0; ok && i < PySequence_Fast_GET_SIZE(sequence); ++i) {
            ok = collect(*component, PySequence_Fast_GET_ITEM(sequence, i), shapeIds, groupIds,
                         "sequence element is not a Shape or ShapeGroup object");
        }
        // Released before the result is tested, so success and failure both give the reference
        // back. The sets hold plain ids, so the items are not needed any more.
        Py_DECREF(sequence);
        if (!ok) {
            return nullptr;
        }
    } else if (!collect(*component, items, shapeIds, groupIds,
                        "item is not a Shape or ShapeGroup object")) {
        return nullptr;
    }
    // Shapes go first, then groups; by now each id has been matched to an object of this
    // component.
    return pyGuard([&] {
        if (!shapeIds.empty()) {
            component->removeShapes(shapeIds);
        }
        if (!groupIds.empty()) {
            component->removeGroups(groupIds, false);
        }
        Py_RETURN_NONE;
    });
}

Py_ssize_t length(PyObject* self) {
    return static_cast<Py_ssize_t>(shapes(self)->shapes().size());
}

// Takes the list anew on every call. Removing shapes during a loop over the component therefore
// shifts the positions still to come; looping over items() avoids this, as that list stays as it
// was.
PyObject* item(PyObject* self, Py_ssize_t i) {
    const auto list = shapes(self)->shapes();
    if (i < 0 || static_cast<size_t>(i) >= list.size()) {
        PyErr_SetString(PyExc_IndexError, "index out of range");
        return nullptr;
    }
    return pyPassLifeline(self, PyShape::create(list[static_cast<size_t>(i)]));
}

// Names the kinds that occur and skips zero counts: 2 points, no polylines and 1 polygon give
// <Shapes '2 points, 1 polygons'>, and an empty set gives <Shapes>.
PyObject* repr(PyObject* self) {
    return pyGuard([&] {
        const Shapes::Counts counts = shapes(self)->counts();
        // The order must match the index order of the counts, since one index is used for both.
        const char* names[] = {" points", " polylines", " polygons"};
        std::string parts;
        for (int t = 0; t < 3; ++t) {
            if (counts[t] != 0) {
                parts += (parts.empty() ? "" : ", ") + std::to_string(counts[t]) + names[t];
            }
        }
        const std::string text = parts.empty() ? "<Shapes>" : "<Shapes '" + parts + "'>";
        return pyFromString(text);
    });
}

// The method table has a single function type, so a function with keywords needs a cast; going
// through void (*)() keeps compilers from warning about it. The table entry must carry
// METH_KEYWORDS, or Python would call the function with too few arguments.
PyCFunction withKeywords(PyCFunctionWithKeywords f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyGetSetDef getset[] = {
    {"shapes", getShapes, nullptr, "List of shapes.\n\n:type: list of :class:`Shape`", nullptr},
    {"groups", getGroups, nullptr, "List of shape groups.\n\n:type: list of :class:`ShapeGroup`",
     nullptr},
    {"crs", getCrs, setCrs, "Shapes coordinate system.\n\n:type: :class:`CoordinateSystem`",
     nullptr},
    {"meta", getMeta, nullptr, "Shapes meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    {"addShape", addShape, METH_NOARGS,
     "addShape()\n\nAdd new shape to the set.\n\n"
     ":rtype: :class:`Shape`"},
    {"addGroup", addGroup, METH_NOARGS,
     "addGroup()\n\nAdd new shape group to the set.\n\n"
     ":rtype: :class:`ShapeGroup`"},
    {"remove", withKeywords(remove), METH_VARARGS | METH_KEYWORDS,
     "remove(items)\n\nRemove shapes or shape groups from the set.\n\n:arg items: A Shape, a "
     "ShapeGroup or a list of them."},
    {"items", items, METH_NOARGS,
     "items()\n\nReturns list of shapes in the group.\n\n:rtype: list of Shape"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace internal::shapes_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyShapes& h) {
    return pyFollowAll(h.shapes);
}

// Unlike the slot tables of the other three types here, this one has a constructor, so scripts can
// create a Shapes object of their own.
PyTypeObject* PyShapes::type() {
    using namespace internal::shapes_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyShapes>)},
            {Py_tp_doc, const_cast<char*>("A set of shapes for a chunk frame.")},
            {Py_tp_new, reinterpret_cast<void*>(
                            &internal::pyNewComponent<PyShapes, Shapes, &PyShapes::shapes>)},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_sq_length, reinterpret_cast<void*>(&length)},
            {Py_sq_item, reinterpret_cast<void*>(&item)},
            {Py_mp_subscript, reinterpret_cast<void*>(&pySequenceSubscript)},
            {Py_tp_getset, getset},
            {Py_tp_methods, methods},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.Shapes", slots, true, pyLivingSlots<PyShapes>());
    }();
    return type;
}

// A missing component becomes None, so callers may pass null, which the other create functions
// here do not check for.
PyObject* PyShapes::create(const std::shared_ptr<Shapes>& shapes) {
    if (shapes == nullptr) {
        Py_RETURN_NONE;
    }
    return internal::pyCreateFilled<PyShapes>(type(), [&](PyShapes& h) {
        h.shapes = shapes;
        // The lifeline is obtained from the component itself at this point; addShape, addGroup and
        // item then hand it on to the wrappers they return.
        h.lifeline = internal::pyComponentLifeline(shapes);
    });
}

PyShapes* PyShapes::cast(PyObject* object) {
    return pyCastTo<PyShapes>(object, type());
}

}  // namespace orb
