/*
 * Prepares the export of cameras, markers, matches, contours and shapes: which formats are
 * offered, which place and options are taken, and which requests are refused before anything is
 * written. The filter text picked in the save dialog is turned back into a format number, so the
 * list used for asking and the one used for the answer must be the same. Most commands pass their
 * choices on in an export task, while the markers command keeps its own path and writes the file
 * itself. Settings are read first, because the debug flag shapes the camera formats and the
 * offered precision decides what is stored later. Some commands also expose their choices as batch
 * properties, matched by position.
 */
#include "commands/export/chunk_export_commands.h"

#include <QCoreApplication>
#include <optional>

#include <algorithm>

#include "commands/export/export_settings.h"
#include "commands/processing/command_choosers.h"
#include "commands/processing/processing_settings.h"
#include "dem/contours.h"
#include "document/components/shapes.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo_files.h"
#include "document/model/sensor.h"
#include "formats/cameras/camera_xml.h"
#include "formats/shapes/kml_shapes.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "tasks/export/coordinate_precision.h"
#include "tasks/output_paths.h"

namespace orb {

namespace {

// The save dialogs' formats, in their order.
constexpr FormatFilter kCameraFormats[] = {
    {"Kestrin XML (*.xml)", TaskExportCameras::Xml},
    {"Bundler (*.out)", TaskExportCameras::Bundler},
    {"CHAN files (*.chan)", TaskExportCameras::Chan},
    {"Boujou (*.txt)", TaskExportCameras::Boujou},
    {"Realviz RZML (*.rzml)", TaskExportCameras::Rzml},
    {"Omega Phi Kappa (*.txt)", TaskExportCameras::Opk},
    {"PATB Exterior Orientation (*.ptb)", TaskExportCameras::Patb},
    {"BINGO Exterior Orientation (*.dat)", TaskExportCameras::Bingo},
    {"AeroSys Exterior Orientation (*.orn)", TaskExportCameras::Aerosys},
    {"Inpho Project File (*.prj)", TaskExportCameras::Inpho},
};
// Offered last in debug mode only, and never as a batch choice.
constexpr FormatFilter kBalCameraFormat = {"BAL (*.txt)", TaskExportCameras::Bal};
// The numbers are the values kept in the task's format field, and the order is that of the dialog.
// The first entry doubles as the default filter in output().
constexpr FormatFilter kMatchFormats[] = {
    {"BINGO (*.dat)", 0},
    {"ORIMA (*.txt)", 1},
    {"PATB (*.ptb)", 2},
};

}  // namespace

bool CommandExportCameras::applicable(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->alignedCameraCount() > 0;
}

// output() and takeOutput() both build their list here, so a BAL filter that was offered in debug
// mode can also be found again when the answer comes back.
std::vector<FormatFilter> CommandExportCameras::offeredFormats() const {
    std::vector<FormatFilter> formats(std::begin(kCameraFormats), std::end(kCameraFormats));
    if (debugMode_) {
        formats.push_back(kBalCameraFormat);
    }
    return formats;
}

void CommandExportCameras::readSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    exportTask.format = setting::kFormatExportCameras.value(settings, exportTask.format);
    debugMode_ = setting::kDebugMode.value(settings);
    // The CHAN options always open on the first orders, whatever an earlier run chose.
    exportTask.orderTransform = 0;
    exportTask.orderRotate = 0;
}

ExportOutput CommandExportCameras::output(const std::shared_ptr<Chunk>&) const {
    const std::vector<FormatFilter> formats = offeredFormats();
    // The stored format may be missing from the list, as BAL is once debug mode is off, so the
    // first filter is passed along as the one to fall back on.
    return ExportOutput::file(joinedFilters(formats),
                              filterOfFormat(formats, exportTask.format, kCameraFormats[0].filter),
                              "export", true);
}

