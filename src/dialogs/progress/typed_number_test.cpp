#include "dialogs/progress/typed_number.h"

#include "dialogs/progress/testing/default_locale.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/progress/testing/progress_test_support.h"

#include <QDoubleValidator>
#include <QIntValidator>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>
#include <string>

// Numbers read from fields as a person types them: each kind of field (any number, a float, one
// above 0, a whole number in a range), with and without a validator, in the C locale the
// programs set and in one with a decimal comma.

namespace orb {
namespace typed_number_test {

// A shown edit, typed into key by key; the validator, when given, is the edit's.
struct Field {
    explicit Field(QValidator* validator = nullptr) {
        if (validator != nullptr) {
            validator->setParent(&edit);
            edit.setValidator(validator);
        }
        edit.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&edit));
    }
    void type(const char* text) {
        edit.setText("7");  // what the dialog showed: a refusal must leave `value` alone
        testing::typeInto(&edit, QString::fromUtf8(text));
    }
    testing::ApplicationFirst application;
    QLineEdit edit;
};

struct Case {
    const char* typed;
    std::string refusal;  // empty: taken as `value`
    double value;
};

void expectRead(Field& f, const char* field, const NumberRange& range, const Case& c) {
    SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
    f.type(c.typed);
    double value = -1;
    QString why;
    const bool read = readTypedNumber(&f.edit, QString::fromUtf8(field), range, value, why);
    EXPECT_EQ(read, c.refusal.empty());
    if (read) {
        EXPECT_EQ(value, c.value);
        EXPECT_TRUE(why.isEmpty());
    } else {
        EXPECT_EQ(value, -1);  // untouched
        EXPECT_EQ(why.toStdString(), c.refusal);
    }
}

TEST(TypedNumber, AnyNumberFieldReadsTheWholeTextOrNamesWhatWasTyped) {
    testing::DefaultLocale locale{QLocale::c()};
    Field f;
    const Case kCases[] = {
        {"-9999", "", -9999},
        {" 2.5 ", "", 2.5},  // white space around it aside
        {"1e300", "", 1e300},
        {"-0.125", "", -0.125},
        {"n/a", "Height: \"n/a\" is not a number.", 0},
        {"nan", "Height: \"nan\" is not a number.", 0},
        {"inf", "Height: \"inf\" is not a number.", 0},
        {"-inf", "Height: \"-inf\" is not a number.", 0},
        {"1e999", "Height: \"1e999\" is not a number.", 0},
        {"12abc", "Height: \"12abc\" is not a number.", 0},
        {"", "Height: \"\" is not a number.", 0},
        {"1,5", "Height: \"1,5\" is not a number.", 0},      // a decimal comma in the C locale
        {"1,000", "Height: \"1,000\" is not a number.", 0},  // nor thousands: it may be 1.000
        {"0x10", "Height: \"0x10\" is not a number.", 0},
    };
    for (const Case& c : kCases) {
        expectRead(f, "Height", kAnyFiniteNumber, c);
    }
}

// A float field takes every finite float and nothing past it: the value would become infinite
// in the task's single precision.
TEST(TypedNumber, FloatFieldStopsAtTheLargestFloatEitherSide) {
    testing::DefaultLocale locale{QLocale::c()};
    Field f;
    const std::string range = " is not a number from -3.40282e+38 to 3.40282e+38.";
    const Case kCases[] = {
        {"3.4028234e38", "", 3.4028234e38},  // just inside
        {"-3.4028234e38", "", -3.4028234e38},
        {"3.4028236e38", "No-data value: \"3.4028236e38\"" + range, 0},  // just outside
        {"-1e39", "No-data value: \"-1e39\"" + range, 0},
        {"-32767", "", -32767},
    };
    for (const Case& c : kCases) {
        expectRead(f, "No-data value", kAnyFiniteFloat, c);
    }
}

TEST(TypedNumber, RangesSayTheirBoundsAndHoldThemAsDeclared) {
    testing::DefaultLocale locale{QLocale::c()};
    Field f;
    for (const Case& c :
         {Case{"0", "Sigma: \"0\" is not a number above 0.", 0}, Case{"1e-300", "", 1e-300},
          Case{"-1", "Sigma: \"-1\" is not a number above 0.", 0}}) {
        expectRead(f, "Sigma", kAboveZero, c);
    }
    for (const Case& c :
         {Case{"0", "", 0},
          Case{"-1e-300", "Epsilon: \"-1e-300\" is not a number of at least 0.", 0}}) {
        expectRead(f, "Epsilon", kZeroOrAbove, c);
    }
    const NumberRange latitude{-90, 90};
    for (const Case& c :
         {Case{"90", "", 90}, Case{"-90", "", -90},
          Case{"90.000001", "Latitude: \"90.000001\" is not a number from -90 to 90.", 0}}) {
        expectRead(f, "Latitude", latitude, c);
    }
    const NumberRange below{0, 1, false, true};
    for (const Case& c :
         {Case{"0.999", "", 0.999},
          Case{"1", "Share: \"1\" is not a number of at least 0 and below 1.", 0}}) {
        expectRead(f, "Share", below, c);
    }
}

// Where the field's validator has a decimal comma, the number is read with it, as the user was
// let type it; without a validator the field stays in the C locale whatever the default.
TEST(TypedNumber, AValidatedFieldIsReadInItsValidatorsLocale) {
    testing::DefaultLocale locale{QLocale(QLocale::German, QLocale::Germany)};
    Field validated(new QDoubleValidator);
    const Case kCases[] = {
        {"1,5", "", 1.5},
        {"-2,25e3", "", -2250},
        {"", "f: \"\" is not a number.", 0},
    };
    for (const Case& c : kCases) {
        expectRead(validated, "f", kAnyFiniteNumber, c);
    }
    Field plain;
    expectRead(plain, "f", kAnyFiniteNumber, {"2.5", "", 2.5});
    expectRead(plain, "f", kAnyFiniteNumber, {"2,5", "f: \"2,5\" is not a number.", 0});
}

TEST(TypedNumber, WholeFieldTakesDigitsInItsRangeOnly) {
    testing::DefaultLocale locale{QLocale::c()};
    Field f;
    const std::string range = " is not a whole number from 1 to 1048576.";
    struct Whole {
        const char* typed;
        bool read;
        long long value;
    };
    for (const Whole& w :
         {Whole{"1", true, 1}, Whole{"1048576", true, 1048576}, Whole{" 256 ", true, 256},
          Whole{"0", false, 0}, Whole{"1048577", false, 0}, Whole{"12abc", false, 0},
          Whole{"2.0", false, 0}, Whole{"1e3", false, 0}, Whole{"", false, 0},
          Whole{"99999999999999999999", false, 0}}) {
        SCOPED_TRACE(w.typed);
        f.type(w.typed);
        long long value = -1;
        QString why;
        EXPECT_EQ(readTypedWhole(&f.edit, "Block width", 1, 1 << 20, value, why), w.read);
        EXPECT_EQ(value, w.read ? w.value : -1);
        EXPECT_EQ(why.toStdString(),
                  w.read ? std::string() : "Block width: \"" + std::string(w.typed) + "\"" + range);
    }
}

}  // namespace typed_number_test
}  // namespace orb
