/*
 * Builds short unit texts and formatted metric values from crs and report helpers, passing the
 * unit words through Qt's translation. The two format functions divide the value by ten to the
 * chosen power and append the word for that same power.
 */
#include "gui/models/unit_names.h"

#include <QCoreApplication>

#include <cmath>

#include "crs/crs_tables.h"

namespace orb {

QString unitDisplayName(int epsgUnitCode) {
    const std::string symbol = unitAbbreviation(epsgUnitCode);
    if (symbol.empty()) {
        return QString();
    }
    return QCoreApplication::translate("Units", symbol.c_str());
}

namespace {

QString unitWord(const std::string& word) {
    if (word.empty()) {
        return QString();
    }
    return QCoreApplication::translate("Units", word.c_str());
}

QString unitNumber(char format, int precision, double value) {
    return QString::fromStdString(formatNumber(format, precision, value));
}

}  // namespace

QString metricUnitText(int power) {
    return unitWord(metricUnitName(power));
}

QString resolutionUnitText(int power) {
    const QString name = metricUnitText(power);
    // A power without a name gives an empty text, not a lone "/pix".
    return name.isEmpty() ? name : name + "/" + unitWord("pix");
}

QString formatLengthText(char format, int precision, int power, double value) {
    // The power is settled before the division, so number and unit agree: 0.0523 gives -2, hence
    // 5.23 and "cm".
    if (power == kAutomaticPower) {
        power = metricPower(value);
    }
    return unitNumber(format, precision, value / std::pow(10.0, power)) + " " +
           metricUnitText(power);
}

QString formatResolutionText(char format, int precision, int power, double value) {
    if (power == kAutomaticPower) {
        power = metricPower(value);
    }
    return unitNumber(format, precision, value / std::pow(10.0, power)) + " " +
           resolutionUnitText(power);
}

}  // namespace orb
