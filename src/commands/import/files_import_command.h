#pragma once

// The command of files dropped onto the workspace tree or the 3D view: the dropped model files
// go through CommandImportModel (its dialogs and messages), then the dropped photos are added to
// the same chunk (addPhotoFiles), files of neither kind passed over without a word. Without a
// chunk a new one is added to the given document first. No task, no settings, local only.
//
// Threads: the interface thread (the imports through the command runner).
// Fails: nothing of its own; the model import and the photo adding show their errors.

#include <memory>
#include <string>
#include <vector>

#include "commands/framework/abstract_command.h"

class QMimeData;

namespace orb {

class CommandImportFiles : public AbstractCommand {
  public:
    // The paths in drop order.
    explicit CommandImportFiles(std::vector<std::string> files,
                                std::shared_ptr<Workspace> workspace = nullptr);
    // The local files of the data's URLs, in order, as UTF-8 (a URL naming no local file gives
    // an empty path).
    explicit CommandImportFiles(const QMimeData& data,
                                std::shared_ptr<Workspace> workspace = nullptr);

    int type() const override { return 50; }
    int scope() const override { return ChunkCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    bool configureChunk(const std::shared_ptr<Chunk>&) override { return true; }
    // Models first, then photos, into `chunk` or a new chunk of the document. True, whatever
    // the two imports made of the files.
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The drop handler's entry: runLocalChunk at once (the chunk may be null), errors shown.
    bool executeDrop(const std::shared_ptr<Chunk>& chunk);

    std::vector<std::string> files;
    std::shared_ptr<Workspace> workspace;  // where a new chunk goes when none is given
};

}  // namespace orb
