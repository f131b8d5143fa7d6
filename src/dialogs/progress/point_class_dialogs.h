#pragma once

// The two point class choice dialogs: SelectClassesDialog (the classes an operation takes into
// account: DEM, model, point export and publishing options, the batch editor) and
// ResetClassesDialog (the classes whose points the reset command returns to class 0, which it
// does not list). Both tick classes in a list (point_classes.h) and give the choice back.
//
//   SelectClassesDialog dialog(parent);
//   dialog.classes = current;       // empty: all classes
//   dialog.chunk = chunk.get();     // optional here; required by ResetClassesDialog
//   if (dialog.exec() == QDialog::Accepted) current = dialog.classes;
//
// Shown, each dialog disables and unchecks the classes the dense cloud has no point of (the
// current frame's cloud; SelectClassesDialog looks only when the chunk has exactly one frame);
// without a cloud every class is offered. OK returns the checked classes, or the empty set (all)
// when every offered class is checked. OK with no class checked is refused with a warning and the
// dialog stays open: the empty set would mean all classes, the opposite of the choice shown (a
// reset would wipe the whole classification).
//
// Owns: its controls. Borrows: `chunk`, which must outlive the dialog. Threads: interface thread
// only. Fails: a dense cloud that cannot be read while the dialog is shown is reported through
// commandDialogs().showError (its reason) and every class stays offered; nothing throws out of
// showEvent. The refusal of an empty choice is the dialog's own warning box (warnUser).

#include <QDialog>

#include <set>

class QTreeWidget;

namespace orb {

class Chunk;

class PointClassDialog : public QDialog {
    Q_OBJECT

  public:
    // The choice: the caller's on entry, the dialog's after OK. Empty means all classes.
    std::set<int> classes;
    // The chunk whose dense cloud tells which classes occur; null for none.
    const Chunk* chunk = nullptr;

    void accept() override;

  protected:
    PointClassDialog(QWidget* parent, const char* objectName, const char* title, int firstClass,
                     bool onlyWithOneFrame);
    void showEvent(QShowEvent* event) override;

  private:
    QTreeWidget* treeClasses_ = nullptr;
    bool onlyWithOneFrame_ = false;
    const char* context_;  // the translation context: the object name
};

class SelectClassesDialog : public PointClassDialog {
    Q_OBJECT

  public:
    explicit SelectClassesDialog(QWidget* parent = nullptr);
};

class ResetClassesDialog : public PointClassDialog {
    Q_OBJECT

  public:
    explicit ResetClassesDialog(QWidget* parent = nullptr);
};

}  // namespace orb
