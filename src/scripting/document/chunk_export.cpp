// The export methods of Orbisculp.Chunk: each parses its arguments, makes the export task the
// interface's export command would run (by name, with the class defaults), sets what its
// arguments name under the task's own parameter keys (the task checks their ranges, names the
// files and writes them) and runs it on the object's frame or chunk (task_runs.h).
//
// Outputs of several frames: the tasks refuse, before writing anything, a chunk-wide export of a
// chunk of several frames onto a path without a {frame} field, so no frame's file overwrites
// another's (exportReport runs over every frame of the chunk).

#include <Python.h>

#include <cfloat>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/coordinate_transform_records.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"
#include "formats/raster_export/raster_format.h"
#include "scripting/document/chunk.h"
#include "scripting/document/internal/arguments.h"
#include "scripting/document/internal/chunk_methods.h"
#include "scripting/document/task_runs.h"
#include "scripting/module/enums.h"
#include "scripting/module/py_handler.h"
#include "scripting/module/type_machinery.h"
#include "scripting/types/coordinate_system.h"
#include "scripting/types/vector.h"
#include "tasks/export/camera_export_task.h"
#include "tasks/export/dem_export_task.h"
#include "tasks/export/export_tasks.h"
#include "tasks/export/model_export_task.h"
#include "tasks/export/orthomosaic_export_task.h"
#include "tasks/export/orthophotos_export_task.h"
#include "tasks/export/points_export_task.h"

