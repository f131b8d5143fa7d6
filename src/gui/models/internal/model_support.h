#pragma once

// Helpers the view models share: the error line of a failed computation, the UTF-8 text
// conversions of document labels and parsing of edited numbers.

#include <QString>
#include <QVariant>

#include <exception>
#include <string>

namespace orb::internal {

// "Error: " and the message on the error log.
void printError(const std::exception& e);
inline QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.c_str());
}
inline std::string toUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}
// An edited number: a numeric variant as it is, or a text read whole as a reference field is
// (readNumberField, formats/cameras/reference_numbers.h: the classic locale, a quotient a/b, no
// thousands separators). Fails: false for text that is not a number ("47,5", "1,500", "12m",
// "nan") and for a result that is not finite (the edit is refused).
[[nodiscard]] bool parseEditedNumber(const QVariant& value, double& number);
// True when the edit's text is empty (white space only): the cell is being cleared.
bool isClearingEdit(const QVariant& value);

}  // namespace orb::internal
