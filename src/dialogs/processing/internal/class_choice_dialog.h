#pragma once

// The point class choice of the batch editor: one checkable row per named LAS class; OK gives
// the checked classes, or the empty set (all) when every class is checked. The stand-in for the
// settings dialogs' class selection, which sits above this library.
//
// Threads: the interface thread.

#include <QDialog>
#include <set>

class QListWidget;

namespace orb::internal {

class ClassChoiceDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ClassChoiceDialog(QWidget* parent);
    // The checked classes (empty: all).
    void setClasses(const std::set<int>& classes);
    std::set<int> classes() const;

  private:
    QListWidget* list_;
};

}  // namespace orb::internal