namespace orb {

namespace chunk_export {

using Table = std::initializer_list<std::pair<const char*, int>>;

// The reference leads into the object itself and is usable only while `self` lives. The export
// methods copy the shared pointers they need out of it, or hand them straight to the task runner,
// and never write through it.
PyChunk& of(PyObject* self) {
    return *pyHolderOf<PyChunk>(self);
}

// Forwards to the shared argument parser. `names` must list one keyword for each unit of `format`,
// in the same order, since that is also the order of positional arguments. `values` follow that
// order too, with "O!" taking two entries: the expected type object, then the address of the
// PyObject pointer. Optional arguments that a script omits leave their variables untouched, which
// is why each caller initialises them to the defaults first.
template <class... T>
bool parse(PyObject* args, PyObject* keywords, const char* format,
           std::initializer_list<const char*> names, T*... values) {
    // False means that an exception is already set, so the callers just return null. Objects
    // received through "O" and "O!" are borrowed: none of the methods below releases them.
    return internal::pyParseArguments(args, keywords, format, names, values...);
}

// Copies the characters into a string. The pointers that "s" arguments yield belong to the Python
// string objects, so parameters must not keep the bare pointer.
Variant text(const char* value) {
    return Variant(std::string(value));
}

// A text option: its code in `table`, or TypeError `message` (exact, case-sensitive match).
bool lookup(const char* value, Table table, const char* message, int& code) {
    // Linear scan where the first equal name wins. `code` is written only on a match, so on
    // failure it keeps the value the caller gave it. An empty `value` matches only when the table
    // has an "" row, as the texture formats of exportModel do and the mesh formats do not.
    for (const auto& [name, number] : table) {
        if (std::string(value) == name) {
            code = number;
            return true;
        }
    }
    // The message is a fixed text written next to the table, not derived from it. A name added to
    // a table has to be added to its message by hand.
    PyErr_SetString(PyExc_TypeError, message);
    return false;
}

// Copies the coordinate system out of a CoordinateSystem object. `crs` is assigned only after the
// cast succeeded, so a refused object leaves the task's preset system as it was.
bool systemOf(PyObject* object, CoordinateSystem& crs) {
    const CoordinateSystem* held = PyCoordinateSystem::cast(object);
    if (held == nullptr) {
        PyErr_SetString(PyExc_TypeError, "expected CoordinateSystem object");
        return false;
    }
    crs = *held;
    return true;
}

// A shift given by a script, stored with its signs inverted.
bool shiftOf(PyObject* object, Variant& out) {
    // `out` receives three doubles with opposite signs: a script's (10, -20, 5) is stored as (-10,
    // 20, -5). Code that reads the "shift" parameter back for a script would have to negate it
    // again.
    double v[3] = {0, 0, 0};
    if (!pyToVector3(object, v)) {
        // Drops whatever exception the vector conversion raised, so that scripts see one message
        // for a wrong length, a wrong element type and a non-sequence alike.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "shift should be a 3-element vector");
        return false;
    }
    const double negated[3] = {-v[0], -v[1], -v[2]};
    out = Variant(negated, 3);
    return true;
}

// The frame's chunk still exists (the raster exports test it, nothing more).
bool frameAttached(const std::shared_ptr<Frame>& frame) {
    // The first test guards the second, because the object may hold an empty frame. A frame that
    // was removed from its chunk is still alive through the object but has no chunk, and the
    // raster exports then return False instead of running.
    return frame != nullptr && frame->chunk() != nullptr;
}

// Lists the names of kCompressions below in the same order; the two have to be changed together.
constexpr const char* kCompressionMessage =
    "expected string value in ['none', 'lzw', 'jpeg', 'packbits', 'deflate']";
// The numbers are the values of the Compression tag in the TIFF standard, and they are handed to
// the task unchanged as "tiff_compression". They cannot be renumbered to run in sequence.
constexpr Table kCompressions = {
    {"none", 1}, {"lzw", 5}, {"jpeg", 7}, {"packbits", 32773}, {"deflate", 32946}};

// The empty region: the tasks read it as the whole raster.
Variant emptyRegion() {
    // The corners are inverted on purpose: the lower one is at +DBL_MAX and the upper one at
    // -DBL_MAX. No rectangle with x0 <= x1 and y0 <= y1 looks like this, so the value cannot be
    // mistaken for a region given by a script, which an all-zero box could be.
    const double box[4] = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
    return Variant(box, 4);
}

// --- Rasters ---

// The KMZ super-overlay among a raster export's formats.
constexpr int kKmzOutput = -1;

// A raster export's `format`: the name of a format of the raster table that holds a raster of
// `kind` (its code), or "kmz" (kKmzOutput); else TypeError listing them, in the table's order.
bool rasterFormatOf(const char* value, RasterKind kind, int& code) {
    // Collects the accepted names while searching, so the error text follows the raster table by
    // itself. A format added to the table for this kind is offered and listed without a change
    // here.
    std::string names;
    for (const RasterFormatRow& row : rasterFormats()) {
        // Rows that cannot hold the kind are skipped before the name is compared. A format that
        // exists only for images is therefore refused for an elevation export, and is absent from
        // its error message too.
        if (!row.holds(kind)) {
            continue;
        }
        if (std::string(value) == row.name) {
            code = row.code;
            return true;
        }
        // Every name carries its own trailing comma and space, so the final 'kmz' can be appended
        // directly. With a single matching row "tif" the list becomes ['tif', 'kmz'].
        names += "'" + std::string(row.name) + "', ";
    }
    // Tested after the table because it is not looked up as a row: the caller receives the
    // negative marker and has to replace it with a real raster code before passing it on. For that
    // to work no row of the table may use -1 as its code.
    if (std::string(value) == "kmz") {
        code = kKmzOutput;
        return true;
    }
    const std::string message = "expected string value in [" + names + "'kmz']";
    // The interpreter copies the text into the exception object, so a local string is enough here.
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
}

// Block sizes: a zero one keeps the task's own (which must be positive), and only two non-zero
// ones make tiles.
void blockSizes(int blockw, int blockh, ParamMap& params) {
    // The two sizes are independent at this point. With blockw = 512 and blockh = 0 the task gets
    // tile_width 512 and keeps its own tile_height, while the caller computes "write_tiles" as
    // false, so one raster is written.
    if (blockw != 0) {
        params["tile_width"] = Variant(blockw);
    }
    if (blockh != 0) {
        params["tile_height"] = Variant(blockh);
    }
}

// Works on the object's own frame, not on the chunk's current one. Arguments are checked in
// stages: types first, then whether the frame is attached, then the format, region and projection.
// A detached object hence returns False even when its format name is unknown, while a wrongly
// typed argument still raises.
PyObject* exportDem(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        const char* format = "tif";
        PyObject *projection = nullptr, *region = nullptr, *progress = nullptr;
        double dx = 0, dy = 0;
        // The "f" unit of the format string writes a C float through the pointer, so this variable
        // cannot be turned into a double without changing the unit to "d" as well.
        float nodata = -32767;  // stored as a float
        // The switches are ints because they are parsed with "i"; True and False pass as 1 and 0
        // since bool is a subclass of int in Python. internal::pyFlag turns them into parameters
        // later.
        int blockw = 0, blockh = 0, writeKml = 0, writeWorld = 0, tiffBig = 0;
        if (!parse(args, keywords, "s|sO!OddiifiiiO",
                   {"path", "format", "projection", "region", "dx", "dy", "blockw", "blockh",
                    "nodata", "write_kml", "write_world", "tiff_big", "progress"},
                   &path, &format, PyCoordinateSystem::type(), &projection, &region, &dx, &dy,
                   &blockw, &blockh, &nodata, &writeKml, &writeWorld, &tiffBig, &progress)) {
            return nullptr;
        }
        // A copy of the shared pointer, so the frame stays alive until the method returns.
        const auto frame = of(self).frame;
        if (!frameAttached(frame)) {
            Py_RETURN_FALSE;
        }
        // The task is cast to its class because the projection is a member set directly on it;
        // everything else travels in `params`, which the runner receives together with the task.
        const auto task = std::dynamic_pointer_cast<TaskExportDem>(pyMakeTask("ExportDem"));
        // "format" 0 is the plain raster output; the kmz branch below changes it to 1.
        // "write_tiles" is true only when both block sizes are non-zero.
        ParamMap params = {{"format", Variant(0)},
                           {"path", text(path)},
                           {"resolution_x", Variant(dx)},
                           {"write_kml", internal::pyFlag(writeKml)},
                           {"write_world", internal::pyFlag(writeWorld)},
                           {"resolution_y", Variant(dy)},
                           {"write_tiles", internal::pyFlag(blockw != 0 && blockh != 0)},
                           {"nodata_value", Variant(nodata)}};
        // Has to run before the kmz branch, which overwrites both tile sizes with its own defaults
        // where the script gave none.
        blockSizes(blockw, blockh, params);
        int rasterFormat = 0;
        if (!rasterFormatOf(format, RasterKind::Elevation, rasterFormat)) {
            return nullptr;
        }
        // A kmz is no raster format of its own here: the output kind becomes 1 and the tiles
        // inside are TIFF rasters. The marker -1 is replaced in the same step, so it never reaches
        // the task.
        if (rasterFormat == kKmzOutput) {
            rasterFormat = RasterFormatTiff;
            params["format"] = Variant(1);
            // The preset system of the kmz output. The projection argument is read further down,
            // so one given by the script replaces it.
            task->projection = CoordinateSystem("EPSG::4326");
            params["use_dimension"] = Variant(0);
            params["dimension"] = Variant(4096);
            // Each size falls back on its own: blockw = 0 with blockh = 300 gives tiles of 256 by
            // 300. Unlike in the plain raster output, a zero size does not leave the task's own
            // value in place.
            params["tile_width"] = Variant(blockw != 0 ? blockw : 256);
            params["tile_height"] = Variant(blockh != 0 ? blockh : 256);
            // Overrides the value computed from the block sizes above: a kmz is written in tiles
            // even when the script gave no block size.
            params["write_tiles"] = Variant(1);
        }
        // Set after the kmz branch because that branch may have exchanged the code.
        params["raster_format"] = Variant(rasterFormat);
        params["tiff_big"] = internal::pyFlag(tiffBig);
        // The whole raster is stored first and the argument then overwrites the same entry.
        // Without a region argument the parameter is therefore still present and has a defined
        // meaning.
        params["region"] = emptyRegion();
        if (region != nullptr && !internal::pyRegionArgument(
                                     region, "expected (x0, y0, x1, y1) tuple", params["region"])) {
            return nullptr;
        }
        // The helper reports a refused object itself, so null can be returned at once; the task
        // has not been run at that point and nothing has been written.
        if (projection != nullptr && !systemOf(projection, task->projection)) {
            return nullptr;
        }
        return pyRunFrameTask(task, params, frame, progress);
    });
}

