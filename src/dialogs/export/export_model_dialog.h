#pragma once

// ExportModelDialog: the options of a model export (TaskExportModel). The export command sets
// the task (its format chosen, its options loaded from the settings), the chunk and the two
// flags it computed over the chunk's frames, runs the dialog, and on acceptance takes `frames`;
// the task's fields are then written.
//
// What is offered follows the format's mesh writer (its capability bits): an option the writer
// cannot carry is cleared and disabled. The output system opens on a georeferenced chunk's own,
// else on the local one (PDF and KMZ keep the local system and a zero shift). The shift shown
// is stored negated, as the writers add it after the transform.
//
// The precision of a text format opens on what the model's detail needs in the output system
// (its resolution over 100 in the system's units, never below the task's own: 6 decimals keep a
// model in metres, degrees take more), and follows every system picked after until the user
// types a precision, which is then kept.
//
// Refusals (a message over the dialog, the dialog stays open, the task unchanged): a precision
// that is no whole number from 0 to 17 while the edit is in use, a shift that is not finite, a
// custom frame range that names no frame.
//
// Borrows: task and chunk (set by the command, outliving the dialog). Threads: the interface
// thread. Fails: by the refusals above; nothing throws.

#include <QDialog>

#include <memory>
#include <set>

namespace orb {

class Chunk;
class TaskExportModel;

class ExportModelDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ExportModelDialog(QWidget* parent = nullptr);
    ~ExportModelDialog() override;

    // The format name appended to the window title ("PLY" for 4); empty for another number.
    static QString formatName(int format);

    bool hasTexture = false;          // some frame's model has a texture
    bool hasVertexColors = false;     // some frame's model has vertex colours
    TaskExportModel* task = nullptr;  // edited in place on acceptance; not owned
    const Chunk* chunk = nullptr;     // the chunk exported; not owned
    std::set<int> frames;             // 0-based frame places chosen; empty until accepted

  public Q_SLOTS:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void updateControls();
    // Shows the precision the model needs in the system chosen, unless the user typed one.
    void offerPrecision();

  private:
    struct Form;
    std::unique_ptr<Form> ui_;
    bool filled_ = false;      // a later (spontaneous) show must not fill the controls again
    int shownPrecision_ = -1;  // the task's precision, the least offered; -1: no text to write
};

}  // namespace orb
