#pragma once

// ExportPointsDialog: the options of a point cloud export (TaskExportPoints). The export command
// sets the task (its format chosen, its options loaded from the settings) and the chunk, runs the
// dialog, and on acceptance takes `frames`; the task's fields are then written.
//
// What is offered follows the format's points writer (its capability bits): an option the writer
// cannot carry is cleared and disabled. The source is the dense cloud or the tie points (tie
// points only when no frame holds a dense cloud); the dense cloud's classes are chosen through
// the point class dialog (SelectClassesDialog, dialogs/progress/point_class_dialogs.h). Splitting
// in blocks needs a referenced chunk and is not offered for OC3. The output system opens on a
// georeferenced chunk's own, else on the local one; the shift shown is stored negated.
//
// The precision of a text format opens on what the points' detail needs in the output system
// (the dense cloud's resolution, or for tie points the ground size of a photo's pixel, over 100 in
// the system's units, never below the task's own: 6 decimals keep metres, degrees take more),
// and follows every system and source picked after until the user types a precision, which is
// then kept.
//
// Refusals (a message over the dialog, the dialog stays open, the task unchanged): a precision
// that is no whole number from 0 to 17 while the edit is in use, a shift that is not finite, a
// block size that is not a positive number while splitting is on, a custom frame range that
// names no frame.
//
// Borrows: task and chunk (set by the command, outliving the dialog). Threads: the interface
// thread. Fails: by the refusals above; nothing throws.

#include <QDialog>
#include <QString>

#include <memory>
#include <set>
#include "commands/framework/point_classes.h"

namespace orb {

class Chunk;
class TaskExportPoints;

class ExportPointsDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ExportPointsDialog(QWidget* parent = nullptr);
    ~ExportPointsDialog() override;

    // The format name appended to the window title ("Stanford PLY" for 2); empty for another.
    static QString formatName(int format);

    TaskExportPoints* task = nullptr;  // edited in place (classes at once, the rest on Ok)
    const Chunk* chunk = nullptr;      // the chunk exported; not owned
    std::set<int> frames;              // 0-based frame places chosen; empty until accepted

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void updateControls();
    void onSelectClasses();
    // Shows the precision the points chosen need in the system chosen, unless the user typed one.
    void offerPrecision();

  private:
    struct Form;
    std::unique_ptr<Form> ui_;
    bool filled_ = false;      // a later (spontaneous) show must not fill the controls again
    int shownPrecision_ = -1;  // the task's precision, the least offered; -1: no text to write
};

}  // namespace orb
