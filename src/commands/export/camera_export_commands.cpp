/*
 * Turns the choice of cameras or stations, and the file or folder picked for them, into the key
 * sets and paths that the depth, mask, orthophoto and panorama tasks run with. Reading the
 * settings fills the file-name templates, output() asks for a place, takeOutput() records the
 * answer in the command's CameraChoice, and checkConfiguration() joins folder and template into
 * the task's path. The place must therefore be recorded before the configuration is checked.
 * output() and takeOutput() have to agree on whether one file or a folder is meant, so both work
 * it out from the same choice.
 */
#include "commands/export/camera_export_commands.h"

#include <stdexcept>

#include "commands/export/export_settings.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"

namespace orb {

// A path that ends in a separator gives an empty name, while "out\masks/a.png" gives "a.png",
// whichever separator comes last.
std::string templateName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty set means every camera to the callers. A choice that should name cameras but finds none
// must throw, since returning its empty set would export the whole chunk.
KeySet CameraChoice::cameraKeys(const Chunk& chunk) const {
    switch (applyTo) {
        case 0:
            if (currentCamera == kNoCamera) {
                throw std::runtime_error("No current photo");
            }
            return {currentCamera};
        case 1: {
            // A selection handed in by the caller wins; the chunk's own selection is looked up
            // only when there is none.
            const KeySet keys =
                selectedCameras.empty() ? chunk.selectedCameraKeys() : selectedCameras;
            if (keys.empty()) {
                throw std::runtime_error("No cameras selected");
            }
            return keys;
        }
        // Both choices return the same empty set. What tells the entire workspace from all cameras
        // of one chunk is the flag that apply() sets.
        case 2:
        case 3:
            return {};
        default:
            throw std::runtime_error("Unknown choice of cameras");
    }
}

ExportOutput CameraChoice::output(bool single) {
    if (single) {
        return ExportOutput::file(
            "JPEG (*.jpg);;PNG (*.png);;TIFF (*.tif);;BMP (*.bmp);;All Files (*.*)", "", "");
    }
    return ExportOutput::folder("");
}

// Exactly one of the two members receives the place. apply() looks at the file first, so a file
// left from an earlier run would win over a newly chosen folder when one camera is exported.
void CameraChoice::takeOutput(bool single, const std::string& place) {
    // Only the place of this run: an earlier run's file or folder must not linger.
    outputFile = single ? place : std::string();
    outputFolder = single ? std::string() : place;
}

// `path` is both input and output: when no place was chosen it keeps what the caller had in it,
// and only a path that is still empty is refused. The keys are worked out first because their
// number decides whether the single file may be used.
void CameraChoice::apply(const Chunk& chunk, KeySet& cameras, bool& wholeWorkspace,
                         std::string& path) const {
    cameras = cameraKeys(chunk);
    wholeWorkspace = applyTo == 3;
    // The chosen file is taken as it stands, without the template, and only for one camera. With
    // several, the folder "out" and the template "a.png" would give "out/a.png".
    if (cameras.size() == 1 && !outputFile.empty()) {
        path = outputFile;
    } else if (!outputFolder.empty()) {
        path = outputFolder + "/" + fileTemplate;
    }
    if (path.empty()) {
        throw std::runtime_error("Empty export path");
    }
}

bool CommandExportDepth::applicable(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->frameCount() > 0 && chunk->cameraCount() > 0 && chunk->hasModel();
}

void CommandExportDepth::readSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    TaskExportDepth& t = exportTask;
    // The name in the task's present path serves as the default, without its folder. Until
    // checkConfiguration() joins the folder again, the field holds a bare file name.
    auto read = [&](const TextSetting& setting, std::string& field) {
        field = setting.value(settings, QString::fromStdString(templateName(field))).toStdString();
    };
    read(setting::kDepthExportDiffuse, t.pathDiffuse);
    read(setting::kDepthExportDepth, t.pathDepth);
    read(setting::kDepthExportNormals, t.pathNormals);
}

void CommandExportDepth::checkConfiguration(const std::shared_ptr<Chunk>& chunk) {
    TaskExportDepth& t = exportTask;
    std::string unused;
    // apply() is run on a copy for its camera keys and workspace flag alone. The copy has no
    // single file and a dummy template, so its path lands in `unused`. With no folder chosen that
    // path stays empty and apply() throws, so the export is refused before the three templates are
    // touched.
    CameraChoice c = choice;
    c.outputFile.clear();
    c.fileTemplate = "-";
    c.apply(*chunk, t.cameras, wholeWorkspace, unused);
    if (!choice.outputFolder.empty()) {
        // Each path is cut back to its name before the folder is put in front. A second check with
        // another folder thus turns "old/a.tif" into "new/a.tif" and not into a path that holds
        // both folders.
        for (std::string* p : {&t.pathDiffuse, &t.pathDepth, &t.pathNormals}) {
            *p = choice.outputFolder + "/" + templateName(*p);
        }
    }
    ExportCommand::checkConfiguration(chunk);
}

