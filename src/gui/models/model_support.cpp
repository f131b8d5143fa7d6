#include "gui/models/internal/model_support.h"

#include <QLocale>

#include <cmath>

#include "foundation/log.h"

namespace orb::internal {

void printError(const std::exception& e) {
    logErr() << "Error: " << e.what() << std::endl;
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
