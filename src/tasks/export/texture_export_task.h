#pragma once

// The texture export task: the texture images of a frame's model written as image files, without
// the mesh, in the image format the extension of the path names (".png", ".jpg", ".tif"...),
// through saveTextures of formats/mesh.
//
// Names: the path (a frame template, {frame} the 1-based frame number, {filenum} 0) is the file
// of texture 0; texture n adds n before the extension: textures/model.png, textures/model1.png...
// In a chunk of several frames the frame number comes first (numberedTexturePath), and the
// texture numbers then follow an underscore, so that no two frames share a name: the second frame
// writes textures/model2.png, textures/model2_1.png... (without it, frame 1's texture 1 and frame
// 11's texture 0 were both model11.png, one silently overwriting the other). A template with
// {frame} still gets the number added.
//
// Each file is written under a temporary name and renamed into place; files written before a
// failing one stay. Every page's name is judged as the first page's (the plan names them all),
// and the folders the template's fields add are made (tasks/output_paths.h). A frame without a
// model or without textures writes nothing and is passed over while another frame of its chunk
// holds a textured model; in a chunk where none does, the run fails (kNoTexture), since a run
// that wrote nothing is no success. The output is confined to the network root when one is set.
//
// Fails (applyToFrame): null_frame, null_chunk; std::runtime_error kNoTexture; task_parameter_error
// "path" for an output outside its folder or the network root; std::runtime_error "Can't write
// textures: <path>" when a file cannot be written or the extension names no image format; loading
// errors pass through.
// Threads: the caller's.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tasks/output_paths.h"
#include "tasks/task.h"

namespace orb {

class TaskExportTexture : public TaskOf<TaskExportTexture> {
  public:
    static constexpr const char* kName = "ExportTexture";
    static constexpr int kScope = FrameScope;

    // Why a run on a chunk without a textured model fails.
    static constexpr const char* kNoTexture =
        "Nothing to export: no model of the chunk has a texture";

    std::string path;  // "path": file of the first texture, a frame template

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // The file of every texture of the frame's model, named as the run names them; none for a
    // frame the run passes over.
    std::vector<TaskOutput> frameOutputs(const std::shared_ptr<Frame>& frame) const override;
    // Some frame of the chunk has a model with at least one texture.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;
    void visitParams(ParamVisitor& v) override;

  private:
    // The file of texture 0 of the frame (the frame number first in a chunk of several), from
    // which the other pages are named.
    OutputPlace firstPage(const std::shared_ptr<Frame>& frame) const;
    // What goes between a file name and a texture's number: "_" in a chunk of several frames.
    static std::string pageSeparator(const std::shared_ptr<Frame>& frame);
};

// `path` with backslashes made '/' and the 1-based number index + 1 inserted before the
// extension of its file name (at the end without one): ("a\\b.png", 1) gives "a/b2.png".
std::string numberedTexturePath(const std::string& path, std::size_t index);

}  // namespace orb
