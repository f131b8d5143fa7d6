#pragma once

// The area and volume measurement of the active chunk's model: CommandMeasureAreaVolume computes
// the model's area (m²) and enclosed volume (m³; 0 for an open surface) with measureAreaVolume
// (mesh/kernels/mesh_metrics.h) on the job thread, prints "Area: <a>" and "Volume: <v>" through
// the log and hands the values to the installed viewer (the program's MeshMetricsDialog,
// mesh_metrics_dialog.h). Only a scaled chunk is measured: its model is then in metres. Not in
// the factories (no batch job).
//
// Threads: the run on the interface thread, the computation through the installed runner.
// Fails: the run gives false silently for a chunk without scale, current frame or model; the
// computation's errors ("Null model") pass on to the error guard; nothing is printed then.

#include <functional>
#include <memory>

#include "commands/framework/abstract_command.h"
#include "mesh/kernels/mesh_metrics.h"

namespace orb {

// Shows measured values; installed by the program (empty: nothing shown).
using MeshMetricsViewer = std::function<void(const MeshMetrics&)>;
// Installs the viewer; returns the one replaced.
MeshMetricsViewer installMeshMetricsViewer(MeshMetricsViewer viewer);

class CommandMeasureAreaVolume : public AbstractCommand {
  public:
    // A chunk whose transform has a scale, with a current frame that holds a model.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    bool configureChunk(const std::shared_ptr<Chunk>&) override { return true; }
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;

    MeshMetrics metrics;  // the last measurement
};

}  // namespace orb
