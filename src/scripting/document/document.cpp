#include "scripting/document/document.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "document/model/chunk.h"
#include "project/loading/workspace.h"
#include "scripting/document/chunk.h"
#include "scripting/document/internal/arguments.h"
#include "scripting/document/internal/save_as_succession.h"
#include "scripting/document/task_runs.h"
#include "scripting/module/converters.h"
#include "scripting/module/lifeline.h"
#include "scripting/module/py_handler.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/meta_data.h"
#include "tasks/document_tasks.h"
#include "tasks/editing_tasks.h"
#include "tasks/task.h"

namespace orb {

namespace {

std::shared_ptr<Workspace> hostDocument() {
    const std::shared_ptr<PyHandler> handler = pyHandler();
    return handler != nullptr ? handler->document() : nullptr;
}

void installInHost(const std::shared_ptr<Workspace>& document) {
    if (const std::shared_ptr<PyHandler> handler = pyHandler()) {
        handler->setDocument(document);
    }
}

// Every Document object's holder (with the interpreter lock held).
std::set<PyDocument*>& holders() {
    static auto* all = new std::set<PyDocument*>();
    return *all;
}

// Opened into, or saved under a new name: every Document object on the old document goes on with
// the new one.
void moveHolders(const std::shared_ptr<Workspace>& from, const std::shared_ptr<Workspace>& to) {
    for (PyDocument* holder : holders()) {
        if (holder->document == from) {
            holder->document = to;
        }
    }
}

// Closes a document that was replaced by the one opened into it: its chunks leave it as closed
// (lifeline.h). Whatever still holds the Workspace (a MetaData object of it) finds it empty.
void closeDocument(const std::shared_ptr<Workspace>& document) {
    document->setModified(false);  // closed by the script's own open: no warning to give
    (void)document->unload();      // always true
}

}  // namespace

namespace document_slots {

PyDocument& of(PyObject* self) {
    return *pyHolderOf<PyDocument>(self);
}

PyObject* documentNew(PyTypeObject* type, PyObject*, PyObject*) {
    return pyGuard([&] {
        auto* holder = new PyDocument;
        holder->document = std::make_shared<Workspace>();
        return pyCreateWith(type, holder);
    });
}

PyObject* documentRepr(PyObject* self) {
    return pyGuard([&] { return pyFromString("<Document '" + of(self).document->path() + "'>"); });
}

PyObject* documentCompare(PyObject* a, PyObject* b, int op) {
    const PyDocument* left = PyDocument::cast(a);
    const PyDocument* right = PyDocument::cast(b);
    if (left == nullptr || right == nullptr) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const auto x = reinterpret_cast<std::uintptr_t>(left->document.get());
    const auto y = reinterpret_cast<std::uintptr_t>(right->document.get());
    Py_RETURN_RICHCOMPARE(x, y, op);
}

// The key of a chunk as the task parameters carry it (chunk keys are signed; a detached chunk's
// -1 becomes a key no document has, which the tasks refuse).
unsigned keyOf(const std::shared_ptr<Chunk>& chunk) {
    return static_cast<unsigned>(chunk != nullptr ? chunk->key() : -1);
}

// --- Attributes ---

PyObject* getChunk(PyObject* self, void*) {
    return pyGuard([&]() -> PyObject* {
        const auto chunk = of(self).document->activeChunk();
        if (chunk == nullptr) {
            Py_RETURN_NONE;
        }
        return PyChunk::create(chunk);
    });
}

int setChunk(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        const PyChunk* holder = PyChunk::cast(value);
        if (holder == nullptr) {
            PyErr_SetString(PyExc_TypeError, "expected value of class Chunk");
            return -1;
        }
        if (!pyCheckAlive(value)) {
            return -1;
        }
        const auto& document = of(self).document;
        // Only the key counts: this document's chunk with that key, or none.
        const auto own =
            holder->chunk != nullptr ? document->chunkByKey(holder->chunk->key()) : nullptr;
        document->setActiveChunk(own);
        return 0;
    });
}

