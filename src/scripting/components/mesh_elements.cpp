// The mesh collections and elements of Orbisculp.Model.

#include <cstring>
#include <string>
#include <vector>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/components/mesh_wrappers.h"
#include "scripting/module/converters.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/vector.h"

namespace orb {

// Save As (lifeline.h): the elements of a model follow the model and its mesh.
template <class Holder>
bool followMesh(Holder& h) {
    // The model comes first because the mesh is then asked of whatever model the holder refers to
    // afterwards. On failure the mesh is left as it was.
    if (!pyFollow(h.model)) {
        return false;
    }
    try {
        if (const auto model = h.model.lock()) {
            // A null mesh is not taken over: the slots below dereference `mesh` without a test, so
            // a holder must always keep the one it has.
            if (auto mesh = model->mesh()) {
                h.mesh = std::move(mesh);
            }
        }
    } catch (const std::exception&) {
        // a mesh that cannot be read: keeps the one it has
    }
    // Also reached when the model is gone. The holder then goes on with its own shared mesh, which
    // does not need the model.
    return true;
}

// One overload for each holder type; the template can serve both because it touches nothing but
// `model` and `mesh`, which the two have in common.
bool pyFollowHolder(PyMeshCollection& h) {
    return followMesh(h);
}
bool pyFollowHolder(PyMeshElement& h) {
    return followMesh(h);
}

namespace internal::mesh_element_slots {

// A mask, not a bit number: it stands for bit 1 of a face's flags, next to the selection bit.
constexpr uint32_t kHidden = 2;

PyMeshElement& element(PyObject* self) {
    return *pyHolderOf<PyMeshElement>(self);
}

// After a write: the mesh and its model count as modified, so the next save writes them.
void markModified(const PyMeshElement& e) {
    // The mesh is marked even when the model has already gone; the model is held weakly and is
    // marked only while it still exists.
    e.mesh->modified = true;
    if (auto model = e.model.lock()) {
        model->setModified(true, 0);
    }
}

// The element's index when it is below `count`; else IndexError `message`.
bool inRange(const PyMeshElement& e, size_t count, const char* message) {
    // The index is unsigned, so one comparison covers both ends. It is repeated at every access
    // because the mesh can shrink while a script holds the element.
    if (e.index >= count) {
        PyErr_SetString(PyExc_IndexError, message);
        return false;
    }
    return true;
}

// A sequence of exactly three integers; TypeError "invalid value type" otherwise, OverflowError
// for an integer beyond 64 bits.
bool threeIntegers(PyObject* value, long long (&out)[3]) {
    // A value that is no sequence leaves `items` null and so takes the same path as a sequence of
    // the wrong length. Both end in one message, after whatever error the conversion left has been
    // cleared.
    PyObject* items = pyIsSequence(value) ? pySequenceItems(value, "invalid value type") : nullptr;
    if (items == nullptr || PySequence_Fast_GET_SIZE(items) != 3) {
        Py_XDECREF(items);
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "invalid value type");
        return false;
    }
    for (Py_ssize_t i = 0; i < 3; ++i) {
        // The item is borrowed from `items`, so `items` must not be released before the item has
        // been read, and the item itself is never released here.
        PyObject* item = PySequence_Fast_GET_ITEM(items, i);
        // Floats fail this check rather than being truncated. Python's bool is a kind of int, so
        // True passes as 1.
        const bool integer = PyLong_Check(item);
        out[i] = integer ? PyLong_AsLongLong(item) : 0;
        if (!integer) {
            Py_DECREF(items);
            PyErr_SetString(PyExc_TypeError, "invalid value type");
            return false;
        }
        // -1 is both a legal value and the error mark of PyLong_AsLongLong; only a pending Python
        // error tells them apart. A real -1 goes through, and the callers refuse it by their own
        // range checks.
        if (out[i] == -1 && PyErr_Occurred()) {
            Py_DECREF(items);
            PyErr_Clear();
            PyErr_SetString(PyExc_OverflowError, "value out of range");
            return false;
        }
    }
    Py_DECREF(items);
    return true;
}

// Three indices each below `count`; IndexError `message` otherwise (the face is unchanged).
bool threeIndices(PyObject* value, size_t count, const char* message,
                  std::array<uint32_t, 3>& out) {
    long long v[3];
    if (!threeIntegers(value, v)) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        // The comparison is made in 64 bits, before the value is narrowed. An index of 4294967296
        // would turn into 0 in 32 bits and pass for the first element.
        if (v[i] < 0 || static_cast<unsigned long long>(v[i]) >= count) {
            PyErr_SetString(PyExc_IndexError, message);
            return false;
        }
        out[i] = static_cast<uint32_t>(v[i]);
    }
    return true;
}

