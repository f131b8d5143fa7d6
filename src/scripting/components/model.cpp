// Orbisculp.Model.

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "document/components/image_codecs.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "formats/mesh/mesh_reader.h"
#include "formats/mesh/mesh_writer.h"
#include "foundation/exceptions.h"
#include "foundation/output_file.h"
#include "foundation/progress.h"
#include "mesh/generation/mesh_hole_closing.h"
#include "mesh/generation/mesh_topology_repair.h"
#include "mesh/kernels/mesh_metrics.h"
#include "mesh/kernels/model_render.h"
#include "scripting/components/calibration_wrapper.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/image_wrapper.h"
#include "scripting/components/internal/wrapper_support.h"
#include "scripting/components/mesh_wrappers.h"
#include "scripting/module/arguments.h"
#include "scripting/module/converters.h"
#include "scripting/module/file_problems.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/matrix.h"

namespace orb {

namespace internal::model_slots {

// 3 face edges per face must be countable in the signed 32-bit numbers of the edge sort.
constexpr uint64_t kMaxComponentEdges = uint64_t(1) << 31;

// Returns a reference to the pointer inside the Python object, without taking a share. It is valid
// as long as the caller keeps `self` alive.
const std::shared_ptr<MeshModel>& model(PyObject* self) {
    return pyHolderOf<PyModel>(self)->model;
}

PyObject* getFaces(PyObject* self, void*) {
    // Creating a collection may load the mesh and can throw. pyGuard surrounds the call because a
    // C++ exception must not travel into the interpreter's C code.
    return pyGuard([&] { return PyMeshFaces::create(model(self)); });
}
PyObject* getVertices(PyObject* self, void*) {
    return pyGuard([&] { return PyMeshVertices::create(model(self)); });
}
PyObject* getTexVertices(PyObject* self, void*) {
    return pyGuard([&] { return PyMeshTexVertices::create(model(self)); });
}
PyObject* getMeta(PyObject* self, void*) {
    return pyGuard([&] {
        // The lambda captures nothing and gets the model back as a plain pointer, so the cast has
        // to name the very type handed to pyOwnerMeta.
        return pyOwnerMeta(model(self), [](void* owner) {
            static_cast<MeshModel*>(owner)->setModified(true, 0);  // a save writes it again
        });
    });
}

PyObject* modelCopy(PyObject* self, PyObject*) {
    // A null copy would come out as None, since PyModel::create maps null to None.
    return pyGuard([&] { return PyModel::create(model(self)->copy()); });
}

PyObject* modelTexture(PyObject* self, PyObject* args) {
    int page = 0;
    if (!pyParseArguments(args, nullptr, "|i", {"page"}, &page)) {
        return nullptr;
    }
    return pyGuard([&]() -> PyObject* {
        // A negative page is answered here, before the cast could turn it into a huge unsigned id.
        // Reading such a page gives None, while setTexture raises ValueError for it.
        const auto texture =
            page >= 0 ? model(self)->textureById(static_cast<uint64_t>(page)) : nullptr;
        // A page that does not exist and a page without image data look the same to a script: both
        // are None.
        if (texture == nullptr || texture->imageData.empty()) {
            Py_RETURN_NONE;
        }
        const ChannelLayout rgba(ChannelLayout::kRGBA);
        Image image;
        // A float texture is decoded as it is, so its values are kept; every other type takes the
        // display decoder. Both paths deliver RGBA.
        if (imageInfoOfData(texture->imageData).dataType == ImageDataType::F32) {
            image = Image(decodeImageTyped(texture->imageData, rgba));
        } else {
            image = Image(decodeImageForDisplay(texture->imageData, rgba, 1.0));
        }
        if (image.empty()) {
            Py_RETURN_NONE;
        }
        return PyImage::create(image);
    });
}

PyObject* modelSetTexture(PyObject* self, PyObject* args) {
    PyObject* object = nullptr;
    int page = 0;
    if (!pyParseArguments(args, nullptr, "O|i", {"image", "page"}, &object, &page)) {
        return nullptr;
    }
    // The cast is tried only on something other than None. Past the next check, a null `image`
    // therefore means that the script passed None, not that the type was wrong.
    const PyImage* image = object == Py_None ? nullptr : PyImage::cast(object);
    if (object != Py_None && image == nullptr) {
        PyErr_SetString(PyExc_TypeError, "setTexture(): expected argument of class Image");
        return nullptr;
    }
    if (page < 0) {
        PyErr_SetString(PyExc_ValueError, "texture page must not be negative");
        return nullptr;
    }
    return pyGuard([&] {
        // With None the page number plays no further part: clearing is not limited to the page
        // that was named.
        if (image == nullptr) {
            model(self)->clearTextures();
            return pyFromBool(true);
        }
        const ImageDataType type = image->image.dataType;
        // Other pixel types are refused with False, not with an exception, so a script has to look
        // at the result.
        if (type != ImageDataType::U8 && type != ImageDataType::F32) {
            return pyFromBool(false);
        }
        std::string bytes;
        // Encoding goes into a local buffer before the model is touched, so an image that cannot
        // be encoded leaves the present texture in place.
        if (!encodeImage(bytes, image->image)) {
            return pyFromBool(false);
        }
        model(self)->setTexture(static_cast<uint64_t>(page), Texture::fromData(bytes));
        model(self)->setModified(true, 2);
        return pyFromBool(true);
    });
}

PyObject* modelLoadTexture(PyObject* self, PyObject* args) {
    const char* path = nullptr;
    // Python's own message is replaced by one that names the method. `path` points into the string
    // held by `args`, which stays alive for the whole call, so no copy is needed.
    if (!PyArg_ParseTuple(args, "s", &path)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "Model.importTexture(): expected path string");
        return nullptr;
    }
    return pyGuard([&] {
        std::string reason;
        // `reason` is filled by the loader if it has something to say; otherwise the general text
        // is reported. Either way the script gets False, not an exception.
        const bool loaded = loadTextures(model(self).get(), path, &reason);
        if (!loaded) {
            pyReportFileFailure("load texture", path,
                                reason.empty() ? std::string("the texture did not load") : reason);
        }
        return pyFromBool(loaded);
    });
}

PyObject* modelSaveTexture(PyObject* self, PyObject* args) {
    const char* path = nullptr;
    if (!PyArg_ParseTuple(args, "s", &path)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "Model.exportTexture(): expected path string");
        return nullptr;
    }
    // Having nothing to save raises, unlike a file that cannot be written, which is reported and
    // returned as False.
    if (!model(self)->hasTexture()) {
        PyErr_SetString(PyExc_RuntimeError, "Model.exportTexture(): model has no texture");
        return nullptr;
    }
    return pyGuard([&] {
        clearOutputFailure();  // what failed before is no failure of this call
        const bool saved = saveTextures(model(self).get(), path);
        if (!saved) {
            // A write the system refused (a full disk) says so; else the texture could not be
            // encoded in the format of the file name's extension.
            const std::string& written = lastOutputFailure();
            pyReportUnwritable("save texture", path,
                               written.empty()
                                   ? std::string("the texture could not be written in that format")
                                   : written);
        }
        return pyFromBool(saved);
    });
}