// Works in steps that can each end the export: the format is taken from the filter, Bundler needs
// a confirmation, and formats with world coordinates need a coordinate system. Path and format are
// already set in the task when a later step stops.
bool CommandExportCameras::takeOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk,
                                      const std::string& place, const std::string& filter) {
    TaskExportCameras& t = exportTask;
    t.path = place;
    // The filter decides: Boujou and Omega Phi Kappa share ".txt".
    t.format = formatOfFilter(offeredFormats(), filter, t.format);
    // Stored at once, so the format is remembered even when the question or the choice of a system
    // below ends the export.
    setting::kFormatExportCameras.setValue(settings, t.format);
    // World coordinates need both a complete chunk transform and a geographic or projected system.
    // A chunk in a purely local system counts as not referenced even when its transform is
    // complete.
    const CoordinateSystem crs = chunk->frameBase()->crs();
    const bool referenced =
        hasCompleteTransform(chunk.get()) && (crs.isGeographic() || crs.isProjected());
    if (t.format == TaskExportCameras::Bundler) {
        QString question = QCoreApplication::translate("Confirmations", kBundlerQuestion);
        // On a referenced chunk the note about the local frame goes in front of the usual
        // question, parted from it by an empty line, so the user answers once for both.
        if (referenced) {
            question = QCoreApplication::translate("Confirmations", kBundlerLocalFrame) +
                       QStringLiteral("\n\n") + question;
        }
        // Any answer other than Yes, closing the dialog included, leaves by an exception, whereas
        // a cancelled choice of system further down returns false.
        if (commandDialogs().ask(question.toStdString(), true) != CommandDialogs::Yes) {
            throw export_declined();
        }
    }
    // Bundler holds a bundle adjuster's metric frame: the task's local east-north-up metres,
    // never a system whose degrees or grid numbers no Bundler reader takes back.
    const bool projected =
        t.format > TaskExportCameras::Bundler && t.format <= TaskExportCameras::Rzml && referenced;
    // By the format numbers listed in properties(), the range test admits Boujou (3) up to RZML
    // (9) and leaves out XML (0), CHAN (1) and Bundler (2). PATB (5) on an unreferenced chunk
    // comes here too. The reset matters because the task may still hold a system from an earlier
    // run.
    if (!projected) {
        // Only the formats that carry world coordinates, on a georeferenced chunk, keep a system.
        t.coordinates = CoordinateSystem();
        return true;
    }
    // The chooser works on a copy that starts as the chunk's own system, so cancelling leaves the
    // task's system as it was.
    CoordinateSystem chosen = crs;
    if (!commandChoosers().chooseCoordinateSystem(chosen)) {
        return false;
    }
    t.coordinates = chosen;
    return true;
}

void CommandExportCameras::writeSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    setting::kFormatExportCameras.setValue(settings, exportTask.format);
}

bool CommandExportMarkers::applicable(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->markerCount() > 0;
}

ExportOutput CommandExportMarkers::output(const std::shared_ptr<Chunk>&) const {
    return ExportOutput::file(kMarkerFileFilter, kMarkerFileFilter, "", true);
}

bool CommandExportMarkers::takeOutput(QSettings&, const std::shared_ptr<Chunk>&,
                                      const std::string& place, const std::string&) {
    path = place;
    return true;
}

void CommandExportMarkers::checkConfiguration(const std::shared_ptr<Chunk>&) {
    if (path.empty()) {
        throw std::runtime_error("Empty export path");
    }
}

// Lists where each chunk's file would go without writing or creating anything. The path is
// resolved per chunk, so one path given for several chunks can lead to different files. Null
// chunks are passed over, and an empty path gives an empty list.
std::vector<PlannedOutput> CommandExportMarkers::plannedOutputs(
    const std::vector<std::shared_ptr<Chunk>>& chunks) {
    std::vector<PlannedOutput> outputs;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        if (!chunk || path.empty()) {
            continue;
        }
        try {
            outputs.push_back({{"path", chunkOutputPath(path, chunk, "path"), ""},
                               "ExportMarkers",
                               chunk->label(),
                               chunk->key(),
                               0,
                               ""});
        } catch (const std::exception&) {
            // Its own run meets the same refusal.
        }
    }
    return outputs;
}

