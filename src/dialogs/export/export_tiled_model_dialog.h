#pragma once

// ExportTiledModelDialog ("Export Tiled Model"): the mesh format of the tiles of a tile archive
// and the frames to export. The tiled model command opens it after the file (and with it the
// format) was chosen, only for the tile archive or a chunk of several frames; the mesh format
// row is shown for the tile archive alone (setMeshFormatVisible). `meshFormat` goes in as the
// format to select and comes back as the one chosen (0 when the list has no current item); the
// items carry the mesh writers' numbers: "Wavefront OBJ" 1, "3DS" 2, "VRML" 3, "COLLADA" 5,
// "Stanford PLY" 4, "OpenCTM" 11 (in that order, names not translated). Nothing is stored.
//
// Texts in the context "ExportTiledModelDialog". Refusals: a custom frame range that names no
// frame (the dialog stays open, nothing changes).
//
// Borrows: chunk. Threads: the interface thread. Fails: as said; nothing throws.

#include <QDialog>

#include <set>

#include "dialogs/progress/frame_range_group.h"

class QComboBox;
class QGroupBox;

namespace orb {

class Chunk;

class ExportTiledModelDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ExportTiledModelDialog(QWidget* parent = nullptr);

    // Shows or hides the "Export Parameters" group with the mesh format.
    void setMeshFormatVisible(bool visible);

    int meshFormat = 0;            // in: the format to select; out: the format chosen
    const Chunk* chunk = nullptr;  // not owned
    std::set<int> frames;          // 0-based frame places chosen; filled by accept

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QGroupBox* groupParameters_ = nullptr;
    QComboBox* comboMeshFormat_ = nullptr;
    FrameRangeGroup frameGroup_;
};

}  // namespace orb
