/*
 * Builds the form for matching photos and moves values between it and a borrowed task. The
 * constructor creates the widgets and their fixed lists, the first show that has a task copies its
 * values into them, and accept checks the entries and copies them back. The caller sets the task
 * and masksAvailable before the show, while referenceAvailable is read only on OK. No field of the
 * task is written until every check has passed.
 */
#include "dialogs/processing/build_points_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "dialogs/processing/internal/dialog_support.h"
#include "dialogs/progress/small_widgets.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace {

QLabel* pointsLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

// A limit as typed: empty is 0 (no limit); `ok` false for no whole number or a negative one.
int pointsLimit(const QLineEdit* edit, bool* ok) {
    const QString text = edit->text().trimmed();
    if (text.isEmpty()) {
        *ok = true;
        return 0;
    }
    // toInt fails for text such as "1.5" and for numbers beyond int, such as 9999999999. "-1" does
    // parse, so the next line turns it down. The returned value counts only when `ok` is true.
    const int v = text.toInt(ok);
    *ok = *ok && v >= 0;
    return v;
}

}  // namespace

BuildPointsDialog::BuildPointsDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("BuildPointsDialog");
    setWindowTitle(tr("Build Point Cloud"));
    resize(352, 242);
    auto* layout = new QVBoxLayout(this);

    groupGeneral_ = new CollapsibleGroupBox(this);
    groupGeneral_->setTitle(tr("General"));
    groupGeneral_->setObjectName("groupGeneral");
    auto* general = new QGridLayout(groupGeneral_);
    comboAccuracy_ = new QComboBox(groupGeneral_);
    comboAccuracy_->setObjectName("comboAccuracy");
    comboPreselection_ = new QComboBox(groupGeneral_);
    comboPreselection_->setObjectName("comboPreselection");
    general->addWidget(pointsLabel(tr("Accuracy:"), "label", groupGeneral_), 0, 0);
    general->addWidget(comboAccuracy_, 0, 1);
    general->addWidget(pointsLabel(tr("Pair preselection:"), "label_2", groupGeneral_), 1, 0);
    general->addWidget(comboPreselection_, 1, 1);
    general->setColumnStretch(0, 1);
    general->setColumnStretch(1, 1);
    layout->addWidget(groupGeneral_);

    groupAdvanced_ = new CollapsibleGroupBox(this);
    groupAdvanced_->setTitle(tr("Advanced"));
    groupAdvanced_->setObjectName("groupAdvanced");
    auto* advanced = new QGridLayout(groupAdvanced_);
    editKeypointLimit_ = new QLineEdit(groupAdvanced_);
    editKeypointLimit_->setObjectName("editKeypointLimit");
    editTiepointLimit_ = new QLineEdit(groupAdvanced_);
    editTiepointLimit_->setObjectName("editTiepointLimit");
    checkFilterMask_ = new QCheckBox(tr("Constrain features by mask"), groupAdvanced_);
    checkFilterMask_->setObjectName("checkFilterMask");
    advanced->addWidget(pointsLabel(tr("Key point limit:"), "label_3", groupAdvanced_), 0, 0);
    advanced->addWidget(editKeypointLimit_, 0, 1);
    advanced->addWidget(pointsLabel(tr("Tie point limit:"), "label_4", groupAdvanced_), 1, 0);
    advanced->addWidget(editTiepointLimit_, 1, 1);
    advanced->addWidget(checkFilterMask_, 2, 0, 1, 2);
    advanced->setColumnStretch(0, 1);
    advanced->setColumnStretch(1, 1);
    layout->addWidget(groupAdvanced_);
    addCentredOkCancel(this, layout);

    // Each item carries the task's number as its data, which is not its position: "Low" is at
    // index 3 but means downscale 4. Reading and writing therefore go through findData and
    // currentData, not the index.
    comboAccuracy_->addItem(tr("Highest"), 0);
    comboAccuracy_->addItem(tr("High"), 1);
    comboAccuracy_->addItem(tr("Medium"), 2);
    comboAccuracy_->addItem(tr("Low"), 4);
    comboAccuracy_->addItem(tr("Lowest"), 8);
    comboPreselection_->addItem(tr("Disabled"), 0);
    comboPreselection_->addItem(tr("Generic"), 1);
    comboPreselection_->addItem(tr("Reference"), 2);

    // Collapsed before the signals are connected, so resizeToContents does not run during
    // construction; showEvent does the first fit.
    groupAdvanced_->setChecked(false);
    for (QGroupBox* group : {groupGeneral_, groupAdvanced_}) {
        connect(group, &QGroupBox::toggled, this, &BuildPointsDialog::resizeToContents);
    }
}

void BuildPointsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Without a task shown_ stays false, so a later show that has one still fills the form.
    if (shown_ || !task) {
        return;  // a later show keeps the user's entries
    }
    shown_ = true;
    // findData gives -1 for a value that is not listed, for example downscale 3, and the box then
    // shows no selection. accept takes that as a sign to keep the task's own value.
    comboAccuracy_->setCurrentIndex(comboAccuracy_->findData(task->downscale));
    comboPreselection_->setCurrentIndex(comboPreselection_->findData(task->preselection));
    // The tick is set even when the box ends up disabled, so accept writes back the value the task
    // came with.
    checkFilterMask_->setChecked(task->filterMask);
    checkFilterMask_->setEnabled(masksAvailable);
    editKeypointLimit_->setText(QString::number(task->keypointLimit));
    editTiepointLimit_->setText(QString::number(task->tiepointLimit));
    resizeToContents();
}

// Keeps the width and fits the height to the groups as they are now, open or collapsed. The layout
// is activated first so that the size hint takes in the latest change.
void BuildPointsDialog::resizeToContents() {
    if (QLayout* l = layout()) {
        l->activate();
    }
    resize(width(), minimumSizeHint().height());
}

void BuildPointsDialog::accept() {
    if (!task) {
        return;
    }
    // Both limits are read before either is reported. With two bad entries the user sees the key
    // point message first and the tie point message on the next OK.
    bool keyOk = false, tieOk = false;
    const int keypoints = pointsLimit(editKeypointLimit_, &keyOk);
    const int tiepoints = pointsLimit(editTiepointLimit_, &tieOk);
    if (!keyOk) {
        warnUser(this, tr("Invalid key point limit"));
        return;
    }
    if (!tieOk) {
        warnUser(this, tr("Invalid tie point limit"));
        return;
    }
    // With no selection the task's own number goes through the check below as well. That is how a
    // 3 can get there, since the list offers only 0, 1 and 2.
    const int preselection = comboPreselection_->currentIndex() >= 0
                                 ? comboPreselection_->currentData().toInt()
                                 : task->preselection;
    // Checked before anything is written, so that a refused OK followed by Cancel leaves the
    // task as the command filled it.
    if ((preselection == 2 || preselection == 3) && !referenceAvailable) {
        informUser(this, tr("Camera coordinates are not available"));
        return;
    }
    task->filterMask = checkFilterMask_->isChecked();
    task->keypointLimit = keypoints;
    task->tiepointLimit = tiepoints;
    if (comboAccuracy_->currentIndex() >= 0) {
        task->downscale = comboAccuracy_->currentData().toInt();
    }
    task->preselection = preselection;
    // Comes last because it ends the dialog with the Accepted result, by which time the task must
    // be complete.
    QDialog::accept();
}

}  // namespace orb
