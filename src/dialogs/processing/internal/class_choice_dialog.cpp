/*
 * Shows the named point classes as checkable rows and converts between the check marks and a set
 * of class numbers. The constructor makes the rows, all checked; setClasses() sets the marks and
 * classes() reads them back. Both go by the number stored in each item, not by its row or text.
 */
#include "dialogs/processing/internal/class_choice_dialog.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QVBoxLayout>

#include "commands/processing/classify_ground_points_command.h"
#include "dialogs/processing/internal/dialog_support.h"

namespace orb::internal {

ClassChoiceDialog::ClassChoiceDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("ClassChoiceDialog");
    setWindowTitle(tr("Select Point Classes"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName("listClasses");
    for (int c = 0; c < kNamedPointClasses; ++c) {
        auto* item = new QListWidgetItem(pointClassName(c), list_);
        item->setData(Qt::UserRole, c);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Checked);
    }
    layout->addWidget(list_);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName("buttonBox");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &ClassChoiceDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ClassChoiceDialog::reject);
}

// Numbers without a row are passed over, so they do not come back from classes(). An empty set
// checks every row.
void ClassChoiceDialog::setClasses(const std::set<int>& classes) {
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        const bool on = classes.empty() || classes.count(item->data(Qt::UserRole).toInt()) != 0;
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
}

std::set<int> ClassChoiceDialog::classes() const {
    std::set<int> checked;
    for (int row = 0; row < list_->count(); ++row) {
        const QListWidgetItem* item = list_->item(row);
        if (item->checkState() == Qt::Checked) {
            checked.insert(item->data(Qt::UserRole).toInt());
        }
    }
    // A full set is folded into the empty one, the form that setClasses() reads as all classes, so
    // a full choice survives the round trip.
    if (static_cast<int>(checked.size()) == list_->count()) {
        checked.clear();
    }
    return checked;
}

}  // namespace orb::internal
