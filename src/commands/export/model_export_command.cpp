/*
 * Takes a chunk's models from the save dialog to a mesh file. readSettings looks through the
 * frames for textures and colours, output offers the formats, and takeOutput turns the chosen
 * filter into a format and loads that format's options; writeSettings stores them again. The
 * writer's capability bits and the two flags from readSettings decide which options are on and
 * which are stored, so readSettings must run before the others. properties and applyProperties
 * show the same task as a list of editable rows, tied together by fixed slot numbers.
 */
#include "commands/export/model_export_command.h"

#include <QCoreApplication>

#include "commands/export/export_settings.h"
#include "commands/processing/command_choosers.h"
#include "crs/projections.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "formats/mesh/mesh_writer.h"
#include "foundation/product_title.h"

namespace orb {

namespace {

// Capability bits of the mesh writers that decide the options a format offers.
enum : int {
    // Each value is a single bit, tested with `caps & bit`. They must agree with what
    // MeshWriter::capabilities returns: a writer reporting 20 (4 + 16) offers textures and
    // normals, but no cameras, colours, comment or UDIM.
    kCapTexture = 4,
    kCapCameras = 8,
    kCapNormals = 16,
    kCapColors = 32,
    kCapComment = 64,
    kCapUdim = 128,
};

constexpr std::int32_t kKmzFormat = 10;

// The save dialog's formats, in its order (DXF Polyline and DXF 3DFace share an extension: the
// filter tells them apart).
constexpr FormatFilter kModelFormats[] = {
    {"Wavefront OBJ (*.obj)", 1},
    {"3DS models (*.3ds)", 2},
    {"VRML models (*.wrl)", 3},
    {"COLLADA (*.dae)", 5},
    {"Stanford PLY (*.ply)", 4},
    {"STL models (*.stl)", 12},
    {"Autodesk FBX (*.fbx)", 9},
    {"Autodesk DXF Polyline (*.dxf)", 8},
    {"Autodesk DXF 3DFace (*.dxf)", 13},
    {"U3D models (*.u3d)", 6},
    {"Adobe PDF (*.pdf)", 7},
    {"Google Earth KMZ (*.kmz)", 10},
};

// A writer is created only to be asked and is destroyed on return. A number without a writer gives
// 0, which turns off every option that depends on a capability.
int writerCapabilities(int format) {
    const std::unique_ptr<MeshWriter> writer = MeshWriter::create(format);
    return writer ? writer->capabilities() : 0;
}

}  // namespace

QString CommandExportModel::formatGroup(int format) {
    switch (format) {
        case 1:
            return "obj";
        case 2:
            return "3ds";
        case 3:
            return "wrl";
        case 4:
            return "ply";
        case 5:
            return "dae";
        case 6:
            return "u3d";
        case 7:
            return "pdf";
        // Both DXF variants share one group, so options stored for one are the defaults of the
        // other.
        case 8:
        case 13:
            return "dxf";
        case 9:
            return "fbx";
        case 10:
            return "kmz";
        case 12:
            return "stl";
        // Numbers outside the table, 11 for example, end here. Callers take the empty word to mean
        // that no options are stored.
        default:
            return QString();
    }
}

bool CommandExportModel::kmzAllowed(const Chunk& chunk, std::string& why) {
    const CoordinateSystem crs = chunk.frameBase()->crs();
    // A chunk without a system, or in local coordinates, has no place on the globe.
    if (!hasCompleteTransform(&chunk) || !(crs.isGeographic() || crs.isProjected())) {
        why = "KMZ export is supported for georeferenced models only.";
        return false;
    }
    CoordinateSystem wgs84;
    // The order matters: the WGS 84 datum is read only after init has succeeded. Either failure
    // gives the same text.
    if (!wgs84.init("EPSG::4326") || !isDatumTransformSupported(crs.datum(), wgs84.datum())) {
        why = "Transformation to WGS84 is not available.";
        return false;
    }
    return true;
}

void CommandExportModel::loadSettings(QSettings& settings) {
    exportTask.stripCameraExt = setting::kStripCameraExt.value(settings, exportTask.stripCameraExt);
}

// The flags are cleared first because the command may be configured again with another chunk. One
// frame with textures or colours is enough to set a flag for the whole export; frames without a
// model are passed over.
void CommandExportModel::readSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) {
    hasTextures_ = false;
    hasColors_ = false;
    for (std::size_t i = 0; i < chunk->frameCount(); ++i) {
        const std::shared_ptr<Frame> frame = chunk->frameAt(i);
        const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
        if (model) {
            hasTextures_ = hasTextures_ || model->textureCount() > 0;
            hasColors_ = hasColors_ || model->hasVertexColors();
        }
    }
    TaskExportModel& t = exportTask;
    // Set before the save dialog, because output preselects the filter of this format.
    t.format = setting::kFormatModel.value(settings);
    // A georeferenced chunk's model is written in the chunk's system unless another is chosen.
    t.coordinates = chunk->frameBase()->crs();
    t.stripCameraExt = setting::kStripCameraExt.value(settings, t.stripCameraExt);
}

