/*
 * Shows a batch list as rows and lets the user add, edit, remove, reorder, save and load its jobs.
 * Each row stores the index of its entry, so the methods that change the entries call refreshJobs
 * afterwards to rebuild the rows with fresh indices. Changes to the jobs go into the list at once,
 * whereas the state of the check box is copied there on OK or just before saving to a file. Adding
 * and editing run a BatchJobDialog on one job, and loading a file may run several in turn for jobs
 * whose chunks are still to be chosen.
 */
#include "dialogs/processing/batch_process_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "commands/framework/batch_list.h"
#include "commands/processing/command_choosers.h"
#include "dialogs/processing/batch_job_dialog.h"
#include "dialogs/processing/internal/dialog_support.h"
#include "document/model/chunk.h"
#include "foundation/output_path_guard.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// The macro marks the text for translation without translating it; the lookup happens where the
// filter is used and has to name the same context, "BatchProcessDialog".
constexpr const char* kBatchFilter =
    QT_TRANSLATE_NOOP("BatchProcessDialog", "Kestrin Batch Jobs (*.xml)");

QToolButton* batchToolButton(QWidget* parent, const char* name, const char* icon) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText("...");
    button->setIcon(QIcon(icon));
    return button;
}

}  // namespace

BatchProcessDialog::BatchProcessDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("BatchProcessDialog");
    setWindowTitle(tr("Batch Process"));
    resize(400, 434);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    treeJobs_ = new QTreeWidget(this);
    treeJobs_->setObjectName("treeJobs");
    treeJobs_->setColumnCount(3);
    treeJobs_->setHeaderLabels({tr("Order"), tr("Job Type"), tr("Applies To")});
    treeJobs_->setRootIsDecorated(false);
    treeJobs_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->addWidget(treeJobs_, 0, 0);
    auto* moves = new QVBoxLayout;
    buttonMoveUp_ = batchToolButton(this, "buttonMoveUp", ":/images/icon16_arrow_up.png");
    buttonMoveDown_ = batchToolButton(this, "buttonMoveDown", ":/images/icon16_arrow_down.png");
    moves->addStretch(1);
    moves->addWidget(buttonMoveUp_);
    moves->addWidget(buttonMoveDown_);
    moves->addStretch(1);
    grid->addLayout(moves, 0, 1);
    auto* row = new QHBoxLayout;
    buttonAdd_ = new QPushButton(tr("Add..."), this);
    buttonAdd_->setObjectName("buttonAdd");
    buttonEdit_ = new QPushButton(tr("Edit..."), this);
    buttonEdit_->setObjectName("buttonEdit");
    buttonRemove_ = new QPushButton(tr("Remove"), this);
    buttonRemove_->setObjectName("buttonRemove");
    buttonSave_ = batchToolButton(this, "buttonSave", ":/images/icon16_save.png");
    buttonLoad_ = batchToolButton(this, "buttonLoad", ":/images/icon16_open.png");
    row->addWidget(buttonAdd_);
    row->addWidget(buttonEdit_);
    row->addWidget(buttonRemove_);
    row->addStretch(1);
    auto* files = new QHBoxLayout;
    files->setSpacing(0);
    files->addWidget(buttonSave_);
    files->addWidget(buttonLoad_);
    row->addLayout(files);
    grid->addLayout(row, 1, 0);
    layout->addLayout(grid);
    checkSaveProject_ = new QCheckBox(tr("Save project after each step"), this);
    checkSaveProject_->setObjectName("checkSaveProject");
    layout->addWidget(checkSaveProject_);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName("buttonBox");
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);

    connect(buttonAdd_, &QPushButton::clicked, this, &BatchProcessDialog::onAddJob);
    connect(buttonEdit_, &QPushButton::clicked, this, &BatchProcessDialog::onEditJob);
    connect(buttonRemove_, &QPushButton::clicked, this, &BatchProcessDialog::onRemoveJob);
    connect(buttonLoad_, &QToolButton::clicked, this, &BatchProcessDialog::onLoad);
    connect(buttonSave_, &QToolButton::clicked, this, &BatchProcessDialog::onSave);
    connect(buttonMoveUp_, &QToolButton::clicked, this, &BatchProcessDialog::onMoveUp);
    connect(buttonMoveDown_, &QToolButton::clicked, this, &BatchProcessDialog::onMoveDown);
    connect(treeJobs_, &QTreeWidget::itemActivated, this, &BatchProcessDialog::onItemActivated);
    // Edit and Remove depend on the number of selected rows, so they are updated with each change
    // of the selection.
    connect(treeJobs_, &QTreeWidget::itemSelectionChanged, this,
            &BatchProcessDialog::updateControls);
    connect(buttons, &QDialogButtonBox::accepted, this, &BatchProcessDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &BatchProcessDialog::reject);
}

void BatchProcessDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (list) {
        checkSaveProject_->setChecked(list->save_project);
    }
    // Runs without a list as well, which leaves the tree empty and Edit and Remove disabled.
    refreshJobs();
}

// Expects a list and a valid index, both of which refreshJobs provides. A selection is shown by
// its chunk labels, such as "A, B"; when no label is found, or there is no workspace, the text
// says that no chunk is chosen.
QString BatchProcessDialog::targetText(int job) const {
    const BatchJob& j = list->entries[static_cast<std::size_t>(job)];
    if (j.target == TargetAll) {
        return tr("All Chunks");
    }
    if (j.target == TargetUnprocessed) {
        return tr("Unprocessed Chunks");
    }
    QStringList labels;
    if (workspace) {
        for (const std::shared_ptr<Chunk>& chunk : workspace->chunksByKeysNoLoad(j.chunkKeys)) {
            labels << QString::fromStdString(chunk->label());
        }
    }
    return labels.isEmpty() ? tr("No Chunk Chosen") : labels.join(", ");
}

// Rebuilds all rows from the list. The selection is lost with the old rows, so callers that want
// one set it again afterwards.
void BatchProcessDialog::refreshJobs() {
    treeJobs_->clear();
    if (!list) {
        updateControls();
        return;
    }
    for (std::size_t i = 0; i < list->entries.size(); ++i) {
        auto* item = new QTreeWidgetItem(treeJobs_);
        item->setText(0, QString::number(i + 1));
        // The index counts from 0 while the shown order counts from 1: the first job reads "1" and
        // stores 0. The other methods use the stored index.
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        const auto& command = list->entries[i].command;
        item->setText(1, command ? command->title() : QString());
        item->setText(2, targetText(static_cast<int>(i)));
    }
    treeJobs_->resizeColumnToContents(0);
    updateControls();
}

void BatchProcessDialog::updateControls() {
    const qsizetype selected = treeJobs_->selectedItems().size();
    buttonEdit_->setEnabled(selected == 1);
    buttonRemove_->setEnabled(selected >= 1);
}

// topLevelItem gives null for a row out of range, in which case the selection stays as it is.
void BatchProcessDialog::selectRow(int row) {
    if (QTreeWidgetItem* item = treeJobs_->topLevelItem(row)) {
        treeJobs_->setCurrentItem(item);
    }
}

void BatchProcessDialog::onAddJob() {
    if (!list) {
        return;
    }
    // The job is built outside the list, so cancelling leaves no half-made entry behind. It is
    // moved in after OK, and then only if it has a command.
    BatchJob job;
    BatchJobDialog dialog(this);
    dialog.setWindowTitle(tr("Add Job"));
    dialog.job = &job;
    dialog.workspace = workspace;
    if (dialog.exec() == QDialog::Accepted && job.command) {
        list->entries.push_back(std::move(job));
        refreshJobs();
        // The new job is the last one: with three entries it is row 2. The row exists only after
        // refreshJobs, hence the order.
        selectRow(static_cast<int>(list->entries.size()) - 1);
    }
}

