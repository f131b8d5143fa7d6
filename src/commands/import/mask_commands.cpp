/*
 * Turns a dialog's choice of cameras and frames into mask work, run frame by frame on this machine
 * or packed into a network task record. chooseCameras writes the choice into the task's camera set
 * and `wholeWorkspace`; processChunk and createChunkTasks read these along with `frameIndices`, so
 * configuration comes before either of them. The import draws its method, tolerance and template
 * from QSettings, or from the values of a loaded or edited batch job, and `fresh_` decides which
 * of the two properties() shows.
 */
#include "commands/import/mask_commands.h"

#include <QCoreApplication>
#include <QSettings>

#include "commands/import/internal/command_support.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/utf8.h"
#include "project/loading/workspace.h"
#include "tasks/network_base_path.h"

namespace orb {

namespace {

// The frames of `chunk` at `positions`, all of them when none is named or none exists.
std::vector<std::shared_ptr<Frame>> framesAtNoLoad(const Chunk& chunk,
                                                   const std::set<std::uint64_t>& positions) {
    KeySet keys = chunk.frameKeysAt(std::set<std::size_t>(positions.begin(), positions.end()));
    // The fallback is decided chunk by chunk: with {2}, a chunk of three frames gives its last
    // frame, while a chunk of one frame gives that frame, since position 2 does not exist there.
    if (keys.empty()) {
        keys = chunk.frameKeys();
    }
    return chunk.framesByKeysNoLoad(keys);
}

}  // namespace

// --- MaskCommandBase ---

MaskCommandBase::MaskCommandBase(const std::shared_ptr<CameraBase>& camera)
    : currentCameraKey(camera ? static_cast<std::int64_t>(camera->key) : -1) {}

MaskCommandBase::MaskCommandBase(KeySet cameras) : cameraSelection(std::move(cameras)) {}

bool MaskCommandBase::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return chunk && chunk->frameCount() > 0 && chunk->cameraCount() > 0;
}

bool MaskCommandBase::chooseCameras(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    // Filled before the dialog opens, because the dialog reads it through selection(). Cameras
    // passed to the constructor win over the chunk's own selection.
    selection_ = cameraSelection.empty() ? chunk->selectedCameraKeys() : cameraSelection;
    // The current photo outranks a selection: with current key 1 and selection {0, 2},
    // CurrentPhoto is preselected. The dialog may overwrite `applyTo`, so the switch below reads
    // it afresh.
    applyTo = hasCurrentPhoto() ? CurrentPhoto : !selection_.empty() ? SelectedCameras : AllCameras;
    if (!commandDialogs().configureChunk(*this, chunk)) {
        return false;
    }
    // Cleared only after acceptance, so a cancelled dialog leaves the task's earlier cameras
    // alone. An empty set stands for every camera, which is why the AllCameras case adds nothing.
    KeySet& chosen = cameras();
    chosen.clear();
    wholeWorkspace = false;
    switch (applyTo) {
        case CurrentPhoto:
            if (!hasCurrentPhoto()) {
                return false;
            }
            chosen.insert(static_cast<EntityKey>(currentCameraKey));
            break;
        case SelectedCameras:
            // An empty selection would mean every camera: refused rather than widened.
            if (selection_.empty()) {
                return false;
            }
            chosen = selection_;
            break;
        case AllCameras:
            break;
        case EntireWorkspace:
            wholeWorkspace = true;
            break;
        // `applyTo` is a plain int, so a value outside the enum can arrive here and is refused.
        default:
            return false;
    }
    return true;
}

void MaskCommandBase::processChunk(const std::shared_ptr<Chunk>& chunk,
                                   const ProgressCallback& progress) {
    const std::vector<std::shared_ptr<Frame>> frames =
        internal::chooseFrames(chunk, frameIndices, wholeWorkspace);
    internal::walkFrames(frames, progress,
                         [this](const std::shared_ptr<Frame>& frame, const ProgressCallback& p) {
                             applyToFrame(frame, p);
                         });
}

bool MaskCommandBase::createChunkTasks(std::vector<NetworkTask>& tasks,
                                       const std::vector<std::shared_ptr<Chunk>>& chunks) {
    // "Entire workspace" sends the frames of every chunk, as the local run walks them.
    std::vector<std::shared_ptr<Chunk>> targets = chunks;
    // Any chunk leads to its workspace, so the first one is enough. The emptiness test has to
    // precede front(), which is undefined on an empty vector.
    if (wholeWorkspace && !chunks.empty()) {
        const std::shared_ptr<Workspace> workspace = workspaceOf(chunks.front());
        if (!workspace) {
            throw null_document();
        }
        targets = workspace->chunks();
    }
    std::vector<std::shared_ptr<Frame>> frames;
    for (const std::shared_ptr<Chunk>& chunk : targets) {
        for (const std::shared_ptr<Frame>& frame : framesAtNoLoad(*chunk, frameIndices)) {
            frames.push_back(frame);
        }
    }
    ParamMap params;
    task()->saveParams(params, PathRoot{networkBasePath()});
    // All targets share one record: a workspace with chunks of three and one frames gives a single
    // task naming four frames.
    tasks.emplace_back(task()->name(), params, frames);
    return true;
}

