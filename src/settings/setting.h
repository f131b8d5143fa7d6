#pragma once

// One declaration per setting: a key of the application's settings store (QSettings made with
// the program's organisation and application names) is a small typed constant that holds the
// key, its default and the form its value is kept in. Each is declared once, in the library that
// owns it (the lowest library whose code reads it), and every read and write goes through it, so
// a default or a stored form never differs between two files:
//
//   inline constexpr IntSetting kSmoothPasses{"main/smooth_passes", 3};
//   task.passes = setting::kSmoothPasses.value(settings, task.passes);  // the field as fallback
//   setting::kSmoothPasses.setValue(settings, task.passes);
//
// Reading. An absent key gives the fallback: the declared default, or the value the caller
// passes (a loader passes the field's current value, so an absent key changes nothing). A stored
// value that the setting's form cannot read gives the fallback too: a text that is no number
// under a number key, a number outside the value type's range, a real that is not finite. An
// integer key takes a stored real truncated toward zero ("10.7" is 10); a real key takes any
// number. So a hand-edited store never turns into a wrapped or zero parameter.
//
// Forms (how a value is written; the read follows from it):
//   Number  integers and reals written as numbers;
//   Text    reals written as text in the shortest of fixed and exponent notation with 6
//           significant digits (QString::number(v, 'g', 6)), read as numbers;
//   Flag    a truth value written as the integer 0 or 1 and read as Qt reads truth values
//           (0, 1, "0", "1", "true", "false"), so a value an older version wrote as a real truth
//           value ("true" in an INI file) still reads as on;
//   Switch  written as 0 or 1 and on exactly when the stored value is a non-zero integer (a
//           text such as "true" reads as off);
//   Truth   a truth value written as a real truth value ("true"/"false" in an INI file).
// Texts (TextSetting) are written and read as they are.
//
// A family (SettingFamily, TextSettingFamily) is one setting kept once per member of a group
// whose members are named at run time: its key holds "%1" where the member's word goes
// ("main/%1/save_normals" of "ply" is "main/ply/save_normals"). A family has no default of its
// own: its readers pass the fallback, which depends on what is exported.
//
// Keys are absolute: pass a store with no group open (QSettings::beginGroup). scripts/setting-keys
// (the test SettingKeys.DeclaredOnceAndUsedThroughTheirDeclaration) fails when a "main/" key is
// written anywhere but in one such declaration.
//
// Threads: the declarations are constants; value and setValue use the caller's QSettings (one
// object per thread) or make one of the application's store, which needs the application object.
// Fails: never; the store's write status is not looked at.

#include <cstdint>

class QSettings;
class QString;

namespace orb {

enum class SettingForm { Number, Text, Flag, Switch, Truth };

template <class T, SettingForm F = SettingForm::Number>
class Setting {
  public:
    using Value = T;

    constexpr Setting(const char* key, T defaultValue) : key_(key), default_(defaultValue) {}

    constexpr const char* key() const { return key_; }
    constexpr T defaultValue() const { return default_; }

    // The stored value of the application's store, or the default.
    T value() const;
    T value(const QSettings& settings) const;
    // The stored value, or `fallback` where the default would be taken.
    T value(const QSettings& settings, T fallback) const;
    void setValue(T value) const;
    void setValue(QSettings& settings, T value) const;
    // Whether the store holds the key (whatever its value).
    bool isStored(const QSettings& settings) const;
    void remove(QSettings& settings) const;

  private:
    const char* key_;
    T default_;
};

using IntSetting = Setting<int>;
using UIntSetting = Setting<std::uint32_t>;
using CountSetting = Setting<std::uint64_t>;
using RealSetting = Setting<double>;
using FloatSetting = Setting<float>;
using RealTextSetting = Setting<double, SettingForm::Text>;
using FloatTextSetting = Setting<float, SettingForm::Text>;
using FlagSetting = Setting<bool, SettingForm::Flag>;
using SwitchSetting = Setting<bool, SettingForm::Switch>;
using TruthSetting = Setting<bool, SettingForm::Truth>;

// A text; the default is UTF-8.
class TextSetting {
  public:
    constexpr explicit TextSetting(const char* key, const char* defaultValue = "")
        : key_(key), default_(defaultValue) {}

    constexpr const char* key() const { return key_; }
    QString defaultValue() const;

    QString value() const;
    QString value(const QSettings& settings) const;
    QString value(const QSettings& settings, const QString& fallback) const;
    void setValue(const QString& value) const;
    void setValue(QSettings& settings, const QString& value) const;
    bool isStored(const QSettings& settings) const;
    void remove(QSettings& settings) const;

  private:
    const char* key_;
    const char* default_;
};

template <class T, SettingForm F = SettingForm::Number>
class SettingFamily {
  public:
    using Value = T;

    constexpr explicit SettingFamily(const char* pattern) : pattern_(pattern) {}

    constexpr const char* pattern() const { return pattern_; }
    // The key of one member ("%1" replaced by `member`).
    QString key(const QString& member) const;
    T value(const QSettings& settings, const QString& member, T fallback) const;
    void setValue(QSettings& settings, const QString& member, T value) const;
    bool isStored(const QSettings& settings, const QString& member) const;

  private:
    const char* pattern_;
};

using FlagSettingFamily = SettingFamily<bool, SettingForm::Flag>;

class TextSettingFamily {
  public:
    constexpr explicit TextSettingFamily(const char* pattern) : pattern_(pattern) {}

    constexpr const char* pattern() const { return pattern_; }
    QString key(const QString& member) const;
    QString value(const QSettings& settings, const QString& member, const QString& fallback) const;
    void setValue(QSettings& settings, const QString& member, const QString& value) const;
    bool isStored(const QSettings& settings, const QString& member) const;

  private:
    const char* pattern_;
};

}  // namespace orb