// Only the name part is stored, so a folder already joined to a path does not become part of the
// remembered template.
void CommandExportDepth::writeSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    const TaskExportDepth& t = exportTask;
    setting::kDepthExportDiffuse.setValue(settings,
                                          QString::fromStdString(templateName(t.pathDiffuse)));
    setting::kDepthExportDepth.setValue(settings,
                                        QString::fromStdString(templateName(t.pathDepth)));
    setting::kDepthExportNormals.setValue(settings,
                                          QString::fromStdString(templateName(t.pathNormals)));
}

ExportOutput CommandExportDepth::output(const std::shared_ptr<Chunk>& chunk) const {
    (void)choice.cameraKeys(*chunk);  // a choice that names no camera is refused before asking
    // The three templates are joined to one folder, even for a single camera.
    return CameraChoice::output(false);
}

bool CommandExportDepth::takeOutput(QSettings&, const std::shared_ptr<Chunk>&,
                                    const std::string& place, const std::string&) {
    // The flag must stay false, as in output(): the answer is a folder whatever the number of
    // cameras.
    choice.takeOutput(false, place);
    return true;
}

// The pointers lead into the task passed in, not into exportTask, and hold only as long as that
// task lives. The cast is unchecked, so the caller must pass a TaskExportDepth.
std::vector<std::string*> CommandExportDepth::outputPaths(AbstractTask& task) const {
    auto& t = static_cast<TaskExportDepth&>(task);
    return {&t.pathDiffuse, &t.pathDepth, &t.pathNormals};
}

bool CommandExportMasks::applicable(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->frameCount() > 0 && chunk->cameraCount() > 0 && chunk->hasMasks();
}

void CommandExportMasks::processChunk(const std::shared_ptr<Chunk>& chunk,
                                      const ProgressCallback& progress) {
    if (!applicable(chunk)) {
        throw std::runtime_error(kNoMasks);
    }
    TaskExportCommand::processChunk(chunk, progress);
}

void CommandExportMasks::readSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    exportTask.fileType = settingInt(settings, "mask/export_method", exportTask.fileType);
    // The template is kept in the choice, apart from the task's path, and the two meet in
    // checkConfiguration() once the folder is known.
    choice.fileTemplate =
        settings
            .value("mask/export_template", QString::fromStdString(templateName(exportTask.path)))
            .toString()
            .toStdString();
}

void CommandExportMasks::checkConfiguration(const std::shared_ptr<Chunk>& chunk) {
    choice.apply(*chunk, exportTask.cameras, wholeWorkspace, exportTask.path);
    ExportCommand::checkConfiguration(chunk);
}

void CommandExportMasks::writeSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    settings.setValue("mask/export_method", exportTask.fileType);
    settings.setValue("mask/export_template", QString::fromStdString(choice.fileTemplate));
}

ExportOutput CommandExportMasks::output(const std::shared_ptr<Chunk>& chunk) const {
    // One file for one camera (the current photo, a selection of one), else a folder.
    return CameraChoice::output(choice.cameraKeys(*chunk).size() == 1);
}

bool CommandExportMasks::takeOutput(QSettings&, const std::shared_ptr<Chunk>& chunk,
                                    const std::string& place, const std::string&) {
    // This repeats the test made in output(), so the answer is filed as what was asked for. If the
    // two differed, a folder would be stored as a file name.
    choice.takeOutput(choice.cameraKeys(*chunk).size() == 1, place);
    return true;
}

std::vector<std::string*> CommandExportMasks::outputPaths(AbstractTask& task) const {
    return {&static_cast<TaskExportMasks&>(task).path};
}