// A stored number that has no entry in the table falls back to the first one, Wavefront OBJ.
ExportOutput CommandExportModel::output(const std::shared_ptr<Chunk>&) const {
    return ExportOutput::file(
        joinedFilters(kModelFormats),
        filterOfFormat(kModelFormats, exportTask.format, kModelFormats[0].filter), "export", true);
}

bool CommandExportModel::takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                                    const std::string& place, const std::string& filter) {
    TaskExportModel& t = exportTask;
    t.path = place;
    // Held in a local until the KMZ check has passed, so a refusal leaves the task's format and
    // the stored one as they were. A filter that matches no entry keeps the current format.
    const std::int32_t format = formatOfFilter(kModelFormats, filter, t.format);
    std::string why;
    if (format == kKmzFormat && !kmzAllowed(*chunk, why)) {
        commandChoosers().inform(why);
        return false;
    }
    t.format = format;
    setting::kFormatModel.setValue(settings, t.format);
    // Must follow the assignment of the format, which selects both the capabilities and the
    // settings group.
    readFormatOptions(settings);
    return true;
}

// Works in three steps: defaults from the chunk's content, then the stored values where the format
// offers the option, then a correction for what the models lack. The defaults must come first,
// since each field is also the fallback for its own stored value.
void CommandExportModel::readFormatOptions(QSettings& settings) {
    TaskExportModel& t = exportTask;
    // Normals are on by default only for models without textures; a stored choice overrides this.
    t.exportNormals = !hasTextures_;
    t.exportColors = true;
    t.exportCameras = true;
    t.exportUV = hasTextures_;
    t.exportTexture = hasTextures_;
    const int caps = writerCapabilities(t.format);
    const QString group = formatGroup(t.format);
    // A format without a group (none has one that offers options) keeps no options.
    auto read = [&](int cap, const FlagSettingFamily& option, bool& field) {
        // A missing capability gives false whatever is stored. With capabilities 20, normals (16)
        // are read from the settings, while colours (20 & 32 = 0) are turned off without a look at
        // the stored value.
        field =
            (caps & cap) != 0 && (group.isEmpty() ? field : option.value(settings, group, field));
    };
    read(kCapNormals, setting::kModelSaveNormals, t.exportNormals);
    read(kCapColors, setting::kModelSaveColors, t.exportColors);
    read(kCapTexture, setting::kModelSaveUv, t.exportUV);
    read(kCapTexture, setting::kModelSaveTexture, t.exportTexture);
    read(kCapCameras, setting::kModelSaveCameras, t.exportCameras);
    read(kCapComment, setting::kModelSaveComment, t.exportComment);
    read(kCapUdim, setting::kModelSaveUdim, t.udim);
    if ((caps & kCapComment) != 0) {
        const QString fallback = QString::fromUtf8(kGeneratedByProduct);
        t.comment =
            (group.isEmpty() ? fallback : setting::kModelComment.value(settings, group, fallback))
                .toStdString();
    }
    // A stored "on" may come from an earlier export of a textured model, so it is overruled here
    // when no frame has a texture. The same goes for colours below.
    if (!hasTextures_) {
        t.exportTexture = false;
        t.exportUV = false;
    }
    if (!hasColors_) {
        t.exportColors = false;
    }
}

void CommandExportModel::writeSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    const TaskExportModel& t = exportTask;
    setting::kFormatModel.setValue(settings, t.format);
    const QString group = formatGroup(t.format);
    // Without a group there is no key to write to, so only the format is remembered.
    if (group.isEmpty()) {
        return;
    }
    const int caps = writerCapabilities(t.format);
    if ((caps & kCapNormals) != 0) {
        setting::kModelSaveNormals.setValue(settings, group, t.exportNormals);
    }
    if ((caps & kCapCameras) != 0) {
        setting::kModelSaveCameras.setValue(settings, group, t.exportCameras);
    }
    // For models without colours the flag was forced off and isn't the user's choice. Storing it
    // would wipe out the remembered setting for later models that have colours; the texture
    // options below follow the same rule.
    if ((caps & kCapColors) != 0 && hasColors_) {
        setting::kModelSaveColors.setValue(settings, group, t.exportColors);
    }
    if ((caps & kCapTexture) != 0 && hasTextures_) {
        setting::kModelSaveUv.setValue(settings, group, t.exportUV);
        setting::kModelSaveTexture.setValue(settings, group, t.exportTexture);
    }
    if ((caps & kCapComment) != 0) {
        setting::kModelSaveComment.setValue(settings, group, t.exportComment);
    }
    if ((caps & kCapUdim) != 0) {
        setting::kModelSaveUdim.setValue(settings, group, t.udim);
    }
    // The text is stored only while the comment is switched on, so switching it off keeps the last
    // remembered text.
    if ((caps & kCapComment) != 0 && t.exportComment) {
        setting::kModelComment.setValue(settings, group, QString::fromStdString(t.comment));
    }
}

std::vector<std::string*> CommandExportModel::outputPaths(AbstractTask& task) const {
    // Points into the given task, so the caller can put a numbered path in place for each frame;
    // valid only as long as that task lives. The cast is unchecked and needs a TaskExportModel.
    return {&static_cast<TaskExportModel&>(task).path};
}