PyObject* getPath(PyObject* self, void*) {
    return pyGuard([&] { return pyFromString(of(self).document->path()); });
}

int setPath(PyObject* self, PyObject* value, void*) {
    return pyGuardSetter([&] {
        std::string text;
        if (value == nullptr || !PyUnicode_Check(value) || !pyToString(value, text)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "expected string value");
            return -1;
        }
        of(self).document->setPath(text);
        return 0;
    });
}

PyObject* getChunks(PyObject* self, void*) {
    return pyGuard([&] { return PyChunk::createList(of(self).document->chunks()); });
}

PyObject* getMeta(PyObject* self, void*) {
    return pyGuard([&] { return PyMetaData::fromDocument(of(self).document); });
}

// --- Methods ---

PyObject* addChunk(PyObject* self, PyObject*) {
    return pyGuard([&] { return PyChunk::create(of(self).document->addChunk()); });
}

bool belongsTo(const PyChunk& holder, const std::shared_ptr<Workspace>& document) {
    return holder.chunk != nullptr && holder.chunk->inDocument() &&
           document->chunkByKey(holder.chunk->key()) == holder.chunk;
}

PyObject* remove(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject* items = nullptr;
        if (!pyParseArguments(args, keywords, "O:remove", {"items"}, &items) ||
            !pyRefuseText(items, "items")) {
            return nullptr;
        }
        const auto& document = of(self).document;
        ChunkKeySet keys;
        if (pyIsSequence(items)) {
            PyObject* sequence = pySequenceItems(items, "object is not a sequence");
            if (sequence == nullptr) {
                return nullptr;
            }
            for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence); ++i) {
                const PyChunk* holder = PyChunk::cast(PySequence_Fast_GET_ITEM(sequence, i));
                if (holder == nullptr || !belongsTo(*holder, document)) {
                    Py_DECREF(sequence);
                    PyErr_SetString(PyExc_ValueError, "sequence element is not a Chunk object");
                    return nullptr;
                }
                keys.insert(holder->chunk->key());
            }
            Py_DECREF(sequence);
        } else {
            const PyChunk* holder = PyChunk::cast(items);
            if (holder == nullptr) {
                PyErr_SetString(PyExc_ValueError, "item is not a Chunk object");
                return nullptr;
            }
            if (belongsTo(*holder, document)) {
                keys.insert(holder->chunk->key());
            }
        }
        if (!keys.empty()) {
            document->removeChunks(keys);
        }
        Py_RETURN_TRUE;
    });
}

PyObject* clear(PyObject* self, PyObject*) {
    return pyGuard([&] {
        of(self).document->clear();
        Py_RETURN_TRUE;
    });
}

PyObject* append(PyObject* self, PyObject* args) {
    return pyGuard([&]() -> PyObject* {
        PyObject* other = nullptr;
        const PyDocument* source = nullptr;
        if (PyTuple_Size(args) == 1) {
            other = PyTuple_GetItem(args, 0);
            source = PyDocument::cast(other);
        }
        if (source == nullptr) {
            PyErr_SetString(PyExc_TypeError,
                            "Document.append(): expected Document object as an argument");
            return nullptr;
        }
        return pyFromBool(of(self).document->append(source->document, {}, ProgressCallback()));
    });
}

// Loads `path` into a new Workspace: the new document, or null when the run did not succeed
// (`result` then holds what the script gets).
std::shared_ptr<Workspace> loadProject(const std::string& path, PyObject*& result) {
    const auto task = std::dynamic_pointer_cast<TaskLoadProject>(pyMakeTask("LoadProject"));
    task->path = path;
    PyDocument fresh;
    fresh.document = std::make_shared<Workspace>();
    result = PyDocument::runTask(fresh, task);
    return result == Py_True ? fresh.document : nullptr;
}

