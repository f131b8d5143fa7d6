/*
 * Turns the text of an input field into a number within a range, or into a sentence saying why it
 * was refused. The locale comes from the field's validator, so text is read by the rules it was
 * typed under. On success only `value` is written, on refusal only `why`.
 */
#include "dialogs/progress/typed_number.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QValidator>

#include <cmath>

namespace orb {

namespace {

constexpr const char* kContext = "TypedNumber";

QString typedText(const char* source) {
    return QCoreApplication::translate(kContext, source);
}

// Six significant digits: 0.5 shows as 0.5, but 1000000 as 1e+06.
QString boundText(double bound) {
    return QString::number(bound, 'g', 6);
}

// " from 1 to 10", " above 0"...: the range as the refusal states it, empty for any number.
QString rangePhrase(double least, double most, bool leastExcluded, bool mostExcluded) {
    // The lowest and highest finite double stand for no bound and are left out of the phrase. With
    // least 0 excluded and most 10 allowed it reads " above 0 and of at most 10".
    const bool lower = least > -std::numeric_limits<double>::max();
    const bool upper = most < std::numeric_limits<double>::max();
    const QString from = leastExcluded ? typedText(" above %1") : typedText(" of at least %1");
    const QString to = mostExcluded ? typedText(" below %1") : typedText(" of at most %1");
    if (lower && upper) {
        if (!leastExcluded && !mostExcluded) {
            return typedText(" from %1 to %2").arg(boundText(least), boundText(most));
        }
        return from.arg(boundText(least)) + typedText(" and") + to.arg(boundText(most));
    }
    if (lower) {
        return from.arg(boundText(least));
    }
    return upper ? to.arg(boundText(most)) : QString();
}

// All four arguments go into one arg() call, so a "%3" typed by the user is shown as it is and not
// taken for a placeholder.
QString refusal(const QString& field, const QString& text, const QString& kind,
                const QString& range) {
    // The text as typed, quoted: an empty field shows as "".
    return typedText("%1: \"%2\" is not %3%4.").arg(field, text.trimmed(), kind, range);
}

// The C locale without group separators: a comma there is never a decimal one read as thousands.
QLocale strictC() {
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    return c;
}

}  // namespace

bool NumberRange::holds(double value) const {
    // Rejects infinities even where the range has no bound.
    if (!std::isfinite(value)) {
        return false;
    }
    const bool aboveLeast = leastExcluded ? value > least : value >= least;
    const bool belowMost = mostExcluded ? value < most : value <= most;
    return aboveLeast && belowMost;
}

// Without a number validator "1.5" is read and "1,5" refused. A null `edit` is allowed here, but
// not in the readers below.
QLocale typingLocale(const QLineEdit* edit) {
    const QValidator* validator = edit != nullptr ? edit->validator() : nullptr;
    if (qobject_cast<const QDoubleValidator*>(validator) != nullptr ||
        qobject_cast<const QIntValidator*>(validator) != nullptr) {
        return validator->locale();
    }
    return strictC();
}

bool readTypedNumber(const QString& text, const QLocale& locale, const QString& field,
                     const NumberRange& range, double& value, QString& why) {
    bool ok = false;
    const double v = locale.toDouble(text.trimmed(), &ok);
    if (!ok || !range.holds(v)) {  // "nan" and "inf" parse, and are held by no range
        why =
            refusal(field, text, typedText("a number"),
                    rangePhrase(range.least, range.most, range.leastExcluded, range.mostExcluded));
        return false;
    }
    value = v;
    return true;
}

bool readTypedNumber(const QLineEdit* edit, const QString& field, const NumberRange& range,
                     double& value, QString& why) {
    return readTypedNumber(edit->text(), typingLocale(edit), field, range, value, why);
}

bool readTypedWhole(const QLineEdit* edit, const QString& field, long long least, long long most,
                    long long& value, QString& why) {
    bool ok = false;
    const long long v = typingLocale(edit).toLongLong(edit->text().trimmed(), &ok);
    // Text such as "1.5", or a number too large for long long, fails in toLongLong. For 1 to 10,
    // "12" parses but is refused as not a whole number from 1 to 10.
    if (!ok || v < least || v > most) {
        const bool lower = least > std::numeric_limits<long long>::min();
        const bool upper = most < std::numeric_limits<long long>::max();
        QString range;
        if (lower && upper) {
            range = typedText(" from %1 to %2").arg(least).arg(most);
        } else if (lower) {
            range = typedText(" of at least %1").arg(least);
        } else if (upper) {
            range = typedText(" of at most %1").arg(most);
        }
        why = refusal(field, edit->text(), typedText("a whole number"), range);
        return false;
    }
    value = v;
    return true;
}

}  // namespace orb
