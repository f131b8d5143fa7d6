/*
 * Brings chunks of another project file into the current document by loading that file into a
 * workspace of its own and copying the chosen chunks across. The path lives in embeddedTask.path,
 * which the load uses; path_ only carries it to and from an editor through properties() and
 * applyProperties(). runLocalDocument depends on its order: wait, load, choose, note the present
 * keys, append. Up to the append the current document is only read.
 */
#include "commands/processing/append_project_command.h"

#include <QCoreApplication>
#include <algorithm>
#include <stdexcept>

#include "project/loading/workspace.h"

namespace orb {

CommandAppendProject::CommandAppendProject(const std::string& path) {
    embeddedTask.path = path;
    std::replace(embeddedTask.path.begin(), embeddedTask.path.end(), '\\', '/');
}

std::vector<CommandProperty*> CommandAppendProject::properties() {
    path_.setName(QCoreApplication::translate("BatchJobDialog", "Path"));
    const QString product = QStringLiteral("Orbisculp");
    path_.setOpenFile(
        QString(),
        QCoreApplication::translate("MainWindow", "%1 Project (*.orx)").arg(product) + ";;" +
            QCoreApplication::translate("MainWindow", "%1 Archive (*.orz)").arg(product));
    path_.setValue(QString::fromStdString(embeddedTask.path));
    return {&path_};
}

void CommandAppendProject::applyProperties() {
    if (!path_.value.isValid()) {
        return;  // never handed out: nothing was edited
    }
    embeddedTask.path = path_.value.toString().toStdString();
}

// Asks nothing here: the chunks to choose from are known only once runLocalDocument has loaded the
// other project.
bool CommandAppendProject::configureDocument(const std::shared_ptr<Workspace>& document) {
    return document != nullptr;
}

bool CommandAppendProject::runLocalDocument(const std::shared_ptr<Workspace>& document) {
    auto other = std::make_shared<Workspace>();
    // A server's batch of the project may still be writing it: read it once that has ended.
    if (!awaitProjectProcessing(other, embeddedTask.path)) {
        return false;
    }
    (void)AbstractCommand::runLocalDocument(other);  // the load; true whenever it returns
    if (!commandDialogs().configureDocument(*this, other)) {
        return false;
    }
    // Must be read before the append, because a copy is recognised only by its key being absent
    // here. With keys {0, 1} before and {0, 1, 2, 3} after a partial append, takeOutCopies removes
    // {2, 3}.
    const std::vector<std::int32_t> before = document->chunkKeys();
    // Takes out the copies of this run: the document stays as it was.
    const auto takeOutCopies = [&] {
        std::set<std::int32_t> added;
        for (std::int32_t key : document->chunkKeys()) {
            if (std::find(before.begin(), before.end(), key) == before.end()) {
                added.insert(key);
            }
        }
        document->removeChunks(added);
    };
    runCommandJob([&](const ProgressCallback& progress) {
        progress.setStatus("Appending chunks...");
        bool appended = false;
        // Both ways of failing need the clean-up: a thrown error, an abort included, goes on
        // unchanged, while a plain false becomes an error of its own.
        try {
            appended = document->append(other, chunkKeys, progress);
        } catch (...) {
            takeOutCopies();
            throw;
        }
        if (!appended) {
            takeOutCopies();
            throw std::runtime_error("Can't append chunks");
        }
    });
    return true;
}

}  // namespace orb
