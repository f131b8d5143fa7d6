#pragma once

// ExportTextureDialog ("Export Texture"): the frames of a chunk of several frames whose model
// textures are exported. The texture export opens it after the image file was chosen, only for
// a chunk of two frames or more. It holds the "Frames" group alone (all frames, the current
// frame, a custom range of 1-based numbers), "All frames" chosen and the range "1" each time it
// opens; nothing is stored in the settings.
//
// Calling order: construct; set chunk; exec(); when accepted read frames (0-based places).
//
// Texts in the context "ExportTextureDialog". Refusals: a custom range that names no frame of
// the chunk (the dialog stays open, nothing changes), since no frame chosen would mean every
// frame to the command.
//
// Borrows: chunk. Threads: the interface thread. Fails: as said; nothing throws.

#include <QDialog>

#include <set>

#include "dialogs/progress/frame_range_group.h"

namespace orb {

class Chunk;

class ExportTextureDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ExportTextureDialog(QWidget* parent = nullptr);

    const Chunk* chunk = nullptr;  // not owned
    std::set<int> frames;          // 0-based frame places chosen; filled by accept

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    FrameRangeGroup frameGroup_;
};

}  // namespace orb