// Same course as exportDem, but there is no `format` argument, hence no kmz case and no tile
// settings. The compression is a named option looked up in kCompressions, and a raster transform
// can be chosen.
PyObject* exportOrthophotos(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        const char* compression = "lzw";
        PyObject *transform = nullptr, *projection = nullptr, *region = nullptr;
        PyObject* progress = nullptr;
        double dx = 0, dy = 0;
        int writeKml = 0, writeWorld = 0, tiffBig = 0;
        // The two "O!" units each consume a type object and a target pointer, so the value list
        // holds two more entries than the keyword list.
        if (!parse(args, keywords, "s|O!O!OddiisiO",
                   {"path", "raster_transform", "projection", "region", "dx", "dy", "write_kml",
                    "write_world", "tiff_compression", "tiff_big", "progress"},
                   &path, pyEnumType(pyRasterTransformType), &transform, PyCoordinateSystem::type(),
                   &projection, &region, &dx, &dy, &writeKml, &writeWorld, &compression, &tiffBig,
                   &progress)) {
            return nullptr;
        }
        const auto frame = of(self).frame;
        if (!frameAttached(frame)) {
            Py_RETURN_FALSE;
        }
        const auto task =
            std::dynamic_pointer_cast<TaskExportOrthophotos>(pyMakeTask("ExportOrthophotos"));
        int tiffCompression = 0;
        // Checked before the parameters are assembled, so an unknown name raises TypeError without
        // reaching the region or projection. The default "lzw" gives code 5.
        if (!lookup(compression, kCompressions, kCompressionMessage, tiffCompression)) {
            return nullptr;
        }
        ParamMap params = {{"path", text(path)},
                           {"resolution_x", Variant(dx)},
                           {"write_kml", internal::pyFlag(writeKml)},
                           {"write_world", internal::pyFlag(writeWorld)},
                           {"resolution_y", Variant(dy)},
                           {"tiff_compression", Variant(tiffCompression)},
                           {"tiff_big", internal::pyFlag(tiffBig)},
                           {"region", emptyRegion()}};
        if (transform != nullptr) {
            // Only set when the script passed a transform; otherwise the key is missing and the
            // task keeps the default of its class.
            params["raster_transform"] = Variant(pyEnumValue(pyRasterTransformType, transform));
        }
        if (region != nullptr &&
            !internal::pyRegionArgument(region, "region should be (x0, y0, x1, y1) tuple",
                                        params["region"])) {
            return nullptr;
        }
        // Without a projection argument task->projection is not touched at all: no system is
        // preset here, unlike in the kmz outputs of the other two raster exports.
        if (projection != nullptr && !systemOf(projection, task->projection)) {
            return nullptr;
        }
        return pyRunFrameTask(task, params, frame, progress);
    });
}

// Combines the two exports above: the format, kmz and tile handling of exportDem with the
// compression and raster transform of exportOrthophotos. The formats offered are those of the
// raster table that can hold an image instead of an elevation.
PyObject* exportOrthomosaic(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        const char* format = "tif";
        const char* compression = "lzw";
        PyObject *transform = nullptr, *projection = nullptr, *region = nullptr;
        PyObject* progress = nullptr;
        double dx = 0, dy = 0;
        int blockw = 0, blockh = 0, writeKml = 0, writeWorld = 0, tiffBig = 0;
        if (!parse(
                args, keywords, "s|sO!O!OddiiiisiO",
                {"path", "format", "raster_transform", "projection", "region", "dx", "dy", "blockw",
                 "blockh", "write_kml", "write_world", "tiff_compression", "tiff_big", "progress"},
                &path, &format, pyEnumType(pyRasterTransformType), &transform,
                PyCoordinateSystem::type(), &projection, &region, &dx, &dy, &blockw, &blockh,
                &writeKml, &writeWorld, &compression, &tiffBig, &progress)) {
            return nullptr;
        }
        const auto frame = of(self).frame;
        if (!frameAttached(frame)) {
            Py_RETURN_FALSE;
        }
        const auto task =
            std::dynamic_pointer_cast<TaskExportOrthomosaic>(pyMakeTask("ExportOrthomosaic"));
        ParamMap params = {{"format", Variant(0)},
                           {"path", text(path)},
                           {"resolution_x", Variant(dx)},
                           {"write_kml", internal::pyFlag(writeKml)},
                           {"write_world", internal::pyFlag(writeWorld)},
                           {"resolution_y", Variant(dy)},
                           {"write_tiles", internal::pyFlag(blockw != 0 && blockh != 0)}};
        // For the plain raster output this decides the sizes alone; for kmz both entries are
        // assigned again below.
        blockSizes(blockw, blockh, params);
        int rasterFormat = 0;
        if (!rasterFormatOf(format, RasterKind::Image, rasterFormat)) {
            return nullptr;
        }
        // Differs from the elevation kmz in two values: the tiles use the raster code
        // RasterFormatKmzTiles instead of TIFF, and a size that was not given becomes 512 instead
        // of 256. blockw = 1024 with blockh = 0 gives 1024 by 512.
        if (rasterFormat == kKmzOutput) {
            rasterFormat = RasterFormatKmzTiles;
            params["format"] = Variant(1);
            task->projection = CoordinateSystem("EPSG::4326");
            params["use_dimension"] = Variant(0);
            params["dimension"] = Variant(4096);
            params["tile_width"] = Variant(blockw != 0 ? blockw : 512);
            params["tile_height"] = Variant(blockh != 0 ? blockh : 512);
            params["write_tiles"] = Variant(1);
        }
        params["raster_format"] = Variant(rasterFormat);
        int tiffCompression = 0;
        // The name is checked whatever the format is, so a misspelt compression raises TypeError
        // even for a png or kmz export.
        if (!lookup(compression, kCompressions, kCompressionMessage, tiffCompression)) {
            return nullptr;
        }
        params["tiff_compression"] = Variant(tiffCompression);
        params["tiff_big"] = internal::pyFlag(tiffBig);
        if (transform != nullptr) {
            params["raster_transform"] = Variant(pyEnumValue(pyRasterTransformType, transform));
        }
        // Every parameter that does not depend on the region is in place by now; a failure from
        // here on leaves only the local map and the unused task to be released.
        params["region"] = emptyRegion();
        if (region != nullptr &&
            !internal::pyRegionArgument(region, "region should be (x0, y0, x1, y1) tuple",
                                        params["region"])) {
            return nullptr;
        }
        if (projection != nullptr && !systemOf(projection, task->projection)) {
            return nullptr;
        }
        return pyRunFrameTask(task, params, frame, progress);
    });
}

// --- Models, points, tiled models and matches ---

constexpr Table kMeshFormats = {{"obj", 1},     {"3ds", 2},  {"vrml", 3}, {"ply", 4},
                                {"collada", 5}, {"u3d", 6},  {"pdf", 7},  {"dxf", 8},
                                {"fbx", 9},     {"kmz", 10}, {"stl", 12}, {"dxf-3dface", 13}};

