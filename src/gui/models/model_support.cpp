#include "gui/models/internal/model_support.h"

#include <cmath>

#include "formats/cameras/reference_numbers.h"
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
            // Read whole as the reference imports read a field: QLocale's C reading took
            // "1,500" for 1500 (a thousands separator), where a decimal comma meant 1.5.
            ok = readNumberField(toUtf8(value.toString().trimmed()), v) == FieldReading::Number;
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