PyObject* tupleOf(const std::array<uint32_t, 3>& v) {
    // The "k" format reads an unsigned long from the variable arguments, so the casts must match
    // it. Being unsigned, indices above 2147483647 do not come out negative.
    return Py_BuildValue("(kkk)", static_cast<unsigned long>(v[0]),
                         static_cast<unsigned long>(v[1]), static_cast<unsigned long>(v[2]));
}

// --- MeshFace ---

PyObject* faceFlag(PyObject* self, uint32_t bit) {
    const PyMeshElement& e = element(self);
    if (!inRange(e, e.mesh->faces.size(), "face index out of range")) {
        return nullptr;
    }
    return pyFromBool((e.mesh->faces[e.index].flags & bit) != 0);
}
int setFaceFlag(PyObject* self, PyObject* value, uint32_t bit) {
    // The holder is const but its mesh is not: constness stops at the shared pointer, so the
    // setters can write through this reference.
    const PyMeshElement& e = element(self);
    if (!inRange(e, e.mesh->faces.size(), "face index out of range")) {
        return -1;
    }
    bool flag = false;
    // Converted before the flags are touched, so a refused value changes nothing and marks nothing
    // as modified.
    if (!pyToFlag(value, flag, "boolean value expected")) {
        return -1;
    }
    uint32_t& flags = e.mesh->faces[e.index].flags;
    // Only the requested bit changes. With flags 3, selected and hidden, setting hidden to False
    // gives 3 & ~2 = 1 and the face stays selected.
    flags = flag ? (flags | bit) : (flags & ~bit);
    markModified(e);
    return 0;
}
PyObject* getHidden(PyObject* self, void*) {
    return faceFlag(self, kHidden);
}
int setHidden(PyObject* self, PyObject* value, void*) {
    return setFaceFlag(self, value, kHidden);
}
PyObject* getSelected(PyObject* self, void*) {
    return faceFlag(self, Mesh::kSelected);
}
int setSelected(PyObject* self, PyObject* value, void*) {
    return setFaceFlag(self, value, Mesh::kSelected);
}

PyObject* getFaceVertices(PyObject* self, void*) {
    const PyMeshElement& e = element(self);
    if (!inRange(e, e.mesh->faces.size(), "face index out of range")) {
        return nullptr;
    }
    return tupleOf(e.mesh->faces[e.index].v);
}
int setFaceVertices(PyObject* self, PyObject* value, void*) {
    const PyMeshElement& e = element(self);
    if (!inRange(e, e.mesh->faces.size(), "face index out of range")) {
        return -1;
    }
    // threeIndices can fail after filling part of its output, so it works on a local and the face
    // receives all three indices or none.
    std::array<uint32_t, 3> v{};
    if (!threeIndices(value, e.mesh->vertices.size(), "vertex index out of range", v)) {
        return -1;
    }
    e.mesh->faces[e.index].v = v;
    markModified(e);
    return 0;
}

bool hasTexFaces(const Mesh& mesh) {
    // texFaces runs parallel to faces. Demanding equal sizes lets the callers check an index
    // against the faces alone and then use it in both arrays; an empty mesh counts as having no
    // texture faces.
    return !mesh.faces.empty() && mesh.texFaces.size() == mesh.faces.size();
}

