/*
 * Lets the user browse, filter, load, save and remove coordinate systems, and hands back the one
 * confirmed. Showing the dialog, typing a filter, loading and removing all lead to updateSystems,
 * which rebuilds `systems` and has fillTree build the tree from it. Tree items carry only an index
 * into `systems`, so the vector and the tree must be rebuilt together. The slots go the other way:
 * currentIndex turns the item under the cursor into an index, and the slot reads the system there.
 */
#include "dialogs/reference/coordinate_system_dialog.h"

#include "commands/processing/command_choosers.h"
#include "crs/crs_tables.h"
#include "foundation/output_path_guard.h"
#include "foundation/product_title.h"
#include "foundation/staged_file.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace orb {

namespace {

const char* const kProjectionFilters = "Projection files (*.prj);;All Files (*.*)";
const char* const kIconMagnifier = ":/images/icon16_magnifier.png";
const char* const kIconCross = ":/images/icon16_cross.png";

QString trDialog(const char* text) {
    return QCoreApplication::translate("CoordinateSystemDialog", text);
}

// One tree row before its item exists. It carries its index because sorting and grouping change
// the order of rows but not that of `systems`.
struct CoordinateSystemRow {
    std::string name;
    std::string authority;
    int index = -1;
    bool selected = false;
};

bool rowBefore(const CoordinateSystemRow& a, const CoordinateSystemRow& b) {
    return a.name < b.name;  // std::string compares bytes: UTF-8 order, prefixes first
}

bool matchesCoordinateSystemFilter(const CoordinateSystem& system, const std::string& filter) {
    return filter.empty() || system.name().find(filter) != std::string::npos ||
           system.authority().find(filter) != std::string::npos;
}

// Makes an item without a parent, which the caller must add to a group. `remembered` is written
// only for the selected row, so one pointer can be passed through all the groups and keeps its
// find.
QTreeWidgetItem* systemItem(const CoordinateSystemRow& row, QTreeWidgetItem*& remembered) {
    auto* item = new QTreeWidgetItem(
        QStringList{QString::fromUtf8(row.name), QString::fromUtf8(row.authority)});
    item->setData(0, Qt::UserRole, row.index);
    if (row.selected) {
        remembered = item;
    }
    return item;
}

}  // namespace

CoordinateSystemDialog::CoordinateSystemDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), coordinateSystem("EPSG::4326") {
    setWindowTitle(trDialog("Select Coordinate System"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* files = new QHBoxLayout;
    files->setSpacing(0);
    files->setContentsMargins(0, 0, 6, 0);
    auto tool = [this](const char* name, const char* icon, const char* tip) {
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setIcon(QIcon(QString::fromLatin1(icon)));
        button->setToolTip(trDialog(tip));
        return button;
    };
    buttonLoad_ = tool("buttonLoad", ":/images/icon16_open.png", "Load");
    buttonSave_ = tool("buttonSave", ":/images/icon16_save.png", "Save");
    buttonRemove_ = tool("buttonRemove", ":/images/icon16_delete.png", "Remove");
    files->addWidget(buttonLoad_);
    files->addWidget(buttonSave_);
    files->addWidget(buttonRemove_);
    top->addLayout(files);
    top->addWidget(new QLabel(trDialog("Filter:"), this));
    editFilter_ = new QLineEdit(this);
    editFilter_->setObjectName("editFilter");
    top->addWidget(editFilter_);
    buttonClear_ = tool("buttonClear", kIconMagnifier, "Search");
    top->addWidget(buttonClear_);
    layout->addLayout(top);

    treeCoordinates_ = new QTreeWidget(this);
    treeCoordinates_->setObjectName("treeCoordinates");
    treeCoordinates_->setColumnCount(2);
    treeCoordinates_->setHeaderLabels({trDialog("Coordinate System"), trDialog("Authority")});
    treeCoordinates_->setRootIsDecorated(true);
    // With the last section not stretching, the name column takes the spare width and the
    // authority column keeps a width the user can drag.
    treeCoordinates_->header()->setStretchLastSection(false);
    treeCoordinates_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    treeCoordinates_->header()->setSectionResizeMode(1, QHeaderView::Interactive);
    layout->addWidget(treeCoordinates_, 2);
    editCoordinates_ = new QPlainTextEdit(this);
    editCoordinates_->setObjectName("editCoordinates");
    editCoordinates_->setReadOnly(true);
    layout->addWidget(editCoordinates_, 1);
    buttonBox_ =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox_->setObjectName("buttonBox");
    buttonBox_->setCenterButtons(true);
    layout->addWidget(buttonBox_);
    resize(597, 463);

    connect(buttonClear_, &QToolButton::clicked, this, &CoordinateSystemDialog::onClear);
    connect(buttonLoad_, &QToolButton::clicked, this, &CoordinateSystemDialog::onLoad);
    connect(buttonSave_, &QToolButton::clicked, this, &CoordinateSystemDialog::onSave);
    connect(buttonRemove_, &QToolButton::clicked, this, &CoordinateSystemDialog::onRemove);
    // textEdited comes only from typing, not from clear() or setText(), so onClear has to refresh
    // the list itself.
    connect(editFilter_, &QLineEdit::textEdited, this, &CoordinateSystemDialog::onFilterChanged);
    connect(treeCoordinates_, &QTreeWidget::currentItemChanged, this,
            &CoordinateSystemDialog::onCurrentItemChanged);
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &CoordinateSystemDialog::accept);
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &CoordinateSystemDialog::reject);
    // Nothing is current yet, so this starts with Save, Remove and OK disabled.
    onCurrentItemChanged();
}