PyObject* modelCropSelection(PyObject* self, PyObject*) {
    return pyGuard([&] {
        model(self)->cropSelection();
        Py_RETURN_NONE;
    });
}

PyObject* modelRemoveSelection(PyObject* self, PyObject*) {
    return pyGuard([&] {
        model(self)->removeSelection(false);
        Py_RETURN_NONE;
    });
}

// The bool result of a method that runs a job; null with KeyboardInterrupt when aborted.
PyObject* jobResult(PyRunOutcome outcome) {
    if (outcome == PyRunOutcome::aborted) {
        return nullptr;
    }
    // Of the two outcomes left, `done` gives True and a job that failed gives False.
    return pyFromBool(outcome == PyRunOutcome::done);
}

PyObject* modelFixTopology(PyObject* self, PyObject*) {
    return pyGuard([&] {
        // The plain pointer is enough for the job because the Python object, held by the caller,
        // keeps the model alive until the method returns.
        MeshModel* m = model(self).get();
        return jobResult(pyRunJob([&] {
            CmdFixMesh command(m);
            // The analysis has to come first, as it supplies what apply() then removes; both work
            // on the state kept in the same command.
            command.analyze(ProgressCallback());
            const uint64_t removed = command.apply();
            // Written through sys.stdout, so a script that redirects it receives this line too.
            // The cast makes the argument match %llu whatever type uint64_t is.
            PySys_FormatStdout("total %llu faces removed\n",
                               static_cast<unsigned long long>(removed));
        }));
    });
}

