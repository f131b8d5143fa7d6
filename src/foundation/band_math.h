#pragma once

// Band-math formulas of the raster calculator (Expression): compiled once from text, evaluated per
// pixel.
//
// Threads: one Expression per thread (evaluation uses its own stack). Fails: compiling gives false
// for text that does not parse.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orb {

// Band-math formulas of the raster calculator and raster transforms, such as
// "(b4 - b3) / (b4 + b3)": infix text over the bands b1, b2 ... of a pixel, the operators
// + - * / ^ (power), unary + and -, the functions sqrt exp log sin cos tan asin acos atan (radians,
// natural logarithm) and parentheses. Names are case-insensitive. Text is compiled once into a
// postfix token list; an Expression built from that list is evaluated per pixel.
//
// Precedence, tightest first: functions, unary + and -, ^, then * and /, then + and -. All binary
// operators associate to the left ("2^3^2" is 64); unary minus binds tighter than ^ ("-2^2" is 4);
// a function applies to the next operand only ("sin 2*b1" is sin(2) * b1); a unary operator right
// after another or after a function name is an error ("--2", "sin -b1"; "sin(-b1)" is fine).
class Expression {
  public:
    // Code 0: a constant held in value. Code k > 0: band k (1-based, the pixel's value at k - 1).
    // Negative codes: the operators, functions and parentheses below.
    struct Token {
        std::int32_t code = 0;
        double value = 0;
        bool operator==(const Token&) const = default;
    };

    enum Code : std::int32_t {
        Constant = 0,
        Add = -1,
        Subtract = -2,
        Multiply = -3,
        Divide = -4,
        Power = -5,
        Negate = -6,
        UnaryPlus = -7,
        Sqrt = -8,
        Exp = -9,
        Log = -10,
        Sin = -11,
        Cos = -12,
        Tan = -13,
        Asin = -14,
        Acos = -15,
        Atan = -16,
        OpenParen = -17,
        CloseParen = -18,
    };

    // An expression without tokens; evaluates to 0.
    Expression() = default;
    // Takes a copy of a postfix list (as parse makes it). Every band reference above bandCount
    // becomes the constant 0, so evaluation never reads beyond bandCount values.
    Expression(const std::vector<Token>& tokens, int bandCount);

    // Compiles infix text into postfix tokens. On success replaces tokens and returns true; on any
    // error (unknown character or name, unbalanced or empty parentheses, a missing or extra
    // operand, empty text) returns false and leaves tokens unchanged.
    [[nodiscard]] static bool parse(const std::string& text, std::vector<Token>& tokens);

    // Value of the expression for one pixel whose band values start at values (band k at
    // values[k - 1]; at least bandCount values). Non-finite intermediate results propagate. 0 for
    // an expression without tokens or with a malformed token list. Uses the expression's own
    // stack: one Expression per thread. Allocates nothing.
    double evaluate(const std::uint8_t* values);
    double evaluate(const std::uint16_t* values);
    double evaluate(const std::uint32_t* values);
    double evaluate(const float* values);
    double evaluate(const double* values);

    // The postfix tokens, after band references beyond the band count were replaced.
    const std::vector<Token>& tokens() const { return tokens_; }

    // Reads the next token of text from position (skipping white space) and advances position
    // past it. False when there is none: position then equals text.size() at the end of the text,
    // and points at the offending character or name otherwise. Band names need a decimal number
    // of at least 1 that fits 32 bits ("b", "b0", "b1x", "b1.5" are errors); other runs of letters,
    // digits and "." read as a number in the C locale (the longest leading number, "inf", "nan",
    // hexadecimal "0x10"; 0 when none: "x" is 0).
    [[nodiscard]] static bool nextToken(const std::string& text, std::size_t& position,
                                        Token& token);

    // True when the postfix list computes exactly one value with every operator having its
    // operands; false for an empty list.
    [[nodiscard]] static bool validate(const std::vector<Token>& tokens);

    // Codes -16 to -6: unary operators and functions.
    static bool isUnary(std::int32_t code);
    // Binding strength of an operator (larger binds tighter): -6 for + -, -5 for * /, -4 for ^,
    // -3 for unary + -, -2 for functions; 0 for any other code.
    static int precedence(std::int32_t code);

  private:
    template <class T>
    double evaluateValues(const T* values);

    std::vector<Token> tokens_;
    // Sized once to the deepest possible stack so that evaluation never allocates.
    std::vector<double> stack_;
};

}  // namespace orb
