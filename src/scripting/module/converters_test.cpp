/*
 * Checks the conversions between Python objects and C++ values by running small Python expressions
 * through them. Most tests follow one path: Obj evaluates an expression, a converter fills a C++
 * variable and returns a flag, and takePythonError gives the pending exception as text to compare.
 * The tables depend on that call also clearing the exception, since a success row after a failing
 * one expects empty text. The last test evaluates no Python: it searches the module's sources for
 * calls that would collect a list without the guard against str.
 */
#include "scripting/module/converters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "scripting/module/testing/python_session.h"

namespace orb {
namespace converters_test {

using testing::pythonEval;
using testing::takePythonError;

// A Python object made from an expression, released at scope end.
struct Obj {
    // Takes over the reference from pythonEval. A failed expression is recorded as a test failure
    // but doesn't stop the test, so object can be null afterwards.
    explicit Obj(const std::string& expression) : object(pythonEval(expression)) {
        EXPECT_NE(object, nullptr) << expression << ": " << takePythonError();
    }
    // The X form accepts the null left by an expression that failed.
    ~Obj() { Py_XDECREF(object); }
    PyObject* object;
};

// The sign and size in bits pick the converter, so one table covers four of them. Python's True
// counts as 1 because bool is a subclass of int, while 2.5 is refused rather than rounded.
TEST(Converters, IntegersInRangeConvertOthersFailWithTheirClass) {
    struct Case {
        const char* expression;
        int bits;  // 32 signed, 8/16/32 unsigned as -8, -16, -32
        long long expected;
        const char* error;  // "" for success
    };
    // Rows sit on both sides of each limit. 2**32 + 5 and 257 would come out as 5 and 1 if a
    // converter merely kept the low bits, and 2**70 doesn't fit even a 64-bit integer yet must
    // give the same message.
    const Case cases[] = {
        {"5", 32, 5, ""},
        {"-2**31", 32, -2147483648LL, ""},
        {"2**31 - 1", 32, 2147483647LL, ""},
        {"2**31", 32, 0, "OverflowError: value out of range"},
        {"-2**31 - 1", 32, 0, "OverflowError: value out of range"},
        {"2**32 + 5", 32, 0, "OverflowError: value out of range"},
        {"2**70", 32, 0, "OverflowError: value out of range"},
        {"True", 32, 1, ""},
        {"'3'", 32, 0, "ValueError: value is not a number"},
        {"2.5", 32, 0, "ValueError: value is not a number"},
        {"None", 32, 0, "ValueError: value is not a number"},
        {"255", -8, 255, ""},
        {"256", -8, 0, "OverflowError: value out of range"},
        {"257", -8, 0, "OverflowError: value out of range"},
        {"-1", -8, 0, "OverflowError: value out of range"},
        {"65535", -16, 65535, ""},
        {"65536", -16, 0, "OverflowError: value out of range"},
        {"2**32 - 1", -32, 4294967295LL, ""},
        {"2**32", -32, 0, "OverflowError: value out of range"},
        {"-1", -32, 0, "OverflowError: value out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        Obj o(c.expression);
        long long got = -7;
        bool ok = false;
        if (c.bits == 32) {
            // No row expects -7, nor the 7 used for the unsigned types, so a converter that
            // returns true without writing its result fails the comparison.
            int32_t v = -7;
            ok = pyToInt(o.object, v);
            got = v;
        } else if (c.bits == -8) {
            uint8_t v = 7;
            ok = pyToUInt8(o.object, v);
            got = ok ? v : -7;
        } else if (c.bits == -16) {
            uint16_t v = 7;
            ok = pyToUInt16(o.object, v);
            got = ok ? v : -7;
        } else {
            uint32_t v = 7;
            ok = pyToUInt32(o.object, v);
            // The unsigned value widens to long long without a change of sign, so 4294967295
            // compares as itself.
            got = ok ? v : -7;
        }
        // Taken before the checks and on success too, so that no exception is carried into the
        // next row.
        const std::string error = takePythonError();
        // The flag and the exception must agree: true with no error text, false with exactly the
        // text of the row.
        EXPECT_EQ(ok, *c.error == '\0');
        EXPECT_EQ(error, c.error);
        if (ok) {
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST(Converters, FloatingValuesConvertAndRefuseWhatIsNoNumber) {
    double d = 0;
    // The temporary Obj lives until the whole expression is evaluated, so the object is still
    // alive while the converter reads it.
    EXPECT_TRUE(pyToDouble(Obj("3").object, d));
    EXPECT_EQ(d, 3.0);
    EXPECT_TRUE(pyToDouble(Obj("-0.25").object, d));
    EXPECT_EQ(d, -0.25);
    EXPECT_FALSE(pyToDouble(Obj("'1.5'").object, d));
    EXPECT_EQ(takePythonError(), "ValueError: value is not a number");
    // A Python int has no upper limit, but a double ends near 1.8e308; the value must be refused,
    // not turned into infinity.
    EXPECT_FALSE(pyToDouble(Obj("10**400").object, d));
    EXPECT_EQ(takePythonError(), "OverflowError: value out of range");
    float f = 0;
    // Just inside and just outside the float range, on both sides.
    for (const char* inside : {"3.4e38", "-3.4e38"}) {
        // The largest float is about 3.4028e38, so 3.4e38 still fits and 3.5e38 does not, although
        // both are ordinary doubles.
        EXPECT_TRUE(pyToFloat(Obj(inside).object, f)) << inside;
        EXPECT_EQ(takePythonError(), "") << inside;
    }
    for (const char* outside : {"3.5e38", "-3.5e38"}) {
        EXPECT_FALSE(pyToFloat(Obj(outside).object, f)) << outside;
        EXPECT_EQ(takePythonError(), "OverflowError: value out of range") << outside;
    }
    // Infinity is exempt from the range check: it lies beyond the largest float but has a float
    // form of its own.
    EXPECT_TRUE(pyToFloat(Obj("float('inf')").object, f));
    EXPECT_TRUE(std::isinf(f));
}

TEST(Converters, TextIsUtf8AndCutAtAnEmbeddedNul) {
    std::string s;
    // The doubled backslash leaves the escape for Python to decode; the one character comes back
    // as the two UTF-8 bytes C3 A9.
    EXPECT_TRUE(pyToString(Obj("'h\\u00e9'").object, s));
    EXPECT_EQ(s, "h\xc3\xa9");
    // The cut is silent: the call succeeds and the part after the NUL is dropped.
    EXPECT_TRUE(pyToString(Obj("'ab\\x00cd'").object, s));
    EXPECT_EQ(s, "ab");
    EXPECT_FALSE(pyToString(Obj("b'bytes'").object, s));
    EXPECT_EQ(takePythonError(), "ValueError: value is not a string");
    // Three bytes go in and two characters come out, which shows that the bytes are decoded as
    // UTF-8 and not taken one by one.
    PyObject* back = pyFromString("h\xc3\xa9");
    EXPECT_EQ(PyUnicode_GetLength(back), 2);
    Py_DECREF(back);
    // The byte FF occurs in no UTF-8 text, so decoding fails. Just the presence of an error is
    // checked, not its wording.
    EXPECT_EQ(pyFromString("\xff"), nullptr);
    EXPECT_NE(takePythonError(), "");
}

TEST(Converters, ListsStopAtTheFirstBadElementKeepingTheGoodOnes) {
    std::vector<int32_t> ints;
    // A generator has no length and can be read once, so this shows that more than lists and
    // tuples are accepted.
    EXPECT_TRUE(pyToIntVector(Obj("(i for i in range(3))").object, ints));
    EXPECT_EQ(ints, (std::vector<int32_t>{0, 1, 2}));
    // The vector still holds 0, 1, 2 from the call above. The result 1, 2 shows that it is emptied
    // first and that the 4 after the bad element is not appended.
    EXPECT_FALSE(pyToIntVector(Obj("[1, 2, 'x', 4]").object, ints));
    EXPECT_EQ(takePythonError(), "ValueError: value is not a number");
    EXPECT_EQ(ints, (std::vector<int32_t>{1, 2}));
    // Even when there is nothing to iterate over, the old contents are gone afterwards.
    EXPECT_FALSE(pyToIntVector(Obj("5").object, ints));
    EXPECT_EQ(takePythonError(), "TypeError: object is not a sequence");
    EXPECT_TRUE(ints.empty());
    std::vector<std::vector<double>> rows;
    EXPECT_TRUE(pyToDoubleVectorList(Obj("[[1, 2.5], (3,)]").object, rows));
    EXPECT_EQ(rows, (std::vector<std::vector<double>>{{1, 2.5}, {3}}));
    std::vector<std::pair<int32_t, int32_t>> pairs;
    EXPECT_TRUE(pyToIndexPairList(Obj("[(1, 2), (4, 3)]").object, pairs));
    EXPECT_EQ(pairs[1], std::make_pair(4, 3));
    // The outer container may be a list, but each pair has to be a tuple, so [3, 4] is refused
    // despite its two integers.
    EXPECT_FALSE(pyToIndexPairList(Obj("[(1, 2), [3, 4]]").object, pairs));
    EXPECT_EQ(takePythonError(), "TypeError: value is not a tuple with 2 indices");
    std::vector<uint8_t> bytes;
    // Elements obey the range of the single-value converter: 300 exceeds 255 and fails the call
    // instead of wrapping to 44.
    EXPECT_FALSE(pyToUInt8Vector(Obj("[1, 300]").object, bytes));
    EXPECT_EQ(takePythonError(), "OverflowError: value out of range");
    std::vector<std::string> texts;
    EXPECT_TRUE(pyToStringVector(Obj("('a', 'b')").object, texts));
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
}

TEST(Converters, VariantsFromPythonTakeTheTypeTheValuesNeed) {
    struct Case {
        const char* expression;
        Variant::Type type;
        size_t size;
        const char* text;   // toString of the result
        const char* error;  // "" for success
    };
    // One double makes the whole list double, as in (1.5, 2). The size of 'abc' is 4, one more
    // than its characters, and an empty list becomes UInt32 with no elements. 2**40 fits a double
    // exactly but is still refused, because an integer is not moved to another type when it
    // overflows.
    const Case cases[] = {
        {"7", Variant::Int32, 1, "7", ""},
        {"2.5", Variant::Double, 1, "2.5", ""},
        {"'abc'", Variant::String, 4, "abc", ""},
        {"[]", Variant::UInt32, 0, "", ""},
        {"[1, 2, 3]", Variant::Int32, 3, "1;2;3", ""},
        {"(1.5, 2)", Variant::Double, 2, "1.5;2", ""},
        {"['a', 'b']", Variant::Empty, 0, "", "TypeError: invalid value type"},
        {"[1, None]", Variant::Empty, 0, "", "TypeError: invalid value type"},
        {"None", Variant::Empty, 0, "", "TypeError: argument is not a sequence"},
        {"2**40", Variant::Empty, 0, "", "OverflowError: value out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        // Starts with a double that matches no row, so a call that succeeds without assigning the
        // result is noticed.
        Variant v(3.0);
        // The temporary drops its reference at the end of this statement, before v is examined.
        const bool ok = pyToVariant(Obj(c.expression).object, v);
        EXPECT_EQ(takePythonError(), c.error);
        EXPECT_EQ(ok, *c.error == '\0');
        if (ok) {
            EXPECT_EQ(v.type(), c.type);
            EXPECT_EQ(v.size(), c.size);
            EXPECT_EQ(v.toString(), c.text);
        }
    }
}

TEST(Converters, VariantsToPythonFollowTheirElementType) {
    struct Case {
        Variant value;
        const char* repr;
    };
    const std::vector<double> three{1.5, 2, 3};
    const std::vector<unsigned int> counts{4000000000u, 1};
    // 4000000000 exceeds the signed 32-bit range and must not turn negative. A single short
    // becomes text, '12', while a vector of shorts becomes None.
    const Case cases[] = {
        {Variant(std::string("x")), "'x'"},          {Variant(int{-4}), "-4"},
        {Variant(4000000000u), "4000000000"},        {Variant(2.5f), "2.5"},
        {Variant(static_cast<short>(12)), "'12'"},   {Variant(), "None"},
        {Variant(three), "[1.5, 2.0, 3.0]"},         {Variant(counts), "[4000000000, 1]"},
        {Variant(std::vector<short>{1, 2}), "None"},
    };
    for (const Case& c : cases) {
        PyObject* o = pyFromVariant(c.value);
        // Stops the test on null, since the lines below use the object without checking it.
        ASSERT_NE(o, nullptr) << takePythonError();
        // The repr shows the Python type as well as the value: '12' differs from 12, and 2.0 from
        // 2.
        PyObject* r = PyObject_Repr(o);
        EXPECT_STREQ(PyUnicode_AsUTF8(r), c.repr);
        // The compared characters belong to r, so it is released after the comparison.
        Py_DECREF(r);
        Py_DECREF(o);
    }
}

TEST(Converters, StatusNamesAndParameterMaps) {
    // The index is the status code. Code 6 lies past the named ones and gives an empty string, not
    // null.
    const char* names[] = {"pending", "inprogress", "completed", "paused", "aborted", "ready", ""};
    for (int i = 0; i < 7; ++i) {
        PyObject* o = pyFromStatus(i);
        EXPECT_STREQ(PyUnicode_AsUTF8(o), names[i]);
        Py_DECREF(o);
    }
    ParamMap params{{"face_count", Variant(int{200})}, {"path", Variant(std::string("/a"))}};
    PyObject* dict = pyFromParams(params);
    PyObject* r = PyObject_Repr(dict);
    // A dict prints its keys in insertion order, so this text fixes their order too.
    EXPECT_STREQ(PyUnicode_AsUTF8(r), "{'face_count': 200, 'path': '/a'}");
    Py_DECREF(r);
    Py_DECREF(dict);
}

// Every list conversion of the module refuses a str, which is one value: one that took it would
// read its characters as the items.
TEST(Converters, EveryListConversionRefusesText) {
    struct Case {
        const char* name;
        // Hides the differing output types behind one signature; the lambdas write into the
        // vectors declared below.
        std::function<bool(PyObject*)> convert;
    };
    std::vector<int32_t> ints;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> shorts;
    std::vector<uint32_t> words;
    std::vector<float> floats;
    std::vector<double> doubles;
    std::vector<std::vector<double>> rows;
    std::vector<std::string> texts;
    std::vector<std::pair<int32_t, int32_t>> pairs;
    const Case cases[] = {
        {"pyToIntVector", [&](PyObject* o) { return pyToIntVector(o, ints); }},
        {"pyToUInt8Vector", [&](PyObject* o) { return pyToUInt8Vector(o, bytes); }},
        {"pyToUInt16Vector", [&](PyObject* o) { return pyToUInt16Vector(o, shorts); }},
        {"pyToUInt32Vector", [&](PyObject* o) { return pyToUInt32Vector(o, words); }},
        {"pyToFloatVector", [&](PyObject* o) { return pyToFloatVector(o, floats); }},
        {"pyToDoubleVector", [&](PyObject* o) { return pyToDoubleVector(o, doubles); }},
        {"pyToDoubleVectorList", [&](PyObject* o) { return pyToDoubleVectorList(o, rows); }},
        {"pyToStringVector", [&](PyObject* o) { return pyToStringVector(o, texts); }},
        {"pyToIndexPairList", [&](PyObject* o) { return pyToIndexPairList(o, pairs); }},
        {"pySequenceItems",
         [](PyObject* o) {
             // The message passed here is for other objects that can't be iterated. A str gets its
             // own text, which the loop expects from this row as well.
             PyObject* items = pySequenceItems(o, "object is not a sequence");
             Py_XDECREF(items);
             return items != nullptr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A list of text takes each text whole; the same text alone is refused, never split.
        EXPECT_FALSE(c.convert(Obj("'12'").object));
        EXPECT_EQ(takePythonError(), "TypeError: expected a sequence, not str");
        // Inside a list of lists too.
        if (std::string(c.name) == "pyToDoubleVectorList") {
            // The outer list and [1] are acceptable, so the refusal has to come from converting
            // the inner '12'.
            EXPECT_FALSE(c.convert(Obj("[[1], '12']").object));
            EXPECT_EQ(takePythonError(), "TypeError: expected a sequence, not str");
        }
    }
    EXPECT_TRUE(pyToStringVector(Obj("['12']").object, texts));
    EXPECT_EQ(texts, std::vector<std::string>{"12"});
    // The test of one item or a list: a str is one item.
    EXPECT_FALSE(pyIsSequence(Obj("'ab'").object));
    EXPECT_TRUE(pyIsSequence(Obj("('a', 'b')").object));
    EXPECT_FALSE(pyIsSequence(nullptr));
}

// No source of the module collects a list by itself, where it could read a str's characters
// as the items: each goes through pySequenceItems or the converters over it. A file on this list
// that no longer holds such a call fails too, as does a scan that finds no source.
TEST(Converters, NoSourceOfTheModuleCollectsAListItself) {
    const char* root = std::getenv("ORB_SOURCE_DIR");
    ASSERT_NE(root, nullptr) << "ORB_SOURCE_DIR names the source tree";
    // The interpreter's ways to take the items of any object.
    const char* const kCollectors[] = {
        "PySequence_Fast(",   "PySequence_List(",     "PySequence_Tuple(", "PyObject_GetIter(",
        "PySequence_Check(",  "PySequence_GetItem(",  "PySequence_ITEM(",  "PySequence_Size(",
        "PySequence_Length(", "PySequence_GetSlice(",
    };
    // Files allowed to make such calls, keyed by their path below src, each with the reason that a
    // failure prints.
    const std::map<std::string, const char*> kOwnWays = {
        {"scripting/module/converters.cpp", "the collection that refuses a str, pySequenceItems"},
        {"scripting/module/finite_values.cpp",
         "reads the numbers of a value for the finiteness check, a str passed over first, and "
         "collects an iterator, which no str is; converts nothing"},
    };
    // Collects the allowed files as well, so that the final loop can tell which exemptions are
    // still needed.
    std::set<std::string> holders;
    std::vector<std::string> found;
    int scanned = 0;
    const std::filesystem::path base = std::filesystem::path(root) / "src";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base / "scripting")) {
        // Forward slashes on every platform keep the path comparable with the keys of kOwnWays.
        const std::string path = std::filesystem::relative(entry.path(), base).generic_string();
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h") ||
            path.find("_test.cpp") != std::string::npos ||
            path.find("_fuzz.cpp") != std::string::npos ||
            path.find("/testing/") != std::string::npos) {
            continue;
        }
        ++scanned;
        std::ifstream in(entry.path());
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            for (const char* collector : kCollectors) {
                // A plain text search, so a mention in a comment counts too. The opening
                // parenthesis in each name keeps PySequence_Fast_GET_SIZE( from matching
                // PySequence_Fast(.
                if (line.find(collector) == std::string::npos) {
                    continue;
                }
                holders.insert(path);
                if (kOwnWays.count(path) == 0) {
                    found.push_back(path + ":" + std::to_string(number) + ": " + collector);
                }
            }
        }
    }
    // Without this, a tree with few or no sources would pass the next check simply because nothing
    // was searched.
    EXPECT_GT(scanned, 50) << "sources of the module under " << base;
    EXPECT_TRUE(found.empty()) << "lists collected without the str guard (pySequenceItems):\n"
                               << ::testing::PrintToString(found);
    for (const auto& [path, why] : kOwnWays) {
        EXPECT_EQ(holders.count(path), 1u) << path << " no longer collects a list (" << why << ")";
    }
}

}  // namespace converters_test
}  // namespace orb
