// The typed settings: what each form reads from a store as a user's settings file holds it after
// a restart (texts), what it writes there, and the limits of every number type, each with a case
// just inside and one just outside.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QString>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "foundation/testing/test_scratch_directory.h"
#include "settings/setting.h"
#include "settings/testing/scratch_settings.h"

namespace orb {
namespace setting_test {

// A store file holding `value` under "probe/key" exactly as written, read by a fresh QSettings
// (each case its own file: QSettings keeps what it parsed of a file for the whole process).
class StoredText {
  public:
    // Numbers the files store1.ini, store2.ini and so on across the test program, so no two
    // objects share a name. The [probe] section and the key line together form the key "probe/key"
    // that the settings below read. The text goes in unquoted, so a value such as " 12 " reaches
    // the INI reader with its spaces.
    explicit StoredText(const std::string& value) {
        static int count = 0;
        path_ = folder_.write("store" + std::to_string(++count) + ".ini",
                              "[probe]\nkey=" + value + "\n");
    }
    // QSettings can be neither copied nor moved: the returned object is built directly in the
    // caller's place. It reads the file in folder_, so the StoredText has to outlive it, as the
    // named `store` in each loop does.
    QSettings settings() const {
        return QSettings(QString::fromStdString(path_), QSettings::IniFormat);
    }

