#pragma once

// The report export task: the processing report of a frame's chunk written as a PDF file by the
// report library (formats/report/processing_report.h, exportReport), which makes the pages,
// tables and overview pictures; the task holds the report's parameters and names the file.
//
// Files: the report is written under a temporary name and renamed into place, so a failed export
// leaves no partial file and the old file under the output name.
//
// Fails (applyToFrame): task_parameter_error for an empty path or an output outside the template's
// folder or the network root; null_frame; std::runtime_error "Can't export report" when the
// report library reports failure; its own exceptions ("Can't create file: <path>", null_chunk,
// null_point_cloud, "No aligned cameras") and the progress callback's (`aborted`) pass through.
// Threads: the caller's; one task object is not applied from two threads at once.

#include <memory>
#include <string>
#include <vector>

#include "tasks/task.h"

namespace orb {

class TaskExportReport : public TaskOf<TaskExportReport> {
  public:
    static constexpr const char* kName = "ExportReport";
    static constexpr int kScope = FrameScope;

    TaskExportReport();

    std::string path;         // "path": the PDF file, a template expanded per frame
    std::string title;        // "title": the report's first title line (empty: the default)
    std::string description;  // "description": its second line (empty: the default)
    // "transform": the view of the overview pictures, 4 x 4 row-major (16 values); identity
    std::vector<double> transform;

    void applyToFrame(const std::shared_ptr<Frame>& frame,
                      const ProgressCallback& progress) override;
    // The file its path names for the frame (frameOutputPath, tasks/output_paths.h).
    std::vector<TaskOutput> frameOutputs(const std::shared_ptr<Frame>& frame) const override;
    // Also refuses, before any frame is written, a chunk of several frames whose path has no
    // {frame} field (every frame would overwrite one file).
    void applyToChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // The frame's chunk still exists and the frame holds tie points.
    bool isApplicableToFrame(const std::shared_ptr<Frame>& frame) const override;
    void visitParams(ParamVisitor& v) override;
};

}  // namespace orb
