/*
 * Tests the band-math path from text to number: parse turns a formula into postfix tokens, an
 * Expression is built from those tokens and a band count, and evaluate computes one pixel. The
 * value tests go through the helper run, while others hand token lists to the constructor directly
 * to reach states that parse rejects. Further tests cover the tokenizer's stop position, the
 * operator tables, a locale with a decimal comma and random text. The locale test changes the
 * process environment and LC_NUMERIC and restores both before it asserts anything.
 */
#include "foundation/band_math.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace orb {
namespace band_math_test {

using Token = Expression::Token;

// The value stays 0 because token equality compares both fields, so a band token matches only when
// its unused value is 0 too.
Token band(int k) {
    return {k, 0};
}
Token op(Expression::Code c) {
    return {c, 0};
}
Token num(double v) {
    return {Expression::Constant, v};
}

// Compiles text and evaluates it on the given bands; NaN when it does not compile.
double run(const std::string& text, const std::vector<double>& bands = {}) {
    std::vector<Token> tokens;
    if (!Expression::parse(text, tokens)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // The band count comes from the vector, so with no bands every band reference turns into the
    // constant 0 and the possibly null data pointer is not read.
    Expression e(tokens, static_cast<int>(bands.size()));
    return e.evaluate(bands.data());
}

TEST(Expression, CompilesANormalisedDifferenceToPostfix) {
    std::vector<Token> tokens;
    ASSERT_TRUE(Expression::parse("(b4-b3)/(b4+b3)", tokens));
    // Postfix order puts both operands before their operator: b4 b3 - leaves the difference, b4 b3
    // + the sum, and the final / takes the two results.
    const std::vector<Token> expected = {band(4),
                                         band(3),
                                         op(Expression::Subtract),
                                         band(4),
                                         band(3),
                                         op(Expression::Add),
                                         op(Expression::Divide)};
    EXPECT_EQ(tokens, expected);
    Expression e(tokens, 4);
    // Band 3 is 20 and band 4 is 60, so the result is (60 - 20) / (60 + 20) = 40 / 80.
    const double px[] = {0, 0, 20, 60};
    EXPECT_DOUBLE_EQ(e.evaluate(px), 0.5);
}

TEST(Expression, EvaluatesWithTheStatedPrecedenceAndAssociativity) {
    const std::vector<double> b = {7, 2, 0.25};
    struct Case {
        const char* text;
        double expected;
    };
    // Many rows have a value that another grouping would miss. With b1 = 7, b2 = 2 and b3 = 0.25,
    // "b1 / b2 / b3" is 3.5 / 0.25 = 14, while grouping from the right would give 7 / 8 = 0.875.
    // In "x+1" the unknown letter reads as the number 0.
    const Case kCases[] = {
        {"2^3^2", 64},
        {"-2^2", 4},
        {"2^-1", 0.5},
        {"sin 2*b1", std::sin(2.0) * 7},
        {"sin(-b1)", std::sin(-7.0)},
        {"SQRT(b2)", std::sqrt(2.0)},
        {"B1 + b2 * b3", 7.5},
        {"(B1 + b2) * b3", 2.25},
        {"b1 - b2 - b3", 4.75},
        {"b1 / b2 / b3", 14},
        {"-b1 + +b2", -5},
        {"exp(log(b1))", 7},
        {"atan(1)*4", 3.141592653589793},
        {"acos(0) - asin(1) + cos(0) + tan(0)", 1},
        {"x+1", 1},
        {"1e5", 100000},
        {"1E5", 100000},
        {"1e-5", -4},  // the run stops before the minus: 1, minus, 5
        {"0x10", 16},
        {".5 * 4", 2},
        {"((b1))", 7},
        {" \t\n b2 \r\f\v", 2},
    };
    for (const Case& c : kCases) {
        // A text that fails to compile gives NaN, which is within no tolerance of the expected
        // number, so this line also catches parse failures.
        EXPECT_NEAR(run(c.text, b), c.expected, 1e-12) << c.text;
    }
    // Infinity and NaN need their own checks because a difference with them is never within a
    // tolerance.
    EXPECT_TRUE(std::isinf(run("inf")));
    EXPECT_TRUE(std::isnan(run("nan + 1")));
}

TEST(Expression, RejectsMalformedTextAndLeavesTheOutputUnchanged) {
    // The list covers operands without an operator between them ("2(3)" is no implied product),
    // unbalanced or empty parentheses, operators lacking operands, invalid band names, a band
    // number too large for 32 bits, and unknown characters, including bytes outside ASCII.
    const char* kBad[] = {
        "b1 b2", "2(3)",   "(b1",     "b1)",   "b1 b2(",       "",    "   ",   "()",
        "sin()", "--2",    "sin -b1", "b1 +",  "* b1",         "b",   "b0",    "b1x",
        "b1.5",  "b1 # 2", "b1 % 2",  "b1,b2", "b99999999999", "sin", "(b1+)", "b1 + \xC3\xA9",
    };
    // The output starts with a token so that clearing it, or appending to it before the error is
    // found, would show up in the comparison.
    const std::vector<Token> before = {num(42)};
    for (const char* text : kBad) {
        std::vector<Token> tokens = before;
        EXPECT_FALSE(Expression::parse(text, tokens)) << "'" << text << "'";
        EXPECT_EQ(tokens, before) << "'" << text << "'";
    }
}

TEST(Expression, TokenizerReportsWhereItStopped) {
    std::size_t pos = 0;
    Token t;
    const std::string text = "  b12*B3 b0";
    ASSERT_TRUE(Expression::nextToken(text, pos, t));
    EXPECT_EQ(t, band(12));
    // The two blanks and the three characters of b12 are consumed, which leaves the position on
    // the * at index 5.
    EXPECT_EQ(pos, 5u);
    ASSERT_TRUE(Expression::nextToken(text, pos, t));
    EXPECT_EQ(t, op(Expression::Multiply));
    ASSERT_TRUE(Expression::nextToken(text, pos, t));
    EXPECT_EQ(t, band(3));
    EXPECT_FALSE(Expression::nextToken(text, pos, t));
    EXPECT_EQ(pos, 9u);  // at the bad band name, not at the end
    pos = 0;
    EXPECT_FALSE(Expression::nextToken("   ", pos, t));
    EXPECT_EQ(pos, 3u);  // the clean end
}

// The pixel holds three values, so reading b5 would go past the array. The constructor swaps that
// token for the constant 0, which makes the formula 0 + 1.
TEST(Expression, BandsBeyondTheBandCountReadAsZero) {
    std::vector<Token> tokens;
    ASSERT_TRUE(Expression::parse("b5+1", tokens));
    Expression e(tokens, 3);
    const float px[3] = {10, 20, 30};
    EXPECT_EQ(e.evaluate(px), 1.0);
    EXPECT_EQ(e.tokens()[0], num(0));
}

TEST(Expression, EveryPixelTypeGivesTheSameResult) {
    std::vector<Token> tokens;
    ASSERT_TRUE(Expression::parse("(b2 - b1) / (b2 + b1) + sqrt(b3) ^ 2", tokens));
    Expression e(tokens, 3);
    const std::uint8_t u8[] = {30, 200, 9};
    const std::uint16_t u16[] = {30, 200, 9};
    const std::uint32_t u32[] = {30, 200, 9};
    const float f32[] = {30, 200, 9};
    const double f64[] = {30, 200, 9};
    // The sample values give (200 - 30) / (200 + 30), and sqrt(9) ^ 2 adds 9.
    const double expected = 170.0 / 230.0 + 9;
    EXPECT_NEAR(e.evaluate(u8), expected, 1e-12);
    // Exact equality is justified here: 30, 200 and 9 are represented exactly in every one of
    // these types, so each overload computes on identical doubles.
    EXPECT_EQ(e.evaluate(u16), e.evaluate(u8));
    EXPECT_EQ(e.evaluate(u32), e.evaluate(u8));
    EXPECT_EQ(e.evaluate(f32), e.evaluate(u8));
    EXPECT_EQ(e.evaluate(f64), e.evaluate(u8));
}

TEST(Expression, NonFiniteResultsPropagate) {
    EXPECT_TRUE(std::isinf(run("b1 / b2", {1, 0})));
    EXPECT_TRUE(std::isnan(run("log(b1)", {-1})));
    // NaN times 0 is still NaN, so the invalid root is not hidden by the multiplication.
    EXPECT_TRUE(std::isnan(run("sqrt(-1) * 0")));
}

TEST(Expression, MalformedTokenListsEvaluateToZeroWithoutReadingPastTheStack) {
    const double px[] = {5, 6};
    // These lists bypass parse to exercise missing operands, a surplus value and stray
    // parentheses. In the last one the unknown code -99 has no effect: b1 = 5 is pushed and
    // negated, giving -5 even though validate rejects the list.
    const std::vector<std::vector<Token>> kLists = {
        {},
        {op(Expression::Add)},
        {band(1), op(Expression::Divide)},
        {op(Expression::Sqrt)},
        {band(1), band(2)},
        {op(Expression::OpenParen), op(Expression::CloseParen)},
        {{-99, 0}, band(1), {-99, 0}, op(Expression::Negate)},
    };
    const double kExpected[] = {0, 0, 0, 0, 0, 0, -5};
    for (std::size_t i = 0; i < kLists.size(); ++i) {
        EXPECT_FALSE(Expression::validate(kLists[i])) << i;
        Expression e(kLists[i], 2);
        EXPECT_EQ(e.evaluate(px), kExpected[i]) << i;
    }
    EXPECT_EQ(Expression().evaluate(px), 0.0);
}

TEST(Expression, OperatorTableHelpers) {
    struct Case {
        std::int32_t code;
        bool unary;
        int precedence;
    };
    // The rows include both ends of the unary range, -6 and -16, with their neighbours -5 and -17,
    // plus codes that are no operator at all: 0, a band and -19.
    const Case kCases[] = {
        {-1, false, -6}, {-2, false, -6}, {-3, false, -5}, {-4, false, -5}, {-5, false, -4},
        {-6, true, -3},  {-7, true, -3},  {-8, true, -2},  {-16, true, -2}, {-17, false, 0},
        {-18, false, 0}, {0, false, 0},   {3, false, 0},   {-19, false, 0},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(Expression::isUnary(c.code), c.unary) << c.code;
        EXPECT_EQ(Expression::precedence(c.code), c.precedence) << c.code;
    }
}

TEST(Expression, NumbersIgnoreTheProcessLocale) {
    // A locale whose decimal separator is a comma, compiled into a private folder with the C
    // library's own localedef, so the test does not depend on installed locales.
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    const fs::path dir = fs::temp_directory_path() /
                         ("orb_band_math_locale_" + std::to_string(static_cast<long>(getpid())));
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        std::ofstream src(dir / "comma.src");
        // U002C is the comma and U002E the full stop, so this locale swaps their usual roles.
        src << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
               "grouping 3\nEND LC_NUMERIC\n";
    }
    const std::string command = "localedef -c -i '" + (dir / "comma.src").string() +
                                "' -f ANSI_X3.4-1968 '" + (dir / "xx_XX").string() +
                                "' >/dev/null 2>&1";
    (void)std::system(command.c_str());  // -c warns about the missing categories; check below
    const char* oldLocPath = std::getenv("LOCPATH");
    // Both old settings are copied into strings, since the pointers from getenv and setlocale may
    // no longer be valid after the calls below change the state.
    const std::string savedLocPath = oldLocPath ? oldLocPath : "";
    const std::string savedLocale = std::setlocale(LC_NUMERIC, nullptr);
    setenv("LOCPATH", dir.c_str(), 1);
    const bool switched = std::setlocale(LC_NUMERIC, "xx_XX") != nullptr;
    // This is the control: under a decimal comma strtod stops at the full stop and reads 1, which
    // proves that the locale was active while run was called.
    const double strtodReads = std::strtod("1.5", nullptr);
    const double value = run("1.5 * 2");
    // Everything is restored before the checks, because a skip or a failed ASSERT returns from the
    // test at once and would leave later tests in the comma locale.
    std::setlocale(LC_NUMERIC, savedLocale.c_str());
    if (oldLocPath) {
        setenv("LOCPATH", savedLocPath.c_str(), 1);
    } else {
        unsetenv("LOCPATH");
    }
    fs::remove_all(dir);
    if (!switched) {
        GTEST_SKIP() << "could not build a decimal-comma locale with localedef (package locales)";
    }
    ASSERT_EQ(strtodReads, 1.0) << "the comma locale did not take effect";
    EXPECT_EQ(value, 3.0);
}

TEST(Expression, RandomTextNeverCrashesAndCompiledListsAreValid) {
    const std::string alphabet = "b1234()+-*/^ .esqrtinxB0";
    // The fixed seed repeats the same generator sequence on every run.
    std::mt19937 rng(99);
    // Lengths start at 0, so empty text occurs too, and stay short so that some of the texts
    // compile.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1), len(0, 14);
    const double px[4] = {1, 2, 3, 4};
    int compiled = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (std::size_t n = len(rng); n > 0; --n) {
            text += alphabet[pick(rng)];
        }
        std::vector<Token> tokens;
        if (!Expression::parse(text, tokens)) {
            continue;
        }
        ++compiled;
        ASSERT_TRUE(Expression::validate(tokens)) << text;
        // Digits can join into bands such as b43, beyond the four values of px; the constructor
        // replaces those before evaluation.
        Expression e(tokens, 4);
        e.evaluate(px);
    }
    // Without this floor the test could pass with hardly any text reaching the checks in the loop.
    EXPECT_GT(compiled, 100);
}

}  // namespace band_math_test

}  // namespace orb
