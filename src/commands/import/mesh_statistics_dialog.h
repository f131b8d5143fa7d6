#pragma once

// The mesh statistics dialog: the twelve counts of CmdMeshStatistics (mesh/generation) for the
// model of the active chunk's current frame, and "Fix Topology", which removes the faces the
// count flagged as one undoable edit of the model (with the vertices no face uses any more),
// prints "total <n> faces removed" and counts again. showMeshStatisticsDialog is the body of the
// main window's "View Mesh Statistics...": the count through the command runner, then the dialog.
// Texts in the context "MeshStatisticsDialog".
//
// Stale flags: after a fix the flags describe the mesh before it, so "Fix Topology" stays
// disabled until a recount completes; a failed or cancelled recount is shown through the dialog
// seam and leaves the table of the last count and the button disabled.
//
// Borrows: the statistics job and its model. Threads: the interface thread (counts through the
// runner). Fails: showMeshStatisticsDialog returns false without a model and, after showing the
// error, when the first count failed ("Null mesh").

#include <QDialog>
#include <memory>

#include "mesh/generation/mesh_statistics.h"

class QPushButton;
class QTreeWidget;

namespace orb {

class Chunk;
class MeshModel;

class MeshStatisticsDialog : public QDialog {
  public:
    // `statistics` has counted `model` once.
    MeshStatisticsDialog(CmdMeshStatistics& statistics, MeshModel& model,
                         QWidget* parent = nullptr);

    // The chunk's current frame holds a model.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);

    // Refills the rows from the last count; enables "Fix Topology" when it flagged faces.
    void updateTable();
    void addRow(const QString& label, std::uint64_t value);
    void onFixTopology();

    QTreeWidget* tree = nullptr;
    QPushButton* fixButton = nullptr;
    CmdMeshStatistics* statistics = nullptr;
    MeshModel* model = nullptr;

  private:
    bool countCurrent_ = true;  // the flags describe the mesh as it is
};

bool showMeshStatisticsDialog(const std::shared_ptr<Chunk>& chunk, QWidget* parent = nullptr);

}  // namespace orb
