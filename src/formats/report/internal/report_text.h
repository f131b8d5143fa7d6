#pragma once

// Texts of the processing report: translation in the report's contexts and the number forms
// the sections print. Internal to the report.

#include <QCoreApplication>
#include <QString>
#include <string>

namespace orb::internal {

inline QString reportTr(const char* text) {
    return QCoreApplication::translate("ProcessingReport", text);
}
inline QString unitsTr(const char* text) {
    return QCoreApplication::translate("Units", text);
}
inline QString rasterTr(const char* text) {
    return QCoreApplication::translate("RasterCalculatorDialog", text);
}
inline QString qtText(const std::string& text) {
    return QString::fromUtf8(text.c_str());
}
// General notation with n significant digits (the %g rule).
QString general(double value, int digits);
// A count with the locale's digit grouping.
QString count(std::size_t value);

}  // namespace orb::internal
