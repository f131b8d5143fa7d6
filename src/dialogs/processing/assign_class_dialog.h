#pragma once

// The Assign Class dialog: the class that the selected points of a dense cloud get ("To") and
// the class whose points are affected ("From", or "Any class", -1). Sources are the named LAS
// classes (0 to 18) the cloud holds points of when the dialog is shown; targets are all 19.
// The opener (CommandAssignPointClass through the dialog seam) sets both classes and the cloud
// before exec() and reads the classes after OK; a list without a current item gives 0.
//
// Borrows: the dense cloud. Threads: the interface thread. Fails: never refuses OK.

#include <QDialog>
#include <memory>

class QComboBox;

namespace orb {

class DenseCloud;

class AssignClassDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AssignClassDialog(QWidget* parent);

    int fromClass = -1;                      // -1: any class
    int toClass = 0;                         // the class to assign
    std::shared_ptr<DenseCloud> denseCloud;  // whose classes are offered as sources

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QComboBox* comboFrom_;
    QComboBox* comboTo_;
};

}  // namespace orb
