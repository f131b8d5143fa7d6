#pragma once

// ModelRenderer: draws one triangle model (MeshModel) in the 3D view: textured, smooth shaded
// with vertex colours or the model's colour, flat shaded, or as a wireframe; selected faces
// (flag bit 0) in the selection colour, hidden faces (flag bit 1) left out. The mesh becomes
// device buffers once per model, mode and face count; each frame only splits the faces into
// runs of equal flags and texture page and issues one device call per run.
//
// The model view keeps one per shown model, sets `mode`, `colorMaterial` and `wireframe` from
// its display mode, calls invalidate on a change of the model (codes with bit 0 or 1) and
// invalidateSelection on a selection change, and draw once per frame after applyView.
//
// The model's display colour (MeshModel::color) is read as a packed colour, red in the low byte.
//
// Owns: its device resources (released through the renderer). Borrows: the renderer; the model
// by weak reference only.
// Threads: the interface thread, with the renderer's context current.
// Fails: draw passes on what the model's loaders throw; a mesh that cannot become buffers (no
// faces or vertices, texture faces missing in mode 0, a device that refuses or loses a buffer)
// is reported once and drawn as nothing, and tried again at the next draw.

#include <cstdint>
#include <memory>
#include <vector>

#include "gui/renderer/renderer.h"

namespace orb {

class MeshModel;

class ModelRenderer {
  public:
    // Display modes.
    enum Mode : int { Textured = 0, Smooth = 1, Flat = 2 };
    // Face flag bits.
    static constexpr std::uint32_t kSelectedFace = 1;
    static constexpr std::uint32_t kHiddenFace = 2;

    // One device call's worth of faces: [first, end) with one flag word and texture page.
    struct Run {
        std::uint64_t first = 0;
        std::uint64_t end = 0;
        std::uint32_t flags = 0;
        std::int32_t page = 0;
        bool operator==(const Run&) const = default;
    };

    ModelRenderer(Renderer* renderer, const std::shared_ptr<MeshModel>& model);
    ~ModelRenderer();
    ModelRenderer(const ModelRenderer&) = delete;
    ModelRenderer& operator=(const ModelRenderer&) = delete;

    // Draws with the renderer's current view.
    void draw();
    // The next draw rebuilds the buffers.
    void invalidate();
    // The next draw recounts the runs.
    void invalidateSelection();

    int mode = Smooth;          // requested mode (Mode)
    bool colorMaterial = true;  // untextured faces follow the vertex colour, else the model colour
    bool wireframe = false;     // faces drawn as outlines

    // What the last draw found (for the view's statistics and tests).
    const std::vector<Run>& runs() const { return runs_; }
    std::uint64_t selectedFaces() const { return selectedFaces_; }
    std::uint64_t hiddenFaces() const { return hiddenFaces_; }
    int vertexFormat() const { return vertexFormat_; }
    bool isBuilt() const { return valid_ && vertexBuffer_ != nullptr; }

  private:
    void releaseAll();
    bool buildBuffers(const MeshModel& model);
    bool buildSmooth(const MeshModel& model, int format);
    bool buildUnindexed(const MeshModel& model, int format, bool textured);
    void loadTextures(const MeshModel& model);
    void countRuns(const MeshModel& model, bool textured);

    Renderer* renderer_;
    std::weak_ptr<MeshModel> model_;
    Renderer::VertexBuffer* vertexBuffer_ = nullptr;
    Renderer::IndexBuffer* indexBuffer_ = nullptr;
    std::vector<Renderer::Texture*> textures_;
    std::vector<Run> runs_;
    int vertexFormat_ = 0;
    bool valid_ = false;
    bool runsValid_ = false;
    bool reportedFailure_ = false;
    int builtMode_ = -1;
    std::uint64_t faceCount_ = 0;
    std::uint64_t selectedFaces_ = 0;
    std::uint64_t hiddenFaces_ = 0;
    std::uint64_t vertexCount_ = 0;
};

}  // namespace orb
