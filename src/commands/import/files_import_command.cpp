#include "commands/import/files_import_command.h"

#include <QMimeData>
#include <QUrl>

#include "commands/framework/photo_adding.h"
#include "commands/import/model_import_command.h"
#include "document/model/chunk.h"
#include "project/loading/workspace.h"

namespace orb {

CommandImportFiles::CommandImportFiles(std::vector<std::string> dropped,
                                       std::shared_ptr<Workspace> document)
    : files(std::move(dropped)), workspace(std::move(document)) {}

CommandImportFiles::CommandImportFiles(const QMimeData& data, std::shared_ptr<Workspace> document)
    : workspace(std::move(document)) {
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls()) {
            files.push_back(url.toLocalFile().toStdString());
        }
    }
}

bool CommandImportFiles::runLocalChunk(const std::shared_ptr<Chunk>& given) {
    std::shared_ptr<Chunk> chunk = given;
    if (!chunk) {
        if (!workspace) {
            return false;
        }
        chunk = workspace->addChunk();
    }
    CommandImportModel models;
    models.givenFiles = files;
    (void)models.executeChunk(chunk);  // its own road shows what went wrong
    std::vector<std::string> photos;
    for (const std::string& file : files) {
        if (isPhotoFile(file)) {
            photos.push_back(file);
        }
    }
    if (!photos.empty()) {
        (void)addPhotoFiles(chunk, photos);  // shows its own errors
    }
    return true;
}

bool CommandImportFiles::executeDrop(const std::shared_ptr<Chunk>& chunk) {
    return runCommandGuarded([this, chunk] { return runLocalChunk(chunk); });
}

}  // namespace orb