void BatchProcessDialog::onEditJob() {
    const QList<QTreeWidgetItem*> selected = treeJobs_->selectedItems();
    if (selected.size() == 1) {
        editJob(selected.front());
    }
}

void BatchProcessDialog::onItemActivated(QTreeWidgetItem* item, int) {
    editJob(item);
}

// Serves both the Edit button and the activation of a row. The stored index is checked against the
// list before it is used.
void BatchProcessDialog::editJob(QTreeWidgetItem* item) {
    if (!list || !item) {
        return;
    }
    const int row = item->data(0, Qt::UserRole).toInt();
    if (row < 0 || static_cast<std::size_t>(row) >= list->entries.size()) {
        return;
    }
    BatchJobDialog dialog(this);
    dialog.setWindowTitle(tr("Edit Job"));
    // Points straight into the vector, so the entries must not be added to, removed or reordered
    // while the dialog is open. The dialog writes to the job on OK, and Cancel needs no undoing
    // here.
    dialog.job = &list->entries[static_cast<std::size_t>(row)];
    dialog.workspace = workspace;
    if (dialog.exec() == QDialog::Accepted) {
        refreshJobs();
        selectRow(row);
    }
}

// Collects the indices before erasing anything, as the rows keep their old numbers until
// refreshJobs runs.
void BatchProcessDialog::onRemoveJob() {
    if (!list) {
        return;
    }
    std::vector<int> rows;
    for (const QTreeWidgetItem* item : treeJobs_->selectedItems()) {
        rows.push_back(item->data(0, Qt::UserRole).toInt());
    }
    // Sorting through reverse iterators gives descending order. Erasing from the back keeps the
    // remaining indices valid: for jobs 1 and 3 of five, 3 goes first and then 1; the other way
    // round, index 3 would by then hold the former job 4.
    std::sort(rows.rbegin(), rows.rend());
    // An index listed twice would erase the following job too. unique removes equal neighbours, so
    // it needs the sorted order.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : rows) {
        if (row >= 0 && static_cast<std::size_t>(row) < list->entries.size()) {
            list->entries.erase(list->entries.begin() + row);
        }
    }
    refreshJobs();
}

// Moves the selected jobs one place up (-1) or down (+1). Other values do not fit: the swaps go
// exactly one place, while the range check and the new selection use delta itself.
void BatchProcessDialog::moveJobs(int delta) {
    if (!list) {
        return;
    }
    std::vector<int> rows;
    for (const QTreeWidgetItem* item : treeJobs_->selectedItems()) {
        rows.push_back(item->data(0, Qt::UserRole).toInt());
    }
    if (rows.empty()) {
        return;
    }
    // The selection need not come in row order, but the range check below reads the first and last
    // index and the swaps depend on the sequence.
    std::sort(rows.begin(), rows.end());
    const int count = static_cast<int>(list->entries.size());
    // The selection moves as a whole or not at all: with rows 0 and 2 selected, moving up changes
    // nothing, not even for row 2.
    if (rows.front() + delta < 0 || rows.back() + delta >= count) {
        return;
    }
    auto& jobs = list->entries;
    // Upwards, the lowest index goes first, so that each job swaps with the one before it after
    // that place has been dealt with. Moving B and C up in A B C D gives B A C D and then B C A D;
    // starting with C would end in C A B D.
    if (delta < 0) {
        for (const int p : rows) {
            std::swap(jobs[static_cast<std::size_t>(p)], jobs[static_cast<std::size_t>(p - 1)]);
        }
    } else {
        // Downwards, the highest index goes first for the same reason: moving B and C down in A B
        // C D gives A B D C and then A D B C.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            std::swap(jobs[static_cast<std::size_t>(*it)], jobs[static_cast<std::size_t>(*it + 1)]);
        }
    }
    refreshJobs();
    // Selects the moved jobs at their new rows, so that pressing the button again moves the same
    // jobs on.
    for (const int p : rows) {
        if (QTreeWidgetItem* item = treeJobs_->topLevelItem(p + delta)) {
            item->setSelected(true);
        }
    }
}

