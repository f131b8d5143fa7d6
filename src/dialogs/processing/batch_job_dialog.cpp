/*
 * Edits one batch job through a working command and writes the job back once OK has passed its
 * checks. showEvent loads the job into the widgets with their signals held back and then calls
 * updatePropertyList and updateControls itself; afterwards the two combo boxes trigger them. The
 * rows of the settings tree and shown_ point into the properties of command_, so they are rebuilt
 * together whenever that command changes. accept gathers the target and the checked chunk keys,
 * asks refusal about them, and changes the job's target, keys and command after that.
 */
#include "dialogs/processing/batch_job_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "commands/framework/batch_list.h"
#include "commands/framework/command_property.h"
#include "commands/framework/command_rows.h"
#include "commands/framework/command_types.h"
#include "dialogs/processing/batch_property_editors.h"
#include "dialogs/processing/internal/dialog_support.h"
#include "document/model/chunk.h"
#include "project/loading/workspace.h"
#include "tasks/document_tasks.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace {

// Command type numbers that accept compares with command_->type(): jobs of these two types also
// get their chunk keys put into the task itself.
constexpr int kAlignChunksType = 1;
constexpr int kMergeChunksType = 53;

}  // namespace

BatchJobDialog::BatchJobDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("BatchJobDialog");
    setWindowTitle(tr("Batch Job"));
    resize(400, 388);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    auto* label = new QLabel(tr("Job type:"), this);
    label->setObjectName("label");
    comboType_ = new QComboBox(this);
    comboType_->setObjectName("comboType");
    auto* label2 = new QLabel(tr("Apply to:"), this);
    label2->setObjectName("label_2");
    comboTarget_ = new QComboBox(this);
    comboTarget_->setObjectName("comboTarget");
    grid->addWidget(label, 0, 0);
    grid->addWidget(comboType_, 0, 1);
    grid->addWidget(label2, 1, 0);
    grid->addWidget(comboTarget_, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    treeChunks_ = new QTreeWidget(this);
    treeChunks_->setObjectName("treeChunks");
    treeChunks_->setColumnCount(1);
    treeChunks_->setHeaderHidden(true);
    treeChunks_->setRootIsDecorated(false);
    treeChunks_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    treeChunks_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(treeChunks_);
    auto* label3 = new QLabel(tr("Settings:"), this);
    label3->setObjectName("label_3");
    layout->addWidget(label3);
    treeSettings_ = new QTreeWidget(this);
    treeSettings_->setObjectName("treeSettings");
    treeSettings_->setColumnCount(2);
    treeSettings_->setHeaderLabels({tr("Property"), tr("Value")});
    treeSettings_->setRootIsDecorated(true);
    layout->addWidget(treeSettings_);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName("buttonBox");
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);

    delegate_ = new BatchProcessDelegate(this);
    treeSettings_->setItemDelegate(delegate_);
    // The job types the command rows offer, in their order.
    for (const int type : batchJobTypes()) {
        addJobType(type);
    }
    // The target value is kept as item data, so currentTarget and showEvent do not depend on the
    // order of the entries.
    comboTarget_->addItem(QCoreApplication::translate("BatchProcessDialog", "All Chunks"),
                          TargetAll);
    comboTarget_->addItem(QCoreApplication::translate("BatchProcessDialog", "Unprocessed Chunks"),
                          TargetUnprocessed);
    comboTarget_->addItem(QCoreApplication::translate("BatchProcessDialog", "Selection"),
                          TargetList);
    checkAction_ = new QAction(tr("Check"), this);
    checkAction_->setStatusTip(tr("Check selected entries"));
    uncheckAction_ = new QAction(tr("Uncheck"), this);
    uncheckAction_->setStatusTip(tr("Uncheck selected entries"));

    // Connected after the lists are filled: the first item added to an empty combo box becomes
    // current and emits currentIndexChanged, which would run updateControls during construction.
    connect(checkAction_, &QAction::triggered, this, &BatchJobDialog::onContextCheck);
    connect(uncheckAction_, &QAction::triggered, this, &BatchJobDialog::onContextUncheck);
    connect(comboType_, &QComboBox::currentIndexChanged, this, &BatchJobDialog::updatePropertyList);
    connect(comboTarget_, &QComboBox::currentIndexChanged, this, &BatchJobDialog::updateControls);
    connect(treeChunks_, &QTreeWidget::itemChanged, this, &BatchJobDialog::onItemChanged);
    connect(treeChunks_, &QTreeWidget::customContextMenuRequested, this,
            &BatchJobDialog::onTreeChunksContextMenu);
    connect(buttons, &QDialogButtonBox::accepted, this, &BatchJobDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &BatchJobDialog::reject);
}