CoordinateSystemDialog::~CoordinateSystemDialog() = default;

CoordinateSystem CoordinateSystemDialog::selectCoordinateSystem(QWidget* parent,
                                                                const CoordinateSystem& current,
                                                                const CoordinateSystem& reference,
                                                                int allowedKinds) {
    CoordinateSystemDialog dialog(parent);
    // The fields must be set before exec(), because showing the dialog builds the list from them.
    dialog.coordinateSystem = current;
    dialog.referenceSystem = reference;
    dialog.allowedKinds = allowedKinds;
    if (dialog.exec() == QDialog::Accepted) {
        return dialog.coordinateSystem;
    }
    return CoordinateSystem();
}

const std::vector<CoordinateSystem>& CoordinateSystemDialog::eligiblePredefined() {
    // Building and testing thousands of systems takes a while: once per reference and mask, not
    // per keystroke.
    if (cachedKinds_ != allowedKinds || !(cachedReference_ == referenceSystem)) {
        eligible_.clear();
        for (auto& system : listCoordinateSystems()) {
            if (isCoordinateSystemAllowed(system, referenceSystem, allowedKinds)) {
                eligible_.push_back(std::move(system));
            }
        }
        cachedReference_ = referenceSystem;
        cachedKinds_ = allowedKinds;
    }
    return eligible_;
}

// Rebuilds `systems` in a fixed order: eligible predefined systems, user-defined recent ones, then
// the current system if it is user-defined and still absent. The mark goes to the dialog's
// `coordinateSystem`, not to the row last clicked, so each rebuild moves the cursor back to that
// system when it is shown.
void CoordinateSystemDialog::updateSystems() {
    systems.clear();
    for (const auto& system : eligiblePredefined()) {
        systems.push_back({system, false});
    }
    for (auto& entry : readRecentCoordinateSystems(referenceSystem, allowedKinds)) {
        // Known recent systems are skipped, since the predefined list is the source for those.
        if (!entry.system.isKnown()) {
            systems.push_back(std::move(entry));
        }
    }
    int found = findCoordinateSystem(systems, coordinateSystem);
    // A known system that is not eligible gets no row and no mark here; only a user-defined one is
    // added regardless of the mask.
    if (!coordinateSystem.isKnown() && found < 0 && coordinateSystem.isValid()) {
        systems.push_back({coordinateSystem, false});
        // The new entry is the last one: with 40 entries before, it gets index 40 and the size is
        // 41.
        found = static_cast<int>(systems.size()) - 1;
    }
    if (found >= 0) {
        systems[static_cast<std::size_t>(found)].selected = true;
    }
    fillTree(editFilter_->text().toUtf8().toStdString());
}

