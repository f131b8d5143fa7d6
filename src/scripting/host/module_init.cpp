/*
 * Builds the Python module object and fills it in a fixed sequence: the types, the app and utils
 * objects, then the enumerations with their values. Only a failure to create the module itself is
 * reported to the importer. After that, whatever cannot be built or added is left out and its
 * Python exception cleared, so that the module is returned with no exception pending. Much of the
 * code is about references, since each object added must bring one that the module can take over.
 */
#include "scripting/host/module_init.h"

#include <iterator>
#include <string>
#include <vector>

#include "scripting/components/entity_wrappers.h"
#include "scripting/document/chunk.h"
#include "scripting/document/document.h"
#include "scripting/host/application.h"
#include "scripting/host/console_types.h"
#include "scripting/module/enums.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/chunk_transform.h"
#include "scripting/types/coordinate_system.h"
#include "scripting/types/matrix.h"
#include "scripting/types/meta_data.h"
#include "scripting/types/network_client.h"
#include "scripting/types/raster_transform.h"
#include "scripting/types/utils.h"
#include "scripting/types/vector.h"
#include "scripting/types/viewpoint.h"

namespace orb {

namespace {

// Becomes Orbisculp.__doc__. It has static storage because the module definition keeps a pointer
// to it.
const char kModuleDoc[] =
    "Orbisculp module provides access to the core processing functionality, including\n"
    "support for inspection and manipulation with project data.\n"
    "\n"
    "The system processes photographs of an object or terrain into cameras, point clouds,\n"
    "models, elevation models and orthomosaics:\n"
    "\n"
    "    >>> import Orbisculp\n"
    "    >>> doc = Orbisculp.app.document\n"
    "    >>> doc.open(\"project.orx\")\n"
    "    >>> chunk = doc.chunk\n"
    "    >>> chunk.matchPhotos(accuracy=Orbisculp.HighAccuracy,\n"
    "    ...                   preselection=Orbisculp.GenericPreselection)\n"
    "    >>> chunk.alignCameras()\n"
    "    >>> chunk.buildDenseCloud(quality=Orbisculp.MediumQuality)\n"
    "    >>> chunk.buildModel(surface=Orbisculp.Arbitrary,\n"
    "    ...                  interpolation=Orbisculp.EnabledInterpolation)\n"
    "    >>> chunk.buildUV(mapping=Orbisculp.GenericMapping)\n"
    "    >>> chunk.buildTexture(blending=Orbisculp.MosaicBlending, size=4096)\n"
    "    >>> doc.save()\n";

// Must outlive the module, which refers to it, hence static storage. The size -1 tells Python that
// the module keeps its state in globals, so it does not support sub-interpreters.
PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT, "Orbisculp", kModuleDoc, -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Returns the part after the last dot: in "Orbisculp.Accuracy" the dot is at index 9, so the
// result starts at index 10, "Accuracy". A name without a dot is returned whole. The pointer leads
// into fullName and is valid only while that string lives unchanged.
const char* shortName(const std::string& fullName) {
    const size_t dot = fullName.rfind('.');
    return fullName.c_str() + (dot == std::string::npos ? 0 : dot + 1);
}

// Stores the enumeration type in its owner, gives it its values and copies them to the owner.
void addEnum(PyEnum& descriptor, PyObject* owner) {
    PyObject* type = reinterpret_cast<PyObject*>(pyEnumType(descriptor));
    // An enumeration whose type could not be made is skipped together with its values, and the
    // remaining ones are still added.
    if (type == nullptr) {
        PyErr_Clear();
        return;
    }
    if (PyModule_Check(owner)) {
        Py_INCREF(type);  // the module takes this reference over (or drops it on failure)
    }
    (void)addModuleObject(owner, shortName(descriptor.fullName), type);
    (void)pyEnumAddValues(descriptor);  // failures leave attributes out; the import goes on
    (void)pyEnumExport(descriptor, owner);
    // Clears what any of the three steps above may have left. An exception still set when the
    // module is returned would make Python fail the import.
    PyErr_Clear();
}

}  // namespace

PyObject* initScriptingModule() {
    // The one failure that reaches the caller: null goes back with Python's exception still set,
    // as the import machinery expects.
    PyObject* module = PyModule_Create(&moduleDef);
    if (module == nullptr) {
        return nullptr;
    }
    // The types built so far, in the module's order of types.
    const PyComponentType types[] = {{"Application", PyApplication::type()},
                                     {"Chunk", PyChunk::type()},
                                     {"ChunkTransform", PyChunkTransform::type()},
                                     {"CirTransform", PyCirTransform::type()},
                                     {"ConsolePane", PyConsolePane::type()},
                                     {"CoordinateSystem", PyCoordinateSystem::type()},
                                     {"Document", PyDocument::type()},
                                     {"Matrix", PyMatrix::type()},
                                     {"MetaData", PyMetaData::type()},
                                     {"NetworkClient", PyNetworkClient::type()},
                                     {"NetworkTask", PyNetworkTask::type()},
                                     {"RasterTransform", PyRasterTransform::type()},
                                     {"Region", PyRegion::type()},
                                     {"Utils", PyUtils::type()},
                                     {"Vector", PyVector::type()},
                                     {"Viewpoint", PyViewpoint::type()}};
    // Joins the types listed here and the component types into one list, so both go through the
    // same null check and reference handling, with the listed ones first.
    std::vector<PyComponentType> all(std::begin(types), std::end(types));
    for (const PyComponentType& t : pyComponentTypes()) {
        all.push_back(t);
    }
    for (const auto& t : all) {
        // A null type means that building it failed. The exception is dropped so that the next
        // Python calls do not run with an old error pending.
        if (t.type == nullptr) {
            PyErr_Clear();
            continue;
        }
        // The module takes over one reference, so one is added first. Without it, the module would
        // release a reference that belongs to the type's other holder.
        Py_INCREF(t.type);
        (void)addModuleObject(module, t.name, reinterpret_cast<PyObject*>(t.type));
    }
    // A newly created object already carries the reference to hand over, so unlike the types it
    // gets no Py_INCREF.
    if (PyObject* app = PyApplication::create()) {
        (void)addModuleObject(module, "app", app);
    }
    PyErr_Clear();
    // Calls the Utils type from Python's side without arguments to get the instance that scripts
    // reach as Orbisculp.utils.
    if (PyObject* utils = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(PyUtils::type()))) {
        (void)addModuleObject(module, "utils", utils);
    }
    PyErr_Clear();
    // Each descriptor adds its type and also its values as direct module attributes, so
    // Orbisculp.HighAccuracy works without naming Accuracy.
    for (PyEnum* descriptor : pyModuleEnums()) {
        addEnum(*descriptor, module);
    }
    return module;
}

}  // namespace orb
