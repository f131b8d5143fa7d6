/*
 * Lets the user pick one marker from a sorted list. The caller fills markers before the dialog is
 * shown; showEvent() makes a row for each entry, and accept() turns the chosen row back into an
 * entry of markers. Sorting moves rows about, so each row carries its index: with labels "b" and
 * "a", the first row shown is "a" and carries 1.
 */
#include "dialogs/settings/select_marker_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "document/model/marker.h"
#include "foundation/utf8.h"
#include "gui/models/icon_set.h"

namespace orb {

namespace {

// A marker's row: its label, its index in the dialog's list, natural order.
class ListMarkersItem : public QListWidgetItem {
  public:
    ListMarkersItem(const QString& label, int index) : QListWidgetItem(label, nullptr, Type) {
        setData(Qt::UserRole, index);
        setIcon(modelIcon(QStringLiteral("marker.png")));
    }
    // Used by sortItems(). Natural order puts "point 2" before "point 10", which plain text order
    // would reverse. The temporary UTF-8 arrays live until the whole expression ends, so their
    // pointers stay valid during the call.
    bool operator<(const QListWidgetItem& other) const override {
        return naturalCompare(text().toUtf8().constData(), other.text().toUtf8().constData()) < 0;
    }
};

}  // namespace

SelectMarkerDialog::SelectMarkerDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("SelectMarkerDialog"));
    setWindowTitle(QCoreApplication::translate("SelectMarkerDialog", "Select Marker"));
    resize(400, 300);  // a long list shows ten labels or so
    auto* layout = new QVBoxLayout(this);
    listMarkers_ = new QListWidget(this);
    listMarkers_->setObjectName(QStringLiteral("listMarkers"));
    listMarkers_->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(listMarkers_);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);
    okButton_ = buttons->button(QDialogButtonBox::Ok);
    // Nothing is selected at first; onSelectionChanged() enables the button once a row is.
    okButton_->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &SelectMarkerDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SelectMarkerDialog::reject);
    connect(listMarkers_, &QListWidget::itemSelectionChanged, this,
            &SelectMarkerDialog::onSelectionChanged);
}

void SelectMarkerDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    for (std::size_t i = 0; i < markers.size(); ++i) {
        // An entry without a marker or base still gets a row, with an empty label, so the indexes
        // keep matching markers.
        const QString label = markers[i] && markers[i]->base()
                                  ? QString::fromStdString(markers[i]->base()->label())
                                  : QString();
        listMarkers_->addItem(new ListMarkersItem(label, int(i)));
    }
    listMarkers_->sortItems(Qt::AscendingOrder);
}

void SelectMarkerDialog::onSelectionChanged() {
    okButton_->setEnabled(!listMarkers_->selectedItems().isEmpty());
}

void SelectMarkerDialog::accept() {
    const QList<QListWidgetItem*> selected = listMarkers_->selectedItems();
    // The disabled button does not cover direct calls of accept(), so the selection is checked
    // again; without exactly one row the dialog stays open.
    if (selected.size() != 1) {
        return;
    }
    const int index = selected.front()->data(Qt::UserRole).toInt();
    // Guards the lookup in case markers has become shorter since the rows were made.
    if (index < 0 || std::size_t(index) >= markers.size()) {
        return;
    }
    marker = markers[std::size_t(index)];
    QDialog::accept();
}

}  // namespace orb
