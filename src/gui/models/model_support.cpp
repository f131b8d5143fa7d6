#include "gui/models/internal/model_support.h"
#include "gui/models/unit_names.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

#include "foundation/log.h"

namespace orb::internal {

void printError(const std::exception& e) {
    logErr() << "Error: " << e.what() << std::endl;
}

QString unitDisplayName(int epsgCode) {
    struct Unit {
        int code;
        const char* name;
    };
    static const Unit kUnits[] = {
        {9001, QT_TRANSLATE_NOOP("Units", "m")},   {9002, QT_TRANSLATE_NOOP("Units", "ft")},
        {9003, QT_TRANSLATE_NOOP("Units", "ft")},  {9030, QT_TRANSLATE_NOOP("Units", "nmi")},
        {9035, QT_TRANSLATE_NOOP("Units", "mi")},  {9036, QT_TRANSLATE_NOOP("Units", "km")},
        {9037, QT_TRANSLATE_NOOP("Units", "yd")},  {9038, QT_TRANSLATE_NOOP("Units", "ch")},
        {9039, QT_TRANSLATE_NOOP("Units", "lk")},  {9093, QT_TRANSLATE_NOOP("Units", "mi")},
        {9096, QT_TRANSLATE_NOOP("Units", "yd")},  {9097, QT_TRANSLATE_NOOP("Units", "ch")},
        {9098, QT_TRANSLATE_NOOP("Units", "lk")},  {9101, QT_TRANSLATE_NOOP("Units", "rad")},
        {9102, QT_TRANSLATE_NOOP("Units", "deg")}, {9105, QT_TRANSLATE_NOOP("Units", "grad")},
        {9106, QT_TRANSLATE_NOOP("Units", "gon")}, {9122, QT_TRANSLATE_NOOP("Units", "deg")},
    };
    for (const Unit& u : kUnits) {
        if (u.code == epsgCode) {
            return QCoreApplication::translate("Units", u.name);
        }
    }
    return QString();
}

bool parseEditedNumber(const QVariant& value, double& number) {
    bool ok = false;
    double v = 0;
    switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            v = value.toDouble(&ok);
            break;
        default:
            v = QLocale::c().toDouble(value.toString().trimmed(), &ok);
            break;
    }
    if (!ok || !std::isfinite(v)) {
        return false;
    }
    number = v;
    return true;
}

bool isClearingEdit(const QVariant& value) {
    return value.toString().trimmed().isEmpty();
}

}  // namespace orb::internal

namespace orb {

QString crsUnitDisplayName(int epsgCode) {
    return internal::unitDisplayName(epsgCode);
}

}  // namespace orb