// --- CommandImportMasks ---

bool CommandImportMasks::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    // chooseCameras repeats this test, but here it returns before the stored settings replace the
    // task's method and tolerance.
    if (!isApplicable(chunk)) {
        return false;
    }
    QSettings settings;
    importTask.method = internal::settingsInt(settings, "mask/import_method", importTask.method);
    importTask.tolerance =
        internal::settingsInt(settings, "mask/import_tolerance", importTask.tolerance);
    // Without a stored template the file-name part of the current path is offered:
    // "/data/masks/{filename}_mask.png" gives "{filename}_mask.png".
    fileTemplate =
        settings
            .value(QStringLiteral("mask/import_template"),
                   QString::fromStdString(internal::splitTemplate(importTask.path).second))
            .toString()
            .toStdString();
    // Kept because the dialog may overwrite the path even when the method it ends with reads no
    // file.
    const std::string before = importTask.path;
    if (!chooseCameras(chunk)) {
        return false;
    }
    // Reached only on acceptance, so cancelling leaves the stored values as they were. The path
    // check comes later: an accepted dialog without a file still stores its choices, though the
    // command does not run.
    settings.setValue(QStringLiteral("mask/import_method"), importTask.method);
    settings.setValue(QStringLiteral("mask/import_tolerance"), importTask.tolerance);
    settings.setValue(QStringLiteral("mask/import_template"), QString::fromStdString(fileTemplate));
    if (importTask.method == TaskImportMasks::Alpha ||
        importTask.method == TaskImportMasks::Model) {
        importTask.path = before;
        return true;
    }
    // The file methods need the file (one camera) or folder plus template the dialog chose.
    return !importTask.path.empty();
}

void CommandImportMasks::setParameters(const ParamMap& params, const PathRoot& root) {
    AbstractCommand::setParameters(params, root);
    // Set after the base call, so if that throws, the command still counts as fresh.
    fresh_ = false;
}

std::vector<CommandProperty*> CommandImportMasks::properties() {
    auto [folder, fileName] = internal::splitTemplate(importTask.path);
    // `fresh_` stays set here, so repeated calls read the settings again until applyProperties()
    // or setParameters() clears it.
    if (fresh_) {
        // A new job starts from what the user chose last; a loaded or edited one keeps its own.
        QSettings settings;
        importTask.method =
            internal::settingsInt(settings, "mask/import_method", importTask.method);
        importTask.tolerance =
            internal::settingsInt(settings, "mask/import_tolerance", importTask.tolerance);
        fileName =
            settings.value(QStringLiteral("mask/import_template"), QString::fromStdString(fileName))
                .toString()
                .toStdString();
    }
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("ImportMasksDialog", text);
    };
    folderProperty_.setName(tr("Folder"));
    folderProperty_.setFolder(QString());
    folderProperty_.setValue(QString::fromStdString(folder));
    templateProperty_.setName(tr("Filename template"));
    templateProperty_.setValue(QString::fromStdString(fileName));
    methodProperty_.setName(tr("Method"));
    // The property objects are members reused by each call; without clearing, a second call would
    // list eight choices instead of four.
    methodProperty_.clearChoices();
    // applyProperties() copies the chosen number straight into the task, so these values must stay
    // equal to the task's method codes.
    methodProperty_.addChoice(tr("From Alpha"), 0);
    methodProperty_.addChoice(tr("From File"), 1);
    methodProperty_.addChoice(tr("From Background"), 2);
    methodProperty_.addChoice(tr("From Model"), 3);
    methodProperty_.setValue(importTask.method);
    operationProperty_.setName(tr("Operation"));
    operationProperty_.clearChoices();
    operationProperty_.addChoice(tr("Replacement"), 0);
    operationProperty_.addChoice(tr("Union"), 1);
    operationProperty_.addChoice(tr("Intersection"), 2);
    operationProperty_.addChoice(tr("Difference"), 3);
    operationProperty_.setValue(importTask.operation);
    toleranceProperty_.setName(tr("Tolerance"));
    toleranceProperty_.setValue(importTask.tolerance);
    // The pointers lead to members, so they are valid only while this command lives.
    return {&methodProperty_, &operationProperty_, &toleranceProperty_, &templateProperty_,
            &folderProperty_};
}

// Reads back the objects that properties() filled, so that call has to come first.
void CommandImportMasks::applyProperties() {
    importTask.method = methodProperty_.value.toInt();
    importTask.operation = operationProperty_.value.toInt();
    importTask.tolerance = toleranceProperty_.value.toInt();
    const std::string fileName = templateProperty_.value.toString().toStdString();
    const std::string folder = folderProperty_.value.toString().toStdString();
    // An empty folder leaves the bare template, such as "{filename}.jpg", instead of joining it to
    // nothing.
    importTask.path = folder.empty() ? fileName : utf8::absolutePath(fileName, folder, 1);
    fresh_ = false;
}

}  // namespace orb
