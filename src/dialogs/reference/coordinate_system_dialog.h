#pragma once

// CoordinateSystemDialog: the full coordinate system chooser. A tree of four groups ("Local
// Coordinate Systems", "Geographic Coordinate Systems", "Projected Coordinate Systems" by
// geodetic datum, "User-Defined Coordinate Systems") lists the eligible predefined systems and
// the user-defined recent ones; a filter narrows it (case-sensitive substring of the name or the
// authority text, so "32633" finds "EPSG::32633"); the text below describes the system under the
// cursor. Load reads a projection file (.prj) and makes its system current; Save writes the WKT
// of the system under the cursor; Remove takes a user-defined system off the recent list.
//
//   CoordinateSystem picked = CoordinateSystemDialog::selectCoordinateSystem(
//       parent, current, reference, kGeographicKind | kProjectedKind);
//   if (picked.isValid()) ...  // kind none when cancelled
//
// OK accepts only an eligible system item (recent_coordinate_systems.h): a user-defined system
// of a kind or datum the caller cannot use is refused with a message, and the dialog stays
// open. The eligible predefined list is built once per reference and mask and reused while the
// filter is typed. Texts in the context "CoordinateSystemDialog".
//
// Owns: its copies of the systems and its widgets. Threads: the interface thread; modal.
// Fails: a file that cannot be read or holds no system, and a file that cannot be written, are
// reported in a warning box; nothing else changes then.

#include "crs/coordinate_system.h"
#include "dialogs/reference/recent_coordinate_systems.h"

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QDialogButtonBox;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class QTreeWidget;

namespace orb {

// Load and Save ask their files through the program's open- and save-file choosers
// (commands/processing/command_choosers.h): no caption, no folder key, the filters
// "Projection files (*.prj)" and "All Files (*.*)". Save writes the WKT text exactly, without a
// line end, under a temporary name renamed into place; a file that would write over a photo or
// the open project's own files is refused, saying so (foundation/output_path_guard.h).

class CoordinateSystemDialog : public QDialog {
    Q_OBJECT

  public:
    explicit CoordinateSystemDialog(QWidget* parent = nullptr);
    ~CoordinateSystemDialog() override;

    // Runs a dialog over copies of the arguments; the chosen system, or kind none when it was
    // cancelled.
    static CoordinateSystem selectCoordinateSystem(QWidget* parent, const CoordinateSystem& current,
                                                   const CoordinateSystem& reference,
                                                   int allowedKinds);

    // The dialog's current system: WGS 84 after construction; replaced by Load and by OK.
    CoordinateSystem coordinateSystem;
    // Reference of the eligibility rule; kind none after construction.
    CoordinateSystem referenceSystem;
    // Kind mask of the eligibility rule; geographic and projected after construction.
    int allowedKinds = kGeographicKind | kProjectedKind;
    // The systems the tree may show; tree items hold indices into it.
    std::vector<CoordinateSystemEntry> systems;

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void onLoad();
    void onSave();
    void onRemove();
    void onClear();
    void onFilterChanged();
    void onCurrentItemChanged();

  private:
    void updateSystems();
    void fillTree(const std::string& filter);
    // The index of the current system item, -1 when a group or nothing is current.
    int currentIndex() const;
    const std::vector<CoordinateSystem>& eligiblePredefined();

    QToolButton* buttonLoad_ = nullptr;
    QToolButton* buttonSave_ = nullptr;
    QToolButton* buttonRemove_ = nullptr;
    QToolButton* buttonClear_ = nullptr;
    QLineEdit* editFilter_ = nullptr;
    QTreeWidget* treeCoordinates_ = nullptr;
    QPlainTextEdit* editCoordinates_ = nullptr;
    QDialogButtonBox* buttonBox_ = nullptr;

    // The eligible predefined systems, for `cachedReference_` and `cachedKinds_`.
    std::vector<CoordinateSystem> eligible_;
    CoordinateSystem cachedReference_;
    int cachedKinds_ = -1;
};

}  // namespace orb
