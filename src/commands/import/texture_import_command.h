#pragma once

// The texture import command: one image file per frame into the texture pages of the frame's
// model (loadTextures of formats/mesh: page 0 the file, page i the file with i before its
// extension). The dialog (through the dialog seam) chooses the files and, for a chunk of several
// frames, the assignment of files to frame positions; one frame takes position 0. No task: the
// command runs locally only and is no batch job.
//
// Threads: configureChunk on the interface thread, processChunk on the job thread.
// Fails: processChunk throws "Empty frames list" for no assignment and "Can't import textures:
// <path> (<reason>)" for a file that does not load (loadTextures' reason: the page's file and the
// system's or the decoder's words), that frame's model untouched (its old pages, no change
// announced, not marked modified); frames done before keep their new textures. An assigned frame
// that is gone or holds no model is passed over.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "commands/framework/abstract_command.h"

namespace orb {

class CommandImportTexture : public AbstractCommand {
  public:
    // Some frame of the chunk holds a model.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    int type() const override { return 49; }
    int scope() const override { return ChunkCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // False without a model in the current frame, when cancelled or without files.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;

    // The chosen image files (the dialog's), in its order.
    std::vector<std::string> textureFiles;
    // Frame position to its texture file.
    std::map<std::uint64_t, std::string> assignment;
};

}  // namespace orb