// Every refusal comes before the first change on disk: a null chunk, a chunk without markers, then
// a target that must not be overwritten. Only after that are folders made and the file written.
// Failures are reported by exception, which runLocalChunk() turns into a dialog.
void CommandExportMarkers::processChunk(const std::shared_ptr<Chunk>& chunk,
                                        const ProgressCallback&) {
    if (!chunk) {
        throw null_chunk();
    }
    if (!applicable(chunk)) {
        throw std::runtime_error(kNoMarkers);
    }
    // The place is kept as an object, not just as text, because its folders are made later from
    // the same resolved path.
    std::optional<OutputPlace> place;
    if (!path.empty()) {
        place = chunkOutputPlace(path, chunk, "path");
    }
    const std::string file = place ? place->path() : path;
    // Never over a photo or the project's own files, whatever the save dialog was given.
    if (const std::string refusal = projectOutputRefusal(chunk, file); !refusal.empty()) {
        throw std::runtime_error(refusal);
    }
    // Made only after the refusal test, so a refused export leaves no new folders behind.
    if (place) {
        place->makeFolders();
    }
    // The writer stages the file and reports a stream or rename failure by its result.
    CameraXmlWriter writer;
    // The empty name is tested first, so the writer is never called without a file. An empty path
    // thus ends in the same error as a failed write.
    if (file.empty() || !writer.exportMarkers(file, chunk.get())) {
        throw std::runtime_error(
            QCoreApplication::translate("Errors", "Can't export markers").toStdString());
    }
}

// The local run shows the failure itself and returns false, so the caller learns of it by the
// result and not by an exception. Only exceptions derived from std::exception are handled here.
bool CommandExportMarkers::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    try {
        processChunk(chunk, ProgressCallback());
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);
        return false;
    }
    return true;
}

bool CommandExportMatches::applicable(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) {
        return false;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    return frame && frame->hasPointCloud();
}

// One sensor with a pixel size or focal length of exactly 0 is enough to fail the whole chunk: a
// 0.004 x 0.004 mm pixel with focal length 0 gives false. Cameras without a sensor are skipped, so
// a chunk where none has one passes.
bool CommandExportMatches::checkCalibration(const Chunk& chunk) {
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        const std::shared_ptr<Sensor> sensor = camera ? camera->sensor() : nullptr;
        if (!sensor) {
            continue;
        }
        const std::pair<double, double> pixel = sensor->pixelSize(0);
        if (pixel.first == 0 || pixel.second == 0 || sensor->focalLength(0) == 0) {
            return false;
        }
    }
    return true;
}

void CommandExportMatches::readSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) {
    TaskExportMatches& t = exportTask;
    t.format = setting::kMatchesExportFormat.value(settings, t.format);
    // A precision the user chose is kept; else the one a hundredth of the sensors' pixel needs.
    precisionStored_ = setting::kMatchesExportPrecision.isStored(settings);
    // The offered value is remembered next to the task's own. writeSettings() compares the two to
    // tell a precision the user changed from one that was merely computed for this chunk.
    offeredPrecision_ = precisionStored_
                            ? setting::kMatchesExportPrecision.value(settings, t.precision)
                            : imageMeasurementPrecision(*chunk, t.precision);
    t.precision = offeredPrecision_;
    t.exportPoints = setting::kMatchesExportPoints.value(settings, t.exportPoints);
    t.exportMarkers = setting::kMatchesExportMarkers.value(settings, t.exportMarkers);
    t.useLabels = setting::kMatchesExportLabels.value(settings, t.useLabels);
    t.bingoExportGeoin = setting::kBingoExportGeoin.value(settings, t.bingoExportGeoin);
    t.bingoExportGps = setting::kBingoExportGps.value(settings, t.bingoExportGps);
}

// An empty string means there is no objection; otherwise the translated warning is the reason
// given.
std::string CommandExportMatches::refusal(const std::shared_ptr<Chunk>& chunk) const {
    return checkCalibration(*chunk)
               ? std::string()
               : QCoreApplication::translate("ExportMatchesDialog", kCalibrationWarning)
                     .toStdString();
}

ExportOutput CommandExportMatches::output(const std::shared_ptr<Chunk>&) const {
    return ExportOutput::file(
        joinedFilters(kMatchFormats),
        filterOfFormat(kMatchFormats, exportTask.format, kMatchFormats[0].filter), "export", true);
}

bool CommandExportMatches::takeOutput(QSettings&, const std::shared_ptr<Chunk>&,
                                      const std::string& place, const std::string& filter) {
    exportTask.path = place;
    // The dialog's filter decides the format, and the present format is passed along for a filter
    // that matches none.
    exportTask.format = formatOfFilter(kMatchFormats, filter, exportTask.format);
    return true;
}