PyObject* open(PyObject* self, PyObject* args) {
    return pyGuard([&]() -> PyObject* {
        const char* text = nullptr;
        if (!PyArg_ParseTuple(args, "s", &text)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "Document.open(): expected path string");
            return nullptr;
        }
        PyDocument& holder = of(self);
        const std::shared_ptr<Workspace> before = holder.document;
        PyObject* result = nullptr;
        const auto loaded = loadProject(text, result);
        if (loaded == nullptr) {
            return result;  // the object stays on its document
        }
        // The document opened replaces the one it was opened into, for every Document object on
        // it (not only this one) and for the host; the old one is closed, so that what the
        // script took from it says so rather than edit a document nobody sees.
        moveHolders(before, loaded);
        if (before == hostDocument()) {
            installInHost(loaded);
        }
        closeDocument(before);
        return result;
    });
}

PyObject* save(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        PyObject* chunks = nullptr;
        int compression = 6;
        int absolutePaths = 0;
        if (!internal::pyParseArguments(args, keywords, "|sOii",
                                        {"path", "chunks", "compression", "absolute_paths"}, &path,
                                        &chunks, &compression, &absolutePaths)) {
            return nullptr;
        }
        PyDocument& holder = of(self);
        const bool hostsThis = holder.document == hostDocument();
        const auto task = std::dynamic_pointer_cast<TaskSaveProject>(pyMakeTask("SaveProject"));
        task->path = path != nullptr ? std::string(path) : holder.document->path();
        std::replace(task->path.begin(), task->path.end(), '\\', '/');
        task->version.clear();
        task->compressionLevel = compression;
        task->absolutePaths = absolutePaths != 0;
        if (chunks != nullptr) {
            std::vector<std::shared_ptr<Chunk>> list;
            if (!internal::pyRefuseText(chunks, "chunks")) {
                return nullptr;
            }
            if (!pyToChunkList(chunks, list)) {
                PyErr_Clear();
                PyErr_SetString(PyExc_TypeError, "expected a list of chunks as an argument");
                return nullptr;
            }
            for (const auto& chunk : list) {
                task->chunkKeys.insert(chunk != nullptr ? chunk->key() : -1);
            }
        }
        PyObject* result = PyDocument::runTask(holder, task);
        if (result != Py_True || !task->chunkKeys.empty()) {
            return result;  // a partial save changes nothing in this object
        }
        if (task->path != holder.document->path()) {
            // Saved under another name: go on with the file just written, and so does every
            // object the script took from the document (lifeline.h), so that what it changes
            // reaches the document the next save writes.
            Py_DECREF(result);
            const auto loaded = loadProject(task->path, result);
            if (loaded == nullptr) {
                return result;
            }
            const std::shared_ptr<Workspace> saved = holder.document;
            try {
                PySuccession::install(internal::saveAsSuccession(saved, loaded));
            } catch (const std::exception& e) {
                // The file is written and the document read back; only the earlier objects
                // stay behind, as after an open.
                PySys_WriteStderr(
                    "Warning: objects taken before the save stay on the old "
                    "document: %.500s\n",
                    e.what());
            }
            moveHolders(saved, loaded);
        }
        if (hostsThis) {
            installInHost(holder.document);
        }
        return result;
    });
}