void BatchJobDialog::addJobType(int type) {
    // A blocker restores the state it found, so a call from showEvent, which blocks the same combo
    // box, leaves the signals blocked there.
    const QSignalBlocker quiet(comboType_);
    comboType_->addItem(commandTypeTitle(type), type);
}

// A stored target that matches no entry leaves the combo box without a current item and counts as
// TargetAll.
int BatchJobDialog::currentTarget() const {
    return comboTarget_->currentIndex() >= 0 ? comboTarget_->currentData().toInt() : TargetAll;
}

void BatchJobDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!job) {
        return;
    }
    // Shares the job's command object instead of copying it, which lets accept tell by comparing
    // pointers whether the command was replaced.
    command_ = job->command;
    {
        const QSignalBlocker quiet(comboType_);
        if (command_) {
            int index = comboType_->findData(command_->type());
            if (index < 0) {
                addJobType(command_->type());
                index = comboType_->count() - 1;
            }
            comboType_->setCurrentIndex(index);
        } else {
            // A new job has no command yet: the first type is taken, and updatePropertyList below
            // creates its command because command_ is null.
            comboType_->setCurrentIndex(0);
        }
    }
    {
        const QSignalBlocker quiet(comboTarget_);
        comboTarget_->setCurrentIndex(comboTarget_->findData(job->target));
    }
    treeChunks_->clear();
    if (workspace) {
        // Setting a check state emits itemChanged. The blocker silences the tree widget but not
        // its model, so the view still learns of the new rows.
        const QSignalBlocker quiet(treeChunks_);
        for (const std::shared_ptr<Chunk>& chunk : workspace->chunks()) {
            auto* item = new QTreeWidgetItem(treeChunks_);
            item->setText(0, internal::chunkRowText(*chunk, "BatchJobDialog"));
            item->setIcon(0, internal::chunkIcon(chunk->enabled()));
            // accept reads the keys back from here, so the job refers to chunks by key and not by
            // row.
            item->setData(0, Qt::UserRole, chunk->key());
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0,
                                job->chunkKeys.count(chunk->key()) ? Qt::Checked : Qt::Unchecked);
        }
    }
    // The combo boxes were set silently, so their slots are called by hand. updateControls has to
    // follow the filling of the chunk rows, since for targets other than TargetList it overwrites
    // their check marks.
    updatePropertyList();
    updateControls();
}

// Shows the properties of a command of the chosen type. The tree is emptied first, because its
// rows hold pointers into the command that may be replaced further down.
void BatchJobDialog::updatePropertyList() {
    treeSettings_->clear();
    if (comboType_->currentIndex() < 0 || !job) {
        return;
    }
    const int type = comboType_->currentData().toInt();
    // Values entered for a type other than the job's own are lost on a change of type: going from
    // the job's type A to B and back to A drops B's command, and choosing B again starts with a
    // new one.
    if (!command_ || command_->type() != type) {
        // The job's own command again when its type comes back; a fresh one otherwise. The job
        // itself changes only on OK.
        command_ =
            job->command && job->command->type() == type ? job->command : createCommandByType(type);
    }
    // Cleared before the null check, so that no pointers into the previous command remain when
    // none could be created for this type; accept then returns without closing the dialog.
    shown_.clear();
    if (!command_) {
        return;
    }
    shown_ = command_->properties();
    for (CommandProperty* property : shown_) {
        addPropertyRow(nullptr, property);
    }
    treeSettings_->expandAll();
    treeSettings_->resizeColumnToContents(0);
}

