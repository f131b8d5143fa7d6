/*
 * Fills a combo box with coordinate systems and turns its current item back into a system. The two
 * directions meet in the item data: filling stores each system's WKT there, and reading builds the
 * system from that text, so no list is kept between calls. Reading always ends by filling the
 * combo again around its result.
 */
#include "dialogs/reference/coordinate_system_combo.h"

#include "dialogs/progress/coordinate_system_combo_box.h"
#include "dialogs/reference/coordinate_system_dialog.h"
#include "dialogs/reference/recent_coordinate_systems.h"

#include <QComboBox>
#include <QCoreApplication>

#include <algorithm>
#include <string>

namespace orb {

namespace {

// What one item needs, taken out of the entry so that sorting moves plain strings and the
// selection mark travels with its row.
struct ComboRow {
    std::string name;
    std::string authority;
    std::string wkt;
    bool selected = false;
};

// Inserts `text`'s system at the front when it is eligible and not listed yet.
void offerBuiltIn(std::vector<CoordinateSystemEntry>& entries, const char* text,
                  const CoordinateSystem& reference, int allowedKinds) {
    CoordinateSystem system{std::string(text)};
    if (isCoordinateSystemAllowed(system, reference, allowedKinds) &&
        findCoordinateSystem(entries, system) < 0) {
        entries.insert(entries.begin(), {std::move(system), false});
    }
}

}  // namespace

void populateCoordinateSystemCombo(QComboBox* combo, const CoordinateSystem& current,
                                   const CoordinateSystem& reference, int allowedKinds) {
    std::vector<CoordinateSystemEntry> entries =
        readRecentCoordinateSystems(reference, allowedKinds);
    // From here on the list holds at least one entry, which the indexing below relies on.
    if (findCoordinateSystem(entries, current) < 0) {
        entries.insert(entries.begin(), {current, false});
    }
    offerBuiltIn(entries, "EPSG::4326", reference, allowedKinds);
    offerBuiltIn(entries, "LOCAL", reference, allowedKinds);
    // Searched again because each built-in goes in at the front: a current system at index 0 moves
    // to 2 when both are added.
    const int found = findCoordinateSystem(entries, current);
    entries[static_cast<std::size_t>(std::max(found, 0))].selected = true;

    std::vector<ComboRow> local, other;
    for (const auto& entry : entries) {
        ComboRow row{entry.system.name(), entry.system.authority(), entry.system.wkt(),
                     entry.selected};
        (entry.system.isLocal() ? local : other).push_back(std::move(row));
    }
    // Stable sorting keeps systems of equal name in their list order.
    auto byName = [](const ComboRow& a, const ComboRow& b) { return a.name < b.name; };
    std::stable_sort(local.begin(), local.end(), byName);
    std::stable_sort(other.begin(), other.end(), byName);
    // `local` now holds all rows in display order, so its index is also the combo index.
    local.insert(local.end(), other.begin(), other.end());

    combo->clear();
    int selected = 0;
    for (std::size_t i = 0; i < local.size(); ++i) {
        const ComboRow& row = local[i];
        QString text = QString::fromUtf8(row.name);
        if (!row.authority.empty()) {
            text += " (" + QString::fromUtf8(row.authority) + ")";
        }
        combo->addItem(text, QString::fromUtf8(row.wkt));
        if (row.selected) {
            selected = static_cast<int>(i);
        }
    }
    combo->addItem(QCoreApplication::translate("CoordinateSystemDialog", "More..."));
    combo->setCurrentIndex(selected);
}

CoordinateSystem coordinateSystemFromCombo(QComboBox* combo, const CoordinateSystem& current,
                                           const CoordinateSystem& reference, int allowedKinds) {
    const QVariant data = combo->currentData(Qt::UserRole);
    CoordinateSystem result;
    // An item with an empty WKT still has valid data, so only an item without data opens the
    // chooser.
    if (data.isValid()) {
        result = CoordinateSystem(data.toString().toUtf8().toStdString());
    } else {
        result =
            CoordinateSystemDialog::selectCoordinateSystem(combo, current, reference, allowedKinds);
        if (result.isValid()) {
            addRecentCoordinateSystem(result);
        }
    }
    if (!result.isValid()) {
        result = current;
    }
    // Without this, "More..." would stay the current item after the chooser closes.
    populateCoordinateSystemCombo(combo, result, reference, allowedKinds);
    return result;
}

void installCoordinateSystemCombo() {
    (void)installCoordinateSystemComboServices(
        {&populateCoordinateSystemCombo, &coordinateSystemFromCombo});
}

}  // namespace orb
