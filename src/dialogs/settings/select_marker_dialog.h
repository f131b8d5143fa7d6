#pragma once

// SelectMarkerDialog: picks one marker out of a list the caller supplies (the photo view's "Place
// Marker" > "More..." entry, with the frame's markers not yet placed on the photo). The list
// shows the labels in natural order (M1, M2, M10); OK is enabled while an item is selected. It
// opens at 400 x 300.
//
//   SelectMarkerDialog dialog(photoView);
//   dialog.markers = unplaced;
//   if (dialog.exec() == QDialog::Accepted) place(dialog.marker);
//
// Owns: its controls. Borrows: nothing (shares the markers). Threads: interface thread only.
// Fails: never; OK without a selection does nothing.

#include <QDialog>

#include <memory>
#include <vector>

class QListWidget;
class QPushButton;

namespace orb {

class Marker;

class SelectMarkerDialog : public QDialog {
    Q_OBJECT

  public:
    explicit SelectMarkerDialog(QWidget* parent = nullptr);

    std::vector<std::shared_ptr<Marker>> markers;  // input: the markers offered
    std::shared_ptr<Marker> marker;                // result after OK

    void accept() override;

  public Q_SLOTS:
    void onSelectionChanged();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QListWidget* listMarkers_ = nullptr;
    QPushButton* okButton_ = nullptr;
};

}  // namespace orb