void CommandExportMatches::writeSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    const TaskExportMatches& t = exportTask;
    setting::kMatchesExportFormat.setValue(settings, t.format);
    // A computed precision that the user left alone is not stored, or it would be taken as the
    // user's choice for the next chunk, whose pixels may differ. If 4 was computed and stays 4,
    // nothing is written; changed to 3, it is stored and offered from then on. This relies on
    // readSettings() having run first.
    if (precisionStored_ || t.precision != offeredPrecision_) {
        setting::kMatchesExportPrecision.setValue(settings, t.precision);
    }
    setting::kMatchesExportPoints.setValue(settings, t.exportPoints);
    setting::kMatchesExportMarkers.setValue(settings, t.exportMarkers);
    setting::kMatchesExportLabels.setValue(settings, t.useLabels);
    setting::kBingoExportGeoin.setValue(settings, t.bingoExportGeoin);
    setting::kBingoExportGps.setValue(settings, t.bingoExportGps);
}

// Besides the main file the task has two paths for BINGO's side files, and all three are handed
// out. The pointers lead into the task passed in, which must be a TaskExportMatches.
std::vector<std::string*> CommandExportMatches::outputPaths(AbstractTask& task) const {
    auto& t = static_cast<TaskExportMatches&>(task);
    return {&t.path, &t.bingoPathGeoin, &t.bingoPathGps};
}

}  // namespace orb