void CommandExportModel::processChunk(const std::shared_ptr<Chunk>& chunk,
                                      const ProgressCallback& progress) {
    // Reset before the frames run, because afterFrame can only clear the flag. Otherwise a warning
    // from one run would appear again after the next.
    polygonsKept = true;
    TaskExportCommand::processChunk(chunk, progress);
}

void CommandExportModel::afterFrame(AbstractTask&, AbstractTask& done) {
    // One frame that was split into triangles is enough to clear the flag, and later frames can't
    // set it again.
    if (!static_cast<TaskExportModel&>(done).polygonFacesKept) {
        polygonsKept = false;
    }
}

bool CommandExportModel::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    // The base class runs the export first, which sets polygonsKept. The message appears once per
    // run and not per frame, and the run still counts as successful, since the files were written.
    if (!AbstractCommand::runLocalChunk(chunk)) {
        return false;
    }
    if (!polygonsKept) {
        commandDialogs().showError(
            QCoreApplication::translate("ExportModelDialog", kTriangleWarning).toStdString());
    }
    return true;
}

}  // namespace orb

namespace orb {

// The slot numbers are a contract with applyProperties, which reads the same positions back: 0 to
// 11 are the rows, 12 to 14 the three parts of the shift. A slot moved here must be moved there
// too.
std::vector<CommandProperty*> CommandExportModel::properties() {
    const char* ctx = "ExportModelDialog";
    TaskExportModel& t = exportTask;
    CommandProperty& path =
        setPathProperty(props_.at(0), t.path, QString::fromStdString(joinedFilters(kModelFormats)));
    CommandProperty& format = setProperty(props_.at(1), ctx, "Mesh format", t.format);
    addChoices(format, ctx,
               {{"Wavefront OBJ", 1},
                {"3DS models", 2},
                {"VRML models", 3},
                {"Stanford PLY", 4},
                {"COLLADA", 5},
                {"STL models", 12},
                {"U3D models", 6},
                {"Adobe PDF", 7},
                {"Autodesk DXF", 8},
                {"Autodesk FBX", 9},
                {"Google Earth KMZ", 10}});
    CommandProperty& texture = setProperty(props_.at(2), ctx, "Texture format", t.textureFormat);
    addChoices(texture, ctx, {{"None", 0}, {"JPEG", 1}, {"PNG", 3}, {"TIFF", 2}, {"OpenEXR", 5}});
    CommandProperty& binary = setProperty(props_.at(3), ctx, "Binary encoding", t.binary);
    CommandProperty& precision = setProperty(props_.at(4), ctx, "Precision", t.precision);
    CommandProperty& comment =
        setProperty(props_.at(5), ctx, "Comment", QString::fromStdString(t.comment));
    CommandProperty& textures = setProperty(props_.at(6), ctx, "Textures", t.exportTexture);
    CommandProperty& normals = setProperty(props_.at(7), ctx, "Vertex normals", t.exportNormals);
    CommandProperty& colors = setProperty(props_.at(8), ctx, "Vertex colors", t.exportColors);
    CommandProperty& cameras = setProperty(props_.at(9), ctx, "Cameras", t.exportCameras);
    CommandProperty& crs = setProperty(props_.at(10), ctx, "Coordinate System",
                                       coordinateSystemVariant(t.coordinates));
    CommandProperty& shift = setProperty(props_.at(11), ctx, "Shift", QVariant());
    const char* axes[3] = {"X", "Y", "Z"};
    for (std::size_t i = 0; i < 3; ++i) {
        // The three axes hang under the shift row and are left out of the returned list; the row
        // itself has no value. Axis Z, with i = 2, takes slot 14.
        shift.children.push_back(&setProperty(props_.at(12 + i), nullptr, axes[i], t.shift[i]));
    }
    return {&path,     &format,  &texture, &binary,  &precision, &comment,
            &textures, &normals, &colors,  &cameras, &crs,       &shift};
}

// Relies on properties having filled the slots. Numbers are passed with the task's current value
// as the fallback, while flags are taken directly. Fields without a row, such as exportUV and
// udim, keep what they had.
void CommandExportModel::applyProperties() {
    TaskExportModel& t = exportTask;
    t.path = utf8Of(props_.at(0));
    t.comment = utf8Of(props_.at(5));
    t.format = intOf(props_.at(1), t.format);
    t.textureFormat = intOf(props_.at(2), t.textureFormat);
    t.exportTexture = props_.at(6).value.toBool();
    t.exportNormals = props_.at(7).value.toBool();
    t.exportColors = props_.at(8).value.toBool();
    t.exportCameras = props_.at(9).value.toBool();
    t.binary = props_.at(3).value.toBool();
    t.precision = intOf(props_.at(4), t.precision);
    t.coordinates = coordinateSystemOf(props_.at(10).value);
    for (std::size_t i = 0; i < 3; ++i) {
        t.shift[i] = doubleOf(props_.at(12 + i), t.shift[i]);
    }
}

}  // namespace orb