// Sorts the matching systems into groups, builds the items outside the tree and inserts them
// together, then restores the cursor. Groups without a match are left out, so the position of a
// top-level item does not tell which group it is.
void CoordinateSystemDialog::fillTree(const std::string& filter) {
    treeCoordinates_->clear();
    std::vector<CoordinateSystemRow> local, geographic, user;
    std::map<std::string, std::vector<CoordinateSystemRow>> projected;  // by datum name
    for (std::size_t i = 0; i < systems.size(); ++i) {
        const CoordinateSystem& system = systems[i].system;
        if (!matchesCoordinateSystemFilter(system, filter)) {
            continue;
        }
        // The index is the position in `systems`, not among the matches: if only entries 3 and 7
        // pass the filter, their rows hold 3 and 7.
        CoordinateSystemRow row{system.name(), system.authority(), static_cast<int>(i),
                                systems[i].selected};
        // Tested first, so a user-defined system goes to the user group whatever its kind. A known
        // system that is neither local, geographic nor projected falls through and gets no row.
        if (!system.isKnown()) {
            user.push_back(std::move(row));
        } else if (system.isLocal()) {
            local.push_back(std::move(row));
        } else if (system.isGeographic()) {
            geographic.push_back(std::move(row));
        } else if (system.isProjected()) {
            projected[system.datum().name].push_back(std::move(row));
        }
    }
    QTreeWidgetItem* remembered = nullptr;
    QList<QTreeWidgetItem*> groups;
    auto addGroup = [&](const char* title, std::vector<CoordinateSystemRow>& rows) {
        if (rows.empty()) {
            return;
        }
        std::stable_sort(rows.begin(), rows.end(), rowBefore);
        auto* group = new QTreeWidgetItem(QStringList{trDialog(title)});
        QList<QTreeWidgetItem*> children;
        for (const auto& row : rows) {
            children.append(systemItem(row, remembered));
        }
        group->addChildren(children);  // one insertion: thousands of rows stay quick
        groups.append(group);
    };
    addGroup("Local Coordinate Systems", local);
    addGroup("Geographic Coordinate Systems", geographic);
    if (!projected.empty()) {
        auto* group = new QTreeWidgetItem(QStringList{trDialog("Projected Coordinate Systems")});
        QList<QTreeWidgetItem*> datums;
        // The map iterates by key, so the datums come out in byte order of their names without a
        // sort; only the rows inside each need one.
        for (auto& [datum, rows] : projected) {
            std::stable_sort(rows.begin(), rows.end(), rowBefore);
            auto* bucket = new QTreeWidgetItem(QStringList{QString::fromUtf8(datum)});
            QList<QTreeWidgetItem*> children;
            for (const auto& row : rows) {
                children.append(systemItem(row, remembered));
            }
            bucket->addChildren(children);
            datums.append(bucket);
        }
        group->addChildren(datums);
        groups.append(group);
    }
    addGroup("User-Defined Coordinate Systems", user);
    treeCoordinates_->addTopLevelItems(groups);
    // Matches would otherwise stay hidden inside collapsed groups.
    if (!filter.empty()) {
        treeCoordinates_->expandAll();
    }
    // Done only after the items are in the tree, since an item outside it cannot become current.
    // When the filter hides the marked system, `remembered` is null and no row is chosen here.
    if (remembered != nullptr) {
        treeCoordinates_->setCurrentItem(remembered);
    }
    // Called directly because a refill that leaves nothing current need not send a change signal,
    // and the buttons and description would then still show the old row.
    onCurrentItemChanged();
}

int CoordinateSystemDialog::currentIndex() const {
    const QTreeWidgetItem* item = treeCoordinates_->currentItem();
    if (item == nullptr) {
        return -1;
    }
    const QVariant data = item->data(0, Qt::UserRole);
    // Group and datum items carry no data. Without this test toInt() would give 0 for them, and
    // they would pass for the first system.
    if (!data.isValid()) {
        return -1;
    }
    const int index = data.toInt();
    return index >= 0 && index < static_cast<int>(systems.size()) ? index : -1;
}

// Brings the buttons and the description in line with the cursor. Save and OK need a system row;
// Remove also needs it to be user-defined.
void CoordinateSystemDialog::onCurrentItemChanged() {
    const int index = currentIndex();
    buttonSave_->setEnabled(index >= 0);
    buttonBox_->button(QDialogButtonBox::Ok)->setEnabled(index >= 0);
    if (index >= 0) {
        const CoordinateSystem& system = systems[static_cast<std::size_t>(index)].system;
        editCoordinates_->setPlainText(QString::fromUtf8(system.description()));
        buttonRemove_->setEnabled(!system.isKnown());
    } else {
        buttonRemove_->setEnabled(false);
        editCoordinates_->clear();
    }
}

