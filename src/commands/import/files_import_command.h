#pragma once

// The command of files dropped onto the workspace tree or the 3D view: the dropped model files
// go through CommandImportModel (its dialogs and messages), then the dropped photos are added to
// the same chunk (addPhotoFiles), the models always first whatever the drop order. Without a
// chunk the files go into a new chunk of the given document: photos alone into the one the
// photo adding makes once a photo has loaded (addPhotoFilesToWorkspace); with a model a chunk
// is added first, for the model import's dialog to work on, and taken out again when nothing
// arrived in it (the imports failed or were cancelled). So a drop that brings nothing leaves no
// chunk behind. Files of neither kind are passed over without a word, unless the drop holds
// nothing else: then one message names them (nothingToImport: "Nothing to import: \"notes.txt\"
// is neither a model nor a photo") and nothing changes. No task, no settings, local only.
//
// Threads: the interface thread (the imports through the command runner).
// Fails: false after the message of a drop with nothing to import; the model import and the
// photo adding show their own errors (photo files that cannot be read: "Can't load photos: " naming
// each and its reason).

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
    // Models first, then photos, into `chunk` or a new chunk of the document (see above). True
    // when the drop held a model or a photo, whatever the two imports made of them.
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The drop handler's entry: runLocalChunk at once (the chunk may be null), errors shown.
    bool executeDrop(const std::shared_ptr<Chunk>& chunk);
    // The message of a drop of `files` that holds neither a model nor a photo: "Nothing to
    // import: " and the files' names in quotes (the first five, then how many more; a URL of no
    // local file as such), then "is neither a model nor a photo" ("are neither models nor
    // photos" for several).
    static std::string nothingToImport(const std::vector<std::string>& files);

    std::vector<std::string> files;
    std::shared_ptr<Workspace> workspace;  // where a new chunk goes when none is given
};

}  // namespace orb
