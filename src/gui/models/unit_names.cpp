#include "gui/models/unit_names.h"

#include <QCoreApplication>

#include "crs/crs_tables.h"

namespace orb {

QString unitDisplayName(int epsgUnitCode) {
    const std::string symbol = unitAbbreviation(epsgUnitCode);
    if (symbol.empty()) {
        return QString();
    }
    return QCoreApplication::translate("Units", symbol.c_str());
}

}  // namespace orb
