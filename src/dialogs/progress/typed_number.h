#pragma once

// Numbers typed into a dialog's fields, read whole and within the field's range, or refused with
// a text that names the field and what was typed:
//
//   double noData = 0;
//   if (!readTypedNumber(editNoData, tr("No-data value"), kFloatRange, noData, why)) {
//       warnUser(this, why);  // No-data value: "n/a" is not a number from ... to ....
//       return;               // nothing changed
//   }
//
// A read takes the whole text, white space around it aside: "12abc", an empty field, "nan",
// "inf" and numbers past a double ("1e999") are no numbers of any field. A number outside the
// range is refused as well; nothing is clamped or rounded to fit.
//
// Conventions: a field with a QDoubleValidator or QIntValidator is read in the locale of its
// validator, which decides what the user can type there (a decimal comma where the locale has
// one); any other field in the C locale with group separators refused, so that a comma typed as
// a decimal separator ("1,5", "1,500") is never taken for thousands. Whole numbers are decimal
// digits with an optional sign.
//
// Threads: the interface thread (the validator is read). Fails: false, `why` set and `value`
// untouched; nothing throws.

#include <QLocale>
#include <QString>

#include <limits>

class QLineEdit;

namespace orb {

// The values a number field takes: from `least` to `most`, each included unless excluded.
struct NumberRange {
    double least = -std::numeric_limits<double>::max();
    double most = std::numeric_limits<double>::max();
    bool leastExcluded = false;  // "above least" rather than "at least"
    bool mostExcluded = false;

    // Whether `value` is a finite number inside the range.
    bool holds(double value) const;
};

// Any finite double.
inline constexpr NumberRange kAnyFiniteNumber{};
// Any finite float: a value the parameter of a task stores in single precision.
inline constexpr NumberRange kAnyFiniteFloat{-std::numeric_limits<float>::max(),
                                             std::numeric_limits<float>::max()};
// Numbers above 0 (sizes, scales, accuracies).
inline constexpr NumberRange kAboveZero{0, std::numeric_limits<double>::max(), true};
// Numbers of 0 and above.
inline constexpr NumberRange kZeroOrAbove{0, std::numeric_limits<double>::max()};

// The locale the edit's text is read in (see Conventions).
QLocale typingLocale(const QLineEdit* edit);

// The number `text` holds, read in `locale`, when it is one within `range`. `field` names the
// field in the refusal, as its label does without the colon ("No-data value").
[[nodiscard]] bool readTypedNumber(const QString& text, const QLocale& locale, const QString& field,
                                   const NumberRange& range, double& value, QString& why);

// The number typed into `edit`, read in typingLocale(edit).
[[nodiscard]] bool readTypedNumber(const QLineEdit* edit, const QString& field,
                                   const NumberRange& range, double& value, QString& why);

// The whole number typed into `edit`, from `least` to `most`.
[[nodiscard]] bool readTypedWhole(const QLineEdit* edit, const QString& field, long long least,
                                  long long most, long long& value, QString& why);

}  // namespace orb