// Requires a chunk, not an attached frame: the frame is handed to the runner as it is held, even
// when empty. Options reach the task in two ways, as entries of `params` and as members set
// directly (udim, coordinates, viewpoint); both have to be complete before the run.
PyObject* exportModel(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        const char* textureFormat = "jpg";
        const char* comment = "";
        // Empty means that the script named no format. The table lookup is then skipped and code 0
        // is passed, which stands for a choice by file extension.
        const char* format = "";
        int binary = 1, precision = 6, texture = 1, normals = 1, colors = 1, cameras = 1;
        int udim = 0, stripExtensions = 0;
        PyObject *projection = nullptr, *shift = nullptr, *progress = nullptr;
        if (!parse(args, keywords, "s|iisiiiiiissO!OO",
                   {"path", "binary", "precision", "texture_format", "texture", "normals", "colors",
                    "cameras", "udim", "strip_extensions", "comment", "format", "projection",
                    "shift", "progress"},
                   &path, &binary, &precision, &textureFormat, &texture, &normals, &colors,
                   &cameras, &udim, &stripExtensions, &comment, &format, PyCoordinateSystem::type(),
                   &projection, &shift, &progress)) {
            return nullptr;
        }
        if (of(self).chunk == nullptr) {
            Py_RETURN_FALSE;
        }
        const auto task = std::dynamic_pointer_cast<TaskExportModel>(pyMakeTask("ExportModel"));
        // Set on the task itself and not through the parameter map, like the coordinate system and
        // the viewpoint below.
        task->udim = udim != 0;
        ParamMap params = {{"export_texture", internal::pyFlag(texture)},
                           {"export_colors", internal::pyFlag(colors)},
                           {"export_normals", internal::pyFlag(normals)},
                           {"export_cameras", internal::pyFlag(cameras)},
                           {"binary", internal::pyFlag(binary)},
                           {"precision", Variant(precision)},
                           {"comment", text(comment)},
                           {"path", text(path)},
                           {"strip_camera_ext", internal::pyFlag(stripExtensions)}};
        // The preset is a local system, so without a projection argument the export stays in local
        // coordinates. The projection argument replaces it further down.
        task->coordinates = CoordinateSystem("LOCAL");
        // Both codes start at 0, and the mesh format stays there when none is named. No row of
        // kMeshFormats uses 0, so a named format can never be confused with an absent one.
        int meshFormat = 0, imageFormat = 0;
        if (std::string(format) != "" &&
            !lookup(format, kMeshFormats,
                    "format should be in ['3ds', 'obj', 'ply', 'vrml', 'collada', 'dxf', "
                    "'dxf-3dface', 'fbx', 'pdf', 'u3d', 'stl', 'kmz']",
                    meshFormat)) {
            return nullptr;
        }
        // Unlike the mesh format, an empty name is accepted through a row of its own and gives
        // code 0. The error message does not mention it. The default "jpg" gives 1.
        if (!lookup(textureFormat,
                    {{"", 0}, {"jpg", 1}, {"tif", 2}, {"png", 3}, {"bmp", 4}, {"exr", 5}},
                    "texture_format should be in ['jpg', 'png', 'tif', 'exr', 'bmp']",
                    imageFormat)) {
            return nullptr;
        }
        params["format"] = Variant(meshFormat);
        params["texture_format"] = Variant(imageFormat);
        if (projection != nullptr && !systemOf(projection, task->coordinates)) {
            return nullptr;
        }
        // `shift` is only stored when given; the map entry is created by the subscript and filled
        // by the helper. On failure the half-made map is discarded with the return.
        if (shift != nullptr && !shiftOf(shift, params["shift"])) {
            return nullptr;
        }
        // The view of the host's model window, for the formats that carry one; without a model
        // view the task keeps its default.
        if (const std::shared_ptr<PyHandler> handler = pyHandler()) {
            // Works on a copy that starts from the task's own view. If the handler reports failure
            // after changing some of it, the task's viewpoint is still intact.
            Viewpoint view = task->viewpoint;
            if (handler->getViewpoint(view)) {
                task->viewpoint = view;
            }
        }
        return pyRunFrameTask(task, params, of(self).frame, progress);
    });
}

// The numbers are what the task receives as "format" and have gaps, so a new entry needs a code
// the task knows and not simply the next position. 0 is kept free for "no format named", and the
// oc3 check in exportPoints relies on the literal 10.
constexpr Table kPointFormats = {{"obj", 1},     {"ply", 2},  {"xyz", 4},  {"las", 5},
                                 {"u3d", 7},     {"pdf", 8},  {"e57", 9},  {"oc3", 10},
                                 {"potree", 11}, {"laz", 12}, {"cl3", 13}, {"pts", 14}};

// Exports either the sparse or the dense cloud of the object's frame. The source is settled first,
// because the format check depends on it: oc3 is accepted for the dense cloud only.
PyObject* exportPoints(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        const char* comment = "";
        const char* format = "";
        PyObject *source = nullptr, *projection = nullptr, *shift = nullptr;
        PyObject *classes = nullptr, *progress = nullptr;
        int binary = 1, precision = 6, normals = 1, colors = 1;
        // Tile sizes are doubles here, lengths in metres rather than pixel counts, so they are
        // parsed with "d" and do not go through blockSizes.
        double blockw = 0, blockh = 0;
        if (!parse(args, keywords, "s|O!iiiissO!OddOO",
                   {"path", "source", "binary", "precision", "normals", "colors", "comment",
                    "format", "projection", "shift", "blockw", "blockh", "classes", "progress"},
                   &path, pyEnumType(pyDataSource), &source, &binary, &precision, &normals, &colors,
                   &comment, &format, PyCoordinateSystem::type(), &projection, &shift, &blockw,
                   &blockh, &classes, &progress)) {
            return nullptr;
        }
        const auto frame = of(self).frame;
        // Only the chunk is tested. The frame may still be empty, so the line that looks for a
        // dense cloud tests it before use.
        if (of(self).chunk == nullptr) {
            Py_RETURN_FALSE;
        }
        const auto task = std::dynamic_pointer_cast<TaskExportPoints>(pyMakeTask("ExportPoints"));
        // The default when no source is given: dense if the frame has a dense cloud, otherwise
        // sparse. An explicit source replaces it below, even when the frame does not hold that
        // cloud.
        bool dense = frame != nullptr && frame->denseCloud() != nullptr;
        // Zero sizes mean no tiling: the task's own sizes stay for its range check.
        const bool tiles = blockw != 0 && blockh != 0;
        // "export_comment" is derived from the text: it is on exactly when the comment has at
        // least one character, so a script has no separate switch for it.
        ParamMap params = {{"path", text(path)},
                           {"binary", internal::pyFlag(binary)},
                           {"export_normals", internal::pyFlag(normals)},
                           {"export_colors", internal::pyFlag(colors)},
                           {"precision", Variant(precision)},
                           {"export_comment", internal::pyFlag(comment[0] != '\0')},
                           {"comment", text(comment)},
                           {"write_tiles", internal::pyFlag(tiles)}};
        // Sizes are passed on only as a pair. blockw = 50 with blockh = 0 writes no tiles and
        // drops the 50, while the raster exports would still pass the single size on.
        if (tiles) {
            params["tile_width"] = Variant(blockw);
            params["tile_height"] = Variant(blockh);
        }
        task->coordinates = CoordinateSystem("LOCAL");
        if (source != nullptr) {
            const int code = pyEnumValue(pyDataSource, source);
            // The DataSource enumeration has to be narrowed here: of its values only 0 (sparse
            // points) and 1 (dense cloud) name something this export can write. Any other raises
            // ValueError, not TypeError, because the type was right.
            if (code != 0 && code != 1) {
                PyErr_SetString(PyExc_ValueError, "unsupported data source");
                return nullptr;
            }
            dense = code == 1;
        }
        params["dense_points"] = internal::pyFlag(dense);
        int pointFormat = 0;
        // As for models, an empty name skips the lookup and leaves code 0, since the table has no
        // row for it and would refuse it.
        if (std::string(format) != "" &&
            !lookup(format, kPointFormats,
                    "format should be in ['obj', 'ply', 'xyz', 'las', 'laz', 'e57', 'cl3', "
                    "'pts', 'u3d', 'pdf', 'potree', 'oc3']",
                    pointFormat)) {
            return nullptr;
        }
        // Has to come after the source is settled and the format is looked up. A frame without a
        // dense cloud and without a source argument counts as sparse, so format='oc3' is refused
        // there as well. With no format named the code is 0 and this test does not apply.
        if (pointFormat == 10 && !dense) {
            PyErr_SetString(PyExc_TypeError,
                            "sparse point cloud export in oc3 format is not supported");
            return nullptr;
        }
        params["format"] = Variant(pointFormat);
        if (projection != nullptr && !systemOf(projection, task->coordinates)) {
            return nullptr;
        }
        if (shift != nullptr && !shiftOf(shift, params["shift"])) {
            return nullptr;
        }
        // The classes are passed on whenever they are given, also when the sparse cloud is
        // exported. Without the argument the key is missing and the task's default holds.
        if (classes != nullptr && !internal::pyClassesArgument(classes, params["classes"])) {
            return nullptr;
        }
        return pyRunFrameTask(task, params, frame, progress);
    });
}