PyObject* modelCloseHoles(PyObject* self, PyObject* args, PyObject* keywords) {
    // Parsing leaves the variable alone when the argument is omitted, so this initial value is the
    // default of the method.
    int level = 30;
    if (!pyParseArguments(args, keywords, "|i:closeHoles", {"level"}, &level)) {
        return nullptr;
    }
    return pyGuard([&] {
        const std::shared_ptr<MeshModel>& m = model(self);
        return jobResult(pyRunJob([&] {
            // Remembered so that a failure takes back only what this call recorded. If the depth
            // was 4 and the repair pushed two records, the loop below undoes at 6 and at 5 and
            // stops at 4, leaving earlier edits alone. An undo() that returns false ends it as
            // well.
            const size_t depth = m->undoDepth();
            try {
                (void)closeHoles(m.get(), level);
            } catch (...) {
                // A failure after the repair takes it back, so the model keeps its faces.
                while (m->undoDepth() > depth && m->undo()) {
                }
                // Thrown on so that pyRunJob still learns of the failure; swallowing it would make
                // the method return True.
                throw;
            }
        }));
    });
}

// Selects the faces of the connected components (faces joined by a shared edge) with fewer than
// `size` faces, replacing the selection.
void selectSmallComponents(Mesh& mesh, int64_t size) {
    const size_t n = mesh.faces.size();
    std::vector<uint32_t> parent(n);
    // Each face starts as the root of a component of its own; shared edges then merge these trees.
    std::iota(parent.begin(), parent.end(), 0u);
    const auto root = [&](uint32_t f) {
        while (parent[f] != f) {
            // Shortens the path while walking it: each visited face is linked to its grandparent.
            // In the chain 5, 3, 1 face 5 is linked straight to 1, which keeps later lookups
            // short.
            parent[f] = parent[parent[f]];
            f = parent[f];
        }
        return f;
    };
    struct Edge {
        uint32_t a, b, face;
    };
    std::vector<Edge> edges;
    edges.reserve(3 * n);
    for (size_t f = 0; f < n; ++f) {
        const auto& v = mesh.faces[f].v;
        for (int c = 0; c < 3; ++c) {
            const uint32_t p = v[c];
            // The modulo closes the triangle: corner 2 pairs with corner 0.
            const uint32_t q = v[(c + 1) % 3];
            // The smaller vertex goes first, so direction does not matter. Neighbouring faces
            // usually run along their common edge in opposite ways, 4 to 7 and 7 to 4, and both
            // must give (4, 7) to be matched.
            edges.push_back({std::min(p, q), std::max(p, q), static_cast<uint32_t>(f)});
        }
    }
    // Sorting puts all entries of one edge next to each other, so one pass finds the faces that
    // share it. The order of faces within an edge is left open, as they all end up joined.
    std::sort(edges.begin(), edges.end(),
              [](const Edge& x, const Edge& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    // The loop has no step of its own: `i` jumps to the end of each run of equal edges. A border
    // edge is a run of one and joins nothing; an edge with three faces joins all three.
    for (size_t i = 0; i < edges.size();) {
        size_t j = i + 1;
        while (j < edges.size() && edges[j].a == edges[i].a && edges[j].b == edges[i].b) {
            const uint32_t r1 = root(edges[i].face);
            const uint32_t r2 = root(edges[j].face);
            if (r1 != r2) {
                // The larger root is hung under the smaller one, so the root of a component is its
                // lowest face index.
                parent[std::max(r1, r2)] = std::min(r1, r2);
            }
            ++j;
        }
        i = j;
    }
    // Only the entries of roots are counted up. For the faces (0,1,2), (2,1,3) and (4,5,6) the
    // edge (1,2) joins faces 0 and 1, the counts are 2, 0 and 1, and with a size of 2 just face 2
    // is selected.
    std::vector<uint64_t> count(n, 0);
    for (size_t f = 0; f < n; ++f) {
        ++count[root(static_cast<uint32_t>(f))];
    }
    for (size_t f = 0; f < n; ++f) {
        // Strictly fewer: a size of 10 selects components of 9 faces and spares those of 10. The
        // comparison is signed, so zero or a negative size selects nothing, where an unsigned one
        // would turn -1 into a huge threshold.
        const bool small = static_cast<int64_t>(count[root(static_cast<uint32_t>(f))]) < size;
        uint32_t& flags = mesh.faces[f].flags;
        // The bit is also cleared on the larger components. Otherwise faces the user had selected
        // before would be removed along with the small ones.
        flags = small ? (flags | Mesh::kSelected) : (flags & ~Mesh::kSelected);
    }
}

PyObject* modelRemoveComponents(PyObject* self, PyObject* args, PyObject* keywords) {
    long long size = 0;
    if (!pyParseArguments(args, keywords, "L:removeComponents", {"size"}, &size)) {
        return nullptr;
    }
    return pyGuard([&] {
        const std::shared_ptr<MeshModel>& m = model(self);
        const std::shared_ptr<Mesh> mesh = m->mesh();
        // Nothing to remove counts as success, and the model is left untouched.
        if (mesh->faces.empty()) {
            return pyFromBool(true);
        }
        // Computed in 64 bits so that the product itself cannot wrap. The limit lets through up to
        // 715,827,882 faces; beyond that the method returns False before it has changed the
        // selection.
        if (3 * static_cast<uint64_t>(mesh->faces.size()) > kMaxComponentEdges) {
            return pyFromBool(false);
        }
        // The order matters: the selection is first written straight into the mesh flags,
        // removeSelection() then works on those flags, and updateSelection() follows once the
        // faces are gone. The selection the user had before is lost.
        selectSmallComponents(*mesh, size);
        m->removeSelection(false);
        m->updateSelection();
        return pyFromBool(true);
    });
}

PyObject* measure(PyObject* self, bool area) {
    return pyGuard([&]() -> PyObject* {
        const std::shared_ptr<MeshModel>& m = model(self);
        const auto chunk = m->chunk();
        // Without a complete transform there is no measurement at all, and the script gets None
        // instead of a number.
        if (!hasCompleteTransform(chunk.get())) {
            Py_RETURN_NONE;
        }
        MeshMetrics metrics;
        // The job fills `metrics` by reference, so the values may be read only after the outcome
        // has been checked.
        const PyRunOutcome outcome = pyRunJob([&] { measureAreaVolume(metrics, m); });
        if (outcome == PyRunOutcome::aborted) {
            return nullptr;
        }
        // A failed measurement gives None, not the False of jobResult, since False would pass for
        // 0 in arithmetic.
        if (outcome == PyRunOutcome::failed) {
            Py_RETURN_NONE;
        }
        // One job yields both figures and the flag picks one, so asking for area and then volume
        // runs the measurement twice.
        return pyFromDouble(area ? metrics.area : metrics.volume);
    });
}
PyObject* modelArea(PyObject* self, PyObject*) {
    return measure(self, true);
}
PyObject* modelVolume(PyObject* self, PyObject*) {
    return measure(self, false);
}

// The camera of a render: a 4x4 Matrix and a Calibration.
bool renderArguments(PyObject* args, Matrix4x4& pose, Calibration& calibration) {
    PyObject* transform = nullptr;
    PyObject* calib = nullptr;
    // Errors from these two steps are passed on as they are, and the text check runs only if two
    // arguments were given. The conversions below set their own messages instead.
    if (!PyArg_ParseTuple(args, "OO", &transform, &calib) ||
        !pyRefuseText(transform, "transform", "a Matrix")) {
        return false;
    }
    if (!pyToMatrix4x4(transform, pose)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected 4x4 Matrix");
        return false;
    }
    const Calibration* c = PyCalibration::cast(calib);
    if (c == nullptr) {
        PyErr_SetString(PyExc_TypeError, "expected Calibration object");
        return false;
    }
    // Copied into the caller's object, so the render does not depend on the script's calibration
    // object afterwards.
    calibration = *c;
    return true;
}

template <class T>
void setRoles(typed_image<T>& image, const char* roles) {
    for (int i = 0; roles[i] != 0; ++i) {
        // The place of a letter is its channel number: "RGB" sets R = 0, G = 1 and B = 2 and
        // leaves A as it was. Any letter other than R, G or B counts as alpha.
        int32_t* role = roles[i] == 'R'   ? &image.R
                        : roles[i] == 'G' ? &image.G
                        : roles[i] == 'B' ? &image.B
                                          : &image.A;
        *role = i;
    }
}

PyObject* modelRenderImage(PyObject* self, PyObject* args) {
    Matrix4x4 pose;
    Calibration c;
    if (!renderArguments(args, pose, c)) {
        return nullptr;
    }
    return pyGuard([&] {
        const std::shared_ptr<MeshModel>& m = model(self);
        const auto page0 = m->hasTexture() ? m->textureById(0) : nullptr;
        // Page 0 alone decides the pixel type of the result. A float first page gives a float
        // image; a model without a texture, or with another type on that page, gives 8-bit
        // channels.
        if (page0 != nullptr && imageInfoOfData(page0->imageData).dataType == ImageDataType::F32) {
            typed_image<float> image(c.width, c.height, 4);
            setRoles(image, "RGBA");
            renderModelImageFloat(m.get(), image, pose, c);
            return PyImage::create(Image(image));
        }
        typed_image<unsigned char> image(c.width, c.height, 4);
        // The calibration sets the size of the image, and the roles tell which of the four
        // channels holds which colour; they are set before the renderer gets the image.
        setRoles(image, "RGBA");
        renderModelImageByte(m.get(), image, pose, c);
        return PyImage::create(Image(image));
    });
}

PyObject* modelRenderDepth(PyObject* self, PyObject* args) {
    Matrix4x4 pose;
    Calibration c;
    if (!renderArguments(args, pose, c)) {
        return nullptr;
    }
    return pyGuard([&] {
        // A single float channel, so there are no colour roles to assign.
        typed_image<float> depth(c.width, c.height, 1);
        renderModelDepth(model(self).get(), depth, pose, c);
        return PyImage::create(Image(depth));
    });
}

PyObject* modelRenderMask(PyObject* self, PyObject* args) {
    Matrix4x4 pose;
    Calibration c;
    if (!renderArguments(args, pose, c)) {
        return nullptr;
    }
    return pyGuard([&] {
        // One byte for each pixel, in an image of the calibration's size.
        typed_image<unsigned char> mask(c.width, c.height, 1);
        renderModelMask(model(self).get(), mask, pose, c);
        return PyImage::create(Image(mask));
    });
}

PyObject* modelRenderNormalMap(PyObject* self, PyObject* args) {
    Matrix4x4 pose;
    Calibration c;
    if (!renderArguments(args, pose, c)) {
        return nullptr;
    }
    return pyGuard([&] {
        // The renderer needs a depth image to work with, but it is dropped on return; the script
        // receives just the three float channels of the normals.
        typed_image<float> depth(c.width, c.height, 1);
        typed_image<float> normals(c.width, c.height, 3);
        setRoles(normals, "RGB");
        renderModelNormalMap(model(self).get(), depth, normals, pose, c);
        return PyImage::create(Image(normals));
    });
}

PyObject* repr(PyObject* self) {
    return pyGuard([&] {
        // Asking for the mesh may load it, so printing a model can be slow the first time and can
        // fail, hence the guard. The local pointer keeps the mesh alive while both counts are
        // read.
        const auto mesh = model(self)->mesh();
        return PyUnicode_FromFormat("<Model '%zu faces, %zu vertices'>", mesh->faces.size(),
                                    mesh->vertices.size());
    });
}

// The null setters make these attributes read-only: assigning to one raises AttributeError, though
// the objects they return can be edited.
PyGetSetDef getset[] = {
    {"faces", getFaces, nullptr, "Collection of mesh faces.\n\n:type: :class:`MeshFaces`", nullptr},
    {"vertices", getVertices, nullptr,
     "Collection of mesh vertices.\n\n:type: :class:`MeshVertices`", nullptr},
    {"tex_vertices", getTexVertices, nullptr,
     "Collection of mesh texture vertices.\n\n:type: :class:`MeshTexVertices`", nullptr},
    {"meta", getMeta, nullptr, "Model meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyCFunction withKeywords(PyCFunctionWithKeywords f) {
    // The detour through a function type without arguments keeps compilers from warning about the
    // mismatched signatures. The pointer may be used only in entries flagged METH_KEYWORDS, for
    // which Python calls it with three arguments again.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// The flags of an entry must fit the signature of its function. Only closeHoles and
// removeComponents take keywords; texture and setTexture name their arguments for parsing but
// accept them by position alone.
PyMethodDef methods[] = {
    {"copy", modelCopy, METH_NOARGS, "copy()\n\nCreate a copy of the model.\n\n:rtype: Model"},
    {"texture", modelTexture, METH_VARARGS,
     "texture(page=0)\n\n"
     "Returns model texture.\n\n"
     ":arg page: Texture page.\n:type page: int\n:return: The page's image.\n:rtype: "
     ":class:`Image`"},
    {"setTexture", modelSetTexture, METH_VARARGS,
     "setTexture(image, page=0)\n\n"
     "Initializes model texture.\n\n"
     ":arg image: Texture image.\n:type image: :class:`Image`\n:arg page: Texture page.\n"
     ":type page: int"},
    {"loadTexture", modelLoadTexture, METH_VARARGS,
     "loadTexture(path)\n\n"
     "Loads model texture from the specified file. A file that cannot be read returns False "
     "and writes the file and the reason to sys.stderr.\n\n"
     ":arg path: Path to the image file.\n:type path: string\n:return: Success of operation.\n"
     ":rtype: bool"},
    {"saveTexture", modelSaveTexture, METH_VARARGS,
     "saveTexture(path)\n\n"
     "Saves model texture to the specified file. A file that cannot be written returns False "
     "and writes the file and the reason to sys.stderr.\n\n"
     ":arg path: Path to the image file.\n:type path: string\n:return: Success of operation.\n"
     ":rtype: bool"},
    {"cropSelection", modelCropSelection, METH_NOARGS,
     "cropSelection()\n\nCrop selected faces and free vertices from the mesh."},
    {"removeSelection", modelRemoveSelection, METH_NOARGS,
     "removeSelection()\n\nRemove selected faces and free vertices from the mesh."},
    {"fixTopology", modelFixTopology, METH_NOARGS,
     "fixTopology()\n\nRemove polygons causing topological problems.\n\n:rtype: bool"},
    {"closeHoles", withKeywords(modelCloseHoles), METH_VARARGS | METH_KEYWORDS,
     "closeHoles(level=30)\n\nFill holes in the model surface.\n\n:arg level: Hole size "
     "threshold in percents.\n:type level: int\n:rtype: bool"},
    {"removeComponents", withKeywords(modelRemoveComponents), METH_VARARGS | METH_KEYWORDS,
     "removeComponents(size)\n\nRemove small connected components.\n\n:arg size: Threshold on "
     "the polygon count of the components to be removed.\n:type size: int\n:rtype: bool"},
    {"area", modelArea, METH_NOARGS,
     "area()\n\nReturn area of the model surface.\n\n"
     ":rtype: float"},
    {"volume", modelVolume, METH_NOARGS,
     "volume()\n\nReturn volume of the closed model surface.\n\n:rtype: float"},
    {"renderImage", modelRenderImage, METH_VARARGS,
     "renderImage(transform, calibration)\n\n"
     "Render model image for specified viewpoint.\n\n"
     ":arg transform: Camera to world transform of the viewpoint.\n"
     ":type transform: :class:`Matrix`\n"
     ":arg calibration: Calibration of the virtual camera (its size is the image's).\n"
     ":type calibration: :class:`Calibration`\n:return: The rendered image.\n:rtype: "
     ":class:`Image`"},
    {"renderDepth", modelRenderDepth, METH_VARARGS,
     "renderDepth(transform, calibration)\n\n"
     "Render model depth image for specified viewpoint.\n\n"
     ":arg transform: Camera to world transform of the viewpoint.\n"
     ":type transform: :class:`Matrix`\n"
     ":arg calibration: Calibration of the virtual camera (its size is the image's).\n"
     ":type calibration: :class:`Calibration`\n:return: The depth image.\n:rtype: :class:`Image`"},
    {"renderMask", modelRenderMask, METH_VARARGS,
     "renderMask(transform, calibration)\n\n"
     "Render model mask image for specified viewpoint.\n\n"
     ":arg transform: Camera to world transform of the viewpoint.\n"
     ":type transform: :class:`Matrix`\n"
     ":arg calibration: Calibration of the virtual camera (its size is the image's).\n"
     ":type calibration: :class:`Calibration`\n:return: The mask image.\n:rtype: :class:`Image`"},
    {"renderNormalMap", modelRenderNormalMap, METH_VARARGS,
     "renderNormalMap(transform, calibration)\n\n"
     "Render image with model normals for specified viewpoint.\n\n"
     ":arg transform: Camera to world transform of the viewpoint.\n"
     ":type transform: :class:`Matrix`\n"
     ":arg calibration: Calibration of the virtual camera (its size is the image's).\n"
     ":type calibration: :class:`Calibration`\n:return: The normal map.\n:rtype: :class:`Image`"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace internal::model_slots

// Save As (lifeline.h).
bool pyFollowHolder(PyModel& h) {
    // The model is all this holder has to follow: it keeps no mesh of its own and asks the model
    // for it in each method.
    return pyFollowAll(h.model);
}

PyTypeObject* PyModel::type() {
    using namespace internal::model_slots;
    // The lambda runs once, on the first call, and every later call returns the same type. The
    // slot array can be a local since it is needed only during the build, unlike the attribute and
    // method tables it points to.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyModel>)},
            {Py_tp_doc, const_cast<char*>("Triangular mesh model instance")},
            {Py_tp_new, reinterpret_cast<void*>(
                            &internal::pyNewComponent<PyModel, MeshModel, &PyModel::model>)},
            {Py_tp_repr, reinterpret_cast<void*>(&repr)},
            {Py_tp_richcompare,
             reinterpret_cast<void*>(&internal::pyCompareComponents<PyModel, &PyModel::model>)},
            {Py_tp_getset, getset},
            {Py_tp_methods, methods},
            {0, nullptr},
        };
        return internal::buildOpenType("Orbisculp.Model", slots, true, pyLivingSlots<PyModel>());
    }();
    return type;
}

PyObject* PyModel::create(const std::shared_ptr<MeshModel>& model) {
    // Lets callers pass the result of a lookup or a copy straight on: null becomes None instead of
    // a wrapper whose methods would have no model to work on.
    if (model == nullptr) {
        Py_RETURN_NONE;
    }
    // Each call makes a new Python object, even for a model that is already wrapped. That is why
    // the comparison slot is given the `model` member to compare instead of relying on object
    // identity.
    return internal::pyCreateFilled<PyModel>(type(), [&](PyModel& h) {
        h.model = model;
        h.lifeline = internal::pyComponentLifeline(model);
    });
}

PyModel* PyModel::cast(PyObject* object) {
    return pyCastTo<PyModel>(object, type());
}

}  // namespace orb
