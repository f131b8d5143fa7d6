#include "commands/processing/save_project_command.h"

#include <QCoreApplication>
#include <QSettings>
#include <algorithm>

#include "commands/processing/processing_settings.h"
#include "gui/models/scene.h"
#include "project/loading/workspace.h"

namespace orb {

CommandSaveProject::CommandSaveProject(const std::string& path, const std::string& version,
                                       const std::set<std::int32_t>& chunkKeys,
                                       bool lossesAccepted) {
    embeddedTask.path = path;
    std::replace(embeddedTask.path.begin(), embeddedTask.path.end(), '\\', '/');
    embeddedTask.version = version;
    embeddedTask.chunkKeys = chunkKeys;
    embeddedTask.leaveOutWhatHasNoPlace = lossesAccepted;
}

void CommandSaveProject::visitOwnParams(ParamVisitor& visitor) {
    visitSinglePath(visitor, "path", embeddedTask.path);
}

std::vector<CommandProperty*> CommandSaveProject::properties() {
    path_.setName(QCoreApplication::translate("BatchJobDialog", "Path"));
    const QString product = QStringLiteral("Orbisculp");
    path_.setSaveFile(
        QString(),
        QCoreApplication::translate("MainWindow", "%1 Project (*.orx)").arg(product) + ";;" +
            QCoreApplication::translate("MainWindow", "%1 Archive (*.orz)").arg(product));
    path_.setValue(QString::fromStdString(embeddedTask.path));
    return {&path_};
}

void CommandSaveProject::applyProperties() {
    if (!path_.value.isValid()) {
        return;  // never handed out: nothing was edited
    }
    embeddedTask.path = path_.value.toString().toStdString();
}

bool CommandSaveProject::configureDocument(const std::shared_ptr<Workspace>& document) {
    if (!document) {
        return false;
    }
    QSettings settings;
    embeddedTask.compressionLevel =
        setting::kProjectCompression.value(settings, embeddedTask.compressionLevel);
    embeddedTask.absolutePaths =
        setting::kProjectAbsolutePaths.value(settings, embeddedTask.absolutePaths);
    return true;
}

bool CommandSaveProject::runLocalDocument(const std::shared_ptr<Workspace>& document) {
    (void)AbstractCommand::runLocalDocument(document);  // true whenever it returns
    if (!embeddedTask.chunkKeys.empty()) {
        return true;  // a selection: the document stays bound to its own file
    }
    Scene* scene = Scene::instance();
    if (scene == nullptr || scene->workspace() != document) {
        return true;
    }
    if (document->path() == embeddedTask.path) {
        scene->setWorkspace(document);  // the same document: "saved"
        return true;
    }
    auto reopened = std::make_shared<Workspace>();
    TaskLoadProject load;
    load.path = embeddedTask.path;
    const bool loaded = runCommandGuarded([&] {
        runCommandJob(
            [&](const ProgressCallback& progress) { load.applyToDocument(reopened, progress); });
        return true;
    });
    if (!loaded) {
        return false;
    }
    scene->setWorkspace(reopened);
    return true;
}

}  // namespace orb
