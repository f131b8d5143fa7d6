#pragma once

// The DEM import command: a GeoTIFF elevation file into the current frame of a chunk, through
// TaskImportDem. The open-file dialog (through the dialog seam) chooses `importTask.path` (empty
// caption, the one filter kDemImportFilter preselected, folder key "import"); only the current
// frame receives the model, locally and over the network (one record per chunk with a current
// frame).
//
// Threads: configureChunk on the interface thread, processChunk on the job thread.
// Fails: processChunk throws "Operation not applicable" without a chunk, null_frame without a
// current frame, and passes the task's errors on (the frame then keeps its elevation model).

#include "commands/framework/abstract_command.h"
#include "tasks/export/dem_import_task.h"

namespace orb {

inline constexpr const char* kDemImportFilter = "GeoTIFF Elevation Data (*.tif)";

class CommandImportDem : public AbstractCommand {
  public:
    // A chunk is given.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    int type() const override { return 44; }
    int scope() const override { return ChunkCommand; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &importTask; }
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    bool createChunkTasks(std::vector<NetworkTask>& tasks,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    // False when not applicable, cancelled or no file was chosen.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;

    TaskImportDem importTask;
};

}  // namespace orb
