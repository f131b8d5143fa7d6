/*
 * Exports a frame's processing report to the file its path template names. A chunk is checked for
 * frames sharing one output before the base class takes over; each frame then has its parameters
 * validated, its path resolved and its folders made before exportReport runs.
 */
#include "tasks/export/report_export_task.h"

#include <stdexcept>

#include "document/model/frame.h"
#include "formats/report/processing_report.h"
#include "formats/report/report_data.h"
#include "foundation/exceptions.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/internal/export_support.h"
#include "tasks/output_paths.h"
#include "tasks/task_params.h"

namespace orb {

namespace {

constexpr std::size_t kMaxReportTextBytes = std::size_t{1} << 16;
constexpr std::size_t kReportTransformValues = 16;

}  // namespace

TaskExportReport::TaskExportReport() : transform(kReportTransformValues, 0.0) {
    for (std::size_t i = 0; i < 4; ++i) {
        // In a row-major 4 x 4 matrix the diagonal lies at 0, 5, 10 and 15, so this makes the
        // identity.
        transform[i * 5] = 1;
    }
}

void TaskExportReport::visitParams(ParamVisitor& v) {
    visitSinglePath(v, "path", path);
    v.text("title", title, kMaxReportTextBytes);
    v.text("description", description, kMaxReportTextBytes);
    v.reals("transform", transform);
}

bool TaskExportReport::isApplicableToFrame(const std::shared_ptr<Frame>& frame) const {
    return reportAvailable(frame);
}

void TaskExportReport::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                    const ProgressCallback& progress) {
    internal::refuseSharedFrameOutput(chunk, "path", path);
    AbstractTask::applyToChunk(chunk, progress);
}

std::vector<TaskOutput> TaskExportReport::frameOutputs(const std::shared_ptr<Frame>& frame) const {
    // No frame or an empty path gives an empty list here, while applyToFrame throws for both.
    if (!frame || path.empty()) {
        return {};
    }
    return {{"path", frameOutputPath(path, frame, "path"), ""}};
}

void TaskExportReport::applyToFrame(const std::shared_ptr<Frame>& frame,
                                    const ProgressCallback& progress) {
    validateParams();
    if (!frame) {
        throw null_frame();
    }
    const OutputPlace place = frameOutputPlace(path, frame, "path");
    // Checked before makeFolders, so a refused output leaves no new folders behind.
    const std::string output = internal::guardedOutput(frame, place.path(), "path");
    place.makeFolders();
    // The transform goes as a bare pointer without a length, so it must hold 16 values by now.
    if (!exportReport(frame, output, title, description, transform.data(), progress)) {
        throw std::runtime_error("Can't export report");
    }
}

}  // namespace orb
