/*
 * Reads and writes typed settings through QSettings. A read goes from value() to readStored(),
 * which picks the conversion from the value type and form at compile time and falls back when the
 * key is absent or, for numbers, unusable; a write goes through storedForm(). Numbers may arrive
 * as text, so both number helpers parse text as well as native values. The template bodies live
 * here, so only the instantiations listed in this file can be linked.
 */
#include "settings/setting.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace orb {

namespace {

bool isTextVariant(const QVariant& v) {
    const int type = v.typeId();
    return type == QMetaType::QString || type == QMetaType::QByteArray;
}

bool isRealVariant(const QVariant& v) {
    const int type = v.typeId();
    return type == QMetaType::Double || type == QMetaType::Float;
}

// A finite real of a stored value, if it holds a number.
std::optional<double> storedReal(const QVariant& v) {
    bool ok = false;
    // Text is trimmed before it is parsed. A text such as "inf" may parse, but isfinite turns it
    // away, so callers never see infinity or NaN.
    const double value = isTextVariant(v) ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// An integer of type T of a stored value: exact integers first (all 64 bits of a count), then a
// real truncated toward zero; nothing when it holds no number or one outside T's range.
template <class T>
std::optional<T> storedInteger(const QVariant& v) {
    // Reals skip the integer conversions because QVariant rounds them: 10.7 would become 11
    // instead of 10.
    if (!isRealVariant(v)) {
        bool ok = false;
        if constexpr (std::is_unsigned_v<T>) {
            const qulonglong n =
                isTextVariant(v) ? v.toString().trimmed().toULongLong(&ok) : v.toULongLong(&ok);
            if (ok) {
                // A number that parses but does not fit ends the search: 4294967296 under a 32-bit
                // unsigned key gives nothing, not a wrapped 0.
                if (n > std::numeric_limits<T>::max()) {
                    return std::nullopt;
                }
                return static_cast<T>(n);
            }
        } else {
            const qlonglong n =
                isTextVariant(v) ? v.toString().trimmed().toLongLong(&ok) : v.toLongLong(&ok);
            if (ok) {
                if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) {
                    return std::nullopt;
                }
                return static_cast<T>(n);
            }
        }
    }
    // Reached by reals and by text that is no plain integer, such as "10.7" or "1e3". The text
    // "-1" for an unsigned type also lands here, and the range test refuses it.
    const std::optional<double> real = storedReal(v);
    if (!real) {
        return std::nullopt;
    }
    const double whole = std::trunc(*real);
    // Both limits are exact in a double (a power of two, or its negative), so the range test is.
    constexpr double kAbove = 2.0 * (static_cast<double>(std::numeric_limits<T>::max() / 2) + 1);
    // For int, kAbove is 2 * (1073741823 + 1) = 2147483648, so 2147483647.9 passes as 2147483647
    // and 2147483648 is refused. The test is >= on max + 1 because a 64-bit maximum has no exact
    // double; it must come before the cast, which is undefined out of range.
    if (whole < static_cast<double>(std::numeric_limits<T>::min()) || whole >= kAbove) {
        return std::nullopt;
    }
    return static_cast<T>(whole);
}

template <class T, SettingForm F>
T readStored(const QSettings& settings, const QString& key, T fallback) {
    const QVariant v = settings.value(key);
    if (!v.isValid()) {
        return fallback;
    }
    if constexpr (std::is_same_v<T, bool>) {
        if constexpr (F == SettingForm::Switch) {
            // Any stored value decides here, so the fallback serves an absent key only: "2" is on,
            // while "0.4" truncates to 0 and is off, as is text that is no number.
            const std::optional<qlonglong> n = storedInteger<qlonglong>(v);
            return n.has_value() && *n != 0;
        } else {
            // toBool reports no failure, so here too the fallback serves only an absent key.
            return v.toBool();
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        const std::optional<double> real = storedReal(v);
        if (!real) {
            return fallback;
        }
        // Out of a float's range the cast would be undefined, not infinite.
        if (std::fabs(*real) > static_cast<double>(std::numeric_limits<T>::max())) {
            // 1e39 under a float key ends here; for double the test cannot hold, since storedReal
            // gave a finite value.
            return fallback;
        }
        return static_cast<T>(*real);
    } else {
        return storedInteger<T>(v).value_or(fallback);
    }
}

template <class T, SettingForm F>
QVariant storedForm(T value) {
    if constexpr (std::is_same_v<T, bool>) {
        if constexpr (F == SettingForm::Truth) {
            return QVariant(value);
        } else {
            return QVariant(value ? 1 : 0);
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        if constexpr (F == SettingForm::Text) {
            // Six digits lose precision: 1234567 is written as "1.23457e+06" and reads back as
            // 1234570.
            return QVariant(QString::number(static_cast<double>(value), 'g', 6));
        } else {
            return QVariant(static_cast<double>(value));
        }
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        // The casts name types QVariant has constructors for; the fixed-width aliases may be other
        // types, such as unsigned long, on some platforms.
        return QVariant(static_cast<qulonglong>(value));
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return QVariant(static_cast<uint>(value));
    } else {
        return QVariant(static_cast<int>(value));
    }
}

QString memberKey(const char* pattern, const QString& member) {
    return QString::fromLatin1(pattern).arg(member);
}

}  // namespace

// --- Setting ---

template <class T, SettingForm F>
T Setting<T, F>::value() const {
    return value(QSettings());
}

template <class T, SettingForm F>
T Setting<T, F>::value(const QSettings& settings) const {
    return value(settings, default_);
}

template <class T, SettingForm F>
T Setting<T, F>::value(const QSettings& settings, T fallback) const {
    return readStored<T, F>(settings, QString::fromLatin1(key_), fallback);
}

template <class T, SettingForm F>
void Setting<T, F>::setValue(T value) const {
    QSettings settings;
    setValue(settings, value);
}

template <class T, SettingForm F>
void Setting<T, F>::setValue(QSettings& settings, T value) const {
    settings.setValue(QString::fromLatin1(key_), storedForm<T, F>(value));
}

template <class T, SettingForm F>
bool Setting<T, F>::isStored(const QSettings& settings) const {
    // Can be true while value() still returns the fallback, when a number key holds something
    // unreadable.
    return settings.contains(QString::fromLatin1(key_));
}

template <class T, SettingForm F>
void Setting<T, F>::remove(QSettings& settings) const {
    // QSettings::remove also deletes the keys below this one, so removing "a/b" takes "a/b/c" with
    // it.
    settings.remove(QString::fromLatin1(key_));
}

// Each pair of value type and form in use needs a line here, or its users fail to link.
template class Setting<int, SettingForm::Number>;
template class Setting<std::uint32_t, SettingForm::Number>;
template class Setting<std::uint64_t, SettingForm::Number>;
template class Setting<double, SettingForm::Number>;
template class Setting<float, SettingForm::Number>;
template class Setting<double, SettingForm::Text>;
template class Setting<float, SettingForm::Text>;
template class Setting<bool, SettingForm::Flag>;
template class Setting<bool, SettingForm::Switch>;
template class Setting<bool, SettingForm::Truth>;

// --- TextSetting ---

QString TextSetting::defaultValue() const {
    return QString::fromUtf8(default_);
}

QString TextSetting::value() const {
    return value(QSettings());
}

QString TextSetting::value(const QSettings& settings) const {
    return value(settings, defaultValue());
}

QString TextSetting::value(const QSettings& settings, const QString& fallback) const {
    const QVariant v = settings.value(QString::fromLatin1(key_));
    // A stored empty text is valid and is returned as it is; only an absent key gives the
    // fallback.
    return v.isValid() ? v.toString() : fallback;
}

void TextSetting::setValue(const QString& value) const {
    QSettings settings;
    setValue(settings, value);
}

void TextSetting::setValue(QSettings& settings, const QString& value) const {
    settings.setValue(QString::fromLatin1(key_), value);
}

bool TextSetting::isStored(const QSettings& settings) const {
    return settings.contains(QString::fromLatin1(key_));
}

void TextSetting::remove(QSettings& settings) const {
    settings.remove(QString::fromLatin1(key_));
}

// --- Families ---

template <class T, SettingForm F>
QString SettingFamily<T, F>::key(const QString& member) const {
    return memberKey(pattern_, member);
}

template <class T, SettingForm F>
T SettingFamily<T, F>::value(const QSettings& settings, const QString& member, T fallback) const {
    return readStored<T, F>(settings, key(member), fallback);
}

template <class T, SettingForm F>
void SettingFamily<T, F>::setValue(QSettings& settings, const QString& member, T value) const {
    settings.setValue(key(member), storedForm<T, F>(value));
}

template <class T, SettingForm F>
bool SettingFamily<T, F>::isStored(const QSettings& settings, const QString& member) const {
    return settings.contains(key(member));
}

// A family of another type or form needs its own line here.
template class SettingFamily<bool, SettingForm::Flag>;

QString TextSettingFamily::key(const QString& member) const {
    return memberKey(pattern_, member);
}

QString TextSettingFamily::value(const QSettings& settings, const QString& member,
                                 const QString& fallback) const {
    // As in TextSetting, an empty stored text wins over the fallback.
    const QVariant v = settings.value(key(member));
    return v.isValid() ? v.toString() : fallback;
}

void TextSettingFamily::setValue(QSettings& settings, const QString& member,
                                 const QString& value) const {
    settings.setValue(key(member), value);
}

bool TextSettingFamily::isStored(const QSettings& settings, const QString& member) const {
    return settings.contains(key(member));
}

}  // namespace orb
