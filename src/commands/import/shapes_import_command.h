#pragma once

// The shapes import command: a Shapefile, KML or DXF file into the shapes of the chunk's current
// frame (TaskImportShapes). Interactively the file is read and merged on the interface thread:
// the dialog seam is called first to choose `importTask.path` (stage ChooseFile: the open-file
// dialog with an empty caption, the filters "Shape Files (*.shp)", "KML files (*.kml)", "DXF
// files (*.dxf)", none preselected, folder key "import") and, when the file names no coordinate
// system, again to choose one (stage ChooseCrs: `crs` preset with the chunk's, the choice read
// back from it; local systems offered too). A frame that holds shapes asks "Replace current
// shapes with new data?": Yes replaces, No adds, Cancel imports nothing. A batch job runs the
// task itself (no questions; adds unless its `replace` is set).
//
// Shapes of a system the chunk's cannot be converted to are refused before the question, and
// when adding, shapes the frame's shapes' system cannot take after it
// (TaskImportShapes::placementRefusal).
//
// Threads: everything of the interactive run on the interface thread; processChunk (batch) on
// the job thread. Fails: the interactive run shows "Can't import shapes: <path>: <reason>" for
// a file that cannot be read (the reader's reason) or systems that cannot be converted (both
// named), and the merge's other errors, and returns false; the frame's shapes are then as they
// were.

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_property.h"
#include "crs/coordinate_system.h"
#include "tasks/export/shapes_import_task.h"

namespace orb {

// The three filters joined by ";;".
QString shapesImportFilter();

class CommandImportShapes : public AbstractCommand {
  public:
    enum Stage : int { ChooseFile = 0, ChooseCrs = 1 };

    // The chunk has a current frame.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    int type() const override { return 48; }
    int scope() const override { return ChunkCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &importTask; }
    // "Path" and "Boundary type".
    std::vector<CommandProperty*> properties() override;
    void applyProperties() override;
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // Reads, asks, merges, as above.
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;

    // Which choice the dialog seam is asked for.
    int stage() const { return stage_; }

    TaskImportShapes importTask;
    CoordinateSystem crs;  // stage ChooseCrs: preset with the chunk's, the user's choice after

  private:
    int stage_ = ChooseFile;
    CommandProperty pathProperty_;
    CommandProperty boundaryProperty_;
};

}  // namespace orb