void CoordinateSystemDialog::accept() {
    const int index = currentIndex();
    if (index < 0) {
        return;  // a group, a datum or nothing is current: stay open
    }
    const CoordinateSystem& system = systems[static_cast<std::size_t>(index)].system;
    // A user-defined system is listed whatever its kind; the caller must not receive one it
    // cannot use (a vertical or local system where only projected ones make sense).
    if (!isCoordinateSystemAllowed(system, referenceSystem, allowedKinds)) {
        QMessageBox::warning(this, QString::fromLatin1(kProductTitle),
                             trDialog("This coordinate system can't be used here."),
                             QMessageBox::Ok);
        return;
    }
    // Stored before the base call ends exec(), after which selectCoordinateSystem reads this
    // field. On the early returns above it keeps its former value.
    coordinateSystem = system;
    QDialog::accept();
}

// The list is built here and not in the constructor, because callers set the public fields between
// construction and showing.
void CoordinateSystemDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    updateSystems();
    treeCoordinates_->setFocus(Qt::OtherFocusReason);
}

void CoordinateSystemDialog::onLoad() {
    const QString path =
        QString::fromUtf8(commandChoosers().openFile("", kProjectionFilters, "").c_str());
    if (path.isEmpty()) {
        return;
    }
    CoordinateSystem loaded;
    // A file that loads but gives no valid system is reported the same way as one that cannot be
    // read. Neither the recent list nor the current system has been touched at this point.
    if (!loaded.load(path.toUtf8().toStdString()) || !loaded.isValid()) {
        QMessageBox::warning(this, QString::fromLatin1(kProductTitle),
                             trDialog("Can't load coordinate system"), QMessageBox::Ok);
        return;
    }
    // Added before the refresh, which reads the recent list again and so finds the loaded system
    // there if it is user-defined and eligible.
    addRecentCoordinateSystem(loaded);
    coordinateSystem = CoordinateSystem(loaded.wkt());
    updateSystems();
}

void CoordinateSystemDialog::onSave() {
    const int index = currentIndex();
    if (index < 0) {
        return;
    }
    // Copied as text before the file chooser runs, so what is written does not depend on `systems`
    // or the cursor afterwards.
    const std::string wkt = systems[static_cast<std::size_t>(index)].system.wkt();
    const std::string chosen = commandChoosers().saveFile("", kProjectionFilters, "");
    if (chosen.empty()) {
        return;
    }
    // Never over a photo or the open project's own files: said before anything is written (the
    // write claims its path as any export too).
    if (const std::string refusal = outputRefusal({chosen}); !refusal.empty()) {
        QMessageBox::warning(this, QString::fromLatin1(kProductTitle),
                             QString::fromUtf8(refusal.c_str()), QMessageBox::Ok);
        return;
    }
    // Written under a temporary name and renamed: a failed save keeps the old file whole.
    const bool saved = replaceFileWithBytes(chosen, wkt);
    if (!saved) {
        QMessageBox::warning(this, QString::fromLatin1(kProductTitle),
                             trDialog("Can't save coordinate system"), QMessageBox::Ok);
    }
}

void CoordinateSystemDialog::onRemove() {
    const int index = currentIndex();
    // Repeats the condition that enables the button, so a call made in another way cannot take a
    // known system off the list.
    if (index < 0 || systems[static_cast<std::size_t>(index)].system.isKnown()) {
        return;
    }
    removeRecentCoordinateSystem(systems[static_cast<std::size_t>(index)].system);
    updateSystems();
}

// The button has two uses: with text in the filter it empties it and lists everything again, and
// with an empty filter it only moves the focus there. The icon is set here because clear() does
// not reach onFilterChanged.
void CoordinateSystemDialog::onClear() {
    buttonClear_->setIcon(QIcon(QString::fromLatin1(kIconMagnifier)));
    if (!editFilter_->text().isEmpty()) {
        editFilter_->clear();
        updateSystems();
    } else {
        editFilter_->setFocus(Qt::OtherFocusReason);
    }
}

void CoordinateSystemDialog::onFilterChanged() {
    buttonClear_->setIcon(
        QIcon(QString::fromLatin1(editFilter_->text().isEmpty() ? kIconMagnifier : kIconCross)));
    // Runs for each edit. The eligible predefined systems come from the cache, while the recent
    // list is read again and the tree is refilled.
    updateSystems();
}

}  // namespace orb