namespace orb {

std::vector<CommandProperty*> CommandExportCameras::properties() {
    TaskExportCameras& t = exportTask;
    // The property stays in props_ and is only referred to here, so the pointers returned below
    // remain usable after the call. The position counts: 0 is the path, 1 the format and 2 the
    // coordinate system, and applyProperties() reads them back by the same numbers.
    CommandProperty& format = setProperty(props_.at(1), "BatchJobDialog", "Format", t.format);
    // The choices are listed in the order shown to the user, which is not the order of their
    // numbers. Each number is stored in the task's format as it is, so a changed number would
    // select another format.
    addChoices(format, nullptr,
               {{"Kestrin XML", 0},
                {"Bundler", 2},
                {"CHAN files", 1},
                {"Boujou", 3},
                {"Realviz RZML", 9},
                {"Omega Phi Kappa", 4},
                {"PATB Exterior Orientation", 5},
                {"BINGO Exterior Orientation", 6},
                {"AeroSys Exterior Orientation", 7},
                {"Inpho Project File", 8}});
    return {&setPathProperty(props_.at(0), t.path,
                             QString::fromStdString(joinedFilters(kCameraFormats))),
            &format,
            &setProperty(props_.at(2), "BatchJobDialog", "Coordinate System",
                         coordinateSystemVariant(t.coordinates))};
}

void CommandExportCameras::applyProperties() {
    TaskExportCameras& t = exportTask;
    t.path = utf8Of(props_.at(0));
    // The present format is passed along as the value to keep when the property yields no number.
    t.format = intOf(props_.at(1), t.format);
    t.coordinates = coordinateSystemOf(props_.at(2).value);
}

std::vector<CommandProperty*> CommandExportContours::properties() {
    return {&setPathProperty(props_.at(0), exportTask.path, kShapeFileFilters)};
}

void CommandExportContours::applyProperties() {
    exportTask.path = utf8Of(props_.at(0));
}

namespace {

// Returns the exception without throwing it, so that each caller writes the throw itself and the
// end of its path is plain to see. The text is translated when the refusal is made.
std::runtime_error exportRefusal(const char* text) {
    return std::runtime_error(QCoreApplication::translate("Errors", text).toStdString());
}

}  // namespace

ExportOutput CommandExportContours::output(const std::shared_ptr<Chunk>&) const {
    return ExportOutput::file(kShapeFileFilters, "", "export", true);
}

bool CommandExportContours::takeOutput(QSettings&, const std::shared_ptr<Chunk>&,
                                       const std::string& place, const std::string&) {
    exportTask.path = place;
    return true;
}

// The general checks and the task's own run first, so the test below can rely on a path that has
// passed them. It concerns KML alone and is skipped when the frame has no contours.
void CommandExportContours::checkConfiguration(const std::shared_ptr<Chunk>& chunk) {
    ExportCommand::checkConfiguration(chunk);
    exportTask.checkChoices();
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    const std::shared_ptr<Contours> contours = frame ? frame->contours() : nullptr;
    // The extension is compared in lower case, so "Map.KML" is caught as well.
    if (contours && fileExtensionLower(exportTask.path) == ".kml" &&
        !KmlShapeWriter::takesSystem(contours->crs)) {
        // Said before the run, where the writer would only name the datum transformation.
        throw exportRefusal(
            "KML files hold geographic coordinates: the contours' coordinate system cannot be "
            "carried to WGS 84. Export them as a Shapefile or DXF file.");
    }
}

ExportOutput CommandExportShapes::output(const std::shared_ptr<Chunk>&) const {
    return ExportOutput::file(kShapeFileFilters, "", "export", true);
}

bool CommandExportShapes::takeOutput(QSettings&, const std::shared_ptr<Chunk>&,
                                     const std::string& place, const std::string&) {
    exportTask.path = place;
    return true;
}

// The checks go from the dialog's choices to the document's contents: no layer, no kind of shape,
// the task's own rules, then a search for at least one shape that would be written. The user thus
// hears of the simplest cause first.
void CommandExportShapes::checkConfiguration(const std::shared_ptr<Chunk>& chunk) {
    ExportCommand::checkConfiguration(chunk);
    const TaskExportShapes& t = exportTask;
    // The dialog's choices that would write nothing, said as the dialog put them.
    if (t.groupIds.empty()) {
        throw exportRefusal("No layer is chosen for export.");
    }
    // The three kind switches matter only for a Shapefile. For other formats shapes of every kind
    // count, even when all three switches are off.
    const bool shapefile = fileExtensionLower(t.path) == ".shp";
    if (shapefile && !t.exportPoints && !t.exportPolylines && !t.exportPolygons) {
        throw exportRefusal(
            "A Shapefile holds one kind of shape: choose points, polylines or polygons.");
    }
    t.checkChoices();
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    const std::shared_ptr<Shapes> shapes = frame ? frame->shapes() : nullptr;
    // Tells whether a shape would be written: its layer must still exist and be chosen, and it
    // needs at least one vertex. For a Shapefile its kind must be switched on too.
    const auto exported = [&](const Shape& shape) {
        const std::shared_ptr<ShapeGroup> group = shape.group.lock();
        // The sign is tested before the cast, since an id of -1 would become 4294967295 as an
        // unsigned number and could be looked up as a real layer.
        if (!group || group->id < 0 || t.groupIds.count(std::uint32_t(group->id)) == 0 ||
            shape.vertexList.empty()) {
            return false;
        }
        return !shapefile || (shape.type == Shape::Point && t.exportPoints) ||
               (shape.type == Shape::Polyline && t.exportPolylines) ||
               (shape.type == Shape::Polygon && t.exportPolygons);
    };
    const std::vector<std::shared_ptr<Shape>> all =
        shapes ? shapes->shapes() : std::vector<std::shared_ptr<Shape>>();
    // none_of is true for an empty list, so a chunk without a current frame or without shapes is
    // refused here as well. Null entries are skipped and count as nothing to write.
    if (std::none_of(all.begin(), all.end(),
                     [&](const std::shared_ptr<Shape>& s) { return s && exported(*s); })) {
        throw exportRefusal(shapefile ? "The chosen layers hold no shape of the chosen kind."
                                      : "The chosen layers hold no shape.");
    }
    // This comes after the search, so a user whose layers are empty is told that first and not
    // sent to another file format.
    if (shapes && fileExtensionLower(t.path) == ".kml" &&
        !KmlShapeWriter::takesSystem(shapes->crs())) {
        throw exportRefusal(
            "KML files hold geographic coordinates: the shapes' coordinate system cannot be "
            "carried to WGS 84. Export them as a Shapefile or DXF file.");
    }
}

std::vector<CommandProperty*> CommandExportShapes::properties() {
    return {&setPathProperty(props_.at(0), exportTask.path, kShapeFileFilters)};
}

// Only the path travels through the batch properties. The layers and the kinds of shape keep
// whatever values the task already has.
void CommandExportShapes::applyProperties() {
    exportTask.path = utf8Of(props_.at(0));
}

}  // namespace orb