// Adds one row and calls itself for the children, so the tree mirrors the nesting of the
// properties. A property without a valid value becomes a plain heading that cannot be edited and
// carries no pointer; its children are still added.
void BatchJobDialog::addPropertyRow(QTreeWidgetItem* parent, CommandProperty* property) {
    if (!property) {
        return;
    }
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(treeSettings_);
    item->setText(0, property->name);
    if (property->value.isValid()) {
        item->setText(1, property->valueText());
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        // The pointer is stored as an integer and the row does not own the property, so the row
        // must be gone before the command that holds the property is.
        item->setData(1, Qt::UserRole,
                      QVariant::fromValue<qulonglong>(reinterpret_cast<quintptr>(property)));
    }
    for (CommandProperty* child : property->children) {
        addPropertyRow(item, child);
    }
}

// Makes the check marks follow the target: all set for TargetAll, none for TargetUnprocessed, left
// alone for TargetList. Going from a selection to "All Chunks" and back therefore leaves every row
// checked; the earlier marks are not kept.
void BatchJobDialog::updateControls() {
    const int target = currentTarget();
    if (target != TargetList) {
        const QSignalBlocker quiet(treeChunks_);
        for (int i = 0; i < treeChunks_->topLevelItemCount(); ++i) {
            treeChunks_->topLevelItem(i)->setCheckState(
                0, target == TargetAll ? Qt::Checked : Qt::Unchecked);
        }
    }
    treeChunks_->setEnabled(target == TargetList);
}

// Spreads a changed check mark over the selection: with rows 2, 3 and 5 selected, checking row 3
// checks 2 and 5 too, while a change to an unselected row stays with that row. Each setCheckState
// that changes a row emits itemChanged again, and propagating_ makes those nested calls return at
// once.
void BatchJobDialog::onItemChanged(QTreeWidgetItem* item, int column) {
    if (propagating_ || column != 0 || !item || !item->isSelected()) {
        return;
    }
    propagating_ = true;
    const Qt::CheckState state = item->checkState(0);
    for (QTreeWidgetItem* selected : treeChunks_->selectedItems()) {
        selected->setCheckState(0, state);
    }
    propagating_ = false;
}

void BatchJobDialog::onTreeChunksContextMenu(const QPoint& pos) {
    if (currentTarget() != TargetList || treeChunks_->selectedItems().isEmpty()) {
        return;
    }
    // The menu lives for this call, but the actions belong to the dialog and are reused the next
    // time.
    QMenu menu(this);
    menu.addAction(checkAction_);
    menu.addAction(uncheckAction_);
    // For a scroll area such as this tree, the position is given in viewport coordinates, so it is
    // mapped from the viewport and not from the tree widget.
    menu.exec(treeChunks_->viewport()->mapToGlobal(pos));
}

void BatchJobDialog::onContextCheck() {
    setSelectedChecked(true);
}

void BatchJobDialog::onContextUncheck() {
    setSelectedChecked(false);
}

