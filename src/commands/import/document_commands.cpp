/*
 * Prepares two commands that act on a whole document and leaves the work to their tasks. Loading
 * first passes through the wait for project processing and reaches the base class run only if that
 * agrees; merging needs a dialog choice of two or more chunks. In both, properties() copies the
 * task's settings into editable fields and applyProperties() copies them back.
 */
#include "commands/import/document_commands.h"

#include <QCoreApplication>
#include <algorithm>

#include "commands/import/internal/command_support.h"
#include "project/loading/workspace.h"

namespace orb {

QString projectFileFilter() {
    const auto tr = [](const char* pattern) {
        // The name is put in after the lookup, so the translation key keeps its %1.
        return QCoreApplication::translate("MainWindow", pattern).arg(QStringLiteral("Orbisculp"));
    };
    // Two semicolons are Qt's separator between file dialog filters.
    return tr("%1 Project (*.orx)") + QStringLiteral(";;") + tr("%1 Archive (*.orz)");
}

// --- CommandLoadProject ---

CommandLoadProject::CommandLoadProject(const std::string& path) {
    loadTask.path = path;
    std::replace(loadTask.path.begin(), loadTask.path.end(), '\\', '/');
}

void CommandLoadProject::visitOwnParams(ParamVisitor& visitor) {
    visitSinglePath(visitor, "path", loadTask.path);
}

std::vector<CommandProperty*> CommandLoadProject::properties() {
    pathProperty_.setName(QCoreApplication::translate("BatchJobDialog", "Path"));
    pathProperty_.setOpenFile(QString(), projectFileFilter());
    pathProperty_.setValue(QString::fromStdString(loadTask.path));
    // The pointers lead to members of this command, so they are valid only as long as it lives.
    return {&pathProperty_};
}

void CommandLoadProject::applyProperties() {
    // The text is stored as it stands: a backslash entered here stays, unlike one given to the
    // path constructor.
    loadTask.path = pathProperty_.value.toString().toStdString();
}

bool CommandLoadProject::runLocalDocument(const std::shared_ptr<Workspace>& workspace) {
    // A refusal returns before the base class run, so the load task is not started from here.
    if (!awaitProjectProcessing(workspace, loadTask.path)) {
        return false;
    }
    return AbstractCommand::runLocalDocument(workspace);
}

// --- CommandMergeChunks ---

bool CommandMergeChunks::isApplicable(const std::shared_ptr<Workspace>& workspace) {
    return TaskMergeChunks().isApplicableToDocument(workspace);
}

bool CommandMergeChunks::configureDocument(const std::shared_ptr<Workspace>& workspace) {
    if (!isApplicable(workspace)) {
        return false;
    }
    // Cleared before the dialog so that an earlier run's choice cannot count towards the two
    // chunks needed; after a cancel that old choice is gone.
    mergeTask.chunks.clear();
    if (!commandDialogs().configureDocument(*this, workspace)) {
        return false;
    }
    if (mergeTask.chunks.size() < 2) {
        // Fewer than two chunks merge nothing; the dialog says so and stays open.
        commandDialogs().showError(internal::translated(
            "MergeChunksDialog", "Please select at least 2 chunks for merging"));
        return false;
    }
    return true;
}

std::vector<CommandProperty*> CommandMergeChunks::properties() {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("MergeChunksDialog", text);
    };
    denseProperty_.setName(tr("Merge dense clouds"));
    denseProperty_.setValue(mergeTask.mergeDenseClouds);
    modelsProperty_.setName(tr("Merge models"));
    modelsProperty_.setValue(mergeTask.mergeModels);
    markersProperty_.setName(tr("Merge markers"));
    markersProperty_.setValue(mergeTask.mergeMarkers);
    return {&denseProperty_, &modelsProperty_, &markersProperty_};
}

// Call properties() first: it loads the fields from the task, and without it this would overwrite
// the task's options with whatever the fields hold.
void CommandMergeChunks::applyProperties() {
    mergeTask.mergeDenseClouds = denseProperty_.value.toBool();
    mergeTask.mergeModels = modelsProperty_.value.toBool();
    mergeTask.mergeMarkers = markersProperty_.value.toBool();
}

}  // namespace orb