// Names two formats: that of the container and that of the meshes in it. All settings fit into the
// parameter map, so the task is made in the call that runs it and needs no cast to its class.
PyObject* exportTiledModel(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        const char* format = "lod";
        const char* meshFormat = "collada";
        PyObject* progress = nullptr;
        if (!parse(args, keywords, "s|ssO", {"path", "format", "mesh_format", "progress"}, &path,
                   &format, &meshFormat, &progress)) {
            return nullptr;
        }
        if (of(self).chunk == nullptr) {
            Py_RETURN_FALSE;
        }
        int output = 0, mesh = 0;
        // The operands run from left to right and stop at the first failure, so with two wrong
        // names only the container format is reported. The mesh format is checked for every
        // container, also for 'tls' and 'lod'. Its codes repeat those of kMeshFormats, without
        // 'kmz' and 'dxf-3dface', and must stay equal to them.
        if (!lookup(format, {{"tls", 0}, {"lod", 1}, {"zip", 2}},
                    "format should be in ['tls', 'lod', 'zip']", output) ||
            !lookup(meshFormat,
                    {{"obj", 1},
                     {"3ds", 2},
                     {"vrml", 3},
                     {"ply", 4},
                     {"collada", 5},
                     {"u3d", 6},
                     {"pdf", 7},
                     {"dxf", 8},
                     {"fbx", 9},
                     {"stl", 12}},
                    "mesh_format should be in ['3ds', 'obj', 'ply', 'vrml', 'collada', 'dxf', "
                    "'fbx', 'pdf', 'u3d', 'stl']",
                    mesh)) {
            return nullptr;
        }
        const ParamMap params = {
            {"path", text(path)}, {"format", Variant(output)}, {"mesh_format", Variant(mesh)}};
        return pyRunFrameTask(pyMakeTask("ExportTiledModel"), params, of(self).frame, progress);
    });
}

// Runs on the object's frame. Points are exported by default and markers are not; the two switches
// are independent, so both kinds can be written in one run.
PyObject* exportMatches(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        const char* format = "bingo";
        int precision = 3, points = 1, markers = 0, labels = 0;
        PyObject* progress = nullptr;
        if (!parse(args, keywords, "s|siiiiO",
                   {"path", "format", "precision", "export_points", "export_markers", "use_labels",
                    "progress"},
                   &path, &format, &precision, &points, &markers, &labels, &progress)) {
            return nullptr;
        }
        if (of(self).chunk == nullptr) {
            Py_RETURN_FALSE;
        }
        int code = 0;
        if (!lookup(format, {{"bingo", 0}, {"orima", 1}, {"patb", 2}},
                    "format should be in ['bingo', 'orima', 'patb']", code)) {
            return nullptr;
        }
        // The two "bingo_export_" settings are fixed to on and have no keyword, so a script cannot
        // turn them off. They are passed with the other formats too.
        const ParamMap params = {{"path", text(path)},
                                 {"export_points", internal::pyFlag(points)},
                                 {"export_markers", internal::pyFlag(markers)},
                                 {"use_labels", internal::pyFlag(labels)},
                                 {"bingo_export_geoin", Variant(1)},
                                 {"bingo_export_gps", Variant(1)},
                                 {"precision", Variant(precision)},
                                 {"format", Variant(code)}};
        return pyRunFrameTask(pyMakeTask("ExportMatches"), params, of(self).frame, progress);
    });
}

// --- Chunk-wide exports ---

// Whether the chunk's cameras lie in a georeferenced system: a complete transform into a
// system that is not local.
bool georeferenced(const Chunk& chunk) {
    // All three conditions are needed: a complete transform into a local system gives false, and
    // so does a valid geographic system without a complete transform. exportCameras uses the
    // result to decide whether a projection can take effect.
    return hasCompleteTransform(&chunk) && chunk.frameBase()->crs().isValid() &&
           !chunk.frameBase()->crs().isLocal();
}