PyObject* getFaceTexVertices(PyObject* self, void*) {
    const PyMeshElement& e = element(self);
    if (!inRange(e, e.mesh->faces.size(), "face index out of range")) {
        return nullptr;
    }
    // Reading without texture faces answers None, whereas the setter below raises IndexError, as
    // there is no entry it could write to.
    if (!hasTexFaces(*e.mesh)) {
        Py_RETURN_NONE;
    }
    return tupleOf(e.mesh->texFaces[e.index].t);
}
int setFaceTexVertices(PyObject* self, PyObject* value, void*) {
    const PyMeshElement& e = element(self);
    if (!inRange(e, e.mesh->faces.size(), "face index out of range")) {
        return -1;
    }
    if (!hasTexFaces(*e.mesh)) {
        PyErr_SetString(PyExc_IndexError, "texture coordinates not available");
        return -1;
    }
    std::array<uint32_t, 3> t{};
    // Checked against texVertices, not vertices: the two arrays have their own sizes, and a
    // texture index means nothing in the other one.
    if (!threeIndices(value, e.mesh->texVertices.size(), "texture vertex index out of range", t)) {
        return -1;
    }
    e.mesh->texFaces[e.index].t = t;
    markModified(e);
    return 0;
}

// The type keeps pointers into this table, so it has to live as long as the type does and cannot
// be a local of the function that builds it. The all-null entry marks its end. The same holds for
// the other tables in these slots.
PyGetSetDef faceGetset[] = {
    {"hidden", getHidden, setHidden, "Face visibility flag.\n\n:type: bool", nullptr},
    {"selected", getSelected, setSelected, "Face selection flag.\n\n:type: bool", nullptr},
    {"vertices", getFaceVertices, setFaceVertices, "Vertex indices.\n\n:type: tuple of 3 int",
     nullptr},
    {"tex_vertices", getFaceTexVertices, setFaceTexVertices,
     "Texture vertex indices.\n\n:type: tuple of 3 int", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- MeshVertex ---

PyObject* getVertexCoord(PyObject* self, void*) {
    const PyMeshElement& e = element(self);
    if (!inRange(e, e.mesh->vertices.size(), "vertex index out of range")) {
        return nullptr;
    }
    // Positions are stored as floats, so a coordinate set to 0.1 reads back as about 0.1000000015.
    const auto& p = e.mesh->vertices[e.index].position;
    return pyFromVector3(p.x, p.y, p.z);
}
int setVertexCoord(PyObject* self, PyObject* value, void*) {
    const PyMeshElement& e = element(self);
    if (!inRange(e, e.mesh->vertices.size(), "vertex index out of range")) {
        return -1;
    }
    double v[3];
    // The range check runs only on a converted vector, and before the narrowing to float below:
    // 1e39 fits a double but lies above the largest float, about 3.4e38.
    if (!pyToVector3(value, v) || !pyRequireFloatRange("coord", v, 3)) {
        return -1;
    }
    e.mesh->vertices[e.index].position = {static_cast<float>(v[0]), static_cast<float>(v[1]),
                                          static_cast<float>(v[2])};
    markModified(e);
    return 0;
}

PyObject* getVertexColor(PyObject* self, void*) {
    const PyMeshElement& e = element(self);
    if (!inRange(e, e.mesh->vertices.size(), "vertex index out of range")) {
        return nullptr;
    }
    const auto& c = e.mesh->vertices[e.index].color;
    // The 8-bit channels are promoted to int when passed as variable arguments, which is what the
    // "i" format expects.
    return Py_BuildValue("(iii)", c[0], c[1], c[2]);
}
int setVertexColor(PyObject* self, PyObject* value, void*) {
    const PyMeshElement& e = element(self);
    if (!inRange(e, e.mesh->vertices.size(), "vertex index out of range")) {
        return -1;
    }
    long long c[3];
    if (!threeIntegers(value, c)) {
        return -1;
    }
    // All three channels are checked before the first is written, so (10, 20, 300) leaves the old
    // colour whole instead of changing red and green.
    for (long long v : c) {
        if (v < 0 || v > 255) {
            // A colour of 256 is a script's mistake; its low byte would be black.
            PyErr_SetString(PyExc_OverflowError, "value out of range");
            return -1;
        }
    }
    auto& color = e.mesh->vertices[e.index].color;
    for (int i = 0; i < 3; ++i) {
        color[i] = static_cast<uint8_t>(c[i]);
    }
    markModified(e);
    return 0;
}

PyGetSetDef vertexGetset[] = {
    {"coord", getVertexCoord, setVertexCoord, "Vertex coordinates.\n\n:type: :class:`Vector`",
     nullptr},
    {"color", getVertexColor, setVertexColor, "Vertex color.\n\n:type: tuple of 3 int", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- MeshTexVertex ---

PyObject* getTexCoord(PyObject* self, void*) {
    const PyMeshElement& e = element(self);
    // Texture vertices have an index range of their own, although the message is the one used for
    // mesh vertices.
    if (!inRange(e, e.mesh->texVertices.size(), "vertex index out of range")) {
        return nullptr;
    }
    const auto& t = e.mesh->texVertices[e.index];
    return PyVector::fromVector2(t.u, t.v);
}
int setTexCoord(PyObject* self, PyObject* value, void*) {
    const PyMeshElement& e = element(self);
    if (!inRange(e, e.mesh->texVertices.size(), "vertex index out of range")) {
        return -1;
    }
    double v[2];
    // The same order as for a vertex position: convert, check the float range, and only then
    // write, so a refused value leaves u and v alone.
    if (!pyToVector2(value, v) || !pyRequireFloatRange("coord", v, 2)) {
        return -1;
    }
    e.mesh->texVertices[e.index] = {static_cast<float>(v[0]), static_cast<float>(v[1])};
    markModified(e);
    return 0;
}

PyGetSetDef texVertexGetset[] = {
    {"coord", getTexCoord, setTexCoord, "Vertex coordinates.\n\n:type: :class:`Vector`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- Collections ---

PyMeshCollection& collection(PyObject* self) {
    return *pyHolderOf<PyMeshCollection>(self);
}

template <class Count>
PyObject* item(PyObject* self, Py_ssize_t i, PyTypeObject* type, Count&& count) {
    // `count` is a function of the mesh, not a number, so the limit is taken from the mesh the
    // collection holds at this moment.
    const PyMeshCollection& c = collection(self);
    // The IndexError also ends a Python for loop: the slots give no iterator, so Python asks for
    // items 0, 1, 2 and so on until this error comes. With three faces, the call for item 3 stops
    // the loop.
    if (i < 0 || static_cast<size_t>(i) >= count(*c.mesh)) {
        PyErr_SetString(PyExc_IndexError, "index out of range");
        return nullptr;
    }
    return pyCreateFilled<PyMeshElement>(type, [&](PyMeshElement& e) {
        // The element gets its own share of the mesh, so it stays usable after the collection is
        // gone. It stores the index, not a pointer to the entry, which a growing vector would
        // leave dangling.
        e.mesh = c.mesh;
        e.model = c.model;
        e.index = static_cast<uint64_t>(i);
        e.lifeline = c.lifeline;
    });
}

// These counting functions serve both the length slots and the bounds check of item(), so len()
// and the highest valid index cannot disagree.
size_t faceCount(const Mesh& m) {
    return m.faces.size();
}
size_t vertexCount(const Mesh& m) {
    return m.vertices.size();
}
size_t texVertexCount(const Mesh& m) {
    return m.texVertices.size();
}

Py_ssize_t facesLength(PyObject* self) {
    return static_cast<Py_ssize_t>(faceCount(*collection(self).mesh));
}
Py_ssize_t verticesLength(PyObject* self) {
    return static_cast<Py_ssize_t>(vertexCount(*collection(self).mesh));
}
Py_ssize_t texVerticesLength(PyObject* self) {
    return static_cast<Py_ssize_t>(texVertexCount(*collection(self).mesh));
}
PyObject* facesItem(PyObject* self, Py_ssize_t i) {
    return item(self, i, PyMeshFace::type(), faceCount);
}
PyObject* verticesItem(PyObject* self, Py_ssize_t i) {
    return item(self, i, PyMeshVertex::type(), vertexCount);
}
PyObject* texVerticesItem(PyObject* self, Py_ssize_t i) {
    return item(self, i, PyMeshTexVertex::type(), texVertexCount);
}

// A flat read-only memoryview of `count` elements of `format` ("f", "I" or "B") filled by
// `fill` (one allocation, whatever the count).
template <class T, class Fill>
PyObject* flatView(size_t count, const char* format, Fill&& fill) {
    // Dividing the limit avoids a multiplication that could wrap: for 4-byte elements a count
    // above PY_SSIZE_T_MAX / 4 ends in MemoryError before any size is computed.
    if (count > static_cast<size_t>(PY_SSIZE_T_MAX) / sizeof(T)) {
        return PyErr_NoMemory();
    }
    // With a null source the bytes are left uninitialised, so `fill` has to write exactly `count`
    // elements.
    PyObject* bytes =
        PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(count * sizeof(T)));
    if (bytes == nullptr) {
        return nullptr;
    }
    // Writing into a bytes object is allowed only while nobody else can see it, hence before the
    // view is made. The result is a snapshot: later edits of the mesh do not show in it.
    fill(reinterpret_cast<T*>(PyBytes_AS_STRING(bytes)));
    PyObject* view = PyMemoryView_FromObject(bytes);
    // The view holds its own reference to the bytes, so ours can go at once; if the view failed,
    // this frees the buffer. The plain view below is released in the same way after the cast.
    Py_DECREF(bytes);
    if (view == nullptr) {
        return nullptr;
    }
    PyObject* typed = PyObject_CallMethod(view, "cast", "s", format);
    Py_DECREF(view);
    return typed;
}

PyObject* vertexCoords(PyObject* self, PyObject*) {
    const Mesh& m = *collection(self).mesh;
    // The values lie without gaps, so vertex i starts at 3 * i: the y of vertex 2 is element 7.
    return flatView<float>(3 * m.vertices.size(), "f", [&](float* out) {
        for (const auto& v : m.vertices) {
            *out++ = v.position.x;
            *out++ = v.position.y;
            *out++ = v.position.z;
        }
    });
}
PyObject* vertexColors(PyObject* self, PyObject*) {
    const Mesh& m = *collection(self).mesh;
    return flatView<uint8_t>(3 * m.vertices.size(), "B", [&](uint8_t* out) {
        for (const auto& v : m.vertices) {
            // std::copy returns the position after the last element written, which carries the
            // output pointer on to the next vertex.
            out = std::copy(v.color.begin(), v.color.end(), out);
        }
    });
}
PyObject* faceVertices(PyObject* self, PyObject*) {
    const Mesh& m = *collection(self).mesh;
    // The element type and the format letter must agree in size, because the cast derives the
    // number of elements from the letter.
    return flatView<uint32_t>(3 * m.faces.size(), "I", [&](uint32_t* out) {
        for (const auto& f : m.faces) {
            out = std::copy(f.v.begin(), f.v.end(), out);
        }
    });
}
PyObject* faceFlags(PyObject* self, PyObject*) {
    const Mesh& m = *collection(self).mesh;
    // One value for each face here, so element i belongs directly to face i without the factor of
    // three.
    return flatView<uint32_t>(m.faces.size(), "I", [&](uint32_t* out) {
        for (const auto& f : m.faces) {
            *out++ = f.flags;
        }
    });
}
PyObject* faceTexVertices(PyObject* self, PyObject*) {
    const Mesh& m = *collection(self).mesh;
    // None, not an empty view, tells a script that there are no texture indices; a mesh without
    // faces answers None as well.
    if (!hasTexFaces(m)) {
        Py_RETURN_NONE;
    }
    return flatView<uint32_t>(3 * m.texFaces.size(), "I", [&](uint32_t* out) {
        for (const auto& t : m.texFaces) {
            out = std::copy(t.t.begin(), t.t.end(), out);
        }
    });
}
PyObject* texVertexCoords(PyObject* self, PyObject*) {
    const Mesh& m = *collection(self).mesh;
    return flatView<float>(2 * m.texVertices.size(), "f", [&](float* out) {
        for (const auto& t : m.texVertices) {
            *out++ = t.u;
            *out++ = t.v;
        }
    });
}

PyMethodDef facesMethods[] = {
    {"vertices", faceVertices, METH_NOARGS,
     "vertices()\n\nVertex indices of every face, three per face, as a flat memoryview of "
     "uint32."},
    {"flags", faceFlags, METH_NOARGS,
     "flags()\n\nFlags of every face (bit 0 selected, bit 1 hidden) as a memoryview of uint32."},
    {"tex_vertices", faceTexVertices, METH_NOARGS,
     "tex_vertices()\n\nTexture vertex indices of every face, three per face, as a flat "
     "memoryview of uint32; None without texture coordinates."},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef verticesMethods[] = {
    {"coords", vertexCoords, METH_NOARGS,
     "coords()\n\nCoordinates of every vertex, x, y, z each, as a flat memoryview of float32."},
    {"colors", vertexColors, METH_NOARGS,
     "colors()\n\nColors of every vertex, red, green, blue each, as a flat memoryview of "
     "bytes."},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef texVerticesMethods[] = {
    {"coords", texVertexCoords, METH_NOARGS,
     "coords()\n\nCoordinates of every texture vertex, u, v each, as a flat memoryview of "
     "float32."},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* createCollection(PyTypeObject* type, const std::shared_ptr<MeshModel>& model) {
    // The mesh is fetched before the Python object is created, so a failure to load throws while
    // there is no half-filled collection to clean up.
    std::shared_ptr<Mesh> mesh = model->mesh();  // loads on first use
    return pyCreateFilled<PyMeshCollection>(type, [&](PyMeshCollection& c) {
        // The local pointer is moved out, so this filling function can do its work only once.
        c.mesh = std::move(mesh);
        c.model = model;
        c.lifeline = pyComponentLifeline(model);
    });
}

PyTypeObject* collectionType(const char* name, const char* doc, lenfunc length, ssizeargfunc itemOf,
                             PyMethodDef* methods) {
    // Indexing with brackets goes to the subscript slot first, while iteration uses the sequence
    // item slot, so both are given.
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyMeshCollection>)},
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_sq_length, reinterpret_cast<void*>(length)},
        {Py_sq_item, reinterpret_cast<void*>(itemOf)},
        {Py_mp_subscript, reinterpret_cast<void*>(&pySequenceSubscript)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    return buildFixedType(name, slots, false, pyLivingSlots<PyMeshCollection>());
}

PyTypeObject* elementType(const char* name, const char* doc, PyGetSetDef* getset) {
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyMeshElement>)},
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    return buildFixedType(name, slots, false, pyLivingSlots<PyMeshElement>());
}

}  // namespace internal::mesh_element_slots

PyTypeObject* PyMeshFaces::type() {
    using namespace internal::mesh_element_slots;
    // Built on the first call and shared from then on, so every collection of this kind has the
    // same type object.
    static PyTypeObject* type = collectionType("Orbisculp.MeshFaces", "Collection of model faces",
                                               facesLength, facesItem, facesMethods);
    return type;
}
PyTypeObject* PyMeshVertices::type() {
    using namespace internal::mesh_element_slots;
    static PyTypeObject* type =
        collectionType("Orbisculp.MeshVertices", "Collection of model vertices", verticesLength,
                       verticesItem, verticesMethods);
    return type;
}
PyTypeObject* PyMeshTexVertices::type() {
    using namespace internal::mesh_element_slots;
    static PyTypeObject* type =
        collectionType("Orbisculp.MeshTexVertices", "Collection of model texture vertices",
                       texVerticesLength, texVerticesItem, texVerticesMethods);
    return type;
}
PyObject* PyMeshFaces::create(const std::shared_ptr<MeshModel>& model) {
    // The three collections share one holder and one creation function. The type passed here,
    // through its slots and methods, decides which array of the mesh a script sees.
    return internal::mesh_element_slots::createCollection(type(), model);
}
PyObject* PyMeshVertices::create(const std::shared_ptr<MeshModel>& model) {
    return internal::mesh_element_slots::createCollection(type(), model);
}
PyObject* PyMeshTexVertices::create(const std::shared_ptr<MeshModel>& model) {
    return internal::mesh_element_slots::createCollection(type(), model);
}
PyTypeObject* PyMeshFace::type() {
    using namespace internal::mesh_element_slots;
    // The element types too share one holder; the attribute table chosen here determines in which
    // array the stored index is looked up.
    static PyTypeObject* type =
        elementType("Orbisculp.MeshFace", "Triangular face of the model", faceGetset);
    return type;
}
PyTypeObject* PyMeshVertex::type() {
    using namespace internal::mesh_element_slots;
    static PyTypeObject* type =
        elementType("Orbisculp.MeshVertex", "Vertex of the model", vertexGetset);
    return type;
}
PyTypeObject* PyMeshTexVertex::type() {
    using namespace internal::mesh_element_slots;
    static PyTypeObject* type =
        elementType("Orbisculp.MeshTexVertex", "Texture vertex of the model", texVertexGetset);
    return type;
}

}  // namespace orb