void BatchJobDialog::setSelectedChecked(bool checked) {
    if (currentTarget() != TargetList) {
        return;
    }
    // Without the flag, the first changed row would make onItemChanged walk the whole selection
    // again from inside this loop.
    propagating_ = true;
    for (QTreeWidgetItem* selected : treeChunks_->selectedItems()) {
        selected->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
    propagating_ = false;
}

namespace {

// The values of `shown` into the properties `into` of the same structure, children too.
void copyValues(const std::vector<CommandProperty*>& into,
                const std::vector<CommandProperty*>& shown) {
    // Pairs the properties by position, which relies on both commands being of the same type. The
    // loop ends with the shorter list, so properties without a partner keep the value they have.
    for (std::size_t i = 0; i < into.size() && i < shown.size(); ++i) {
        if (into[i] != nullptr && shown[i] != nullptr) {
            into[i]->value = shown[i]->value;
            copyValues(into[i]->children, shown[i]->children);
        }
    }
}

}  // namespace

// Builds a trial job and puts it through the checks in turn: whether the shown values can be
// applied, then batchJobFault, then the output files on the job's chunks. The first objection is
// returned. command_ must not be null, which accept makes sure of before calling.
std::string BatchJobDialog::refusal(int target, const std::set<std::int32_t>& chunkKeys) const {
    // A copy of the command with the shown values applied: the job's own command changes only
    // once it is accepted.
    BatchJob trial{createCommandByType(command_->type()), target, chunkKeys};
    if (!trial.command) {
        return {};
    }
    // The command's parameters go in first and the shown property values after them, so where both
    // set the same thing the shown value wins.
    try {
        ParamMap params;
        command_->parameters(params);
        trial.command->setParameters(params);
    } catch (const std::exception&) {
        // Values the job's type does not take as they stand (a script's path not yet chosen):
        // the shown ones are judged on a fresh job.
        trial.command = createCommandByType(command_->type());
    }
    std::vector<std::shared_ptr<Chunk>> chunks;
    // A value that applyProperties rejects by throwing becomes the text of the refusal, so the
    // exception does not leave the dialog.
    try {
        copyValues(trial.command->properties(), shown_);
        trial.command->applyProperties();
    } catch (const std::exception& e) {
        return command_->title().toStdString() + ": " + e.what();
    }
    // What the job could not run or be read back without, whatever the document.
    if (const std::string fault = batchJobFault(trial); !fault.empty()) {
        return command_->title().toStdString() + ": " + fault;
    }
    // The file comparison needs the job's chunks, so it is left out without a workspace and for
    // commands that work on the document as a whole.
    if (!workspace || command_->scope() == DocumentCommand) {
        return {};
    }
    try {
        chunks = BatchList::chunksOf(trial, workspace);
    } catch (const std::exception&) {
        return {};  // nothing to judge here: the run checks the job again before its first step
    }
    const std::string why = batchOutputFailure(trial, chunks);
    // An empty reason is passed on without the title, because accept takes any text that is not
    // empty for a refusal.
    return why.empty() ? why : command_->title().toStdString() + ": " + why;
}

void BatchJobDialog::accept() {
    // Has to come before the properties are read, or a value still being typed would be missing
    // from both the check and the job.
    treeSettings_->setCurrentIndex(QModelIndex());  // commits an open editor
    if (!job || !command_) {
        return;
    }
    const int target = currentTarget();
    // Stays empty for the other two targets, even though "All Chunks" shows every row checked.
    std::set<std::int32_t> chunkKeys;
    if (target == TargetList) {
        for (int i = 0; i < treeChunks_->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = treeChunks_->topLevelItem(i);
            if (item->checkState(0) == Qt::Checked) {
                chunkKeys.insert(item->data(0, Qt::UserRole).toInt());
            }
        }
    }
    // Nothing in the job has been written up to here, so returning is enough to leave its target
    // and keys unchanged.
    if (const std::string why = refusal(target, chunkKeys); !why.empty()) {
        warnUser(this, QString::fromStdString(why));
        return;  // the dialog stays open on the entries, the job as it was
    }
    job->target = target;
    job->chunkKeys = std::move(chunkKeys);
    KeySet chunkSet;
    // Reads the keys from the job because the local set has just been moved from. For a target
    // other than TargetList the task's set becomes empty too.
    for (const std::int32_t key : job->chunkKeys) {
        chunkSet.insert(static_cast<EntityKey>(key));
    }
    if (command_->type() == kAlignChunksType) {
        if (auto* align = dynamic_cast<TaskAlignChunks*>(command_->task())) {
            align->chunks = chunkSet;
        }
    } else if (command_->type() == kMergeChunksType) {
        if (auto* merge = dynamic_cast<TaskMergeChunks*>(command_->task())) {
            merge->chunks = chunkSet;
        }
    }
    // refusal applied the values to its trial command; here they are applied to the command the
    // job will hold.
    command_->applyProperties();
    // A replaced command did not come from a file, so the mark is cleared; a job that keeps its
    // command keeps the mark as well.
    if (job->command != command_) {
        job->command = command_;
        job->fromFile = false;
    }
    QDialog::accept();
}

}  // namespace orb
