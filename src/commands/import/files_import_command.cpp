/*
 * Sorts a list of dropped files into models and photos and sends each kind to its own importer,
 * models first. The files go into the given chunk or, without one, into the stored workspace,
 * where a new chunk is made if needed and removed again if nothing arrived. A list with neither
 * kind ends in one error message. executeDrop is the guarded way into the same routine,
 * runLocalChunk.
 */
#include "commands/import/files_import_command.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include <filesystem>

#include "commands/framework/photo_adding.h"
#include "commands/import/internal/command_support.h"
#include "commands/import/model_import_command.h"
#include "document/model/chunk.h"
#include "foundation/exceptions.h"
#include "project/loading/workspace.h"

namespace orb {

CommandImportFiles::CommandImportFiles(std::vector<std::string> dropped,
                                       std::shared_ptr<Workspace> document)
    : files(std::move(dropped)), workspace(std::move(document)) {}

CommandImportFiles::CommandImportFiles(const QMimeData& data, std::shared_ptr<Workspace> document)
    : workspace(std::move(document)) {
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls()) {
            // A URL that is not a local file gives an empty string. It is kept in the list, so the
            // error message can still mention and count it.
            files.push_back(url.toLocalFile().toStdString());
        }
    }
}

namespace {

// The most file names the message lists; the rest are counted.
constexpr std::size_t kNamedFiles = 5;

}  // namespace

// With seven unusable files the message quotes the first five names, adds "and 2 more" and uses
// the plural wording; a single file gets the singular one.
std::string CommandImportFiles::nothingToImport(const std::vector<std::string>& files) {
    const auto tr = [](const char* text) { return QCoreApplication::translate("Errors", text); };
    QStringList names;
    for (std::size_t i = 0; i < files.size() && i < kNamedFiles; ++i) {
        const std::string name = std::filesystem::path(files[i]).filename().string();
        names << (name.empty() ? tr("a file not on this computer")
                               : QStringLiteral("\"%1\"").arg(QString::fromStdString(name)));
    }
    QString listed = names.join(QStringLiteral(", "));
    if (files.size() > kNamedFiles) {
        listed += QLatin1Char(' ') + tr("and %1 more").arg(files.size() - kNamedFiles);
    }
    const QString why = files.size() == 1 ? tr("%1 is neither a model nor a photo")
                                          : tr("%1 are neither models nor photos");
    return (tr("Nothing to import") + QStringLiteral(": ") + why.arg(listed)).toStdString();
}

bool CommandImportFiles::runLocalChunk(const std::shared_ptr<Chunk>& given) {
    bool models = false;
    std::vector<std::string> photos;
    for (const std::string& file : files) {
        // Models are tested first, so a file that both tests accept counts as a model and is not
        // added as a photo.
        if (isModelImportFile(file)) {
            models = true;
        } else if (isPhotoFile(file)) {
            photos.push_back(file);
        }
    }
    // Files of neither kind are reported only when nothing else is usable; beside a model or photo
    // this routine passes over them silently.
    if (!models && photos.empty()) {
        commandDialogs().showError(nothingToImport(files));
        return false;
    }
    std::shared_ptr<Chunk> chunk = given;
    // Remembered now because chunk is assigned below, and the cleanup at the end may only touch a
    // chunk made here.
    const bool made = !chunk;
    if (made) {
        // The workspace matters only when a chunk has to be made; with a given chunk it may be
        // null.
        if (!workspace) {
            throw null_document();
        }
        if (!models) {
            // The photo adding makes the chunk once a photo has loaded, none for unreadable ones.
            (void)addPhotoFilesToWorkspace(workspace, photos);  // shows its own errors
            return true;
        }
        chunk = workspace->addChunk();  // the model import's dialog works on it
    }
    if (models) {
        CommandImportModel importer;
        // The importer receives the whole list, photos included, since the loop above noted only
        // that a model is present.
        importer.givenFiles = files;
        (void)importer.executeChunk(chunk);  // its own road shows what went wrong
    }
    if (!photos.empty()) {
        (void)addPhotoFiles(chunk, photos);  // shows its own errors
    }
    // A given chunk is never removed, even if it is still empty.
    if (made && chunk->cameraCount() == 0 && !chunk->hasModel()) {
        workspace->removeChunk(chunk->key());  // nothing came: no chunk of nothing either
    }
    // True means that an import was attempted, not that it succeeded.
    return true;
}

bool CommandImportFiles::executeDrop(const std::shared_ptr<Chunk>& chunk) {
    // The null_document throw happens inside the guarded call, not ahead of it.
    return runCommandGuarded([this, chunk] { return runLocalChunk(chunk); });
}

}  // namespace orb