// Works on the chunk, not on the object's frame. The path is optional here, unlike in the other
// exports, and is passed on as an empty string when omitted. There is no progress keyword, so the
// runner gets a null callback.
PyObject* exportCameras(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = "";
        const char* format = "xml";
        const char* order = "xyz";
        PyObject* projection = nullptr;
        if (!parse(args, keywords, "|ssO!s", {"path", "format", "projection", "rotation_order"},
                   &path, &format, PyCoordinateSystem::type(), &projection, &order)) {
            return nullptr;
        }
        const auto chunk = of(self).chunk;
        if (chunk == nullptr) {
            Py_RETURN_FALSE;
        }
        const auto task = std::dynamic_pointer_cast<TaskExportCameras>(pyMakeTask("ExportCameras"));
        // Placeholders only: the method goes on only when both lookups have succeeded, and each of
        // them then writes a code from its table.
        int code = -1, rotation = -1;
        // The format is checked before the rotation order, and both before the projection, because
        // the projection rules depend on the format code. The default order "xyz" gives 0 and is
        // sent with every format.
        if (!lookup(format,
                    {{"xml", 0},
                     {"chan", 1},
                     {"bundler", 2},
                     {"boujou", 3},
                     {"opk", 4},
                     {"patb", 5},
                     {"bingo", 6},
                     {"aerosys", 7},
                     {"inpho", 8},
                     {"rzml", 9}},
                    "format should be in ['xml', 'chan', 'boujou', 'bundler', 'rzml', 'opk', "
                    "'patb', 'bingo', 'aerosys', 'inpho']",
                    code) ||
            !lookup(order, {{"xyz", 0}, {"xzy", 1}, {"yxz", 2}, {"yzx", 3}, {"zxy", 4}, {"zyx", 5}},
                    "rotation_order should be in ['xyz', 'xzy', 'yxz', 'yzx', 'zxy', 'zyx']",
                    rotation)) {
            return nullptr;
        }
        // A projection is never dropped without a word: the XML file keeps the chunk's own
        // systems and has no place for one, and cameras that are not georeferenced cannot be
        // projected into one.
        if (projection != nullptr) {
            // Compares with the task's own constant, while the table above writes the code for
            // 'xml' as 0; the two have to agree for this refusal to work.
            if (code == TaskExportCameras::Xml) {
                PyErr_SetString(PyExc_ValueError, "projection is not supported by the xml format");
                return nullptr;
            }
            // `chunk` was tested for null above, so it can be dereferenced. Both refusals come
            // before the task is touched, so nothing is written when a projection cannot be used.
            if (!georeferenced(*chunk)) {
                PyErr_SetString(PyExc_ValueError,
                                "projection needs a georeferenced chunk (a complete transform "
                                "in a coordinate system that is not local)");
                return nullptr;
            }
            // Without a projection argument task->coordinates keeps the value its class gives it;
            // no local system is preset here, unlike in the model and point exports.
            if (!systemOf(projection, task->coordinates)) {
                return nullptr;
            }
        }
        const ParamMap params = {
            {"path", text(path)}, {"format", Variant(code)}, {"order_rotate", Variant(rotation)}};
        return pyRunChunkTask(task, params, chunk, nullptr);
    });
}

// The flags of `items`: points, polylines, polygons.
bool itemsOf(const char* items, bool withPoints, ParamMap& params) {
    int code = 0;
    // Both tables use the same codes for the same names, so the three assignments below serve
    // both. With `withPoints` false, 'points' is refused with a message that does not offer it,
    // and code 0 cannot occur.
    const bool known = withPoints
                           ? lookup(items, {{"points", 0}, {"polylines", 1}, {"polygons", 2}},
                                    "items should be in ['points', 'polylines', 'polygons']", code)
                           : lookup(items, {{"polylines", 1}, {"polygons", 2}},
                                    "items should be in ['polylines', 'polygons']", code);
    if (!known) {
        return false;
    }
    params["export_points"] = Variant(code == 0 ? 1 : 0);
    params["export_polylines"] = Variant(code == 1 ? 1 : 0);
    params["export_polygons"] = Variant(code == 2 ? 1 : 0);
    return true;
}

// Every shape group of the chunk's current frame: the layer a script exports is all of it. The
// default group stands in when there are none, so that a frame without shapes fails as such.
Variant allShapeGroups(const std::shared_ptr<Chunk>& chunk) {
    // A set, so the ids come out in ascending order and without duplicates whatever the order of
    // the groups is. Groups with ids 3, 0 and 3 give [0, 3].
    std::set<unsigned> ids;
    // Uses the chunk's current frame, which need not be the frame the calling object is bound to.
    // This matches exportShapes, which runs its task on the chunk. An empty chunk gives no frame
    // and so ends in the default group.
    const auto frame = chunk != nullptr ? chunk->currentFrame() : nullptr;
    if (const auto shapes = frame != nullptr ? frame->shapes() : nullptr) {
        for (const auto& group : shapes->groups()) {
            // Negative ids are left out before the cast: converted to unsigned, -1 would wrap
            // round to the largest value and name a group that does not exist.
            if (group != nullptr && group->id >= 0) {
                ids.insert(static_cast<unsigned>(group->id));
            }
        }
    }
    if (ids.empty()) {
        ids.insert(0);
    }
    return Variant(std::vector<unsigned>(ids.begin(), ids.end()));
}

// `items` is checked before the chunk is looked at, so a wrong name raises TypeError even for an
// object without a chunk. The group list and the task are both given the chunk pointer as it is;
// the list helper copes with an empty one.
PyObject* exportShapes(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        const char* items = "polygons";
        if (!parse(args, keywords, "s|s", {"path", "items"}, &path, &items)) {
            return nullptr;
        }
        ParamMap params;
        if (!itemsOf(items, true, params)) {
            return nullptr;
        }
        params["path"] = text(path);
        params["groups"] = allShapeGroups(of(self).chunk);
        return pyRunChunkTask(pyMakeTask("ExportShapes"), params, of(self).chunk, nullptr);
    });
}

// Like exportShapes, but contours have no points, so only 'polylines' and 'polygons' are accepted,
// and no group list is passed. "export_points" is still set, to 0.
PyObject* exportContours(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        const char* items = "polygons";
        if (!parse(args, keywords, "s|s", {"path", "items"}, &path, &items)) {
            return nullptr;
        }
        ParamMap params;
        if (!itemsOf(items, false, params)) {
            return nullptr;
        }
        params["path"] = text(path);
        return pyRunChunkTask(pyMakeTask("ExportContours"), params, of(self).chunk, nullptr);
    });
}

// Runs on the chunk. Title and description are passed even when they are empty, so the task
// receives both keys on every call.
PyObject* exportReport(PyObject* self, PyObject* args, PyObject* keywords) {
    return pyGuard([&]() -> PyObject* {
        const char* path = nullptr;
        const char* title = "";
        const char* description = "";
        PyObject* progress = nullptr;
        if (!parse(args, keywords, "s|ssO", {"path", "title", "description", "progress"}, &path,
                   &title, &description, &progress)) {
            return nullptr;
        }
        const ParamMap params = {
            {"path", text(path)}, {"title", text(title)}, {"description", text(description)}};
        return pyRunChunkTask(pyMakeTask("ExportReport"), params, of(self).chunk, progress);
    });
}

// Appended to each doc string in chunkExportMethods. The texts there therefore have to end with a
// newline, or this field would run on in their last line.
constexpr const char* kReturns = ":return: Success of operation.\n:rtype: bool";

}  // namespace chunk_export