PyObject* alignChunks(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject* chunks = nullptr;
        PyObject* reference = nullptr;
        const char* method = "points";
        int fixScale = 0, accuracy = 1, preselection = 0, filterMask = 0, pointLimit = 40000;
        if (!internal::pyParseArguments(args, keywords, "|OOsiiiii",
                                        {"chunks", "reference", "method", "fix_scale", "accuracy",
                                         "preselection", "filter_mask", "point_limit"},
                                        {{"accuracy", pyAccuracy}}, &chunks, &reference, &method,
                                        &fixScale, &accuracy, &preselection, &filterMask,
                                        &pointLimit)) {
            return nullptr;
        }
        const auto task = std::dynamic_pointer_cast<TaskAlignChunks>(pyMakeTask("AlignChunks"));
        const std::string m = method;
        task->alignMethod = m == "points" ? 0 : m == "markers" ? 1 : m == "cameras" ? 2 : -1;
        if (task->alignMethod < 0) {
            PyErr_SetString(PyExc_TypeError,
                            "method should be in ['points', 'markers', 'cameras']");
            return nullptr;
        }
        task->fitScale = fixScale == 0;
        task->matchDownscale = accuracy;
        task->matchPointLimit = pointLimit;
        task->matchFilterMask = filterMask != 0;
        task->matchSelectPairs = preselection != 0;
        std::vector<std::shared_ptr<Chunk>> list;
        if (!internal::pyRefuseText(chunks, "chunks")) {
            return nullptr;
        }
        if (chunks == nullptr || !pyToChunkList(chunks, list)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "expected a list of chunks as an argument");
            return nullptr;
        }
        for (const auto& chunk : list) {
            task->chunks.insert(keyOf(chunk));
        }
        if (reference != nullptr) {
            const PyChunk* holder = PyChunk::cast(reference);
            if (holder == nullptr) {
                PyErr_SetString(PyExc_TypeError,
                                "reference chunk is specified but is not a Chunk object");
                return nullptr;
            }
            task->reference = keyOf(holder->chunk);
            task->chunks.insert(task->reference);
        }
        return PyDocument::runTask(of(self), task);
    });
}

PyObject* mergeChunks(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        PyObject* chunks = nullptr;
        int dense = 0, models = 0, markers = 0;
        if (!internal::pyParseArguments(
                args, keywords, "|Oiii",
                {"chunks", "merge_dense_clouds", "merge_models", "merge_markers"}, &chunks, &dense,
                &models, &markers)) {
            return nullptr;
        }
        const auto task = std::dynamic_pointer_cast<TaskMergeChunks>(pyMakeTask("MergeChunks"));
        task->mergeDenseClouds = dense != 0;
        task->mergeModels = models != 0;
        task->mergeMarkers = markers != 0;
        std::vector<std::shared_ptr<Chunk>> list;
        if (!internal::pyRefuseText(chunks, "chunks")) {
            return nullptr;
        }
        if (chunks == nullptr || !pyToChunkList(chunks, list)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_TypeError, "expected a list of chunks as an argument");
            return nullptr;
        }
        for (const auto& chunk : list) {
            task->chunks.insert(keyOf(chunk));
        }
        return PyDocument::runTask(of(self), task);
    });
}

