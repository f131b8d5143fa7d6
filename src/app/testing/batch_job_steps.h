#pragma once

// Test support: the steps a person takes in Workflow > Batch Process's job editor (the Add Job
// and Edit Job dialog), what a batch's run logs, and the emptying of the program's batch list,
// for the window's road tests.
//
// Threads: the test's main thread. Fails: through gtest (ADD_FAILURE, ASSERT_*), never by
// throwing.

#include <QString>

#include <string>
#include <vector>

class QDialog;

namespace orb {

class BatchProcessPathEditor;
struct BatchJob;

namespace testing {

// In the job dialog `job`, the settings row `name` opened for editing as a person does (a click,
// then a double click on the value): the path editor of a path property; null (after a failure)
// when there is none.
BatchProcessPathEditor* openPathEditor(QDialog& job, const QString& name);

// Add Job in the batch dialog `batch`: a job of that title (picked as a person picks it) applied
// to a "Selection" of the chunk row `row`, or with `row` -1 to "All Chunks" (the dialog's own
// choice), its Path typed into the path editor of its settings when `path` is given, then OK,
// which adds it.
void addJobOnChunk(QDialog& batch, const QString& title, int row, const std::string& path);

// The row of job `index` in the batch's progress dialog `d` once the run has finished (its
// title, done of total, failed: "<title> <done>/<total> <failed>", "(no row)" for none), after
// which the dialog is closed as a person does, unless `close` is false.
std::string finishedRow(QDialog& d, int index, bool close = true);

// The program's batch list (SharedBatchList) made `jobs`, under its lock: it lives as long as
// the program, so each test that fills it starts from an empty one and leaves one
// (clearBatchJobs).
void setBatchJobs(std::vector<BatchJob> jobs);
void clearBatchJobs();

// The end lines "Finished processing in <s> sec (exit code <c>)" of `out`: their codes, in order.
std::vector<std::string> endLineCodes(const std::string& out);

}  // namespace testing
}  // namespace orb
