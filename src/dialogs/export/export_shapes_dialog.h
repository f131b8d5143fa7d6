#pragma once

// ExportShapesDialog ("Export Shapes"): the shape layers to export and, for a Shapefile, the one
// kind of shape to write (a Shapefile holds one shape type). The shapes export opens it after
// its file was chosen, the contours export only for a Shapefile (without shapes: its layer list
// stays empty and disabled).
//
// Calling order: construct; set showItems, the three enable flags, shapes and, optionally,
// groups; exec(); when accepted read the three export flags and groups.
//
// Showing: the "Items" group is shown when showItems is set; the first offered of "Polygons",
// "Polylines", "Points" is checked (none when none is offered), and each is enabled by its flag.
// The layer list holds every group of `shapes` in the component's order, its text the group's
// label and shape counts, its icon the shape layer's (the disabled layer's for a hidden group),
// its id under Qt::UserRole; a group is ticked when `groups` is empty or holds its id. Without
// shapes the "Layers" group is disabled. The list's context menu is "Check" and "Uncheck" (the
// actions "actionCheck" and "actionUncheck"), which tick or untick every selected layer; ticking
// a selected layer's box does the same for the whole selection.
//
// Accepting: the export flags take the radio buttons' states (false for a hidden or disabled one
// that is not checked) and `groups` the ids of the ticked layers, in list order. There is no
// refusal here: the command checks what it cannot export. Nothing is stored in the settings.
//
// Texts in the context "ExportShapesDialog" (the two actions' in "Actions", as the main window's).
//
// Borrows: shapes (shared, read only). Threads: the interface thread. Fails: nothing throws.

#include <QDialog>

#include <cstdint>
#include <memory>
#include <set>

class QAction;
class QGroupBox;
class QListWidget;
class QListWidgetItem;
class QRadioButton;

namespace orb {

class Shapes;

class ExportShapesDialog : public QDialog {
    Q_OBJECT

  public:
    explicit ExportShapesDialog(QWidget* parent = nullptr);

    bool showItems = false;          // show the "Items" group
    bool enablePoints = false;       // "Points" can be chosen
    bool enablePolylines = false;    // "Polylines" can be chosen
    bool enablePolygons = false;     // "Polygons" can be chosen
    bool exportPoints = false;       // out: "Points" was chosen
    bool exportPolylines = false;    // out: "Polylines" was chosen
    bool exportPolygons = false;     // out: "Polygons" was chosen
    std::shared_ptr<Shapes> shapes;  // the layers to list; null: the list disabled
    std::set<std::uint32_t> groups;  // in: the layers ticked (empty: all); out: those ticked

  public Q_SLOTS:
    void accept() override;
    void onItemChanged(QListWidgetItem* item);
    void onCheck();
    void onUncheck();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void setSelectedCheckState(Qt::CheckState state);
    void fillLayers();

    QGroupBox* groupLayers_ = nullptr;
    QListWidget* listLayers_ = nullptr;
    QGroupBox* groupItems_ = nullptr;
    QRadioButton* radioPoints_ = nullptr;
    QRadioButton* radioPolylines_ = nullptr;
    QRadioButton* radioPolygons_ = nullptr;
    QAction* actionCheck_ = nullptr;
    QAction* actionUncheck_ = nullptr;
};

}  // namespace orb
