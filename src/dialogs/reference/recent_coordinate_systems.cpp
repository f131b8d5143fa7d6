/*
 * Keeps the recently used systems as a list of WKT texts in the settings and decides which systems
 * may be offered. Adding and removing read the whole list, change it in memory and write it back,
 * so no state lives between calls. Both match entries by text, while the lookup compares parsed
 * systems. Reading parses each text and passes it through the eligibility rule.
 */
#include "dialogs/reference/recent_coordinate_systems.h"

#include "crs/projections.h"

#include <QSettings>
#include <QString>
#include <QStringList>

namespace orb {

namespace {

const char* const kRecentKey = "recentCRS";

}  // namespace

bool isCoordinateSystemAllowed(const CoordinateSystem& system, const CoordinateSystem& reference,
                               int allowedKinds) {
    if (!system.isValid() || system.isVertical()) {
        return false;
    }
    // Each kind is tested against its own bit: mask 6 refuses a local system (6 & 1 is 0) and
    // admits a geographic one (6 & 2 is 2). A system that answers to none of the three kinds
    // passes any mask.
    if (allowedKinds != 0) {
        if (system.isLocal() && (allowedKinds & kLocalKind) == 0) {
            return false;
        }
        if (system.isGeographic() && (allowedKinds & kGeographicKind) == 0) {
            return false;
        }
        if (system.isProjected() && (allowedKinds & kProjectedKind) == 0) {
            return false;
        }
    }
    if (!reference.isValid()) {
        return true;
    }
    if (!system.isHorizontal() && !system.isCompound()) {
        return true;  // a local system needs no datum transform
    }
    return isDatumTransformSupported(system.datum(), reference.datum());
}

int findCoordinateSystem(const std::vector<CoordinateSystemEntry>& entries,
                         const CoordinateSystem& system) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].system == system) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::vector<CoordinateSystemEntry> readRecentCoordinateSystems(const CoordinateSystem& reference,
                                                               int allowedKinds) {
    std::vector<CoordinateSystemEntry> entries;
    const QStringList stored = QSettings().value(kRecentKey).toStringList();
    for (const QString& text : stored) {
        CoordinateSystem system(text.toUtf8().toStdString());
        // Unreadable text parses to a system of kind none, which the rule refuses. The check must
        // come before the move below empties the system.
        if (isCoordinateSystemAllowed(system, reference, allowedKinds)) {
            entries.push_back({std::move(system), false});
        }
    }
    return entries;
}

void addRecentCoordinateSystem(const CoordinateSystem& system) {
    if (!system.isValid()) {
        return;
    }
    const QString wkt = QString::fromUtf8(system.wkt());
    if (wkt.isEmpty()) {
        return;
    }
    QSettings settings;
    QStringList list = settings.value(kRecentKey).toStringList();
    // Removing equal texts first makes a repeated system move to the front instead of being listed
    // twice.
    list.removeAll(wkt);
    list.prepend(wkt);
    // A loop, since the stored list may already be too long: seven entries plus the new one lose
    // three.
    while (list.size() > kMaxRecentCoordinateSystems) {
        list.removeLast();
    }
    settings.setValue(kRecentKey, list);
}

void removeRecentCoordinateSystem(const CoordinateSystem& system) {
    if (!system.isValid()) {
        return;
    }
    const QString wkt = QString::fromUtf8(system.wkt());
    if (wkt.isEmpty()) {
        return;
    }
    QSettings settings;
    QStringList list = settings.value(kRecentKey).toStringList();
    list.removeAll(wkt);
    settings.setValue(kRecentKey, list);
}

}  // namespace orb
