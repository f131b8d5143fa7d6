/*
 * Keeps a combo box of coordinate systems in step with a current system, a reference system and a
 * filter. Setting the systems refills the list silently; a pick by the user is turned into a
 * system, stored, and followed by a refill and a signal. Both filling and reading go through
 * replaceable services shared by all these boxes, with built-in versions for members left empty.
 */
#include "dialogs/progress/coordinate_system_combo_box.h"

#include <QCoreApplication>
#include <QSignalBlocker>

#include <algorithm>

namespace orb {

namespace {

constexpr int kLocalBit = 1;
constexpr int kGeographicBit = 2;
constexpr int kProjectedBit = 4;

// The static is created on first use, so services can be installed at any point of start-up.
CoordinateSystemComboServices& comboServices() {
    static CoordinateSystemComboServices current;
    return current;
}

// The first matching kind decides: with flags 6 (4 + 2) projected and geographic systems pass and
// local ones do not. A system of no known kind is refused.
bool allowedByFilter(const CoordinateSystem& s, int flags) {
    if (s.isLocal()) {
        return (flags & kLocalBit) != 0;
    }
    if (s.isProjected()) {
        return (flags & kProjectedBit) != 0;
    }
    if (s.isGeographic()) {
        return (flags & kGeographicBit) != 0;
    }
    return false;
}

// The WKT text serves as identity: a system without one is skipped, and one already listed is not
// added twice, as when the current system is also a built-in candidate.
void addSystem(QComboBox* combo, const CoordinateSystem& s) {
    const QString wkt = QString::fromStdString(s.wkt());
    if (!wkt.isEmpty() && combo->findData(wkt) < 0) {
        combo->addItem(QString::fromStdString(s.name()), wkt);
    }
}

// The list without the reference dialogs: the current system, WGS 84, local coordinates.
void builtInPopulate(QComboBox* combo, const CoordinateSystem& system, const CoordinateSystem&,
                     int flags) {
    combo->clear();
    addSystem(combo, system);  // the current system is always listed
    for (const char* text : {"EPSG::4326", "LOCAL"}) {
        CoordinateSystem candidate;
        if (candidate.init(text) && allowedByFilter(candidate, flags)) {
            addSystem(combo, candidate);
        }
    }
    combo->addItem(QCoreApplication::translate("CoordinateSystemComboBox", "More..."));
    // findData gives -1 for a system that is not listed; max turns that into the first entry.
    combo->setCurrentIndex(std::max(0, combo->findData(QString::fromStdString(system.wkt()))));
}

CoordinateSystem builtInFromCombo(QComboBox* combo, const CoordinateSystem& current,
                                  const CoordinateSystem&, int) {
    const QString wkt = combo->currentData().toString();
    CoordinateSystem picked;
    if (!wkt.isEmpty() && picked.initFromWkt(wkt.toStdString())) {
        return picked;
    }
    return current;  // "More..." without a chooser, or an unreadable entry
}

}  // namespace

CoordinateSystemComboServices installCoordinateSystemComboServices(
    CoordinateSystemComboServices services) {
    CoordinateSystemComboServices old = std::move(comboServices());
    comboServices() = std::move(services);
    return old;
}

CoordinateSystemComboBox::CoordinateSystemComboBox(QWidget* parent) : QComboBox(parent) {
    // Qt emits activated only for user action, even when the same entry is picked again, so
    // changes made by code do not arrive here.
    connect(this, &QComboBox::activated, this, &CoordinateSystemComboBox::onCoordinatesChanged);
}

void CoordinateSystemComboBox::setCoordinateSystem(const CoordinateSystem& system,
                                                   const CoordinateSystem& reference,
                                                   bool allowLocal, bool allowGeographic) {
    currentSystem_ = system;
    referenceSystem_ = reference;
    filterFlags_ =
        kProjectedBit | (allowLocal ? kLocalBit : 0) | (allowGeographic ? kGeographicBit : 0);
    refill();
}

void CoordinateSystemComboBox::refill() {
    // Clearing and refilling would otherwise emit index changes to listeners; signals resume when
    // the blocker goes out of scope.
    const QSignalBlocker quiet(this);
    const auto& services = comboServices();
    if (services.populate) {
        services.populate(this, currentSystem_, referenceSystem_, filterFlags_);
    } else {
        builtInPopulate(this, currentSystem_, referenceSystem_, filterFlags_);
    }
}

void CoordinateSystemComboBox::onCoordinatesChanged() {
    const auto& services = comboServices();
    // The new system is stored before the refill, which selects it, and the signal comes last so
    // that listeners read the new value.
    currentSystem_ = services.fromCombo
                         ? services.fromCombo(this, currentSystem_, referenceSystem_, filterFlags_)
                         : builtInFromCombo(this, currentSystem_, referenceSystem_, filterFlags_);
    refill();  // "More..." never stays selected
    Q_EMIT coordinateSystemChanged();
}

}  // namespace orb