  private:
    ScratchDirectory folder_;
    std::string path_;
};

// What a write leaves in the file: the text after "key=".
template <class Write>
std::string writtenText(const Write& write) {
    // A function template has one count per instantiation, and each lambda is a type of its own,
    // so calls with different lambdas all write written1.ini. The folder made for each call is
    // what keeps those files apart.
    static int count = 0;
    const ScratchDirectory folder;
    const std::string path = folder / ("written" + std::to_string(++count) + ".ini");
    {
        // The inner scope ends the QSettings before the file is read, and sync() puts the pending
        // change on disk at that point.
        QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
        write(settings);
        settings.sync();
    }
    const std::string text = slurp(path);
    const std::size_t at = text.find("key=");
    if (at == std::string::npos) {
        return "<none>";
    }
    // For "[probe]\nkey=-3\n" the key starts at 8 and the line ends at 14, so 14 - 8 - 4 = 2
    // characters are taken: "-3". On a last line without a newline, end is npos and substr stops
    // at the end of the text.
    const std::size_t end = text.find('\n', at);
    return text.substr(at + 4, end - at - 4);
}

// The numeric defaults are 7 or 7.5 and not 0, so a fallback to the default can't be mistaken for
// a failed conversion that yields zero. The settings can share one key because each test reads a
// store of its own.
constexpr IntSetting kInt{"probe/key", 7};
constexpr UIntSetting kUInt{"probe/key", 7};
constexpr CountSetting kCount{"probe/key", 7};
constexpr RealSetting kReal{"probe/key", 7.5};
constexpr FloatSetting kFloat{"probe/key", 7.5f};
constexpr FlagSetting kFlag{"probe/key", false};
constexpr SwitchSetting kSwitch{"probe/key", false};
constexpr TruthSetting kTruth{"probe/key", false};
// The literal is split because a hex escape takes every hex digit that follows: written in one
// piece, \xa9 would also swallow the "fa" of "faut". The two bytes are the UTF-8 form of one
// accented letter.
constexpr TextSetting kText{"probe/key",
                            "d\xc3\xa9"
                            "faut"};

TEST(Setting, IntegersReadWholeNumbersInRangeAndFallBackOnTheRest) {
    struct Case {
        const char* stored;
        long long value;  // -1000 for the default
    };
    // Fractions are cut towards zero (10.7 gives 10, -10.7 gives -10) and exponents are
    // understood. 2147483647 is the largest 32-bit int, so 2147483648 falls back and is not
    // wrapped or clamped.
    const Case kCases[] = {
        {"12", 12},
        {" 12 ", 12},
        {"-3", -3},
        {"10.7", 10},
        {"-10.7", -10},
        {"1e3", 1000},
        {"2147483647", 2147483647},
        {"2147483648", -1000},
        {"-2147483648", -2147483648LL},
        {"-2147483649", -1000},
        {"abc", -1000},
        {"", -1000},
        {"nan", -1000},
        {"inf", -1000},
        {"true", -1000},
    };
    for (const Case& c : kCases) {
        const StoredText store(c.stored);
        EXPECT_EQ(kInt.value(store.settings()), c.value == -1000 ? 7 : c.value) << c.stored;
        // The second read passes 99, which differs from the built-in 7, to show that unusable text
        // yields the caller's fallback when there is one.
        EXPECT_EQ(kInt.value(store.settings(), 99), c.value == -1000 ? 99 : c.value) << c.stored;
    }
}

TEST(Setting, UnsignedAndCountKeepTheirWholeRange) {
    struct Case {
        const char* stored;
        bool inUInt;
        std::uint32_t asUInt;
        bool inCount;
        std::uint64_t asCount;
    };
    // Separate flags mark the fallback rows, since 0 is itself a valid reading; where a flag is
    // false, the number beside it is ignored and 7 is expected. 18446744073709551615 has more
    // digits than a double can hold, so reading it back exactly rules out a detour through
    // floating point.
    const Case kCases[] = {
        {"4294967295", true, 4294967295u, true, 4294967295ull},
        {"4294967296", false, 0, true, 4294967296ull},
        {"18446744073709551615", false, 0, true, 18446744073709551615ull},
        {"18446744073709551616", false, 0, false, 0},
        {"0", true, 0, true, 0},
        {"-1", false, 0, false, 0},
        {"many", false, 0, false, 0},
    };
    for (const Case& c : kCases) {
        const StoredText store(c.stored);
        EXPECT_EQ(kUInt.value(store.settings()), c.inUInt ? c.asUInt : 7u) << c.stored;
        EXPECT_EQ(kCount.value(store.settings()), c.inCount ? c.asCount : 7u) << c.stored;
    }
}

TEST(Setting, RealsReadFiniteNumbersOfTheirType) {
    struct Case {
        const char* stored;
        double asDouble;  // NaN: the default
        float asFloat;
    };
    // NaN can mark the default because no setting may return it: the stored text "nan" has to fall
    // back as well. It equals nothing, not even itself, hence the isnan checks below in place of a
    // comparison.
    const double kNone = std::numeric_limits<double>::quiet_NaN();
    const Case kCases[] = {
        {"0.5", 0.5, 0.5f},
        {"-32767", -32767, -32767.0f},
        {"3.4e38", 3.4e38, 3.4e38f},
        {"3.5e38", 3.5e38, static_cast<float>(kNone)},  // beyond a float, within a double
        {"1e308", 1e308, static_cast<float>(kNone)},
        {"1e309", kNone, static_cast<float>(kNone)},
        {"not a number", kNone, static_cast<float>(kNone)},
        {"nan", kNone, static_cast<float>(kNone)},
    };
    for (const Case& c : kCases) {
        const StoredText store(c.stored);
        const double d = kReal.value(store.settings());
        const float f = kFloat.value(store.settings());
        // The comparison is exact: the reading must be the same double or float that the compiler
        // makes of the literal, not merely one close to it.
        EXPECT_EQ(d, std::isnan(c.asDouble) ? 7.5 : c.asDouble) << c.stored;
        EXPECT_EQ(f, std::isnan(c.asFloat) ? 7.5f : c.asFloat) << c.stored;
    }
}

TEST(Setting, TruthValuesFollowTheirForm) {
    struct Case {
        const char* stored;
        bool flag;      // Qt's truth value, as Flag and Truth read it
        bool switchOn;  // a non-zero integer
    };
    // Qt takes a string as false when it is empty, "0" or "false", and as true otherwise, so "0.4"
    // sets the flag. The switch goes by the whole number: 0.4 is cut to 0 and is off, 1.5 is cut
    // to 1 and is on, and "true" is no number at all.
    const Case kCases[] = {
        {"1", true, true},       {"0", false, false}, {"2", true, true},    {"true", true, false},
        {"false", false, false}, {"1.5", true, true}, {"0.4", true, false},
    };
    for (const Case& c : kCases) {
        const StoredText store(c.stored);
        EXPECT_EQ(kFlag.value(store.settings()), c.flag) << c.stored;
        EXPECT_EQ(kTruth.value(store.settings()), c.flag) << c.stored;
        EXPECT_EQ(kSwitch.value(store.settings()), c.switchOn) << c.stored;
    }
}

TEST(Setting, AnAbsentKeyGivesTheDefaultOrTheCallersFallback) {
    const ScratchDirectory folder;
    // The file is never written; QSettings treats a missing file as an empty store.
    const QSettings empty(QString::fromStdString(folder / "empty.ini"), QSettings::IniFormat);
    EXPECT_EQ(kInt.value(empty), 7);
    EXPECT_EQ(kInt.value(empty, -4), -4);
    EXPECT_EQ(kSwitch.value(empty, true), true);
    EXPECT_EQ(kText.value(empty), QString::fromUtf8("d\xc3\xa9"
                                                    "faut"));
    EXPECT_EQ(kText.value(empty, QStringLiteral("x")), QStringLiteral("x"));
    // Checked after the reads above: asking for a value with a fallback must not store that
    // fallback.
    EXPECT_FALSE(kInt.isStored(empty));
}

TEST(Setting, EachFormWritesItsStoredText) {
    struct Case {
        std::string written;
        const char* expected;
    };
    // Each lambda runs while the table is being built, on a file of its own, so the loop below
    // just compares texts. 4294967295 and 5000000000 would come out negative or cut if they passed
    // through a 32-bit int on the way.
    const Case kCases[] = {
        {writtenText([](QSettings& s) { kInt.setValue(s, -3); }), "-3"},
        {writtenText([](QSettings& s) { kUInt.setValue(s, 4294967295u); }), "4294967295"},
        {writtenText([](QSettings& s) { kCount.setValue(s, 5000000000ull); }), "5000000000"},
        {writtenText([](QSettings& s) { kReal.setValue(s, 0.5); }), "0.5"},
        {writtenText([](QSettings& s) { RealTextSetting("probe/key", 0).setValue(s, 0.1); }),
         "0.1"},
        {writtenText([](QSettings& s) { FloatTextSetting("probe/key", 0).setValue(s, -32767); }),
         "-32767"},
        {writtenText([](QSettings& s) { kFlag.setValue(s, true); }), "1"},
        {writtenText([](QSettings& s) { kSwitch.setValue(s, false); }), "0"},
        {writtenText([](QSettings& s) { kTruth.setValue(s, true); }), "true"},
        {writtenText([](QSettings& s) { kText.setValue(s, QStringLiteral("a b")); }), "a b"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(c.written, c.expected);
    }
}

TEST(Setting, WhatIsWrittenReadsBackAfterARestart) {
    const ScratchDirectory folder;
    const QString path = QString::fromStdString(folder / "store.ini");
    {
        // The scope closes this QSettings, which writes its changes to the file, before the file
        // is copied.
        QSettings s(path, QSettings::IniFormat);
        kCount.setValue(s, 18446744073709551615ull);
        RealTextSetting("probe/real", 0).setValue(s, 1.0 / 3.0);
        FlagSetting("probe/flag", false).setValue(s, true);
    }
    // A copy under another name: a store that this process has not parsed yet, as after a restart.
    const std::string copy = folder.write("copy.ini", slurp(path.toStdString()));
    const QSettings s(QString::fromStdString(copy), QSettings::IniFormat);
    EXPECT_EQ(kCount.value(s), 18446744073709551615ull);
    // A third is stored as text with six significant digits, so what returns is 0.333333 and not
    // the double that was written.
    EXPECT_EQ(RealTextSetting("probe/real", 0).value(s), 0.333333);
    EXPECT_TRUE(FlagSetting("probe/flag", false).value(s));
    // An INI file keeps plain values without their type, so a number read from it arrives as a
    // string. This confirms that the readings above started from text and not from a value
    // remembered in memory.
    EXPECT_TRUE(s.value("probe/real").typeId() == QMetaType::QString);
}

TEST(SettingFamily, EachMemberHasItsOwnKey) {
    constexpr FlagSettingFamily kNormals{"probe/%1/save_normals"};
    constexpr TextSettingFamily kComment{"probe/%1/comment"};
    const ScratchDirectory folder;
    QSettings s(QString::fromStdString(folder / "family.ini"), QSettings::IniFormat);
    EXPECT_EQ(kNormals.key(QStringLiteral("ply")), QStringLiteral("probe/ply/save_normals"));
    EXPECT_TRUE(kNormals.value(s, QStringLiteral("ply"), true));  // absent: the fallback
    // The stored false is the opposite of the fallback true, so the next read can succeed only by
    // finding the stored value, and "obj" still giving true shows that the write stayed with
    // "ply".
    kNormals.setValue(s, QStringLiteral("ply"), false);
    EXPECT_FALSE(kNormals.value(s, QStringLiteral("ply"), true));
    EXPECT_TRUE(kNormals.value(s, QStringLiteral("obj"), true));
    EXPECT_EQ(s.value("probe/ply/save_normals").toInt(), 0);
    EXPECT_FALSE(kNormals.isStored(s, QStringLiteral("obj")));
    kComment.setValue(s, QStringLiteral("fbx"), QStringLiteral("made here"));
    EXPECT_EQ(kComment.value(s, QStringLiteral("fbx"), QString()), QStringLiteral("made here"));
    EXPECT_EQ(kComment.value(s, QStringLiteral("pdf"), QStringLiteral("none")),
              QStringLiteral("none"));
}

TEST(Setting, TheApplicationsStoreIsUsedWithoutOne) {
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives. The
    // application made below outlives this test, so these have to be static.
    static int argc = 1;
    static char name[] = "settings_test";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        // Never destroyed: other tests of the program may make QSettings later.
        new QCoreApplication(argc, argv);
    }
    // The format and both names must be set before useScratchSettings(), which clears the store
    // that a plain QSettings() opens; that object takes its format and names when it is built.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QCoreApplication::setOrganizationName(QStringLiteral("Probe"));
    QCoreApplication::setApplicationName(QStringLiteral("SettingTest"));
    testing::useScratchSettings();
    EXPECT_EQ(kInt.value(), 7);
    kInt.setValue(41);
    EXPECT_EQ(kInt.value(), 41);
    // Reads the key through a plain QSettings() to show that setValue without a store wrote to the
    // application's default one.
    EXPECT_EQ(QSettings().value("probe/key").toInt(), 41);
    QSettings s;
    kInt.remove(s);
    EXPECT_FALSE(kInt.isStored(s));
}

}  // namespace setting_test
}  // namespace orb