template <class F>
PyCFunction function(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef methods[] = {
    {"addChunk", function(&addChunk), METH_NOARGS,
     "addChunk()\n\nAdd new chunk to the document.\n\n:return: Created chunk.\n:rtype: Chunk"},
    {"remove", function(&remove), METH_VARARGS | METH_KEYWORDS,
     "remove(items)\n\nRemove a set of items from the document.\n\n"
     ":arg items: A list of items to be removed.\n:type items: list of Chunk"},
    {"save", function(&save), METH_VARARGS | METH_KEYWORDS,
     "save(path=None, chunks=None, compression=6, absolute_paths=False)\n\n"
     "Save project.\n\n"
     ":arg path: Project filename (the document's own when not given).\n:type path: string\n"
     ":arg chunks: List of chunks to be saved (all when not given).\n"
     ":type chunks: list of :class:`Chunk`\n:arg compression: Project compression level, 0 to 9.\n"
     ":type compression: int\n:arg absolute_paths: Store absolute image paths.\n"
     ":type absolute_paths: bool\n:return: Success of the operation.\n:rtype: bool"},
    {"open", function(&open), METH_VARARGS,
     "open(path)\n\nLoad project.\n\n:arg path: Project filename.\n:type path: string\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"append", function(&append), METH_VARARGS,
     "append(document)\n\nAppend the chunks of another document.\n\n"
     ":arg document: Document to be appended.\n:type document: Document\n"
     ":return: Success of the operation.\n:rtype: bool"},
    {"clear", function(&clear), METH_NOARGS, "clear()\n\nClear the contents of the document."},
    {"alignChunks", function(&alignChunks), METH_VARARGS | METH_KEYWORDS,
     "alignChunks(chunks, reference=None, method='points', fix_scale=False,"
     " accuracy=HighAccuracy, preselection=False, filter_mask=False, point_limit=40000)\n\n"
     "Align specified set of chunks.\n\n"
     ":arg chunks: List of chunks to be aligned (needed).\n:type chunks: list of :class:`Chunk`\n"
     ":arg reference: Chunk the others are aligned to.\n:type reference: :class:`Chunk`\n"
     ":arg method: Alignment method: 'points', 'markers' or 'cameras'.\n:type method: string\n"
     ":arg fix_scale: Keep the chunks' scales.\n:type fix_scale: bool\n"
     ":arg accuracy: Matching accuracy (points method), or its code.\n"
     ":type accuracy: :class:`Accuracy`\n"
     ":arg preselection: Preselect the pairs of photos to match (points method).\n"
     ":type preselection: bool\n"
     ":arg filter_mask: Leave out key points in masked areas (points method).\n"
     ":type filter_mask: bool\n:arg point_limit: Most key points per photo (points method).\n"
     ":type point_limit: int\n:return: Success of the operation.\n:rtype: bool"},
    {"mergeChunks", function(&mergeChunks), METH_VARARGS | METH_KEYWORDS,
     "mergeChunks(chunks, merge_dense_clouds=False, merge_models=False, merge_markers=False)\n"
     "\n"
     "Merge specified set of chunks.\n\n"
     ":arg chunks: List of chunks to be merged into a new chunk (needed).\n"
     ":type chunks: list of :class:`Chunk`\n:arg merge_dense_clouds: Merge their dense clouds.\n"
     ":type merge_dense_clouds: bool\n:arg merge_models: Merge their models.\n"
     ":type merge_models: bool\n:arg merge_markers: Merge markers of the same label.\n"
     ":type merge_markers: bool\n:return: Success of the operation.\n:rtype: bool"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef attributes[] = {
    {"chunk", &getChunk, &setChunk, "Active Chunk.\n\n:type: Chunk", nullptr},
    {"path", &getPath, &setPath, "Path to the document file.\n\n:type: string", nullptr},
    {"chunks", &getChunks, nullptr, "List of Chunks in the document.\n\n:type: list of Chunk",
     nullptr},
    {"meta", &getMeta, nullptr, "Document meta data.\n\n:type: MetaData", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace document_slots

PyTypeObject* PyDocument::type() {
    using namespace document_slots;
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(&pyDeallocate<PyDocument>)},
            {Py_tp_doc, const_cast<char*>("Orbisculp project.\n\nContains the list of chunks "
                                          "available in the project.")},
            {Py_tp_new, reinterpret_cast<void*>(&documentNew)},
            {Py_tp_repr, reinterpret_cast<void*>(&documentRepr)},
            {Py_tp_richcompare, reinterpret_cast<void*>(&documentCompare)},
            {Py_tp_methods, methods},
            {Py_tp_getset, attributes},
            {0, nullptr},
        };
        PyType_Spec spec{"Orbisculp.Document", sizeof(PyWrapperObject), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
        return pyBuildType(spec);
    }();
    return type;
}

PyDocument::PyDocument() {
    holders().insert(this);
}

PyDocument::~PyDocument() {
    holders().erase(this);
}

PyDocument* PyDocument::cast(PyObject* object) {
    return pyCastTo<PyDocument>(object, type());
}

PyObject* PyDocument::create(const std::shared_ptr<Workspace>& document) {
    PyTypeObject* t = type();
    if (t == nullptr) {
        return nullptr;
    }
    auto* holder = new PyDocument;
    holder->document = document;
    return pyCreateWith(t, holder);
}

PyObject* PyDocument::runTask(const PyDocument& holder, const std::shared_ptr<AbstractTask>& task) {
    AbstractTask* plain = task.get();
    const std::shared_ptr<Workspace> document = holder.document;
    return pyRunJob(
        [plain, document](const ProgressCallback& progress) {
            plain->applyToDocument(document, progress);
        },
        nullptr, false);
}

}  // namespace orb