bool CommandExportOrthophotos::applicable(const std::shared_ptr<Chunk>& chunk) const {
    if (!TaskExportOrthophotos().isApplicableToChunk(chunk)) {
        return false;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    return frame && frame->hasOrthomosaic();
}

void CommandExportOrthophotos::readSettings(QSettings& settings,
                                            const std::shared_ptr<Chunk>& chunk) {
    TaskExportOrthophotos& t = exportTask;
    t.writeKml = setting::kOrthomosaicWriteKml.value(settings, t.writeKml);
    t.writeWorld = setting::kOrthomosaicWriteWorld.value(settings, t.writeWorld);
    // This option follows the chunk and not the settings: an enabled transform preselects it, and
    // writeSettings() does not store it.
    const std::shared_ptr<ColorTransform> rt = chunk->frameBase()->rasterTransform();
    if (rt && rt->enabled) {
        t.rasterTransform = 2;
    }
    choice.fileTemplate =
        setting::kOrthophotosTemplate.value(settings, QString::fromStdString(templateName(t.path)))
            .toStdString();
}

void CommandExportOrthophotos::checkConfiguration(const std::shared_ptr<Chunk>& chunk) {
    choice.apply(*chunk, exportTask.cameras, wholeWorkspace, exportTask.path);
    ExportCommand::checkConfiguration(chunk);
}

void CommandExportOrthophotos::writeSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    setting::kOrthophotosTemplate.setValue(settings, QString::fromStdString(choice.fileTemplate));
    setting::kOrthomosaicWriteKml.setValue(settings, exportTask.writeKml);
    setting::kOrthomosaicWriteWorld.setValue(settings, exportTask.writeWorld);
}

ExportOutput CommandExportOrthophotos::output(const std::shared_ptr<Chunk>& chunk) const {
    // One file for one camera (the current photo, a selection of one), else a folder.
    return CameraChoice::output(choice.cameraKeys(*chunk).size() == 1);
}

bool CommandExportOrthophotos::takeOutput(QSettings&, const std::shared_ptr<Chunk>& chunk,
                                          const std::string& place, const std::string&) {
    choice.takeOutput(choice.cameraKeys(*chunk).size() == 1, place);
    return true;
}

std::vector<std::string*> CommandExportOrthophotos::outputPaths(AbstractTask& task) const {
    return {&static_cast<TaskExportOrthophotos&>(task).path};
}

void CommandExportPanorama::processChunk(const std::shared_ptr<Chunk>& chunk,
                                         const ProgressCallback& progress) {
    if (!applicable(chunk)) {
        throw std::runtime_error(TaskExportPanorama::kNoStation);
    }
    TaskExportCommand::processChunk(chunk, progress);
}

void CommandExportPanorama::readSettings(QSettings& settings, const std::shared_ptr<Chunk>& chunk) {
    // Stations the caller has already named are kept; the chunk's selection only fills an empty
    // set.
    if (exportTask.groups.empty()) {
        exportTask.groups = chunk->frameBase()->selectedStationKeys();
    }
    choice.fileTemplate =
        setting::kPanoramaTemplate
            .value(settings, QString::fromStdString(templateName(exportTask.path)))
            .toStdString();
}

// Here an empty set of groups means every station, so choices 1 and 2 clear it and only 2 raises
// the workspace flag. Clearing also rules out the single-file branch below, which leaves the
// folder and template to form the path.
void CommandExportPanorama::checkConfiguration(const std::shared_ptr<Chunk>& chunk) {
    wholeWorkspace = false;
    if (choice.applyTo == 1 || choice.applyTo == 2) {
        exportTask.groups.clear();
        wholeWorkspace = choice.applyTo == 2;
    } else if (choice.applyTo != 0) {
        throw std::runtime_error("Unknown choice of stations");
    }
    if (exportTask.groups.size() == 1 && !choice.outputFile.empty()) {
        exportTask.path = choice.outputFile;
    } else if (!choice.outputFolder.empty()) {
        exportTask.path = choice.outputFolder + "/" + choice.fileTemplate;
    }
    ExportCommand::checkConfiguration(chunk);
}

void CommandExportPanorama::writeSettings(QSettings& settings, const std::shared_ptr<Chunk>&) {
    setting::kPanoramaTemplate.setValue(settings, QString::fromStdString(choice.fileTemplate));
}

// The size of the set is not enough: `groups` still holds the selected stations until
// checkConfiguration() clears it. With one station selected and "every station" chosen, the size
// is 1 but a folder is needed.
bool CommandExportPanorama::singleStation() const {
    return choice.applyTo == 0 && exportTask.groups.size() == 1;
}

ExportOutput CommandExportPanorama::output(const std::shared_ptr<Chunk>&) const {
    // Without this test an unknown choice would count as "not single", and the user would be asked
    // for a folder before checkConfiguration() refused the choice.
    if (choice.applyTo < 0 || choice.applyTo > 2) {
        throw std::runtime_error("Unknown choice of stations");
    }
    return CameraChoice::output(singleStation());
}

bool CommandExportPanorama::takeOutput(QSettings&, const std::shared_ptr<Chunk>&,
                                       const std::string& place, const std::string&) {
    choice.takeOutput(singleStation(), place);
    return true;
}

std::vector<std::string*> CommandExportPanorama::outputPaths(AbstractTask& task) const {
    return {&static_cast<TaskExportPanorama&>(task).path};
}

}  // namespace orb