// Builds the method table once, on the first call, and returns the same one afterwards. It has no
// closing null entry, so it is a part to be joined into a full method table and cannot serve as
// one by itself.
const std::vector<PyMethodDef>& internal::chunkExportMethods() {
    using namespace chunk_export;
    // The position ties a text to its method: the first text belongs to the first entry of the
    // table below, and so on. A method added or moved there needs its text added or moved here at
    // the same place, or the help of the methods shifts.
    static const std::vector<std::string> docs = {
        "exportDem(path, format='tif', projection=None, region=None, dx=0, dy=0, blockw=0, "
        "blockh=0, "
        "nodata=-32767, write_kml=False, write_world=False, tiff_big=False, progress=None)\n\n"
        "Export digital elevation model.\n\n"
        ":arg path: Path to elevation model.\n:type path: string\n"
        ":arg format: 'tif', 'asc', 'bil', 'xyz' or 'kmz'.\n:type format: string\n"
        ":arg projection: Output projection.\n:type projection: CoordinateSystem\n"
        ":arg region: Region to be exported (x0, y0, x1, y1).\n:type region: tuple of 4 floats\n"
        ":arg dx: Pixel size in the X dimension in projected units.\n:type dx: float\n"
        ":arg dy: Pixel size in the Y dimension in projected units.\n:type dy: float\n"
        ":arg blockw: Block width in pixels.\n:type blockw: int\n"
        ":arg blockh: Block height in pixels.\n:type blockh: int\n"
        ":arg nodata: No-data value.\n:type nodata: float\n"
        ":arg write_kml: Enable kml file generation.\n:type write_kml: bool\n"
        ":arg write_world: Enable world file generation.\n:type write_world: bool\n"
        ":arg tiff_big: Enable BigTIFF.\n:type tiff_big: bool\n"
        ":arg progress: Progress callback.\n:type progress: Callable[[float], None]\n",
        "exportOrthophotos(path, raster_transform=None, projection=None, region=None, dx=0, dy=0, "
        "write_kml=False, write_world=False, tiff_compression='lzw', tiff_big=False, "
        "progress=None)\n\nExport orthophoto for the chunk.\n\n"
        ":arg path: File name template of the orthophotos.\n:type path: string\n"
        ":arg raster_transform: Raster band transformation.\n"
        ":type raster_transform: RasterTransformType\n"
        ":arg projection: Output projection.\n:type projection: CoordinateSystem\n"
        ":arg region: Region to be exported (x0, y0, x1, y1).\n:type region: tuple of 4 floats\n"
        ":arg dx: Pixel size in the X dimension in projected units.\n:type dx: float\n"
        ":arg dy: Pixel size in the Y dimension in projected units.\n:type dy: float\n"
        ":arg write_kml: Enable kml file generation.\n:type write_kml: bool\n"
        ":arg write_world: Enable world file generation.\n:type write_world: bool\n"
        ":arg tiff_compression: 'none', 'lzw', 'jpeg', 'packbits' or 'deflate'.\n"
        ":type tiff_compression: string\n"
        ":arg tiff_big: Enable BigTIFF.\n:type tiff_big: bool\n"
        ":arg progress: Progress callback.\n:type progress: Callable[[float], None]\n",
        "exportOrthomosaic(path, format='tif', raster_transform=None, projection=None, "
        "region=None, "
        "dx=0, dy=0, blockw=0, blockh=0, write_kml=False, write_world=False, "
        "tiff_compression='lzw', tiff_big=False, progress=None)\n\n"
        "Export orthophoto for the chunk.\n\n"
        ":arg path: Path to orthomosaic.\n:type path: string\n"
        ":arg format: 'tif', 'jpg', 'png' or 'kmz'.\n:type format: string\n"
        ":arg raster_transform: Raster band transformation.\n"
        ":type raster_transform: RasterTransformType\n"
        ":arg projection: Output projection.\n:type projection: CoordinateSystem\n"
        ":arg region: Region to be exported (x0, y0, x1, y1).\n:type region: tuple of 4 floats\n"
        ":arg dx: Pixel size in the X dimension in projected units.\n:type dx: float\n"
        ":arg dy: Pixel size in the Y dimension in projected units.\n:type dy: float\n"
        ":arg blockw: Block width in pixels.\n:type blockw: int\n"
        ":arg blockh: Block height in pixels.\n:type blockh: int\n"
        ":arg write_kml: Enable kml file generation.\n:type write_kml: bool\n"
        ":arg write_world: Enable world file generation.\n:type write_world: bool\n"
        ":arg tiff_compression: 'none', 'lzw', 'jpeg', 'packbits' or 'deflate'.\n"
        ":type tiff_compression: string\n"
        ":arg tiff_big: Enable BigTIFF.\n:type tiff_big: bool\n"
        ":arg progress: Progress callback.\n:type progress: Callable[[float], None]\n",
        "exportModel(path, binary=True, precision=6, texture_format='jpg', texture=True, "
        "normals=True, colors=True, cameras=True, udim=False, strip_extensions=False, "
        "comment='', format=None, projection=None, shift=None, progress=None)\n\n"
        "Export generated model for the chunk.\n\n"
        ":arg path: Path to output model.\n:type path: string\n"
        ":arg binary: Enable compact binary encoding where the format has one.\n"
        ":type binary: bool\n"
        ":arg precision: Number of digits after the decimal point (text formats).\n"
        ":type precision: int\n"
        ":arg texture_format: 'jpg', 'png', 'tif', 'exr' or 'bmp'.\n"
        ":type texture_format: string\n"
        ":arg texture: Enable texture export.\n:type texture: bool\n"
        ":arg normals: Enable export of vertex normals.\n:type normals: bool\n"
        ":arg colors: Enable export of vertex colors.\n:type colors: bool\n"
        ":arg cameras: Enable camera export.\n:type cameras: bool\n"
        ":arg udim: Enable UDIM texture layout.\n:type udim: bool\n"
        ":arg strip_extensions: Strip file extensions from camera labels.\n"
        ":type strip_extensions: bool\n"
        ":arg comment: Optional comment (if supported by selected format).\n"
        ":type comment: string\n"
        ":arg format: 'obj', '3ds', 'vrml', 'ply', 'collada', 'u3d', 'pdf', 'dxf', "
        "'dxf-3dface', 'fbx', 'kmz' or 'stl'; by extension when absent.\n:type format: string\n"
        ":arg projection: Output projection.\n:type projection: CoordinateSystem\n"
        ":arg shift: Optional shift to be applied to vertex coordinates.\n"
        ":type shift: 3-element vector\n"
        ":arg progress: Progress callback.\n:type progress: Callable[[float], None]\n",
        "exportPoints(path, source=None, binary=True, precision=6, normals=True, colors=True, "
        "comment='', format=None, projection=None, shift=None, blockw=0, blockh=0, classes=None, "
        "progress=None)\n\nExport point cloud.\n\n"
        ":arg path: Path to output file.\n:type path: string\n"
        ":arg source: PointCloudData or DenseCloudData (the dense cloud when there is one).\n"
        ":type source: DataSource\n"
        ":arg binary: Enable binary encoding where the format has one.\n:type binary: bool\n"
        ":arg precision: Number of digits after the decimal point (text formats).\n"
        ":type precision: int\n"
        ":arg normals: Enable export of point normals.\n:type normals: bool\n"
        ":arg colors: Enable export of point colors.\n:type colors: bool\n"
        ":arg comment: Optional comment (if supported by selected format).\n"
        ":type comment: string\n"
        ":arg format: 'obj', 'ply', 'xyz', 'las', 'laz', 'e57', 'cl3', 'pts', 'u3d', 'pdf', "
        "'potree' or 'oc3'; by extension when absent.\n:type format: string\n"
        ":arg projection: Output projection.\n:type projection: CoordinateSystem\n"
        ":arg shift: Optional shift to be applied to point coordinates.\n"
        ":type shift: 3-element vector\n"
        ":arg blockw: Tile width in metres.\n:type blockw: float\n"
        ":arg blockh: Tile height in metres.\n:type blockh: float\n"
        ":arg classes: Dense point classes to be exported.\n:type classes: list of int\n"
        ":arg progress: Progress callback.\n:type progress: Callable[[float], None]\n",
        "exportTiledModel(path, format='lod', mesh_format='collada', progress=None)\n\n"
        "Export generated tiled model for the chunk.\n\n"
        ":arg path: Path to output file.\n:type path: string\n"
        ":arg format: 'tls', 'lod' or 'zip'.\n:type format: string\n"
        ":arg mesh_format: Mesh format of the zip tiles: 'obj', '3ds', 'vrml', 'ply', "
        "'collada', 'u3d', 'pdf', 'dxf', 'fbx' or 'stl'.\n:type mesh_format: string\n"
        ":arg progress: Progress callback.\n:type progress: Callable[[float], None]\n",
        "exportMatches(path, format='bingo', precision=3, export_points=True, "
        "export_markers=False, use_labels=False, progress=None)\n\nExport point matches.\n\n"
        ":arg path: Path to output file.\n:type path: string\n"
        ":arg format: 'bingo', 'orima' or 'patb'.\n:type format: string\n"
        ":arg precision: Number of digits after the decimal point.\n:type precision: int\n"
        ":arg export_points: Enable automatic tie point export.\n:type export_points: bool\n"
        ":arg export_markers: Enable manual matching point export.\n"
        ":type export_markers: bool\n"
        ":arg use_labels: Enable label based item identifiers.\n:type use_labels: bool\n"
        ":arg progress: Progress callback.\n:type progress: Callable[[float], None]\n",
        "exportCameras(path='', format='xml', projection=None, rotation_order='xyz')\n\n"
        "Export point cloud and/or camera positions.\n\n"
        ":arg path: Path to output file.\n:type path: string\n"
        ":arg format: 'xml', 'chan', 'boujou', 'bundler', 'rzml', 'opk', 'patb', 'bingo', "
        "'aerosys' or 'inpho'.\n:type format: string\n"
        ":arg projection: Output projection (not with 'xml'; the chunk must be "
        "georeferenced).\n:type projection: CoordinateSystem\n"
        ":arg rotation_order: Rotation order (CHAN format only).\n"
        ":type rotation_order: string\n",
        "exportShapes(path, items='polygons')\n\nExport shapes layer to file.\n\n"
        ":arg path: Path to shape file.\n:type path: string\n"
        ":arg items: Items to export in a shape file: 'points', 'polylines' or 'polygons'.\n"
        ":type items: string\n",
        "exportContours(path, items='polygons')\n\nExport contours to shape file.\n\n"
        ":arg path: Path to output file.\n:type path: string\n"
        ":arg items: Items to export in a shape file: 'polylines' or 'polygons'.\n"
        ":type items: string\n",
        "exportReport(path, title='', description='', progress=None)\n\n"
        "Export processing report in PDF format.\n\n"
        ":arg path: Path to output report; with several frames it must hold {frame}.\n"
        ":type path: string\n"
        ":arg title: Report title.\n:type title: string\n"
        ":arg description: Report description.\n:type description: string\n"
        ":arg progress: Progress callback.\n:type progress: Callable[[float], None]\n",
    };
    // The joined strings are static because the method table keeps plain pointers to their
    // characters. The vector is never changed after this, so those pointers stay valid until the
    // program ends.
    static const std::vector<std::string> full = [] {
        std::vector<std::string> out;
        for (const std::string& d : docs) {
            out.push_back(d + kReturns);
        }
        return out;
    }();
    static const std::vector<PyMethodDef> table = [] {
        // The methods make their tasks by name, so the export tasks have to be registered before a
        // script can call one. Doing it while the table is built puts it ahead of any call, and
        // the static initialiser runs it once.
        registerExportTasks();
        // Every entry goes through pyMethodInDocument, so the check that the object may still be
        // used comes before any argument is parsed. An entry that named its function directly
        // would miss that check.
        const std::pair<const char*, PyCFunction> entries[] = {
            {"exportDem", pyMethodInDocument<&exportDem>()},
            {"exportOrthophotos", pyMethodInDocument<&exportOrthophotos>()},
            {"exportOrthomosaic", pyMethodInDocument<&exportOrthomosaic>()},
            {"exportModel", pyMethodInDocument<&exportModel>()},
            {"exportPoints", pyMethodInDocument<&exportPoints>()},
            {"exportTiledModel", pyMethodInDocument<&exportTiledModel>()},
            {"exportMatches", pyMethodInDocument<&exportMatches>()},
            {"exportCameras", pyMethodInDocument<&exportCameras>()},
            {"exportShapes", pyMethodInDocument<&exportShapes>()},
            {"exportContours", pyMethodInDocument<&exportContours>()},
            {"exportReport", pyMethodInDocument<&exportReport>()},
        };
        std::vector<PyMethodDef> t;
        std::size_t i = 0;
        for (const auto& [name, f] : entries) {
            // at() throws std::out_of_range when there are fewer texts than methods, so a missing
            // text stops the build of the table instead of reading past the end. A surplus text
            // would go unnoticed. `name` is a string literal, so its pointer also outlives the
            // table.
            t.push_back({name, f, internal::kChunkMethodFlags, full.at(i++).c_str()});
        }
        return t;
    }();
    return table;
}

}  // namespace orb