void BatchProcessDialog::onMoveUp() {
    moveJobs(-1);
}

void BatchProcessDialog::onMoveDown() {
    moveJobs(+1);
}

void BatchProcessDialog::onSave() {
    if (!list) {
        return;
    }
    const std::string path = commandChoosers().saveFile(
        "", QCoreApplication::translate("BatchProcessDialog", kBatchFilter).toStdString(),
        "export");
    // An empty path means that no file was chosen, so nothing is saved and no message appears.
    if (path.empty()) {
        return;
    }
    // Never over a photo or the open project's own files.
    if (const std::string refusal = outputRefusal({path}); !refusal.empty()) {
        warnUser(this, QString::fromUtf8(refusal.c_str()));
        return;
    }
    // The check box has not reached the list yet if OK was not pressed, so it is copied first;
    // save would otherwise work with the old setting.
    list->save_project = checkSaveProject_->isChecked();
    std::string error;
    if (!list->save(path, &error)) {
        warnUser(this, tr("Can't save batch jobs") + "\n" + QString::fromStdString(error));
    }
}

void BatchProcessDialog::onLoad() {
    if (!list) {
        return;
    }
    const std::string path = commandChoosers().openFile(
        "", QCoreApplication::translate("BatchProcessDialog", kBatchFilter).toStdString(),
        "import");
    if (path.empty()) {
        return;
    }
    std::string error;
    if (!list->load(path, &error)) {
        warnUser(this, tr("Can't load batch jobs") + "\n" + QString::fromStdString(error));
        return;
    }
    // The loaded setting replaces whatever the user had chosen in the check box; without this, OK
    // would write the old choice back over it.
    checkSaveProject_->setChecked(list->save_project);
    // The rows are rebuilt before the question is asked, so the user sees the loaded jobs behind
    // it.
    refreshJobs();
    chooseLoadedSelections();
}

// Offers to choose the chunks for the loaded jobs that unchosenSelections reports. Declining
// leaves those jobs in the list as they are.
void BatchProcessDialog::chooseLoadedSelections() {
    const std::vector<std::size_t> unchosen = list->unchosenSelections(workspace);
    if (unchosen.empty()) {
        return;
    }
    QStringList names;
    // names is filled in the order of unchosen, so position i in one belongs to position i in the
    // other; the loop below relies on that.
    for (const std::size_t j : unchosen) {
        names << QString::fromStdString(batchJobName(list->entries[j], j));
    }
    QMessageBox box(QMessageBox::Question, messageBoxTitle(),
                    tr("The batch file does not hold the chunks of these jobs, applied to a "
                       "selection:\n\n%1\n\nA job without chunks is left out when the batch "
                       "runs, and the run fails naming it. Choose their chunks now?")
                        .arg(names.join("\n")),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName("selectionBox");
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes) {
        return;
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        BatchJobDialog dialog(this);
        dialog.setWindowTitle(tr("Choose Chunks: %1").arg(names[i]));
        // The stored indices stay valid through the loop, because each dialog changes a job in
        // place and does not add or remove entries.
        dialog.job = &list->entries[unchosen[static_cast<std::size_t>(i)]];
        dialog.workspace = workspace;
        // The result is not looked at: cancelling one dialog leaves that job without chunks and
        // goes on to the next. The rows are rebuilt once, after the last dialog.
        dialog.exec();
    }
    refreshJobs();
}

// The jobs are already in the list at this point, so the check box is all that is left to hand
// over.
void BatchProcessDialog::accept() {
    if (list) {
        list->save_project = checkSaveProject_->isChecked();
    }
    QDialog::accept();
}

}  // namespace orb
