/*
 * Runs the edits of a cloud as records that can be undone and redone. Each edit method fills a
 * DenseCloudCmd bound to this cloud and hands it to execute, which applies it and puts it on the
 * undo buffer; undo and redo then move that same record between the two buffers, both used from
 * the back. A buffer changes only after apply or revert has returned, so an exception from them
 * leaves the history in place.
 */
#include <stdexcept>

#include "dense/storage/dense_cloud.h"
#include "dense/storage/dense_cloud_cmd.h"
#include "dense/storage/dense_cloud_selection.h"

namespace orb {

void DenseCloud::removePoints(const std::set<int>& classes, const ProgressCallback& progress) {
    auto record = std::make_shared<DenseCloudCmd>(this);
    record->setRemovePoints(classes);
    execute(record, progress);
}

void DenseCloud::removeSelectedPoints(const std::set<int>& classes,
                                      const ProgressCallback& progress) {
    auto record = std::make_shared<DenseCloudCmd>(this);
    record->setRemoveSelectedPoints(classes, 0);
    execute(record, progress);
}

void DenseCloud::cropSelectedPoints(const std::set<int>& classes,
                                    const ProgressCallback& progress) {
    // Differs from removeSelectedPoints only in the second argument, 1 here and 0 there.
    auto record = std::make_shared<DenseCloudCmd>(this);
    record->setRemoveSelectedPoints(classes, 1);
    execute(record, progress);
}

void DenseCloud::assignClass(const std::set<int>& classes, int target,
                             const ProgressCallback& progress) {
    auto record = std::make_shared<DenseCloudCmd>(this);
    record->setAssignClass(classes, target);
    execute(record, progress);
}

void DenseCloud::assignClassToSelection(const std::set<int>& classes, int target,
                                        const ProgressCallback& progress) {
    auto record = std::make_shared<DenseCloudCmd>(this);
    record->setAssignClassToSelection(classes, target);
    execute(record, progress);
}

void DenseCloud::restorePoints(const std::set<int>& classes, const ProgressCallback& progress) {
    auto record = std::make_shared<DenseCloudCmd>(this);
    record->setRestorePoints(classes);
    execute(record, progress);
}

void DenseCloud::execute(const std::shared_ptr<DenseCloudCmd>& record,
                         const ProgressCallback& progress) {
    record->apply(progress);  // a failure leaves the points and the history as they were
    // The undone records were to be applied to the state before this edit, so they can't follow
    // it. After edits A and B and one undo, a new edit C leaves A and C to undo and nothing to
    // redo.
    while (!redoBuffer_.empty()) {
        redoBuffer_.pop_back();
    }
    undoBuffer_.push_back(record);
    modified_ = true;
    notifyModified();
}

// Forgets the records without touching the points, the modified flag or the listeners; undo and
// redo throw until a new edit is made.
void DenseCloud::clearHistory() {
    undoBuffer_.clear();
    redoBuffer_.clear();
}

void DenseCloud::undo(const ProgressCallback& progress) {
    if (undoBuffer_.empty()) {
        throw std::runtime_error("Empty undo buffer");
    }
    // A failed revert puts everything back, so the record stays the next to undo.
    undoBuffer_.back()->revert(progress);
    redoBuffer_.push_back(undoBuffer_.back());
    undoBuffer_.pop_back();
    modified_ = true;
    notifyModified();
}

void DenseCloud::redo(const ProgressCallback& progress) {
    if (redoBuffer_.empty()) {
        throw std::runtime_error("Empty redo buffer");
    }
    // Applied directly, not through execute, which would empty the redo buffer and lose the
    // records still waiting there.
    redoBuffer_.back()->apply(progress);
    undoBuffer_.push_back(redoBuffer_.back());
    redoBuffer_.pop_back();
    modified_ = true;
    notifyModified();
}

}  // namespace orb
